// The base64 exports: files and host texts to base64 and back.
#include "base64text.h"

#include "core/base64.h"
#include "docfiles.h"
#include "kelmobrowser.h"
#include "returned.h"

namespace kb {

// Converts between bytes and base64 for files and host texts. Wide text first becomes bytes
// through EncodeUtf8PerUnit, and the core codec does the rest. The exports check their arguments,
// read, convert and then write the target; the encoding ones return their text only once that
// write has succeeded, so a null answer can also mean that the file could not be written.
std::wstring Base64EncodeText(const std::wstring& text) {
    std::string bytes = EncodeUtf8PerUnit(reinterpret_cast<const char16_t*>(text.data()), text.size());
    return Base64EncodeBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::wstring Base64EncodeBytes(const uint8_t* bytes, size_t n) {
    std::string s = Base64EncodeString(bytes, n);
    return std::wstring(s.begin(), s.end());  // ASCII: one unit per character
}

void Base64DecodeText(const std::wstring& text, std::vector<uint8_t>& bytes, size_t* count) {
    std::string units = EncodeUtf8PerUnit(reinterpret_cast<const char16_t*>(text.data()), text.size());
    bytes = Base64Decode(reinterpret_cast<const uint8_t*>(units.data()), units.size());
    // The count is untouched when nothing was decoded, so a caller that passes one must set it
    // beforehand.
    if (!bytes.empty() && count) *count = bytes.size();
}

}  // namespace kb

using namespace kb;

namespace {
bool Given(const wchar_t* s) { return s && *s; }
}  // namespace

KB_API bool tvr_base64decode(const wchar_t* sourceFile, const wchar_t* targetFile) {
    return Guarded(false, [&] {
        if (!Given(sourceFile) || !Given(targetFile) || !PathExists(sourceFile)) return false;
        std::vector<uint8_t> text;
        // Sharing for writing lets the file be read while another program still has it open for
        // output.
        if (!ReadWholeFile(sourceFile, FILE_SHARE_READ | FILE_SHARE_WRITE, text)) return false;
        // No test for an empty result: a source that decodes to nothing still goes on to the write
        // with size 0, whereas tvr_base64encode refuses an empty source.
        std::vector<uint8_t> bytes = Base64Decode(text.data(), text.size());
        return WriteTargetWithFolder(targetFile, bytes.data(), bytes.size());
    });
}

KB_API char* tvr_base64encode(const wchar_t* sourceFile, const wchar_t* targetFile) {
    return Guarded<char*>(nullptr, [&]() -> char* {
        if (!Given(sourceFile) || !Given(targetFile) || !PathExists(sourceFile)) return nullptr;
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(sourceFile, FILE_SHARE_READ | FILE_SHARE_WRITE, bytes) || bytes.empty()) return nullptr;
        std::string text = Base64EncodeString(bytes.data(), bytes.size());
        if (!WriteTargetWithFolder(targetFile, reinterpret_cast<const uint8_t*>(text.data()), text.size()))
            return nullptr;
        return ReturnNarrowText(text);
    });
}

KB_API char* tvr_base64encodeex(const wchar_t* text, const wchar_t* targetFile) {
    return Guarded<char*>(nullptr, [&]() -> char* {
        if (!Given(text) || !Given(targetFile)) return nullptr;
        std::wstring encoded = Base64EncodeText(text);
        if (encoded.empty()) return nullptr;
        // Narrowing unit by unit loses nothing, as base64 is pure ASCII.
        std::string narrow(encoded.begin(), encoded.end());
        if (!WriteTargetWithFolder(targetFile, reinterpret_cast<const uint8_t*>(narrow.data()), narrow.size()))
            return nullptr;
        return ReturnNarrowText(narrow);
    });
}
