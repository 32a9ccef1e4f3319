// The documents exports as the host calls them (the library loaded by name,
// exports resolved by ordinal and name, returned blocks freed with
// freememory), and the archive handles and codecs directly.
#include <windows.h>

#include "core/base64.h"
#include "core/deflate.h"
#include "core/framed.h"
#include "core/zipreader.h"
#include "core/zipwriter.h"
#include "testkit.h"
#include "zipapi.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

using kbtest::ReadFileBytes;
using kbtest::TempDir;
using kbtest::WriteFileBytes;

namespace {

// The tests reach the library in two ways: through a table of exported functions, filled once and
// shared by the tests, and through the archive and codec classes linked in directly. Most work in
// a temporary folder of their own, write a source, run an operation and compare the bytes on disk
// or the numeric code. Archives are inspected by a small parser here that reads the ZIP records at
// fixed offsets, so the writer is not checked by its own reader. In-memory sinks and inputs stand
// in for files where an error must be provoked.
struct Lib {
    // Members are initialised in the order of declaration, and the initialisers below use h, so it
    // has to stay first.
    HMODULE h = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    // Name and ordinal are both given, so a change of either in the export table shows up here.
    // The pointer type is a plain cast the compiler cannot check against the library; it has to
    // follow the real signature by hand.
    void (*freememory)(void*) = kbtest::Export<void (*)(void*)>(h, "freememory", 99);
    bool (*b64decode)(const wchar_t*, const wchar_t*) =
        kbtest::Export<bool (*)(const wchar_t*, const wchar_t*)>(h, "tvr_base64decode", 111);
    bool (*b64decodeex)(const wchar_t*, const wchar_t*, int, HWND) =
        kbtest::Export<bool (*)(const wchar_t*, const wchar_t*, int, HWND)>(h, "tvr_base64decodeex", 112);
    char* (*b64encode)(const wchar_t*, const wchar_t*) =
        kbtest::Export<char* (*)(const wchar_t*, const wchar_t*)>(h, "tvr_base64encode", 113);
    char* (*b64encodeex)(const wchar_t*, const wchar_t*) =
        kbtest::Export<char* (*)(const wchar_t*, const wchar_t*)>(h, "tvr_base64encodeex", 114);
    wchar_t* (*compress)(const wchar_t*, int) = kbtest::Export<wchar_t* (*)(const wchar_t*, int)>(h, "tvr_compress", 155);
    wchar_t* (*uncompress)(const wchar_t*, int) =
        kbtest::Export<wchar_t* (*)(const wchar_t*, int)>(h, "tvr_uncompress", 156);
    bool (*compressfile)(const wchar_t*, const wchar_t*, int) =
        kbtest::Export<bool (*)(const wchar_t*, const wchar_t*, int)>(h, "tvr_compressfile", 157);
    bool (*uncompressfile)(const wchar_t*, const wchar_t*, int) =
        kbtest::Export<bool (*)(const wchar_t*, const wchar_t*, int)>(h, "tvr_uncompressfile", 158);
    bool (*compressfileex)(const wchar_t*, const wchar_t*) =
        kbtest::Export<bool (*)(const wchar_t*, const wchar_t*)>(h, "tvr_compressfileex", 162);
    bool (*uncompressfileex)(const wchar_t*, const wchar_t*) =
        kbtest::Export<bool (*)(const wchar_t*, const wchar_t*)>(h, "tvr_uncompressfileex", 163);
    bool (*compressfilepw)(const wchar_t*, const wchar_t*, const wchar_t*) =
        kbtest::Export<bool (*)(const wchar_t*, const wchar_t*, const wchar_t*)>(h, "tvr_compressfilepw", 169);
    bool (*uncompressfilepw)(const wchar_t*, const wchar_t*, const wchar_t*) =
        kbtest::Export<bool (*)(const wchar_t*, const wchar_t*, const wchar_t*)>(h, "tvr_uncompressfilepw", 170);
};

// The static object is built on the first call, so the library is loaded once and later calls only
// return the same table.
Lib& L() {
    static Lib lib;
    return lib;
}

// Takes over a block returned by an export: the text is copied first, then the block goes back
// through freememory. A null result becomes the text <null>, so that a refusal and an empty string
// compare differently.
std::string Take(char* p) {
    std::string s = p ? std::string(p) : std::string("<null>");
    L().freememory(p);
    return s;
}
std::wstring TakeW(wchar_t* p) {
    std::wstring s = p ? std::wstring(p) : std::wstring(L"<null>");
    L().freememory(p);
    return s;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Reads a little-endian value: the bytes 34 12 give 0x1234. The casts to uint8_t matter because
// char may be signed, and a byte such as 0x95 would otherwise be extended with ones. The caller
// makes sure that both bytes exist.
uint16_t U16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | uint32_t(U16(b, at + 2)) << 16; }

// Sets creation, access and write time to one instant, so a test does not depend on when it runs.
// ASSERT only leaves this function, not the test that called it; the failure is still recorded.
void SetTimes(const std::wstring& path, uint64_t unixSeconds) {
    HANDLE f = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // A FILETIME counts steps of 100 nanoseconds from 1601. The large constant is the distance to
    // 1970 in such steps, and one second is 10000000 of them.
    uint64_t v = 116444736000000000ull + unixSeconds * 10000000ull;
    FILETIME ft{DWORD(v), DWORD(v >> 32)};
    SetFileTime(f, &ft, &ft, &ft);
    CloseHandle(f);
}

// The inverse of the conversion in SetTimes. The division cuts off fractions of a second.
int64_t UnixOf(const FILETIME& ft) {
    return int64_t(((uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - 116444736000000000ull) / 10000000ull);
}

}  // namespace

// ------------------------------------------------------------------ base64

TEST(Base64, DecoderCasesAsDefined) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJD\n", "ABC"},                     // a partial last group is dropped
        {"=UJD", std::string("\xFD\x42\x43", 3)},  // "=" first counts as 63
        {"QQ==QUJD", std::string("A\0\0A", 4)},   // inner pads cut from the end
        {std::string("\xC3\xA9QQ"), std::string("\xFF\xF4\x10", 3)},  // bytes above 0x7F count as 63
    };
    for (const Case& c : cases) {
        // The length is passed explicitly and the result compared as a whole string, so the zero
        // bytes in the expected values take part in the comparison.
        std::vector<uint8_t> got = kb::Base64Decode(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes) << c.text;
    }
    // Line breaks after 76 characters count as characters and shift the rest.
    std::string data(100, 'x');
    // 100 bytes make 34 groups, so enc has 136 characters and ends in two pads.
    std::string enc = kb::Base64EncodeString(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    // The second piece takes 58 characters and leaves the two pads out. With the line break the
    // text again has 136 characters, whole groups, so the difference below comes from the shift
    // and not from a dropped group.
    std::string wrapped = enc.substr(0, 76) + "\r\n" + enc.substr(76, enc.size() - 78);
    std::vector<uint8_t> got = kb::Base64Decode(reinterpret_cast<const uint8_t*>(wrapped.data()), wrapped.size());
    EXPECT_NE(std::string(got.begin(), got.end()), data);
}

