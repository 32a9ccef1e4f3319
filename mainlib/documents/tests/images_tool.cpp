// A host-like driver for the image peer tests: loads KelmoBrowser.dll by
// name, resolves the image exports by the fixed table's ordinal and by name,
// and runs a script of operations in one process (each Wine start is
// costly), one result line per operation. It also draws the EMF fixtures
// with GDI and reports the size GDI+ gives them, and times conversions for
// the benchmark. Lines: an operation name and tab-separated arguments;
// "-" stands for a NULL argument.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include "kelmobrowser.h"
#include "scriptdriver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

HMODULE g_lib;
decltype(&freememory) g_free;
decltype(&tvr_convertimagefile) g_file;
decltype(&tvr_convertimagebuffer) g_buffer;
decltype(&tvr_convertemf2imagefile) g_emfFile;
decltype(&tvr_convertemf2imagebuffer) g_emfBuffer;

using kbtest::DriverArg;
using kbtest::Exists;
using kbtest::ReadFileBytes;

std::string Buffer(const std::string& data, const wchar_t* word, int quality, bool saveToo, const wchar_t* target,
                   const std::wstring& outPath) {
    wchar_t* text = nullptr;
    int n = g_buffer(reinterpret_cast<const unsigned char*>(data.data()), int(data.size()), word,
                     static_cast<unsigned char>(quality), saveToo, target, &text);
    std::string narrow;
    if (n > 0 && text) narrow = kbtest::Narrow(std::wstring(text, size_t(n)));
    g_free(text);
    kbtest::WriteFileBytes(outPath, narrow);
    return std::to_string(n);
}

// Every cut of the file refused by both BMP exports, nothing written and
// the out-pointer untouched; the lengths that were not refused.
std::string Truncations(const std::string& data, const std::wstring& target) {
    std::string bad;
    DeleteFileW(target.c_str());
    for (size_t len = 0; len < data.size(); ++len) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
        bool f = g_file(p, int(len), target.c_str());
        wchar_t* sentinel = reinterpret_cast<wchar_t*>(uintptr_t(0x1234));
        wchar_t* text = sentinel;
        int n = g_buffer(p, int(len), L"png", 75, true, target.c_str(), &text);
        if (f || n != 0 || text != sentinel || Exists(target)) {
            bad += " " + std::to_string(len);
            if (text != sentinel) g_free(text);
            DeleteFileW(target.c_str());
        }
    }
    return bad.empty() ? "ok " + std::to_string(data.size()) : "accepted" + bad;
}

// The argument rules: each case's outcome as one character.
std::string Guards(const std::string& bmp, const std::wstring& folder) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bmp.data());
    int n = int(bmp.size());
    std::wstring target = folder + L"\\guard.png";
    std::string r;
    auto flag = [&](bool b) { r += b ? '1' : '0'; };
    wchar_t* const sentinel = reinterpret_cast<wchar_t*>(uintptr_t(0x1234));
    auto buffer = [&](const unsigned char* d, int len, const wchar_t* word, bool save, const wchar_t* t) {
        wchar_t* text = sentinel;
        int k = g_buffer(d, len, word, 75, save, t, &text);
        if (text != sentinel) g_free(text);
        r += k > 0 ? 'T' : (text == sentinel ? '0' : '!');
    };
    flag(g_file(nullptr, n, target.c_str()));
    flag(g_file(p, 0, target.c_str()));
    flag(g_file(p, -5, target.c_str()));
    flag(g_file(p, n, nullptr));
    flag(g_file(p, n, L""));
    flag(Exists(target));
    buffer(nullptr, n, L"png", false, nullptr);
    buffer(p, 0, L"png", false, nullptr);
    buffer(p, -1, L"png", false, nullptr);
    r += g_buffer(p, n, L"png", 75, false, nullptr, nullptr) == 0 ? '0' : '!';
    buffer(p, n, L"png", true, nullptr);  // saveToo without a target: no save, a result
    buffer(p, n, L"png", true, L"");
    r += '|';
    flag(g_emfFile(nullptr, target.c_str()));
    flag(g_emfFile(L"", target.c_str()));
    flag(g_emfFile((folder + L"\\missing.emf").c_str(), target.c_str()));
    flag(g_emfFile((folder + L"\\fixture.emf").c_str(), nullptr));
    flag(g_emfFile((folder + L"\\fixture.emf").c_str(), L""));
    flag(Exists(target));
    wchar_t* t = g_emfBuffer(nullptr, L"png");
    flag(t != nullptr);
    g_free(t);
    t = g_emfBuffer(L"", L"png");
    flag(t != nullptr);
    g_free(t);
    return r;
}

