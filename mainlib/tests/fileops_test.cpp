// File and folder exports, called the way the host calls them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "fileops.h"
#include "kelmobrowser.h"
#include "testkit.h"

namespace {

// One function pointer per DLL export, with its type taken from the header by decltype so that a
// changed signature reaches the tests at compile time. Members are initialised in declaration
// order and the lookups below use lib, so lib has to stay first.
struct Api {
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_filefind) filefind = KB_EXPORT(lib, tvr_filefind);
    decltype(&tvr_filelen) filelen = KB_EXPORT(lib, tvr_filelen);
    decltype(&tvr_filecopy) filecopy = KB_EXPORT(lib, tvr_filecopy);
    decltype(&tvr_filedelete) filedelete = KB_EXPORT(lib, tvr_filedelete);
    decltype(&tvr_createfolder) createfolder = KB_EXPORT(lib, tvr_createfolder);
    decltype(&tvr_deletefolder) deletefolder = KB_EXPORT(lib, tvr_deletefolder);
    decltype(&tvr_getfilestate) getfilestate = KB_EXPORT(lib, tvr_getfilestate);
    decltype(&tvr_getfileversion) getfileversion = KB_EXPORT(lib, tvr_getfileversion);
    decltype(&tvr_getfolderlist) getfolderlist = KB_EXPORT(lib, tvr_getfolderlist);
    decltype(&tvr_getfilelist) getfilelist = KB_EXPORT(lib, tvr_getfilelist);
    // Records and texts handed out by the exports go back through this one, since the memory
    // belongs to the DLL's side. The tests call it directly for records and through Take for
    // texts.
    decltype(&freememory) release = KB_EXPORT(lib, freememory);

    // A returned text, taken and released.
    std::wstring Take(wchar_t* p) {
        // A null text is recorded as a failure, but the test goes on with an empty string and
        // release is still called, with null. Cases where NULL is the right answer therefore
        // compare the raw pointer instead of using Take.
        EXPECT_NE(p, nullptr);
        // The text is copied before release, because p must not be read afterwards.
        std::wstring s = p ? p : L"";
        release(p);
        return s;
    }
};

// The static is built on the first call, so the DLL is loaded once and the same pointers serve all
// tests in the process.
Api& api() {
    static Api a;
    return a;
}

using kbtest::Exists;
using kbtest::IsFolder;

// Turns a list joined with '|' into a set, so a comparison does not depend on the order in which
// the folder was enumerated. Stray separators still show: "a||b" gives {"a", "", "b"}, which
// matches no expected set of names.
std::set<std::wstring> Split(const std::wstring& joined) {
    std::set<std::wstring> out;
    // Without this, the loop would insert one empty piece, and an empty list would compare as {""}
    // rather than {}.
    if (joined.empty()) return out;
    size_t start = 0;
    for (;;) {
        size_t bar = joined.find(L'|', start);
        // The last piece has no bar after it, so it takes the rest of the string; the loop ends
        // only after that piece is in the set.
        out.insert(joined.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
        if (bar == std::wstring::npos) break;
        start = bar + 1;
    }
    return out;
}

// A file of the given size without writing its bytes (sparse on the host).
bool MakeSizedFile(const std::wstring& path, uint64_t size) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(size);
    // The pointer is moved beyond the end of the new, empty file and the end is then set there,
    // which gives the file its size. The order matters: SetEndOfFile cuts or extends at the
    // current position. The handle is closed whether or not this worked.
    bool ok = ::SetFilePointerEx(h, li, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    ::CloseHandle(h);
    return ok;
}

// Reads the text at a byte offset, not a character offset, up to its zero. The path, folder, name,
// base, extension and version texts start at 90, 612, 1134, 1656, 2178 and 2700: steps of 522
// bytes, which is 261 wchar_t, or 260 characters and the zero.
std::wstring Field(const void* rec, size_t offset) {
    return std::wstring(reinterpret_cast<const wchar_t*>(static_cast<const char*>(rec) + offset));
}

// Gives a path of exactly len characters, not counting the terminating zero. With len 260 it is
// the first length that no longer fits MAX_PATH, which counts the zero as well.
std::wstring LongPath(const std::wstring& base, size_t len) {
    std::wstring p = base + L"\\";
    while (p.size() < len) p += L'x';
    return p.substr(0, len);
}

}  // namespace