TEST(Base64, PerUnitUtf8AndPads) {
    EXPECT_EQ(kb::Base64EncodeString(reinterpret_cast<const uint8_t*>("A"), 1), "QQ==");
    EXPECT_EQ(kb::Base64EncodeString(reinterpret_cast<const uint8_t*>("AB"), 2), "QUI=");
    EXPECT_EQ(kb::Base64EncodeString(nullptr, 0), "");
    // A surrogate pair: each half is encoded on its own as three bytes, six in all, where standard
    // UTF-8 would use one sequence of four.
    const char16_t nonBmp[] = {0xD83D, 0xDE00};
    EXPECT_EQ(kb::EncodeUtf8PerUnit(nonBmp, 2), "\xED\xA0\xBD\xED\xB8\x80");
    const char16_t mixed[] = {u'a', 0xE9, 0xD55C};
    EXPECT_EQ(kb::EncodeUtf8PerUnit(mixed, 3), "a\xC3\xA9\xED\x95\x9C");
}

TEST(Base64, ExportsWriteAndReturn) {
    TempDir dir;
    const std::wstring src = dir / L"in.bin", out = dir / L"sub\\deeper\\out.txt";
    ASSERT_TRUE(WriteFileBytes(src, std::string("\x00\x01\xFFhello", 8)));
    // The output folders sub and deeper do not exist yet, so this also shows that the export
    // creates them. The same text is expected in the returned block and in the file.
    EXPECT_EQ(Take(L().b64encode(src.c_str(), out.c_str())), "AAH/aGVsbG8=");
    EXPECT_EQ(ReadFileBytes(out), "AAH/aGVsbG8=");
    EXPECT_TRUE(L().b64decode(out.c_str(), (dir / L"back.bin").c_str()));
    // The source starts with a zero byte and holds 0xFF, so the comparison uses an explicit length
    // of 8 to cover them.
    EXPECT_EQ(ReadFileBytes(dir / L"back.bin"), std::string("\x00\x01\xFFhello", 8));
    // Text through the per-unit UTF-8: U+00E9 is two bytes.
    EXPECT_EQ(Take(L().b64encodeex(L"\u00e9", (dir / L"t.txt").c_str())), "w6k=");
    // Empty source: decoding writes an empty file, encoding gives nothing.
    ASSERT_TRUE(WriteFileBytes(dir / L"empty", ""));
    EXPECT_TRUE(L().b64decode((dir / L"empty").c_str(), (dir / L"empty.out").c_str()));
    EXPECT_EQ(ReadFileBytes(dir / L"empty.out"), "");
    EXPECT_EQ(Take(L().b64encode((dir / L"empty").c_str(), (dir / L"e.b64").c_str())), "<null>");
    // Refusals: missing arguments, a missing source, a target without '\'.
    EXPECT_FALSE(L().b64decode(nullptr, out.c_str()));
    EXPECT_FALSE(L().b64decode(L"", out.c_str()));
    EXPECT_FALSE(L().b64decode((dir / L"missing").c_str(), out.c_str()));
    EXPECT_FALSE(L().b64decode(src.c_str(), L"relative.bin"));
    EXPECT_EQ(Take(L().b64encode(src.c_str(), L"relative.b64")), "<null>");
    EXPECT_EQ(Take(L().b64encodeex(L"x", L"relative.b64")), "<null>");
    EXPECT_EQ(Take(L().b64encodeex(L"", (dir / L"t.txt").c_str())), "<null>");
    // A refused relative target must not appear in the working directory either, whatever the
    // return value said.
    EXPECT_EQ(GetFileAttributesW(L"relative.bin"), INVALID_FILE_ATTRIBUTES);
    // A drive-rooted target that does not exist yet is written without asking.
    const std::wstring saved = dir / L"saved\\x.bin";
    // This export takes the base64 text itself where b64decode takes the path of a file holding
    // it; aGk= is the two letters hi.
    EXPECT_TRUE(L().b64decodeex(L"aGk=", saved.c_str(), 2, nullptr));
    EXPECT_EQ(ReadFileBytes(saved), "hi");
    EXPECT_FALSE(L().b64decodeex(L"", saved.c_str(), 0, nullptr));
    EXPECT_FALSE(L().b64decodeex(nullptr, saved.c_str(), 0, nullptr));
}

// ------------------------------------------------------------- framed data

TEST(Framed, TextExportsRoundTripAndRefuse) {
    EXPECT_EQ(TakeW(L().compress(L"", 1)), L"<null>");
    EXPECT_EQ(TakeW(L().compress(nullptr, 1)), L"<null>");
    // One letter with the header: the masked header, then zlib of 41 00.
    std::wstring a = TakeW(L().compress(L"A", 1));
    // The narrowed temporary lives until the end of this full expression, which covers the
    // decoder's reads. Base64 is plain ASCII, so a.size() counts the same characters in both
    // strings.
    std::vector<uint8_t> bytes = kb::Base64Decode(reinterpret_cast<const uint8_t*>(std::string(a.begin(), a.end()).data()), a.size());
    // Stops the test before the loop and the pointer arithmetic below read beyond a block that is
    // too short.
    ASSERT_GT(bytes.size(), 14u);
    std::string hdr;
    // The 14 header bytes are stored under a one-byte XOR mask, so applying the mask again gives
    // back the readable text.
    for (int i = 0; i < 14; ++i) hdr += char(bytes[i] ^ kb::CompressionFrameHeader::kFrameMask);
    EXPECT_EQ(hdr, "tevran02000000");
    uLongf n = 16;
    uint8_t plain[16];
    // This is zlib's own function, not the export: an independent reader confirms that a normal
    // zlib stream follows the header. n goes in as the room in plain and comes back as the number
    // of bytes written.
    ASSERT_EQ(uncompress(plain, &n, bytes.data() + 14, uLong(bytes.size() - 14)), Z_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 2), std::string("A\0", 2));
    // Highly compressible text restores with and without the header (the
    // expansion is not guessed); a text made without the header is refused
    // with it; only the flag's low byte counts.
    const std::wstring texts[] = {L"A", std::wstring(1000, L'A'), std::wstring(200000, L'\uD55C'), L"x\u00e9\u4e2d"};
    for (const std::wstring& t : texts) {
        // 0x100 is nonzero as a whole, but its low byte is 0, so it stands for the form without a
        // header.
        for (int flag : {0, 1, 0x100}) {
            std::wstring c = TakeW(L().compress(t.c_str(), flag));
            EXPECT_EQ(TakeW(L().uncompress(c.c_str(), flag)), t) << t.size() << " flag " << flag;
        }
        std::wstring plainC = TakeW(L().compress(t.c_str(), 0));
        EXPECT_EQ(TakeW(L().uncompress(plainC.c_str(), 1)), L"<null>");
    }
    EXPECT_EQ(TakeW(L().uncompress(L"", 1)), L"<null>");
    EXPECT_EQ(TakeW(L().uncompress(L"@@@@", 0)), L"<null>");
}

