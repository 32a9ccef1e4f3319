// The DES engine and the encrypted-file core, natively, against openssl
// (the legacy provider) and the FIPS 81 vectors. Run by the ctest entry
// mainlib.des.native; exits non-zero on the first failed check.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/des.h"
#include "core/encini.h"
#include "des_pieces.h"

using namespace kb;
using Bytes = std::vector<uint8_t>;

namespace {

// Failed checks are counted and the run goes on; main turns the count into the exit status.
int g_failed = 0;
// The fixed seed gives the same keys, texts and piece sizes on each run, so a failure can be
// repeated.
std::mt19937 g_rng(20261226);

// The do/while makes the macro one statement, so it can follow an if without braces. The condition
// is evaluated once, which matters because many checks contain the decryption call itself.
#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++g_failed;                                                          \
        }                                                                        \
    } while (0)

// Two lower-case digits per byte, high half first; comparisons with literals rely on the lower
// case.
std::string Hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Reads digit pairs, so "0a1f" gives 0x0A, 0x1F. A single digit left at the end is dropped, and
// the input is expected to be hex digits.
Bytes Unhex(const std::string& h) {
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Random(size_t n) {
    Bytes b(n);
    for (auto& c : b) c = uint8_t(g_rng());
    return b;
}

// openssl enc -e over the bytes (a real peer, run as a child process).
Bytes OpensslEncrypt(const std::string& cipher, const Bytes& key, const Bytes& iv, const Bytes& plain,
                     bool pad = true) {
    // mkstemp writes the real name over the X's, so this must be a writable array; the command and
    // the unlink below use the changed name.
    char inName[] = "/tmp/kb_des_in_XXXXXX";
    int fd = mkstemp(inName);
    // A temporary file that cannot be written in full ends the run here, rather than showing up
    // later as a decryption mismatch.
    if (fd < 0 || write(fd, plain.data(), plain.size()) != ssize_t(plain.size())) std::abort();
    close(fd);
    // ECB takes no IV, so callers may pass an empty one for it. Single DES sits in openssl's
    // legacy provider, and naming one provider stops the default one from loading by itself, so
    // both are named. Without padding, ECB and CBC need whole blocks of plaintext.
    std::string cmd = "openssl enc -e -" + cipher + " -K " + Hex(key) + (cipher == "des-ecb" ? "" : " -iv " + Hex(iv)) +
                      (pad ? "" : " -nopad") + " -provider legacy -provider default -in " + inName;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) std::abort();
    Bytes out;
    uint8_t buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + got);
    // The output has been read to its end before pclose waits for the child. The file is removed
    // before the status is looked at, so it does not stay behind when openssl fails.
    int rc = pclose(p);
    unlink(inName);
    if (rc != 0) {
        std::fprintf(stderr, "openssl failed: %s\n", cmd.c_str());
        // Status 2 tells a failing openssl apart from failed checks, which end in 1.
        std::exit(2);
    }
    return out;
}

// For keys that must be accepted: a refused key aborts, so tests that expect a refusal call
// DesSetKey directly. The context starts from the noise StartDes fills in.
DesContext Context(int mode, int padding, const Bytes& key, const Bytes& iv) {
    DesContext c;
    if (desnative::StartDes(c, mode, padding, key.data(), iv.data()) != kDesOk) std::abort();
    return c;
}

// Decrypts in the given chunk sizes (cycled); the status of the first
// failing step, or 0 with the plaintext.
int Decrypt(int mode, int padding, const Bytes& key, const Bytes& iv, const Bytes& data, const std::vector<size_t>& chunks,
            Bytes& plain) {
    DesContext c = Context(mode, padding, key, iv);
    // An empty list returns 0, which DecryptInPieces takes as the whole input. Otherwise the sizes
    // repeat: {3, 5} cuts 12 bytes into 3, 5, 3 and 1.
    return desnative::DecryptInPieces(
        c, data.data(), data.size(), [&](size_t k) { return chunks.empty() ? 0 : chunks[k % chunks.size()]; }, plain);
}