// A length of 0 is ambiguous: an empty file, a folder, a missing path and NULL all give it. Each
// path is therefore put to both exports, and filefind is the one that tells these cases apart.
TEST(FileOps, FindAndLengthOfPathsOfEveryKind) {
    kbtest::TempDir dir;
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"five.txt", "12345"));
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"empty.txt", ""));
    struct {
        std::wstring path;
        bool found;
        int len;
    } cases[] = {
        {L"", false, 0},
        {dir / L"five.txt", true, 5},
        {dir / L"empty.txt", true, 0},
        {dir.path(), true, 0},   // a folder exists, has no length
        {dir / L"missing.txt", false, 0},
        {LongPath(dir.path(), 260), false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api().filefind(c.path.c_str()), c.found) << kbtest::Narrow(c.path);
        EXPECT_EQ(api().filelen(c.path.c_str()), c.len) << kbtest::Narrow(c.path);
    }
    EXPECT_FALSE(api().filefind(nullptr));
    EXPECT_EQ(api().filelen(nullptr), 0);
}

// The size is returned as a signed int, so 0x7FFFFFFF is the largest that can be reported and one
// byte more gives 0. Each row catches a different slip: 3 GiB is 0xC0000000, negative if cast to
// int, and 4 GiB + 10 would read as 10 if just the low 32 bits were used.
TEST(FileOps, SizesAroundTwoGibibytes) {
    kbtest::TempDir dir;
    struct {
        const wchar_t* name;
        uint64_t size;
        int expected;
    } cases[] = {
        {L"below.bin", 0x7FFFFFFFull, 0x7FFFFFFF},
        {L"at.bin", 0x80000000ull, 0},
        {L"three.bin", 3ull << 30, 0},   // never a negative size
        {L"over4.bin", (4ull << 30) + 10, 0},
    };
    // Each file is deleted before the next is made, so the sizes do not add up on the disk.
    for (const auto& c : cases) {
        std::wstring p = dir / c.name;
        ASSERT_TRUE(MakeSizedFile(p, c.size));
        EXPECT_EQ(api().filelen(p.c_str()), c.expected) << kbtest::Narrow(c.name);
        void* rec = api().getfilestate(p.c_str(), true);
        ASSERT_NE(rec, nullptr);
        // The record carries the size as a 32-bit integer at byte 3224 and has to follow the same
        // rule as filelen, with 0 for a size that does not fit.
        EXPECT_EQ(*reinterpret_cast<const int32_t*>(static_cast<char*>(rec) + 3224), c.expected);
        api().release(rec);
        ::DeleteFileW(p.c_str());
    }
}

TEST(FileOps, CreateFolderMakesEveryMissingParent) {
    kbtest::TempDir dir;
    std::wstring deep = dir / L"x\\y\\z";
    EXPECT_TRUE(api().createfolder(deep.c_str()));
    EXPECT_TRUE(IsFolder(dir / L"x") && IsFolder(dir / L"x\\y") && IsFolder(deep));
    EXPECT_TRUE(api().createfolder(deep.c_str()));   // exists: true at once

    // The trailing backslash must neither fail the call nor count as another, nameless level.
    std::wstring trailing = dir / L"t1\\t2\\";
    EXPECT_TRUE(api().createfolder(trailing.c_str()));
    EXPECT_TRUE(IsFolder(dir / L"t1\\t2"));

    // An existing file answers true as an existing path, while the tree
    // routine itself refuses it: it is not a folder.
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"file.txt", "x"));
    EXPECT_TRUE(api().createfolder((dir / L"file.txt").c_str()));
    // The tree routine is called here directly, not through the DLL, because the export's answer
    // for an existing path would hide this refusal.
    EXPECT_FALSE(kb::CreateDirectoryTree((dir / L"file.txt").c_str()));
    EXPECT_FALSE(kb::CreateDirectoryTree((dir / L"file.txt\\below").c_str()));

    // A missing path without any backslash is refused, and nothing appears.
    EXPECT_FALSE(api().createfolder(L"kb_relative_folder_that_must_not_appear"));
    // The name is relative, so this looks in the current folder, where a wrongly accepted call
    // would have left it.
    EXPECT_FALSE(Exists(L"kb_relative_folder_that_must_not_appear"));
    EXPECT_FALSE(kb::CreateDirectoryTree(L"kb_relative_folder_that_must_not_appear"));
    // A drive that is not there.
    EXPECT_FALSE(api().createfolder(L"Q:\\kb\\nowhere"));

    EXPECT_FALSE(api().createfolder(L""));
    EXPECT_FALSE(api().createfolder(nullptr));
    EXPECT_FALSE(api().createfolder(LongPath(dir.path(), 260).c_str()));
}

