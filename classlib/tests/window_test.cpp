// The window class of the layer: binding before the first message, message
// maps searched from the derived class to the base, default handling, the
// destroy sequence, timers, and the worker-thread helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/window.h"
#include "testkit.h"

namespace {

const wchar_t kClass[] = L"ClasslibWindowTest";

// The class has the plain default procedure, so any handler that runs was reached through the
// layer, not through the class. Each test registers it again, which must succeed.
bool RegisterTestClass() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return classlib::AfxRegisterClass(&wc);
}

// Points at the running fixture's log and is null between tests. A Derived writes here even from
// its destructor, so it must be gone before TearDown.
std::vector<std::string>* g_log = nullptr;

class Base : public CWnd {
protected:
    LRESULT OnCreate(WPARAM, LPARAM) {
        // WM_CREATE arrives while CreateEx is still running; finding this object by its handle
        // proves that the binding was made before that.
        g_log->push_back(FromHandle(m_hWnd) == this ? "create bound" : "create unbound");
        return Default();
    }
    LRESULT OnBaseOnly(WPARAM, LPARAM) { return 11; }
    LRESULT OnOverridden(WPARAM, LPARAM) { return 12; }
    CLASSLIB_DECLARE_MESSAGE_MAP()
};

class Derived : public Base {
public:
    explicit Derived(bool deleteSelf) : m_deleteSelf(deleteSelf) {}
    ~Derived() override { g_log->push_back("deleted"); }
    // Starts as a value that is not null, so a null found later proves that PostNcDestroy ran and
    // saw the handle already cleared.
    HWND hwndAtPostNcDestroy = reinterpret_cast<HWND>(1);

protected:
    LRESULT OnOverriddenHere(WPARAM wp, LPARAM lp) { return static_cast<LRESULT>(wp + lp); }
    LRESULT OnTimer(WPARAM id, LPARAM) {
        g_log->push_back("timer " + std::to_string(id));
        // Stops the repeating timer after its first tick, which keeps the log at one timer entry.
        KillTimer(id);
        return Default();
    }
    LRESULT OnDestroy(WPARAM, LPARAM) {
        // The handle must still be set here, since a handler may need its window during
        // WM_DESTROY.
        g_log->push_back(m_hWnd ? "destroy" : "destroy without window");
        return Default();
    }
    LRESULT OnNcDestroy(WPARAM, LPARAM) {
        g_log->push_back("ncdestroy");
        return Default();
    }
    void PostNcDestroy() override {
        g_log->push_back("post ncdestroy");
        hwndAtPostNcDestroy = m_hWnd;
        // Must stay the last statement: no member may be touched after it. Only an object made
        // with new may ask for this.
        if (m_deleteSelf) delete this;
    }
    CLASSLIB_DECLARE_MESSAGE_MAP()

private:
    bool m_deleteSelf;
};

// A lookup starts in the Derived map and goes on to the Base map. WM_APP + 1 stands only in Base
// and is found there; WM_APP + 2 stands in both, so the Derived entry hides OnOverridden.
CLASSLIB_BEGIN_MESSAGE_MAP(Base, CWnd)
CLASSLIB_ON_MESSAGE(WM_CREATE, Base::OnCreate)
CLASSLIB_ON_MESSAGE(WM_APP + 1, Base::OnBaseOnly)
CLASSLIB_ON_MESSAGE(WM_APP + 2, Base::OnOverridden)
CLASSLIB_END_MESSAGE_MAP()

CLASSLIB_BEGIN_MESSAGE_MAP(Derived, Base)
CLASSLIB_ON_MESSAGE(WM_APP + 2, Derived::OnOverriddenHere)
CLASSLIB_ON_MESSAGE(WM_TIMER, Derived::OnTimer)
CLASSLIB_ON_MESSAGE(WM_DESTROY, Derived::OnDestroy)
CLASSLIB_ON_MESSAGE(WM_NCDESTROY, Derived::OnNcDestroy)
CLASSLIB_END_MESSAGE_MAP()

class WindowClass : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = &log;
        ASSERT_TRUE(RegisterTestClass());
        ASSERT_TRUE(RegisterTestClass()) << "an existing registration is reused";
    }
    void TearDown() override { g_log = nullptr; }
    std::vector<std::string> log;
};

TEST_F(WindowClass, DispatchesThroughTheMaps) {
    Derived w(false);
    ASSERT_TRUE(w.CreateEx(0, kClass, L"t", WS_POPUP, 0, 0, 10, 10, nullptr, 0, ::GetModuleHandleW(nullptr)));
    ASSERT_NE(w.m_hWnd, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"create bound"});
    EXPECT_EQ(CWnd::FromHandle(w.m_hWnd), &w);
    EXPECT_EQ(::SendMessageW(w.m_hWnd, WM_APP + 1, 0, 0), 11) << "from the base's map";
    // 3 + 4 gives 7 from the derived handler; 12 would mean that the base's entry was taken.
    EXPECT_EQ(::SendMessageW(w.m_hWnd, WM_APP + 2, 3, 4), 7) << "the derived map comes first";
    // Unmapped messages get the class's own procedure.
    ::SendMessageW(w.m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"text"));
    wchar_t text[16] = {};
    ::GetWindowTextW(w.m_hWnd, text, 16);
    EXPECT_EQ(std::wstring(text), L"text");
    // WM_APP + 3 is in neither map, so the default procedure answers 0.
    EXPECT_EQ(::SendMessageW(w.m_hWnd, WM_APP + 3, 0, 0), 0);

    ASSERT_NE(w.SetTimer(42, 10), 0u);
    // The log already holds the creation entry, so a size of two means that the first tick has
    // come.
    EXPECT_TRUE(kbtest::PumpUntil([&] { return log.size() >= 2; }, 5000));
    EXPECT_EQ(log.back(), "timer 42");
}