TEST(Framed, HeaderLengthIsABoundNeverAnAllocation) {
    // The tests below keep this one stream and change only the length the header claims, or where
    // the data is cut off.
    const std::string data(5000, 'q');
    std::vector<uint8_t> framed;
    ASSERT_TRUE(kb::CompressFramed(reinterpret_cast<const uint8_t*>(data.data()), data.size(), framed, true));
    // The claimed length may exceed the real one within limits: 9000 for 5000 bytes works and
    // still yields 5000, while 4999 is one too few. The huge values have to be refused and not
    // turned into a buffer of that size.
    struct Case {
        uint32_t length;
        bool ok;
    } cases[] = {{5000, true}, {9000, true}, {4999, false}, {0, false}, {0xFFFFFFFEu, false}, {0xFFFFFFFFu, false},
                 {0x7FFFFFFFu, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> f = framed, out;
        // Overwrites the 14 header bytes in a fresh copy; the compressed stream behind them stays
        // as it was.
        kb::CompressionFrameHeader::Build(c.length, f.data());
        EXPECT_EQ(kb::UncompressFramed(f.data(), f.size(), out, true), c.ok) << c.length;
        if (c.ok) EXPECT_EQ(out.size(), data.size());
    }
    // Truncated streams fail at every length.
    for (size_t cut = 14; cut < framed.size(); ++cut) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(kb::UncompressFramed(framed.data(), cut, out, true)) << cut;
    }
    std::vector<uint8_t> out;
    // 13 bytes are one less than a header, so the length has to be checked before the header is
    // read.
    EXPECT_FALSE(kb::UncompressFramed(framed.data(), 13, out, true));
    // The core function accepts empty input, whereas the text export above returns null for it;
    // the refusal belongs to the export.
    EXPECT_TRUE(kb::CompressFramed(nullptr, 0, out, true));
}

TEST(Framed, FileExports) {
    TempDir dir;
    const std::wstring src = dir / L"in.txt";
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 50) + "\n";
    ASSERT_TRUE(WriteFileBytes(src, text));
    // A flag of 1 selects the framed form; the calls with 0 further down make a ZIP archive
    // instead.
    EXPECT_TRUE(L().compressfile(src.c_str(), (dir / L"in.fr").c_str(), 1));
    EXPECT_TRUE(L().uncompressfile((dir / L"in.fr").c_str(), (dir / L"back.txt").c_str(), 1));
    EXPECT_EQ(ReadFileBytes(dir / L"back.txt"), text);
    // A byte-order mark in front is skipped and written back.
    ASSERT_TRUE(WriteFileBytes(dir / L"bom.fr", "\xEF\xBB\xBF" + ReadFileBytes(dir / L"in.fr")));
    // The low byte of 0x101 is 1, so this flag still asks for the header.
    EXPECT_TRUE(L().uncompressfile((dir / L"bom.fr").c_str(), (dir / L"bom.txt").c_str(), 0x100 | 1));
    EXPECT_EQ(ReadFileBytes(dir / L"bom.txt"), "\xEF\xBB\xBF" + text);
    // Plain zlib files: a tiny one grows and still works; ratios far beyond
    // any fixed guess restore.
    ASSERT_TRUE(WriteFileBytes(dir / L"five", "12345"));
    EXPECT_TRUE(L().compressfileex((dir / L"five").c_str(), (dir / L"five.z").c_str()));
    // zlib adds two header bytes and a four-byte checksum to the deflate data, so five bytes
    // cannot get smaller.
    EXPECT_GT(ReadFileBytes(dir / L"five.z").size(), 5u);
    EXPECT_TRUE(L().uncompressfileex((dir / L"five.z").c_str(), (dir / L"five.out").c_str()));
    EXPECT_EQ(ReadFileBytes(dir / L"five.out"), "12345");
    // Three million zero bytes shrink to a few kilobytes, so an output buffer sized as a modest
    // multiple of the input would be too small.
    ASSERT_TRUE(WriteFileBytes(dir / L"zeros", std::string(3000000, '\0')));
    EXPECT_TRUE(L().compressfileex((dir / L"zeros").c_str(), (dir / L"zeros.z").c_str()));
    EXPECT_TRUE(L().uncompressfileex((dir / L"zeros.z").c_str(), (dir / L"zeros.out").c_str()));
    EXPECT_EQ(ReadFileBytes(dir / L"zeros.out").size(), 3000000u);
    // An archive path naming its own source is refused before the source
    // is truncated.
    ASSERT_TRUE(WriteFileBytes(dir / L"self.zip", "precious"));
    // The two paths differ only in case, which Windows treats as the same file; a plain comparison
    // of the strings would miss it.
    EXPECT_FALSE(L().compressfile((dir / L"self.zip").c_str(), (dir / L"SELF.ZIP").c_str(), 0));
    // Sources are joined with '|'. The archive's own path comes second, so the check has to look
    // at the whole list and not just at its first item.
    const std::wstring selfList = (dir / L"five") + L"|" + (dir / L"self.zip");
    EXPECT_FALSE(L().compressfilepw(selfList.c_str(), (dir / L"self.zip").c_str(), L"pw"));
    EXPECT_EQ(ReadFileBytes(dir / L"self.zip"), "precious");
    // Refusals: missing or empty sources, corrupt data.
    ASSERT_TRUE(WriteFileBytes(dir / L"empty", ""));
    EXPECT_FALSE(L().compressfileex((dir / L"empty").c_str(), (dir / L"e.z").c_str()));
    EXPECT_FALSE(L().compressfile((dir / L"empty").c_str(), (dir / L"e.fr").c_str(), 1));
    // The source is ordinary text, so it is neither a zlib stream here nor framed data in the next
    // line.
    EXPECT_FALSE(L().uncompressfileex((dir / L"in.txt").c_str(), (dir / L"x.out").c_str()));
    EXPECT_FALSE(L().uncompressfile((dir / L"in.txt").c_str(), (dir / L"x.out").c_str(), 1));
    EXPECT_FALSE(L().compressfile((dir / L"missing").c_str(), (dir / L"m.zip").c_str(), 0));
    EXPECT_FALSE(L().uncompressfilepw((dir / L"missing.zip").c_str(), dir.path().c_str(), L"pw"));
}

