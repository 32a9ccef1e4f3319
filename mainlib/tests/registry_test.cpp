// Registry by path, round trips in the test prefix's registry: the exports
// write and read, and the system's own calls check what landed.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelmobrowser.h"
#include "registry.h"
#include "testkit.h"

namespace {

// Writes and reads registry values through exports that take root, key and value name in one path,
// and checks them with direct system calls. SysRead, SysWrite and KeyExists bypass the exports, so
// an error that set and get share still shows. They take keys relative to HKEY_CURRENT_USER, while
// Path builds the full form for the exports. The fixture deletes the tree under this base key
// before and after each test, so tests start without it. The path parser and the internal text
// reader are called directly and must agree with the exports.
const wchar_t kBase[] = L"Software\\KbRegistryTest";

struct RegApi {
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_getregistryvalue) get = KB_EXPORT(lib, tvr_getregistryvalue);
    decltype(&tvr_setregistryvalue) set = KB_EXPORT(lib, tvr_setregistryvalue);
    decltype(&freememory) freemem = KB_EXPORT(lib, freememory);
};

// Built at the first call and kept until the program ends, so the tests share one set of pointers.
RegApi& api() {
    static RegApi a;
    return a;
}

class Registry : public ::testing::Test {
protected:
    // Also clears what an interrupted run left behind. The result is ignored because the key is
    // normally absent.
    void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase); }
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase); }

    // The rest starts with a backslash and ends in a value name, or in a backslash for the key's
    // default value. "\N\Count" gives "HKEY_CURRENT_USER\Software\KbRegistryTest\N\Count".
    static std::wstring Path(const std::wstring& rest) { return L"HKEY_CURRENT_USER\\" + std::wstring(kBase) + rest; }

    // What the system reads back: type and bytes; false when absent.
    static bool SysRead(const std::wstring& key, const wchar_t* value, DWORD& type, std::vector<BYTE>& bytes) {
        HKEY k;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        DWORD size = 0;
        // With no buffer the call reports just the size in bytes; the second call then fills a
        // buffer of that size.
        LONG rc = ::RegQueryValueExW(k, value, nullptr, &type, nullptr, &size);
        if (rc == ERROR_SUCCESS) {
            bytes.assign(size, 0);
            rc = ::RegQueryValueExW(k, value, nullptr, &type, bytes.data(), &size);
        }
        ::RegCloseKey(k);
        return rc == ERROR_SUCCESS;
    }
    // The size is in bytes and is stored as given, so a text has a terminator only if the caller
    // counts it. A failed ASSERT leaves this helper but not the test that called it.
    static void SysWrite(const std::wstring& key, const wchar_t* value, DWORD type, const void* data, DWORD size) {
        HKEY k;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetValueExW(k, value, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        ::RegCloseKey(k);
    }
    static bool KeyExists(const std::wstring& key) {
        HKEY k;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        ::RegCloseKey(k);
        return true;
    }
};

// The root name ends at the first backslash and matches in any letter case, the value name follows
// the last one, and the key is what lies between. A trailing backslash gives an empty value name,
// and a single backslash gives an empty key, as in "HKEY_CURRENT_USER\Volume".
TEST_F(Registry, ParsesTheThreeParts) {
    struct Row {
        const wchar_t* path;
        bool ok;
        HKEY root;
        const wchar_t* key;
        const wchar_t* value;
    } rows[] = {
        {L"HKEY_CURRENT_USER\\Software\\X\\V", true, HKEY_CURRENT_USER, L"Software\\X", L"V"},
        {L"hkey_current_user\\Software\\X\\V", true, HKEY_CURRENT_USER, L"Software\\X", L"V"},
        {L"Hkey_Local_Machine\\A\\B\\C\\", true, HKEY_LOCAL_MACHINE, L"A\\B\\C", L""},
        {L"HKEY_CURRENT_USER\\Volume", true, HKEY_CURRENT_USER, L"", L"Volume"},
        {L"HKEY_CURRENT_USER\\", true, HKEY_CURRENT_USER, L"", L""},
        {L"HKEY_CLASSES_ROOT\\.txt\\", true, HKEY_CLASSES_ROOT, L".txt", L""},
        {L"HKEY_CURRENT_CONFIG\\K\\V", true, HKEY_CURRENT_CONFIG, L"K", L"V"},
        {L"HKEY_USERS\\.DEFAULT\\V", true, HKEY_USERS, L".DEFAULT", L"V"},
        {L"HKCU\\Software\\X\\V", false, nullptr, L"", L""},
        {L"HKEY_CURRENT_USERS\\Software\\V", false, nullptr, L"", L""},
        {L"HKEY_CURRENT_USER", false, nullptr, L"", L""},
        {L"\\Software\\V", false, nullptr, L"", L""},
        {L"", false, nullptr, L"", L""},
        {nullptr, false, nullptr, L"", L""},
    };
    for (const auto& r : rows) {
        kb::RegistryPath p;
        SCOPED_TRACE(r.path ? kbtest::Narrow(r.path) : "NULL");
        ASSERT_EQ(kb::ParseRegistryPath(r.path, p), r.ok);
        // For a refused path just the result is checked; the other columns of such rows are
        // fillers.
        if (!r.ok) continue;
        EXPECT_EQ(p.root, r.root);
        EXPECT_EQ(p.key, r.key);
        EXPECT_EQ(p.value, r.value);
    }
    // True for a text of exactly one backslash; two of them or none do not count.
    EXPECT_TRUE(kb::IsBackslash(L"\\"));
    EXPECT_FALSE(kb::IsBackslash(L"\\\\"));
    EXPECT_FALSE(kb::IsBackslash(L""));
}

