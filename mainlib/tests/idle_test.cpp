// The idle timer through its exports, under the test display with real
// input: hook mode sees the test thread's input through thread hooks,
// polling mode the system's last-input time.
#include <windows.h>

#include <functional>

#include "idle.h"
#include "kelmobrowser.h"
#include "screen_input.h"
#include "testkit.h"

using screentest::Lib;
using screentest::TestWindow;

namespace {

const UINT kNotice = WM_APP + 15;
const unsigned char kHooks = 1;

// Start with the raw byte the host passes for the mode (any byte but 1 polls).
using StartRaw = void* (*)(HWND, unsigned, unsigned, unsigned char);
void* Start(HWND owner, unsigned id, unsigned timeoutMs, unsigned char mode) {
    auto start = KB_EXPORT(Lib(), tvr_startvacancytimer);
    return reinterpret_cast<StartRaw>(start)(owner, id, timeoutMs, mode);
}
bool Stop(void* handle) { return KB_EXPORT(Lib(), tvr_stopvacancytimer)(handle); }

// Input (or none) every 150 ms for span ms, pumping in between: with a
// timeout of 1000 ms every counted input comes well inside a period.
const DWORD kFeedStepMs = 150;
const DWORD kSpanMs = 2500;
const unsigned kTimeoutMs = 1000;
void Feed(const std::function<void(int)>& input, DWORD spanMs) {
    DWORD start = ::GetTickCount();
    for (int step = 0; ::GetTickCount() - start < spanMs; ++step) {
        if (input) input(step);
        kbtest::PumpUntil([] { return false; }, kFeedStepMs);
    }
}

// A window of the test thread in the foreground with the cursor over its
// client area: where hook mode sees input.
class IdleHooks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Lib());
        ASSERT_TRUE(owner.hwnd());
        ASSERT_TRUE(owner.MakeForeground());
        ASSERT_TRUE(::SetCursorPos(kClientX, kClientY));
        kbtest::PumpUntil([] { return false; }, 100);
    }
    static const int kClientX = 300, kClientY = 300;   // below the caption band
    static const int kCaptionX = 300, kCaptionY = 120;
    TestWindow owner{100, 100, 400, 300, kNotice, 40};
};

TEST_F(IdleHooks, NotifiesEachPeriodWithTheTimerId) {
    void* timer = Start(owner.hwnd(), 77, 300, kHooks);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return owner.records.size() >= 3; }, 15000));
    for (LPARAM id : owner.records) EXPECT_EQ(id, 77);
    EXPECT_TRUE(Stop(timer));
}

struct CountedInput {
    const char* name;
    std::function<void(int)> input;
};

