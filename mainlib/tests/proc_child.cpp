// A child process for the process tests: kb_proc_child EVENT KB EXITCODE
// touches KB kilobytes of memory (so its working set holds them), touches
// and gives back as much again (so its peak working set is well above its
// working set), sets the named event and then either waits to be ended
// (EXITCODE "wait") or exits at once with EXITCODE.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    size_t kb = static_cast<size_t>(_wtoi(argv[2]));
    std::vector<char> memory(kb * 1024);
    for (size_t i = 0; i < memory.size(); i += 512) memory[i] = static_cast<char>(i);
    if (kb) {
        char* passing =
            static_cast<char*>(::VirtualAlloc(nullptr, kb * 1024, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!passing) return 3;
        for (size_t i = 0; i < kb * 1024; i += 512) passing[i] = static_cast<char>(i);
        ::VirtualFree(passing, 0, MEM_RELEASE);
    }
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (ready) {
        ::SetEvent(ready);
        ::CloseHandle(ready);
    }
    if (wcscmp(argv[3], L"wait") != 0) return _wtoi(argv[3]);
    // Keep the pages in use until the test ends the process.
    for (;;) {
        ::Sleep(1000);
        for (size_t i = 0; i < memory.size(); i += 4096) memory[i] ^= 1;
    }
}
