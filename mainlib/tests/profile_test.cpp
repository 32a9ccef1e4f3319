// The profile exports and decrypttvrini as the host calls them. This program
// is built twice: beside the test build of the library that carries the test
// key pair (bin/destest, where openssl made the fixtures under the same
// pair), and beside the ordinary build (KB_PROFILE_MAIN_BUILD), which must
// not decrypt them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/des.h"
#include "kelmobrowser.h"
#include "mainlib_exports.h"
#include "testkit.h"

namespace {

// Calls the profile and decrypt exports through pointers taken from the loaded library and
// compares the answers with fixture rows, raw file bytes and win.ini. The export tests build their
// own Profiles and ask for values through Read, which yields a narrow string where "<NULL>" marks
// a null result. The encrypted cases use ready-made fixture files, while the plain cases write ini
// files in a temporary folder. One macro picks the set of tests: without it the fixtures must
// decrypt, with it the same files must be refused and read as plain ini text. The DES engine is
// also driven directly, without the exports.
struct Profiles {
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_readprofilestring) read = KB_EXPORT(lib, tvr_readprofilestring);
    decltype(&tvr_writeprofilestring) write = KB_EXPORT(lib, tvr_writeprofilestring);
    decltype(&tvr_deleteprofilekey) deleteKey = KB_EXPORT(lib, tvr_deleteprofilekey);
    decltype(&tvr_deleteprofilesection) deleteSection = KB_EXPORT(lib, tvr_deleteprofilesection);
    decltype(&decrypttvrini) decrypt = KB_EXPORT(lib, decrypttvrini);
    decltype(&freememory) free = KB_EXPORT(lib, freememory);

    std::string Take(wchar_t* block) { return kbtest::TakeText(lib, block); }

    // Section, key and default go to the export unchanged, so they may be NULL. The file is a
    // std::wstring and cannot be, so a test of a NULL file calls read itself and hands the result
    // to Take.
    std::string Read(const wchar_t* section, const wchar_t* key, const wchar_t* def, const std::wstring& file) {
        return Take(read(section, key, def, file.c_str()));
    }
};

#ifndef KB_PROFILE_MAIN_BUILD
using kbtest::Unhex;

// A hex field as wide text; NULL for "-".
struct Arg {
    // An empty field differs from "-": it gives a pointer to a text, while "-" gives NULL. The
    // pointer from get() points into this object, so the Arg must outlive the call that uses it.
    explicit Arg(const std::string& hex) : given(hex != "-"), text(kbtest::Widen(Unhex(hex))) {}
    const wchar_t* get() const { return given ? text.c_str() : nullptr; }
    bool given;
    std::wstring text;
};

#endif

// A marker for output pointers, compared but not read through. It tells an output that was left
// alone from one that was set to NULL.
wchar_t* const kUntouched = reinterpret_cast<wchar_t*>(static_cast<uintptr_t>(0x13572468));

#ifndef KB_PROFILE_MAIN_BUILD
std::wstring WinIni() {
    wchar_t dir[MAX_PATH];
    ::GetWindowsDirectoryW(dir, MAX_PATH);
    // The system returns the Windows folder without a trailing backslash unless it is a drive's
    // root, so the separator is added here.
    return std::wstring(dir) + L"\\win.ini";
}

#endif

using kbtest::Exists;

}  // namespace

