/*
 * Answers questions about files and folders for the exported functions and carries out their
 * copies and deletions. The exports run their work inside Guarded and leave the longer jobs to
 * helpers, so tvr_getfilestate and the download code get the same record from ReadFileState, which
 * takes its version text from GetFileVersionString. Folder and file lists are gathered as names,
 * joined with '|' and handed back through ReturnWideText, while a state record is copied into a
 * block from AllocReturnedBlock. No state is kept between calls.
 */
#include "fileops.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>
#include <vector>

#include "classlib/cstring.h"
#include "classlib/filefind.h"
#include "kelmobrowser.h"
#include "returned.h"

namespace kb {

namespace {

// Size from the attribute data: 0 for a folder, for 2 GiB or more (which the
// 32-bit result cannot hold) and when the attributes cannot be read.
int32_t SizeOf32(const WIN32_FILE_ATTRIBUTE_DATA& d) {
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    // The largest size returned is 2,147,483,647 bytes; one byte more sets the top bit of the low
    // word and gives 0.
    if (d.nFileSizeHigh != 0 || d.nFileSizeLow > 0x7FFFFFFFu) return 0;
    return static_cast<int32_t>(d.nFileSizeLow);
}

// capacity counts the terminator and must be at least 1, or capacity - 1 wraps around. Longer text
// is cut: with 261, a path keeps at most 260 characters.
void CopyField(wchar_t* field, size_t capacity, const CString& text) {
    size_t n = static_cast<size_t>(text.GetLength());
    if (n > capacity - 1) n = capacity - 1;
    wmemcpy(field, text.GetString(), n);
    field[n] = L'\0';
}

// "%04d%02d%02d%02d%02d%02d" of a file time, in local time of that moment
// (daylight-saving time as it was then) or in UTC.
void WriteStamp(wchar_t* field, const FILETIME& ft, bool utc) {
    SYSTEMTIME st{}, local{};
    if (!::FileTimeToSystemTime(&ft, &st)) return;
    if (!utc && ::SystemTimeToTzSpecificLocalTime(nullptr, &st, &local)) st = local;
    CString s;
    s.Format(L"%04d%02d%02d%02d%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    CopyField(field, 15, s);
}

// Removes a link or junction itself (its target stays untouched).
void RemoveLink(const CString& path, DWORD attrs) {
    // A read-only attribute can make the removal fail, so it is cleared first. The directory bit
    // then picks the call that fits the link, with the other one as fallback.
    if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        if (!::RemoveDirectoryW(path)) ::DeleteFileW(path);
    } else {
        if (!::DeleteFileW(path)) ::RemoveDirectoryW(path);
    }
}

wchar_t* EmptyText() { return ReturnWideText(std::wstring()); }

}  // namespace

// Walks the folder depth first. A depth of 0 empties the given folder but leaves it in place; a
// greater value removes it too, which is how the recursion and tvr_deletefolder call it. Failures
// on single items are not reported in the result.
int DeleteFolderTree(const wchar_t* path, int depth) {
    if (!path || !*path) return -1;
    CString base(path);
    CString pattern;
    // The caller may pass the pattern form: C:\t\*.* gives the base C:\t, the same as passing
    // C:\t.
    if (base.GetLength() >= 4 && base.Right(4) == L"\\*.*") {
        pattern = base;
        base = base.Left(base.GetLength() - 4);
    } else {
        pattern = base + L"\\*.*";
    }

    // A link or junction given as the folder is removed itself, never walked.
    DWORD top = ::GetFileAttributesW(base);
    if (top != INVALID_FILE_ATTRIBUTES && (top & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (depth > 0) RemoveLink(base, top);
        return 0;
    }

    CFileFind ff;
    bool more = ff.FindFile(pattern);
    if (!more) {
        if (depth > 0) ::RemoveDirectoryW(base);
        return -1;
    }
    while (more) {
        // FindNextFile moves to the entry to be read and tells whether another follows, so the
        // last entry is still handled in the pass where this returns false.
        more = ff.FindNextFile();
        // Following '.' or '..' would recurse into this folder again or climb into its parent.
        if (ff.IsDots()) continue;
        CString full;
        full.Format(L"%s\\%s", base.GetString(), ff.GetFileName().GetString());
        DWORD attrs = ff.GetAttributes();
        // Links are tested before the directory bit, because a junction carries both and recursing
        // into it would delete files outside this tree.
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
            RemoveLink(full, attrs);
            continue;
        }
        if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(full, FILE_ATTRIBUTE_NORMAL);
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
            DeleteFolderTree(full, depth + 1);
        } else {
            ::DeleteFileW(full);
        }
    }
    // An open search handle keeps the folder in use, so it is closed before the folder is removed.
    ff.Close();
    if (depth > 0) ::RemoveDirectoryW(base);
    return 0;
}

