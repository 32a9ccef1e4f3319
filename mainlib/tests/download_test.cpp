// HTTP download against the fault server of download_peer.py (a Python
// server on loopback with TLS ports from a test CA), which starts this
// program with its ports and its request log in the environment.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/downloadurl.h"
#include "core/httpdate.h"
#include "download.h"
#include "gui_driver.h"
#include "kelmobrowser.h"
#include "testkit.h"

namespace {

// Each test hands the download export a URL on the loopback server and judges the call by its
// result, by what is left on disk in a temporary folder, and often by the requests the server
// logged. Ports, the log path and the test CA come from environment variables, and the global
// environment must install that CA before any HTTPS case can succeed. A log check needs Mark()
// before the call and Methods() or Lines() after it. Expected bodies are computed rather than
// stored. The helpers for names, dates and lengths are also called directly, without a request.
struct DownloadApi {
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_httpdownloadfile) download = KB_EXPORT(lib, tvr_httpdownloadfile);
};

// The function-local static loads the DLL at the first call and keeps it loaded, so the tests
// share one copy of the library and whatever state it holds.
DownloadApi& api() {
    static DownloadApi a;
    return a;
}

// The peer's bytes for a file of that size.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    // Must stay in step with the server's own formula. 251 is prime, so the bytes repeat only
    // every 251 and a lost or doubled block of 1024 or 4096 shows up. Adding the size shifts the
    // start: a body of 100 begins 100, 107, 114, one of 25000 begins with 151.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + size) % 251);
    return s;
}

// A negative index means the plain HTTP port; from 0 up it picks from the comma-separated HTTPS
// list, so with "8443,8444" index 1 gives 8444. An index past the end of the list gives 0.
int PortFromEnv(int index) {
    if (index < 0) return std::atoi(kbtest::Env("KB_HTTP_PORT").c_str());
    std::stringstream ss(kbtest::Env("KB_HTTPS_PORTS"));
    std::string item;
    for (int i = 0; std::getline(ss, item, ','); ++i)
        if (i == index) return std::atoi(item.c_str());
    return 0;
}

// The object is appended exactly as given, without escaping, so that what reaches the wire is the
// library's own work.
std::wstring Url(const std::wstring& object, int tls = -1) {
    int port = PortFromEnv(tls);
    // Certificates name localhost (the system's name check matches DNS names only).
    return std::wstring(tls < 0 ? L"http://127.0.0.1:" : L"https://localhost:") + std::to_wstring(port) + object;
}

// The request log: "<port> <METHOD> <raw path>" per request.
struct Log {
    std::string path = kbtest::Env("KB_HTTP_LOG");
    // Byte offset in the log where the current check begins; 0 reads it from the start.
    size_t mark = 0;
    // Nothing here waits for the server: a request has to be in the log by the time the download
    // returns, or the following check misses it.
    void Mark() { mark = kbtest::ReadFileBytes(kbtest::Widen(path)).size(); }
    std::vector<std::string> Lines() const {
        std::string all = kbtest::ReadFileBytes(kbtest::Widen(path));
        std::vector<std::string> out;
        // substr throws when its start lies past the end, so the offset is clamped: a log no
        // longer than the mark gives no lines.
        std::stringstream ss(all.substr(mark < all.size() ? mark : all.size()));
        std::string line;
        while (std::getline(ss, line)) {
            // Drops the port, which differs from run to run: "8080 GET /a" becomes "GET /a". A
            // line without a space is kept whole.
            size_t sp = line.find(' ');
            out.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
        }
        return out;
    }
    // Joins the methods in log order with single spaces, as in "HEAD GET". An empty string means
    // that no request was logged since the mark.
    std::string Methods() const {
        std::string m;
        for (const auto& l : Lines()) m += (m.empty() ? "" : " ") + l.substr(0, l.find(' '));
        return m;
    }
};

// Compares without printing megabytes of pattern on a failure.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // If one string is a prefix of the other, the index stops at the shorter length, so a
    // truncated download is reported as differing at its own end.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size() << ", first difference at "
                                         << i << (got.size() < 40 ? " (got \"" + got + "\")" : std::string());
}

using kbtest::FilesIn;

using kbtest::Exists;

// googletest runs this before the first test. A fatal failure in SetUp keeps the tests from
// running, so a missing server is reported once here and not as a failure of every row.
class DownloadEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_GT(PortFromEnv(-1), 0) << "KB_HTTP_PORT not set: run through download_peer.py";
        // The test CA joins the prefix's trusted roots, as a machine's own CA would.
        std::string der = kbtest::ReadFileBytes(kbtest::Widen(kbtest::Env("KB_TEST_CA")));
        // Checked here so that an unreadable CA file is not mistaken later for a rejected
        // certificate.
        ASSERT_FALSE(der.empty());
        HCERTSTORE root = ::CertOpenSystemStoreW(0, L"ROOT");
        ASSERT_NE(root, nullptr);
        // The certificate stays in the store after the run. REPLACE_EXISTING lets the next run
        // succeed although it is already there.
        ASSERT_TRUE(::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                       reinterpret_cast<const BYTE*>(der.data()),
                                                       static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                       nullptr));
        ::CertCloseStore(root, 0);
    }
};
// Initialising a namespace-scope variable registers the environment before main() runs. googletest
// takes ownership of the object, so it must not be deleted here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DownloadEnv);

