// A critical section held for the life of a scope: whatever leaves the scope
// (a return, an exception from an allocation) leaves the section too, so a
// failure in one caller never deadlocks the next.
#pragma once

#include <windows.h>

namespace kb {

class CsLock {
public:
    explicit CsLock(CRITICAL_SECTION& cs) : m_cs(&cs) { ::EnterCriticalSection(m_cs); }
    // A NULL section takes no lock (callers whose map has no lock of its own).
    explicit CsLock(CRITICAL_SECTION* cs) : m_cs(cs) {
        if (m_cs) ::EnterCriticalSection(m_cs);
    }
    ~CsLock() { Release(); }
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;

    // Leaves the section before the scope ends (at most once).
    void Release() {
        if (m_cs) ::LeaveCriticalSection(m_cs);
        m_cs = nullptr;
    }

private:
    CRITICAL_SECTION* m_cs;
};

}  // namespace kb