// ------------------------------------------------------------------ writer

namespace {

// Reads a finished archive from its end, as ZIP requires: the end record gives the position of the
// central directory, and the headers there are walked one by one. It expects a complete archive
// without a comment, because the end record is taken to be the last 22 bytes; it does not check
// signatures.
struct Archive {
    std::string bytes;
    // Central headers in order: offset of each.
    std::vector<size_t> central;
    explicit Archive(const std::string& b) : bytes(b) {
        size_t end = b.size() - 22;
        // Offset 16 of the end record holds the start of the central directory, and offset 10 in
        // the loop condition the number of entries.
        size_t cd = U32(b, end + 16);
        for (size_t i = 0, at = cd; i < U16(b, end + 10); ++i) {
            central.push_back(at);
            // A central header has 46 fixed bytes followed by name, extra field and comment, whose
            // lengths stand at 28, 30 and 32. A 5-byte name with no extra and no comment puts the
            // next header 51 bytes on.
            at += 46 + U16(b, at + 28) + U16(b, at + 30) + U16(b, at + 32);
        }
    }
    std::string Name(size_t i) const { return bytes.substr(central[i] + 46, U16(bytes, central[i] + 28)); }
    // The high half holds the Unix mode, the low byte the DOS attributes.
    uint32_t External(size_t i) const { return U32(bytes, central[i] + 38); }
    uint16_t Flags(size_t i) const { return U16(bytes, central[i] + 8); }
    uint16_t Method(size_t i) const { return U16(bytes, central[i] + 10); }
    // Time is stored first and date second, so the date ends up in the high half, the same packing
    // that FileTimeToDos returns.
    uint32_t Dos(size_t i) const { return U16(bytes, central[i] + 12) | uint32_t(U16(bytes, central[i] + 14)) << 16; }
    // Follows the offset at 42 to the local header, where the extra field starts after 30 fixed
    // bytes and the name. Five bytes more skip its identifier, its size and a flag byte. This
    // counts on the timestamp field being the first extra field.
    uint32_t UtModify(size_t i) const {
        size_t local = U32(bytes, central[i] + 42);
        return U32(bytes, local + 30 + U16(bytes, local + 26) + 5);
    }
};

}  // namespace

TEST(ZipWriter, CodesNamesMethodsAndTheEmptyArchive) {
    TempDir dir;
    const std::wstring zip = dir / L"a.zip", src = dir / L"src.txt";
    ASSERT_TRUE(WriteFileBytes(src, "data data data"));
    kb::ZipHandle* h = kb::ZipCreate(zip.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    // The argument errors all give 0x10000. None of them may add an entry or spoil the handle,
    // which the count of exactly eight entries at the end confirms.
    EXPECT_EQ(kb::ZipAddFile(nullptr, L"x", src.c_str()), 0x10000u);
    EXPECT_EQ(kb::ZipAddFile(h, L"", src.c_str()), 0x10000u);
    EXPECT_EQ(kb::ZipAddFile(h, nullptr, src.c_str()), 0x10000u);
    EXPECT_EQ(kb::ZipAddFile(h, std::wstring(260, L'n').c_str(), src.c_str()), 0x10000u);
    EXPECT_EQ(kb::ZipAddFile(h, L"x", nullptr), 0x10000u);
    // A source that cannot be opened has a code of its own, 0x200, apart from the argument errors.
    EXPECT_EQ(kb::ZipAddFile(h, L"x", (dir / L"missing").c_str()), 0x200u);
    const wchar_t* names[] = {L"a\\b\\c.txt", L"pack.TAR.GZ", L"x.ZIP", L"photo.jpg", L"dir.zip/file", L"same", L"same",
                              std::wstring(259, L'n').c_str()};
    std::wstring longName(259, L'n');
    // The pointer has to come from a string that outlives the loop below. 259 characters are the
    // longest name accepted; the call with 260 above was refused.
    names[7] = longName.c_str();
    for (const wchar_t* n : names) EXPECT_EQ(kb::ZipAddFile(h, n, src.c_str()), 0u) << kbtest::Narrow(n);
    kb::ZipHandle* reader = kb::UnzipOpen(zip.c_str(), nullptr, nullptr);
    EXPECT_EQ(reader, nullptr);  // nothing readable before the close
    EXPECT_EQ(kb::ZipClose(h), 0u);
    Archive a(ReadFileBytes(zip));
    ASSERT_EQ(a.central.size(), 8u);
    const char* stored[] = {"a/b/c.txt", "pack.TAR.GZ", "x.ZIP", "photo.jpg", "dir.zip/file", "same", "same"};
    // Method 8 is deflate and 0 is stored. The archive extensions are stored whatever their case,
    // photo.jpg is still deflated, and dir.zip/file shows that an extension in a folder name does
    // not count.
    const int methods[] = {8, 0, 0, 8, 8, 8, 8};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(a.Name(size_t(i)), stored[i]);
        EXPECT_EQ(a.Method(size_t(i)), methods[i]) << stored[i];
        EXPECT_EQ(a.Flags(size_t(i)), methods[i] == 8 ? 2 : 0) << stored[i];
    }
    EXPECT_EQ(a.Name(7).size(), 259u);

    // The empty archive is the end record alone.
    const std::wstring empty = dir / L"empty.zip";
    h = kb::ZipCreate(empty.c_str(), "pw");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kb::ZipClose(h), 0u);
    // Signature and zeros make the 22 bytes of an end record. The password given to ZipCreate
    // leaves no trace, as there is no entry to encrypt.
    EXPECT_EQ(ReadFileBytes(empty), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    // Wrong kinds and null handles.
    kb::ZipHandle* r = kb::UnzipOpen(empty.c_str(), nullptr, dir.path().c_str());
    ASSERT_NE(r, nullptr);
    // A handle opened for reading is refused by the writing calls with 0x80000, which differs from
    // the 0x10000 of a null handle. The refused ZipClose must leave it usable, since it is read
    // and closed properly below.
    EXPECT_EQ(kb::ZipAddFile(r, L"x", src.c_str()), 0x80000u);
    EXPECT_EQ(kb::ZipClose(r), 0x80000u);
    kb::ZipItemInfo info;
    EXPECT_EQ(kb::UnzipGetItem(r, -1, &info), 0u);
    EXPECT_EQ(info.index, 0);
    EXPECT_EQ(kb::UnzipClose(r), 0u);
    EXPECT_EQ(kb::ZipClose(nullptr), 0x10000u);
    EXPECT_EQ(kb::UnzipClose(nullptr), 0x10000u);
    // Opening fails without a handle to ask, so the reason is fetched from ZipWriterLastError.
    EXPECT_EQ(kb::ZipCreate((dir / L"no\\such\\folder.zip").c_str(), nullptr), nullptr);
    EXPECT_EQ(kb::ZipWriterLastError(), 0x200u);
}

