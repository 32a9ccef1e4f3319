// A host-like driver for the metafile tests: loads KelmoBrowser.dll by
// name, resolves the two metafile exports by the fixed table's ordinal and
// by name, and runs a script of operations in one process. It draws the
// metafiles the system writes (GDI enhanced and Windows metafiles, GDI+
// EMF+ only and dual) with every kind of drawing, plays any metafile with
// GDI+ directly (no check in between) for the reference pixels, and counts
// the process's private bytes over repeated conversions.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include "kelmobrowser.h"
#include "scriptdriver.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

HMODULE g_lib;
decltype(&freememory) g_free;
decltype(&tvr_convertemf2imagefile) g_emfFile;
decltype(&tvr_convertemf2imagebuffer) g_emfBuffer;

using kbtest::DriverArg;

std::wstring g_folder;
std::string g_names;

void Named(const std::wstring& name) { g_names += (g_names.empty() ? "" : " ") + kbtest::Narrow(name); }

// ---- GDI drawings ----------------------------------------------------------

// A DIB of the depth (with a palette up to 8 bits), its pixels a pattern.
struct Dib {
    std::vector<uint8_t> info, bits;
    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(info.data()); }
};

Dib MakeDib(int bpp, int w, int h) {
    Dib d;
    // 8-bit pictures name 40 colours of their table (biClrUsed).
    int colours = bpp < 8 ? 1 << bpp : bpp == 8 ? 40 : 0;
    d.info.assign(sizeof(BITMAPINFOHEADER) + colours * 4, 0);
    BITMAPINFOHEADER* bh = reinterpret_cast<BITMAPINFOHEADER*>(d.info.data());
    bh->biSize = sizeof(BITMAPINFOHEADER);
    bh->biWidth = w;
    bh->biHeight = h;
    bh->biPlanes = 1;
    bh->biBitCount = WORD(bpp);
    bh->biCompression = BI_RGB;
    bh->biClrUsed = bpp == 8 ? 40 : 0;
    RGBQUAD* pal = reinterpret_cast<RGBQUAD*>(d.info.data() + sizeof(BITMAPINFOHEADER));
    for (int i = 0; i < colours; ++i) pal[i] = RGBQUAD{BYTE(i * 37), BYTE(255 - i * 11), BYTE(i * 73), 0};
    int stride = (w * bpp + 31) / 32 * 4;
    d.bits.resize(size_t(stride) * h);
    for (size_t i = 0; i < d.bits.size(); ++i) d.bits[i] = uint8_t(i * 29 + i / stride * 7);
    if (bpp == 8)
        for (uint8_t& b : d.bits) b %= 40;
    return d;
}

void Emf(const wchar_t* name, const std::function<void(HDC)>& draw) {
    std::wstring path = g_folder + L"\\" + name + L".emf";
    RECT frame{0, 0, 5000, 3000};  // 0.01 mm
    HDC dc = CreateEnhMetaFileW(nullptr, path.c_str(), &frame, L"kb\0drawing\0");
    if (!dc) return;
    draw(dc);
    HENHMETAFILE emf = CloseEnhMetaFile(dc);
    if (!emf) return;
    DeleteEnhMetaFile(emf);
    Named(std::wstring(name) + L".emf");
}

void Wmf(const wchar_t* name, const std::function<void(HDC)>& draw) {
    std::wstring path = g_folder + L"\\" + name + L".wmf";
    HDC dc = CreateMetaFileW(path.c_str());
    if (!dc) return;
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    SetWindowExtEx(dc, 200, 120, nullptr);
    draw(dc);
    HMETAFILE wmf = CloseMetaFile(dc);
    if (!wmf) return;
    DeleteMetaFile(wmf);
    Named(std::wstring(name) + L".wmf");
}

template <typename F>
void WithObject(HDC dc, HGDIOBJ object, F draw) {
    HGDIOBJ old = SelectObject(dc, object);
    draw();
    SelectObject(dc, old);
    DeleteObject(object);
}