TEST_F(IdleHooks, CountedInputPostponesTheNotice) {
    const CountedInput cases[] = {
        {"left click", [](int) { screentest::LeftClick(); }},
        {"wheel turn", [](int) { screentest::WheelTurn(); }},
        {"key press", [](int) { screentest::KeyPress(VK_SHIFT); }},
        {"caption move", [](int step) {
             if (step == 0) ::SetCursorPos(kCaptionX, kCaptionY);
             screentest::Wiggle(step);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetCursorPos(kClientX, kClientY);
        owner.records.clear();
        void* timer = Start(owner.hwnd(), 5, kTimeoutMs, kHooks);
        ASSERT_NE(timer, nullptr);
        Feed(c.input, kSpanMs);
        EXPECT_EQ(owner.records.size(), 0u) << "a notice came while the input went on";
        // Left alone, the timer notifies again.
        EXPECT_TRUE(kbtest::PumpUntil([&] { return owner.Count(5) >= 1; }, 10000));
        EXPECT_TRUE(Stop(timer));
    }
}

TEST_F(IdleHooks, PlainClientMovesDoNotPostpone) {
    void* timer = Start(owner.hwnd(), 6, kTimeoutMs, kHooks);
    ASSERT_NE(timer, nullptr);
    DWORD start = ::GetTickCount();
    for (int step = 0; owner.Count(6) < 2 && ::GetTickCount() - start < 15000; ++step) {
        screentest::Wiggle(step);
        kbtest::PumpUntil([&] { return owner.Count(6) >= 2; }, kFeedStepMs);
    }
    EXPECT_GE(owner.Count(6), 2) << "client-area moves held the notice back";
    EXPECT_TRUE(Stop(timer));
}

TEST_F(IdleHooks, TimersShareTheHooksUntilTheLastStops) {
    auto click = [](int) { screentest::LeftClick(); };
    void* a = Start(owner.hwnd(), 1, kTimeoutMs, kHooks);
    void* b = Start(owner.hwnd(), 2, kTimeoutMs, kHooks);
    Feed(click, kSpanMs);
    EXPECT_EQ(owner.records.size(), 0u) << "one input resets both";
    EXPECT_TRUE(Stop(a));
    Feed(click, kSpanMs);
    EXPECT_EQ(owner.records.size(), 0u) << "the remaining timer lost its hooks";
    EXPECT_TRUE(Stop(b));
    // A later start installs the hooks again.
    void* c = Start(owner.hwnd(), 3, kTimeoutMs, kHooks);
    Feed(click, kSpanMs);
    EXPECT_EQ(owner.records.size(), 0u);
    EXPECT_TRUE(kbtest::PumpUntil([&] { return owner.Count(3) >= 1; }, 10000));
    EXPECT_TRUE(Stop(c));
    EXPECT_EQ(owner.Count(1) + owner.Count(2), 0);
}

TEST_F(IdleHooks, StopEndsTheNoticesFromEachState) {
    // Stopped before the first notice, and after notices came.
    for (bool afterNotice : {false, true}) {
        for (unsigned char mode : {kHooks, static_cast<unsigned char>(0)}) {
            SCOPED_TRACE(testing::Message() << "after notice " << afterNotice << ", mode " << int(mode));
            owner.records.clear();
            void* timer = Start(owner.hwnd(), 9, 200, mode);
            ASSERT_NE(timer, nullptr);
            if (afterNotice) {
                ASSERT_TRUE(kbtest::PumpUntil([&] { return owner.Count(9) >= 2; }, 10000));
            }
            EXPECT_TRUE(Stop(timer));
            // Only notices already queued before the stop may still come in.
            kbtest::PumpUntil([] { return false; }, 100);
            size_t seen = owner.records.size();
            kbtest::PumpUntil([] { return false; }, 1000);
            EXPECT_EQ(owner.records.size(), seen) << "notices after the stop";
            EXPECT_TRUE(Stop(timer)) << "a second stop does nothing and is true";
        }
    }
}

TEST_F(IdleHooks, OwnerDestroyedFirst) {
    // A second owner keeps a hook-mode timer running meanwhile, so the
    // hooks go on calling into the list.
    TestWindow doomed(520, 100, 200, 200, kNotice);
    int threadsBefore = screentest::ThreadsOfProcess();
    void* hooked = Start(doomed.hwnd(), 11, kTimeoutMs, kHooks);
    void* polled = Start(doomed.hwnd(), 12, kTimeoutMs, 0);
    void* survivor = Start(owner.hwnd(), 13, kTimeoutMs, kHooks);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return screentest::ThreadsOfProcess() == threadsBefore + 1; }, 5000));
    doomed.Destroy();
    // The polling worker ended with its window.
    EXPECT_TRUE(kbtest::PumpUntil([&] { return screentest::ThreadsOfProcess() == threadsBefore; }, 5000));
    ASSERT_TRUE(owner.MakeForeground());
    Feed([](int) { screentest::LeftClick(); }, kSpanMs);
    EXPECT_EQ(owner.Count(13), 0) << "the surviving timer no longer hears the hooks";
    EXPECT_TRUE(Stop(hooked));
    EXPECT_TRUE(Stop(polled));
    // The stale stops touched nothing: the survivor still has its hooks.
    Feed([](int) { screentest::LeftClick(); }, kSpanMs);
    EXPECT_EQ(owner.Count(13), 0);
    EXPECT_TRUE(Stop(survivor));
    // After the last stop a new start installs the hooks again.
    void* fresh = Start(owner.hwnd(), 14, 200, kHooks);
    EXPECT_TRUE(kbtest::PumpUntil([&] { return owner.Count(14) >= 1; }, 10000));
    EXPECT_TRUE(Stop(fresh));
}

TEST(IdleTimer, StopOfNullUnknownAndWindowlessHandles) {
    ASSERT_TRUE(Lib());
    EXPECT_FALSE(Stop(nullptr));
    int notATimer = 0;
    EXPECT_TRUE(Stop(&notATimer));
    EXPECT_EQ(notATimer, 0);
    // No owner: the child window cannot be made; the handle runs no timer.
    int threadsBefore = screentest::ThreadsOfProcess();
    for (unsigned char mode : {kHooks, static_cast<unsigned char>(0)}) {
        void* timer = Start(nullptr, 1, 100, mode);
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(screentest::ThreadsOfProcess(), threadsBefore);
        EXPECT_TRUE(Stop(timer));
    }
}