TEST(ZipWriter, AttributesFromTheSource) {
    TempDir dir;
    // A minimal program image: MZ at the start, the offset 100 in byte 60, and the PE signature at
    // that offset. Only these three places are filled in.
    std::string exe(200, '\0');
    exe[0] = 'M';
    exe[1] = 'Z';
    exe[60] = 100;
    exe.replace(100, 4, std::string("PE\0\0", 4));
    std::string notExe = exe;
    notExe.replace(100, 4, "PX\0\0");
    // In the high half 0x8100, 0x8180 and 0x81C0 are a regular file with owner rights r, rw and
    // rwx. The low byte repeats the Windows bits: read-only 1, hidden 2, archive 0x20. The execute
    // right depends on the content, so fake.exe and the two-byte short.exe do not get it.
    struct Case {
        const wchar_t* name;
        std::string content;
        DWORD attributes;
        uint32_t external;
    } cases[] = {
        {L"ro.txt", "x", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 0x81000021u},
        {L"rw.txt", "x", FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
        {L"hidden.txt", "x", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, 0x81800022u},
        {L"prog.exe", exe, FILE_ATTRIBUTE_ARCHIVE, 0x81C00020u},
        {L"fake.exe", notExe, FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
        {L"short.exe", "MZ", FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
    };
    const std::wstring zip = dir / L"attr.zip";
    kb::ZipHandle* h = kb::ZipCreate(zip.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileBytes(dir / c.name, c.content));
        // Attributes are set after the content, since a read-only file could not be opened for
        // writing.
        ASSERT_TRUE(SetFileAttributesW((dir / c.name).c_str(), c.attributes));
        EXPECT_EQ(kb::ZipAddFile(h, c.name, (dir / c.name).c_str()), 0u);
    }
    EXPECT_EQ(kb::ZipClose(h), 0u);
    Archive a(ReadFileBytes(zip));
    // Compares by position, so the entries must appear in the archive in the order in which they
    // were added.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(a.External(i), cases[i].external) << kbtest::Narrow(cases[i].name);
    // Windows does not delete a read-only file, so the attributes are reset before the temporary
    // folder goes out of scope.
    for (const Case& c : cases) SetFileAttributesW((dir / c.name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

namespace {

// A file in memory with a write position. Writing in the middle replaces bytes and the string
// grows only at its end, so a writer can go back to fill in a header without losing what follows.
struct VecSink : kb::ZipSink {
    std::string bytes;
    size_t pos = 0;
    uint32_t Write(const uint8_t* d, uint32_t c) override {
        if (pos + c > bytes.size()) bytes.resize(pos + c);
        std::memcpy(&bytes[pos], d, c);
        pos += c;
        return c;
    }
    bool CanSeek() const override { return true; }
    bool Seek(uint64_t off) override {
        pos = size_t(off);
        // The end itself is a valid position, because that is where writing continues after a
        // header has been fixed.
        return off <= bytes.size();
    }
};

// An input over a string that can fail on request. Read returns the number of bytes copied, 0 at
// the end and -1 for an error, so a failure cannot be mistaken for the end of the data.
struct StrInput : kb::ZipInput {
    std::string s;
    size_t at = 0;
    int failAfter = -1;  // a read error once this many bytes were delivered
    int Read(uint8_t* b, uint32_t n) override {
        // Checked before the read, so the last successful one may pass the limit: with failAfter
        // 40000 and reads of 16384 bytes, 49152 are delivered before the error.
        if (failAfter >= 0 && at >= size_t(failAfter)) return -1;
        size_t k = std::min<size_t>(n, s.size() - at);
        std::memcpy(b, s.data() + at, k);
        at += k;
        return int(k);
    }
};

}  // namespace

TEST(ZipWriter, LimitsAndReadErrorsAreRefusedNotWrapped) {
    // The two extensions take the two ways through the writer: .txt is deflated, .zip is stored.
    for (const char* name : {"big.txt", "big.zip"}) {
        // A source that fails while read is a failed entry, never a short one.
        VecSink sink;
        kb::ZipWriter w(&sink, nullptr, nullptr);
        StrInput in;
        in.s = std::string(100000, 'r');
        in.failAfter = 40000;
        kb::ZipSourceInfo info;
        info.size = int64_t(in.s.size());
        // The declared size matches the string, so the read error alone can be the cause of the
        // failure.
        EXPECT_EQ(w.Add(name, &in, info), 0x400u) << name;
        // Sizes of 4 GiB and more need ZIP64.
        StrInput small;
        small.s = "abc";
        // The input holds three bytes; the declared size alone has to be enough for the refusal.
        // The code 0x200 also shows that the read error before did not block the writer.
        info.size = int64_t(0x100000000ll);
        EXPECT_EQ(w.Add(name, &small, info), 0x200u);
    }
    // An archive that would pass 4 GiB.
    VecSink sink;
    kb::ZipWriter w(&sink, nullptr, nullptr);
    // Pretends that all but 256 bytes of the 4 GiB range are used, so a stored entry of 1000 bytes
    // crosses the limit without gigabytes being written.
    w.SetBytesWrittenForTest(0xFFFFFF00ull);
    StrInput in;
    in.s = std::string(1000, 'x');
    kb::ZipSourceInfo info;
    info.size = 1000;
    EXPECT_EQ(w.Add("x.zip", &in, info), 0x400u);
    // The 65536th entry.
    VecSink many;
    kb::ZipWriter m(&many, nullptr, nullptr);
    // 65535 is the largest number that fits the 16-bit entry count of the end record. Empty stored
    // entries keep the loop cheap.
    for (int i = 0; i < 65535; ++i) {
        StrInput e;
        kb::ZipSourceInfo ei;
        ei.size = 0;
        ASSERT_EQ(m.Add("e.zip", &e, ei), 0u) << i;
    }
    StrInput e;
    kb::ZipSourceInfo ei;
    ei.size = 0;
    EXPECT_EQ(m.Add("e.zip", &e, ei), 0x10000u);
    // The refused entry does not spoil the archive; the 65535 accepted ones can still be finished.
    EXPECT_EQ(m.Finish(), 0u);
}

namespace {
// CanSeek still says true, so the writer relies on going back to the header and only then meets
// the failure.
struct NoSeekBack : VecSink {
    bool Seek(uint64_t) override { return false; }
};
// Takes the place of the random source with the bytes 0, 1, 2 and so on, which makes encrypted
// output repeatable.
bool Counting(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i);
    return true;
}
// Reports that no random bytes could be had; the writer must then give up instead of using the
// untouched buffer.
bool Failing(uint8_t*, size_t) { return false; }
}  // namespace

TEST(ZipWriter, StickyErrorsDescriptorsAndTheRandomSource) {
    // A failed seek for the header fix-up sticks.
    NoSeekBack sink;
    kb::ZipWriter w(&sink, nullptr, nullptr);
    StrInput a;
    a.s = "abc";
    kb::ZipSourceInfo info;
    info.size = 3;
    // The data itself was written; the error is the failed return to the local header.
    EXPECT_EQ(w.Add("a.txt", &a, info), 0x2000000u);
    StrInput b;
    b.s = "abc";
    // The second input is faultless, but the writer now answers with 0x40000: after a failed seek
    // the position in the archive is no longer known.
    EXPECT_EQ(w.Add("b.txt", &b, info), 0x40000u);
    // A stored encrypted entry whose size changed while read.
    VecSink enc;
    kb::ZipWriter e(&enc, "pw", Counting);
    StrInput c;
    c.s = "12345";
    // Ten bytes are declared but the input delivers five.
    info.size = 10;
    EXPECT_EQ(e.Add("c.zip", &c, info), 0x4000000u);
    // With the right size: flags 9, the header's last byte from the DOS
    // time, a descriptor whose compressed size counts the 12 header bytes.
    VecSink ok;
    kb::ZipWriter o(&ok, "pw", Counting);
    StrInput d;
    d.s = "12345";
    info.size = 5;
    // The low half 0x7B21 is the DOS time; its high byte 0x7B is the check byte expected at the
    // end of the encryption header.
    info.dosDateTime = 0x5A3C7B21;
    ASSERT_EQ(o.Add("d.zip", &d, info), 0u);
    ASSERT_EQ(o.Finish(), 0u);
    const std::string& z = ok.bytes;
    // Flags 9 are bit 0 for encryption and bit 3 for a descriptor after the data. With the
    // descriptor the checksum field at offset 14 stays 0.
    EXPECT_EQ(U16(z, 6), 9);
    EXPECT_EQ(U32(z, 14), 0u);
    EXPECT_EQ(U32(z, 18), 17u);
    // 30 fixed bytes, 5 for the name d.zip and 17 of extra field; the encrypted data starts behind
    // them.
    const size_t data = 30 + 5 + 17;
    kb::ZipCryptoKeys keys;
    keys.Reset("pw");
    uint8_t last = 0;
    // Each decrypted byte changes the keys for the next, so all 12 have to be run through in order
    // although only the last is compared.
    for (size_t i = 0; i < 12; ++i) last = keys.Decrypt(uint8_t(z[data + i]));
    EXPECT_EQ(last, 0x7B);
    // The descriptor follows the 17 encrypted bytes directly: signature, checksum, then the
    // compressed size at offset 8.
    EXPECT_EQ(U32(z, data + 17), 0x08074B50u);
    EXPECT_EQ(U32(z, data + 17 + 8), 17u);
    // No random source, no encrypted entry (never a fixed header).
    VecSink none;
    kb::ZipWriter n(&none, "pw", Failing);
    StrInput f;
    f.s = "x";
    info.size = 1;
    EXPECT_EQ(n.Add("f.txt", &f, info), 0x400u);
}

TEST(ZipWriter, DeflateAcrossWindowAndBlockBoundaries) {
    std::string text;
    // The numbers vary while the words repeat, which gives matches of many lengths and distances
    // instead of one endless run.
    for (int i = 0; text.size() < 400000; ++i) text += "entry " + std::to_string(i * 7919 % 1000) + " of the list; ";
    uint32_t seed = 1;
    std::string noise(200000, '\0');
    // A generator with a fixed seed, so a failure can be repeated. The unsigned product wraps on
    // purpose, and the top byte is used because the low bits of such a generator follow short
    // cycles.
    for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
    // The sizes sit just below, on and above limits of the format: 258 is the longest match, 32768
    // the window and 65535 the largest stored block. The small ones cover input too short for a
    // match.
    const size_t sizes[] = {0, 1, 2, 3, 257, 258, 259, 32767, 32768, 32769, 65273, 65274, 65275, 65535, 65536, 65537, 131072, 400000};
    for (const std::string* src : {&text, &noise}) {
        for (size_t n : sizes) {
            // The noise is only 200000 bytes long, so the last size is cut down to that for it.
            n = std::min(n, src->size());
            uint8_t* out = nullptr;
            size_t outLen = 0;
            ASSERT_TRUE(kb::RawDeflateBuffer(reinterpret_cast<const uint8_t*>(src->data()), n, &out, &outLen));
            // One byte more than expected leaves room for output that is too long to show up, and
            // keeps the buffer non-empty when n is 0.
            std::string back(n + 1, '\0');
            z_stream zs{};
            // Negative window bits make zlib expect raw deflate without header and checksum, with
            // the full 32 KiB window.
            inflateInit2(&zs, -15);
            zs.next_in = out;
            zs.avail_in = uInt(outLen);
            zs.next_out = reinterpret_cast<Bytef*>(&back[0]);
            zs.avail_out = uInt(back.size());
            // All the input and enough room are there at once, so a single call has to reach the
            // end of the stream; a missing final block would give another code.
            EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END) << n;
            inflateEnd(&zs);
            back.resize(zs.total_out);
            EXPECT_EQ(back, src->substr(0, n)) << n;
            // Noise cannot shrink, so the growth is bounded: 5 bytes for each started block of
            // 16383 and 8 in reserve. For 65536 bytes that is 5 * 5 + 8, or 33 bytes at most.
            if (src == &noise) EXPECT_LE(outLen, n + 5 * (n / 16383 + 1) + 8) << n;  // stored blocks
            std::free(out);
        }
    }
    std::string zeros(20000000, '\0');
    uint8_t* out = nullptr;
    size_t outLen = 0;
    ASSERT_TRUE(kb::RawDeflateBuffer(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size(), &out, &outLen));
    // Deflate can reach a little over 1000 to 1 on such data; 900 to 1 means at most 22222 bytes
    // and needs the longest matches throughout.
    EXPECT_LT(outLen, zeros.size() / 900);
    std::free(out);
}

// ------------------------------------------------------------------ reader

TEST(ZipReader, AttributesCodesAndTargets) {
    // Read-only comes from the DOS bit or from a Unix mode without owner write, as in 0x8100. A
    // mode of 0 says nothing and does not make the file read-only. 0x41ED is a Unix folder, so it
    // gets 0x10. The bit 0x80 is set in every result.
    struct Case {
        uint32_t external, attributes;
    } cases[] = {{0x00000001, 0x81}, {0x81000000, 0x81}, {0x81800020, 0xA0}, {0x00000010, 0x90},
                 {0x41ED0000, 0x90}, {0x00000026, 0xA6}, {0, 0x80}};
    for (const Case& c : cases) EXPECT_EQ(kb::WindowsAttributesFromExternal(c.external), c.attributes) << c.external;

    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / L"empty.txt", ""));
    ASSERT_TRUE(WriteFileBytes(dir / L"b.txt", "bee"));
    SetTimes(dir / L"b.txt", 1600000000);
    const std::wstring zip = dir / L"r.zip";
    kb::ZipHandle* w = kb::ZipCreate(zip.c_str(), nullptr);
    ASSERT_EQ(kb::ZipAddFile(w, L"empty.txt", (dir / L"empty.txt").c_str()), 0u);
    ASSERT_EQ(kb::ZipAddFile(w, L"a/b.txt", (dir / L"b.txt").c_str()), 0u);
    ASSERT_EQ(kb::ZipClose(w), 0u);
    const std::wstring root = dir / L"root";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    kb::ZipHandle* r = kb::UnzipOpen(zip.c_str(), nullptr, root.c_str());
    ASSERT_NE(r, nullptr);
    kb::ZipItemInfo info;
    // -1 is reserved for the archive as a whole, so -2 is the first invalid negative index, and 2
    // is one past the last of two entries.
    EXPECT_EQ(kb::UnzipGetItem(r, -2, &info), 0x10000u);
    EXPECT_EQ(kb::UnzipGetItem(r, 2, &info), 0x10000u);
    EXPECT_EQ(kb::UnzipExtractItem(r, 2, (root + L"\\x").c_str()), 0x10000u);
    ASSERT_EQ(kb::UnzipGetItem(r, 1, &info), 0u);
    EXPECT_STREQ(info.name, L"a/b.txt");
    // The fixed time given to the source has to come back exactly, through writer and reader.
    EXPECT_EQ(UnixOf(info.lastWrite), 1600000000);
    EXPECT_EQ(info.uncompressedSize, 3u);
    // An absolute target under a missing folder is not created.
    EXPECT_EQ(kb::UnzipExtractItem(r, 1, (root + L"\\a\\b.txt").c_str()), 0x200u);
    // A relative target gets its folder under the root.
    EXPECT_EQ(kb::UnzipExtractItem(r, 0, (root + L"\\empty.txt").c_str()), 0u);
    EXPECT_EQ(ReadFileBytes(root + L"\\empty.txt"), "");
    // An existing read-only target is not replaced.
    ASSERT_TRUE(WriteFileBytes(root + L"\\ro.txt", "keep"));
    SetFileAttributesW((root + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(kb::UnzipExtractItem(r, 1, (root + L"\\ro.txt").c_str()), 0x200u);
    SetFileAttributesW((root + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    // The refused extraction must not have emptied the file before failing.
    EXPECT_EQ(ReadFileBytes(root + L"\\ro.txt"), "keep");
    EXPECT_EQ(kb::UnzipExtractItem(r, 1, (root + L"\\over.txt").c_str()), 0u);
    EXPECT_EQ(ReadFileBytes(root + L"\\over.txt"), "bee");
    EXPECT_EQ(kb::UnzipClose(r), 0u);
    // Next to the archive when no folder is given; sub-folders are made.
    EXPECT_TRUE(L().uncompressfile(zip.c_str(), L"", 0));
    // The name a/b.txt leads to a sub-folder next to the archive, which this call creates, unlike
    // the direct extraction to an absolute path above.
    EXPECT_EQ(ReadFileBytes(dir / L"a\\b.txt"), "bee");
    // Folder archives and a wrong password: earlier entries stay, the
    // failing one leaves nothing behind.
    const std::wstring enc = dir / L"enc.zip";
    // b.txt comes first in the list, so it is the entry on which the wrong password fails.
    const std::wstring list = (dir / L"b.txt") + L"|" + (dir / L"empty.txt");
    EXPECT_TRUE(L().compressfilepw(list.c_str(), enc.c_str(), L"right"));
    const std::wstring out = dir / L"out";
    EXPECT_FALSE(L().uncompressfilepw(enc.c_str(), out.c_str(), L"wrong"));
    // Neither an empty nor a half-written b.txt may remain from the failed attempt.
    EXPECT_EQ(GetFileAttributesW((out + L"\\b.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(L().uncompressfilepw(enc.c_str(), out.c_str(), L"right"));
    EXPECT_EQ(ReadFileBytes(out + L"\\b.txt"), "bee");
}

// ------------------------------------------------------------------ stamps

TEST(Stamps, UnixAndDosTimesAcrossDaylightSaving) {
    // Summer and winter instants: the UT field holds the exact instant, the
    // DOS field the wall-clock time of that date, and both come back.
    TempDir dir;
    // The last instant is three days into 1980, so its local date stays within the DOS range in
    // any time zone. All are even seconds, because the DOS field stores seconds in steps of two.
    const uint64_t instants[] = {1721044800 /* 2024-07-15 12:00 UTC */, 1705320000 /* 2024-01-15 12:00 UTC */,
                                 315532800 + 86400 * 3};
    for (uint64_t t : instants) {
        const std::wstring f = dir / L"f.txt", zip = dir / L"t.zip";
        ASSERT_TRUE(WriteFileBytes(f, "t"));
        SetTimes(f, t);
        ASSERT_TRUE(L().compressfile(f.c_str(), zip.c_str(), 0));
        Archive a(ReadFileBytes(zip));
        EXPECT_EQ(a.UtModify(0), t);
        uint64_t v = 116444736000000000ull + t * 10000000ull;
        FILETIME utc{DWORD(v), DWORD(v >> 32)}, back;
        SYSTEMTIME st, local;
        FileTimeToSystemTime(&utc, &st);
        // Applies the summer-time rule valid on that date and not the one in force today, which is
        // what the DOS field has to match.
        SystemTimeToTzSpecificLocalTime(nullptr, &st, &local);
        const uint32_t dos = a.Dos(0);
        // The hour stands in bits 11 to 15; the minute and half the second fill the eleven bits
        // below.
        EXPECT_EQ(dos >> 11 & 31, local.wHour) << t;
        EXPECT_EQ(dos & 0x7FF, uint32_t(local.wMinute) << 5 | local.wSecond / 2) << t;
        // Goes back from wall-clock time to UTC; the exact match holds since none of the instants
        // falls in a repeated or skipped hour.
        ASSERT_TRUE(kb::DosToFileTime(dos, back));
        EXPECT_EQ(UnixOf(back), int64_t(t)) << t;
        const std::wstring x = dir / L"x";
        ASSERT_TRUE(L().uncompressfile(zip.c_str(), x.c_str(), 0));
        WIN32_FILE_ATTRIBUTE_DATA fa;
        ASSERT_TRUE(GetFileAttributesExW((x + L"\\f.txt").c_str(), GetFileExInfoStandard, &fa));
        EXPECT_EQ(UnixOf(fa.ftLastWriteTime), int64_t(t));
    }
    // Under a zone with summer time the two instants differ by an hour.
    if (kbtest::Env("TZ") == "Europe/Berlin") {
        for (uint64_t t : {uint64_t(1721044800), uint64_t(1705320000)}) {
            uint64_t v = 116444736000000000ull + t * 10000000ull;
            FILETIME utc{DWORD(v), DWORD(v >> 32)};
            // Both instants are noon UTC: Berlin is two hours ahead in July and one in January,
            // hence 14 and 13.
            EXPECT_EQ(kb::FileTimeToDos(utc) >> 11 & 31, t == 1721044800 ? 14u : 13u) << t;
        }
    }
    // Before 1980 the DOS field is clamped; before 1970 the UT field keeps
    // the time of day on 1970-01-01.
    FILETIME old;
    // 400 days before 1970 plus 3723 seconds, which is 01:02:03 on a day in 1968.
    uint64_t v = 116444736000000000ull - 86400ull * 400 * 10000000ull + 3723ull * 10000000ull;
    old.dwLowDateTime = DWORD(v);
    old.dwHighDateTime = DWORD(v >> 32);
    // The date half 0x0021 is year 0 from 1980, month 1, day 1, and the time half is zero.
    EXPECT_EQ(kb::FileTimeToDos(old), 0x00210000u);
    EXPECT_EQ(kb::FileTimeToUnixTime(old), 3723u);
}

// ------------------------------------------------------------ error report

namespace {

// Answers message boxes while the test thread is blocked inside an export. A second thread looks
// through the top-level windows, notes the text of a dialog of this process and presses OK.
// Without it the export would wait for a user.
struct BoxWatcher {
    HANDLE thread = nullptr;
    volatile LONG seen = 0;
    volatile LONG stop = 0;
    std::wstring text;
    static BOOL CALLBACK Find(HWND w, LPARAM p) {
        auto* self = reinterpret_cast<BoxWatcher*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        wchar_t cls[32] = {0};
        GetClassNameW(w, cls, 32);
        // #32770 is the window class of Windows dialogs. The process check keeps it from closing
        // boxes of other programs on the same desktop.
        if (pid == GetCurrentProcessId() && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w)) {
            wchar_t buf[512] = {0};
            // 0xFFFF is the identifier that a message box gives its text control.
            GetDlgItemTextW(w, 0xFFFF, buf, 512);
            self->text = buf;
            // Set after the text has been stored, so that a raised flag means there is a text to
            // read.
            InterlockedExchange(&self->seen, 1);
            // Posted and not sent, so the watcher does not wait for the dialog to finish handling
            // the button.
            PostMessageW(w, WM_COMMAND, IDOK, 0);
        }
        // TRUE lets the enumeration go on to the remaining windows.
        return TRUE;
    }
    static DWORD WINAPI Run(void* p) {
        auto* self = static_cast<BoxWatcher*>(p);
        while (!self->stop) {
            EnumWindows(Find, LPARAM(self));
            // The pause keeps the loop from using a whole processor; a box stays open for about 50
            // milliseconds at most before it is noticed.
            Sleep(50);
        }
        return 0;
    }
    // The thread starts in the constructor's body, when the members it uses already have their
    // initial values.
    BoxWatcher() { thread = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
    // Raises the flag first and then waits for the thread, which works on this object through a
    // raw pointer and must be done before its members go.
    ~BoxWatcher() {
        InterlockedExchange(&stop, 1);
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
    }
};

}  // namespace

TEST(ErrorReport, UnwritableCompressedTargetIsReportedAndFails) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / L"in.txt", "some text"));
    BoxWatcher watcher;
    // The folder named missing is never created, so the target cannot be opened; compressing the
    // source itself would work.
    const std::wstring target = dir / L"missing\\out.z";
    EXPECT_FALSE(L().compressfileex((dir / L"in.txt").c_str(), target.c_str()));
    // The framed form reports and fails in the same way as the plain zlib form in the line before.
    EXPECT_FALSE(L().compressfile((dir / L"in.txt").c_str(), target.c_str(), 1));
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    // With a display the class library's box shows the file; without one
    // it returns at once.
    if (!kbtest::Env("DISPLAY").empty()) {
        EXPECT_TRUE(watcher.seen);
        EXPECT_NE(watcher.text.find(L"out.z"), std::wstring::npos) << kbtest::Narrow(watcher.text);
    }
}

// ------------------------------------------------------ double-byte names

TEST(DoubleByteNames, SeparatorBytesInsideCharactersStay) {
    // In code page 932 the second byte of U+8868 is 0x5C, the byte of '\'.
    if (GetACP() != 932) GTEST_SKIP() << "needs the ANSI code page 932";
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / L"src.txt", "table"));
    const std::wstring zip = dir / L"dbcs.zip";
    kb::ZipHandle* h = kb::ZipCreate(zip.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    // The two characters are joined by a real backslash, so in the code page the byte 0x5C occurs
    // three times and only the middle one is a separator.
    EXPECT_EQ(kb::ZipAddFile(h, L"\u8868\\\u8868.txt", (dir / L"src.txt").c_str()), 0u);
    EXPECT_EQ(kb::ZipClose(h), 0u);
    Archive a(ReadFileBytes(zip));
    // Only the separator has become '/'. Replacing after the conversion to bytes would have
    // damaged the second half of both characters.
    EXPECT_EQ(a.Name(0), "\x95\x5C/\x95\x5C.txt");
    // Read back, the name is two characters around one separator and
    // passes the name rule (a byte-wise split at 0x5C would refuse it).
    // Extracting it needs the Japanese locale on the host to make such
    // file names, which this machine does not have.
    kb::ZipHandle* r = kb::UnzipOpen(zip.c_str(), nullptr, dir.path().c_str());
    ASSERT_NE(r, nullptr);
    kb::ZipItemInfo info;
    EXPECT_EQ(kb::UnzipGetItem(r, 0, &info), 0u);
    EXPECT_STREQ(info.name, L"\u8868/\u8868.txt");
    EXPECT_TRUE(kb::IsSafeEntryName(std::wstring(info.name)));
    EXPECT_EQ(kb::UnzipClose(r), 0u);
}