const POINT kStar[] = {{20, 10}, {35, 60}, {5, 25}, {40, 25}, {10, 60}};
const POINT kTwo[] = {{50, 10}, {90, 10}, {70, 50}, {100, 20}, {140, 20}, {140, 60}, {100, 60}};
const INT kTwoCounts[] = {3, 4};
const wchar_t kKorean[] = L"\xD55C\xAE00 \xD14C\xC2A4\xD2B8 Text";  // Korean and ASCII

void Shapes(HDC dc) {
    MoveToEx(dc, 5, 5, nullptr);
    LineTo(dc, 180, 100);
    Polyline(dc, kStar, 5);
    Polygon(dc, kStar, 5);
    PolyPolygon(dc, kTwo, kTwoCounts, 2);
    DWORD lineCounts[] = {3, 4};
    PolyPolyline(dc, kTwo, lineCounts, 2);
    Rectangle(dc, 110, 70, 150, 110);
    RoundRect(dc, 150, 10, 190, 50, 10, 10);
    Ellipse(dc, 10, 70, 60, 110);
    Chord(dc, 60, 70, 100, 110, 60, 70, 100, 110);
    Pie(dc, 150, 60, 190, 100, 190, 80, 150, 80);
}

void Curves(HDC dc) {
    const POINT bez[] = {{10, 10}, {40, 100}, {80, -20}, {110, 60}, {130, 90}, {160, 10}, {190, 60}};
    PolyBezier(dc, bez, 7);
    MoveToEx(dc, 10, 100, nullptr);
    PolyBezierTo(dc, bez + 1, 3);
    PolylineTo(dc, kStar, 5);
    const BYTE kinds[] = {PT_MOVETO, PT_LINETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO};
    const POINT drawn[] = {{100, 100}, {120, 80}, {140, 110}, {160, 60}, {180, 100}};
    PolyDraw(dc, drawn, kinds, 5);
    Arc(dc, 10, 10, 80, 80, 80, 40, 10, 40);
    SetArcDirection(dc, AD_CLOCKWISE);
    ArcTo(dc, 90, 10, 150, 70, 150, 40, 90, 40);
    AngleArc(dc, 150, 80, 30, 0.0f, 270.0f);
    // Coordinates past 16 bits keep the 32-bit point records.
    const POINT wide[] = {{10, 10}, {70000, 20}, {30, 90}};
    Polyline(dc, wide, 3);
    Polygon(dc, wide, 3);
}

void Paths(HDC dc) {
    SetMiterLimit(dc, 4.0f, nullptr);
    BeginPath(dc);
    Ellipse(dc, 10, 10, 90, 90);
    Polygon(dc, kStar, 5);
    CloseFigure(dc);
    EndPath(dc);
    StrokeAndFillPath(dc);
    BeginPath(dc);
    Rectangle(dc, 100, 10, 180, 60);
    EndPath(dc);
    FillPath(dc);
    BeginPath(dc);
    MoveToEx(dc, 100, 70, nullptr);
    LineTo(dc, 190, 110);
    EndPath(dc);
    WidenPath(dc);
    StrokePath(dc);
    BeginPath(dc);
    PolyBezier(dc, kStar, 4);
    EndPath(dc);
    FlattenPath(dc);
    StrokePath(dc);
    BeginPath(dc);
    Ellipse(dc, 20, 60, 90, 115);
    EndPath(dc);
    SelectClipPath(dc, RGN_AND);
    Rectangle(dc, 0, 0, 200, 120);
    BeginPath(dc);
    AbortPath(dc);
}