TEST(FileOps, CopyCreatesTheTargetFolderAndHonoursFailIfExists) {
    kbtest::TempDir dir;
    std::wstring src = dir / L"src.txt";
    ASSERT_TRUE(kbtest::WriteFileBytes(src, "source"));
    std::wstring dst = dir / L"new\\dir\\copy.txt";
    // Neither "new" nor "dir" exists yet, so the copy has to make both before it can write the
    // file. Passing true is no hindrance, as the target itself is absent.
    EXPECT_TRUE(api().filecopy(src.c_str(), dst.c_str(), true));
    EXPECT_EQ(kbtest::ReadFileBytes(dst), "source");

    // Source and target now differ, so the target's content shows whether a copy took place,
    // beyond what the return value says.
    ASSERT_TRUE(kbtest::WriteFileBytes(src, "changed"));
    EXPECT_FALSE(api().filecopy(src.c_str(), dst.c_str(), true));   // exists: not overwritten
    EXPECT_EQ(kbtest::ReadFileBytes(dst), "source");
    EXPECT_TRUE(api().filecopy(src.c_str(), dst.c_str(), false));
    EXPECT_EQ(kbtest::ReadFileBytes(dst), "changed");

    // No folder part in the target: nothing is copied.
    EXPECT_FALSE(api().filecopy(src.c_str(), L"kb_copy_without_folder.txt", false));
    EXPECT_FALSE(Exists(L"kb_copy_without_folder.txt"));
    // The target exists and overwriting is allowed here, so the missing source is what makes the
    // call fail.
    EXPECT_FALSE(api().filecopy((dir / L"missing").c_str(), dst.c_str(), false));
    EXPECT_FALSE(api().filecopy(nullptr, dst.c_str(), false));
    EXPECT_FALSE(api().filecopy(src.c_str(), L"", false));
}

