// The EMF conversion exports: a metafile drawn by GDI+ onto a 32-bit ARGB
// bitmap of its own size, encoded into memory and only then written or
// handed out. Every GDI+ status is checked, so a failed step is never
// reported as an image. GIF is encoded by our own encoder from the
// bitmap's pixels: Wine's GDI+ writes a header-only GIF from a 32-bit
// bitmap and reports success. GDI+ is started and shut down in each call.
#include "imagecodecs.h"

#include "base64text.h"
#include "core/emf.h"
#include "core/gif.h"
#include "core/wmf.h"
#include "docfiles.h"
#include "kelmobrowser.h"
#include "returned.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace kb {

// The index of GDI+'s encoder for the MIME type (compared exactly) with its
// CLSID in *clsid, or -1 with *clsid untouched.
int GetEncoderClsid(const wchar_t* mime, CLSID* clsid) {
    UINT count = 0, size = 0;
    if (GdipGetImageEncodersSize(&count, &size) != Ok || size == 0) return -1;
    ImageCodecInfo* list = static_cast<ImageCodecInfo*>(std::malloc(size));
    if (!list) return -1;
    int found = -1;
    if (GdipGetImageEncoders(count, size, list) == Ok) {
        for (UINT i = 0; i < count; ++i) {
            if (list[i].MimeType && std::wcscmp(list[i].MimeType, mime) == 0) {
                *clsid = list[i].Clsid;
                found = int(i);
                break;
            }
        }
    }
    std::free(list);
    return found;
}

namespace {

const wchar_t* MimeTypeOf(ImageFormat format) {
    switch (format) {
    case ImageFormat::Jpeg: return L"image/jpeg";
    case ImageFormat::Png: return L"image/png";
    case ImageFormat::Gif: return L"image/gif";
    case ImageFormat::Bmp:
    default: return L"image/bmp";
    }
}

class GdiplusSession {
public:
    GdiplusSession() {
        GdiplusStartupInput input;  // version 1, no debug callback
        m_ok = GdiplusStartup(&m_token, &input, nullptr) == Ok;
    }
    ~GdiplusSession() {
        if (m_ok) GdiplusShutdown(m_token);
    }
    bool Started() const { return m_ok; }

private:
    ULONG_PTR m_token = 0;
    bool m_ok = false;
};

template <typename T>
class Disposed {
public:
    ~Disposed() {
        if (p) GdipDisposeImage(p);
    }
    T* p = nullptr;
};

// The metafile drawn at (0, 0) with its own width and height. Formats
// without alpha get a white background (drawing on the fresh transparent
// bitmap would leave it black there); PNG keeps it transparent.
bool Render(GpMetafile* metafile, bool white, GpBitmap** bitmap) {
    UINT width = 0, height = 0;
    if (GdipGetImageWidth(metafile, &width) != Ok || GdipGetImageHeight(metafile, &height) != Ok) return false;
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return false;
    if (GdipCreateBitmapFromScan0(INT(width), INT(height), 0, PixelFormat32bppARGB, nullptr, bitmap) != Ok)
        return false;
    GpGraphics* graphics = nullptr;
    if (GdipGetImageGraphicsContext(*bitmap, &graphics) != Ok) return false;
    bool ok = (!white || GdipGraphicsClear(graphics, 0xFFFFFFFF) == Ok) &&
              GdipDrawImageRectI(graphics, metafile, 0, 0, INT(width), INT(height)) == Ok;
    GdipDeleteGraphics(graphics);
    return ok;
}

bool EncodeGifFromBitmap(GpBitmap* bitmap, std::vector<uint8_t>& out) {
    UINT width = 0, height = 0;
    if (GdipGetImageWidth(bitmap, &width) != Ok || GdipGetImageHeight(bitmap, &height) != Ok) return false;
    GpRect rect(0, 0, INT(width), INT(height));
    BitmapData data{};
    if (GdipBitmapLockBits(bitmap, &rect, ImageLockModeRead, PixelFormat32bppARGB, &data) != Ok) return false;
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = 32;  // drawn on white: the alpha bytes are all opaque
    bool ok = true;
    try {
        image.pixels.resize(size_t(width) * height * 4);
        for (UINT y = 0; y < height; ++y)
            std::memcpy(image.pixels.data() + size_t(y) * width * 4,
                        static_cast<const uint8_t*>(data.Scan0) + ptrdiff_t(y) * data.Stride, size_t(width) * 4);
    } catch (...) {
        ok = false;
    }
    GdipBitmapUnlockBits(bitmap, &data);
    return ok && EncodeGif(image, out);
}

bool SaveToMemory(GpBitmap* bitmap, ImageFormat format, std::vector<uint8_t>& out) {
    out.clear();
    if (format == ImageFormat::Gif) return EncodeGifFromBitmap(bitmap, out);
    CLSID encoder;
    if (GetEncoderClsid(MimeTypeOf(format), &encoder) < 0) return false;
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return false;
    bool ok = false;
    STATSTG stat{};
    if (GdipSaveImageToStream(bitmap, stream, &encoder, nullptr) == Ok &&
        SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.HighPart == 0 && stat.cbSize.LowPart > 0) {
        LARGE_INTEGER start{};
        ULONG read = 0;
        try {
            out.resize(stat.cbSize.LowPart);
            ok = SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) &&
                 SUCCEEDED(stream->Read(out.data(), ULONG(out.size()), &read)) && read == out.size();
        } catch (...) {
            ok = false;
        }
    }
    stream->Release();
    if (!ok) out.clear();
    return ok;
}