// State of the local file after the call: the server's pattern, the earlier content, no file, a
// file of zero bytes, or left unchecked.
enum class After { New, Old, None, Empty, Any };

TEST(Download, FaultTable) {
    struct Row {
        const char* what;
        std::wstring object;
        std::wstring file;     // local file name (in a fresh folder)
        bool oldFile;          // an old local file is there before
        bool result;
        After after;
        size_t size;           // of the new content
        const char* methods;   // requests seen, "" for none; NULL: not fixed
    } rows[] = {
        {"normal", L"/d/w/25000/setup.zip", L"setup.zip", true, true, After::New, 25000, "HEAD GET"},
        {"normal, multiple of the read size", L"/d/w/20480/README", L"README", false, true, After::New, 20480,
         "HEAD GET"},
        {"404", L"/404/a.txt", L"a.txt", true, false, After::Old, 0, "HEAD"},
        {"no Last-Modified", L"/nolm/a.txt", L"a.txt", true, false, After::Old, 0, "HEAD"},
        {"no Content-Length", L"/nolen/a.txt", L"a.txt", true, false, After::Old, 0, "HEAD"},
        {"Content-Length 0", L"/zero/e.txt", L"e.txt", true, true, After::Empty, 0, "HEAD GET"},
        {"short body", L"/short/30000/f.bin", L"f.bin", true, false, After::Old, 0, nullptr},
        {"short body, no old file", L"/short/30000/f.bin", L"f.bin", false, false, After::Any, 0, nullptr},
        {"GET longer than HEAD", L"/grow/g.bin", L"g.bin", true, true, After::New, 30000, "HEAD GET"},
        {"GET cut at HEAD's size", L"/growshort/g.bin", L"g.bin", true, false, After::Old, 0, nullptr},
        {"GET without length", L"/getnolen/777/n.bin", L"n.bin", true, true, After::New, 777, "HEAD GET"},
        {"2 GiB announced", L"/big/b.bin", L"b.bin", true, false, After::Old, 0, nullptr},
        {"length beyond 64 bits", L"/overflow/o.bin", L"o.bin", true, false, After::Old, 0, "HEAD"},
        // A HEAD length that is not a digit string is no length: nothing is fetched.
        {"length with letters after it", L"/badlen/12abc/l.bin", L"l.bin", true, false, After::Old, 0, "HEAD"},
        {"negative length", L"/badlen/-5/l.bin", L"l.bin", true, false, After::Old, 0, "HEAD"},
        {"length without digits", L"/badlen/abc/l.bin", L"l.bin", true, false, After::Old, 0, "HEAD"},
        {"blank length", L"/badlen/%20/l.bin", L"l.bin", true, false, After::Old, 0, "HEAD"},
        {"hex length", L"/badlen/0x10/l.bin", L"l.bin", true, false, After::Old, 0, "HEAD"},
        // A GET length that is not a number: the HEAD size rules.
        {"GET length not a number, body whole", L"/getbadlen/abc/777/777/m.bin", L"m.bin", true, true, After::New, 777,
         "HEAD GET"},
        {"GET length negative, body cut", L"/getbadlen/-5/5000/2500/m.bin", L"m.bin", true, false, After::Old, 0,
         "HEAD GET"},
        // No length in GET and the body cut: compared with the HEAD size.
        {"chunked, cut inside a chunk", L"/chunkcut/5000/c.bin", L"c.bin", true, false, After::Old, 0, nullptr},
        {"chunked, ended after a whole chunk", L"/chunknoend/5000/c.bin", L"c.bin", true, false, After::Old, 0, nullptr},
        {"HTTP/1.0 ended after half", L"/http10/5000/h.bin", L"h.bin", true, false, After::Old, 0, nullptr},
        {"GET reset once, then whole", L"/resetonce/30000/table/r.bin", L"r.bin", true, true, After::New, 30000,
         "HEAD GET GET"},
        {"GET 500", L"/get500/s.bin", L"s.bin", true, false, After::Old, 0, "HEAD GET GET"},
        // Redirects: followed to a path of the same server, ten at most, only to http and https.
        {"redirect to a path", L"/rel/r.bin", L"r.bin", true, true, After::New, 50, "HEAD HEAD GET GET"},
        {"redirect loop", L"/loop/r.bin", L"r.bin", true, false, After::Old, 0,
         "HEAD HEAD HEAD HEAD HEAD HEAD HEAD HEAD HEAD HEAD HEAD"},
        {"redirect to ftp", L"/to/ftp/127.0.0.1/x", L"r.bin", true, false, After::Old, 0, "HEAD"},
        {"folder created", L"/d/w/100/x.txt", L"sub\\deeper\\x.txt", false, true, After::New, 100, "HEAD GET"},
    };
    Log log;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        kbtest::TempDir dir;
        std::wstring local = dir / r.file;
        std::wstring folder = local.substr(0, local.rfind(L'\\'));
        // Files of the user's that share the fixed sibling names of old backups.
        std::wstring ext = kb::GetFileExtension(r.file);
        std::wstring sibling = dir / (r.file + (ext.empty() ? L".backup" : ext));
        if (r.file.find(L'\\') == std::wstring::npos) {
            ASSERT_TRUE(kbtest::WriteFileBytes(sibling, "USER FILE"));
        }
        if (r.oldFile) {
            ASSERT_TRUE(kbtest::WriteFileBytes(local, "OLD CONTENT"));
        }
        std::set<std::wstring> before = FilesIn(dir.path());
        before.insert(r.file.substr(0, r.file.find(L'\\')));

        log.Mark();
        bool got = api().download(Url(r.object).c_str(), local.c_str(), false, false, nullptr);
        EXPECT_EQ(got, r.result);
        if (r.methods) {
            EXPECT_EQ(log.Methods(), r.methods);
        }
        switch (r.after) {
            case After::New: EXPECT_TRUE(SameBytes(kbtest::ReadFileBytes(local), Pattern(r.size))); break;
            case After::Old: EXPECT_EQ(kbtest::ReadFileBytes(local), "OLD CONTENT"); break;
            case After::None: EXPECT_FALSE(Exists(local)); break;
            case After::Empty:
                EXPECT_TRUE(Exists(local));
                EXPECT_EQ(kbtest::ReadFileBytes(local), "");
                break;
            case After::Any: break;
        }
        if (r.file.find(L'\\') == std::wstring::npos) {
            EXPECT_EQ(kbtest::ReadFileBytes(sibling), "USER FILE");
        }
        // Nothing left beside: no backup, no temporary file.
        std::set<std::wstring> now = FilesIn(dir.path());
        if (!r.oldFile && r.after != After::New && r.after != After::Empty) now.insert(r.file);
        EXPECT_EQ(now, before);
        if (folder != dir.path()) {
            EXPECT_EQ(FilesIn(folder), std::set<std::wstring>{L"x.txt"});
        }
    }
}

