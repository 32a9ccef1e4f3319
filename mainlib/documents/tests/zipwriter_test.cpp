// The archive writer: names, methods, attributes, limits, encryption and our deflate.
#include "documents_test.h"

#include "core/deflate.h"
#include "core/zipwriter.h"
#include "memio.h"
#include "zipapi.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

using namespace docstest;

namespace {

// The smallest file the writer takes for a Windows program: "MZ", the
// offset of the PE signature at 60, the signature there.
std::string PeImage() {
    std::string exe(200, '\0');
    exe[0] = 'M';
    exe[1] = 'Z';
    // This is the low byte of a 32-bit little-endian offset; the other three bytes are already
    // zero, so the offset reads as 100. From there 152 is below 200, so the image passes the
    // 52-byte rule that AttributesFromTheSource probes.
    exe[60] = 100;
    // The explicit length 4 keeps the two NUL bytes of the signature; built from the bare literal,
    // the string would end after "PE".
    exe.replace(100, 4, std::string("PE\0\0", 4));
    return exe;
}

// Bytes that do not compress, the same for the same seed.
std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    // Each step is a linear congruential generator in wrapping 32-bit arithmetic. The shift by 23
    // makes the byte from bits 23 to 30, because the low bits of such a generator repeat after
    // short periods and would compress.
    for (char& c : s) c = char((seed = seed * 1103515245u + 12345u) >> 23);
    return s;
}

}  // namespace

TEST(ZipWriter, CodesNamesMethodsAndTheEmptyArchive) {
    TempDir dir;
    const std::wstring zip = dir / L"a.zip", src = dir / L"src.txt";
    ASSERT_TRUE(WriteFileBytes(src, "data data data"));
    kb::ZipHandle* h = kb::ZipCreate(zip.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    // Bad arguments give 0x10000 and a source that cannot be opened gives 0x200. None of these
    // refusals spoils the handle or leaves an entry: the same handle takes eight names below and
    // the archive then holds exactly eight.
    EXPECT_EQ(kb::ZipAddFile(nullptr, L"x", src.c_str()), 0x10000u);
    EXPECT_EQ(kb::ZipAddFile(h, L"", src.c_str()), 0x10000u);
    EXPECT_EQ(kb::ZipAddFile(h, nullptr, src.c_str()), 0x10000u);
    // 260 characters is the first length refused; the 259-character name further down is the
    // longest one accepted here.
    EXPECT_EQ(kb::ZipAddFile(h, std::wstring(260, L'n').c_str(), src.c_str()), 0x10000u);
    EXPECT_EQ(kb::ZipAddFile(h, L"x", nullptr), 0x10000u);
    EXPECT_EQ(kb::ZipAddFile(h, L"x", (dir / L"missing").c_str()), 0x200u);
    const wchar_t* names[] = {L"a\\b\\c.txt", L"pack.TAR.GZ", L"x.ZIP", L"photo.jpg", L"dir.zip/file", L"same", L"same",
                              std::wstring(259, L'n').c_str()};
    std::wstring longName(259, L'n');
    // longName lives to the end of the test, so this pointer stays valid while the loop below
    // reads it; it has to be set before that loop.
    names[7] = longName.c_str();
    for (const wchar_t* n : names) EXPECT_EQ(kb::ZipAddFile(h, n, src.c_str()), 0u) << kbtest::Narrow(n);
    kb::ZipHandle* reader = kb::UnzipOpen(zip.c_str(), nullptr, nullptr);
    EXPECT_EQ(reader, nullptr);  // nothing readable before the close
    EXPECT_EQ(kb::ZipClose(h), 0u);
    Archive a(ReadFileBytes(zip));
    // Both entries called "same" are counted: the writer does not merge or refuse duplicate names.
    ASSERT_EQ(a.central.size(), 8u);
    const char* stored[] = {"a/b/c.txt", "pack.TAR.GZ", "x.ZIP", "photo.jpg", "dir.zip/file", "same", "same"};
    // The suffix of the last path component picks the method, without regard to case: .TAR.GZ and
    // .ZIP are stored (0), while dir.zip/file is deflated (8) because its ".zip" belongs to a
    // folder. A .jpg is deflated like text.
    const int methods[] = {8, 0, 0, 8, 8, 8, 8};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(a.Name(size_t(i)), stored[i]);
        EXPECT_EQ(a.Method(size_t(i)), methods[i]) << stored[i];
        EXPECT_EQ(a.Flags(size_t(i)), methods[i] == 8 ? 2 : 0) << stored[i];
    }
    // The eighth name is checked by length alone, to show that 259 characters arrive without being
    // cut.
    EXPECT_EQ(a.Name(7).size(), 259u);

    // The empty archive is the end record alone.
    const std::wstring empty = dir / L"empty.zip";
    // The password makes no difference here, since encryption applies to entries and there are
    // none.
    h = kb::ZipCreate(empty.c_str(), "pw");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kb::ZipClose(h), 0u);
    EXPECT_EQ(ReadFileBytes(empty), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    // Wrong kinds and null handles.
    kb::ZipHandle* r = kb::UnzipOpen(empty.c_str(), nullptr, dir.path().c_str());
    // This handle is a reader. The two writer calls on it return 0x80000 and must leave it usable,
    // because UnzipGetItem and UnzipClose still have to succeed on it afterwards.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kb::ZipAddFile(r, L"x", src.c_str()), 0x80000u);
    EXPECT_EQ(kb::ZipClose(r), 0x80000u);
    kb::ZipItemInfo info;
    EXPECT_EQ(kb::UnzipGetItem(r, -1, &info), 0u);
    EXPECT_EQ(info.index, 0);
    EXPECT_EQ(kb::UnzipClose(r), 0u);
    EXPECT_EQ(kb::ZipClose(nullptr), 0x10000u);
    EXPECT_EQ(kb::UnzipClose(nullptr), 0x10000u);
    EXPECT_EQ(kb::ZipCreate((dir / L"no\\such\\folder.zip").c_str(), nullptr), nullptr);
    // A failed create returns only null, so the reason has to be fetched separately: the path's
    // folder does not exist, which gives 0x200.
    EXPECT_EQ(kb::ZipWriterLastError(), 0x200u);
}

