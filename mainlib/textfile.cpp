// Text files: read whole into UTF-8, written whole through the save-target
// rule.
#include "textfile.h"

#include <windows.h>

#include <cstring>

#include "classlib/cstring.h"
#include "dialogs.h"
#include "fileops.h"
#include "kelmobrowser.h"
#include "returned.h"
#include "savetarget.h"
#include "textconv.h"

namespace kb {

TextEncoding EncodingFromName(const wchar_t* name) {
    if (name && wcscmp(name, L"UTF16/UCS-2") == 0) return TextEncoding::Utf16Le;
    if (name && wcscmp(name, L"UTF8") == 0) return TextEncoding::Utf8;
    return TextEncoding::Ansi;
}

bool DecodeTextFile(const std::string& bytes, TextEncoding chosen, std::string& block) {
    block.clear();
    unsigned char head[4] = {0, 0, 0, 0};
    memcpy(head, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
    size_t start = 0;
    TextEncoding kind = chosen;
    if (head[0] == 0xFF && head[1] == 0xFE) {
        kind = TextEncoding::Utf16Le;
        start = 2;
    } else if (head[0] == 0xFE && head[1] == 0xFF) {
        kind = TextEncoding::Utf16Be;
        start = 2;
    } else if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        kind = TextEncoding::Utf8;
        start = 3;
    }
    if (start > bytes.size()) start = bytes.size();
    const char* body = bytes.data() + start;
    size_t size = bytes.size() - start;

    if (kind == TextEncoding::Utf8) {
        // Taken as it is, zero bytes included.
        if (size == 0) return false;
        block.assign(body, size);
        block.append(2, '\0');
        return true;
    }

    std::wstring text;
    if (kind == TextEncoding::Ansi) {
        size_t n = strnlen(body, size);
        text = AnsiToWideString(std::string(body, n));
    } else {
        size_t units = size / 2;   // an odd last byte is dropped
        text.reserve(units);
        for (size_t i = 0; i < units; ++i) {
            unsigned char a = static_cast<unsigned char>(body[2 * i]);
            unsigned char b = static_cast<unsigned char>(body[2 * i + 1]);
            wchar_t unit = kind == TextEncoding::Utf16Le ? static_cast<wchar_t>(a | (b << 8))
                                                         : static_cast<wchar_t>(b | (a << 8));
            if (unit == 0) break;
            text += unit;
        }
    }
    block = WideToUtf8String(text);
    block.append(3, '\0');   // the converted terminator, then the block's two
    return true;
}

std::string ByteOrderMark(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf16Le: return std::string("\xFF\xFE", 2);
        case TextEncoding::Utf16Be: return std::string("\xFE\xFF", 2);
        case TextEncoding::Utf8: return std::string("\xEF\xBB\xBF", 3);
        default: return std::string();
    }
}

std::string EncodeText(const std::wstring& text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf16Le:
            return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        case TextEncoding::Utf8: return WideToUtf8String(text);
        case TextEncoding::Ansi: return WideToAnsiString(text);   // sized by the converter itself
        default: return std::string();
    }
}

namespace {

// Reads the whole file; false when it cannot be opened or read, or is too
// large for one block.
bool ReadWholeFile(const wchar_t* path, std::string& bytes) {
    HANDLE h = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h, &size) && size.QuadPart >= 0 && size.QuadPart < 0x7FFFFFFF) {
        bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        ok = bytes.empty() ||
             (::ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size());
    }
    ::CloseHandle(h);
    return ok;
}

bool WriteAll(HANDLE h, const std::string& bytes) {
    if (bytes.empty()) return true;
    DWORD put = 0;
    return ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
}

}  // namespace

}  // namespace kb

using namespace kb;

KB_API void* tvr_fileread(const wchar_t* path, const wchar_t* encoding, bool showDialog, HWND owner) {
    return Guarded<void*>(nullptr, [&]() -> void* {
        std::wstring file;
        if (path && *path && tvr_filefind(path)) {
            file = path;
        } else if (showDialog) {
            RestoreOwnerWindow(owner);
            CFileDlg dlg(TRUE, nullptr, path && *path ? path : nullptr, OFN_HIDEREADONLY, L"All Files(*.*)|*.*||",
                         owner);
            if (dlg.DoModal() != IDOK) return nullptr;
            file = dlg.GetPathName().str();
        } else {
            return nullptr;
        }
        std::string bytes, block;
        if (!ReadWholeFile(file.c_str(), bytes)) return nullptr;
        if (!DecodeTextFile(bytes, EncodingFromName(encoding), block)) return nullptr;
        void* out = AllocReturnedBlock(block.size());
        if (out) memcpy(out, block.data(), block.size());
        return out;
    });
}

KB_API bool tvr_filewrite(const wchar_t* path, const wchar_t* text, int mode, const wchar_t* encoding,
                          bool writeMark, HWND owner, const wchar_t* extensionList) {
    return Guarded(false, [&] {
        if (!text) return false;
        std::wstring target;
        if (!ResolveSaveTarget(path, mode, owner, extensionList, target)) return false;
        // Yes to the overwrite question replaces the file: mode 2 writes as a create.
        bool append = mode == 1;
        CString t(target.c_str());
        CString folder = t.Left(t.ReverseFind(L'\\') + 1);
        if (folder.IsEmpty() || ::GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) {
            if (!CreateDirectoryTree(folder)) return false;
        }
        HANDLE h = ::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        if (append) ::SetFilePointer(h, 0, nullptr, FILE_END);
        TextEncoding kind = EncodingFromName(encoding);
        if (writeMark && !append) WriteAll(h, ByteOrderMark(kind));   // its result is not what the caller asked about
        bool ok = WriteAll(h, EncodeText(text, kind));
        ::CloseHandle(h);
        return ok;
    });
}
