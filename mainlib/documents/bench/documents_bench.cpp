// Throughput of our deflate beside zlib at level 8 in the same process and
// build; of the exports as a host calls them (the library loaded by name,
// each export resolved by its fixed ordinal): an archive of many small files,
// extraction, a zlib file, base64 encoding and decoding of files; of plain
// reading of the same files under Wine; and the time of each step of
// archiving many small files. Prints one "key value" line per figure;
// bench.py puts them beside the peers.
#include <windows.h>

#include "kelmobrowser.h"

#include "core/deflate.h"
#include "core/zipcrc.h"
#include "core/zipwriter.h"
#include "zipapi.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

double Now() {
    static LARGE_INTEGER f = [] {
        LARGE_INTEGER x;
        QueryPerformanceFrequency(&x);
        return x;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

std::vector<uint8_t> ReadAll(const wchar_t* path) {
    std::vector<uint8_t> d;
    FILE* f = _wfopen(path, L"rb");
    if (!f) return d;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
    fclose(f);
    return d;
}

// A file listing one source path per line (ASCII).
std::vector<std::wstring> Listing(const wchar_t* path) {
    std::vector<uint8_t> listing = ReadAll(path);
    std::vector<std::wstring> sources;
    std::string line;
    for (uint8_t c : listing) {
        if (c == '\n') {
            if (!line.empty()) sources.emplace_back(line.begin(), line.end());
            line.clear();
        } else {
            line += char(c);
        }
    }
    return sources;
}

// The library as the host loads it: by name, each export by its ordinal
// (checked against the same export found by name).
struct Exports {
    HMODULE lib = LoadLibraryW(L"KelmoBrowser.dll");
    template <typename F>
    F Get(const char* name, WORD ordinal) {
        FARPROC byOrdinal = lib ? GetProcAddress(lib, MAKEINTRESOURCEA(ordinal)) : nullptr;
        if (!byOrdinal || byOrdinal != GetProcAddress(lib, name)) {
            std::fprintf(stderr, "KelmoBrowser.dll: %s is not at ordinal %u\n", name, unsigned(ordinal));
            std::exit(3);
        }
        return reinterpret_cast<F>(byOrdinal);
    }
    decltype(&::freememory) freememory = Get<decltype(&::freememory)>("freememory", 99);
    decltype(&::tvr_base64decode) base64decode = Get<decltype(&::tvr_base64decode)>("tvr_base64decode", 111);
    decltype(&::tvr_base64encode) base64encode = Get<decltype(&::tvr_base64encode)>("tvr_base64encode", 113);
    decltype(&::tvr_compressfileex) compressfileex = Get<decltype(&::tvr_compressfileex)>("tvr_compressfileex", 162);
    decltype(&::tvr_compressfilepw) compressfilepw = Get<decltype(&::tvr_compressfilepw)>("tvr_compressfilepw", 169);
    decltype(&::tvr_uncompressfilepw) uncompressfilepw =
        Get<decltype(&::tvr_uncompressfilepw)>("tvr_uncompressfilepw", 170);
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    std::wstring mode = argv[1];
    if (mode == L"deflate") {
        std::vector<uint8_t> d = ReadAll(argv[2]);
        double t0 = Now();
        uint8_t* out = nullptr;
        size_t outLen = 0;
        if (!kb::RawDeflateBuffer(d.data(), d.size(), &out, &outLen)) return 1;
        double t1 = Now();
        z_stream zs{};
        deflateInit2(&zs, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::vector<uint8_t> zo(deflateBound(&zs, uLong(d.size())));
        zs.next_in = d.data();
        zs.avail_in = uInt(d.size());
        zs.next_out = zo.data();
        zs.avail_out = uInt(zo.size());
        double t2 = Now();
        deflate(&zs, Z_FINISH);
        double t3 = Now();
        std::printf("input %zu\nours_bytes %zu\nours_s %.4f\nzlib8_bytes %lu\nzlib8_s %.4f\n", d.size(), outLen, t1 - t0,
                    zs.total_out, t3 - t2);
        deflateEnd(&zs);
        std::free(out);
    } else if (mode == L"unzip" && argc >= 4) {
        Exports x;
        double t0 = Now();
        bool ok = x.uncompressfilepw(argv[2], argv[3], nullptr);
        double t1 = Now();
        std::printf("unzip_ok %d\nunzip_s %.4f\n", int(ok), t1 - t0);
    } else if (mode == L"zlibfile" && argc >= 4) {
        // The export's plain zlib file: read, deflate, write.
        Exports x;
        double t0 = Now();
        bool ok = x.compressfileex(argv[2], argv[3]);
        double t1 = Now();
        std::printf("zlibfile_ok %d\nzlibfile_s %.4f\n", int(ok), t1 - t0);
    } else if (mode == L"base64files" && argc >= 5) {
        // The file exports: source to base64 file (the text also handed
        // back and freed), then that file decoded to another.
        Exports x;
        double t0 = Now();
        char* text = x.base64encode(argv[2], argv[3]);
        double t1 = Now();
        const bool encoded = text != nullptr;
        x.freememory(text);
        double t2 = Now();
        bool decoded = x.base64decode(argv[3], argv[4]);
        double t3 = Now();
        std::printf("base64_ok %d\nencode_s %.4f\ndecode_s %.4f\n", int(encoded && decoded), t1 - t0, t3 - t2);
    } else if (mode == L"steps" && argc >= 4) {
        // Where the time of an archive of many small files goes: the work
        // the writer does for each file, one step after the other on one
        // thread, each step timed on its own and summed over the files.
        std::vector<std::wstring> sources = Listing(argv[3]);
        enum { kOpen, kFirstUse, kInfo, kTimes, kRead, kClose, kDeflate, kCrc, kWrite, kSteps };
        static const char* const names[kSteps] = {"open", "first_use", "info", "times", "read",
                                                  "close", "deflate", "crc", "write"};
        double sum[kSteps] = {};
        HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::vector<uint8_t> data, packed, buffer;
        kb::DeflateWorkspace ws;
        kb::ZipDeflated deflated;
        bool ok = out != INVALID_HANDLE_VALUE;
        const double t0 = Now();
        for (const std::wstring& s : sources) {
            double a = Now();
            HANDLE f = CreateFileW(s.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            double b = Now();
            sum[kOpen] += b - a;
            if (f == INVALID_HANDLE_VALUE) {
                ok = false;
                continue;
            }
            // The first call on a new handle fetches its descriptor from the server.
            ok = GetFileType(f) == FILE_TYPE_DISK && ok;
            a = Now();
            sum[kFirstUse] += a - b;
            FILE_BASIC_INFO fi;
            LARGE_INTEGER length;
            ok = GetFileInformationByHandleEx(f, FileBasicInfo, &fi, sizeof fi) && GetFileSizeEx(f, &length) && ok;
            b = Now();
            sum[kInfo] += b - a;
            FILETIME ft;
            ft.dwLowDateTime = DWORD(fi.LastWriteTime.QuadPart);
            ft.dwHighDateTime = DWORD(fi.LastWriteTime.QuadPart >> 32);
            volatile uint32_t stamps = kb::FileTimeToDos(ft) + kb::FileTimeToUnixTime(ft) * 3;
            (void)stamps;
            a = Now();
            sum[kTimes] += a - b;
            data.resize(size_t(length.QuadPart) + 1);
            size_t have = 0;
            DWORD got = 0;
            for (;;) {
                if (data.size() - have < 4096) data.resize(data.size() * 2);
                if (!ReadFile(f, data.data() + have, DWORD(data.size() - have), &got, nullptr) || got == 0) break;
                have += got;
            }
            b = Now();
            sum[kRead] += b - a;
            CloseHandle(f);
            a = Now();
            sum[kClose] += a - b;
            ok = kb::DeflateAhead(data.data(), have, deflated, &ws) && ok;
            b = Now();
            sum[kDeflate] += b - a;
            volatile uint32_t crc = kb::ZipCrc32(0, data.data(), have);
            (void)crc;
            a = Now();
            sum[kCrc] += a - b;
            // Header and data into one buffer, written when full.
            buffer.resize(buffer.size() + 30 + 20 + 17);
            buffer.insert(buffer.end(), deflated.bytes.begin(), deflated.bytes.end());
            if (buffer.size() >= (256u << 10)) {
                DWORD put = 0;
                ok = WriteFile(out, buffer.data(), DWORD(buffer.size()), &put, nullptr) && ok;
                buffer.clear();
            }
            b = Now();
            sum[kWrite] += b - a;
        }
        DWORD put = 0;
        if (!buffer.empty()) ok = WriteFile(out, buffer.data(), DWORD(buffer.size()), &put, nullptr) && ok;
        const double t1 = Now();
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        std::printf("steps_ok %d\nfiles %zu\nsteps_s %.4f\n", int(ok), sources.size(), t1 - t0);
        for (int i = 0; i < kSteps; ++i) std::printf("%s_s %.4f\n", names[i], sum[i]);
    } else if ((mode == L"zip" || mode == L"ziproutine" || mode == L"readall") && argc >= 4) {
        std::vector<std::wstring> sources = Listing(argv[3]);
        // readall's optional thread count: 1 reads on this thread.
        const int threads = argc >= 5 ? std::max(1, _wtoi(argv[4])) : 1;
        if (mode == L"zip") {
            // As a host archives several files: their paths joined by "|".
            Exports x;
            std::wstring joined;
            for (const std::wstring& s : sources) joined += (joined.empty() ? L"" : L"|") + s;
            double t0 = Now();
            bool ok = x.compressfilepw(joined.c_str(), argv[2], nullptr);
            double t1 = Now();
            std::printf("zip_ok %d\nzip_s %.4f\n", int(ok), t1 - t0);
        } else if (mode == L"ziproutine") {
            // The writer's routine itself, without the export's checks.
            double t0 = Now();
            bool ok = kb::ZipFiles(argv[2], nullptr, sources);
            double t1 = Now();
            std::printf("routine_ok %d\nroutine_s %.4f\n", int(ok), t1 - t0);
        } else {
            // The least a program under Wine does for the same files: open
            // each, read it whole, close it, and write the bytes to one
            // output file, without compression; with several threads, each
            // takes the next file and appends it whole under a lock (the
            // order of the files in the output is then the threads').
            double t0 = Now();
            HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            std::atomic<bool> ok(out != INVALID_HANDLE_VALUE);
            std::atomic<size_t> next(0);
            std::mutex writing;
            auto reader = [&] {
                std::vector<uint8_t> buf(16384);
                for (size_t i; (i = next++) < sources.size();) {
                    HANDLE f = CreateFileW(sources[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                           nullptr);
                    if (f == INVALID_HANDLE_VALUE) {
                        ok = false;
                        continue;
                    }
                    size_t have = 0;
                    DWORD got = 0, put = 0;
                    for (;;) {
                        if (buf.size() - have < 4096) buf.resize(buf.size() * 2);
                        if (!ReadFile(f, buf.data() + have, DWORD(buf.size() - have), &got, nullptr) || got == 0) break;
                        have += got;
                    }
                    CloseHandle(f);
                    std::lock_guard<std::mutex> lock(writing);
                    if (have && !(WriteFile(out, buf.data(), DWORD(have), &put, nullptr) && put == have)) ok = false;
                }
            };
            std::vector<std::thread> more;
            for (int k = 1; k < threads; ++k) more.emplace_back(reader);
            reader();
            for (std::thread& t : more) t.join();
            if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
            double t1 = Now();
            std::printf("readall_ok %d\nreadall_s %.4f\n", int(ok.load()), t1 - t0);
        }
    }
    return 0;
}
