// The archive handles over Windows files: the portable writer and reader
// get file sinks and sources here, with the clock, the code page and the
// random source of the platform.
#include "zipapi.h"

#include "core/zipreader.h"
#include "core/zipwriter.h"
#include "fileio.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace kb {

namespace {

volatile uint32_t g_writerLastError = 0;
volatile uint32_t g_readerLastError = 0;

constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in file-time units

uint64_t ToU64(const FILETIME& ft) { return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }
FILETIME ToFt(uint64_t v) {
    FILETIME ft;
    ft.dwLowDateTime = DWORD(v);
    ft.dwHighDateTime = DWORD(v >> 32);
    return ft;
}

bool RandomBytes(uint8_t* p, size_t n) {
    return BCryptGenRandom(nullptr, p, ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

class FileSink : public ZipSink {
public:
    explicit FileSink(HANDLE h) : m_h(h) {}
    uint32_t Write(const uint8_t* data, uint32_t count) override {
        DWORD done = 0;
        if (!WriteFile(m_h, data, count, &done, nullptr)) return 0;
        return done;
    }
    bool CanSeek() const override { return true; }
    bool Seek(uint64_t offset) override {
        LARGE_INTEGER li;
        li.QuadPart = LONGLONG(offset);
        return SetFilePointerEx(m_h, li, nullptr, FILE_BEGIN) != FALSE;
    }

private:
    HANDLE m_h;
};

class FileInput : public ZipInput {
public:
    explicit FileInput(HANDLE h) : m_h(h) {}
    int Read(uint8_t* buffer, uint32_t count) override {
        DWORD done = 0;
        if (!ReadFile(m_h, buffer, count, &done, nullptr)) {
            // A pipe whose writer has finished ends the data; anything else is an error.
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        }
        return int(done);
    }

private:
    HANDLE m_h;
};

class FileSource : public ZipByteSource {
public:
    explicit FileSource(HANDLE h) : m_h(h) {
        m_canSeek = GetFileType(h) == FILE_TYPE_DISK;
        LARGE_INTEGER li;
        if (m_canSeek && GetFileSizeEx(h, &li)) m_size = uint64_t(li.QuadPart);
    }
    bool CanSeek() const override { return m_canSeek; }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t count) override {
        if (offset > m_size || count > m_size - offset) return false;
        LARGE_INTEGER li;
        li.QuadPart = LONGLONG(offset);
        if (!SetFilePointerEx(m_h, li, nullptr, FILE_BEGIN)) return false;
        while (count > 0) {
            DWORD done = 0;
            DWORD want = DWORD(std::min<size_t>(count, 1u << 20));
            if (!ReadFile(m_h, buffer, want, &done, nullptr) || done == 0) return false;
            buffer += done;
            count -= done;
        }
        return true;
    }

private:
    HANDLE m_h;
    bool m_canSeek = false;
    uint64_t m_size = 0;
};

struct WriterObject {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::unique_ptr<FileSink> sink;
    std::unique_ptr<ZipWriter> writer;
};

struct ReaderObject {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::unique_ptr<FileSource> source;
    ZipArchiveReader reader;
    std::string password;
    bool hasPassword = false;
    std::wstring root;  // ends with '\'
    std::vector<uint8_t> buffer;
};

// Whether the file starts like a Windows or DOS executable: "MZ", and the
// header the offset at 60 points to is PE, NE, LE or MZ.
bool LooksExecutable(HANDLE h, uint64_t size) {
    bool result = false;
    uint8_t head[64];
    DWORD got = 0;
    if (size > 40 && size >= 64 && ReadFile(h, head, 64, &got, nullptr) && got == 64 && head[0] == 0x4D &&
        head[1] == 0x5A) {
        const uint64_t at = Get32(head + 60);
        if (at + 52 < size) {
            LARGE_INTEGER li;
            li.QuadPart = LONGLONG(at);
            uint8_t sig[4];
            if (SetFilePointerEx(h, li, nullptr, FILE_BEGIN) && ReadFile(h, sig, 4, &got, nullptr) && got == 4) {
                const uint32_t v = Get32(sig);
                result = v == 0x00004550 || v == 0x0000454E || v == 0x0000454C || v == 0x00005A4D;
            }
        }
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
    return result;
}

FILETIME ToFt(const LARGE_INTEGER& v) { return ToFt(uint64_t(v.QuadPart)); }

// The attributes, times and size of an open disk file. The basic
// information and the size are asked for on their own: the full
// by-handle record (volume serial, index, link count) costs far more per
// file under Wine, which shows when many small files are added.
uint32_t GetSourceFileInfo(HANDLE h, ZipSourceInfo& info) {
    FILE_BASIC_INFO fi;
    LARGE_INTEGER length;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &fi, sizeof fi) || !GetFileSizeEx(h, &length))
        return kZipCannotOpen;
    const DWORD a = fi.FileAttributes;
    uint32_t ext = a & 0x37;
    ext |= (a & FILE_ATTRIBUTE_DIRECTORY) ? 0x41000000u : 0x81000000u;
    if (!(a & FILE_ATTRIBUTE_READONLY)) ext |= 0x00800000u;
    const uint64_t size = uint64_t(length.QuadPart);
    if (LooksExecutable(h, size)) ext |= 0x00400000u;
    info.externalAttributes = ext;
    info.size = int64_t(size);
    info.unixModify = FileTimeToUnixTime(ToFt(fi.LastWriteTime));
    info.unixAccess = FileTimeToUnixTime(ToFt(fi.LastAccessTime));
    info.unixCreate = FileTimeToUnixTime(ToFt(fi.CreationTime));
    info.dosDateTime = FileTimeToDos(ToFt(fi.LastWriteTime));
    return kZipOk;
}

void NowInfo(ZipSourceInfo& info) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    info.externalAttributes = 0x80000000u;
    info.size = -1;
    info.unixModify = info.unixAccess = info.unixCreate = FileTimeToUnixTime(now);
    info.dosDateTime = FileTimeToDos(now);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

uint32_t FileTimeToUnixTime(const FILETIME& utc) {
    SYSTEMTIME st;
    uint64_t v = ToU64(utc);
    if (!FileTimeToSystemTime(&utc, &st)) return 0;
    const uint64_t dayPart = (v % 864000000000ull);
    if (st.wYear < 1970) return uint32_t(dayPart / 10000000ull);
    if (st.wYear > 2037) {
        // 2037-12-31 00:00:00 UTC plus the time of day.
        return 2145830400u + uint32_t(dayPart / 10000000ull);
    }
    return uint32_t((v - kUnixEpoch) / 10000000ull);
}

bool UnixTimeToFileTime(uint32_t seconds, FILETIME& utc) {
    if (int32_t(seconds) < 0) return false;
    utc = ToFt(kUnixEpoch + uint64_t(seconds) * 10000000ull);
    return true;
}

uint32_t FileTimeToDos(const FILETIME& utc) {
    SYSTEMTIME st, local;
    FILETIME lft;
    WORD date = 0x21, time = 0;
    // The zone's rules for that date, not today's offset: a summer file
    // keeps its summer wall-clock time.
    if (FileTimeToSystemTime(&utc, &st) && SystemTimeToTzSpecificLocalTime(nullptr, &st, &local)) {
        if (local.wYear < 1980) return 0x00210000u;
        if (local.wYear > 2107) return (uint32_t(0xFF9F) << 16) | 0xBF7D;  // 2107-12-31 23:59:58
        if (SystemTimeToFileTime(&local, &lft) && FileTimeToDosDateTime(&lft, &date, &time))
            return uint32_t(date) << 16 | time;
    }
    return 0x00210000u;
}

bool DosToFileTime(uint32_t dos, FILETIME& utc) {
    FILETIME lft;
    SYSTEMTIME local, st;
    if (!DosDateTimeToFileTime(WORD(dos >> 16), WORD(dos & 0xFFFF), &lft)) return false;
    if (!FileTimeToSystemTime(&lft, &local)) return false;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &st)) return false;
    return SystemTimeToFileTime(&st, &utc) != FALSE;
}