void Brushes(HDC dc) {
    WithObject(dc, CreateSolidBrush(RGB(200, 30, 30)), [&] { Rectangle(dc, 5, 5, 50, 50); });
    WithObject(dc, CreateHatchBrush(HS_DIAGCROSS, RGB(0, 120, 0)), [&] { Ellipse(dc, 55, 5, 100, 50); });
    Dib dib = MakeDib(8, 8, 8);
    std::vector<uint8_t> packed(dib.info);
    packed.insert(packed.end(), dib.bits.begin(), dib.bits.end());
    WithObject(dc, CreateDIBPatternBrushPt(packed.data(), DIB_RGB_COLORS), [&] { Rectangle(dc, 105, 5, 150, 50); });
    Dib dib24 = MakeDib(24, 8, 8);
    HBITMAP colour = CreateDIBitmap(GetDC(nullptr), &dib24.Info()->bmiHeader, CBM_INIT, dib24.bits.data(),
                                    dib24.Info(), DIB_RGB_COLORS);
    WithObject(dc, CreatePatternBrush(colour), [&] { Rectangle(dc, 155, 5, 195, 50); });
    DeleteObject(colour);
    const WORD monoBits[] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
    HBITMAP mono = CreateBitmap(8, 8, 1, 1, monoBits);
    WithObject(dc, CreatePatternBrush(mono), [&] { Rectangle(dc, 5, 60, 50, 110); });
    DeleteObject(mono);
    SelectObject(dc, GetStockObject(GRAY_BRUSH));
    SetBrushOrgEx(dc, 3, 3, nullptr);
    Rectangle(dc, 55, 60, 100, 110);
    SetDCBrushColor(dc, RGB(10, 200, 200));
    SelectObject(dc, GetStockObject(DC_BRUSH));
    Rectangle(dc, 105, 60, 150, 110);
    HRGN rgn = CreateEllipticRgn(150, 60, 195, 110);
    HBRUSH b = CreateSolidBrush(RGB(0, 0, 200));
    FillRgn(dc, rgn, b);
    FrameRgn(dc, rgn, b, 2, 2);
    InvertRgn(dc, rgn);
    PaintRgn(dc, rgn);
    DeleteObject(b);
    DeleteObject(rgn);
    SetPixelV(dc, 2, 2, RGB(1, 2, 3));
    ExtFloodFill(dc, 30, 30, RGB(200, 30, 30), FLOODFILLSURFACE);
}

void Pens(HDC dc) {
    const int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
    int y = 5;
    for (int s : styles) {
        WithObject(dc, CreatePen(s, 1, RGB(0, 0, 160)), [&] { Rectangle(dc, 5, y, 90, y + 12); });
        y += 15;
    }
    LOGBRUSH lb{BS_SOLID, RGB(160, 0, 0), 0};
    DWORD dashes[] = {6, 2, 1, 2};
    WithObject(dc, ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT | PS_JOIN_MITER, 3, &lb, 4, dashes),
               [&] { Polyline(dc, kStar, 5); });
    WithObject(dc, ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND, 6, &lb, 0, nullptr),
               [&] { MoveToEx(dc, 100, 10, nullptr); LineTo(dc, 190, 60); });
    LOGBRUSH hatched{BS_HATCHED, RGB(0, 100, 0), HS_CROSS};
    WithObject(dc, ExtCreatePen(PS_GEOMETRIC | PS_SOLID, 8, &hatched, 0, nullptr),
               [&] { MoveToEx(dc, 100, 80, nullptr); LineTo(dc, 190, 110); });
    Dib dib = MakeDib(1, 8, 8);
    std::vector<uint8_t> packed(dib.info);
    packed.insert(packed.end(), dib.bits.begin(), dib.bits.end());
    LOGBRUSH pattern{BS_DIBPATTERNPT, DIB_RGB_COLORS, ULONG_PTR(packed.data())};
    WithObject(dc, ExtCreatePen(PS_GEOMETRIC | PS_SOLID, 8, &pattern, 0, nullptr),
               [&] { MoveToEx(dc, 100, 100, nullptr); LineTo(dc, 190, 90); });
}