// A file of the encrypted format is never written to as plain ini text: a
// write or deletion answers false and leaves it byte for byte as it was,
// with its time stamp. Files with a marker are recognised by every build;
// an unmarked one only by the build whose pair decrypts it to well-formed
// UTF-8 (as plain text that decrypts by chance hardly ever does). Plain files,
// including ones of a whole number of blocks that decrypt under no pair
// here, are still written.
TEST(EncryptedIniWrites, RefusedAndUnchanged) {
    Profiles p;
    ASSERT_TRUE(p.write && p.deleteKey && p.deleteSection);
#ifdef KB_PROFILE_MAIN_BUILD
    const bool pairBuild = false;
#else
    const bool pairBuild = true;
#endif
    struct Row {
        const wchar_t* name;
        bool refused;
    } rows[] = {
        {L"m9.ini", true},         {L"m5.ini", true},          {L"only9.ini", true},
        {L"only5.ini", true},      {L"big.ini", true},         {L"m0.ini", pairBuild},
        {L"bom.ini", pairBuild},   {L"empty.ini", pairBuild},  {L"nulbyte.ini", pairBuild},
        {L"plain.ini", false},     {L"plain8.ini", false},     {L"wrongkey.ini", false},
        {L"cut.ini", false},
        // Unmarked, and its plaintext is not well-formed UTF-8: too much
        // like a plain file that happens to decrypt to be told from one.
        {L"invalid.ini", false},
    };
    kbtest::TempDir dir;
    FILETIME old{};
    SYSTEMTIME st{2001, 2, 0, 3, 4, 5, 6, 0};
    ASSERT_TRUE(::SystemTimeToFileTime(&st, &old));
    for (const auto& r : rows) {
        std::wstring file = dir / r.name;
        std::string name = kbtest::Narrow(r.name);
        for (int call = 0; call < 3; ++call) {
            SCOPED_TRACE(name + (call == 0 ? " write" : call == 1 ? " delete key" : " delete section"));
            ASSERT_TRUE(::CopyFileW((kbtest::FixtureDir() + r.name).c_str(), file.c_str(), FALSE));
            HANDLE h = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &old));
            ::CloseHandle(h);
            const std::string before = kbtest::ReadFileBytes(file);
            bool ok = call == 0   ? p.write(L"Main", L"colour", L"written", file.c_str())
                      : call == 1 ? p.deleteKey(L"Main", L"colour", file.c_str())
                                  : p.deleteSection(L"Main", file.c_str());
            WIN32_FILE_ATTRIBUTE_DATA after{};
            ASSERT_TRUE(::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &after));
            const bool same = kbtest::ReadFileBytes(file) == before &&
                              ::CompareFileTime(&after.ftLastWriteTime, &old) == 0;
            if (r.refused) {
                EXPECT_FALSE(ok);
                EXPECT_TRUE(same) << "the file was changed";
            } else {
                EXPECT_TRUE(ok);
                // Deleting what a garbled file does not hold changes nothing.
                if (call == 0) EXPECT_FALSE(same) << "the plain file was not written";
            }
        }
    }
#ifndef KB_PROFILE_MAIN_BUILD
    // A refused write leaves the file readable as before.
    std::wstring kept = dir / L"kept.ini";
    ASSERT_TRUE(::CopyFileW((kbtest::FixtureDir() + L"m9.ini").c_str(), kept.c_str(), FALSE));
    EXPECT_FALSE(p.write(L"Main", L"colour", L"written", kept.c_str()));
    EXPECT_EQ(p.Read(L"Main", L"colour", L"d", kept), "blue");
#endif
}

#ifndef KB_PROFILE_MAIN_BUILD

// Field 0 of a row picks the call and field 1 names the file. A "read" row goes on with section,
// key, default and expected value in hex; a "decrypt" row with the expected count and the expected
// text in hex. Rows with another tag, such as "cp949", are passed over.
TEST(EncryptedIni, FixtureCases) {
    Profiles p;
    ASSERT_TRUE(p.read && p.decrypt && p.free);
    auto rows = kbtest::ReadFixtureRows("profile_cases.txt");
    // Without this bound and the two counts at the end, a short or empty fixture list would pass
    // with nothing checked.
    ASSERT_GT(rows.size(), 40u) << "no fixture cases";
    int reads = 0, decrypts = 0;
    for (const auto& f : rows) {
        std::wstring file = kbtest::FixtureDir() + kbtest::Widen(f[1]);
        SCOPED_TRACE(f[0] + " " + f[1]);
        if (f[0] == "read") {
            ASSERT_EQ(f.size(), 6u);
            Arg section(f[2]), key(f[3]), def(f[4]);
            // A "-" here expects a null result, and an empty field expects an empty text.
            std::string want = f[5] == "-" ? "<NULL>" : Unhex(f[5]);
            EXPECT_EQ(p.Read(section.get(), key.get(), def.get(), file), want)
                << "section " << Unhex(f[2]).substr(0, 20) << " key " << Unhex(f[3]).substr(0, 20);
            ++reads;
        } else if (f[0] == "decrypt") {
            ASSERT_EQ(f.size(), 4u);
            // Set anew for each row, so a pointer from an earlier row cannot pass for this one's
            // result.
            wchar_t* text = kUntouched;
            int n = p.decrypt(file.c_str(), &text);
            EXPECT_EQ(n, std::stoi(f[2]));
            if (f[3] == "-") {
                EXPECT_EQ(text, kUntouched) << "a failure leaves the pointer as it was";
            } else {
                ASSERT_NE(text, kUntouched);
                ASSERT_NE(text, nullptr) << "an empty plaintext still gives an allocated text";
                std::wstring want = kbtest::Widen(Unhex(f[3]));
                // The count is in wide characters without the terminator. Building the string from
                // the count also compares any zero characters inside the text, where a plain
                // pointer would stop at the first one.
                EXPECT_EQ(std::wstring(text, static_cast<size_t>(n)), want);
                EXPECT_EQ(text[n], L'\0');
                p.free(text);
            }
            ++decrypts;
        }
    }
    EXPECT_GT(reads, 30);
    EXPECT_GT(decrypts, 10);
}

