// The compression exports: framed buffers as base64 text or files, plain
// zlib stream files, and ZIP archives with an optional password.
#include "base64text.h"
#include "core/framed.h"
#include "docfiles.h"
#include "kelmobrowser.h"
#include "returned.h"
#include "zipapi.h"

#include <cstring>
#include <new>

using namespace kb;

namespace {

// Only the low byte of the flag counts, so 1 and 0x101 are on while 0x100 is off.
bool On(int flag) { return (flag & 0xFF) != 0; }
bool Given(const wchar_t* s) { return s && *s; }

// Whether a file search on the path finds something. Under Wine a search
// costs some 35 times an attribute query (about 180 us against 5 us a
// file), which made the check the larger part of archiving many small
// files. Where the query finds something that is not a folder at a path the
// search takes literally (no wildcard character, no trailing separator),
// the search would find that same file: the query's answer is taken.
// Anything else (a folder, a root, a pattern, a path the query does not
// find) is searched.
bool FoundBySearch(const std::wstring& path) {
    const bool literal = path.find_first_of(L"*?<>\"") == std::wstring::npos && !path.empty() &&
                         path.back() != L'\\' && path.back() != L'/';
    if (literal) {
        const DWORD a = GetFileAttributesW(path.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(path.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

// Paths of a "|"-joined list (empty pieces skipped); each must exist.
bool SplitSources(const std::wstring& list, std::vector<std::wstring>& paths) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t bar = list.find(L'|', start);
        if (bar == std::wstring::npos) bar = list.size();
        if (bar > start) paths.push_back(list.substr(start, bar - start));
        start = bar + 1;
    }
    for (const std::wstring& p : paths)
        if (!FoundBySearch(p)) return false;
    return true;
}

// Writes a compressed target; a target that cannot be written is reported
// the way the class library reports file errors.
bool WriteCompressedTarget(const std::wstring& target, const std::vector<uint8_t>& bytes) {
    DWORD error = 0;
    if (WriteWholeFile(target, bytes.data(), bytes.size(), &error)) return true;
    ReportFileError(target, error);
    return false;
}

// A bar cannot occur in a Windows file name, so finding one is enough to tell a list from a single
// source. The sources must not be null, because a wstring is built from them at once; the exports
// check that with Given. A null password is handed on unchanged.
bool CompressArchive(const wchar_t* sources, const wchar_t* target, const wchar_t* password) {
    std::wstring list(sources);
    if (list.find(L'|') != std::wstring::npos) {
        std::vector<std::wstring> paths;
        if (!SplitSources(list, paths)) return false;
        return ZipFiles(target, password, paths);
    }
    if (!PathExists(sources)) return false;
    return ZipFile(list, target, password);
}

}  // namespace

KB_API wchar_t* tvr_compress(const wchar_t* text, int header) {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        if (!Given(text)) return nullptr;
        const size_t units = wcslen(text);
        std::vector<uint8_t> framed;
        // The length is in bytes without the terminator, two per unit: "abc" goes in as 6 bytes,
        // so tvr_uncompress has to make room for a terminator again.
        if (!CompressFramed(reinterpret_cast<const uint8_t*>(text), units * 2, framed, On(header))) return nullptr;
        return ReturnWideText(Base64EncodeBytes(framed.data(), framed.size()));
    });
}

KB_API wchar_t* tvr_uncompress(const wchar_t* text, int header) {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        if (!Given(text)) return nullptr;
        std::vector<uint8_t> bytes;
        Base64DecodeText(text, bytes, nullptr);
        // The decoder's outcome is judged by its bytes alone; text that yields none ends the call
        // here.
        if (bytes.empty()) return nullptr;
        std::vector<uint8_t> plain;
        if (!UncompressFramed(bytes.data(), bytes.size(), plain, On(header))) return nullptr;
        // Halving drops an odd last byte: 7 plain bytes give 3 characters.
        const size_t chars = plain.size() / 2;
        std::wstring out(chars, L'\0');
        if (chars) std::memcpy(&out[0], plain.data(), chars * 2);
        // The text ends at its first NUL; wcsnlen stops at chars when there is none.
        out.resize(wcsnlen(out.c_str(), chars));
        // The block is sized from chars, not from the cut text. Only the text is copied in, so the
        // terminator relies on the block arriving zero-filled.
        auto* block = static_cast<wchar_t*>(AllocReturnedBlock((chars + 1) * sizeof(wchar_t)));
        if (!block) return nullptr;
        if (!out.empty()) std::memcpy(block, out.data(), out.size() * sizeof(wchar_t));
        return block;
    });
}