void Texts(HDC dc, bool wide) {
    LOGFONTW lf{};
    lf.lfHeight = -14;
    lf.lfCharSet = DEFAULT_CHARSET;
    WithObject(dc, CreateFontIndirectW(&lf), [&] {
        SetTextColor(dc, RGB(0, 0, 128));
        SetBkColor(dc, RGB(250, 250, 200));
        SetBkMode(dc, OPAQUE);
        SetTextAlign(dc, TA_LEFT | TA_TOP);
        UINT n = UINT(wcslen(kKorean));
        std::vector<INT> dx(n * 2, 11);
        ExtTextOutW(dc, 5, 5, 0, nullptr, kKorean, n, dx.data());
        RECT r{5, 30, 150, 50};
        ExtTextOutW(dc, 5, 30, ETO_OPAQUE | ETO_CLIPPED, &r, kKorean, n, nullptr);
        TextOutA(dc, 5, 80, "ASCII text", 10);
        INT adx[] = {8, 8, 8, 8, 8};
        ExtTextOutA(dc, 100, 80, 0, nullptr, "dx ok", 5, adx);
        if (wide) {
            POLYTEXTW items[2] = {{5, 100, 5, L"first", 0, {0, 0, 0, 0}, nullptr},
                                  {100, 100, 6, L"second", 0, {0, 0, 0, 0}, nullptr}};
            PolyTextOutW(dc, items, 2);
            SetTextCharacterExtra(dc, 2);
            SetTextJustification(dc, 10, 2);
            TextOutW(dc, 100, 5, L"a b c", 5);
        }
    });
}

// Each depth by each transfer record; `dibRecords` false leaves out the two
// records Wine's Windows-metafile recorder writes without their bits.
// Text with the vertical-spacing option, which GDI records with one
// spacing value a character: played as recorded, horizontally only, it
// must look as the same text drawn without the option.
void SpacedText(HDC dc, UINT options) {
    LOGFONTW lf{};
    lf.lfHeight = -14;
    WithObject(dc, CreateFontIndirectW(&lf), [&] {
        UINT n = UINT(wcslen(kKorean));
        std::vector<INT> dx(n * 2, 11);
        ExtTextOutW(dc, 5, 55, options, nullptr, kKorean, n, dx.data());
    });
}

void Bitmaps(HDC dc, int bpp, bool dibRecords = true) {
    Dib d = MakeDib(bpp, 13, 9);
    if (dibRecords) StretchDIBits(dc, 5, 5, 26, 18, 0, 0, 13, 9, d.bits.data(), d.Info(), DIB_RGB_COLORS, SRCCOPY);
    if (dibRecords) SetDIBitsToDevice(dc, 40, 5, 13, 9, 0, 0, 0, 9, d.bits.data(), d.Info(), DIB_RGB_COLORS);
    HDC mem = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(mem, d.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section && bits) {
        memcpy(bits, d.bits.data(), d.bits.size());
        HGDIOBJ old = SelectObject(mem, section);
        BitBlt(dc, 60, 5, 13, 9, mem, 0, 0, SRCCOPY);
        StretchBlt(dc, 80, 5, 26, 18, mem, 0, 0, 13, 9, SRCCOPY);
        BitBlt(dc, 110, 5, 13, 9, mem, 0, 0, SRCINVERT);
        POINT plg[3] = {{130, 5}, {150, 10}, {125, 25}};
        PlgBlt(dc, plg, mem, 0, 0, 13, 9, nullptr, 0, 0);
        HBITMAP maskBits = CreateBitmap(13, 9, 1, 1, nullptr);
        MaskBlt(dc, 160, 5, 13, 9, mem, 0, 0, maskBits, 0, 0, MAKEROP4(SRCCOPY, PATCOPY));
        DeleteObject(maskBits);
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 128, 0};
        GdiAlphaBlend(dc, 5, 40, 26, 18, mem, 0, 0, 13, 9, blend);
        GdiTransparentBlt(dc, 40, 40, 26, 18, mem, 0, 0, 13, 9, RGB(0, 0, 0));
        SelectObject(mem, old);
        DeleteObject(section);
    }
    DeleteDC(mem);
    PatBlt(dc, 80, 40, 20, 20, PATCOPY);
}

void Gradients(HDC dc) {
    TRIVERTEX v[3] = {{5, 5, 0xFF00, 0, 0, 0}, {95, 55, 0, 0, 0xFF00, 0}, {150, 110, 0, 0xFF00, 0, 0}};
    GRADIENT_RECT rect{0, 1};
    GdiGradientFill(dc, v, 2, &rect, 1, GRADIENT_FILL_RECT_H);
    GdiGradientFill(dc, v, 2, &rect, 1, GRADIENT_FILL_RECT_V);
    GRADIENT_TRIANGLE tri{0, 1, 2};
    GdiGradientFill(dc, v, 3, &tri, 1, GRADIENT_FILL_TRIANGLE);
}