TEST(EncryptedIni, DecryptArgumentRefusals) {
    Profiles p;
    std::wstring file = kbtest::FixtureDir() + L"m0.ini";
    wchar_t* text = kUntouched;
    EXPECT_EQ(p.decrypt(nullptr, &text), 0);
    EXPECT_EQ(p.decrypt(L"", &text), 0);
    EXPECT_EQ(p.decrypt(L"C:\\no\\such\\file.ini", &text), 0);
    EXPECT_EQ(text, kUntouched);
    // The file is one that decrypts, so the 0 here comes from the missing output pointer.
    EXPECT_EQ(p.decrypt(file.c_str(), nullptr), 0);
    // The file itself decrypts: the refusals above came from the arguments.
    ASSERT_GT(p.decrypt(file.c_str(), &text), 0);
    p.free(text);
}

TEST(EncryptedIni, FileOpenForWritingElsewhereIsRead) {
    Profiles p;
    kbtest::TempDir dir;
    std::wstring copy = dir / L"held.ini";
    // Works on a copy, so the fixture itself is not opened for writing.
    ASSERT_TRUE(::CopyFileW((kbtest::FixtureDir() + L"m9.ini").c_str(), copy.c_str(), FALSE));
    // This handle has write access, so a reader that does not share writing would get a sharing
    // violation. The handle shares reading and writing itself, so it does not shut the reader out.
    HANDLE held = ::CreateFileW(copy.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The default is "d", so "blue" can only come from the file's contents.
    EXPECT_EQ(p.Read(L"Main", L"colour", L"d", copy), "blue");
    ::CloseHandle(held);
}

// A name without a folder: the encrypted reader opens it in the current
// folder, while the system's profile reader looks in the Windows folder.
TEST(EncryptedIni, NameWithoutFolder) {
    Profiles p;
    kbtest::TempDir dir;
    ASSERT_TRUE(::CopyFileW((kbtest::FixtureDir() + L"m5.ini").c_str(), (dir / L"kb_rel_enc.ini").c_str(), FALSE));
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"kb_rel_plain.ini", "[Main]\r\ncolour=here\r\n"));
    wchar_t before[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, before);
    // The current folder belongs to the whole process. Both results are therefore stored first and
    // compared after the old folder is back.
    ASSERT_TRUE(::SetCurrentDirectoryW(dir.path().c_str()));
    std::string encrypted = p.Read(L"Main", L"colour", L"d", L"kb_rel_enc.ini");
    std::string plain = p.Read(L"Main", L"colour", L"d", L"kb_rel_plain.ini");
    ::SetCurrentDirectoryW(before);
    EXPECT_EQ(encrypted, "blue");
    // The default comes back although the file lies in the current folder, because the plain
    // lookup went to the Windows folder.
    EXPECT_EQ(plain, "d");
}

