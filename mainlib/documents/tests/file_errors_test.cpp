// File errors of the compression exports reported in the class library's box.
#include "documents_test.h"


using namespace docstest;

namespace {

// Polls from its own thread for a visible dialog of this process, keeps its text and presses OK. A
// message box is modal, so an export that shows one returns only after an answer, and the test
// thread is inside that call and cannot give it.
struct BoxWatcher {
    HANDLE thread = nullptr;
    volatile LONG seen = 0;
    volatile LONG stop = 0;
    std::wstring text;
    static BOOL CALLBACK Find(HWND w, LPARAM p) {
        auto* self = reinterpret_cast<BoxWatcher*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        wchar_t cls[32] = {0};
        GetClassNameW(w, cls, 32);
        if (pid == GetCurrentProcessId() && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w)) {
            wchar_t buf[512] = {0};
            GetDlgItemTextW(w, 0xFFFF, buf, 512);
            self->text = buf;
            // Raised after the text is stored, so a set flag means a box's text has been kept.
            InterlockedExchange(&self->seen, 1);
            PostMessageW(w, WM_COMMAND, IDOK, 0);
        }
        return TRUE;
    }
    static DWORD WINAPI Run(void* p) {
        auto* self = static_cast<BoxWatcher*>(p);
        while (!self->stop) {
            EnumWindows(Find, LPARAM(self));
            Sleep(50);
        }
        return 0;
    }
    BoxWatcher() { thread = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
    ~BoxWatcher() {
        InterlockedExchange(&stop, 1);
        // The thread works on this object's members, so it has to end before they go; it looks at
        // stop again after each 50 ms sleep.
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
    }
};

}  // namespace

TEST(ErrorReport, UnwritableCompressedTargetIsReportedAndFails) {
    ASSERT_FALSE(kbtest::Env("DISPLAY").empty()) << "no display: the box cannot be seen";
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / L"in.txt", "some text"));
    BoxWatcher watcher;
    const std::wstring target = dir / L"missing\\out.z";
    EXPECT_FALSE(L().compressfileex((dir / L"in.txt").c_str(), target.c_str()));
    EXPECT_FALSE(L().compressfile((dir / L"in.txt").c_str(), target.c_str(), 1));
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    // The class library's box shows the file (build/wine-run gives the display).
    EXPECT_TRUE(watcher.seen);
    // Both calls name the same target, so whichever box was read last must contain out.z.
    EXPECT_NE(watcher.text.find(L"out.z"), std::wstring::npos) << kbtest::Narrow(watcher.text);
}