// The refused forms are a foreign scheme, no scheme, an empty string, a port above 65535 and an
// empty host. Each must return false and leave no local file.
TEST(Download, RefusedUrlsSendNothing) {
    Log log;
    kbtest::TempDir dir;
    int port = PortFromEnv(-1);
    // The ftp URL carries the live HTTP port on purpose: a client that ignored the scheme would
    // reach the server and appear in the log.
    std::vector<std::wstring> urls = {L"ftp://127.0.0.1:" + std::to_wstring(port) + L"/d/w/10/a",
                                      L"file:///C:/windows/win.ini", L"127.0.0.1/d/w/10/a", L"",
                                      L"http://127.0.0.1:99999/d/w/10/a", L"http:///d/w/10/a"};
    for (const std::wstring& url : urls) {
        SCOPED_TRACE(kbtest::Narrow(url));
        log.Mark();
        EXPECT_FALSE(api().download(url.c_str(), (dir / L"a").c_str(), false, false, nullptr));
        EXPECT_EQ(log.Methods(), "");
        EXPECT_FALSE(Exists(dir / L"a"));
    }
    EXPECT_FALSE(api().download(nullptr, (dir / L"a").c_str(), false, false, nullptr));
    // Upper-case schemes are the same schemes.
    log.Mark();
    std::wstring upper = L"HTTP://127.0.0.1:" + std::to_wstring(port) + L"/d/w/10/a";
    EXPECT_TRUE(api().download(upper.c_str(), (dir / L"a").c_str(), false, false, nullptr));
    EXPECT_EQ(log.Methods(), "HEAD GET");
}

// The URL itself is good, so the refusal can come only from the directory that occupies the local
// path. It must be neither replaced nor moved, and no temporary file may stay beside it.
TEST(Download, FolderAtTheLocalPathStays) {
    kbtest::TempDir dir;
    std::wstring folder = dir / L"target";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(kbtest::WriteFileBytes(folder + L"\\inside.txt", "kept"));
    EXPECT_FALSE(api().download(Url(L"/d/w/100/target").c_str(), folder.c_str(), false, false, nullptr));
    EXPECT_EQ(kbtest::ReadFileBytes(folder + L"\\inside.txt"), "kept");
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::wstring>{L"target"});
}