KB_API bool tvr_compressfile(const wchar_t* sources, const wchar_t* target, int mode) {
    return Guarded(false, [&] {
        if (!Given(sources) || !Given(target)) return false;
        std::wstring list(sources);
        // A list goes into an archive whatever the mode says, since the framed form holds the
        // bytes of one file only.
        if (list.find(L'|') != std::wstring::npos || !On(mode)) return CompressArchive(sources, target, nullptr);
        if (!PathExists(sources)) return false;
        std::vector<uint8_t> bytes;
        // An empty source counts as a failure, and no target is written for it.
        if (!ReadWholeFile(sources, 0, bytes) || bytes.empty()) return false;
        std::vector<uint8_t> framed;
        if (!CompressFramed(bytes.data(), bytes.size(), framed, true)) return false;
        return WriteCompressedTarget(target, framed);
    });
}

KB_API bool tvr_uncompressfile(const wchar_t* source, const wchar_t* target, int mode) {
    return Guarded(false, [&] {
        if (!Given(source) || !PathExists(source)) return false;
        // With the mode off the target is a folder and may be null; the framed branch below needs
        // a real target path.
        if (!On(mode)) return UnzipAll(source, target ? target : L"", nullptr);
        if (!Given(target)) return false;
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(source, 0, bytes) || bytes.empty()) return false;
        size_t skip = 0;
        // Both size tests ask for one byte more than the mark, so skipping it leaves something to
        // decompress.
        if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
            skip = 2;
        else if (bytes.size() > 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
            skip = 3;
        std::vector<uint8_t> plain;
        if (!UncompressFramed(bytes.data() + skip, bytes.size() - skip, plain, true)) return false;
        // The byte-order mark the file came with goes back in front.
        std::vector<uint8_t> out(bytes.begin(), bytes.begin() + std::ptrdiff_t(skip));
        out.insert(out.end(), plain.begin(), plain.end());
        // A failed write is only returned as false here, without the ReportFileError call the
        // compressing exports make.
        return WriteWholeFile(target, out.data(), out.size());
    });
}

KB_API bool tvr_compressfileex(const wchar_t* source, const wchar_t* target) {
    return Guarded(false, [&] {
        if (!Given(source) || !Given(target) || !PathExists(source)) return false;
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(source, 0, bytes) || bytes.empty()) return false;
        std::vector<uint8_t> stream;
        if (!DeflateBuffer(bytes.data(), bytes.size(), stream)) return false;
        return WriteCompressedTarget(target, stream);
    });
}

KB_API bool tvr_uncompressfileex(const wchar_t* source, const wchar_t* target) {
    return Guarded(false, [&] {
        if (!Given(source) || !Given(target) || !PathExists(source)) return false;
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(source, 0, bytes) || bytes.empty()) return false;
        std::vector<uint8_t> plain;
        // The output is written only after the whole stream has been inflated in memory, so bad
        // data leaves an existing target untouched.
        if (!InflateBuffer(bytes.data(), bytes.size(), plain)) return false;
        return WriteWholeFile(target, plain.data(), plain.size());
    });
}

KB_API bool tvr_compressfilepw(const wchar_t* sources, const wchar_t* archive, const wchar_t* password) {
    return Guarded(false, [&] {
        if (!Given(sources) || !Given(archive)) return false;
        return CompressArchive(sources, archive, password);
    });
}

KB_API bool tvr_uncompressfilepw(const wchar_t* archive, const wchar_t* folder, const wchar_t* password) {
    return Guarded(false, [&] {
        if (!Given(archive) || !PathExists(archive)) return false;
        return UnzipAll(archive, folder ? folder : L"", password);
    });
}