// An EMF of filled shapes of known colours on no background: a frame of
// 60 x 30 mm; red over x 10-40 %, black 45-55 %, blue 60-90 %, each over
// y 20-80 %, and a green bar over the bottom tenth. Reports the width and
// height that GDI+ gives it.
std::string MakeEmf(const std::wstring& path) {
    HDC screen = GetDC(nullptr);
    int pxW = GetDeviceCaps(screen, HORZRES), pxH = GetDeviceCaps(screen, VERTRES);
    int mmW = GetDeviceCaps(screen, HORZSIZE), mmH = GetDeviceCaps(screen, VERTSIZE);
    ReleaseDC(nullptr, screen);
    RECT frame{0, 0, 6000, 3000};  // 0.01 mm
    HDC dc = CreateEnhMetaFileW(nullptr, path.c_str(), &frame, L"kb\0fixture\0");
    if (!dc) return "error";
    int w = MulDiv(6000, pxW, mmW * 100), h = MulDiv(3000, pxH, mmH * 100);
    auto fill = [&](double x0, double x1, double y0, double y1, COLORREF c) {
        RECT r{int(x0 * w), int(y0 * h), int(x1 * w), int(y1 * h)};
        HBRUSH b = CreateSolidBrush(c);
        FillRect(dc, &r, b);
        DeleteObject(b);
    };
    fill(0.10, 0.40, 0.20, 0.80, RGB(255, 0, 0));
    fill(0.45, 0.55, 0.20, 0.80, RGB(0, 0, 0));
    fill(0.60, 0.90, 0.20, 0.80, RGB(0, 0, 255));
    fill(0.0, 1.0, 0.90, 1.0, RGB(0, 255, 0));
    HENHMETAFILE emf = CloseEnhMetaFile(dc);
    if (!emf) return "error";
    DeleteEnhMetaFile(emf);
    using namespace Gdiplus;
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (GdiplusStartup(&token, &input, nullptr) != Ok) return "error";
    GpMetafile* mf = nullptr;
    UINT gw = 0, gh = 0;
    if (DllExports::GdipCreateMetafileFromFile(path.c_str(), &mf) == Ok) {
        DllExports::GdipGetImageWidth(mf, &gw);
        DllExports::GdipGetImageHeight(mf, &gh);
        DllExports::GdipDisposeImage(mf);
    }
    GdiplusShutdown(token);
    return std::to_string(gw) + " " + std::to_string(gh);
}

// Times `runs` conversions of the file to the format word through the
// buffer export: the median, fastest and slowest in milliseconds.
std::string Bench(const std::string& data, const wchar_t* word, int runs) {
    std::vector<double> ms;
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    for (int i = 0; i < runs; ++i) {
        wchar_t* text = nullptr;
        QueryPerformanceCounter(&a);
        int n = g_buffer(reinterpret_cast<const unsigned char*>(data.data()), int(data.size()), word, 90, false,
                         nullptr, &text);
        QueryPerformanceCounter(&b);
        g_free(text);
        if (n <= 0) return "error";
        ms.push_back(double(b.QuadPart - a.QuadPart) * 1000.0 / double(f.QuadPart));
    }
    std::sort(ms.begin(), ms.end());
    char out[96];
    std::snprintf(out, sizeof out, "%.3f %.3f %.3f", ms[ms.size() / 2], ms.front(), ms.back());
    return out;
}