// When memory for the decryption runs out (the test build refuses blocks
// over KB_TEST_INI_ALLOC_LIMIT bytes), the decryption has failed: the plain
// reader answers, which gives the default for an encrypted file, and
// decrypttvrini answers 0 (with its text untouched when the file's bytes
// found no room, NULL when the text's block did not). A file that stays
// under the limit is still read.
TEST(EncryptedIni, AllocationFailureIsAFailedDecryption) {
    Profiles p;
    const std::wstring big = kbtest::FixtureDir() + L"big.ini";
    const std::wstring small = kbtest::FixtureDir() + L"m0.ini";
    ASSERT_EQ(p.Read(L"Main", L"colour", L"d", big), "big");
    struct Row {
        const wchar_t* limit;   // the file is 58 833 bytes, its text twice that
        wchar_t* decryptText;   // what decrypttvrini leaves in the pointer
    } rows[] = {{L"10000", kUntouched}, {L"100000", nullptr}};
    for (const auto& r : rows) {
        SCOPED_TRACE(kbtest::Narrow(r.limit));
        ASSERT_TRUE(::SetEnvironmentVariableW(L"KB_TEST_INI_ALLOC_LIMIT", r.limit));
        if (r.decryptText == kUntouched) {
            EXPECT_EQ(p.Read(L"Main", L"colour", L"d", big), "d");
            EXPECT_EQ(p.Read(L"Main", L"missing", L"", big), "<NULL>");
        } else {
            EXPECT_EQ(p.Read(L"Main", L"colour", L"d", big), "big") << "the lookup never holds the whole text";
        }
        wchar_t* text = kUntouched;
        EXPECT_EQ(p.decrypt(big.c_str(), &text), 0);
        EXPECT_EQ(text, r.decryptText);
        EXPECT_EQ(p.Read(L"Main", L"colour", L"d", small), "blue");
        text = nullptr;
        EXPECT_GT(p.decrypt(small.c_str(), &text), 0);
        if (text) p.free(text);
    }
    ::SetEnvironmentVariableW(L"KB_TEST_INI_ALLOC_LIMIT", nullptr);
    EXPECT_EQ(p.Read(L"Main", L"colour", L"d", big), "big");
}

// The engine as built for the DLL (i686), on the FIPS 81 CBC example.
TEST(DesEngine, FipsCbcVectorInThisBuild) {
    const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const uint8_t iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
    const uint8_t cipher[24] = {0xe5, 0xc7, 0xcd, 0xde, 0x87, 0x2b, 0xf2, 0x7c, 0x43, 0xe9, 0x34, 0x00,
                                0x8c, 0x38, 0x9c, 0x0f, 0x68, 0x37, 0x88, 0x49, 0x9a, 0x7c, 0x05, 0xf6};
    kb::DesContext c{};
    c.mode = kb::kDesCbc;
    c.padding = kb::kDesNoPadding;
    std::memcpy(c.iv, iv, 8);
    ASSERT_EQ(kb::DesSetKey(key, 8, &c), 0);
    // CBC combines each decrypted block with the ciphertext block before it, and the first one
    // with the IV. The chain must therefore hold the IV before the first update.
    std::memcpy(c.chain, iv, 8);
    uint8_t out[32] = {};
    uint32_t a = 0, b = 0;
    ASSERT_EQ(kb::DesDecryptUpdate(&c, cipher, 24, out, &a), 0);
    ASSERT_EQ(kb::DesDecryptFinal(&c, out + a, &b), 0);
    // Update and final may split the output between them, so the sum of both counts is used. Three
    // blocks of 8 bytes without padding give 24 characters, the trailing space included.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), a + b), "Now is the time for all ");
}

TEST(Profile, ExpectedCodePage) {
    // The environment states the code page this run is meant to have. A missing variable fails the
    // test instead of skipping it.
    std::string want = kbtest::Env("KB_EXPECT_ACP");
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(std::to_string(::GetACP()), want);
}

TEST(Profile, WriteReadDelete) {
    Profiles p;
    kbtest::TempDir dir;
    std::wstring file = dir / L"plain.ini";
    EXPECT_TRUE(p.write(L"Main", L"colour", L"blue", file.c_str()));
    EXPECT_TRUE(p.write(L"Main", L"size", L"3", file.c_str()));
    EXPECT_TRUE(p.write(L"Other", L"colour", L"red", file.c_str()));
    // Stored as an empty value: the key must appear in the file, yet reading it with an empty
    // default gives NULL, the same answer as for a missing key without a default.
    EXPECT_TRUE(p.write(L"Main", L"blank", L"", file.c_str()));
    EXPECT_EQ(p.Read(L"Main", L"colour", L"d", file), "blue");
    EXPECT_EQ(p.Read(L"Other", L"colour", L"d", file), "red");
    EXPECT_EQ(p.Read(L"Main", L"blank", L"", file), "<NULL>");
    EXPECT_EQ(p.Read(L"Main", L"missing", nullptr, file), "<NULL>");
    EXPECT_EQ(p.Read(L"Main", L"missing", L"dflt", file), "dflt");
    std::string text = kbtest::ReadFileBytes(file);
    EXPECT_NE(text.find("colour=blue"), std::string::npos) << text;
    EXPECT_NE(text.find("blank="), std::string::npos) << text;

    // The next reads check how far each deletion reaches: removing a key leaves its neighbour
    // "size", and removing a section leaves the same key name in "Other".
    EXPECT_TRUE(p.deleteKey(L"Main", L"colour", file.c_str()));
    EXPECT_EQ(p.Read(L"Main", L"colour", L"d", file), "d");
    EXPECT_EQ(p.Read(L"Main", L"size", L"d", file), "3");
    EXPECT_TRUE(p.deleteSection(L"Main", file.c_str()));
    EXPECT_EQ(p.Read(L"Main", L"size", L"d", file), "d");
    EXPECT_EQ(p.Read(L"Other", L"colour", L"d", file), "red");
    text = kbtest::ReadFileBytes(file);
    EXPECT_EQ(text.find("[Main]"), std::string::npos) << text;
    EXPECT_NE(text.find("[Other]"), std::string::npos) << text;
}

