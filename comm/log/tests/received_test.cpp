// Data keys, the data map's store and fetch, and event posting.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hostwindow.h"  // first: it brings the socket headers before windows.h
#include "datakey.h"
#include "eventhead.h"
#include "received.h"
#include "testkit.h"

namespace {

// Fills StoreLines by position, so the order must match the struct; the 1 is noPayloadLevel.
const kb::StoreLines kLines = {L"T> no key %d", L"T> key %s", L"T> no obj", L"T> obj", L"T> no payload %d", 1,
                               L"T> set", L"T> added"};

// Each key is 32 upper-case hex digits plus a terminator. A buffer of 8 is refused with -1 and
// keeps its old content.
TEST(DataKey, FormatAndUniqueness) {
    std::set<std::wstring> seen;
    for (int i = 0; i < 200; ++i) {
        wchar_t key[33];
        ASSERT_EQ(kb::CreateDataKey(key, 33), 0);
        std::wstring k(key);
        ASSERT_EQ(k.size(), 32u);
        for (wchar_t c : k) EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')) << kbtest::Narrow(k);
        seen.insert(k);
    }
    EXPECT_EQ(seen.size(), 200u);
    wchar_t small[8] = L"keep";
    EXPECT_EQ(kb::CreateDataKey(small, 8), -1);
    EXPECT_STREQ(small, L"keep");
}

// Runs each payload through store, fetch and a repeated fetch: the first fetch empties the map and
// the second returns an empty text. An empty payload therefore reads the same as an unknown key.
TEST(TranMapStore, StoreFetchOnce) {
    TranMap map;
    CRITICAL_SECTION cs;
    ::InitializeCriticalSection(&cs);
    struct Case { std::string bytes; int utf8; std::wstring text; } cases[] = {
        {"hello", 1, L"hello"},
        {"", 1, L""},
        {std::string("ab\0cd", 5), 1, L"ab"},                          // cut at the zero byte
        {"\xED\x95\x9C\xEA\xB8\x80", 1, L"\xD55C\xAE00"},              // Korean in UTF-8
        {"caf\xE9", 0, L"caf\xE9"},                                    // ANSI (Western code page under Wine)
    };
    for (const auto& c : cases) {
        wchar_t key[33] = {};
        ASSERT_EQ(kb::StorePayload(map, &cs, nullptr, kLines, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                   L"127.0.0.1", 5000, key), 0);
        EXPECT_EQ(map.GetCount(), 1);
        BSTR first = kb::TakePayloadText(map, &cs, nullptr, key, c.utf8);
        BSTR second = kb::TakePayloadText(map, &cs, nullptr, key, c.utf8);
        // Built from the BSTR's own length, so extra characters after a zero would make the
        // comparison fail.
        EXPECT_EQ(std::wstring(first, ::SysStringLen(first)), c.text);
        EXPECT_EQ(::SysStringLen(second), 0u);
        ::SysFreeString(first);
        ::SysFreeString(second);
        EXPECT_EQ(map.GetCount(), 0);
    }
    wchar_t key[33] = {};
    // Null data with a length of 3 is refused, and the object made for it is deleted without
    // reaching the map.
    EXPECT_EQ(kb::StorePayload(map, nullptr, nullptr, kLines, nullptr, 3, nullptr, 0, key), -3);
    EXPECT_EQ(map.GetCount(), 0);
    // A null key is looked up as an empty one and gives an empty BSTR, which is still freed.
    BSTR unknown = kb::TakePayloadText(map, nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(::SysStringLen(unknown), 0u);
    ::SysFreeString(unknown);
    ::DeleteCriticalSection(&cs);
}

// Store, post, and on a failed post forget: the one step every library runs.
TEST(TranMapStore, PayloadOfAFailedPostIsForgotten) {
    TranMap map;
    CRITICAL_SECTION cs;
    ::InitializeCriticalSection(&cs);
    kbtest::TempDir logs;
    auto* log = new CMyLog;
    log->SetupLog(logs.path().c_str(), L"store", L"DEBUG", 0);
    // Only kPostFailed removes the payload; with no host window it stays, just as after a
    // successful post.
    struct Case {
        int postAnswer;
        int stays;
    } cases[] = {{kb::kPosted, 1}, {kb::kNoHostWindow, 1}, {kb::kPostFailed, 0}};
    std::vector<std::wstring> forgotten;
    for (const auto& c : cases) {
        wchar_t key[33] = {};
        ASSERT_EQ(kb::StorePayload(map, &cs, log, kLines, "body", 4, L"127.0.0.1", 1, key), 0);
        int before = map.GetCount();
        bool lockFree = false;
        int answer = kb::PostOrForget(map, &cs, log, key, L"Test> Post Fail, Remove Data For Key = %s", [&] {
            // The map's lock is not held while the event is posted.
            lockFree = ::TryEnterCriticalSection(&cs) != 0;
            if (lockFree) ::LeaveCriticalSection(&cs);
            return c.postAnswer;
        });
        EXPECT_EQ(answer, c.postAnswer);
        EXPECT_TRUE(lockFree);
        // The count taken before includes the payload just stored, so it is unchanged when the
        // payload stays and one lower when it was removed.
        EXPECT_EQ(map.GetCount(), before - 1 + c.stays) << c.postAnswer;
        BSTR text = kb::TakePayloadText(map, &cs, nullptr, key, 1);
        EXPECT_EQ(::SysStringLen(text), c.stays ? 4u : 0u);
        ::SysFreeString(text);
        if (!c.stays) forgotten.push_back(key);
    }
    // Deleting the logger closes its exclusively opened file, which can then be read.
    delete log;
    std::wstring text = kbtest::ReadLogText(kbtest::OnlyLogFile(logs.path()));
    ASSERT_EQ(forgotten.size(), 1u);
    EXPECT_NE(text.find(L"[ERROR] Test> Post Fail, Remove Data For Key = " + forgotten[0] + L"\r\n"), std::wstring::npos);
    // Searches again from one past the first hit: the fail line must not appear for the two cases
    // that kept their payload.
    EXPECT_EQ(text.find(L"Test> Post Fail", text.find(L"Test> Post Fail") + 1), std::wstring::npos);   // only then
    ::DeleteCriticalSection(&cs);
}

struct TestRecord {
    KB_EVENT_HEAD;
    wchar_t szRemoteIpAddr[33];
    int nPort;
    int pad;
    long long nKey;
};
// 134 is a 4-byte pControl plus 65 wide characters of szCtrlName (130 bytes), which ties the
// layout to a 32-bit build.
static_assert(offsetof(TestRecord, szRemoteIpAddr) == 134, "fields after the head start at 134");

int g_posts = 0;
// Takes the place of the real post call: it counts the call and reports failure, posting nothing.
BOOL WINAPI FailingPost(HWND, UINT, WPARAM, LPARAM) {
    ++g_posts;
    return FALSE;
}

LRESULT CALLBACK Wnd(HWND h, UINT m, WPARAM w, LPARAM l) { return ::DefWindowProcW(h, m, w, l); }

TEST(EventPost, HeadNameCutAndPostResults) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Wnd;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"EventPostTestWnd";
    ::RegisterClassW(&wc);
    // A message-only window is never shown but still receives posted messages, which is all the
    // test needs.
    HWND wnd = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(wnd);
    std::wstring longName(80, L'n');
    int control = 0;
    EXPECT_EQ(kb::PostEventRecord<TestRecord>(wnd, WM_APP + 5, &control, longName.c_str(),
                                              [](TestRecord& r) { r.nPort = 42; }),
              kb::kPosted);
    MSG msg;
    ASSERT_TRUE(::PeekMessageW(&msg, wnd, WM_APP + 5, WM_APP + 5, PM_REMOVE));
    EXPECT_EQ(msg.wParam, sizeof(TestRecord));
    // lParam carries the record itself, and the receiver owns it, hence the delete below.
    auto* rec = reinterpret_cast<TestRecord*>(msg.lParam);
    EXPECT_EQ(rec->pControl, &control);
    EXPECT_EQ(std::wstring(rec->szCtrlName), longName.substr(0, 63));
    EXPECT_EQ(rec->szCtrlName[64], 0);
    EXPECT_EQ(rec->nPort, 42);
    // The fill function set only nPort, so a zero here shows that the other fields start cleared.
    EXPECT_EQ(rec->pad, 0);
    delete rec;

    kb::SetPostMessageForTest(FailingPost);
    EXPECT_EQ(kb::PostEventRecord<TestRecord>(wnd, WM_APP + 5, &control, L"x", [](TestRecord&) {}), kb::kPostFailed);
    kb::SetPostMessageForTest(nullptr);
    EXPECT_EQ(g_posts, 1);
    ::DestroyWindow(wnd);
    // The handle is not null but its window is gone, which counts as no host window.
    EXPECT_EQ(kb::PostEventRecord<TestRecord>(wnd, WM_APP + 5, &control, L"x", [](TestRecord&) {}), kb::kNoHostWindow);
    EXPECT_EQ(kb::PostEventRecord<TestRecord>(nullptr, WM_APP + 5, &control, L"x", [](TestRecord&) {}), kb::kNoHostWindow);
}

}  // namespace
