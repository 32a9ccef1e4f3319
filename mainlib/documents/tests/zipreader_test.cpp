// The archive reader: attributes, codes, targets and whole-archive extraction.
#include "documents_test.h"

#include <zlib.h>

#include "core/zipformat.h"
#include "core/zipreader.h"
#include "memio.h"
#include "zipapi.h"

using namespace docstest;

// Checks the attribute mapping alone, then writes a two-entry archive with the handle calls and
// reads it back through them, looking at the exact result codes. The last part repeats extraction
// through the library's exports, which answer only true or false, first without and then with a
// password.
TEST(ZipReader, AttributesCodesAndTargets) {
    // The low byte holds DOS attributes, the high word a Unix mode, and every result also carries
    // 0x80. Mode 0x8100 (octal 100400) has no owner write bit and gives read-only, 0x81; 0x8180
    // (100600) has it, so 0x20 becomes just 0xA0. 0x41ED (40755) is a folder, 0x90. A zero mode,
    // as in 0x26, does not count as write-protected.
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
    // The entries are 0 and 1, so 2 is the first index past the end; reading the item and
    // extracting it give the same code.
    EXPECT_EQ(kb::UnzipGetItem(r, -2, &info), 0x10000u);
    EXPECT_EQ(kb::UnzipGetItem(r, 2, &info), 0x10000u);
    EXPECT_EQ(kb::UnzipExtractItem(r, 2, (root + L"\\x").c_str()), 0x10000u);
    ASSERT_EQ(kb::UnzipGetItem(r, 1, &info), 0u);
    EXPECT_STREQ(info.name, L"a/b.txt");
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
    // Windows does not delete a read-only file, so the attribute is cleared once the refusal has
    // been seen.
    SetFileAttributesW((root + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFileBytes(root + L"\\ro.txt"), "keep");
    // The handle still works after the two refused extractions of this entry, and the file gets
    // the name passed here, not the entry's own a/b.txt.
    EXPECT_EQ(kb::UnzipExtractItem(r, 1, (root + L"\\over.txt").c_str()), 0u);
    EXPECT_EQ(ReadFileBytes(root + L"\\over.txt"), "bee");
    EXPECT_EQ(kb::UnzipClose(r), 0u);
    // Next to the archive when no folder is given; sub-folders are made.
    EXPECT_TRUE(L().uncompressfile(zip.c_str(), L"", 0));
    EXPECT_EQ(ReadFileBytes(dir / L"a\\b.txt"), "bee");
    // Folder archives and a wrong password: earlier entries stay, the
    // failing one leaves nothing behind.
    const std::wstring enc = dir / L"enc.zip";
    // The bar separates the source paths, and each goes in under its bare file name. b.txt comes
    // first, so the wrong password already fails on the first entry.
    const std::wstring list = (dir / L"b.txt") + L"|" + (dir / L"empty.txt");
    EXPECT_TRUE(L().compressfilepw(list.c_str(), enc.c_str(), L"right"));
    const std::wstring out = dir / L"out";
    EXPECT_FALSE(L().uncompressfilepw(enc.c_str(), out.c_str(), L"wrong"));
    EXPECT_EQ(GetFileAttributesW((out + L"\\b.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // The same folder is used again: what the failed run did there must not hinder this one.
    EXPECT_TRUE(L().uncompressfilepw(enc.c_str(), out.c_str(), L"right"));
    EXPECT_EQ(ReadFileBytes(out + L"\\b.txt"), "bee");
}

TEST(ZipReader, AttributesAreSetOnceTheFileIsInPlace) {
    TempDir dir;
    const std::wstring zip = dir / L"attrs.zip", out = dir / L"out";
    // The third value is the entry's flags, the fourth its external attributes. 0x21 is DOS
    // read-only plus archive; mode 0x8124 is octal 100444, with no write bit, and 0x81A4 is
    // 100644, which the owner may write.
    ASSERT_TRUE(WriteFileBytes(zip, RawArchive({{"dos_ro.txt", "dos", 0, 0x21},
                                                {"unix_ro.txt", "unix", 0, 0x81240000u},
                                                {"rw.txt", "rw", 0, 0x81A40020u}})));
    // Our writer's entry of a read-only source comes back read-only too.
    ASSERT_TRUE(WriteFileBytes(dir / L"mine.txt", "mine"));
    ASSERT_TRUE(SetFileAttributesW((dir / L"mine.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(L().compressfile((dir / L"mine.txt").c_str(), (dir / L"mine.zip").c_str(), 0));
    ASSERT_TRUE(L().uncompressfile(zip.c_str(), out.c_str(), 0));
    ASSERT_TRUE(L().uncompressfile((dir / L"mine.zip").c_str(), out.c_str(), 0));
    struct Case {
        const wchar_t* name;
        const char* data;
        bool readOnly;
    } cases[] = {{L"dos_ro.txt", "dos", true}, {L"unix_ro.txt", "unix", true}, {L"rw.txt", "rw", false},
                 {L"mine.txt", "mine", true}};
    for (const Case& c : cases) {
        const std::wstring p = out + L"\\" + c.name;
        const DWORD a = GetFileAttributesW(p.c_str());
        // The failure value has all bits set, so a missing file would pass for a read-only one in
        // the next check.
        ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << kbtest::Narrow(c.name);
        EXPECT_EQ((a & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly) << kbtest::Narrow(c.name);
        EXPECT_EQ(ReadFileBytes(p), c.data);
    }
    // The read-only file now in place is not replaced by a second run.
    EXPECT_FALSE(L().uncompressfile(zip.c_str(), out.c_str(), 0));
    EXPECT_EQ(ReadFileBytes(out + L"\\dos_ro.txt"), "dos");
    // Cleared on the extracted files and on the source below, since read-only files cannot be
    // deleted.
    for (const Case& c : cases) SetFileAttributesW((out + L"\\" + c.name).c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW((dir / L"mine.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ZipReader, NamesWithAColonAreRefused) {
    // A colon is refused wherever it stands: before a stream name, inside a path, after a drive
    // letter or at the end. Dots that are only part of a longer name, as in ..a, are allowed, and
    // so is a backslash as separator.
    struct Case {
        const wchar_t* name;
        bool safe;
    } cases[] = {{L"x.exe:Zone.Identifier", false}, {L"a/b:c.txt", false}, {L"C:x.txt", false}, {L"x:", false},
                 {L"a/b.txt", true}, {L"..a/b..", true}, {L"a\\b.txt", true}};
    for (const Case& c : cases) EXPECT_EQ(kb::IsSafeEntryName(std::wstring(c.name)), c.safe) << kbtest::Narrow(c.name);
    TempDir dir;
    const std::wstring zip = dir / L"ads.zip";
    ASSERT_TRUE(WriteFileBytes(zip, RawArchive({{"x.exe:Zone.Identifier", "[ZoneTransfer]"}})));
    kb::ZipHandle* r = kb::UnzipOpen(zip.c_str(), nullptr, dir.path().c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kb::UnzipExtractItem(r, 0, (dir / L"x.exe:Zone.Identifier").c_str()), 0x10000u);
    EXPECT_EQ(kb::UnzipClose(r), 0u);
    EXPECT_FALSE(L().uncompressfile(zip.c_str(), (dir / L"out").c_str(), 0));
    // Writing to a name with a stream part would also create the base file x.exe, so the base name
    // is looked for in both folders as well as the stream.
    EXPECT_EQ(GetFileAttributesW((dir / L"x.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((dir / L"out\\x.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((dir / L"out\\x.exe:Zone.Identifier").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Runs in the default code page and, as its own test entry, in 949.
TEST(Utf8Names, FlaggedNamesAreUtf8WhateverTheCodePage) {
    if (kbtest::Env("LC_ALL") == "ko_KR.UTF-8") {
        // Makes sure the Korean run really has its code page; otherwise it would only repeat the
        // default run.
        ASSERT_EQ(GetACP(), 949u);
    }
    const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt";  // U+D55C U+AD6D U+C5B4
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "\xED\x95\x9C";  // 300 bytes
    TempDir dir;
    const std::wstring zip = dir / L"utf8.zip";
    // Flag 0x0800 is bit 11 of the ZIP flags, which marks the name as UTF-8.
    ASSERT_TRUE(WriteFileBytes(zip, RawArchive({{korean, "k", 0x0800}, {longName, "long", 0x0800}})));
    kb::ZipHandle* r = kb::UnzipOpen(zip.c_str(), nullptr, dir.path().c_str());
    ASSERT_NE(r, nullptr);
    kb::ZipItemInfo info;
    ASSERT_EQ(kb::UnzipGetItem(r, 0, &info), 0u);
    EXPECT_STREQ(info.name, L"\uD55C\uAD6D\uC5B4.txt");
    // 259 bytes would end inside the 87th character: the name keeps 86.
    ASSERT_EQ(kb::UnzipGetItem(r, 1, &info), 0u);
    // Comparing the whole string also catches a broken character left at the cut: 86 x 3 = 258
    // bytes fit, 87 would need 261.
    EXPECT_EQ(std::wstring(info.name), std::wstring(86, L'\uD55C'));
    EXPECT_EQ(kb::UnzipExtractItem(r, 0, (dir / L"k.txt").c_str()), 0u);
    EXPECT_EQ(ReadFileBytes(dir / L"k.txt"), "k");
    EXPECT_EQ(kb::UnzipClose(r), 0u);
}

namespace {

// The content as zlib's raw deflate at the given level makes it.
std::string RawDeflate(const std::string& content, int level) {
    // Negative window bits leave out the zlib header and checksum, the form in which ZIP stores
    // method 8.
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // With deflateBound bytes of room a single Z_FINISH call completes the stream; the string is
    // then cut to the bytes written.
    std::string raw(deflateBound(&zs, uLong(content.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = uInt(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(&raw[0]);
    zs.avail_out = uInt(raw.size());
    deflate(&zs, Z_FINISH);
    raw.resize(zs.total_out);
    deflateEnd(&zs);
    return raw;
}

}  // namespace

// zlib's own streams of very compressible text, read through every buffer
// size: the inflater often still holds output (the rest of a match) when
// all the input has gone in, and that output is part of the entry.
TEST(ZipReader, InflaterOutputAfterTheLastInputIsRead) {
    std::string text;
    // The sentence has 45 characters, so 67 rounds give 3015, cut to 3000 below.
    for (int i = 0; text.size() < 3000; ++i) text += "The quick brown fox jumps over the lazy dog. ";
    text.resize(3000);
    for (int level : {1, 6, 9}) {
        const std::string zip = RawArchive({{"e.txt", text, 0, 0, 8, RawDeflate(text, level)}});
        MemSource src(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
        // Takes each size from 1 to 64, then steps of 37: 101, 138 and on to 2987. Each size gets
        // a new reader, so no state carries over.
        for (uint32_t chunk = 1; chunk <= 3001; chunk += (chunk < 64 ? 1 : 37)) {
            SCOPED_TRACE("level " + std::to_string(level) + " chunk " + std::to_string(chunk));
            kb::ZipArchiveReader r;
            ASSERT_EQ(r.Open(&src), kb::kInnerOk);
            ASSERT_EQ(r.OpenItem(0, nullptr), kb::kInnerOk);
            std::string got;
            std::vector<uint8_t> buf(chunk);
            // One-byte reads need 3000 rounds for the text; the limit of 4000 leaves room for a
            // final empty read and turns a reader that never ends into a failed comparison instead
            // of a hang.
            for (int guard = 0; guard < 4000; ++guard) {
                bool end = false;
                int n = r.ReadItem(buf.data(), chunk, end);
                ASSERT_GE(n, 0) << "after " << got.size() << " bytes";
                got.append(reinterpret_cast<char*>(buf.data()), size_t(n));
                // Tested after the append, because the read that reports the end may also bring
                // the last bytes.
                if (end || n == 0) break;
            }
            EXPECT_EQ(got, text);
            EXPECT_EQ(r.CloseItem(), kb::kInnerOk);
        }
    }
}