uint32_t ZipWriterLastError() { return g_writerLastError; }
uint32_t ZipReaderLastError() { return g_readerLastError; }

// ---------------------------------------------------------------- writer

ZipHandle* ZipCreate(const wchar_t* path, const char* password) {
    if (!path || !*path) {
        g_writerLastError = kZipCannotOpen;
        return nullptr;
    }
    std::unique_ptr<WriterObject> w(new (std::nothrow) WriterObject());
    if (!w) return nullptr;
    w->file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w->file == INVALID_HANDLE_VALUE) {
        g_writerLastError = kZipCannotOpen;
        return nullptr;
    }
    w->sink.reset(new FileSink(w->file));
    w->writer.reset(new ZipWriter(w->sink.get(), password && *password ? password : nullptr, RandomBytes));
    g_writerLastError = 0;
    return new ZipHandle{2, w.release()};
}

uint32_t ZipAddFile(ZipHandle* h, const wchar_t* name, const wchar_t* source) {
    uint32_t code = [&]() -> uint32_t {
        if (!h) return kZipBadArgument;
        if (h->kind != 2) return kZipWrongKind;
        auto* w = static_cast<WriterObject*>(h->object);
        if (w->writer->StickyError()) return kZipStickyError;
        if (!name || !*name) return kZipBadArgument;
        // Separators become '/' on the wide text: in double-byte code pages
        // a '\' byte may be the second half of a character.
        std::wstring wide(name);
        std::replace(wide.begin(), wide.end(), L'\\', L'/');
        char ansi[519];
        int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
        if (n <= 1) return kZipBadArgument;
        // A character the code page lacks would come back as its default
        // character or a look-alike: the entry would carry another name.
        // Only a name that converts back to itself is stored.
        wchar_t back[260];
        int m = MultiByteToWideChar(CP_ACP, 0, ansi, n, back, 260);
        if (m <= 0 || wide.compare(back) != 0) return kZipBadArgument;
        if (!source) return kZipBadArgument;
        HANDLE f = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return kZipCannotOpen;
        ZipSourceInfo info;
        uint32_t r = kZipOk;
        if (GetFileType(f) == FILE_TYPE_DISK)
            r = GetSourceFileInfo(f, info);
        else
            NowInfo(info);
        if (r == kZipOk) {
            FileInput in(f);
            r = w->writer->Add(std::string(ansi, size_t(n - 1)), &in, info);
        }
        CloseHandle(f);
        return r;
    }();
    g_writerLastError = code;
    return code;
}