TEST_F(Registry, NumberRoundTrip) {
    // For kind 1 the data argument is the number itself, carried in the pointer's bits. 1234 is
    // 0x04D2, stored low byte first as D2 04 00 00.
    ASSERT_TRUE(api().set(Path(L"\\N\\Count").c_str(), reinterpret_cast<const void*>(uintptr_t(1234)), 1));
    DWORD type = 0;
    std::vector<BYTE> b;
    ASSERT_TRUE(SysRead(std::wstring(kBase) + L"\\N", L"Count", type, b));
    EXPECT_EQ(type, DWORD(REG_DWORD));
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b, (std::vector<BYTE>{0xD2, 0x04, 0x00, 0x00}));
    auto* got = static_cast<BYTE*>(api().get(Path(L"\\N\\Count").c_str()));
    ASSERT_NE(got, nullptr);
    // Four bytes, then zero bytes up to (4 + 1) * 2.
    const BYTE expect[10] = {0xD2, 0x04, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(got, expect, sizeof expect), 0);
    api().freemem(got);
    // The number 0 in the data slot writes 0 (the slot is a number, not a pointer).
    ASSERT_TRUE(api().set(Path(L"\\N\\Zero").c_str(), nullptr, 1));
    ASSERT_TRUE(SysRead(std::wstring(kBase) + L"\\N", L"Zero", type, b));
    EXPECT_EQ(b, (std::vector<BYTE>{0, 0, 0, 0}));
}

TEST_F(Registry, TextRoundTripsOfEveryLength) {
    // 259 and 260 lie on both sides of a 260-character buffer that includes its terminator; 0 and
    // 5000 test an empty and a long text.
    for (size_t len : {size_t(0), size_t(1), size_t(259), size_t(260), size_t(400), size_t(5000)}) {
        SCOPED_TRACE(len);
        std::wstring text;
        // Mixes a Korean syllable with Latin letters: indexes 0 to 3 give U+D55C, b, c, U+D55C. No
        // character is zero, so the text ends at its terminator.
        for (size_t i = 0; i < len; ++i) text += static_cast<wchar_t>(i % 3 == 0 ? 0xD55C : L'a' + i % 26);
        std::wstring path = Path(L"\\T\\Text");
        ASSERT_TRUE(api().set(path.c_str(), text.c_str(), 4));
        DWORD type = 0;
        std::vector<BYTE> b;
        ASSERT_TRUE(SysRead(std::wstring(kBase) + L"\\T", L"Text", type, b));
        EXPECT_EQ(type, DWORD(REG_SZ));
        EXPECT_EQ(b.size(), (len + 1) * 2);   // terminator included
        auto* got = static_cast<wchar_t*>(api().get(path.c_str()));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::wstring(got), text);
        // The block goes on past the stored terminator with zeros. For length 1 the value has 4
        // bytes, and index 2 covers the two bytes after them.
        EXPECT_EQ(got[len + 1], L'\0');
        api().freemem(got);
        EXPECT_EQ(kb::ReadRegistryPathValue(path.c_str()), text);
    }
}

TEST_F(Registry, StringWithoutTerminatorEndsInTheBlock) {
    // A value written by someone else without its terminator.
    const wchar_t raw[3] = {L'x', L'y', L'z'};
    // The size is 6 bytes, three characters and no terminator, so the text read below ends
    // properly only through the zeros the export adds.
    SysWrite(std::wstring(kBase) + L"\\R", L"Raw", REG_SZ, raw, sizeof raw);
    auto* got = static_cast<wchar_t*>(api().get(Path(L"\\R\\Raw").c_str()));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::wstring(got), L"xyz");
    api().freemem(got);
    EXPECT_EQ(kb::ReadRegistryPathValue(Path(L"\\R\\Raw").c_str()), L"xyz");
    // Large binary data is read whole.
    std::vector<BYTE> big(3000);
    // Neighbouring bytes differ, so data that is shifted or cut short does not match.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7 + 1);
    SysWrite(std::wstring(kBase) + L"\\R", L"Bin", REG_BINARY, big.data(), DWORD(big.size()));
    auto* bin = static_cast<BYTE*>(api().get(Path(L"\\R\\Bin").c_str()));
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(std::memcmp(bin, big.data(), big.size()), 0);
    for (size_t i = big.size(); i < big.size() + 2; ++i) EXPECT_EQ(bin[i], 0) << i;
    api().freemem(bin);
    // ...but it is no text for the internal reader.
    EXPECT_EQ(kb::ReadRegistryPathValue(Path(L"\\R\\Bin").c_str()), L"");
}