TEST(ZipWriter, AttributesFromTheSource) {
    TempDir dir;
    const std::string exe = PeImage();
    std::string notExe = exe;
    // The offset at 60 still says 100, which is in range, so this image is turned down for its
    // signature and not for where the signature lies.
    notExe.replace(100, 4, "PX\0\0");
    // "MZ" with the offset at 60 set and "PE" written there when it fits: the
    // header must leave 52 bytes after it inside the file. Small files are
    // tested on their bytes, files above 1 MiB on the open file.
    auto mz = [](size_t size, uint32_t sigAt) {
        std::string f(size, '\0');
        f[0] = 'M';
        f[1] = 'Z';
        // The offset is written low byte first: 147 becomes 93 00 00 00 in hex.
        for (int k = 0; k < 4; ++k) f[size_t(60 + k)] = char(sigAt >> (8 * k));
        // The sum is taken in 64 bits. In 32 bits 0xFFFFFFFC + 4 would wrap to 0, pass the test,
        // and make replace throw for a position past the end.
        if (uint64_t(sigAt) + 4 <= size) f.replace(sigAt, 4, std::string("PE\0\0", 4));
        return f;
    };
    // The extra 100 bytes put these images above 1 MiB, so the same boundary cases run through the
    // check on the open file too.
    const size_t big = (size_t(1) << 20) + 100;
    // The 53 and 52 pairs sit on either side of the limit. With 200 bytes, a signature at 147
    // gives 147 + 52 = 199, which is below 200 and counts as a program; at 148 the sum is 200 and
    // it does not. The "wrap" cases hold an offset that would look small if the check added to it
    // in 32 bits.
    struct Case {
        const wchar_t* name;
        std::string content;
        DWORD attributes;
        // The low byte holds the Windows attributes, such as 0x21 for archive plus read-only. The
        // upper 16 bits are a Unix mode: octal 100400 for a read-only file, 100600 for a writable
        // one and 100700 for a program image.
        uint32_t external;
    } cases[] = {
        {L"ro.txt", "x", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 0x81000021u},
        {L"rw.txt", "x", FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
        {L"hidden.txt", "x", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, 0x81800022u},
        {L"prog.exe", exe, FILE_ATTRIBUTE_ARCHIVE, 0x81C00020u},
        {L"fake.exe", notExe, FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
        {L"short.exe", "MZ", FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
        {L"small53.exe", mz(200, 200 - 53), FILE_ATTRIBUTE_ARCHIVE, 0x81C00020u},
        {L"small52.exe", mz(200, 200 - 52), FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
        {L"smallpast.exe", mz(200, 1000), FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
        {L"smallwrap.exe", mz(200, 0xFFFFFFFCu), FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
        {L"big53.exe", mz(big, uint32_t(big - 53)), FILE_ATTRIBUTE_ARCHIVE, 0x81C00020u},
        {L"big52.exe", mz(big, uint32_t(big - 52)), FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
        {L"bigpast.exe", mz(big, uint32_t(big + 10)), FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
        {L"bigwrap.exe", mz(big, 0xFFFFFFFCu), FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
    };
    const std::wstring zip = dir / L"attr.zip";
    kb::ZipHandle* h = kb::ZipCreate(zip.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileBytes(dir / c.name, c.content));
        // Attributes are set after the content is written, since a read-only file could not be
        // opened for writing, and before the add, which takes them from the source.
        ASSERT_TRUE(SetFileAttributesW((dir / c.name).c_str(), c.attributes));
        EXPECT_EQ(kb::ZipAddFile(h, c.name, (dir / c.name).c_str()), 0u);
    }
    EXPECT_EQ(kb::ZipClose(h), 0u);
    Archive a(ReadFileBytes(zip));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(a.External(i), cases[i].external) << kbtest::Narrow(cases[i].name);
    // Windows refuses to delete a read-only file, so the attributes are reset before the temporary
    // directory goes away.
    for (const Case& c : cases) SetFileAttributesW((dir / c.name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

namespace {

// The pointer is borrowed from the string and is good only while that string lives unchanged.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The bytes of a text as the writer's input (the text outlives it).
MemInput Over(const std::string& s) { return MemInput(U8(s), s.size()); }

// An input that fails with a read error once this many bytes were delivered.
struct FailingInput : MemInput {
    size_t delivered = 0, failAfter;
    FailingInput(const std::string& s, size_t after) : MemInput(U8(s), s.size()), failAfter(after) {}
    int Read(uint8_t* b, uint32_t count) override {
        // The limit is tested before reading, so the call that crosses it still delivers its bytes
        // and the next one fails. With failAfter 40000 and reads of 16384, three reads deliver
        // 49152 bytes and the fourth returns -1.
        if (delivered >= failAfter) return -1;
        const int k = MemInput::Read(b, count);
        delivered += size_t(k);
        return k;
    }
};

}  // namespace

TEST(ZipWriter, LimitsAndReadErrorsAreRefusedNotWrapped) {
    // The two names take both routes through the writer: .txt is deflated and .zip is stored.
    for (const char* name : {"big.txt", "big.zip"}) {
        // A source that fails while read is a failed entry, never a short one.
        MemSink sink;
        kb::ZipWriter w(&sink, nullptr, nullptr);
        const std::string big(100000, 'r');
        FailingInput in(big, 40000);
        kb::ZipSourceInfo info;
        // The declared size matches the text, so the read error alone is what fails the entry.
        info.size = int64_t(big.size());
        EXPECT_EQ(w.Add(name, &in, info), 0x400u) << name;
        // Sizes of 4 GiB and more need ZIP64.
        const std::string abc = "abc";
        MemInput small = Over(abc);
        info.size = int64_t(0x100000000ll);
        // The input holds three bytes; the declared size by itself causes the refusal. The code is
        // 0x200 even though the previous Add on this writer failed with 0x400.
        EXPECT_EQ(w.Add(name, &small, info), 0x200u);
    }
    // An archive that would pass 4 GiB.
    MemSink sink;
    kb::ZipWriter w(&sink, nullptr, nullptr);
    // This places the writer 256 bytes short of 4 GiB, so a 1000-byte entry crosses the limit
    // without gigabytes being written.
    w.SetBytesWrittenForTest(0xFFFFFF00ull);
    const std::string xs(1000, 'x');
    MemInput in = Over(xs);
    kb::ZipSourceInfo info;
    info.size = 1000;
    // The .zip suffix matters: stored, the entry keeps its 1000 bytes, whereas a deflated run of
    // one letter would shrink enough to fit.
    EXPECT_EQ(w.Add("x.zip", &in, info), 0x400u);
    // The 65536th entry.
    MemSink many;
    kb::ZipWriter m(&many, nullptr, nullptr);
    // 65535 is the largest count the 16-bit field of the end record can hold. Empty stored entries
    // keep the loop cheap.
    for (int i = 0; i < 65535; ++i) {
        MemInput e(nullptr, 0);
        kb::ZipSourceInfo ei;
        ei.size = 0;
        ASSERT_EQ(m.Add("e.zip", &e, ei), 0u) << i;
    }
    MemInput e(nullptr, 0);
    kb::ZipSourceInfo ei;
    ei.size = 0;
    EXPECT_EQ(m.Add("e.zip", &e, ei), 0x10000u);
    // The refused entry does not damage the writer: the archive with its 65535 entries can still
    // be finished.
    EXPECT_EQ(m.Finish(), 0u);
}

namespace {
// Writes work as in MemSink, but going back to an earlier position always fails.
struct NoSeekBack : MemSink {
    bool Seek(uint64_t) override { return false; }
};
bool Counting(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i);
    return true;
}
bool Failing(uint8_t*, size_t) { return false; }
}  // namespace

TEST(ZipWriter, StickyErrorsDescriptorsAndTheRandomSource) {
    // A failed seek for the header fix-up sticks.
    NoSeekBack sink;
    kb::ZipWriter w(&sink, nullptr, nullptr);
    const std::string abc = "abc", five = "12345", x = "x";
    MemInput a = Over(abc);
    kb::ZipSourceInfo info;
    info.size = 3;
    // Without a password the writer returns to the local header once the data is written, and this
    // sink refuses that seek. The first failure has its own code; later calls on the writer get
    // 0x40000, whatever they are given.
    EXPECT_EQ(w.Add("a.txt", &a, info), 0x2000000u);
    MemInput b = Over(abc);
    EXPECT_EQ(w.Add("b.txt", &b, info), 0x40000u);
    // A stored encrypted entry whose size changed while read.
    MemSink enc;
    kb::ZipWriter e(&enc, "pw", Counting);
    MemInput c = Over(five);
    // Ten bytes are declared but the input delivers five. A stored entry's size is expected to be
    // known in advance, so the mismatch is an error and not a shorter entry.
    info.size = 10;
    EXPECT_EQ(e.Add("c.zip", &c, info), 0x4000000u);
    // With the right size: flags 9, the header's last byte from the DOS
    // time, a descriptor whose compressed size counts the 12 header bytes.
    MemSink ok;
    kb::ZipWriter o(&ok, "pw", Counting);
    MemInput d = Over(five);
    info.size = 5;
    // The low word, 0x7B21, is the DOS time; its high byte, 0x7B, is the value expected at the end
    // of the decrypted header below.
    info.dosDateTime = 0x5A3C7B21;
    ASSERT_EQ(o.Add("d.zip", &d, info), 0u);
    ASSERT_EQ(o.Finish(), 0u);
    const std::string z(ok.bytes.begin(), ok.bytes.end());
    // Flags 9 are bit 0 for encrypted and bit 3 for a trailing descriptor. With bit 3 set the
    // checksum field at offset 14 stays zero, because the real value follows the data.
    EXPECT_EQ(U16(z, 6), 9);
    EXPECT_EQ(U32(z, 14), 0u);
    EXPECT_EQ(U32(z, 18), 17u);
    // The data starts after 30 bytes of fixed header, 5 of the name d.zip and 17 of extra field.
    // This 17 only happens to equal the compressed size, which is 12 + 5.
    const size_t data = 30 + 5 + 17;
    kb::ZipCryptoKeys keys;
    keys.Reset("pw");
    uint8_t last = 0;
    // The key state advances with every byte, so all twelve must be decrypted in order even though
    // only the last is compared.
    for (size_t i = 0; i < 12; ++i) last = keys.Decrypt(uint8_t(z[data + i]));
    EXPECT_EQ(last, 0x7B);
    EXPECT_EQ(U32(z, data + 17), 0x08074B50u);
    // In the descriptor the signature takes 4 bytes and the checksum 4 more, which puts the
    // compressed size at offset 8.
    EXPECT_EQ(U32(z, data + 17 + 8), 17u);
    // No random source, no encrypted entry (never a fixed header).
    MemSink none;
    kb::ZipWriter n(&none, "pw", Failing);
    MemInput f = Over(x);
    info.size = 1;
    EXPECT_EQ(n.Add("f.txt", &f, info), 0x400u);
}

TEST(ZipWriter, DeflateAcrossWindowAndBlockBoundaries) {
    std::string text;
    // 7919 shares no factor with 1000, so all thousand numbers appear before the text repeats. One
    // round is 22890 bytes, less than the 32768-byte window, so long matches at far distances are
    // available.
    for (int i = 0; text.size() < 400000; ++i) text += "entry " + std::to_string(i * 7919 % 1000) + " of the list; ";
    std::string noise = Noise(200000, 1);
    // Several sizes straddle deflate's own limits by one: 258 is the longest match, 32768 the
    // window, and 65535 the most a stored block can hold.
    const size_t sizes[] = {0, 1, 2, 3, 257, 258, 259, 32767, 32768, 32769, 65273, 65274, 65275, 65535, 65536, 65537, 131072, 400000};
    for (const std::string* src : {&text, &noise}) {
        for (size_t n : sizes) {
            // The noise is only 200000 bytes long, so the 400000 case is cut to that.
            n = std::min(n, src->size());
            uint8_t* out = nullptr;
            size_t outLen = 0;
            ASSERT_TRUE(kb::RawDeflateBuffer(reinterpret_cast<const uint8_t*>(src->data()), n, &out, &outLen));
            // The spare byte lets a stream that inflates to more than n bytes show up as a wrong
            // length; with an exact buffer the surplus would have nowhere to go.
            std::string back(n + 1, '\0');
            z_stream zs{};
            // Negative window bits tell zlib to expect raw deflate data, without the zlib header
            // and trailer.
            inflateInit2(&zs, -15);
            zs.next_in = out;
            zs.avail_in = uInt(outLen);
            zs.next_out = reinterpret_cast<Bytef*>(&back[0]);
            zs.avail_out = uInt(back.size());
            EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END) << n;
            inflateEnd(&zs);
            back.resize(zs.total_out);
            EXPECT_EQ(back, src->substr(0, n)) << n;
            if (src == &noise) {
                // Noise must fall back to stored blocks and may grow only by their headers. The
                // bound allows 5 bytes for each started 16383 bytes plus 8: for n = 65536 that is
                // 5 * 5 + 8 = 33 bytes.
                EXPECT_LE(outLen, n + 5 * (n / 16383 + 1) + 8) << n;  // stored blocks
            }
            // The buffer from RawDeflateBuffer belongs to the caller and is released with free,
            // not delete.
            std::free(out);
        }
    }
    std::string zeros(20000000, '\0');
    uint8_t* out = nullptr;
    size_t outLen = 0;
    ASSERT_TRUE(kb::RawDeflateBuffer(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size(), &out, &outLen));
    // Deflate cannot do better than about 1032 to 1, as a 258-byte match costs at least two bits.
    // Twenty million zeros must end below 22222 bytes, which is close to that limit.
    EXPECT_LT(outLen, zeros.size() / 900);
    std::free(out);
}

TEST(ZipWriter, NamesTheCodePageCannotHoldAreRefused) {
    ASSERT_EQ(GetACP(), 1252u);  // the default test run's code page
    TempDir dir;
    const std::wstring zip = dir / L"names.zip", src = dir / L"src.txt";
    ASSERT_TRUE(WriteFileBytes(src, "named"));
    kb::ZipHandle* h = kb::ZipCreate(zip.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kb::ZipAddFile(h, L"\uD55C\uAD6D.txt", src.c_str()), 0x10000u);  // would be "??.txt"
    EXPECT_EQ(kb::ZipAddFile(h, L"pi\u0101no.txt", src.c_str()), 0x10000u);   // would be "piano.txt"
    EXPECT_EQ(kb::ZipAddFile(h, L"caf\u00E9.txt", src.c_str()), 0u);
    EXPECT_EQ(kb::ZipClose(h), 0u);
    Archive a(ReadFileBytes(zip));
    // Only the third name made an entry; the two refused ones left nothing behind, and the handle
    // kept working after them.
    ASSERT_EQ(a.central.size(), 1u);
    EXPECT_EQ(a.Name(0), "caf\xE9.txt");
    // A source given with '/' separators is named after its file.
    std::wstring slashed = src;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    ASSERT_TRUE(L().compressfile(slashed.c_str(), (dir / L"slash.zip").c_str(), 0));
    Archive s(ReadFileBytes(dir / L"slash.zip"));
    ASSERT_EQ(s.central.size(), 1u);
    EXPECT_EQ(s.Name(0), "src.txt");
}

namespace {

// A tree of sources of every kind the writer treats apart: empty, tiny,
// text, incompressible, stored by suffix, executable images below and
// above the size that is read whole, read-only, and more files than the
// read-ahead holds at once.
std::vector<std::wstring> MakeSourceTree(TempDir& dir) {
    // The order of the list matters: ReadAheadArchiveIsTheArchiveOfOneCallEach looks up entries 0
    // to 5 by position, so new kinds belong after those.
    std::vector<std::wstring> sources;
    auto add = [&](const std::wstring& name, const std::string& content, DWORD attributes = 0) {
        const std::wstring path = dir / name;
        EXPECT_TRUE(WriteFileBytes(path, content));
        if (attributes) SetFileAttributesW(path.c_str(), attributes);
        sources.push_back(path);
    };
    const std::string exe = PeImage();
    std::string text;
    for (int i = 0; text.size() < 1500000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\r\n";
    add(L"empty.txt", "");
    add(L"one.txt", "1");
    add(L"prog.exe", exe);
    // The image header stays at the front, so the file still counts as a program; the noise brings
    // it to 1053776 bytes, above 1 MiB.
    add(L"bigprog.exe", exe + Noise((1u << 20) + 5000, 12345));
    add(L"ro.txt", text.substr(0, 3000), FILE_ATTRIBUTE_READONLY);
    add(L"pack.gz", Noise(70000, 2));
    add(L"large.txt", text);
    // This file is exactly 1 MiB and the next is one byte more, one on each side of the size up to
    // which sources are read whole.
    add(L"limit.txt", text.substr(0, 1u << 20));
    add(L"above.txt", text.substr(0, (1u << 20) + 1));
    // Lengths run from 0 to under 5002 bytes, and f0.txt is empty. The last start, 149 * 977 =
    // 145573, is well inside the text, so substr cannot throw.
    for (int i = 0; i < 150; ++i)
        add(L"f" + std::to_wstring(i) + L".txt",
            text.substr(size_t(i) * 977, size_t(i * 37 % 5000)) + Noise(size_t(i % 3), uint32_t(i)));
    return sources;
}

// A path without any separator comes back whole: find_last_of returns npos, and npos + 1 wraps to
// 0.
std::wstring NameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

// The archive of one ZipAddFile call per source, up to the first failure.
std::string OneCallEach(const std::wstring& zip, const std::vector<std::wstring>& names,
                        const std::vector<std::wstring>& sources, uint32_t* code) {
    kb::ZipHandle* h = kb::ZipCreate(zip.c_str(), nullptr);
    EXPECT_NE(h, nullptr);
    *code = 0;
    // The loop ends at the first nonzero code, which the caller receives; the entries added before
    // it stay in the archive, and the close must still succeed. This is the reference the
    // read-ahead results are measured against.
    for (size_t i = 0; i < sources.size() && *code == 0; ++i) *code = kb::ZipAddFile(h, names[i].c_str(), sources[i].c_str());
    EXPECT_EQ(kb::ZipClose(h), 0u);
    return ReadFileBytes(zip);
}

}  // namespace

TEST(ZipWriter, ReadAheadArchiveIsTheArchiveOfOneCallEach) {
    TempDir dir;
    const std::vector<std::wstring> sources = MakeSourceTree(dir);
    std::vector<std::wstring> names;
    for (const std::wstring& s : sources) names.push_back(NameOf(s));
    uint32_t code = 1;
    const std::string sequential = OneCallEach(dir / L"seq.zip", names, sources, &code);
    ASSERT_EQ(code, 0u);
    ASSERT_TRUE(kb::ZipFiles(dir / L"ahead.zip", nullptr, sources));
    // The archives are compared as a plain bool, so a mismatch does not print megabytes of binary
    // data.
    EXPECT_TRUE(ReadFileBytes(dir / L"ahead.zip") == sequential);
    // And through the export, as the host asks for it.
    std::wstring list;
    for (const std::wstring& s : sources) list += (list.empty() ? L"" : L"|") + s;
    ASSERT_TRUE(L().compressfile(list.c_str(), (dir / L"export.zip").c_str(), 0));
    EXPECT_TRUE(ReadFileBytes(dir / L"export.zip") == sequential);

    Archive a(sequential);
    ASSERT_EQ(a.central.size(), sources.size());
    EXPECT_EQ(a.External(2), 0x81C00020u);  // prog.exe, read whole
    EXPECT_EQ(a.External(3), 0x81C00020u);  // bigprog.exe, read while compressed
    EXPECT_EQ(a.External(4), 0x81000021u);  // ro.txt
    EXPECT_EQ(a.Method(5), 0);              // pack.gz
    const size_t sizes[] = {0, 1, 200, 200 + (1u << 20) + 5000};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(U32(sequential, a.central[i] + 24), sizes[i]) << i;
    // Every entry's data is the source's: inflated and compared.
    for (size_t i = 0; i < sources.size(); ++i) {
        const size_t local = U32(sequential, a.central[i] + 42);
        // Name and extra lengths come from the local header, not the central one, because the
        // extra fields of the two may differ in length. The offset at 42 and the compressed size
        // at 20 are central directory fields.
        const size_t data = local + 30 + U16(sequential, local + 26) + U16(sequential, local + 28);
        const std::string packed = sequential.substr(data, U32(sequential, a.central[i] + 20));
        // For a stored entry the packed bytes already are the content; only method 8 goes through
        // inflate.
        std::string plain = packed;
        if (a.Method(i) == 8) {
            plain.assign(U32(sequential, a.central[i] + 24), '\0');
            z_stream zs{};
            ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
            zs.avail_in = uInt(packed.size());
            zs.next_out = reinterpret_cast<Bytef*>(&plain[0]);
            zs.avail_out = uInt(plain.size());
            EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END) << i;
            // The buffer has exactly the recorded size, so no room left means the stream gave
            // neither fewer nor more bytes than the directory states.
            EXPECT_EQ(zs.avail_out, 0u) << i;
            inflateEnd(&zs);
        }
        EXPECT_TRUE(plain == ReadFileBytes(sources[i])) << kbtest::Narrow(names[i]);
    }
    SetFileAttributesW((dir / L"ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ZipWriter, ReadAheadReportsTheFirstFailureAsOneCallEachDoes) {
    TempDir dir;
    std::vector<std::wstring> sources = MakeSourceTree(dir);
    // Twelve sources remain: the nine special ones and f0 to f2, so index 11 is the last position.
    sources.resize(12);
    ASSERT_TRUE(CreateDirectoryW((dir / L"folder").c_str(), nullptr));
    const std::wstring missing = dir / L"missing.txt", folder = dir / L"folder";
    const std::wstring badName = L"a\u0100b.txt";  // not in the code page
    struct Case {
        // Each pair gives an index and what replaces the good source or name there. Where a case
        // has both, the lower index decides: a bad name at 4 beats a missing file at 9, but a
        // missing file at 2 beats a bad name at 7.
        std::vector<std::pair<size_t, std::wstring>> sourceAt, nameAt;
        uint32_t code;
    } cases[] = {
        {{{0, missing}}, {}, 0x200u},
        {{{5, missing}}, {}, 0x200u},
        {{{11, folder}}, {}, 0x200u},
        {{{9, missing}}, {{4, badName}}, 0x10000u},
        {{{2, missing}}, {{7, badName}}, 0x200u},
        {{}, {{3, L""}}, 0x10000u},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        std::vector<std::wstring> s = sources, names;
        for (const std::wstring& p : sources) names.push_back(NameOf(p));
        for (const auto& at : cases[c].sourceAt) s[at.first] = at.second;
        for (const auto& at : cases[c].nameAt) names[at.first] = at.second;
        uint32_t expected = 0;
        const std::string sequential = OneCallEach(dir / L"seq.zip", names, s, &expected);
        EXPECT_EQ(expected, cases[c].code) << c;
        kb::ZipHandle* h = kb::ZipCreate((dir / L"ahead.zip").c_str(), nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(kb::ZipAddFiles(h, names, s), cases[c].code) << c;
        EXPECT_EQ(kb::ZipWriterLastError(), cases[c].code) << c;
        EXPECT_EQ(kb::ZipClose(h), 0u);
        // Whatever the workers had read or compressed past the failing position must not reach the
        // archive; it holds just the entries before it.
        EXPECT_TRUE(ReadFileBytes(dir / L"ahead.zip") == sequential) << c;
        // The wrapper names each entry after its source: only a source fails it.
        EXPECT_EQ(kb::ZipFiles(dir / L"wrapper.zip", nullptr, s), cases[c].sourceAt.empty()) << c;
    }
    SetFileAttributesW((dir / L"ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Past the read-ahead's window (64 files) and with compression ahead: a failing
// source at any position stops the archive where one call each stops it, and
// no source is left open by the workers afterwards.
TEST(ZipWriter, ReadAheadStopsAtAFailingSourceInAnyPosition) {
    TempDir dir;
    std::vector<std::wstring> sources;
    for (int i = 0; i < 90; ++i) {
        const std::wstring path = dir / (L"f" + std::to_wstring(i) + L".txt");
        // The number at the end makes each file different and never empty, so an entry written out
        // of order would change the archive.
        ASSERT_TRUE(WriteFileBytes(path, std::string(size_t(i * 37 % 500), char('a' + i % 26)) + std::to_string(i)));
        sources.push_back(path);
    }
    ASSERT_TRUE(CreateDirectoryW((dir / L"folder").c_str(), nullptr));
    const std::wstring held = dir / L"held.txt";
    ASSERT_TRUE(WriteFileBytes(held, "held"));
    // Share mode 0 makes any other open fail while this handle is held, which gives a source that
    // exists but cannot be read.
    HANDLE lock = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const std::wstring bad[] = {dir / L"missing.txt", held, dir / L"folder"};
    std::vector<std::wstring> names;
    for (const std::wstring& p : sources) names.push_back(NameOf(p));
    // Steps of 7 give 13 positions from 0 to 84, the last three past the first 64 files. The kinds
    // of failure take turns.
    for (size_t at = 0; at < sources.size(); at += 7) {
        const std::wstring& failing = bad[(at / 7) % 3];
        std::vector<std::wstring> s = sources;
        // names[at] keeps its valid name, so only the source can fail at this position.
        s[at] = failing;
        uint32_t expected = 0;
        const std::string sequential = OneCallEach(dir / L"seq.zip", names, s, &expected);
        EXPECT_EQ(expected, 0x200u) << at;
        kb::ZipHandle* h = kb::ZipCreate((dir / L"ahead.zip").c_str(), nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(kb::ZipAddFiles(h, names, s), 0x200u) << at;
        EXPECT_EQ(kb::ZipClose(h), 0u);
        EXPECT_TRUE(ReadFileBytes(dir / L"ahead.zip") == sequential) << at;
        // Every source can be opened without sharing: the workers hold none.
        for (const std::wstring& p : sources) {
            // Opening with share mode 0 fails if any other handle to the file is still open, which
            // turns a leaked handle into a visible error.
            HANDLE f = CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(f, INVALID_HANDLE_VALUE) << at << " " << kbtest::Narrow(p);
            if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        }
    }
    CloseHandle(lock);
    // The whole list, again and again: the same bytes every time.
    uint32_t code = 1;
    const std::string sequential = OneCallEach(dir / L"seq.zip", names, sources, &code);
    ASSERT_EQ(code, 0u);
    // Worker timing differs from round to round, so repeating gives an order-dependent result more
    // chances to show.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(kb::ZipFiles(dir / L"again.zip", nullptr, sources));
        EXPECT_TRUE(ReadFileBytes(dir / L"again.zip") == sequential) << round;
    }
}

TEST(ZipWriter, AStreamDeflatedAheadWritesTheSameEntry) {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += "entry " + std::to_string(i % 613) + " text; ";
    const std::string noise = Noise(70000, 99);
    const std::string contents[] = {"", "A", text, noise + text.substr(0, 90000)};
    const char* names[] = {"a.txt", "b.gz", "c.txt"};  // .gz is stored: the stream is not used
    // The cast gives both list elements the type const char*; a bare nullptr beside "pw" would
    // leave the list's type undeducible.
    for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
        for (const std::string& content : contents) {
            for (const char* name : names) {
                kb::ZipSourceInfo info;
                info.size = int64_t(content.size());
                info.dosDateTime = 0x5A3C7B21;
                MemSink plain, ahead;
                kb::ZipWriter p(&plain, password, Counting), a(&ahead, password, Counting);
                // Reading uses an input up, so each writer needs its own, although both cover the
                // same text.
                MemInput in1 = Over(content), in2 = Over(content);
                kb::ZipDeflated d;
                kb::DeflateWorkspace ws;
                ASSERT_TRUE(kb::DeflateAhead(reinterpret_cast<const uint8_t*>(content.data()), content.size(), d, &ws));
                // The checksum is that of the plain content, which the entry has to record whether
                // or not it is encrypted.
                EXPECT_EQ(d.crc, kb::ZipCrc32(0, reinterpret_cast<const uint8_t*>(content.data()), content.size()));
                ASSERT_EQ(p.Add(name, &in1, info), 0u);
                // The input is passed along with the finished stream, because a stored entry takes
                // its bytes from the input.
                ASSERT_EQ(a.Add(name, &in2, info, &d), 0u);
                ASSERT_EQ(p.Finish(), 0u);
                ASSERT_EQ(a.Finish(), 0u);
                EXPECT_TRUE(plain.bytes == ahead.bytes) << name << " " << content.size() << (password ? " pw" : "");
            }
        }
    }
}