uint32_t ZipClose(ZipHandle* h) {
    if (!h) return g_writerLastError = kZipBadArgument;
    if (h->kind != 2) return g_writerLastError = kZipWrongKind;
    auto* w = static_cast<WriterObject*>(h->object);
    uint32_t code = w->writer->Finish();
    w->writer.reset();
    // A close that fails may have lost the directory: never a success.
    if (!CloseHandle(w->file) && code == kZipOk) code = kZipWriteFailed;
    delete w;
    delete h;
    g_writerLastError = code;
    return code;
}

// ---------------------------------------------------------------- reader

ZipHandle* UnzipOpen(const wchar_t* path, const char* password, const wchar_t* root) {
    if (!path || !*path) {
        g_readerLastError = kZipCannotOpen;
        return nullptr;
    }
    std::unique_ptr<ReaderObject> r(new (std::nothrow) ReaderObject());
    if (!r) return nullptr;
    if (password) {
        r->password = password;
        r->hasPassword = true;
    }
    if (root && *root) {
        r->root = root;
    } else {
        wchar_t cwd[MAX_PATH + 1] = {0};
        DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
        if (n == 0 || n >= MAX_PATH) {
            g_readerLastError = kZipCannotOpen;
            return nullptr;
        }
        r->root = cwd;
    }
    // A cut root would name a different folder: refuse it instead.
    if (r->root.size() >= 260) {
        g_readerLastError = kZipBadArgument;
        return nullptr;
    }
    if (!IsSeparator(r->root.back())) r->root += L'\\';
    r->file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (r->file == INVALID_HANDLE_VALUE) {
        g_readerLastError = kZipCannotOpen;
        return nullptr;
    }
    r->source.reset(new FileSource(r->file));
    if (r->reader.Open(r->source.get()) != kInnerOk) {
        CloseHandle(r->file);
        g_readerLastError = kZipCannotOpen;
        return nullptr;
    }
    g_readerLastError = 0;
    return new ZipHandle{1, r.release()};
}

