// The base64 codec and its exports.
#include "documents_test.h"

#include "core/base64.h"

using namespace docstest;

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
        std::vector<uint8_t> got = kb::Base64Decode(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes) << c.text;
    }
    // Line breaks after 76 characters count as characters and shift the rest.
    std::string data(100, 'x');
    std::string enc = kb::Base64EncodeString(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    std::string wrapped = enc.substr(0, 76) + "\r\n" + enc.substr(76, enc.size() - 78);
    std::vector<uint8_t> got = kb::Base64Decode(reinterpret_cast<const uint8_t*>(wrapped.data()), wrapped.size());
    EXPECT_NE(std::string(got.begin(), got.end()), data);
}

TEST(Base64, PerUnitUtf8AndPads) {
    EXPECT_EQ(kb::Base64EncodeString(reinterpret_cast<const uint8_t*>("A"), 1), "QQ==");
    EXPECT_EQ(kb::Base64EncodeString(reinterpret_cast<const uint8_t*>("AB"), 2), "QUI=");
    EXPECT_EQ(kb::Base64EncodeString(nullptr, 0), "");
    const char16_t nonBmp[] = {0xD83D, 0xDE00};
    EXPECT_EQ(kb::EncodeUtf8PerUnit(nonBmp, 2), "\xED\xA0\xBD\xED\xB8\x80");
    const char16_t mixed[] = {u'a', 0xE9, 0xD55C};
    EXPECT_EQ(kb::EncodeUtf8PerUnit(mixed, 3), "a\xC3\xA9\xED\x95\x9C");
}

TEST(Base64, ExportsWriteAndReturn) {
    TempDir dir;
    const std::wstring src = dir / L"in.bin", out = dir / L"sub\\deeper\\out.txt";
    ASSERT_TRUE(WriteFileBytes(src, std::string("\x00\x01\xFFhello", 8)));
    EXPECT_EQ(Take(L().b64encode(src.c_str(), out.c_str())), "AAH/aGVsbG8=");
    EXPECT_EQ(ReadFileBytes(out), "AAH/aGVsbG8=");
    EXPECT_TRUE(L().b64decode(out.c_str(), (dir / L"back.bin").c_str()));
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
    EXPECT_EQ(GetFileAttributesW(L"relative.bin"), INVALID_FILE_ATTRIBUTES);
    // A drive-rooted target that does not exist yet is written without asking.
    const std::wstring saved = dir / L"saved\\x.bin";
    EXPECT_TRUE(L().b64decodeex(L"aGk=", saved.c_str(), 2, nullptr));
    EXPECT_EQ(ReadFileBytes(saved), "hi");
    EXPECT_FALSE(L().b64decodeex(L"", saved.c_str(), 0, nullptr));
    EXPECT_FALSE(L().b64decodeex(nullptr, saved.c_str(), 0, nullptr));
}