// `callers` threads convert onto one target at once, several times each,
// the even ones the first file and the odd ones the second; the number of
// conversions that answered true.
struct ConcurrentCall {
    const std::string* data;
    const std::wstring* target;
    volatile LONG* done;
};

DWORD WINAPI ConvertEightTimes(void* p) {
    auto* c = static_cast<ConcurrentCall*>(p);
    for (int i = 0; i < 8; ++i)
        if (g_file(reinterpret_cast<const unsigned char*>(c->data->data()), int(c->data->size()), c->target->c_str()))
            InterlockedIncrement(c->done);
    return 0;
}

std::string Concurrent(const std::string& first, const std::string& second, const std::wstring& target, int callers) {
    volatile LONG done = 0;
    std::vector<ConcurrentCall> calls;
    for (int i = 0; i < callers; ++i) calls.push_back(ConcurrentCall{i % 2 ? &second : &first, &target, &done});
    std::vector<HANDLE> threads;
    for (ConcurrentCall& c : calls) threads.push_back(CreateThread(nullptr, 0, ConvertEightTimes, &c, 0, nullptr));
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    return std::to_string(done);
}

std::string Run(const std::vector<std::wstring>& a) {
    const std::wstring& op = a[0];
    if (op == L"file") {
        std::string data = ReadFileBytes(a[1]);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
        return g_file(p, int(data.size()), DriverArg(a, 2)) ? "1" : "0";
    }
    if (op == L"buffer")  // src word quality saveToo target out
        return Buffer(ReadFileBytes(a[1]), DriverArg(a, 2), _wtoi(a[3].c_str()), a[4] == L"1", DriverArg(a, 5), a[6]);
    if (op == L"truncations") return Truncations(ReadFileBytes(a[1]), a[2]);
    if (op == L"guards") return Guards(ReadFileBytes(a[1]), a[2]);
    if (op == L"makeemf") return MakeEmf(a[1]);
    if (op == L"emffile") return g_emfFile(DriverArg(a, 1), DriverArg(a, 2)) ? "1" : "0";
    if (op == L"emfbuffer") {  // base64-file word out
        std::wstring text = kbtest::Widen(ReadFileBytes(a[1]));
        wchar_t* r = g_emfBuffer(text.c_str(), DriverArg(a, 2));
        std::string narrow = r ? kbtest::Narrow(r) : std::string();
        g_free(r);
        kbtest::WriteFileBytes(a[3], narrow);
        return r ? "1" : "0";
    }
    if (op == L"concurrent") return Concurrent(ReadFileBytes(a[1]), ReadFileBytes(a[2]), a[3], _wtoi(a[4].c_str()));
    if (op == L"attributes") {  // path [value to set, hex]: the attributes afterwards, hex
        if (a.size() > 2) SetFileAttributesW(a[1].c_str(), wcstoul(a[2].c_str(), nullptr, 16));
        char hex[16];
        std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(GetFileAttributesW(a[1].c_str())));
        return hex;
    }
    if (op == L"bench") return Bench(ReadFileBytes(a[1]), DriverArg(a, 2), _wtoi(a[3].c_str()));
    return "unknown";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::printf("usage: images_tool SCRIPT\n");
        return 2;
    }
    g_lib = kbtest::DriverLibrary(L"KelmoBrowser.dll");
    g_free = KB_DRIVER_EXPORT(g_lib, freememory);
    g_file = KB_DRIVER_EXPORT(g_lib, tvr_convertimagefile);
    g_buffer = KB_DRIVER_EXPORT(g_lib, tvr_convertimagebuffer);
    g_emfFile = KB_DRIVER_EXPORT(g_lib, tvr_convertemf2imagefile);
    g_emfBuffer = KB_DRIVER_EXPORT(g_lib, tvr_convertemf2imagebuffer);
    kbtest::RunDriverScript(argv[1], Run);
    return 0;
}
