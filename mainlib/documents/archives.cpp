// ZipFile, ZipFiles and UnzipAll: whole archives from paths, as the
// compression exports use them.
#include "zipapi.h"

#include "core/zipformat.h"
#include "fileio.h"
#include "textconv.h"

#include <algorithm>
#include <cwctype>
#include <memory>

namespace kb {

namespace {

// The entry name of a source: its file name, after the last separator of
// either kind (a path given with '/' must not become an absolute name).
std::wstring FileNameOf(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The archive's folder (up to and including its last '\'), made if missing.
void MakeArchiveFolder(const std::wstring& archive) {
    size_t cut = archive.rfind(L'\\');
    if (cut != std::wstring::npos) CreateDirectoryTree(archive.substr(0, cut + 1).c_str());
}

// The password in the code page, or none; false when a given password
// converts to nothing.
struct AnsiPassword {
    char* text = nullptr;
    ~AnsiPassword() {
        if (text) {
            for (char* p = text; *p; ++p) *p = 0;
            delete[] text;
        }
    }
};

bool ConvertPassword(const wchar_t* password, AnsiPassword& out) {
    if (!password || !*password) return true;
    return WideToAnsiAlloc(password, &out.text) > 0;
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buf, nullptr);
    if (n == 0 || n >= MAX_PATH * 2) return std::wstring();
    std::wstring r(buf, n);
    for (wchar_t& c : r) c = wchar_t(std::towlower(c));
    return r;
}

// Creating the archive truncates its file first: an archive path that
// names one of the sources would destroy that source before it is read.
bool ArchiveIsASource(const std::wstring& archive, const std::vector<std::wstring>& sources) {
    const std::wstring a = FullPath(archive);
    for (const std::wstring& s : sources)
        if (!a.empty() && FullPath(s) == a) return true;
    return false;
}

}  // namespace

bool ZipFiles(const std::wstring& archive, const wchar_t* password, const std::vector<std::wstring>& sources) {
    if (ArchiveIsASource(archive, sources)) return false;
    MakeArchiveFolder(archive);
    AnsiPassword pw;
    if (!ConvertPassword(password, pw)) return false;
    ZipHandle* h = ZipCreate(archive.c_str(), pw.text);
    if (!h) return false;
    std::vector<std::wstring> names;
    names.reserve(sources.size());
    for (const std::wstring& s : sources) names.push_back(FileNameOf(s));
    if (ZipAddFiles(h, names, sources) != 0) {
        ZipDiscard(h);
        return false;
    }
    // The directory written at close is what makes the archive readable.
    return ZipClose(h) == 0;
}

bool ZipFile(const std::wstring& source, const std::wstring& archive, const wchar_t* password) {
    return ZipFiles(archive, password, {source});
}

bool UnzipAll(const std::wstring& archive, const std::wstring& folder, const wchar_t* password) {
    AnsiPassword pw;
    if (!ConvertPassword(password, pw)) return false;
    std::wstring root;
    if (!folder.empty()) {
        CreateDirectoryTree(folder.c_str());
        root = folder;
    } else {
        size_t cut = archive.rfind(L'\\');
        if (cut != std::wstring::npos) root = archive.substr(0, cut);
    }
    ZipHandle* h = UnzipOpen(archive.c_str(), pw.text, root.empty() ? nullptr : root.c_str());
    if (!h) return false;
    std::unique_ptr<ZipHandle, uint32_t (*)(ZipHandle*)> guard(h, UnzipClose);
    ZipItemInfo info;
    if (UnzipGetItem(h, -1, &info) != 0) return false;
    const int count = info.index;
    if (count == 0) return true;
    // Entries that share their data (a few bytes expanding to gigabytes
    // through a hundred names) are refused before anything is written.
    if (UnzipCheckEntries(h) != 0) return false;
    // The root as the reader holds it, with its trailing separator.
    std::wstring base = root.empty() ? std::wstring() : root;
    if (base.empty()) {
        wchar_t cwd[MAX_PATH + 1] = {0};
        DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
        if (n == 0 || n >= MAX_PATH) return false;   // a folder the buffer cannot hold
        base = cwd;
    }
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    const std::wstring fullBase = FullPath(base);
    for (int i = 0; i < count; ++i) {
        if (UnzipGetItem(h, i, &info) != 0) return false;
        std::wstring name(info.name);
        // Checked before any file-system call: nothing outside the folder
        // is created, replaced or deleted.
        if (!IsSafeEntryName(name)) return false;
        std::replace(name.begin(), name.end(), L'/', L'\\');
        std::wstring target = base + name;
        std::wstring full = FullPath(target);
        if (fullBase.empty() || full.size() <= fullBase.size() || full.compare(0, fullBase.size(), fullBase) != 0)
            return false;
        // Archives of other tools often leave out the folder entries.
        size_t folderEnd = name.rfind(L'\\');
        if (folderEnd != std::wstring::npos) MakeFolderChain(base, name.substr(0, folderEnd));
        if (UnzipExtractItem(h, i, target.c_str()) != 0) return false;
    }
    return true;
}

}  // namespace kb