std::wstring GetFileVersionString(const wchar_t* path) {
    if (!PathUsable(path)) return std::wstring();
    DWORD handle = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return std::wstring();
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(path, 0, size, data.data())) return std::wstring();
    // info will point into data, so data must live until the text is formatted. Each part is 16
    // bits: 0x00020005 and 0x0001000A give 2.5.1.10.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO))
        return std::wstring();
    CString s;
    s.Format(L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
             HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    return s.str();
}

bool ReadFileState(const wchar_t* path, bool utc, FileStateRecord& rec) {
    if (!UsablePathExists(path)) return false;
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!::GetFileAttributesExW(path, GetFileExInfoStandard, &d)) return false;
    rec = FileStateRecord{};

    WriteStamp(rec.creationStamp, d.ftCreationTime, utc);
    WriteStamp(rec.lastWriteStamp, d.ftLastWriteTime, utc);
    WriteStamp(rec.lastAccessStamp, d.ftLastAccessTime, utc);

    CString p(path);
    CopyField(rec.path, 261, p);
    bool isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir) {
        CopyField(rec.folder, 261, p);
    } else {
        // Without a backslash slash is -1, so the whole path becomes the name and folder stays
        // empty. The dot is sought in the name alone, so one in a folder does not count:
        // C:\v1.2\a.tar.gz splits into C:\v1.2\, a.tar and gz.
        int slash = p.ReverseFind(L'\\');
        CString name = p.Mid(slash + 1);
        CopyField(rec.folder, 261, p.Left(slash + 1));
        CopyField(rec.fileName, 261, name);
        int dot = name.ReverseFind(L'.');
        if (dot < 0) {
            CopyField(rec.baseName, 261, name);
        } else {
            CopyField(rec.baseName, 261, name.Left(dot));
            CopyField(rec.extension, 261, name.Mid(dot + 1));
        }
    }
    CopyField(rec.version, 261, CString(GetFileVersionString(path)));
    rec.size = SizeOf32(d);
    rec.readOnly = (d.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 1 : 0;
    rec.hidden = (d.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) ? 1 : 0;
    rec.system = (d.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) ? 1 : 0;
    rec.directory = isDir ? 1 : 0;
    return true;
}

}  // namespace kb

using namespace kb;

KB_API bool tvr_filefind(const wchar_t* path) {
    return Guarded(false, [&] { return UsablePathExists(path); });
}

// A missing path, a folder, an empty file and a file too large for the result all give 0;
// tvr_filefind tells whether anything is there.
KB_API int tvr_filelen(const wchar_t* path) {
    return Guarded(0, [&] {
        if (!UsablePathExists(path)) return 0;
        WIN32_FILE_ATTRIBUTE_DATA d{};
        if (!::GetFileAttributesExW(path, GetFileExInfoStandard, &d)) return 0;
        return static_cast<int>(SizeOf32(d));
    });
}

KB_API bool tvr_createfolder(const wchar_t* path) {
    return Guarded(false, [&] {
        return EnsureFolder(path);
    });
}

KB_API bool tvr_filecopy(const wchar_t* source, const wchar_t* target, bool failIfExists) {
    return Guarded(false, [&] {
        if (!UsablePathExists(source) || !PathUsable(target)) return false;
        // The target's folders are made first. A bare file name has no folder part, so
        // MakeFolderOf refuses it and the copy is not tried.
        if (!MakeFolderOf(target)) return false;
        return ::CopyFileW(source, target, failIfExists ? TRUE : FALSE) != FALSE;
    });
}

