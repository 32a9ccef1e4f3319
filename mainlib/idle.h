// The idle ("vacancy") timer: tells a host window each time the user has
// left the computer alone for a given time.
//
// Hook mode runs on the thread that starts the timers (which must pump
// messages): a hidden child window of the owner with a window timer, whose
// countdown the two thread hooks shared by all hook-mode timers restart on
// every key and every mouse event but plain client-area moves. Polling mode
// adds one worker per timer that compares the system's last-input time with
// the timeout every 10 ms; it reads that time only and never makes input of
// its own, so the screen saver, the lock and other timers see the user's
// idleness as it is.
//
// A timer whose owner window is destroyed first ends with it (hooks, list
// and worker let go of it); its handle then names no live timer, and a stop
// of a handle that names none does nothing.
#pragma once

#include <windows.h>

namespace kb {

constexpr UINT WM_VACANCY_TIMEOUT = WM_APP + 15;   // to the owner; lParam = timer id
constexpr UINT WM_VACANCY_RESET = WM_APP;          // from the hooks to each timer window

// What the polling worker remembers between passes.
struct IdleNoticeState {
    bool noticed = false;      // a notice went out in the current idle stretch
    DWORD noticeTick = 0;      // when it went out
    DWORD inputTickAtNotice = 0;
};

// One polling pass: true when a notice is due now. The first notice of an
// idle stretch comes once the time since the last input exceeds the timeout;
// later ones one timeout after the previous notice. Ticks are compared by
// unsigned difference, so the counter's wrap does no harm.
bool VacancyNoticeDue(IdleNoticeState& state, DWORD nowTick, DWORD lastInputTick, DWORD timeoutMs);

// The routines behind the exports. useHooks is the byte the host passed:
// 1 selects hook mode, any other value polling mode. The handle is returned
// also when no timer could be started (then it never notifies).
void* StartVacancyTimer(HWND owner, UINT timerId, DWORD timeoutMs, unsigned char useHooks);
// False for NULL; true otherwise, doing nothing for a handle of no live timer.
bool StopVacancyTimer(void* handle);

}  // namespace kb