namespace {

uint32_t GetItemWide(ReaderObject* r, int index, ZipItemInfo* out) {
    ZipEntryInfo e;
    uint32_t code = r->reader.GetItem(index, e);
    if (code != kZipOk) return code;
    ZipItemInfo w;
    std::memset(&w, 0, sizeof w);
    w.index = e.index;
    if (index >= 0) {
        // Names flagged as UTF-8 (other tools set the flag) are UTF-8
        // whatever the code page; the others are in the code page.
        if (!e.name.empty())
            MultiByteToWideChar(e.utf8Name ? CP_UTF8 : CP_ACP, 0, e.name.data(), int(e.name.size()), w.name, 259);
        w.attributes = e.windowsAttributes;
        FILETIME t{};
        DosToFileTime(e.dosDateTime, t);
        w.lastAccess = w.creation = w.lastWrite = t;
        if (e.utFlags & 1) UnixTimeToFileTime(e.utModify, w.lastWrite);
        if (e.utFlags & 2) UnixTimeToFileTime(e.utAccess, w.lastAccess);
        if (e.utFlags & 4) UnixTimeToFileTime(e.utCreate, w.creation);
        w.compressedSize = e.compressedSize;
        w.uncompressedSize = e.uncompressedSize;
    }
    if (out) *out = w;
    return kZipOk;
}

bool IsFolderEntry(const ZipItemInfo& info) {
    size_t n = wcslen(info.name);
    return (info.attributes & FILE_ATTRIBUTE_DIRECTORY) || (n > 0 && IsSeparator(info.name[n - 1]));
}

void DeleteTemp(const std::wstring& tmp) {
    SetFileAttributesW(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(tmp.c_str());
}

uint32_t ExtractItem(ReaderObject* r, int index, const wchar_t* target) {
    r->reader.CloseItem();
    if (index < 0 || uint32_t(index) >= r->reader.EntryCount()) return kZipBadArgument;
    ZipItemInfo info;
    uint32_t code = GetItemWide(r, index, &info);
    if (code != kZipOk) return code;
    std::wstring name(info.name);
    if (!IsSafeEntryName(name)) return kZipBadArgument;
    if (IsFolderEntry(info)) {
        while (!name.empty() && IsSeparator(name.back())) name.pop_back();
        MakeFolderChain(r->root, name);
        return kZipOk;
    }
    if (!target) return kZipBadArgument;
    std::wstring t(target);
    if (t.size() >= 260) return kZipBadArgument;
    size_t cut = t.find_last_of(L"\\/");
    std::wstring folder = cut == std::wstring::npos ? std::wstring() : t.substr(0, cut);
    if (!folder.empty()) {
        bool relative = !IsSeparator(folder[0]) && !(folder.size() >= 2 && folder[1] == L':');
        if (relative && folder.find(L"../") == std::wstring::npos && folder.find(L"..\\") == std::wstring::npos)
            MakeFolderChain(r->root, folder);
    }
    // A read-only file or a folder in the way is never replaced.
    const DWORD existing = GetFileAttributesW(t.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return kZipCannotOpen;
    // The data goes to a temporary file beside the target, which replaces
    // the target only once the whole entry has passed its checks: a wrong
    // password or a damaged entry leaves an existing file as it was.
    std::wstring dir = cut == std::wstring::npos ? std::wstring(L".") : cut == 0 ? t.substr(0, 1) : folder;
    if (dir.size() == 2 && dir[1] == L':') dir += L'\\';
    wchar_t tmpName[MAX_PATH + 1];
    if (dir.size() > MAX_PATH - 14 || !GetTempFileNameW(dir.c_str(), L"kbz", 0, tmpName)) return kZipCannotOpen;
    std::wstring tmp(tmpName);
    // The temporary file exists already, and creating over an existing
    // file drops the read-only attribute: the attributes are set once the
    // file has its place.
    const DWORD attributes = info.attributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DeleteTemp(tmp);
        return kZipCannotOpen;
    }
    int open = r->reader.OpenItem(index, r->hasPassword ? r->password.c_str() : nullptr);
    if (open == kInnerOk) {
        if (r->buffer.empty()) r->buffer.resize(16384);
        for (;;) {
            bool end = false;
            int got = r->reader.ReadItem(r->buffer.data(), uint32_t(r->buffer.size()), end);
            if (got == kInnerPassword) {
                code = kZipBadPassword;
                break;
            }
            if (got < 0) {
                code = kZipBadData;
                break;
            }
            if (got > 0) {
                DWORD done = 0;
                if (!WriteFile(f, r->buffer.data(), DWORD(got), &done, nullptr) || done != DWORD(got)) {
                    code = kZipWriteFailed;
                    break;
                }
            }
            if (end) {
                SetFileTime(f, &info.creation, &info.lastAccess, &info.lastWrite);
                break;
            }
            if (got == 0) {
                code = kZipBadData;
                break;
            }
        }
        if (r->reader.CloseItem() != kInnerOk && code == kZipOk) code = kZipBadData;
    } else {
        code = open == kInnerBadArchive ? kZipBadHeader : kZipBadData;
    }
    if (!CloseHandle(f) && code == kZipOk) code = kZipWriteFailed;
    if (code == kZipOk && !MoveFileExW(tmp.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING)) code = kZipCannotOpen;
    if (code != kZipOk) {
        DeleteTemp(tmp);
        return code;
    }
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((attributes & kept) && !SetFileAttributesW(t.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_NORMAL)))
        return kZipCannotOpen;
    return code;
}

}  // namespace