void Clipping(HDC dc) {
    SaveDC(dc);
    IntersectClipRect(dc, 10, 10, 150, 100);
    ExcludeClipRect(dc, 40, 40, 60, 60);
    Rectangle(dc, 0, 0, 200, 120);
    RestoreDC(dc, -1);
    HRGN rgn = CreateRoundRectRgn(20, 20, 180, 110, 30, 30);
    SelectClipRgn(dc, rgn);
    OffsetClipRgn(dc, 5, 5);
    ExtSelectClipRgn(dc, rgn, RGN_XOR);
    Ellipse(dc, 0, 0, 200, 120);
    SelectClipRgn(dc, nullptr);
    SetMetaRgn(dc);
    DeleteObject(rgn);
}

void Transforms(HDC dc) {
    SetGraphicsMode(dc, GM_ADVANCED);
    XFORM x{0.8f, 0.3f, -0.3f, 0.8f, 40.0f, 5.0f};
    SetWorldTransform(dc, &x);
    Rectangle(dc, 10, 10, 80, 50);
    XFORM y{1.0f, 0.0f, 0.0f, 1.0f, 20.0f, 20.0f};
    ModifyWorldTransform(dc, &y, MWT_RIGHTMULTIPLY);
    Ellipse(dc, 10, 10, 80, 50);
    ModifyWorldTransform(dc, nullptr, MWT_IDENTITY);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 100, 100, nullptr);
    SetViewportExtEx(dc, 150, 120, nullptr);
    SetWindowOrgEx(dc, -10, -10, nullptr);
    SetViewportOrgEx(dc, 5, 5, nullptr);
    ScaleViewportExtEx(dc, 2, 3, 2, 3, nullptr);
    ScaleWindowExtEx(dc, 3, 2, 3, 2, nullptr);
    SetPolyFillMode(dc, WINDING);
    SetROP2(dc, R2_XORPEN);
    SetStretchBltMode(dc, HALFTONE);
    Polygon(dc, kStar, 5);
    SetMapMode(dc, MM_TEXT);
    SetLayout(dc, 0);
    GdiComment(dc, 6, reinterpret_cast<const BYTE*>("hello"));
}

void Palettes(HDC dc) {
    struct {
        WORD version, count;
        PALETTEENTRY entries[16];
    } lp{0x300, 16, {}};
    for (int i = 0; i < 16; ++i) lp.entries[i] = PALETTEENTRY{BYTE(i * 16), BYTE(255 - i * 16), BYTE(i * 8), 0};
    HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp));
    HPALETTE old = SelectPalette(dc, pal, FALSE);
    RealizePalette(dc);
    PALETTEENTRY more[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    SetPaletteEntries(pal, 2, 2, more);
    ResizePalette(pal, 20);
    WithObject(dc, CreateSolidBrush(PALETTEINDEX(3)), [&] { Rectangle(dc, 10, 10, 90, 90); });
    SelectPalette(dc, old, FALSE);
    DeleteObject(pal);
}

// ---- GDI+ drawings ---------------------------------------------------------

void Plus(const wchar_t* name, EmfType type, const std::function<void(GpGraphics*)>& draw) {
    std::wstring path = g_folder + L"\\" + name + L".emf";
    HDC ref = GetDC(nullptr);
    GpRectF frame(0, 0, 200, 120);
    GpMetafile* mf = nullptr;
    if (GdipRecordMetafileFileName(path.c_str(), ref, type, &frame, MetafileFrameUnitPixel, L"kb", &mf) != Ok) {
        ReleaseDC(nullptr, ref);
        return;
    }
    GpGraphics* g = nullptr;
    if (GdipGetImageGraphicsContext(mf, &g) == Ok) {
        draw(g);
        GdipDeleteGraphics(g);
    }
    GdipDisposeImage(mf);
    ReleaseDC(nullptr, ref);
    Named(std::wstring(name) + L".emf");
}