TEST_F(WindowClass, DestroySequenceAndSelfDeletion) {
    // Destroyed by its own call: the object stays, unbound.
    {
        // This object lives on the stack, so it must not delete itself. Its destructor adds an
        // entry when the block ends, which is why the log is cleared before the second part.
        Derived w(false);
        ASSERT_TRUE(w.CreateEx(0, kClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, 0, ::GetModuleHandleW(nullptr)));
        HWND hwnd = w.m_hWnd;
        EXPECT_TRUE(w.DestroyWindow());
        EXPECT_EQ(log, (std::vector<std::string>{"create bound", "destroy", "ncdestroy", "post ncdestroy"}));
        EXPECT_EQ(w.hwndAtPostNcDestroy, nullptr);
        EXPECT_EQ(w.m_hWnd, nullptr);
        EXPECT_FALSE(::IsWindow(hwnd));
        EXPECT_FALSE(w.DestroyWindow()) << "nothing left to destroy";
    }
    // A child that deletes itself when its parent goes.
    log.clear();
    // Made by a plain call, so the parent has no object and its own messages leave nothing in the
    // log.
    HWND parent = ::CreateWindowExW(0, kClass, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    auto* child = new Derived(true);
    // For a child window the argument after the parent is its control id, read back below as 5.
    ASSERT_TRUE(child->CreateEx(0, kClass, L"", WS_CHILD, 0, 0, 1, 1, parent, 5, ::GetModuleHandleW(nullptr)));
    EXPECT_EQ(::GetDlgCtrlID(child->m_hWnd), 5);
    EXPECT_EQ(CWnd::FromHandle(parent), nullptr) << "a window of no object";
    ::DestroyWindow(parent);
    // Destroying the parent destroys the child too, and the child's object goes last. The child
    // pointer is dangling from here on.
    EXPECT_EQ(log, (std::vector<std::string>{"create bound", "destroy", "ncdestroy", "post ncdestroy", "deleted"}));
}

TEST_F(WindowClass, MessageOnlyWindowAndFailedCreation) {
    Derived w(false);
    ASSERT_TRUE(w.CreateEx(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, ::GetModuleHandleW(nullptr)));
    EXPECT_EQ(::SendMessageW(w.m_hWnd, WM_APP + 1, 0, 0), 11);
    // A child without a parent cannot be made.
    Derived orphan(false);
    EXPECT_FALSE(orphan.CreateEx(0, kClass, L"", WS_CHILD, 0, 0, 1, 1, nullptr, 1, ::GetModuleHandleW(nullptr)));
    // The failed creation must also drop the pending binding, or the next window made on this
    // thread would be attached to orphan.
    EXPECT_EQ(orphan.m_hWnd, nullptr);
    // A window made by plain calls afterwards binds to no object.
    HWND plain = ::CreateWindowExW(0, kClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    EXPECT_EQ(CWnd::FromHandle(plain), nullptr);
    ::DestroyWindow(plain);
}

HWND g_target = nullptr;
// A message sent from another thread blocks the sender until the window's own thread handles it,
// so this worker ends only if the waiting thread serves sent messages.
unsigned __stdcall SendsToTheWaiter(void*) {
    ::SendMessageW(g_target, WM_APP + 1, 0, 0);
    return 0;
}
// Never signalled, so a thread waiting on it cannot return by itself.
HANDLE g_never = nullptr;
unsigned __stdcall Hangs(void*) {
    ::WaitForSingleObject(g_never, INFINITE);
    return 0;
}

TEST_F(WindowClass, EndThreadServesSentMessagesAndEndsAHungThread) {
    Derived w(false);
    ASSERT_TRUE(w.CreateEx(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, ::GetModuleHandleW(nullptr)));
    g_target = w.m_hWnd;
    // The worker waits for this thread to answer; the wait serves it.
    HANDLE t = classlib::StartThread(SendsToTheWaiter, nullptr);
    ASSERT_NE(t, nullptr);
    // The last argument asks for sent messages to be served during the wait. The worker then
    // finishes on its own, which true reports, and the caller's handle is set to null.
    EXPECT_TRUE(classlib::EndThread(t, 20000, true));
    EXPECT_EQ(t, nullptr);

    g_never = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (bool serve : {false, true}) {
        HANDLE hung = classlib::StartThread(Hangs, nullptr);
        ASSERT_NE(hung, nullptr);
        // EndThread clears the handle it is given, so a second handle is needed to see afterwards
        // whether the thread has ended.
        HANDLE copy = nullptr;
        ::DuplicateHandle(::GetCurrentProcess(), hung, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
        // The 200 ms run out in both modes, and false reports that the thread did not finish by
        // itself.
        EXPECT_FALSE(classlib::EndThread(hung, 200, serve));
        EXPECT_EQ(hung, nullptr);
        EXPECT_EQ(::WaitForSingleObject(copy, 10000), WAIT_OBJECT_0) << "the hung thread was ended";
        ::CloseHandle(copy);
    }
    ::CloseHandle(g_never);
    // A null handle counts as a thread already ended.
    HANDLE none = nullptr;
    EXPECT_TRUE(classlib::EndThread(none, 100, true));
}

}  // namespace
