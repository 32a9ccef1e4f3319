// The screen magnifier: a 200 x 200 lens beside the cursor showing the screen
// around it enlarged, and a 40 x 40 marker framing the cursor; both are
// topmost, click-through and never take the focus.
//
// The windows belong to the thread that starts the magnifier, which must
// keep pumping messages. A worker follows the cursor every 10 ms and posts
// each position to the lens, whose thread moves both windows; a position is
// posted only once the previous one was carried out, so nothing piles up
// while that thread is busy, and the worker never waits for it. The stop
// serves the messages other threads send while it waits for the worker, and
// ends it by force only when it has not ended within 2 s.
#pragma once

#include <windows.h>

namespace kb {

// The routines behind the exports: the magnifier's handle (NULL only when
// it cannot be allocated); zoom in percent, 0 or less taken as 200. The
// stop is false for NULL and true otherwise; the handle is invalid after it.
void* StartMagnify(HWND owner, int zoom);
bool StopMagnify(void* handle);

// Side of the screen square the lens shows: 20000 / zoom, at least 1 pixel.
int MagnifierSourceSide(int zoom);

}  // namespace kb