void PlusDrawing(GpGraphics* g) {
    GpPen* pen = nullptr;
    GdipCreatePen1(0xFF2040C0, 2.0f, UnitPixel, &pen);
    GpSolidFill* solid = nullptr;
    GdipCreateSolidFill(0xFFC02020, &solid);
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    GdipDrawLineI(g, pen, 5, 5, 190, 110);
    GdipDrawRectangleI(g, pen, 10, 10, 40, 30);
    GdipFillRectangleI(g, solid, 60, 10, 40, 30);
    GpRect rects[2] = {GpRect(110, 10, 20, 20), GpRect(140, 10, 20, 20)};
    GdipFillRectanglesI(g, solid, rects, 2);
    GdipDrawRectanglesI(g, pen, rects, 2);
    GdipFillEllipseI(g, solid, 10, 50, 40, 30);
    GdipDrawEllipseI(g, pen, 10, 50, 40, 30);
    GpPoint poly[5] = {GpPoint(60, 50), GpPoint(100, 55), GpPoint(90, 90), GpPoint(70, 95), GpPoint(55, 70)};
    GdipFillPolygonI(g, solid, poly, 5, FillModeAlternate);
    GdipDrawPolygonI(g, pen, poly, 5);
    GdipDrawLinesI(g, pen, poly, 5);
    GdipDrawBeziersI(g, pen, poly, 4);
    GdipDrawCurveI(g, pen, poly, 5);
    GdipDrawClosedCurveI(g, pen, poly, 5);
    GdipFillClosedCurveI(g, solid, poly, 5);
    GdipFillPieI(g, solid, 110, 50, 40, 40, 0.0f, 120.0f);
    GdipDrawPieI(g, pen, 110, 50, 40, 40, 0.0f, 120.0f);
    GdipDrawArcI(g, pen, 150, 50, 40, 40, 30.0f, 200.0f);
    GpPath* path = nullptr;
    GdipCreatePath(FillModeAlternate, &path);
    GdipAddPathEllipseI(path, 150, 80, 30, 30);
    GdipAddPathLine2I(path, poly, 5);
    GdipFillPath(g, solid, path);
    GdipDrawPath(g, pen, path);
    GdipSetPenDashStyle(pen, DashStyleDashDot);
    GdipDrawLineI(g, pen, 5, 115, 195, 115);
    GpRegion* region = nullptr;
    GdipCreateRegionPath(path, &region);
    GdipCombineRegionRectI(region, &rects[0], CombineModeUnion);
    GdipFillRegion(g, solid, region);
    GdipDeleteRegion(region);
    GdipDeletePath(path);
    GdipDeleteBrush(solid);
    GdipDeletePen(pen);
}

void PlusBrushesAndText(GpGraphics* g) {
    GpPoint a(0, 0), b(100, 0);
    GpLineGradient* line = nullptr;
    GdipCreateLineBrushI(&a, &b, 0xFFFF0000, 0xFF0000FF, WrapModeTile, &line);
    GdipFillRectangleI(g, line, 5, 5, 90, 40);
    GpHatch* hatch = nullptr;
    GdipCreateHatchBrush(HatchStyleDiagonalCross, 0xFF008000, 0xFFFFFFFF, &hatch);
    GdipFillRectangleI(g, hatch, 100, 5, 90, 40);
    std::vector<uint32_t> pixels(16 * 16);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 0x010305);
    GpBitmap* image = nullptr;
    GdipCreateBitmapFromScan0(16, 16, 64, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels.data()), &image);
    GdipDrawImageRectI(g, image, 5, 50, 32, 32);
    GpPoint dest[3] = {GpPoint(45, 50), GpPoint(85, 55), GpPoint(40, 85)};
    GdipDrawImagePointsI(g, image, dest, 3);
    GpTexture* texture = nullptr;
    GdipCreateTexture(image, WrapModeTile, &texture);
    GdipFillEllipseI(g, texture, 90, 50, 40, 30);
    GpFontFamily* family = nullptr;
    GdipGetGenericFontFamilySansSerif(&family);
    GpFont* font = nullptr;
    GdipCreateFont(family, 12.0f, FontStyleRegular, UnitPixel, &font);
    GpSolidFill* ink = nullptr;
    GdipCreateSolidFill(0xFF000080, &ink);
    GpRectF layout(5, 88, 190, 30);
    GdipDrawString(g, kKorean, -1, font, &layout, nullptr, ink);
    GdipTranslateWorldTransform(g, 120, 60, MatrixOrderPrepend);
    GdipRotateWorldTransform(g, 20.0f, MatrixOrderPrepend);
    GdipSetClipRectI(g, 0, 0, 60, 40, CombineModeReplace);
    GdipFillRectangleI(g, line, 0, 0, 80, 50);
    GdipResetClip(g);
    GdipResetWorldTransform(g);
    GdipDeleteBrush(ink);
    GdipDeleteFont(font);
    GdipDeleteFontFamily(family);
    GdipDeleteBrush(texture);
    GdipDisposeImage(image);
    GdipDeleteBrush(hatch);
    GdipDeleteBrush(line);
}