TEST(Profile, LongValueIsCutAt259) {
    Profiles p;
    kbtest::TempDir dir;
    std::wstring file = dir / L"long.ini";
    std::wstring value(400, L'x');
    ASSERT_TRUE(p.write(L"Main", L"long", value.c_str(), file.c_str()));
    EXPECT_EQ(p.Read(L"Main", L"long", L"", file), std::string(259, 'x'));

    // Cut between the halves of a pair, the first half goes too; a pair
    // that ends at the cut stays whole.
    const std::string smile = "\xF0\x9F\x98\x80";
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"pair.ini", "\xEF\xBB\xBF[Main]\r\nsplit=" + std::string(258, 'x') + smile +
                                                              "y\r\nwhole=" + std::string(257, 'x') + smile + "y\r\n"));
    EXPECT_EQ(p.Read(L"Main", L"split", L"", dir / L"pair.ini"), std::string(258, 'x'));
    EXPECT_EQ(p.Read(L"Main", L"whole", L"", dir / L"pair.ini"), std::string(257, 'x') + smile);
}

// NULL or empty names, a NULL value or a NULL file never reach the system's
// profile writer: the file keeps its bytes and win.ini is not touched.
TEST(Profile, RefusedArgumentsChangeNothing) {
    Profiles p;
    kbtest::TempDir dir;
    std::wstring file = dir / L"keep.ini";
    ASSERT_TRUE(p.write(L"Main", L"colour", L"blue", file.c_str()));
    ASSERT_TRUE(p.write(L"Main", L"size", L"3", file.c_str()));
    const std::string before = kbtest::ReadFileBytes(file);
    ASSERT_FALSE(before.empty());
    const std::wstring winIni = WinIni();
    // win.ini may be absent, so the test compares both whether it exists and, if it does, its
    // bytes.
    const bool winIniThere = Exists(winIni);
    const std::string winBefore = winIniThere ? kbtest::ReadFileBytes(winIni) : "";
    const wchar_t* f = file.c_str();

    struct Row {
        const char* what;
        bool result;
    };
    // The calls run in order while this list is being built. The comparisons below therefore see
    // the effect of all the rows together, and a failed result is reported with its label.
    std::vector<Row> rows = {
        {"write NULL section", p.write(nullptr, L"colour", L"x", f)},
        {"write empty section", p.write(L"", L"colour", L"x", f)},
        {"write NULL key", p.write(L"Main", nullptr, L"x", f)},
        {"write empty key", p.write(L"Main", L"", L"x", f)},
        {"write NULL value", p.write(L"Main", L"colour", nullptr, f)},
        {"write NULL file", p.write(L"Main", L"colour", L"x", nullptr)},
        {"write empty file", p.write(L"Main", L"colour", L"x", L"")},
        {"delete key NULL section", p.deleteKey(nullptr, L"colour", f)},
        {"delete key empty section", p.deleteKey(L"", L"colour", f)},
        {"delete key NULL key", p.deleteKey(L"Main", nullptr, f)},
        {"delete key empty key", p.deleteKey(L"Main", L"", f)},
        {"delete key NULL file", p.deleteKey(L"Main", L"colour", nullptr)},
        {"delete key empty file", p.deleteKey(L"Main", L"colour", L"")},
        {"delete section NULL section", p.deleteSection(nullptr, f)},
        {"delete section empty section", p.deleteSection(L"", f)},
        {"delete section NULL file", p.deleteSection(L"Main", nullptr)},
        {"delete section empty file", p.deleteSection(L"Main", L"")},
    };
    for (const auto& r : rows) EXPECT_FALSE(r.result) << r.what;
    EXPECT_EQ(kbtest::ReadFileBytes(file), before);
    EXPECT_EQ(Exists(winIni), winIniThere);
    if (winIniThere) {
        EXPECT_EQ(kbtest::ReadFileBytes(winIni), winBefore);
    }

    // Reads with a NULL or empty section, key or file give NULL (the system
    // would answer a list of names, or read win.ini).
    EXPECT_EQ(p.Read(nullptr, L"colour", L"d", file), "<NULL>");
    EXPECT_EQ(p.Read(L"", L"colour", L"d", file), "<NULL>");
    EXPECT_EQ(p.Read(L"Main", nullptr, L"d", file), "<NULL>");
    EXPECT_EQ(p.Read(L"Main", L"", L"d", file), "<NULL>");
    EXPECT_EQ(p.Take(p.read(L"Main", L"colour", L"d", nullptr)), "<NULL>");
    EXPECT_EQ(p.Take(p.read(L"Main", L"colour", L"d", L"")), "<NULL>");
    // The same calls with every argument given do work on this file.
    EXPECT_EQ(p.Read(L"Main", L"colour", L"d", file), "blue");
    EXPECT_TRUE(p.deleteKey(L"Main", L"size", f));
    // Shows that the byte comparison above does notice a change when a call takes effect.
    EXPECT_NE(kbtest::ReadFileBytes(file), before);
}

