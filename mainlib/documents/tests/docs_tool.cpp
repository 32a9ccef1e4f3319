// A host-like driver for the peer tests: loads KelmoBrowser.dll by name,
// resolves each export by ordinal and by name, and runs a script of
// operations in one process (each Wine start is costly). One result line
// per operation. Lines: an operation name and tab-separated arguments.
#include <windows.h>

#include "export_table.h"
#include "kelmobrowser.h"
#include "zipapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

HMODULE g_lib;

// The export's ordinal in the fixed table.
unsigned TableOrdinal(const char* name) {
    for (const auto& library : kbtest::FixedExportTable())
        for (const auto& entry : library.exports)
            if (std::strcmp(entry.name, name) == 0) return entry.ordinal;
    std::printf("FATAL export %s is not in the fixed table\n", name);
    std::exit(3);
}

FARPROC Resolve(const char* name, unsigned ordinal) {
    FARPROC byName = GetProcAddress(g_lib, name);
    FARPROC byOrdinal = GetProcAddress(g_lib, MAKEINTRESOURCEA(ordinal));
    if (!byName || byName != byOrdinal) {
        std::printf("FATAL export %s @%u does not resolve both ways\n", name, ordinal);
        std::exit(3);
    }
    return byName;
}

// An export by its fixed ordinal and by name, typed from its declaration.
#define TOOL_EXPORT(fn) reinterpret_cast<decltype(&::fn)>(Resolve(#fn, TableOrdinal(#fn)))

std::wstring Widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

std::string ReadAll(const std::wstring& path) {
    std::string out;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

void WriteAll(const std::wstring& path, const void* p, size_t n) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return;
    fwrite(p, 1, n, f);
    fclose(f);
}

// "-" stands for a NULL argument, "" (an empty field) for an empty text.
const wchar_t* Arg(const std::vector<std::wstring>& a, size_t i) {
    if (i >= a.size() || a[i] == L"-") return nullptr;
    return a[i].c_str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_lib = LoadLibraryW(L"KelmoBrowser.dll");
    if (!g_lib) {
        std::printf("FATAL cannot load KelmoBrowser.dll\n");
        return 3;
    }
    auto freememory = TOOL_EXPORT(freememory);
    auto base64decode = TOOL_EXPORT(tvr_base64decode);
    auto base64encode = TOOL_EXPORT(tvr_base64encode);
    auto base64encodeex = TOOL_EXPORT(tvr_base64encodeex);
    auto compress = TOOL_EXPORT(tvr_compress);
    auto uncompress = TOOL_EXPORT(tvr_uncompress);
    auto compressfile = TOOL_EXPORT(tvr_compressfile);
    auto uncompressfile = TOOL_EXPORT(tvr_uncompressfile);
    auto compressfileex = TOOL_EXPORT(tvr_compressfileex);
    auto uncompressfileex = TOOL_EXPORT(tvr_uncompressfileex);
    auto compressfilepw = TOOL_EXPORT(tvr_compressfilepw);
    auto uncompressfilepw = TOOL_EXPORT(tvr_uncompressfilepw);

    std::ifstream script(argv[1], std::ios::binary);
    std::string line;
    while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::wstring> a;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) a.push_back(Widen(field));
        const std::wstring& op = a[0];
        std::string result;
        if (op == L"compressfile") {
            result = compressfile(Arg(a, 1), Arg(a, 2), _wtoi(a[3].c_str())) ? "1" : "0";
        } else if (op == L"uncompressfile") {
            result = uncompressfile(Arg(a, 1), Arg(a, 2), _wtoi(a[3].c_str())) ? "1" : "0";
        } else if (op == L"compressfileex") {
            result = compressfileex(Arg(a, 1), Arg(a, 2)) ? "1" : "0";
        } else if (op == L"uncompressfileex") {
            result = uncompressfileex(Arg(a, 1), Arg(a, 2)) ? "1" : "0";
        } else if (op == L"compressfilepw") {
            result = compressfilepw(Arg(a, 1), Arg(a, 2), Arg(a, 3)) ? "1" : "0";
        } else if (op == L"uncompressfilepw") {
            result = uncompressfilepw(Arg(a, 1), Arg(a, 2), Arg(a, 3)) ? "1" : "0";
        } else if (op == L"base64decode") {
            result = base64decode(Arg(a, 1), Arg(a, 2)) ? "1" : "0";
        } else if (op == L"base64encode" || op == L"base64encodeex") {
            // base64encodeex takes its text from a UTF-16LE file.
            char* text;
            if (op == L"base64encode") {
                text = base64encode(Arg(a, 1), Arg(a, 2));
            } else {
                std::string units = ReadAll(a[1]);
                std::wstring t(units.size() / 2, L'\0');
                if (!t.empty()) memcpy(&t[0], units.data(), t.size() * 2);
                text = base64encodeex(t.c_str(), Arg(a, 2));
            }
            if (!text) {
                result = "0";
            } else {
                WriteAll(a[3], text, strlen(text));
                freememory(text);
                result = "1";
            }
        } else if (op == L"compress" || op == L"uncompress") {
            // Text in and out as UTF-16LE files.
            std::string units = ReadAll(a[1]);
            std::wstring t(units.size() / 2, L'\0');
            if (!t.empty()) memcpy(&t[0], units.data(), t.size() * 2);
            wchar_t* out = (op == L"compress" ? compress : uncompress)(t.c_str(), _wtoi(a[2].c_str()));
            if (!out) {
                result = "0";
            } else {
                WriteAll(a[3], out, wcslen(out) * 2);
                freememory(out);
                result = "1";
            }
        } else if (op == L"codes") {
            // The reader's own codes: open, then each entry extracted under
            // the root to root\name (or to the target given).
            std::string pw = a.size() > 3 && a[3] != L"-" ? std::string(a[3].begin(), a[3].end()) : std::string();
            kb::ZipHandle* h = kb::UnzipOpen(a[1].c_str(), a.size() > 3 && a[3] != L"-" ? pw.c_str() : nullptr,
                                             a[2].c_str());
            if (!h) {
                char b[32];
                std::snprintf(b, sizeof b, "open=%X", kb::ZipReaderLastError());
                result = b;
            } else {
                kb::ZipItemInfo info;
                kb::UnzipGetItem(h, -1, &info);
                int count = info.index;
                char b[64];
                std::snprintf(b, sizeof b, "count=%d", count);
                result = b;
                for (int i = 0; i < count; ++i) {
                    uint32_t g = kb::UnzipGetItem(h, i, &info);
                    std::wstring name(info.name);
                    for (wchar_t& c : name)
                        if (c == L'/') c = L'\\';
                    std::wstring target = a[2] + L"\\" + name;
                    uint32_t x = g ? g : kb::UnzipExtractItem(h, i, target.c_str());
                    std::snprintf(b, sizeof b, " %X", x);
                    result += b;
                }
                kb::UnzipClose(h);
            }
        } else if (op == L"spans") {
            // The check of the entries' spans that runs before a whole
            // archive is extracted, with its code.
            kb::ZipHandle* h = kb::UnzipOpen(a[1].c_str(), nullptr, nullptr);
            char b[32];
            if (!h)
                std::snprintf(b, sizeof b, "open=%X", kb::ZipReaderLastError());
            else
                std::snprintf(b, sizeof b, "%X", kb::UnzipCheckEntries(h));
            if (h) kb::UnzipClose(h);
            result = b;
        } else {
            result = "unknown";
        }
        std::printf("%s\n", result.c_str());
        std::fflush(stdout);
    }
    return 0;
}