// The requests one port of the server saw since the mark, whole lines.
size_t RequestsOnPort(const Log& log, int port) {
    std::string all = kbtest::ReadFileBytes(kbtest::Widen(log.path));
    std::stringstream ss(all.substr(log.mark < all.size() ? log.mark : all.size()));
    std::string line, prefix = std::to_string(port) + " ";
    size_t n = 0;
    while (std::getline(ss, line))
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

TEST(Download, RedirectsBetweenSchemes) {
    Log log;
    int plain = PortFromEnv(-1), tls = PortFromEnv(0);
    struct Row {
        const char* what;
        std::wstring url;
        bool result;
        int port;          // whose requests are counted
        size_t requests;   // how many that port saw
    } rows[] = {
        // Never from https to the clear: the plain port sees nothing.
        {"https to http", Url(L"/to/http/127.0.0.1:" + std::to_wstring(plain) + L"/d/w/100/x.bin", 0), false, plain, 0},
        {"http to https", Url(L"/to/https/localhost:" + std::to_wstring(tls) + L"/d/w/100/x.bin"), true, tls, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        kbtest::TempDir dir;
        std::wstring local = dir / L"x.bin";
        ASSERT_TRUE(kbtest::WriteFileBytes(local, "OLD CONTENT"));
        log.Mark();
        EXPECT_EQ(api().download(r.url.c_str(), local.c_str(), false, false, nullptr), r.result);
        EXPECT_EQ(RequestsOnPort(log, r.port), r.requests);
        EXPECT_TRUE(SameBytes(kbtest::ReadFileBytes(local), r.result ? Pattern(100) : "OLD CONTENT"));
        EXPECT_EQ(FilesIn(dir.path()), std::set<std::wstring>{L"x.bin"});
    }
}

TEST(Download, OldFileHeldOpenByAnotherProgram) {
    // Whatever the other program's sharing, no file of ours stays behind and
    // the old file keeps its place and bytes unless the new one replaced it.
    for (DWORD share : {DWORD(0), DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE),
                        DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)}) {
        SCOPED_TRACE(share);
        kbtest::TempDir dir;
        std::wstring local = dir / L"held.bin";
        ASSERT_TRUE(kbtest::WriteFileBytes(local, "OLD CONTENT"));
        HANDLE h = ::CreateFileW(local.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        bool got = api().download(Url(L"/d/w/1000/held.bin").c_str(), local.c_str(), false, false, nullptr);
        ::CloseHandle(h);
        EXPECT_TRUE(SameBytes(kbtest::ReadFileBytes(local), got ? Pattern(1000) : "OLD CONTENT"));
        EXPECT_EQ(FilesIn(dir.path()), std::set<std::wstring>{L"held.bin"});
        if (share != (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
            EXPECT_FALSE(got);   // the old file cannot be moved away
        }
    }
}

TEST(Download, ReadOnlyOldFileComesBackReadOnly) {
    kbtest::TempDir dir;
    std::wstring local = dir / L"ro.bin";
    ASSERT_TRUE(kbtest::WriteFileBytes(local, "OLD CONTENT"));
    ASSERT_TRUE(::SetFileAttributesW(local.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(api().download(Url(L"/short/30000/ro.bin").c_str(), local.c_str(), false, false, nullptr));
    EXPECT_EQ(kbtest::ReadFileBytes(local), "OLD CONTENT");
    EXPECT_TRUE(::GetFileAttributesW(local.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::wstring>{L"ro.bin"});
    // A download that succeeds replaces it with a new, writable file.
    EXPECT_TRUE(api().download(Url(L"/d/w/300/ro.bin").c_str(), local.c_str(), false, false, nullptr));
    EXPECT_TRUE(SameBytes(kbtest::ReadFileBytes(local), Pattern(300)));
    EXPECT_FALSE(::GetFileAttributesW(local.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::wstring>{L"ro.bin"});
}

TEST(Download, LongTargetFolderWithAnOldFile) {
    // The backup's temporary name is made in the target's folder: at most
    // MAX_PATH - 14 characters of folder are taken; past that the download
    // fails as a backup that cannot be made does, the old file kept.
    kbtest::TempDir dir;
    struct Row {
        size_t folderChars;
        bool prefixed;   // the \\?\ form
        bool result;
    } rows[] = {{246, false, true}, {247, false, false}, {270, false, false}, {270, true, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.folderChars) + (r.prefixed ? " prefixed" : ""));
        std::wstring folder = dir.path() + L"\\";
        while (folder.size() < r.folderChars) folder += L'x';
        folder.resize(r.folderChars);
        if (folder.back() == L'\\') folder.back() = L'y';
        std::wstring longForm = L"\\\\?\\" + folder;
        ASSERT_TRUE(::CreateDirectoryW(longForm.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
        std::wstring local = (r.prefixed ? longForm : folder) + L"\\a.bin";
        ASSERT_TRUE(kbtest::WriteFileBytes(longForm + L"\\a.bin", "OLD CONTENT"));
        EXPECT_EQ(api().download(Url(L"/d/w/100/a.bin").c_str(), local.c_str(), false, false, nullptr), r.result);
        EXPECT_TRUE(SameBytes(kbtest::ReadFileBytes(longForm + L"\\a.bin"), r.result ? Pattern(100) : "OLD CONTENT"));
        EXPECT_EQ(FilesIn(longForm), std::set<std::wstring>{L"a.bin"});
        ::DeleteFileW((longForm + L"\\a.bin").c_str());
        ::RemoveDirectoryW(longForm.c_str());
    }
}

TEST(Download, TwoCallersOnOneTarget) {
    // Two host threads fetching into one path at once, the first slowly and
    // failing in the end (cut after half its body), the second whole: each
    // call ends, the target is whole (the second's file, or the old one when
    // neither succeeded), a true result is never undone, and nothing of ours
    // is left beside the target.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        kbtest::TempDir dir;
        std::wstring local = dir / L"same.bin";
        ASSERT_TRUE(kbtest::WriteFileBytes(local, "OLD CONTENT"));
        struct Call {
            std::wstring url;
            const std::wstring* local;
            bool result = false;
        } calls[2] = {{Url(L"/dripcut/400/5/same.bin"), &local}, {Url(L"/d/w/20000/same.bin"), &local}};
        LPTHREAD_START_ROUTINE run = [](void* p) WINAPI -> DWORD {
            Call* c = static_cast<Call*>(p);
            c->result = api().download(c->url.c_str(), c->local->c_str(), false, false, nullptr);
            return 0;
        };
        HANDLE threads[2];
        for (int i = 0; i < 2; ++i) {
            threads[i] = ::CreateThread(nullptr, 0, run, &calls[i], 0, nullptr);
            ASSERT_NE(threads[i], nullptr);
            ::Sleep(300);   // the first is usually under way; any order must hold
        }
        ASSERT_EQ(::WaitForMultipleObjects(2, threads, TRUE, 60000), WAIT_OBJECT_0);
        for (HANDLE h : threads) ::CloseHandle(h);
        EXPECT_FALSE(calls[0].result);
        std::string got = kbtest::ReadFileBytes(local);
        if (calls[1].result) {
            EXPECT_TRUE(SameBytes(got, Pattern(20000)));
        } else {
            EXPECT_EQ(got, "OLD CONTENT");
        }
        EXPECT_EQ(FilesIn(dir.path()), std::set<std::wstring>{L"same.bin"});
    }
}

// Through the library's own copy linked into this program, whose time-outs
// the test shortens.
class ShortTimeouts : public ::testing::Test {
protected:
    void SetUp() override {
        kb::DownloadTimeouts t;
        t.connect = t.send = t.receive = 1500;
        m_old = kb::SetDownloadTimeouts(t);
    }
    void TearDown() override { kb::SetDownloadTimeouts(m_old); }
    kb::DownloadTimeouts m_old;
};

TEST_F(ShortTimeouts, ServersThatStopAnsweringFailInTime) {
    EXPECT_EQ(m_old.connect, 60000u);   // Windows' documented defaults
    EXPECT_EQ(m_old.send, 30000u);
    EXPECT_EQ(m_old.receive, 30000u);
    struct Row {
        const char* what;
        std::wstring url;
        bool result;
        size_t size;
    } rows[] = {
        {"HEAD never answered", Url(L"/silent/head/t.bin"), false, 0},
        {"GET never answered", Url(L"/silent/get/t.bin"), false, 0},
        {"body stops after 10 bytes", Url(L"/stall/5000/t.bin"), false, 0},
        {"https to a plain port", L"https://localhost:" + std::to_wstring(PortFromEnv(-1)) + L"/d/w/10/t.bin", false, 0},
        // Slow but moving: a byte every 50 ms for two seconds, past the limit on one wait.
        {"a body that drips", Url(L"/drip/40/50/t.bin"), true, 40},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        kbtest::TempDir dir;
        std::wstring local = dir / L"t.bin";
        ASSERT_TRUE(kbtest::WriteFileBytes(local, "OLD CONTENT"));
        EXPECT_EQ(::tvr_httpdownloadfile(r.url.c_str(), local.c_str(), false, false, nullptr), r.result);
        EXPECT_TRUE(SameBytes(kbtest::ReadFileBytes(local), r.result ? Pattern(r.size) : "OLD CONTENT"));
        EXPECT_EQ(FilesIn(dir.path()), std::set<std::wstring>{L"t.bin"});
    }
}

// Valid %XX sequences pass unchanged, but a percent sign without two hex digits becomes %25, so
// /raw/%zz goes out as /raw/%25zz. Characters outside ASCII go out as escaped UTF-8 (U+D55C as
// %ED%95%9C), and the fragment is dropped.
TEST(Download, ObjectOnTheWire) {
    struct Row {
        std::wstring object;
        const char* wire;
    } rows[] = {
        {L"/raw/a%20b.txt", "/raw/a%20b.txt"},
        {L"/raw/a b.txt", "/raw/a%20b.txt"},
        {L"/raw/\xD55C\xAE00.txt", "/raw/%ED%95%9C%EA%B8%80.txt"},
        {L"/raw/page.html#frag", "/raw/page.html"},
        {L"/raw/100%.txt", "/raw/100%25.txt"},
        {L"/raw/%zz", "/raw/%25zz"},
        {L"/raw/get.aspx?id=7&q=a|b", "/raw/get.aspx?id=7&q=a%7Cb"},
        {L"/raw/%E2%82%AC/x", "/raw/%E2%82%AC/x"},
        {L"/raw/\"<>^`{}", "/raw/%22%3C%3E%5E%60%7B%7D"},
    };
    Log log;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wire);
        kbtest::TempDir dir;
        log.Mark();
        EXPECT_TRUE(api().download(Url(r.object).c_str(), (dir / L"f").c_str(), false, false, nullptr));
        EXPECT_EQ(kbtest::ReadFileBytes(dir / L"f"), "hello");
        std::vector<std::string> lines = log.Lines();
        // Fatal, because the next two lines index the vector. Both requests must carry the same
        // escaped path.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string("HEAD ") + r.wire);
        EXPECT_EQ(lines[1], std::string("GET ") + r.wire);
    }
}

TEST(Download, Certificates) {
    struct Row {
        const char* what;
        // Index into KB_HTTPS_PORTS. Each port presents a different certificate, so the order of
        // that list and of these rows must agree.
        int tls;
        bool result;
    } rows[] = {{"valid, test CA trusted", 0, true},
                {"wrong name", 1, false},
                {"expired", 2, false},
                {"self-signed", 3, false}};
    Log log;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        kbtest::TempDir dir;
        log.Mark();
        bool got = api().download(Url(L"/d/w/3000/s.bin", r.tls).c_str(), (dir / L"s.bin").c_str(), false, false,
                                  nullptr);
        EXPECT_EQ(got, r.result);
        if (r.result) {
            EXPECT_TRUE(SameBytes(kbtest::ReadFileBytes(dir / L"s.bin"), Pattern(3000)));
            EXPECT_EQ(log.Methods(), "HEAD GET");
        } else {
            EXPECT_FALSE(Exists(dir / L"s.bin"));
            EXPECT_EQ(log.Methods(), "");   // no request got through the handshake
        }
    }
}

TEST(Download, UnitPieces) {
    std::vector<std::wstring> pieces;
    kb::SplitQuoted(pieces, L" ", L"a \"b c\" \"\"");
    EXPECT_EQ(pieces, (std::vector<std::wstring>{L"a", L"b c", L""}));
    pieces.clear();
    kb::SplitQuoted(pieces, L" ,", L"  x,,y\"q\\\"r\"z \"\\\\\" ");
    EXPECT_EQ(pieces, (std::vector<std::wstring>{L"x", L"y", L"q\\\"r", L"z", L"\\\\"}));
    EXPECT_EQ(kb::GetFileExtension(L"C:\\dl\\setup.zip"), L"zip");
    EXPECT_EQ(kb::GetFileExtension(L"C:\\d.x\\README"), L"x\\README");
    EXPECT_EQ(kb::GetFileExtension(L"C:\\dl\\README"), L"");
    EXPECT_EQ(kb::GetFileNameFromPath(L"http://h/a/get.aspx?id=7"), L"get.aspx?id=7");
    EXPECT_EQ(kb::GetFileNameFromPath(L"C:\\a\\b.txt"), L"b.txt");
    EXPECT_EQ(kb::GetFileNameFromPath(L"plain"), L"plain");

    struct DateRow {
        const wchar_t* text;
        bool six;
        int y, mo, d, h, mi, s;
    } dates[] = {
        {L"Sun, 06 Nov 1994 08:49:37 GMT", true, 1994, 11, 6, 8, 49, 37},
        {L"Sun, 6 Dec 2099 23:59:59 +0900", true, 2099, 12, 6, 23, 59, 59},
        {L"x 31 jan 2000 1:2:3 y", true, 2000, 0, 31, 1, 0, 0},   // lower-case month: no match
        {L"a b c d e", false, 0, 0, 0, 0, 0, 0},
        {L"Sun, 06 Nov 1994 08:49:37", false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& r : dates) {
        SCOPED_TRACE(kbtest::Narrow(r.text));
        kb::HttpDateFields f;
        ASSERT_EQ(kb::SplitHttpDate(r.text, f), r.six);
        if (!r.six) continue;
        EXPECT_EQ(f.year, r.y);
        EXPECT_EQ(f.month, r.mo);
        EXPECT_EQ(f.day, r.d);
        EXPECT_EQ(f.hour, r.h);
        EXPECT_EQ(f.minute, r.mi);
        EXPECT_EQ(f.second, r.s);
    }
    struct LengthRow {
        const wchar_t* text;
        bool ok;
        int64_t value;
    } lengths[] = {
        {L"2147483648", true, 2147483648LL}, {L" \t10 ", true, 10}, {L"0", true, 0}, {L"12abc", false, 0},
        {L"abc", false, 0},  {L"-5", false, 0},  {L"+5", false, 0},  {L"", false, 0},  {L"  ", false, 0},
        {L"0x10", false, 0}, {L"1 2", false, 0}, {L"99999999999999999999", false, 0},
    };
    for (const auto& r : lengths) {
        SCOPED_TRACE(kbtest::Narrow(r.text));
        int64_t v = -1;
        EXPECT_EQ(kb::ParseContentLength(r.text, v), r.ok);
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
    }
    // The URL's rules: a blank in the object is encoded, port 0 is no port,
    // brackets are not part of an IPv6 server's name.
    EXPECT_EQ(kb::EncodeDownloadObject("/a b"), "/a%20b");
    kb::DownloadUrl u;
    EXPECT_FALSE(kb::SplitDownloadUrl(L"http://h:0/x", u));
    ASSERT_TRUE(kb::SplitDownloadUrl(L"http://[::1]:81/x", u));
    EXPECT_EQ(u.server, L"::1");
    EXPECT_EQ(u.port, 81);
    struct LocationRow {
        const wchar_t* base;
        const wchar_t* location;
        const wchar_t* url;
    } locations[] = {
        {L"http://h:81/a/b?q", L"https://o/x", L"https://o/x"},
        {L"https://h/a/b", L"//o:9/x", L"https://o:9/x"},
        {L"http://h:81/a/b?q", L"/x?y", L"http://h:81/x?y"},
        {L"http://h:81/a/b?q/r", L"c", L"http://h:81/a/c"},
        {L"http://h:81", L"c", L"http://h:81/c"},
        {L"http://h/a", L"file:///C:/x", L"file:///C:/x"},
    };
    for (const auto& r : locations) EXPECT_EQ(kb::ResolveLocation(r.base, r.location), r.url) << kbtest::Narrow(r.location);
    EXPECT_EQ(kb::SetFileTimeFromStamp(L"", L"20190115101112"), -2);
    EXPECT_EQ(kb::SetFileTimeFromStamp(L"C:\\x", L"2019011510111"), -2);
    EXPECT_EQ(kb::SetFileTimeFromStamp(L"C:\\no\\such\\file", L"20190115101112"), -1);
}

// UTC fields of the file's last-write time.
SYSTEMTIME LastWriteUtc(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    SYSTEMTIME st{};
    // If the attributes cannot be read, the fields stay zero, and a caller's check of the year
    // then fails.
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) ::FileTimeToSystemTime(&d.ftLastWriteTime, &st);
    return st;
}

ULONGLONG Seconds(const SYSTEMTIME& st) {
    FILETIME ft;
    ::SystemTimeToFileTime(&st, &ft);
    // FILETIME counts units of 100 ns, ten million to the second. The high half is widened before
    // the shift, which would otherwise exceed its 32 bits. Dropping the fraction lets times be
    // compared at whole seconds.
    return ((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10000000ULL;
}

// Run under TZ=Asia/Seoul and TZ=Europe/Berlin (and the machine's zone).
TEST(DownloadStamps, SkipRoundTrip) {
    struct Row {
        // Path segment that selects the date header the server sends; the numbers are the UTC time
        // expected on the file. On 2019-03-31, 02:30 does not exist in Berlin, and on 2019-10-27
        // it occurs twice, so a detour through local time would show as a shifted hour.
        const wchar_t* id;
        int y, mo, d, h, mi, s;
    } rows[] = {
        {L"w", 2019, 1, 15, 10, 11, 12},  {L"s", 2019, 7, 15, 10, 11, 12}, {L"c", 2019, 3, 31, 2, 30, 0},
        {L"k", 2019, 10, 27, 2, 30, 0},   {L"o", 1994, 11, 6, 8, 49, 37},  {L"v", 1994, 11, 6, 8, 49, 37},
        {L"l", 1994, 11, 6, 8, 49, 37},   // a header of 482 characters
    };
    Log log;
    for (const auto& r : rows) {
        SCOPED_TRACE(kbtest::Narrow(r.id));
        kbtest::TempDir dir;
        std::wstring local = dir / L"f.bin";
        std::wstring url = Url(std::wstring(L"/d/") + r.id + L"/4321/f.bin");
        // The last flag asks for the server's date on the file. The one before it, still false
        // here, allows an unchanged file to be skipped.
        ASSERT_TRUE(api().download(url.c_str(), local.c_str(), false, true, nullptr));
        SYSTEMTIME st = LastWriteUtc(local);
        EXPECT_EQ(st.wYear, r.y);
        EXPECT_EQ(st.wMonth, r.mo);
        EXPECT_EQ(st.wDay, r.d);
        EXPECT_EQ(st.wHour, r.h);
        EXPECT_EQ(st.wMinute, r.mi);
        EXPECT_EQ(st.wSecond, r.s);
        // Unchanged: a single HEAD.
        log.Mark();
        EXPECT_TRUE(api().download(url.c_str(), local.c_str(), true, true, nullptr));
        EXPECT_EQ(log.Methods(), "HEAD");
        // Same time, other size: downloaded again.
        ASSERT_TRUE(kbtest::WriteFileBytes(local, "changed"));
        // Writing the file also moved its time. Setting it back leaves the size, 7 bytes against
        // 4321, as the only difference, so the GET that follows proves that the size is compared
        // too.
        ASSERT_EQ(kb::SetFileTimeFromStamp(local, kb::FormatStamp({r.y, r.mo, r.d, r.h, r.mi, r.s})), 0);
        log.Mark();
        EXPECT_TRUE(api().download(url.c_str(), local.c_str(), true, true, nullptr));
        EXPECT_EQ(log.Methods(), "HEAD GET");
        EXPECT_TRUE(SameBytes(kbtest::ReadFileBytes(local), Pattern(4321)));
        EXPECT_EQ(FilesIn(dir.path()), std::set<std::wstring>{L"f.bin"});
    }
}

TEST(DownloadStamps, UnreadableDatesGiveNow) {
    // Forms the platform's date parser does not take, a month name that is
    // none of the twelve (the current month stands in), a date before 1970,
    // a well-formed date of impossible values, a year of ten digits, 700
    // characters of no date, 29 February 2100, an hour of 24, and years past
    // the time type's end (3001, 9999).
    for (const wchar_t* id : {L"r", L"a", L"x", L"e", L"i", L"y", L"n", L"f", L"h", L"t", L"z"}) {
        SCOPED_TRACE(kbtest::Narrow(id));
        kbtest::TempDir dir;
        std::wstring local = dir / L"f.bin";
        SYSTEMTIME before, after;
        ::GetSystemTime(&before);
        ASSERT_TRUE(api().download(Url(std::wstring(L"/d/") + id + L"/10/f").c_str(), local.c_str(), false, true,
                                   nullptr));
        ::GetSystemTime(&after);
        ULONGLONG t = Seconds(LastWriteUtc(local));
        EXPECT_GE(t, Seconds(before));
        EXPECT_LE(t, Seconds(after));
    }
    kbtest::TempDir dir;
    SYSTEMTIME local;
    ::GetLocalTime(&local);
    ASSERT_TRUE(api().download(Url(L"/d/m/10/f").c_str(), (dir / L"f").c_str(), false, true, nullptr));
    SYSTEMTIME st = LastWriteUtc(dir / L"f");
    EXPECT_EQ(st.wYear, 1994);
    EXPECT_EQ(st.wMonth, local.wMonth);
    EXPECT_EQ(st.wHour, 8);
}

TEST(DownloadStamps, FileTimeLeftAloneWithoutTheFlag) {
    kbtest::TempDir dir;
    std::wstring local = dir / L"f.bin";
    SYSTEMTIME before, after;
    ::GetSystemTime(&before);
    ASSERT_TRUE(api().download(Url(L"/d/w/10/f.bin").c_str(), local.c_str(), false, false, nullptr));
    ::GetSystemTime(&after);
    // Its own time of writing, not the Last-Modified of 2019.
    ULONGLONG t = Seconds(LastWriteUtc(local));
    EXPECT_GE(t + 2, Seconds(before));
    EXPECT_LE(t, Seconds(after) + 2);
}

// Answers drawn from seeds by the server (fuzz_get in download_peer.py),
// batches in fresh host processes. The oracle is the server's own account of
// what it sent: a true result holds exactly the bytes the last GET's framing
// delimited, all of which went out; a false one leaves the old file; either
// way nothing else is left in the folder.
TEST(DownloadFuzz, ServerAnswersFromSeeds) {
    int first = std::atoi(kbtest::Env("KB_FUZZ_FIRST").c_str());
    int count = std::atoi(kbtest::Env("KB_FUZZ_COUNT").c_str());
    ASSERT_GT(count, 0) << "KB_FUZZ_FIRST and KB_FUZZ_COUNT not set: run through download_peer.py";
    std::wstring verdicts = kbtest::Widen(kbtest::Env("KB_FUZZ_LOG"));
    for (int seed = first; seed < first + count; ++seed) {
        SCOPED_TRACE(seed);
        kbtest::TempDir dir;
        std::wstring local = dir / L"f.bin";
        ASSERT_TRUE(kbtest::WriteFileBytes(local, "OLD CONTENT"));
        bool got = api().download(Url(L"/fuzz/" + std::to_wstring(seed) + L"/f.bin").c_str(), local.c_str(), false,
                                  false, nullptr);
        // The last verdict the server wrote for this seed.
        std::stringstream ss(kbtest::ReadFileBytes(verdicts));
        int s = 0, whole = 0;
        size_t framed = 0, size = 0;
        bool seen = false, lastWhole = false;
        size_t lastFramed = 0, lastSize = 0;
        while (ss >> s >> whole >> framed >> size) {
            if (s != seed) continue;
            seen = true;
            lastWhole = whole != 0;
            lastFramed = framed;
            lastSize = size;
        }
        std::string bytes = kbtest::ReadFileBytes(local);
        if (got) {
            ASSERT_TRUE(seen) << "true without a GET";
            EXPECT_TRUE(lastWhole) << "true for a body that did not all go out";
            EXPECT_TRUE(SameBytes(bytes, Pattern(lastSize).substr(0, lastFramed)));
        } else {
            EXPECT_EQ(bytes, "OLD CONTENT");
        }
        EXPECT_EQ(FilesIn(dir.path()), std::set<std::wstring>{L"f.bin"});
    }
}

TEST(DownloadDialog, SaveDialogWhenNoPath) {
    gui::StartWatchdog(240000);
    HWND owner = gui::MakeOwnerWindow();
    kbtest::TempDir dir;
    Log log;
    std::wstring chosen = dir / L"picked.bin";
    std::wstring shown;
    {
        // The driver has to be running before the download call, which blocks this thread until
        // the dialog closes. Finish() then returns the script's problems, empty when there were
        // none.
        gui::Driver g([&](gui::Driver& d) {
            HWND dlg = d.WaitForDialog();
            if (!dlg) return;
            shown = gui::Driver::Text(gui::Driver::FileNameBox(dlg));
            d.ChooseFile(dlg, chosen);
        });
        EXPECT_TRUE(api().download(Url(L"/d/w/2000/get.aspx?id=7").c_str(), nullptr, false, false, owner));
        EXPECT_EQ(g.Finish(), "");
    }
    // Read only after Finish(), since the script fills it in. The proposed name is the URL's last
    // segment with its query still attached.
    EXPECT_EQ(shown, L"get.aspx?id=7");
    EXPECT_TRUE(SameBytes(kbtest::ReadFileBytes(chosen), Pattern(2000)));
    // Cancelled: false, and no GET.
    log.Mark();
    {
        gui::Driver g([&](gui::Driver& d) {
            HWND dlg = d.WaitForDialog();
            if (dlg) d.Press(dlg, IDCANCEL);
        });
        // An empty path asks for the dialog just as a null one does.
        EXPECT_FALSE(api().download(Url(L"/d/w/2000/other.bin").c_str(), L"", false, false, owner));
        EXPECT_EQ(g.Finish(), "");
    }
    // The HEAD is sent even though the user cancels; only the GET depends on a chosen path.
    EXPECT_EQ(log.Methods(), "HEAD");
    ::DestroyWindow(owner);
}

}  // namespace