TEST(FileOps, DeleteFileLeavesFoldersAndReadOnlyFiles) {
    kbtest::TempDir dir;
    std::wstring f = dir / L"f.txt", ro = dir / L"ro.txt";
    ASSERT_TRUE(kbtest::WriteFileBytes(f, "x"));
    ASSERT_TRUE(kbtest::WriteFileBytes(ro, "x"));
    ::SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(api().filedelete(f.c_str()));
    EXPECT_FALSE(Exists(f));
    EXPECT_FALSE(api().filedelete(f.c_str()));
    // A read-only file is refused and left in place. Deleting a folder behaves differently: the
    // next test expects read-only entries inside a tree to go.
    EXPECT_FALSE(api().filedelete(ro.c_str()));
    EXPECT_TRUE(Exists(ro));
    EXPECT_FALSE(api().filedelete(dir.path().c_str()));
    EXPECT_TRUE(IsFolder(dir.path()));
    EXPECT_FALSE(api().filedelete(nullptr));
    ::SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Covers the export and the routine kb::DeleteFolderTree. The export's true means that the folder
// is gone afterwards, including when it was never there; a partial removal is false.
TEST(FileOps, DeleteFolderRemovesWholeTreesAndReportsTheTruth) {
    kbtest::TempDir dir;
    std::wstring tree = dir / L"tree";
    ASSERT_TRUE(api().createfolder((tree + L"\\a\\b").c_str()));
    ASSERT_TRUE(kbtest::WriteFileBytes(tree + L"\\top.txt", "1"));
    ASSERT_TRUE(kbtest::WriteFileBytes(tree + L"\\a\\ro.txt", "2"));
    ASSERT_TRUE(kbtest::WriteFileBytes(tree + L"\\a\\b\\.hidden", "3"));
    ::SetFileAttributesW((tree + L"\\a\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    ::SetFileAttributesW((tree + L"\\a\\b").c_str(), FILE_ATTRIBUTE_READONLY);
    // The tree holds a read-only file, a read-only folder and a dot file, and none of them may
    // stop the removal.
    EXPECT_TRUE(api().deletefolder(tree.c_str()));
    EXPECT_FALSE(Exists(tree));

    // Nothing to delete is success.
    EXPECT_TRUE(api().deletefolder((dir / L"missing").c_str()));
    EXPECT_TRUE(api().deletefolder(L""));
    EXPECT_TRUE(api().deletefolder(nullptr));

    // A file cannot be listed as a folder: false, and the file stays.
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"plain.txt", "x"));
    EXPECT_FALSE(api().deletefolder((dir / L"plain.txt").c_str()));
    EXPECT_TRUE(Exists(dir / L"plain.txt"));

    // A file held open without delete sharing cannot be deleted, so its
    // folder stays: the export fails, the held file and its folder remain,
    // and everything else in the tree is gone.
    std::wstring busy = dir / L"busy";
    ASSERT_TRUE(api().createfolder((busy + L"\\inner").c_str()));
    ASSERT_TRUE(kbtest::WriteFileBytes(busy + L"\\free.txt", "x"));
    ASSERT_TRUE(kbtest::WriteFileBytes(busy + L"\\inner\\free.txt", "x"));
    // Share mode 0 denies deletion to other openers for as long as h is open. CREATE_ALWAYS also
    // creates the file, so no separate write is needed.
    HANDLE h = ::CreateFileW((busy + L"\\locked.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(api().deletefolder(busy.c_str()));
    EXPECT_TRUE(Exists(busy + L"\\locked.txt"));
    // The failure on locked.txt must not end the walk: its neighbour and the whole inner folder
    // still have to go, in whatever order the entries are listed.
    EXPECT_FALSE(Exists(busy + L"\\free.txt"));
    EXPECT_FALSE(Exists(busy + L"\\inner"));
    // Once the file is let go, the same call removes the rest.
    ::CloseHandle(h);
    EXPECT_TRUE(api().deletefolder(busy.c_str()));
    EXPECT_FALSE(Exists(busy));

    // Emptying (depth 0) keeps the folder itself.
    std::wstring keep = dir / L"keep";
    ASSERT_TRUE(api().createfolder((keep + L"\\sub").c_str()));
    ASSERT_TRUE(kbtest::WriteFileBytes(keep + L"\\f", "x"));
    // The second argument is the depth. At 0 the contents go and the folder stays; the return
    // value 0 means success.
    EXPECT_EQ(kb::DeleteFolderTree(keep.c_str(), 0), 0);
    EXPECT_TRUE(IsFolder(keep));
    EXPECT_FALSE(Exists(keep + L"\\f"));
    EXPECT_FALSE(Exists(keep + L"\\sub"));
    // The routine returns -1 for a folder that cannot be listed, whereas the export answers true
    // for a missing one. Code that calls the routine directly has to tell these apart itself.
    EXPECT_EQ(kb::DeleteFolderTree((dir / L"nothing").c_str(), 1), -1);
}

// Checks the record by raw byte offsets, as a host that knows just the layout would read it.
// Moving or resizing a field breaks these numbers and such hosts alike.
TEST(FileOps, FileStateRecordSplitsTheName) {
    kbtest::TempDir dir;
    ASSERT_TRUE(api().createfolder((dir / L"d%s%d").c_str()));
    // The name is split at its last dot, and the dot goes into neither part: "report.final.txt"
    // gives "report.final" and "txt". Without a dot the whole name is the base; with a leading dot
    // alone the base is empty.
    struct {
        std::wstring name;
        std::wstring base, ext;
    } files[] = {
        {L"report.final.txt", L"report.final", L"txt"},
        {L"README", L"README", L""},
        {L".profile", L"", L"profile"},
        {L"d%s%d\\100%.x", L"100%", L"x"},   // '%' is copied, never formatted
    };
    for (const auto& f : files) {
        std::wstring p = dir / f.name;
        ASSERT_TRUE(kbtest::WriteFileBytes(p, "abc"));
        void* rec = api().getfilestate(p.c_str(), false);
        ASSERT_NE(rec, nullptr) << kbtest::Narrow(p);
        const char* b = static_cast<const char*>(rec);
        size_t slash = p.rfind(L'\\');
        EXPECT_EQ(Field(rec, 90), p);
        // A file's folder text keeps its closing backslash, hence slash + 1. The folder record
        // further down holds the path as it was passed, with no backslash added.
        EXPECT_EQ(Field(rec, 612), p.substr(0, slash + 1));
        EXPECT_EQ(Field(rec, 1134), p.substr(slash + 1));
        EXPECT_EQ(Field(rec, 1656), f.base);
        EXPECT_EQ(Field(rec, 2178), f.ext);
        // A plain text file has no version resource, which leaves this field empty and does not
        // fail the record.
        EXPECT_EQ(Field(rec, 2700), L"");
        EXPECT_EQ(*reinterpret_cast<const int32_t*>(b + 3224), 3);
        EXPECT_EQ(b[3222], 0);
        EXPECT_EQ(b[3223], 0);
        EXPECT_EQ(b[3231], 0);
        // The three time texts are 14 characters each and start 30 bytes apart: 15 wchar_t, so the
        // zero just fits.
        for (size_t off : {0u, 30u, 60u}) EXPECT_EQ(Field(rec, off).size(), 14u);
        // Zero-filled after every text.
        for (size_t i = 90 + (p.size() + 1) * 2; i < 612; ++i) ASSERT_EQ(b[i], 0) << i;
        api().release(rec);
    }

    // A folder: the whole path as folder, empty name fields, directory byte.
    std::wstring folder = dir / L"d%s%d";
    void* rec = api().getfilestate(folder.c_str(), false);
    ASSERT_NE(rec, nullptr);
    const char* b = static_cast<const char*>(rec);
    EXPECT_EQ(Field(rec, 612), folder);
    EXPECT_EQ(Field(rec, 1134), L"");
    EXPECT_EQ(Field(rec, 1656), L"");
    EXPECT_EQ(Field(rec, 2178), L"");
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(b + 3224), 0);
    EXPECT_EQ(b[3231], 1);
    api().release(rec);

    // Attribute bytes.
    std::wstring a = dir / L"attrs.txt";
    ASSERT_TRUE(kbtest::WriteFileBytes(a, "x"));
    ::SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    rec = api().getfilestate(a.c_str(), false);
    ASSERT_NE(rec, nullptr);
    b = static_cast<const char*>(rec);
    // The three bytes are flags and must be exactly 1. Copying the masked attribute bits would
    // give 2 for hidden and 4 for system.
    EXPECT_EQ(b[3228], 1);
    EXPECT_EQ(b[3229], 1);
    EXPECT_EQ(b[3230], 1);
    api().release(rec);
    ::SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Null, empty, missing and overlong paths all give NULL and no half-filled record, so there is
    // nothing to release.
    EXPECT_EQ(api().getfilestate(nullptr, false), nullptr);
    EXPECT_EQ(api().getfilestate(L"", false), nullptr);
    EXPECT_EQ(api().getfilestate((dir / L"missing").c_str(), false), nullptr);
    EXPECT_EQ(api().getfilestate(LongPath(dir.path(), 300).c_str(), false), nullptr);
}

TEST(FileOps, VersionOfFilesWithAndWithoutAResource) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(api().lib, self, MAX_PATH);
    // The DLL's own file serves as the sample with a version resource. When the library's version
    // changes, the text here and in the record check below has to change with it.
    EXPECT_EQ(api().Take(api().getfileversion(self)), L"1.0.0.1");
    void* rec = api().getfilestate(self, false);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(Field(rec, 2700), L"1.0.0.1");
    EXPECT_EQ(Field(rec, 2178), L"dll");
    api().release(rec);

    kbtest::TempDir dir;
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"t.txt", "text"));
    // A file without a version gives NULL rather than an empty text, unlike the list exports,
    // which return an empty text when they have nothing to list.
    EXPECT_EQ(api().getfileversion((dir / L"t.txt").c_str()), nullptr);
    EXPECT_EQ(api().getfileversion(nullptr), nullptr);
    EXPECT_EQ(api().getfileversion((dir / L"missing.dll").c_str()), nullptr);
}