// Korean through the plain writer and reader (the system writes a new ini
// in the ANSI code page: 949 here) and from an encrypted file.
TEST(Profile, KoreanValues) {
    // The expected bytes hold for code page 949 only, so the test stops at once under another one.
    ASSERT_EQ(::GetACP(), 949u);
    Profiles p;
    kbtest::TempDir dir;
    std::wstring file = dir / L"korean.ini";
    const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEA\xB0\x92";   // "한국어 값"
    std::wstring wide = kbtest::Widen(korean);
    ASSERT_TRUE(p.write(L"\xC124\xC815", L"\xC774\xB984", wide.c_str(), file.c_str()));
    EXPECT_EQ(p.Read(L"\xC124\xC815", L"\xC774\xB984", L"", file), korean);
    // The file holds the value in the code page's bytes, as Python's codecs
    // give them.
    std::string cp949;
    // Finds the row whose second field is the same text in UTF-8; its third field holds the code
    // page bytes. No match leaves the string empty, which the next check catches.
    for (const auto& row : kbtest::ReadFixtureRows("profile_cases.txt"))
        if (row[0] == "cp949" && row.size() == 3 && kbtest::Unhex(row[1]) == korean) cp949 = kbtest::Unhex(row[2]);
    ASSERT_FALSE(cp949.empty()) << "no code page case in the fixtures";
    std::string bytes = kbtest::ReadFileBytes(file);
    // The leading "=" ties the bytes to the value's place in the file, so a match elsewhere does
    // not count.
    EXPECT_NE(bytes.find("=" + cp949), std::string::npos) << bytes;
    // Windows puts "?" in place of characters that a code page cannot hold, so one here would mean
    // a lossy conversion.
    EXPECT_EQ(bytes.find('?'), std::string::npos);
    EXPECT_EQ(p.Read(L"Main", L"name", L"d", kbtest::FixtureDir() + L"m0.ini"),
              korean + " \xE2\x98\x83");
}

#else  // KB_PROFILE_MAIN_BUILD

// The ordinary build does not hold the test pair: the fixtures made under it
// do not decrypt, and reads fall back to the plain reader.
TEST(EncryptedIniMainBuild, TestPairFilesDoNotDecrypt) {
    Profiles p;
    ASSERT_TRUE(p.decrypt && p.read);
    for (const wchar_t* name : {L"m0.ini", L"m9.ini", L"m5.ini"}) {
        std::wstring file = kbtest::FixtureDir() + name;
        ASSERT_TRUE(Exists(file));
        wchar_t* text = kUntouched;
        EXPECT_EQ(p.decrypt(file.c_str(), &text), 0);
        EXPECT_EQ(text, kUntouched);
        // With decryption refused, the plain reader finds no such key in the encrypted bytes and
        // gives the default.
        EXPECT_EQ(p.Read(L"Main", L"colour", L"d", file), "d");
    }
    // A plain file still gives its value, so the defaults above come from the files' contents and
    // not from a reader that fails on everything.
    EXPECT_EQ(p.Read(L"Main", L"colour", L"d", kbtest::FixtureDir() + L"plain.ini"), "plain");
}

#endif