TEST_F(Registry, DefaultValueCreatesTheKey) {
    std::wstring key = std::wstring(kBase) + L"\\Deep\\Er";
    ASSERT_FALSE(KeyExists(key));
    // One call creates both missing levels, "Deep" and "Er". The trailing backslash leaves the
    // value name empty, which is the key's default value.
    ASSERT_TRUE(api().set(Path(L"\\Deep\\Er\\").c_str(), L"default text", 4));
    DWORD type = 0;
    std::vector<BYTE> b;
    ASSERT_TRUE(SysRead(key, L"", type, b));
    EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(b.data())), L"default text");
    EXPECT_EQ(kb::ReadRegistryPathValue(Path(L"\\Deep\\Er\\").c_str()), L"default text");
    auto* got = static_cast<wchar_t*>(api().get(Path(L"\\Deep\\Er\\").c_str()));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::wstring(got), L"default text");
    api().freemem(got);
    // Case-folded root names reach the same value.
    std::wstring lower = L"hkey_current_user\\" + key + L"\\";
    EXPECT_EQ(kb::ReadRegistryPathValue(lower.c_str()), L"default text");
}

// With a single backslash in the path the key is empty and the value lands directly in
// HKEY_CURRENT_USER. That is outside the base key, so TearDown does not remove it and the test
// deletes it itself.
TEST_F(Registry, ValueOfTheRootKeyItself) {
    const wchar_t* path = L"HKEY_CURRENT_USER\\KbRegistryTestVolume";
    ASSERT_TRUE(api().set(path, reinterpret_cast<const void*>(uintptr_t(77)), 1));
    DWORD type = 0;
    std::vector<BYTE> b;
    ASSERT_TRUE(SysRead(L"", L"KbRegistryTestVolume", type, b));
    EXPECT_EQ(b, (std::vector<BYTE>{77, 0, 0, 0}));
    auto* got = static_cast<BYTE*>(api().get(path));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got[0], 77);
    api().freemem(got);
    ::RegDeleteValueW(HKEY_CURRENT_USER, L"KbRegistryTestVolume");
}

TEST_F(Registry, MissingKeysAndValuesGiveNothing) {
    // The 4 bytes are "x" and its terminator. This makes key "M" without a default value, so the
    // rows cover a named and a default value, in a key that exists and in one that does not.
    SysWrite(std::wstring(kBase) + L"\\M", L"Here", REG_SZ, L"x", 4);
    for (const wchar_t* rest : {L"\\M\\Absent", L"\\M\\", L"\\NoSuchKey\\V", L"\\NoSuchKey\\"}) {
        SCOPED_TRACE(kbtest::Narrow(rest));
        EXPECT_EQ(api().get(Path(rest).c_str()), nullptr);
        EXPECT_EQ(kb::ReadRegistryPathValue(Path(rest).c_str()), L"");
    }
    // The stored value is still found, so the empty answers above come from what is absent.
    EXPECT_EQ(kb::ReadRegistryPathValue(Path(L"\\M\\Here").c_str()), L"x");
}

TEST_F(Registry, RefusedFormsTouchNothing) {
    std::wstring key = std::wstring(kBase) + L"\\Refused";
    // Kinds that are not written, and kind 4 without text: false before the key is made.
    for (int kind : {0, 2, 3, 5, -1, 7}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(api().set(Path(L"\\Refused\\V").c_str(), L"text", kind));
        // Checked after each kind, so the trace names the one that created the key.
        EXPECT_FALSE(KeyExists(key));
    }
    // A null pointer is refused for text, whereas for kind 1 it is the number 0.
    EXPECT_FALSE(api().set(Path(L"\\Refused\\V").c_str(), nullptr, 4));
    EXPECT_FALSE(KeyExists(key));
    // Paths that name nothing.
    for (const wchar_t* p : {L"HKCU\\Software\\KbRegistryTest\\Refused\\V", L"NoBackslash", L"", L"HKEY_NOPE\\A\\B"}) {
        SCOPED_TRACE(kbtest::Narrow(p));
        EXPECT_FALSE(api().set(p, L"text", 4));
        EXPECT_EQ(api().get(p), nullptr);
        EXPECT_EQ(kb::ReadRegistryPathValue(p), L"");
    }
    EXPECT_FALSE(api().set(nullptr, L"text", 4));
    EXPECT_EQ(api().get(nullptr), nullptr);
    EXPECT_FALSE(KeyExists(key));
    // KeyExists looks below HKEY_CURRENT_USER, so this catches an unknown root name that was taken
    // for a subkey there.
    EXPECT_FALSE(KeyExists(L"HKCU"));
}

}  // namespace
