// The request-head scan over any bytes: every position handed back lies
// inside the head and is consistent with the text there, the delimiter
// search agrees with a naive one, and a length read as a value is exactly
// its digits.
#include <cstdint>
#include <cstring>
#include <string>

#include "requesthead.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    // An exact-size copy, so ASan sees any read past the head.
    std::string owned(reinterpret_cast<const char*>(data), size);
    char* buf = new char[size ? size : 1];
    if (size) std::memcpy(buf, data, size);
    const int n = static_cast<int>(size);

    static const char kDelim[] = "\r\n\r\n";
    int p = khs::FindDelimiter(buf, n, kDelim, 4);
    size_t naive = owned.find(std::string(kDelim, 4));
    Check(p == (naive == std::string::npos ? -1 : static_cast<int>(naive)));
    const int end = p < 0 ? n : p;

    static const char* const kNames[] = {"Content-Length", "Origin", "Transfer-Encoding"};
    for (const char* name : kNames) {
        const int L = static_cast<int>(std::strlen(name));
        khs::HeaderValue h = khs::FindHeader(buf, end, name, L);
        if (h.namePos < 0) continue;
        Check(h.namePos >= 1 && h.namePos + L <= end && buf[h.namePos - 1] == '\n');
        for (int i = 0; i < L; ++i) Check(Lower(buf[h.namePos + i]) == Lower(name[i]));
        Check(h.valueStart > h.namePos + L && h.valueStart <= end && buf[h.valueStart - 1] == ':');
        Check(h.valueStart <= h.textStart && h.textStart <= h.valueEnd && h.valueEnd <= end);
        for (int i = h.valueStart; i < h.valueEnd; ++i) Check(buf[i] != '\r' && buf[i] != '\n');
        if (std::strcmp(name, "Content-Length") == 0) {
            long long v = -1;
            khs::LengthRead r = khs::ReadContentLength(buf + h.textStart, h.valueEnd - h.textStart, &v);
            if (r == khs::LengthRead::kValue) {
                Check(v >= 0 && v <= khs::kMaxBodyLength);
                long long again = 0;
                bool digit = false;
                for (int i = h.textStart; i < h.valueEnd; ++i) {
                    char c = buf[i];
                    if (c >= '0' && c <= '9') {
                        again = again * 10 + (c - '0');
                        digit = true;
                    } else {
                        Check(c == ' ' || c == '\t');
                    }
                }
                Check(digit && again == v);
            }
        }
    }
    // The length reading on the raw bytes too (not only a found value).
    long long v = 0;
    if (khs::ReadContentLength(buf, n, &v) == khs::LengthRead::kValue) Check(v >= 0 && v <= khs::kMaxBodyLength);
    delete[] buf;
    return 0;
}