// One to six sizes of 1 to 20 bytes, so that cuts fall inside blocks, on their borders and across
// several of them.
std::vector<size_t> RandomChunks() {
    std::vector<size_t> c(1 + g_rng() % 6);
    for (auto& n : c) n = 1 + g_rng() % 20;
    return c;
}

void FipsVectors() {
    Bytes key = Unhex("0123456789abcdef"), iv = Unhex("1234567890abcdef");
    std::string text = "Now is the time for all ";
    Bytes plain(text.begin(), text.end());
    // Three blocks of ciphertext for the same 24-byte text in four modes. The first eight bytes
    // agree for OFB and CFB because both XOR the first block with the encrypted IV; they part from
    // the second block on.
    struct {
        int mode;
        const char* cipher;
    } rows[] = {{kDesEcb, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
                {kDesCbc, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
                {kDesOfb, "f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3"},
                {kDesCfb, "f3096249c7f46e51a69e839b1a92f78403467133898ea622"}};
    for (auto& r : rows) {
        Bytes out;
        CHECK(Decrypt(r.mode, kDesNoPadding, key, iv, Unhex(r.cipher), {}, out) == 0);
        CHECK(out == plain);
        // Cutting the input differently must not change the result.
        for (int i = 0; i < 20; ++i) {
            CHECK(Decrypt(r.mode, kDesNoPadding, key, iv, Unhex(r.cipher), RandomChunks(), out) == 0);
            CHECK(out == plain);
        }
    }
    // FIPS 81's single-block example: 133457799BBCDFF1 / 0123456789ABCDEF.
    DesContext c = Context(kDesEcb, kDesNoPadding, Unhex("133457799bbcdff1"), iv);
    Bytes block = Unhex("0123456789abcdef");
    // Works on the bare schedule, without mode, IV or padding. The block is changed in place, so
    // the decryption below must bring back the starting bytes.
    DesEncryptBlock(c.schedule, block.data());
    CHECK(Hex(block) == "85e813540f0ab405");
    DesDecryptBlock(c.schedule, block.data());
    CHECK(Hex(block) == "0123456789abcdef");
}

// Random keys, IVs and texts encrypted by openssl, decrypted here whole and
// in random pieces.
void AgainstOpenssl() {
    // The stream modes carry no padding: their ciphertext is as long as the text.
    struct {
        int mode;
        const char* cipher;
        bool padded;
    } modes[] = {{kDesEcb, "des-ecb", true}, {kDesCbc, "des-cbc", true}, {kDesOfb, "des-ofb", false},
                 {kDesCfb, "des-cfb", false}};
    for (auto& m : modes) {
        for (int i = 0; i < 40; ++i) {
            Bytes key = Random(8), iv = Random(8);
            // The first ten texts are 0 to 9 bytes long, which covers empty input and both sides
            // of the 8-byte border; the others have random lengths up to 299.
            Bytes plain = Random(i < 10 ? i : g_rng() % 300);
            Bytes cipher = OpensslEncrypt(m.cipher, key, iv, plain);
            // Padding adds 1 to 8 bytes, so a text that already fills its blocks gains a whole
            // one: 7 bytes become 8, and 8 become 16.
            if (m.padded) CHECK(cipher.size() == (plain.size() / 8 + 1) * 8);
            Bytes out;
            int padding = m.padded ? kDesPkcs5 : kDesNoPadding;
            // Used only to ask whether the random key is refused; Context would abort the run on
            // such a key.
            DesContext probe;
            if (DesSetKey(key.data(), 8, &probe) == kDesWeakKey) continue;   // one in 2^60
            CHECK(Decrypt(m.mode, padding, key, iv, cipher, {}, out) == 0);
            CHECK(out == plain);
            for (int k = 0; k < 5; ++k) {
                CHECK(Decrypt(m.mode, padding, key, iv, cipher, RandomChunks(), out) == 0);
                CHECK(out == plain);
            }
            // The same size for each piece: single bytes, sizes that drift across the block
            // border, exactly one block, and one byte more than a block.
            for (size_t one : {1, 3, 7, 8, 9}) {
                CHECK(Decrypt(m.mode, padding, key, iv, cipher, {one}, out) == 0);
                CHECK(out == plain);
            }
        }
    }
}

void Padding() {
    Bytes key = Random(8), iv = Random(8);
    // Last blocks encrypted by openssl without padding, then checked here.
    struct {
        // The last byte n must be 1 to 8 and the last n bytes must all equal n; kept counts what
        // remains of the block. 0102030405030303 ends in three 03 bytes and keeps 5; in
        // 0102030405040303 the third byte from the end is 04, so it is refused; eight 08 bytes
        // keep nothing.
        const char* last;
        int status;
        size_t kept;
    } rows[] = {
        {"0102030405060700", kDesBadPadding, 0}, {"0102030405060709", kDesBadPadding, 0},
        {"01020304050607ff", kDesBadPadding, 0}, {"0102030405030303", 0, 5},
        {"0102030405040303", kDesBadPadding, 0}, {"0808080808080808", 0, 0},
        {"0708080808080808", kDesBadPadding, 0}, {"0102030405060701", 0, 7},
        {"0202020202020202", 0, 6},
    };
    for (auto& r : rows) {
        // A full block goes first, so a good result has 8 + kept bytes and shows that the padding
        // is cut from the final block alone.
        Bytes plain = Unhex("a1a2a3a4a5a6a7a8");
        Bytes last = Unhex(r.last);
        plain.insert(plain.end(), last.begin(), last.end());
        // Encrypted without padding, so that the crafted block really is the final one and openssl
        // adds no valid padding after it.
        Bytes cipher = OpensslEncrypt("des-cbc", key, iv, plain, false);
        Bytes out;
        int s = Decrypt(kDesCbc, kDesPkcs5, key, iv, cipher, {}, out);
        CHECK(s == r.status);
        if (s == 0) CHECK(out == Bytes(plain.begin(), plain.begin() + 8 + r.kept));
        // No padding asked: all sixteen bytes.
        CHECK(Decrypt(kDesCbc, kDesNoPadding, key, iv, cipher, {}, out) == 0);
        CHECK(out == plain);
    }
    // The same check called directly: it returns the number of bytes to drop, here 1 for the last
    // byte 1, or 0 when no padding is asked for. Settings 3 and 0 are errors.
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 1};
    CHECK(CheckPkcs5Padding(block, kDesNoPadding) == 0);
    CHECK(CheckPkcs5Padding(block, kDesPkcs5) == 1);
    CHECK(CheckPkcs5Padding(block, 3) == kDesBadArgument);
    CHECK(CheckPkcs5Padding(block, 0) == kDesBadArgument);
}

// Covers the block that the update keeps back. While more input may follow, a full block could be
// the last one, whose padding has to be checked, so it is released by further input or by the
// final step.
void HoldBack() {
    Bytes key = Random(8), iv = Random(8);
    // Exactly one block: nothing from the update, all of it from the final step.
    Bytes cipher = OpensslEncrypt("des-cbc", key, iv, Bytes{'a', 'b', 'c'});
    CHECK(cipher.size() == 8);
    DesContext c = Context(kDesCbc, kDesPkcs5, key, iv);
    uint8_t out[32];
    // Starts at 99 so that a count of 0 written by the call can be told from one left alone.
    uint32_t got = 99;
    CHECK(DesDecryptUpdate(&c, cipher.data(), 8, out, &got) == 0 && got == 0 && c.fill == 8);
    CHECK(DesDecryptFinal(&c, out, &got) == 0 && got == 3 && std::memcmp(out, "abc", 3) == 0);

    // 17 bytes: 16 out, 1 held back, then an incomplete final block.
    Bytes c17 = OpensslEncrypt("des-cbc", key, iv, Random(20));
    // 20 bytes are padded to 24; the cut leaves two blocks and one stray byte.
    c17.resize(17);
    c = Context(kDesCbc, kDesPkcs5, key, iv);
    CHECK(DesDecryptUpdate(&c, c17.data(), 17, out, &got) == 0 && got == 16 && c.fill == 1);
    CHECK(DesDecryptFinal(&c, out, &got) == kDesIncompleteBlock);
    // ECB too.
    c = Context(kDesEcb, kDesPkcs5, key, iv);
    // CBC ciphertext serves here too, since only counts and statuses are compared, not the text:
    // 12 bytes give one block out and 4 held.
    CHECK(DesDecryptUpdate(&c, c17.data(), 12, out, &got) == 0 && got == 8 && c.fill == 4);
    CHECK(DesDecryptFinal(&c, out, &got) == kDesIncompleteBlock);

    // An empty ciphertext decrypts to nothing, without a padding check.
    c = Context(kDesCbc, kDesPkcs5, key, iv);
    // Set to 99 again, so the check proves that the final step itself writes the 0.
    got = 99;
    CHECK(DesDecryptFinal(&c, out, &got) == 0 && got == 0);

    // OFB and CFB: 13 bytes give 8 from the update and 5 from the final step,
    // whatever the padding setting says.
    for (auto m : {std::make_pair(kDesOfb, "des-ofb"), std::make_pair(kDesCfb, "des-cfb")}) {
        Bytes plain = Random(13);
        Bytes c13 = OpensslEncrypt(m.second, key, iv, plain);
        CHECK(c13.size() == 13);
        // The padding value 7 is deliberately no known setting. In CBC an unknown one fails in the
        // final step, as Arguments shows; the stream modes must pass over it.
        c = Context(m.first, 7, key, iv);
        uint8_t whole[16];
        CHECK(DesDecryptUpdate(&c, c13.data(), 13, whole, &got) == 0 && got == 8);
        uint32_t tail = 0;
        // The tail is written straight after the first 8 bytes, so one comparison covers all 13.
        CHECK(DesDecryptFinal(&c, whole + 8, &tail) == 0 && tail == 5);
        CHECK(std::memcmp(whole, plain.data(), 13) == 0);
    }

    // CBC: after a call the chain is the last ciphertext block consumed, also
    // when it was completed from held-back bytes.
    Bytes c24 = OpensslEncrypt("des-cbc", key, iv, Random(20));
    c = Context(kDesCbc, kDesPkcs5, key, iv);
    // Five bytes are only held. The next four complete the block with three and leave one over,
    // which shows that the block was not the last, so 8 bytes come out.
    CHECK(DesDecryptUpdate(&c, c24.data(), 5, out, &got) == 0 && got == 0);
    CHECK(DesDecryptUpdate(&c, c24.data() + 5, 4, out, &got) == 0 && got == 8);
    // The next block is XORed with this value. The first ciphertext block arrived in two calls, so
    // the chain has to come from the joined bytes, not from either piece of input.
    CHECK(std::memcmp(c.chain, c24.data(), 8) == 0);
}

void Keys() {
    // Lengths other than 8 leave the schedule untouched.
    for (int len : {0, 7, 9, -1, 16}) {
        DesContext c;
        // A known pattern makes a write visible: the comparison below covers the whole context, so
        // a refused length must be noticed before any field is changed.
        std::memset(&c, 0x5A, sizeof c);
        DesContext before = c;
        // Sixteen bytes, so that the lengths 9 and 16 stay inside the array even if the key were
        // read.
        uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        CHECK(DesSetKey(key, len, &c) == kDesBadKeyLength);
        CHECK(std::memcmp(&c, &before, sizeof c) == 0);
    }
    // The sixteen weak and semi-weak keys: each is refused, and each shows the
    // property that makes it weak under openssl's DES (a weak key is its own
    // inverse, a semi-weak key undoes its partner).
    const char* weak[] = {"0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e"};
    // In each pair, decrypting with one key equals encrypting with the other.
    const char* semi[][2] = {{"01fe01fe01fe01fe", "fe01fe01fe01fe01"}, {"1fe01fe00ef10ef1", "e01fe01ff10ef10e"},
                             {"01e001e001f101f1", "e001e001f101f101"}, {"1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e"},
                             {"011f011f010e010e", "1f011f010e010e01"}, {"e0fee0fef1fef1fe", "fee0fee0fef1fef1"}};
    // Two whole blocks, because twice encrypts without padding.
    Bytes probe = Random(16);
    // Encrypts with a, then again with b; true when the second pass undoes the first.
    auto twice = [&](const char* a, const char* b) {
        Bytes once = OpensslEncrypt("des-ecb", Unhex(a), {}, probe, false);
        return OpensslEncrypt("des-ecb", Unhex(b), {}, once, false) == probe;
    };
    std::vector<std::string> refused;
    for (auto w : weak) {
        CHECK(twice(w, w));
        refused.push_back(w);
    }
    for (auto& p : semi) {
        CHECK(twice(p[0], p[1]));
        // A semi-weak key must not undo itself, otherwise it would belong in the list of weak
        // ones.
        CHECK(!twice(p[0], p[0]));
        refused.push_back(p[0]);
        refused.push_back(p[1]);
    }
    // Four weak keys and six pairs: 4 + 12 = 16.
    CHECK(refused.size() == 16);
    for (auto& k : refused) {
        DesContext c;
        std::memset(&c, 0x5A, sizeof c);
        DesContext before = c;
        Bytes key = Unhex(k);
        // The refusal compares the bytes as given, so the variants with a changed parity bit
        // further down are accepted.
        CHECK(DesSetKey(key.data(), 8, &c) == kDesWeakKey);
        CHECK(std::memcmp(&c, &before, sizeof c) == 0);
        // The same key with a parity bit changed is accepted and encrypts as
        // the weak key does under openssl: the schedule ignores parity.
        for (int i = 0; i < 8; ++i) {
            Bytes other = key;
            // The lowest bit of a key byte is its parity bit, which takes no part in the key
            // schedule. With the break below, bytes 0, 1 and 2 are tried in turn.
            other[i] ^= 1;
            CHECK(DesSetKey(other.data(), 8, &c) == 0);
            // Encrypted with the unchanged key, which openssl does not refuse; only the first of
            // its two blocks is compared.
            Bytes a = OpensslEncrypt("des-ecb", key, {}, probe, false);
            Bytes block(probe.begin(), probe.begin() + 8);
            DesEncryptBlock(c.schedule, block.data());
            CHECK(Bytes(a.begin(), a.begin() + 8) == block);
            if (i > 1) break;   // two bytes are enough for the openssl comparison
        }
    }
    Bytes zero(8, 0);
    DesContext c;
    CHECK(DesSetKey(zero.data(), 8, &c) == 0);
    // Only the schedule is written.
    std::memset(&c, 0x5A, sizeof c);
    Bytes key = Random(8);
    CHECK(DesSetKey(key.data(), 8, &c) == 0);
    // The fields beside the schedule must still hold the 0x5A pattern, so a caller may set mode,
    // padding and IV before or after the key.
    CHECK(c.mode == 0x5A5A5A5A && c.fill == 0x5A5A5A5Au && c.iv[0] == 0x5A && c.pending[7] == 0x5A);
}

void Arguments() {
    Bytes key = Random(8), iv = Random(8);
    // 30 bytes are padded to 32, four blocks; the counts below build on that.
    Bytes data = OpensslEncrypt("des-cbc", key, iv, Random(30));
    uint8_t out[64];
    uint32_t got = 0;
    for (int mode : {0, 5, -1}) {
        DesContext c = Context(kDesCbc, kDesPkcs5, key, iv);
        // Set after Context has built a valid context, so the mode is the only thing wrong.
        c.mode = mode;
        // Three bytes complete no block, yet the call fails: the mode is checked before any input
        // is merely stored.
        CHECK(DesDecryptUpdate(&c, data.data(), 3, out, &got) == kDesBadArgument);
        CHECK(DesDecryptFinal(&c, out, &got) == kDesBadArgument);
    }
    // An unknown padding setting is found when the final block is checked.
    DesContext c = Context(kDesCbc, 3, key, iv);
    // The update gives out three blocks and holds the fourth without looking at the padding
    // setting, so it succeeds.
    CHECK(DesDecryptUpdate(&c, data.data(), uint32_t(data.size()), out, &got) == 0);
    // The count is 0 on this failure, so a caller that adds it up gains no bytes.
    CHECK(DesDecryptFinal(&c, out, &got) == kDesBadArgument && got == 0);
    // In place: a call that only fills the pending block is fine, one that
    // would write is refused.
    Bytes copy = data;
    c = Context(kDesCbc, kDesPkcs5, key, iv);
    // Input and output are the same buffer here. This works because the one block is held and
    // nothing is written.
    CHECK(DesDecryptUpdate(&c, copy.data(), 8, copy.data(), &got) == 0 && got == 0);
    // This block would release the held one into the buffer being read, so the call is refused;
    // the check below shows that the data was left alone.
    CHECK(DesDecryptUpdate(&c, copy.data() + 8, 8, copy.data() + 8, &got) == kDesBadArgument);
    CHECK(copy == data);
    // The refusal did not consume anything: the rest still decrypts.
    Bytes plainOut(40);
    // The 8 held bytes and the remaining 24 make 32, of which 24 come out. Only the status is
    // checked here.
    CHECK(DesDecryptUpdate(&c, copy.data() + 8, uint32_t(copy.size() - 8), plainOut.data(), &got) == 0);
}

// The encrypted-file core: markers and the lookup rules.
void EncryptedFiles() {
    Bytes key = Random(8), iv = Random(8);
    std::string text = "[Main]\r\ncolour=blue\n";
    Bytes plain(text.begin(), text.end());
    Bytes cipher = OpensslEncrypt("des-cbc", key, iv, plain);
    Bytes marked9(cipher), marked5(cipher);
    const char* m9 = "#ENCRYPT#";
    marked9.insert(marked9.begin(), m9, m9 + 9);
    uint8_t m5[5] = {0xFF, 0x1A, 0x1B, 0x1C, 0xFF};
    marked5.insert(marked5.begin(), m5, m5 + 5);
    // In place: the plaintext at the start of the buffer, whatever marker
    // came before the ciphertext.
    auto inPlace = [&](Bytes bytes, size_t length, const Bytes& k, Bytes* plainOut) {
        size_t n = 12345;
        bool ok = DecryptMarkedBufferInPlace(bytes.data(), length, k.data(), iv.data(), &n);
        CHECK(ok || n == 0);
        if (plainOut) plainOut->assign(bytes.begin(), bytes.begin() + (ok ? n : 0));
        return ok;
    };
    for (const Bytes* b : {&cipher, &marked9, &marked5}) {
        Bytes out;
        CHECK(inPlace(*b, b->size(), key, &out));
        CHECK(out == plain);
    }
    // Longer than the engine's piece of 4096 bytes, with a marker, so that
    // the writing runs behind the reading across pieces.
    std::string longText = "[Main]\r\n";
    while (longText.size() < 20000) longText += "k" + std::to_string(longText.size()) + "=value\r\n";
    Bytes longPlain(longText.begin(), longText.end());
    Bytes longCipher = OpensslEncrypt("des-cbc", key, iv, longPlain);
    longCipher.insert(longCipher.begin(), m5, m5 + 5);
    Bytes longOut;
    CHECK(inPlace(longCipher, longCipher.size(), key, &longOut) && longOut == longPlain);
    CHECK(EncryptedMarkerSize(marked9.data(), 9) == 0);
    CHECK(EncryptedMarkerSize(marked9.data(), 10) == 9);
    CHECK(EncryptedMarkerSize(marked5.data(), 5) == 0);
    CHECK(EncryptedMarkerSize(marked5.data(), 6) == 5);
    CHECK(!inPlace(marked9, 9, key, nullptr));
    CHECK(!inPlace(cipher, cipher.size() - 1, key, nullptr));
    Bytes weak = Unhex("0101010101010101");
    CHECK(!inPlace(cipher, cipher.size(), weak, nullptr));

    // Writes refuse a file that begins with either marker, even one that
    // is only its marker (which the reader does not take as marked).
    struct {
        const char* bytes;
        size_t length;
        bool marked;
    } marks[] = {
        {"#ENCRYPT#", 9, true},          {"#ENCRYPT#x", 10, true},   {"\xFF\x1A\x1B\x1C\xFF", 5, true},
        {"\xFF\x1A\x1B\x1C\xFF" "ab", 7, true}, {"#ENCRYPT", 8, false},    {"\xFF\x1A\x1B\x1C", 4, false},
        {"[Main]\r\n#ENCRYPT#", 17, false}, {"#encrypt#", 9, false},  {"", 0, false},
    };
    for (auto& m : marks) {
        bool got = StartsWithEncryptionMarker(reinterpret_cast<const uint8_t*>(m.bytes), m.length);
        CHECK(got == m.marked);
        if (got != m.marked) std::fprintf(stderr, "  marker row of %u bytes\n", unsigned(m.length));
    }

    // A value cut at 259 units never ends in the first half of a pair;
    // shorter values and whole pairs stay as they are.
    std::wstring pairCut = std::wstring(258, L'x') + L"\xD83D\xDE00" + L"y";
    std::wstring pairText = L"[Main]\nv=" + pairCut + L"\n";
    std::wstring cutValue;
    CHECK(FindEncryptedProfileValue(pairText, L"Main", L"v", cutValue) == 258 && cutValue == std::wstring(258, L'x'));
    std::wstring pairWhole = std::wstring(257, L'x') + L"\xD83D\xDE00" + L"y";
    CHECK(FindEncryptedProfileValue(L"[Main]\nv=" + pairWhole + L"\n", L"Main", L"v", cutValue) == 259 &&
          cutValue == pairWhole.substr(0, 259));
    CHECK(CutBeforeSplitPair(L"\xD83D", 1) == 1);
    CHECK(CutBeforeSplitPair(pairCut.c_str(), 259) == 258);
    CHECK(CutBeforeSplitPair(pairWhole.c_str(), 259) == 259);

    struct {
        const wchar_t* text;
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* want;   // nullptr: -1
    } rows[] = {
        {L"[Main]\ncolour=blue\nsize=3\n", L"Main", L"colour", L"blue"},
        {L"[Main]\ncolour=blue\nsize=3\n", L"main", L"colour", nullptr},
        {L"[Main] remark\ncolour=blue\nsize=3\n", L"Main", L"colour", L"blue"},
        {L"[Main]\n colour=blue\nsize=3\n", L"Main", L"colour", nullptr},
        {L"[Main]\ncolour = blue\nsize=3\n", L"Main", L"colour", nullptr},
        {L"[Main]\ncolour==x\nsize=3\n", L"Main", L"colour", L"=x"},
        {L"[Main]\ncolour=\nsize=3\n", L"Main", L"colour", nullptr},
        {L"[Main]\ncolour= \"a b\" \nsize=3\n", L"Main", L"colour", L" \"a b\" "},
        {L"[Main]\r\ncol\rour=bl\rue\r\nsize=3\r\n", L"Main", L"colour", L"blue"},
        {L"[Main]\n\n\ncolour=blue\nsize=3\n", L"Main", L"colour", L"blue"},
        {L"[Main]\ncolour=1\ncolour=2\n", L"Main", L"colour", L"1"},
        {L"[Main]\nx=1\n[Other]\ny=2\n[Main]\ncolour=blue\n", L"Main", L"colour", nullptr},
        {L"[Main]\nx=1\n[Main]\ncolour=blue\n", L"Main", L"colour", L"blue"},
        {L"[Other]\ncolour=red\n[Main]\ncolour=blue\n", L"Main", L"colour", L"blue"},
        {L"colour=red\n[Main]\nsize=1\ncolour=blue\n", L"Main", L"colour", L"blue"},
        {L"[Main]\nsize=3\ncolour=blue", L"Main", L"colour", L"blue"},
        {L"\xFEFF[Main]\ncolour=blue\nsize=3\n", L"Main", L"colour", nullptr},
        {L"[M]\ncolour=blue\n", L"M", L"colour", nullptr},                       // 18 units
        {L"[Main] colour=blue size=3", L"Main", L"colour", nullptr},             // no line feed
        {L"[Main]\ncolours=blue\nsize=3\n", L"Main", L"colour", nullptr},
        {L"[Main]\ncolour=blue\nsize=3\n", L"Main", L"", nullptr},
        {L"[Main]\n=blue\nsize=3\n", L"Main", L"", L"blue"},
    };
    for (auto& r : rows) {
        std::wstring value;
        int n = FindEncryptedProfileValue(r.text, r.section, r.key, value);
        if (r.want) {
            CHECK(n == int(std::wcslen(r.want)) && value == r.want);
        } else {
            CHECK(n == -1 && value.empty());
        }
        if ((r.want != nullptr) != (n > 0)) std::fprintf(stderr, "  row: %ls\n", r.text);
    }
    // Limits: names up to 257 and 258 characters are found, longer ones
    // never (no cut pattern that prefix-matches a longer name); a value is
    // cut at 259.
    std::wstring s257(257, L'S'), k258(258, L'K'), v300(300, L'v');
    std::wstring big = L"[" + s257 + L"]\n" + k258 + L"=" + v300 + L"\n";
    std::wstring value;
    CHECK(FindEncryptedProfileValue(big, s257, k258, value) == 259 && value == std::wstring(259, L'v'));
    std::wstring longer = L"[" + std::wstring(300, L'S') + L"]\nx=v\n" + std::wstring(300, L'K') + L"=v\n";
    CHECK(FindEncryptedProfileValue(longer, std::wstring(258, L'S'), L"x", value) == -1);
    CHECK(FindEncryptedProfileValue(longer, std::wstring(300, L'S'), std::wstring(300, L'K'), value) == -1);
    // Over the limit even where the whole name is there.
    std::wstring exact = L"[" + std::wstring(258, L'S') + L"]\nx=v\n[Main]\n" + std::wstring(259, L'K') + L"=v\n";
    CHECK(FindEncryptedProfileValue(exact, std::wstring(258, L'S'), L"x", value) == -1);
    CHECK(FindEncryptedProfileValue(exact, L"Main", std::wstring(259, L'K'), value) == -1);
    std::wstring keyLong = L"[Main]\n" + std::wstring(300, L'K') + L"=v\n";
    CHECK(FindEncryptedProfileValue(keyLong, L"Main", std::wstring(259, L'K'), value) == -1);
}

}  // namespace

// The groups draw from one generator, so their order decides which keys and texts each gets; a
// draw added to one group changes the data of the groups after it.
int main() {
    FipsVectors();
    AgainstOpenssl();
    Padding();
    HoldBack();
    Keys();
    Arguments();
    EncryptedFiles();
    // Reached after the groups have run, so one run reports the failures of them all.
    if (g_failed) {
        std::fprintf(stderr, "%d checks failed\n", g_failed);
        return 1;
    }
    std::printf("all DES checks passed\n");
    return 0;
}