std::string Draw(const std::wstring& folder) {
    g_folder = folder;
    g_names.clear();
    Emf(L"shapes", Shapes);
    Emf(L"curves", Curves);
    Emf(L"paths", Paths);
    Emf(L"brushes", Brushes);
    Emf(L"pens", Pens);
    Emf(L"text", [](HDC dc) { Texts(dc, true); });
    Emf(L"text_pdy", [](HDC dc) { SpacedText(dc, ETO_PDY); });
    Emf(L"text_nopdy", [](HDC dc) { SpacedText(dc, 0); });
    for (int bpp : {1, 4, 8, 16, 24, 32}) {
        std::wstring name = L"bitmaps" + std::to_wstring(bpp);
        Emf(name.c_str(), [bpp](HDC dc) { Bitmaps(dc, bpp); });
    }
    Emf(L"gradients", Gradients);
    Emf(L"clipping", Clipping);
    Emf(L"transforms", Transforms);
    Emf(L"palettes", Palettes);
    Plus(L"plus_only", EmfTypeEmfPlusOnly, PlusDrawing);
    Plus(L"plus_dual", EmfTypeEmfPlusDual, PlusDrawing);
    Plus(L"plus_text_only", EmfTypeEmfPlusOnly, PlusBrushesAndText);
    Plus(L"plus_text_dual", EmfTypeEmfPlusDual, PlusBrushesAndText);
    Wmf(L"w_shapes", Shapes);
    Wmf(L"w_text", [](HDC dc) { Texts(dc, false); });
    Wmf(L"w_brushes", Brushes);
    Wmf(L"w_pens", [](HDC dc) {
        WithObject(dc, CreatePen(PS_DASH, 1, RGB(0, 0, 160)), [&] { Rectangle(dc, 5, 5, 90, 50); });
        WithObject(dc, CreatePen(PS_SOLID, 5, RGB(160, 0, 0)), [&] { Polyline(dc, kStar, 5); });
    });
    Wmf(L"w_bitmaps4", [](HDC dc) { Bitmaps(dc, 4, false); });
    Wmf(L"w_bitmaps24", [](HDC dc) { Bitmaps(dc, 24, false); });
    Wmf(L"w_clipping", Clipping);
    Wmf(L"w_palettes", Palettes);
    return g_names;
}

// ---- playback and counting -------------------------------------------------

