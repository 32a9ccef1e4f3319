/*
 * Holds the atomically replaceable function through which PostEventRecord posts; null stands for
 * PostMessageW.
 */
#include "eventhead.h"

#include <atomic>

namespace kb {

namespace {
std::atomic<PostMessageFn> g_post{nullptr};
}

PostMessageFn SetPostMessageForTest(PostMessageFn fn) { return g_post.exchange(fn); }

PostMessageFn CurrentPostMessage() {
    PostMessageFn fn = g_post.load();
    return fn ? fn : &::PostMessageW;
}

}  // namespace kb