bool ConvertMetafile(GpMetafile* metafile, ImageFormat format, std::vector<uint8_t>& out) {
    Disposed<GpBitmap> bitmap;
    if (!Render(metafile, format != ImageFormat::Png, &bitmap.p)) return false;
    return SaveToMemory(bitmap.p, format, out);
}

// Metafile bytes as they are played: the copy the record check made (the
// system's playback trusts every record), ending at the first end-of-file
// record. Made before GDI+ is started, so refused bytes cost no system call.
struct Playable {
    std::vector<uint8_t> bytes;
    bool enhanced = false;
};

bool PlayableMetafile(const std::vector<uint8_t>& bytes, bool windowsToo, Playable& out) {
    out.enhanced = LooksLikeEmf(bytes.data(), bytes.size());
    if (out.enhanced) return EmfPlayableCopy(bytes.data(), bytes.size(), out.bytes);
    return windowsToo && WmfPlayableCopy(bytes.data(), bytes.size(), out.bytes);
}

// A GDI+ metafile from checked EMF bytes.
bool MetafileFromEmfBytes(const std::vector<uint8_t>& playable, GpMetafile** metafile) {
    HENHMETAFILE handle = SetEnhMetaFileBits(UINT(playable.size()), playable.data());
    if (!handle) return false;
    // On success the metafile owns the handle and deletes it when disposed.
    if (GdipCreateMetafileFromEmf(handle, TRUE, metafile) != Ok) {
        DeleteEnhMetaFile(handle);
        return false;
    }
    return true;
}

// A GDI+ metafile from checked Windows metafile bytes (placeable or
// standard), read by GDI+'s own reader from a memory stream over them.
bool MetafileFromWmfBytes(const std::vector<uint8_t>& playable, GpMetafile** metafile) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, playable.size());
    if (!memory) return false;
    void* p = GlobalLock(memory);
    if (!p) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(p, playable.data(), playable.size());
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
        GlobalFree(memory);
        return false;
    }
    bool ok = GdipCreateMetafileFromStream(stream, metafile) == Ok;
    stream->Release();
    return ok;
}

bool MetafileFromPlayable(const Playable& playable, GpMetafile** metafile) {
    return playable.enhanced ? MetafileFromEmfBytes(playable.bytes, metafile)
                             : MetafileFromWmfBytes(playable.bytes, metafile);
}

}  // namespace

}  // namespace kb

using namespace kb;

KB_API bool tvr_convertemf2imagefile(const wchar_t* emfPath, const wchar_t* targetPath) {
    return Guarded(false, [&] {
        if (!emfPath || !*emfPath || !targetPath || !*targetPath) return false;
        // Only enhanced and Windows metafiles are read, each after its
        // record check; any other bytes are refused before GDI+ sees them
        // (its own readers trust what they are given).
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(emfPath, FILE_SHARE_READ, bytes)) return false;
        Playable playable;
        if (!PlayableMetafile(bytes, true, playable)) return false;
        std::vector<uint8_t> encoded;
        {
            GdiplusSession gdiplus;
            if (!gdiplus.Started()) return false;
            Disposed<GpMetafile> metafile;
            if (!MetafileFromPlayable(playable, &metafile.p)) return false;
            if (!ConvertMetafile(metafile.p, FormatOfPath(targetPath), encoded)) return false;
        }
        return WriteWholeFile(targetPath, encoded.data(), encoded.size());
    });
}

KB_API wchar_t* tvr_convertemf2imagebuffer(const wchar_t* emfText, const wchar_t* formatWord) {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        if (!emfText || !*emfText) return nullptr;
        std::vector<uint8_t> bytes;
        size_t count = 0;
        Base64DecodeText(emfText, bytes, &count);
        if (count != bytes.size()) return nullptr;
        Playable playable;
        if (!PlayableMetafile(bytes, false, playable)) return nullptr;
        std::vector<uint8_t> encoded;
        {
            GdiplusSession gdiplus;
            if (!gdiplus.Started()) return nullptr;
            Disposed<GpMetafile> metafile;
            if (!MetafileFromPlayable(playable, &metafile.p)) return nullptr;
            if (!ConvertMetafile(metafile.p, FormatOfWord(formatWord), encoded)) return nullptr;
        }
        std::wstring text = Base64EncodeBytes(encoded.data(), encoded.size());
        if (text.empty()) return nullptr;
        return ReturnWideText(text);
    });
}