// The metafile played by GDI+ itself, read from the file with no check in
// between, onto a white 32-bit bitmap of its own size, saved as BMP: the
// pixels the exports must give for a metafile they accept.
std::string Reference(const std::wstring& source, const std::wstring& target) {
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (GdiplusStartup(&token, &input, nullptr) != Ok) return "error";
    std::string result = "0";
    GpMetafile* mf = nullptr;
    if (GdipCreateMetafileFromFile(source.c_str(), &mf) == Ok) {
        UINT w = 0, h = 0;
        GdipGetImageWidth(mf, &w);
        GdipGetImageHeight(mf, &h);
        GpBitmap* bitmap = nullptr;
        if (w && h && GdipCreateBitmapFromScan0(INT(w), INT(h), 0, PixelFormat32bppARGB, nullptr, &bitmap) == Ok) {
            GpGraphics* g = nullptr;
            if (GdipGetImageGraphicsContext(bitmap, &g) == Ok) {
                GdipGraphicsClear(g, 0xFFFFFFFF);
                GdipDrawImageRectI(g, mf, 0, 0, INT(w), INT(h));
                GdipDeleteGraphics(g);
                UINT count = 0, size = 0;
                GdipGetImageEncodersSize(&count, &size);
                std::vector<uint8_t> list(size);
                ImageCodecInfo* codecs = reinterpret_cast<ImageCodecInfo*>(list.data());
                if (size && GdipGetImageEncoders(count, size, codecs) == Ok)
                    for (UINT i = 0; i < count; ++i)
                        if (wcscmp(codecs[i].MimeType, L"image/bmp") == 0 &&
                            GdipSaveImageToFile(bitmap, target.c_str(), &codecs[i].Clsid, nullptr) == Ok)
                            result = "1";
            }
            GdipDisposeImage(bitmap);
        }
        GdipDisposeImage(mf);
    }
    GdiplusShutdown(token);
    return result;
}

// The process's private bytes: its committed private memory, summed over
// the address space (Wine's process counters leave PrivateUsage at 0).
SIZE_T PrivateBytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION m;
    for (const char* at = nullptr; VirtualQuery(at, &m, sizeof m) == sizeof m;) {
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += m.RegionSize;
        const char* next = static_cast<const char*>(m.BaseAddress) + m.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

// Private bytes after a warm-up and after `runs` more conversions through
// both exports (the file one to `target`).
std::string Memory(const std::wstring& source, const std::wstring& target, int runs) {
    std::wstring text = kbtest::Widen(kbtest::ReadFileBytes(source));
    auto once = [&] {
        wchar_t* r = g_emfBuffer(text.c_str(), L"png");
        bool ok = r != nullptr;
        g_free(r);
        return ok;
    };
    for (int i = 0; i < 20; ++i)
        if (!once()) return "error";
    SIZE_T before = PrivateBytes();
    for (int i = 0; i < runs; ++i)
        if (!once()) return "error";
    SIZE_T after = PrivateBytes();
    return std::to_string(before) + " " + std::to_string(after);
}

std::string Run(const std::vector<std::wstring>& a) {
    const std::wstring& op = a[0];
    if (op == L"draw") return Draw(a[1]);
    if (op == L"file") return g_emfFile(DriverArg(a, 1), DriverArg(a, 2)) ? "1" : "0";
    if (op == L"buffer") {  // base64-file word out
        std::wstring text = kbtest::Widen(kbtest::ReadFileBytes(a[1]));
        wchar_t* r = g_emfBuffer(text.c_str(), DriverArg(a, 2));
        std::string narrow = r ? kbtest::Narrow(r) : std::string();
        g_free(r);
        kbtest::WriteFileBytes(a[3], narrow);
        return r ? "1" : "0";
    }
    if (op == L"reference") return Reference(a[1], a[2]);
    if (op == L"memory") return Memory(a[1], a[2], _wtoi(a[3].c_str()));
    return "unknown";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::printf("usage: metafile_tool SCRIPT\n");
        return 2;
    }
    g_lib = kbtest::DriverLibrary(L"KelmoBrowser.dll");
    g_free = KB_DRIVER_EXPORT(g_lib, freememory);
    g_emfFile = KB_DRIVER_EXPORT(g_lib, tvr_convertemf2imagefile);
    g_emfBuffer = KB_DRIVER_EXPORT(g_lib, tvr_convertemf2imagebuffer);
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (GdiplusStartup(&token, &input, nullptr) != Ok) {
        std::printf("FATAL no GDI+\n");
        return 3;
    }
    kbtest::RunDriverScript(argv[1], Run);
    GdiplusShutdown(token);
    return 0;
}
