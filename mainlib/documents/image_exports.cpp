// The BMP conversion exports: the host's BMP bytes decoded by our imaging
// layer, re-encoded in memory and only then written or handed out, so a
// failed encoding never truncates an existing target.
#include "imagecodecs.h"

#include "base64text.h"
#include "docfiles.h"
#include "kelmobrowser.h"
#include "returned.h"

#include <shlwapi.h>

#include <cwchar>

namespace kb {

ImageFormat FormatOfWord(const wchar_t* word) {
    if (!word) return ImageFormat::Bmp;
    if (!_wcsicmp(word, L"jpg") || !_wcsicmp(word, L"jpeg")) return ImageFormat::Jpeg;
    if (!_wcsicmp(word, L"png")) return ImageFormat::Png;
    if (!_wcsicmp(word, L"gif")) return ImageFormat::Gif;
    return ImageFormat::Bmp;
}

ImageFormat FormatOfPath(const wchar_t* path) {
    if (!path) return ImageFormat::Bmp;
    const wchar_t* ext = PathFindExtensionW(path);
    return *ext == L'.' ? FormatOfWord(ext + 1) : ImageFormat::Bmp;
}

namespace {

// Decodes the BMP, keeps a gray ramp as it is and raises anything else
// below true colour to 24 bits, then encodes it in the format. The host's
// bytes stay put for the call: a 24-bit picture is encoded from its rows
// there, without a copy of its pixels (a fresh block of that size costs
// more than the JPEG encoding under Wine, one page fault a page).
bool ConvertBmp(const unsigned char* data, int length, ImageFormat format, float quality,
                std::vector<uint8_t>& encoded) {
    Image image;
    if (!DecodeBmp(data, size_t(length), image, true)) return false;
    if (!IsGrayRamp(image)) RaiseToTrueColour(image);
    return EncodeImage(image, format, quality, encoded);
}

}  // namespace

}  // namespace kb

using namespace kb;

KB_API bool tvr_convertimagefile(const unsigned char* data, int length, const wchar_t* targetPath) {
    return Guarded(false, [&] {
        if (!data || length <= 0 || !targetPath || !*targetPath) return false;
        std::vector<uint8_t> encoded;
        if (!ConvertBmp(data, length, FormatOfPath(targetPath), 99.0f, encoded)) return false;
        return WriteWholeFile(targetPath, encoded.data(), encoded.size());
    });
}

KB_API int tvr_convertimagebuffer(const unsigned char* data, int length, const wchar_t* formatWord,
                                  unsigned char quality, bool saveToo, const wchar_t* targetPath,
                                  wchar_t** outText) {
    return Guarded(0, [&] {
        if (!data || length <= 0 || !outText) return 0;
        std::vector<uint8_t> encoded;
        if (!ConvertBmp(data, length, FormatOfWord(formatWord), float(quality), encoded)) return 0;
        // The saved file holds exactly the bytes handed out; its outcome
        // does not change the result.
        if (saveToo && targetPath && *targetPath) WriteWholeFile(targetPath, encoded.data(), encoded.size());
        std::wstring text = Base64EncodeBytes(encoded.data(), encoded.size());
        if (text.empty()) return 0;
        wchar_t* block = ReturnWideText(text);
        if (!block) return 0;
        *outText = block;
        return int(text.size());
    });
}