KB_API bool tvr_filedelete(const wchar_t* path) {
    return Guarded(false, [&] {
        if (!UsablePathExists(path)) return false;
        return _wremove(path) == 0;
    });
}

KB_API bool tvr_deletefolder(const wchar_t* path) {
    return Guarded(false, [&] {
        if (!path || !*path) return true;
        // An empty or absent path counts as already deleted, but one over the length limit fails
        // before anything is touched.
        if (!PathUsable(path)) return false;
        if (!PathExists(path)) return true;
        if (DeleteFolderTree(path, 1) != 0) return false;
        // Success means the folder is gone, not merely that it could be listed.
        return !PathExists(path);
    });
}

KB_API void* tvr_getfilestate(const wchar_t* path, bool utc) {
    return Guarded<void*>(nullptr, [&]() -> void* {
        FileStateRecord state;
        if (!ReadFileState(path, utc, state)) return nullptr;
        auto* rec = static_cast<FileStateRecord*>(AllocReturnedBlock(sizeof(FileStateRecord)));
        if (rec) *rec = state;
        return rec;
    });
}

KB_API wchar_t* tvr_getfileversion(const wchar_t* path) {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        std::wstring v = GetFileVersionString(path);
        return v.empty() ? nullptr : ReturnWideText(v);
    });
}

KB_API wchar_t* tvr_getfolderlist(const wchar_t* folder, bool includeHidden, bool includeSystem) {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        std::vector<CString> names;
        if (!folder || !*folder) {
            DWORD need = ::GetLogicalDriveStringsW(0, nullptr);
            if (need == 0) return EmptyText();
            std::vector<wchar_t> buf(need + 1, L'\0');
            DWORD got = ::GetLogicalDriveStringsW(need, buf.data());
            if (got == 0 || got > need) return EmptyText();
            for (const wchar_t* p = buf.data(); *p; p += wcslen(p) + 1) names.emplace_back(p);
            return ReturnWideText(JoinStrings(names, L"|").str());
        }
        if (!PathUsable(folder)) return EmptyText();
        CString pattern;
        pattern.Format(L"%s\\*", folder);
        CFileFind ff;
        bool more = ff.FindFile(pattern);
        while (more) {
            more = ff.FindNextFile();
            if (!ff.IsDirectory() || ff.IsDots()) continue;
            if (ff.IsHidden() && !includeHidden) continue;
            if (ff.IsSystem() && !includeSystem) continue;
            names.push_back(ff.GetFileName());
        }
        return ReturnWideText(JoinStrings(names, L"|").str());
    });
}

KB_API wchar_t* tvr_getfilelist(const wchar_t* folder, const wchar_t* extensions, bool includeHidden,
                                bool includeSystem) {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        if (!PathUsable(folder)) return EmptyText();
        std::vector<CString> filter;
        if (extensions && *extensions && wcscmp(extensions, L"*") != 0 && wcscmp(extensions, L"*.*") != 0) {
            CString list(extensions);
            int pos = 0;
            for (CString piece = list.Tokenize(L",", pos); pos >= 0; piece = list.Tokenize(L",", pos))
                filter.push_back(piece);
        }
        CString pattern;
        pattern.Format(L"%s\\*.*", folder);
        std::vector<CString> names;
        CFileFind ff;
        bool more = ff.FindFile(pattern);
        while (more) {
            more = ff.FindNextFile();
            if (ff.IsDirectory()) continue;
            if (ff.IsHidden() && !includeHidden) continue;
            if (ff.IsSystem() && !includeSystem) continue;
            CString name = ff.GetFileName();
            if (!filter.empty()) {
                // PathFindExtensionW returns the extension with its dot, .txt for a.txt, so the
                // caller's list must be written the same way: .txt,.doc works, while txt matches
                // no file.
                const wchar_t* ext = ::PathFindExtensionW(name);
                bool match = false;
                for (const CString& f : filter) {
                    if (AsciiCompareNoCase(ext, f) == 0) { match = true; break; }
                }
                if (!match) continue;
            }
            names.push_back(name);
        }
        return ReturnWideText(JoinStrings(names, L"|").str());
    });
}
