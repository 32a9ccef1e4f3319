// The head of every event record the socket libraries post to the host:
//   +0  pControl    the control (the host's handle), 4 bytes
//   +4  szCtrlName  the control's name, 65 wide characters (at most 63 used)
// Records are flat structs that begin with KB_EVENT_HEAD, so that the fields
// after the head start at offset 134 (a nested struct would be padded to 136).
// The host releases a record with the run time's delete once it handled it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>

#define KB_EVENT_HEAD \
    void* pControl;   \
    wchar_t szCtrlName[65]

namespace kb {

constexpr size_t kCtrlNameMax = 63;

struct EventHeadOnly {
    KB_EVENT_HEAD;
};
static_assert(offsetof(EventHeadOnly, szCtrlName) == 4, "control name at +4");

// Copies at most max characters of text into a zeroed field of max+1 or more.
inline void CopyField(wchar_t* field, const wchar_t* text, size_t max) {
    if (!text) return;
    size_t n = wcslen(text);
    if (n > max) n = max;
    memcpy(field, text, n * sizeof(wchar_t));
    field[n] = L'\0';
}

// A new record of type R: every byte zero, then the head filled.
template <typename R>
R* NewEventRecord(void* control, const wchar_t* ctrlName) {
    R* rec = new (std::nothrow) R;
    if (!rec) return nullptr;
    memset(static_cast<void*>(rec), 0, sizeof(R));
    rec->pControl = control;
    CopyField(rec->szCtrlName, ctrlName, kCtrlNameMax);
    return rec;
}

// Posts a record; the host owns it once posted. Results of PostEventRecord:
constexpr int kPosted = 0;
constexpr int kNoHostWindow = 1;    // nothing posted, record never made
constexpr int kPostFailed = -1;     // record freed again

// The post itself goes through a replaceable function so that tests can make
// it fail (a full message queue cannot be produced on demand).
using PostMessageFn = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
PostMessageFn SetPostMessageForTest(PostMessageFn fn);   // NULL restores PostMessageW
PostMessageFn CurrentPostMessage();

inline bool HostWindowAlive(HWND wnd) { return wnd && ::IsWindow(wnd); }

// Makes, fills and posts a record of type R as message msg (wParam: its size,
// lParam: its address). fill(R&) sets the library's fields.
template <typename R, typename Fill>
int PostEventRecord(HWND wnd, UINT msg, void* control, const wchar_t* ctrlName, Fill fill) {
    if (!HostWindowAlive(wnd)) return kNoHostWindow;
    R* rec = NewEventRecord<R>(control, ctrlName);
    if (!rec) return kPostFailed;
    fill(*rec);
    if (!CurrentPostMessage()(wnd, msg, sizeof(R), reinterpret_cast<LPARAM>(rec))) {
        delete rec;
        return kPostFailed;
    }
    return kPosted;
}

}  // namespace kb