// Polling mode: the system's last-input time of the whole session. The
// owner is hidden: a window appearing under the cursor is pointer input of
// the display's own, which would move that time.
class IdlePolling : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Lib());
        ASSERT_TRUE(owner.hwnd());
        kbtest::PumpUntil([] { return false; }, 300);
    }
    TestWindow owner{100, 100, 400, 300, kNotice, 0, false};
};

TEST_F(IdlePolling, NotifiesWhileIdleAndInjectsNothing) {
    DWORD lastInput = screentest::LastInputTick();
    int threadsBefore = screentest::ThreadsOfProcess();
    void* timer = Start(owner.hwnd(), 21, 300, 0);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(screentest::ThreadsOfProcess(), threadsBefore + 1);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return owner.Count(21) >= 3; }, 15000));
    EXPECT_EQ(screentest::LastInputTick(), lastInput) << "the timer made input of its own";
    EXPECT_TRUE(Stop(timer));
    EXPECT_EQ(screentest::ThreadsOfProcess(), threadsBefore) << "the worker outlived the stop";
}

TEST_F(IdlePolling, TwoTimersBothNotify) {
    // A shorter timer never keeps a longer one from seeing the idleness.
    void* shortTimer = Start(owner.hwnd(), 31, 300, 0);
    void* longTimer = Start(owner.hwnd(), 32, 900, 0);
    EXPECT_TRUE(kbtest::PumpUntil([&] { return owner.Count(31) >= 3 && owner.Count(32) >= 2; }, 20000))
        << owner.Count(31) << " and " << owner.Count(32) << " notices";
    EXPECT_TRUE(Stop(shortTimer));
    EXPECT_TRUE(Stop(longTimer));
}

TEST_F(IdlePolling, AnyOtherByteAndInputPostpone) {
    // Plain moves count here (hook mode would ignore them), and so does any
    // input of the session.
    void* timer = Start(owner.hwnd(), 41, kTimeoutMs, 2);
    ASSERT_NE(timer, nullptr);
    ::SetCursorPos(300, 300);
    Feed([](int step) { screentest::Wiggle(step); }, kSpanMs);
    EXPECT_EQ(owner.Count(41), 0) << "a notice came while the user moved the mouse";
    Feed([](int) { screentest::KeyPress(VK_SHIFT); }, kSpanMs);
    EXPECT_EQ(owner.Count(41), 0) << "a notice came while the user typed";
    EXPECT_TRUE(kbtest::PumpUntil([&] { return owner.Count(41) >= 2; }, 10000));
    EXPECT_TRUE(Stop(timer));
}

// The polling rule itself, including the tick counter's wrap.
TEST(IdleNoticeRule, FirstAndLaterNotices) {
    struct Pass {
        DWORD now, lastInput;
        bool due;
    };
    struct Case {
        const char* name;
        DWORD timeout;
        std::vector<Pass> passes;
    };
    const Case cases[] = {
        {"idle exactly the timeout is not yet idle", 500, {{1500, 1000, false}, {1501, 1000, true}}},
        {"already idle: the first pass", 500, {{90000, 1000, true}}},
        {"no input: one timeout after the notice", 500,
         {{1501, 1000, true}, {1600, 1000, false}, {2001, 1000, false}, {2002, 1000, true}, {2503, 1000, true}}},
        {"input after a notice: one timeout after the input", 500,
         {{1501, 1000, true}, {1700, 1650, false}, {2150, 1650, false}, {2151, 1650, true}}},
        {"idle across the wrap", 500, {{0x100, 0xFFFFFF00u, true}}},
        {"not idle across the wrap", 600, {{0x100, 0xFFFFFF00u, false}, {0x159, 0xFFFFFF00u, true}}},
        {"notice before the wrap, next after it", 500,
         {{0xFFFFFFF0u, 0xFFFFF000u, true}, {0x1E4, 0xFFFFF000u, false}, {0x1E5, 0xFFFFF000u, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kb::IdleNoticeState state;
        for (size_t i = 0; i < c.passes.size(); ++i) {
            const Pass& p = c.passes[i];
            EXPECT_EQ(kb::VacancyNoticeDue(state, p.now, p.lastInput, c.timeout), p.due) << "pass " << i;
        }
    }
}

}  // namespace