TEST(FileOps, FolderAndFileListsWithFilters) {
    kbtest::TempDir dir;
    for (const wchar_t* f : {L"a.TXT", L"b.log", L"c.jpg", L"d.PNG", L"noext", L"e.txt.bak", L"h.txt", L"s.txt"})
        ASSERT_TRUE(kbtest::WriteFileBytes(dir / f, "x"));
    for (const wchar_t* d : {L"sub1", L"sub2", L"hid", L"sys"})
        ASSERT_TRUE(::CreateDirectoryW((dir / d).c_str(), nullptr));
    ::SetFileAttributesW((dir / L"h.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    ::SetFileAttributesW((dir / L"s.txt").c_str(), FILE_ATTRIBUTE_SYSTEM);
    ::SetFileAttributesW((dir / L"hid").c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    ::SetFileAttributesW((dir / L"sys").c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM);

    using S = std::set<std::wstring>;
    const wchar_t* p = dir.path().c_str();
    // Hidden and system entries are left out unless their own flag is set: "hid" appears with the
    // first flag, "sys" needs the second.
    EXPECT_EQ(Split(api().Take(api().getfolderlist(p, false, false))), (S{L"sub1", L"sub2"}));
    EXPECT_EQ(Split(api().Take(api().getfolderlist(p, true, false))), (S{L"sub1", L"sub2", L"hid"}));
    EXPECT_EQ(Split(api().Take(api().getfolderlist(p, true, true))), (S{L"sub1", L"sub2", L"hid", L"sys"}));

    // The files with neither attribute; h.txt is hidden and s.txt is a system file, so both are
    // absent until a flag asks for them.
    S plain{L"a.TXT", L"b.log", L"c.jpg", L"d.PNG", L"noext", L"e.txt.bak"};
    // The filter is a comma-separated list of extensions, compared without regard to case and
    // against the last extension: e.txt.bak matches ".bak" but not ".txt". The empty piece in
    // ".txt,,.log" matches nothing; if it did, noext or others would turn up. No filter, "*" and
    // "*.*" let all names through, even one without a dot.
    struct {
        const wchar_t* filter;
        bool hidden, system;
        S expected;
    } cases[] = {
        {nullptr, false, false, plain},
        {L"", false, false, plain},
        {L"*", false, false, plain},
        {L"*.*", false, false, plain},
        {L".jpg,.png", false, false, S{L"c.jpg", L"d.PNG"}},
        {L".txt,,.log", false, false, S{L"a.TXT", L"b.log"}},
        {L".txt", true, true, S{L"a.TXT", L"h.txt", L"s.txt"}},
        {L".txt", true, false, S{L"a.TXT", L"h.txt"}},
        {L"txt", false, false, S{}},     // a piece must carry its dot
        {L" .log", false, false, S{}},   // nothing is trimmed
        {L".bak", false, false, S{L"e.txt.bak"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Split(api().Take(api().getfilelist(p, c.filter, c.hidden, c.system))), c.expected)
            << (c.filter ? kbtest::Narrow(c.filter) : "NULL");
    }

    // Empty and unlistable folders give an empty text, never NULL.
    kbtest::TempDir empty;
    EXPECT_EQ(api().Take(api().getfolderlist(empty.path().c_str(), true, true)), L"");
    EXPECT_EQ(api().Take(api().getfilelist(empty.path().c_str(), L"*", true, true)), L"");
    EXPECT_EQ(api().Take(api().getfolderlist((dir / L"missing").c_str(), true, true)), L"");
    // For files, a null or empty folder lists nothing. The folder export treats the same input as
    // a request for the drive roots, as the next test shows.
    EXPECT_EQ(api().Take(api().getfilelist(nullptr, L"*", true, true)), L"");
    EXPECT_EQ(api().Take(api().getfilelist(L"", L"*", true, true)), L"");
}

TEST(FileOps, NoFolderListsTheDriveRoots) {
    wchar_t buf[512] = {};
    // The buffer is zeroed and one character larger than the length passed, so the list is
    // terminated in any case.
    DWORD n = ::GetLogicalDriveStringsW(511, buf);
    ASSERT_GT(n, 0u);
    std::wstring expected;
    // The system returns the roots one after another, each with its own zero, and an empty string
    // at the end. "C:\" is 3 characters, so the step is 4; with a second drive the result reads
    // "C:\|D:\". The order is compared too, so Split is not used.
    for (const wchar_t* d = buf; *d; d += wcslen(d) + 1) expected += (expected.empty() ? L"" : L"|") + std::wstring(d);
    EXPECT_EQ(api().Take(api().getfolderlist(L"", false, false)), expected);
    // The hidden and system flags make no difference to the list of drives.
    EXPECT_EQ(api().Take(api().getfolderlist(nullptr, true, true)), expected);
    EXPECT_NE(expected.find(L"C:\\"), std::wstring::npos);
}

// Stamps against Python's time functions for the zone in TZ.
TEST(Stamps, LocalAndUtcMatchPython) {
    // The zone has to be set from outside before the run: the test picks the fixture rows by this
    // name and does not change the zone itself.
    std::string zone = kbtest::Env("TZ");
    ASSERT_FALSE(zone.empty());
    auto rows = kbtest::ReadFixtureRows("stamps.txt", '|');
    ASSERT_FALSE(rows.empty()) << "fixture stamps.txt missing";
    kbtest::TempDir dir;
    std::wstring f = dir / L"stamped.txt";
    ASSERT_TRUE(kbtest::WriteFileBytes(f, "x"));
    int checked = 0;
    for (const auto& v : rows) {
        // A row holds the zone, the seconds since 1970, the local text and the UTC text. Rows for
        // other zones are skipped, since the process runs in one zone.
        if (v.size() != 4 || v[0] != zone) continue;
        long long epoch = std::stoll(v[1]);
        ULARGE_INTEGER u;
        // FILETIME counts units of 100 ns from 1601, so seconds are multiplied by 10,000,000 and
        // the distance from 1601 to 1970 is added. Second 0 gives 116444736000000000. A time
        // before 1970 wraps in the unsigned product and the addition wraps it back: -1 gives
        // 116444735990000000.
        u.QuadPart = static_cast<ULONGLONG>(epoch) * 10000000ull + 116444736000000000ull;
        FILETIME ft{u.LowPart, u.HighPart};
        for (bool utc : {false, true}) {
            // Set afresh each time: reading the version resource touches the access time.
            HANDLE h = ::CreateFileW(f.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            // All three times get the same value, so one expected text serves for the three fields
            // below.
            ASSERT_TRUE(::SetFileTime(h, &ft, &ft, &ft));
            ::CloseHandle(h);
            void* rec = api().getfilestate(f.c_str(), utc);
            ASSERT_NE(rec, nullptr);
            std::wstring want = kbtest::Widen(utc ? v[3] : v[2]);
            EXPECT_EQ(Field(rec, 0), want) << "creation " << epoch << (utc ? " utc" : " local");
            EXPECT_EQ(Field(rec, 30), want) << "last write " << epoch << (utc ? " utc" : " local");
            EXPECT_EQ(Field(rec, 60), want) << "last access " << epoch << (utc ? " utc" : " local");
            api().release(rec);
        }
        ++checked;
    }
    // Without a minimum the test would pass having compared nothing, for instance when the fixture
    // has no rows for this zone.
    EXPECT_GE(checked, 4);
}

// Driven by links_test.py, which makes a tree holding a symbolic link to a
// folder outside it (KB_LINK_TREE) and checks from outside that the link's
// target survived.
TEST(Links, DeleteFolderNeverFollowsALinkOutOfTheTree) {
    std::string tree = kbtest::Env("KB_LINK_TREE");
    // An ordinary run has no such tree, so the test is skipped rather than failed.
    if (tree.empty()) GTEST_SKIP() << "run through links_test.py";
    std::wstring t = kbtest::Widen(tree);
    std::wstring outside = kbtest::Widen(kbtest::Env("KB_LINK_OUTSIDE"));
    DWORD a = ::GetFileAttributesW((t + L"\\link").c_str());
    ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
    // Makes sure the entry really is a link; with a plain folder in its place the checks below
    // would prove nothing about links.
    EXPECT_TRUE(a & FILE_ATTRIBUTE_REPARSE_POINT);
    bool result = api().deletefolder(t.c_str());
    // Whether the link itself can be removed depends on the platform, so either result is accepted
    // as long as it agrees with what is left on disk.
    EXPECT_EQ(result, !Exists(t)) << "the result must say whether the folder is gone";
    EXPECT_TRUE(Exists(outside + L"\\precious.txt"));
    // Ordinary files beside and below the link must go even if the link could not be removed.
    EXPECT_FALSE(Exists(t + L"\\plain.txt"));
    EXPECT_FALSE(Exists(t + L"\\sub\\deep.txt"));
    // The link given as the folder itself: removed (if the platform can), never walked.
    std::wstring direct = kbtest::Widen(kbtest::Env("KB_LINK_DIRECT"));
    bool r2 = api().deletefolder(direct.c_str());
    EXPECT_EQ(r2, !Exists(direct));
    // Checked again because this call was given the link itself as its starting folder, a
    // different route from meeting it during a walk.
    EXPECT_TRUE(Exists(outside + L"\\precious.txt"));
    // Both outcomes pass, so the one that occurred is printed to make it visible in the log.
    printf("link removal: inside tree %s, given directly %s\n", result ? "removed" : "left", r2 ? "removed" : "left");
}
