// A named mutex held for the life of a scope, so that one step runs one
// caller at a time across the processes of the session. An owner that died
// while holding it (WAIT_ABANDONED) leaves it to the next waiter, which goes
// on as the owner. A wait that outlasts its bound goes on without the mutex:
// a hung holder must not hang every later caller.
#pragma once

#include <windows.h>

namespace kb {

class NamedMutexHold {
public:
    NamedMutexHold(const wchar_t* name, DWORD waitMs) : m_mutex(::CreateMutexW(nullptr, FALSE, name)) {
        if (!m_mutex) return;
        DWORD r = ::WaitForSingleObject(m_mutex, waitMs);
        m_owned = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
    ~NamedMutexHold() { Release(); }
    NamedMutexHold(const NamedMutexHold&) = delete;
    NamedMutexHold& operator=(const NamedMutexHold&) = delete;

    bool Owned() const { return m_owned; }
    // Leaves the mutex before the scope ends (at most once).
    void Release() {
        if (m_owned) ::ReleaseMutex(m_mutex);
        m_owned = false;
        if (m_mutex) ::CloseHandle(m_mutex);
        m_mutex = nullptr;
    }

private:
    HANDLE m_mutex;
    bool m_owned = false;
};

}  // namespace kb