uint32_t UnzipGetItem(ZipHandle* h, int index, ZipItemInfo* info) {
    if (!h) return g_readerLastError = kZipBadArgument;
    if (h->kind != 1) return g_readerLastError = kZipWrongKind;
    return g_readerLastError = GetItemWide(static_cast<ReaderObject*>(h->object), index, info);
}

uint32_t UnzipExtractItem(ZipHandle* h, int index, const wchar_t* target) {
    if (!h) return g_readerLastError = kZipBadArgument;
    if (h->kind != 1) return g_readerLastError = kZipWrongKind;
    return g_readerLastError = ExtractItem(static_cast<ReaderObject*>(h->object), index, target);
}

uint32_t UnzipCheckEntries(ZipHandle* h) {
    if (!h) return g_readerLastError = kZipBadArgument;
    if (h->kind != 1) return g_readerLastError = kZipWrongKind;
    auto* r = static_cast<ReaderObject*>(h->object);
    return g_readerLastError = r->reader.CheckEntrySpans() == kInnerOk ? kZipOk : kZipBadHeader;
}

uint32_t UnzipClose(ZipHandle* h) {
    if (!h) return g_readerLastError = kZipBadArgument;
    if (h->kind != 1) return g_readerLastError = kZipWrongKind;
    auto* r = static_cast<ReaderObject*>(h->object);
    r->reader.CloseItem();
    std::fill(r->password.begin(), r->password.end(), '\0');
    CloseHandle(r->file);
    delete r;
    delete h;
    g_readerLastError = 0;
    return 0;
}

}  // namespace kb
