// Text files: read whole into UTF-8, written whole through the save-target
// rule.
#include "textfile.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "classlib/cstring.h"
#include "dialogs.h"
#include "fileio.h"
#include "kelmobrowser.h"
#include "returned.h"
#include "savetarget.h"
#include "textconv.h"

namespace kb {

namespace {

std::string AnsiToUtf8(const std::string& ansi) { return WideToUtf8String(AnsiToWideString(ansi)); }

}  // namespace

bool DecodeTextFile(const std::string& bytes, TextEncoding chosen, std::string& block) {
    return DecodeTextBytes(bytes, chosen, AnsiToUtf8, block);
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

// The returned block's length, zero bytes and all, is a 32-bit number: files
// of 2 GiB or more cannot be handed out.
constexpr uint64_t kMaxTextFileBytes = 0x7FFFFFFE;

}  // namespace

}  // namespace kb

using namespace kb;

KB_API void* tvr_fileread(const wchar_t* path, const wchar_t* encoding, bool showDialog, HWND owner) {
    return Guarded<void*>(nullptr, [&]() -> void* {
        std::wstring file;
        if (UsablePathExists(path)) {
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
        if (!ReadWholeFile(file.c_str(), FILE_SHARE_READ, kMaxTextFileBytes, bytes)) return nullptr;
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
        if (!MakeFolderOf(target)) return false;
        TextEncoding kind = EncodingFromName(encoding);
        if (!append) {
            // A new content replaces the file only once it is written whole:
            // a full disk leaves the old text as it was.
            std::string bytes = writeMark ? ByteOrderMark(kind) : std::string();
            bytes += EncodeText(text, kind);
            return WriteWholeFile(target, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        }
        HANDLE h = ::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        ::SetFilePointer(h, 0, nullptr, FILE_END);
        bool ok = WriteAll(h, EncodeText(text, kind));
        ::CloseHandle(h);
        return ok;
    });
}
