/*
 * Compresses bytes from a read callback into a raw deflate stream for a write callback, without a
 * zlib header or checksum. RawDeflate sets up a DeflateState, and its Run loop does the work:
 * FillWindow slides and refills the window, hash chains lead to earlier copies, and the chosen
 * literals and matches are tallied into a symbol buffer. FlushBlock then writes that buffer in the
 * cheapest of three block forms through a bit buffer. The first failure is kept in the outcome and
 * ends the loop. RawDeflateBuffer runs the same path between two memory blocks.
 */
#include "deflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace kb {

namespace {

constexpr int kWSize = 32768;              // history the matches may reach back into
constexpr int kWMask = kWSize - 1;
constexpr int kWindowSize = 2 * kWSize;    // the buffer holding history and look-ahead
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
// Run refills when less than this is left, so before the end of input a search can compare a full
// 258 bytes and the next position can still be hashed.
constexpr int kMinLookahead = kMaxMatch + kMinMatch + 1;  // 262
// Shorter than the full history so that the window can slide: FillWindow slides at 32768 + 32506,
// which puts strstart at 32506, and every allowed distance still lands inside the buffer.
constexpr int kMaxDist = kWSize - kMinLookahead;          // 32506
constexpr int kHashBits = 15;
constexpr int kHashSize = 1 << kHashBits;
constexpr int kHashMask = kHashSize - 1;
constexpr int kTooFar = 4096;              // a 3-byte match farther back costs more than literals
constexpr int kLitBufSize = 32768;
constexpr unsigned kOutBufSize = 16384;

// Level 8.
constexpr int kGoodLength = 32;
// A previous match of this length or more is taken without searching the next position for a
// better one.
constexpr int kMaxLazy = 128;
constexpr int kNiceLength = 258;
// Upper bound on the chain links followed per search; LongestMatch cuts it to 256 once the
// previous match reaches kGoodLength.
constexpr int kMaxChain = 1024;

constexpr int kLengthCodes = 29;
constexpr int kLiterals = 256;
constexpr int kLCodes = kLiterals + 1 + kLengthCodes;  // 286
constexpr int kDCodes = 30;
constexpr int kBLCodes = 19;
constexpr int kEndBlock = 256;
constexpr int kMaxBits = 15;
constexpr int kMaxBLBits = 7;

const int kExtraLBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kExtraDBits[kDCodes] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int kExtraBLBits[kBLCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The format fixes this order. Lengths that tend to be unused come last, so FlushBlock can leave
// off the zeros at the end.
const uint8_t kBLOrder[kBLCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Code {
    uint16_t code;  // bit-reversed, ready for the LSB-first bit buffer
    uint8_t len;
};

// Deflate sends Huffman codes from their top bit, while PutBits sends the low bit first, so codes
// are turned round once here: 110 with length 3 becomes 011.
unsigned Reverse(unsigned code, int len) {
    unsigned r = 0;
    for (int i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// Canonical codes for the given lengths.
void MakeCodes(const uint8_t* lens, int n, Code* codes) {
    // Codes of one length are consecutive, and each length starts where the shorter ones end.
    // Lengths {2, 1, 3, 3} give, before reversal, 10, 0, 110 and 111.
    unsigned count[kMaxBits + 1] = {0}, next[kMaxBits + 2] = {0};
    for (int i = 0; i < n; ++i) count[lens[i]]++;
    // Unused symbols have length 0 and must not push up the first one-bit code.
    count[0] = 0;
    unsigned code = 0;
    for (int b = 1; b <= kMaxBits; ++b) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    for (int i = 0; i < n; ++i) {
        codes[i].len = lens[i];
        codes[i].code = lens[i] ? uint16_t(Reverse(next[lens[i]]++, lens[i])) : 0;
    }
}

// Tables shared by every stream: the fixed trees and the code lookups.
struct StaticTables {
    uint8_t lengthCode[256];   // match length - 3 -> length code
    int baseLength[kLengthCodes];
    uint8_t distCode[512];     // distance - 1 -> distance code (two ranges)
    int baseDist[kDCodes];
    uint8_t fixedLLens[kLCodes + 2];
    uint8_t fixedDLens[kDCodes];
    Code fixedL[kLCodes + 2];
    Code fixedD[kDCodes];

    StaticTables() {
        int length = 0, code;
        // The 28 codes of this loop fill all 256 entries; the last one is then handed to code 28,
        // which has no extra bits.
        for (code = 0; code < kLengthCodes - 1; ++code) {
            baseLength[code] = length;
            for (int n = 0; n < (1 << kExtraLBits[code]); ++n) lengthCode[length++] = uint8_t(code);
        }
        // Length 258 has a code of its own; 257 is the last of code 27's range.
        lengthCode[length - 1] = uint8_t(code);
        baseLength[kLengthCodes - 1] = 255;
        int dist = 0;
        for (code = 0; code < 16; ++code) {
            baseDist[code] = dist;
            for (int n = 0; n < (1 << kExtraDBits[code]); ++n) distCode[dist++] = uint8_t(code);
        }
        // The first 16 codes cover 256 distances. The later ones have at least 7 extra bits, so
        // one table entry can stand for 128 distances, and dist goes on from 2 in those steps.
        dist >>= 7;
        for (; code < kDCodes; ++code) {
            baseDist[code] = dist << 7;
            for (int n = 0; n < (1 << (kExtraDBits[code] - 7)); ++n) distCode[256 + dist++] = uint8_t(code);
        }
        int n = 0;
        for (; n <= 143; ++n) fixedLLens[n] = 8;
        for (; n <= 255; ++n) fixedLLens[n] = 9;
        for (; n <= 279; ++n) fixedLLens[n] = 7;
        // Symbols 286 and 287 never occur in the data, but they have to take part because the
        // fixed code is built over 288 symbols.
        for (; n < kLCodes + 2; ++n) fixedLLens[n] = 8;
        MakeCodes(fixedLLens, kLCodes + 2, fixedL);
        for (n = 0; n < kDCodes; ++n) fixedDLens[n] = 5;
        MakeCodes(fixedDLens, kDCodes, fixedD);
    }
};

const StaticTables& InitDeflateTrees() {
    static const StaticTables tables;
    return tables;
}

inline int DistCode(const StaticTables& t, unsigned dist /* distance - 1 */) {
    // Distance 1000 arrives as 999; 999 >> 7 is 7, so entry 263 gives code 19.
    return dist < 256 ? t.distCode[dist] : t.distCode[256 + (dist >> 7)];
}

// Huffman code lengths for the frequencies, limited to maxBits. At least two
// codes always get a length: inflaters need a complete code. Returns the
// highest symbol with a length (-1 never happens).
int BuildLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lens) {
    std::memset(lens, 0, size_t(n));
    int syms[kLCodes + 2];
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (freq[i]) syms[count++] = i;
    // A block without matches has no distance frequencies at all; symbols 0 and 1 then get one bit
    // each. A single used symbol is paired with 0, or with 1 if it is 0 itself.
    if (count < 2) {
        int a = count ? syms[0] : 0;
        int b = a == 0 ? 1 : 0;
        lens[a] = lens[b] = 1;
        return std::max(a, b);
    }
    // Ties are broken by symbol number, so equal input gives equal lengths.
    std::sort(syms, syms + count, [&](int x, int y) { return freq[x] != freq[y] ? freq[x] < freq[y] : x < y; });
    // Two-queue construction: leaves in frequency order, inner nodes are
    // made in non-decreasing weight order.
    uint64_t weight[2 * (kLCodes + 2)];
    int parent[2 * (kLCodes + 2)];
    for (int i = 0; i < count; ++i) weight[i] = freq[syms[i]];
    int leaf = 0, inner = count, made = count;
    auto take = [&]() {
        // Takes the lighter front of the two queues. A leaf wins a tie, which keeps the tree
        // shallower.
        if (leaf < count && (inner >= made || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
    };
    // Joining count leaves takes count - 1 steps, so the finished tree has 2 * count - 1 nodes and
    // the last one made is the root.
    while (made < 2 * count - 1) {
        int a = take(), b = take();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = made;
        ++made;
    }
    int root = made - 1;
    int depth[2 * (kLCodes + 2)];
    depth[root] = 0;
    // A parent is always made after its children, so walking down from the root finds each
    // parent's depth already set.
    for (int i = root - 1; i >= 0; --i) depth[i] = depth[parent[i]] + 1;
    int blCount[2 * (kLCodes + 2)] = {0};
    int maxDepth = 0;
    for (int i = 0; i < count; ++i) {
        blCount[depth[i]]++;
        maxDepth = std::max(maxDepth, depth[i]);
    }
    // Too-deep leaves move up, each move keeping the code complete.
    for (int i = maxDepth; i > maxBits; --i) {
        while (blCount[i] > 0) {
            // Looks for the deepest leaf that can still move down a level without passing i - 1.
            int j = i - 2;
            while (blCount[j] == 0) --j;
            // Of two leaves at depth i, one takes the place of their parent at i - 1, and the
            // other joins the leaf from level j as a pair at j + 1. The number of leaves stays the
            // same.
            blCount[i] -= 2;
            blCount[i - 1] += 1;
            blCount[j + 1] += 2;
            blCount[j] -= 1;
        }
    }
    // The least frequent symbols take the longest codes.
    int pos = 0;
    // The symbols are sorted by rising frequency, so handing out lengths from the longest down
    // needs no second sort.
    for (int len = std::min(maxDepth, maxBits); len >= 1; --len)
        for (int k = 0; k < blCount[len]; ++k) lens[syms[pos++]] = uint8_t(len);
    int top = 0;
    for (int i = 0; i < n; ++i)
        if (lens[i]) top = i;
    return top;
}

// The run-length form of the code lengths of both trees.
struct LengthRuns {
    // A run never produces more symbols than it has lengths, so this size holds the literal and
    // distance runs together.
    uint8_t sym[kLCodes + kDCodes];
    uint8_t extra[kLCodes + kDCodes];
    int count = 0;

    void Scan(const uint8_t* lens, int n) {
        int prevlen = -1, nextlen = lens[0], runs = 0;
        int maxCount = 7, minCount = 4;
        if (nextlen == 0) maxCount = 138, minCount = 3;
        for (int i = 0; i < n; ++i) {
            int curlen = nextlen;
            // The value -1 equals no length, so it closes the last run.
            nextlen = i + 1 < n ? lens[i + 1] : -1;
            // The run goes on while the next length is the same and the limit is not reached;
            // otherwise it is written out below.
            if (++runs < maxCount && curlen == nextlen) continue;
            if (runs < minCount) {
                for (int k = 0; k < runs; ++k) Add(uint8_t(curlen), 0);
            } else if (curlen != 0) {
                // Symbol 16 repeats the length before it, so a new length has to be written once
                // first. Seven 8s become an 8 and a 16 with extra 3, meaning six repeats.
                if (curlen != prevlen) {
                    Add(uint8_t(curlen), 0);
                    --runs;
                }
                Add(16, uint8_t(runs - 3));
            } else if (runs <= 10) {
                // Symbol 17 covers 3 to 10 zeros and 18 covers 11 to 138: 20 zeros become an 18
                // with extra 9.
                Add(17, uint8_t(runs - 3));
            } else {
                Add(18, uint8_t(runs - 11));
            }
            runs = 0;
            prevlen = curlen;
            // The limits for the next run depend on what it holds. If a run was only cut by its
            // limit, the same length continues and symbol 16 can be used at once, for 3 to 6
            // repeats.
            if (nextlen == 0) maxCount = 138, minCount = 3;
            else if (curlen == nextlen) maxCount = 6, minCount = 3;
            else maxCount = 7, minCount = 4;
        }
    }
    void Add(uint8_t s, uint8_t e) {
        sym[count] = s;
        extra[count] = e;
        ++count;
    }
};

struct DeflateState {
    // Look-ahead may be compared a machine word past the data: keep slack.
    uint8_t window[kWindowSize + kMaxMatch + 16];
    // Newest window position for each hash. Zero means none, so the arrays must start zeroed, and
    // position 0 is never offered as a match.
    uint16_t head[kHashSize];
    // The next older position with the same hash, indexed by the position modulo 32768; following
    // it walks a chain from near to far.
    uint16_t prev[kWSize];
    // Distance of each symbol, with 0 marking a literal. The lbuf entry beside it is then the byte
    // itself, otherwise the match length minus 3.
    uint16_t dbuf[kLitBufSize];
    uint8_t lbuf[kLitBufSize];
    uint32_t lfreq[kLCodes + 2];
    uint32_t dfreq[kDCodes];
    unsigned lastLit = 0, matches = 0;

    // Can turn negative when the window slides past the start of a long block; FlushBlock then has
    // no stored form to choose.
    long blockStart = 0;
    int strstart = 0, lookahead = 0, matchStart = 0, prevMatch = 0;
    int matchLength = kMinMatch - 1, prevLength = kMinMatch - 1;
    bool matchAvailable = false, eof = false;

    uint64_t bitBuf = 0;
    unsigned bitCount = 0;
    uint8_t out[kOutBufSize];
    unsigned outLen = 0;

    DeflateReadCallback read = nullptr;
    DeflateWriteCallback write = nullptr;
    void* context = nullptr;
    DeflateOutcome outcome;
    const StaticTables* t = nullptr;

    bool Failed() const { return outcome.result != DeflateResult::Ok; }
    // Later failures do not replace the first one, which is the cause the caller gets to see.
    void Fail(DeflateResult r, const char* why = nullptr) {
        if (!Failed()) {
            outcome.result = r;
            outcome.error = why;
        }
    }

    // --- output ---
    void FlushOut() {
        // After a failure the pending bytes are dropped but outLen still returns to 0, so code
        // that goes on writing stays within the buffer.
        if (outLen == 0 || Failed()) {
            outLen = 0;
            return;
        }
        unsigned written = write(context, out, outLen);
        if (written != outLen) Fail(DeflateResult::WriteError);
        outcome.outBytes += outLen;
        outLen = 0;
    }
    // The value must have no bits set above n. Fewer than 32 bits are waiting on entry and the
    // longest piece is 15 + 13 = 28 bits, so 64 bits are enough.
    inline void PutBits(unsigned value, unsigned n) {
        bitBuf |= uint64_t(value) << bitCount;
        bitCount += n;
        if (bitCount >= 32) {
            if (outLen + 4 > kOutBufSize) FlushOut();
            uint32_t w = uint32_t(bitBuf);
            out[outLen] = uint8_t(w);
            out[outLen + 1] = uint8_t(w >> 8);
            out[outLen + 2] = uint8_t(w >> 16);
            out[outLen + 3] = uint8_t(w >> 24);
            outLen += 4;
            bitBuf >>= 32;
            bitCount -= 32;
        }
    }
    // Fills the last byte up with zero bits: 11 waiting bits leave as two bytes.
    void AlignBits() {
        while (bitCount > 0) {
            if (outLen + 1 > kOutBufSize) FlushOut();
            out[outLen++] = uint8_t(bitBuf);
            bitBuf >>= 8;
            bitCount = bitCount > 8 ? bitCount - 8 : 0;
        }
        bitBuf = 0;
    }
    // Goes straight to the output buffer, past the bit buffer, so AlignBits must have run first.
    void PutBytes(const uint8_t* p, size_t n) {
        while (n > 0) {
            if (outLen == kOutBufSize) FlushOut();
            size_t k = std::min<size_t>(n, kOutBufSize - outLen);
            std::memcpy(out + outLen, p, k);
            outLen += unsigned(k);
            p += k;
            n -= k;
        }
    }

    // --- input ---
    void FillWindow() {
        do {
            unsigned more = unsigned(kWindowSize - lookahead - strstart);
            if (strstart >= kWSize + kMaxDist) {
                // The upper half becomes history: move it down and rebase.
                int keep = strstart + lookahead - kWSize;
                std::memmove(window, window + kWSize, size_t(keep));
                // Everything that holds a window position moves by the same 32768; missing one
                // would point it at other bytes.
                matchStart -= kWSize;
                strstart -= kWSize;
                blockStart -= kWSize;
                // Positions in the lower half are gone after the move. They become 0, which ends a
                // chain there.
                for (int i = 0; i < kHashSize; ++i) head[i] = uint16_t(head[i] >= kWSize ? head[i] - kWSize : 0);
                for (int i = 0; i < kWSize; ++i) prev[i] = uint16_t(prev[i] >= kWSize ? prev[i] - kWSize : 0);
                more += kWSize;
            }
            if (eof || more == 0) return;
            // The callback may return less than asked for; the loop reads again until the
            // look-ahead is long enough or a 0 marks the end.
            int got = read(context, window + strstart + lookahead, more);
            if (got < 0) {
                Fail(DeflateResult::ReadError);
                eof = true;
                return;
            }
            if (got == 0) {
                eof = true;
                return;
            }
            if (unsigned(got) > more) {
                Fail(DeflateResult::Internal, "read callback overran its buffer");
                eof = true;
                return;
            }
            outcome.inBytes += unsigned(got);
            lookahead += got;
        } while (lookahead < kMinLookahead && !eof);
    }

    inline unsigned Hash(int pos) const {
        const uint8_t* p = window + pos;
        // Needs three bytes at pos, so callers check what is left first. The mask keeps 15 bits,
        // which leaves only the low five bits of the first byte.
        return ((unsigned(p[0]) << 10) ^ (unsigned(p[1]) << 5) ^ p[2]) & kHashMask;
    }
    inline unsigned Insert(int pos) {
        unsigned h = Hash(pos);
        unsigned match = head[h];
        // The old head must be linked before it is replaced, or the older positions with this hash
        // would be lost.
        prev[pos & kWMask] = uint16_t(match);
        head[h] = uint16_t(pos);
        return match;
    }

    // Kept out of line: inside the main loop its chain walk loses its
    // registers to the rest of the state.
    __attribute__((noinline)) int LongestMatch(unsigned curMatch) {
        unsigned chain = kMaxChain;
        const uint8_t* const win = window;
        const uint16_t* const links = prev;
        const uint8_t* scan = win + strstart;
        // Starting from the previous length means only a strictly longer match is accepted. If
        // none is found, matchStart stays as it was and the result is no more than prevLength.
        int bestLen = prevLength;
        int nice = kNiceLength;
        // The walk stops at positions at or below this. At strstart 40000 it is 7494, a distance
        // of 32506.
        unsigned limit = strstart > kMaxDist ? unsigned(strstart - kMaxDist) : 0;
        if (prevLength >= kGoodLength) chain >>= 2;
        // Near the end of the data no match can be longer than what is left, so reaching that
        // length is enough to stop.
        if (nice > lookahead) nice = lookahead;
        // The two bytes around the current best end and the first two are
        // compared as 16-bit words before any longer compare.
        uint16_t scanStart, scanEnd;
        std::memcpy(&scanStart, scan, 2);
        std::memcpy(&scanEnd, scan + bestLen - 1, 2);
        do {
            const uint8_t* match = win + curMatch;
            uint16_t me, ms;
            std::memcpy(&me, match + bestLen - 1, 2);
            std::memcpy(&ms, match, 2);
            // In this loop "continue" goes to the condition at the bottom, so a rejected candidate
            // still moves on along the chain and uses up one step.
            if (me != scanEnd || ms != scanStart) continue;
            int len = 2;
            // Word-wise compare; the slack after the window covers the
            // overshoot and the length is clipped to the maximum below.
            while (len < kMaxMatch) {
                size_t a, b;
                std::memcpy(&a, scan + len, sizeof a);
                std::memcpy(&b, match + len, sizeof b);
                size_t x = a ^ b;
                if (x) {
                    // The lowest set bit marks the first byte that differs, given little-endian
                    // loads. A difference of 0x50000 has 16 zero bits below it, so two more bytes
                    // match.
                    len += int(sizeof(size_t) == 8 ? __builtin_ctzll(uint64_t(x)) : __builtin_ctz(unsigned(x))) >> 3;
                    break;
                }
                len += int(sizeof a);
            }
            if (len > kMaxMatch) len = kMaxMatch;
            if (len > bestLen) {
                matchStart = int(curMatch);
                bestLen = len;
                if (len >= nice) break;
                std::memcpy(&scanEnd, scan + bestLen - 1, 2);
            }
        } while ((curMatch = links[curMatch & kWMask]) > limit && --chain != 0);
        // The compare may have run into bytes beyond the data, so the length is cut to what is
        // really there.
        return bestLen <= lookahead ? bestLen : lookahead;
    }

    // --- symbols ---
    bool BlockFull() {
        // The counter has already been raised, so this estimate is made at 4096 symbols and each
        // multiple of it.
        if ((lastLit & 0xFFF) == 0) {
            // Far fewer matches than literals and already well compressed:
            // end the block early so the next one gets trees of its own.
            uint64_t outLength = uint64_t(lastLit) * 8;
            uint64_t inLength = uint64_t(strstart - blockStart);
            for (int d = 0; d < kDCodes; ++d) outLength += uint64_t(dfreq[d]) * (5 + kExtraDBits[d]);
            outLength >>= 3;
            // The estimate counts 8 bits per symbol plus the distance bits, and the block ends
            // early only if that is under half of the input it covers.
            if (matches < lastLit / 2 && outLength < inLength / 2) return true;
        }
        return lastLit == kLitBufSize - 1 || matches == kLitBufSize;
    }
    inline bool TallyLit(uint8_t c) {
        dbuf[lastLit] = 0;
        lbuf[lastLit++] = c;
        lfreq[c]++;
        return BlockFull();
    }
    inline bool TallyDist(unsigned dist, unsigned lenMinus3) {
        // The true distance is stored, which is at least 1 and so cannot be mistaken for a
        // literal. The code tables count from 0, hence the decrement before the lookup.
        dbuf[lastLit] = uint16_t(dist);
        lbuf[lastLit++] = uint8_t(lenMinus3);
        ++matches;
        --dist;
        lfreq[t->lengthCode[lenMinus3] + kLiterals + 1]++;
        dfreq[DistCode(*t, dist)]++;
        return BlockFull();
    }

    void CompressBlock(const Code* lt, const Code* dt) {
        // Replays the buffered symbols in order with the given codes, so fixed and dynamic blocks
        // share this loop.
        for (unsigned i = 0; i < lastLit; ++i) {
            unsigned dist = dbuf[i];
            unsigned lc = lbuf[i];
            if (dist == 0) {
                PutBits(lt[lc].code, lt[lc].len);
            } else {
                unsigned code = t->lengthCode[lc];
                const Code& l = lt[code + kLiterals + 1];
                unsigned bits = l.code, n = l.len;
                int extra = kExtraLBits[code];
                if (extra) {
                    // The extra bits go above the code and both leave in one PutBits call. A match
                    // of 20 has lc 17, which is length code 12 with base 16 and extra value 1.
                    bits |= (lc - unsigned(t->baseLength[code])) << n;
                    n += unsigned(extra);
                }
                PutBits(bits, n);
                --dist;
                code = unsigned(DistCode(*t, dist));
                const Code& d = dt[code];
                bits = d.code;
                n = d.len;
                extra = kExtraDBits[code];
                if (extra) {
                    bits |= (dist - unsigned(t->baseDist[code])) << n;
                    n += unsigned(extra);
                }
                PutBits(bits, n);
            }
        }
        PutBits(lt[kEndBlock].code, lt[kEndBlock].len);
    }

    // Prices the tallied symbols under any pair of length sets, so FlushBlock can compare the
    // forms before writing a bit. The end symbol is included through its frequency; block headers
    // are not.
    uint64_t DataBits(const uint8_t* llens, const uint8_t* dlens) const {
        uint64_t bits = 0;
        for (int i = 0; i < kLCodes; ++i) {
            if (!lfreq[i]) continue;
            bits += uint64_t(lfreq[i]) * llens[i];
            if (i > kLiterals) bits += uint64_t(lfreq[i]) * kExtraLBits[i - kLiterals - 1];
        }
        for (int i = 0; i < kDCodes; ++i)
            if (dfreq[i]) bits += uint64_t(dfreq[i]) * (dlens[i] + kExtraDBits[i]);
        return bits;
    }

    void FlushBlock(bool last) {
        // Each block ends with this symbol once, so it must be counted before the lengths are
        // built.
        lfreq[kEndBlock] = 1;
        const uint8_t* stored = blockStart >= 0 ? window + blockStart : nullptr;
        uint64_t storedLen = uint64_t(strstart - blockStart);

        uint8_t llens[kLCodes + 2], dlens[kDCodes];
        int lmax = BuildLengths(lfreq, kLCodes, kMaxBits, llens);
        int dmax = BuildLengths(dfreq, kDCodes, kMaxBits, dlens);
        // The format cannot state fewer than 257 literal codes or one distance code.
        int lcodes = std::max(lmax + 1, 257), dcodes = std::max(dmax + 1, 1);
        uint8_t both[kLCodes + kDCodes];
        std::memcpy(both, llens, size_t(lcodes));
        LengthRuns runs;
        // The two trees are scanned separately, so no run crosses from one into the other; the
        // distance runs are then appended to the same list.
        runs.Scan(llens, lcodes);
        LengthRuns druns;
        druns.Scan(dlens, dcodes);
        for (int i = 0; i < druns.count; ++i) runs.Add(druns.sym[i], druns.extra[i]);
        (void)both;
        uint32_t blfreq[kBLCodes] = {0};
        for (int i = 0; i < runs.count; ++i) blfreq[runs.sym[i]]++;
        uint8_t bllens[kBLCodes];
        BuildLengths(blfreq, kBLCodes, kMaxBLBits, bllens);
        int blcodes = kBLCodes;
        while (blcodes > 4 && bllens[kBLOrder[blcodes - 1]] == 0) --blcodes;

        // The fixed part of a dynamic header: three counts of 5, 5 and 4 bits, then 3 bits for
        // each bit-length code sent.
        uint64_t dynBits = 5 + 5 + 4 + 3ull * unsigned(blcodes) + DataBits(llens, dlens);
        for (int i = 0; i < kBLCodes; ++i) dynBits += uint64_t(blfreq[i]) * (bllens[i] + kExtraBLBits[i]);
        uint64_t fixedBits = DataBits(t->fixedLLens, t->fixedDLens);
        // Adds the 3 block header bits and rounds up to whole bytes, so 10 data bits cost 2 bytes.
        uint64_t optLenb = (dynBits + 3 + 7) >> 3;
        uint64_t staticLenb = (fixedBits + 3 + 7) >> 3;
        // A tie goes to the fixed trees, because the equality test further down picks them.
        if (staticLenb <= optLenb) optLenb = staticLenb;

        // The 4 stands for the length field and its complement that come before stored bytes.
        if (stored && storedLen + 4 <= optLenb) {
            // Incompressible: the bytes as they are, in pieces of at most
            // 65535 (a block covers at most one window's worth in practice).
            uint64_t left = storedLen;
            const uint8_t* p = stored;
            do {
                unsigned piece = unsigned(std::min<uint64_t>(left, 65535));
                left -= piece;
                // Block type 0, with the last-block bit set on the final piece only.
                PutBits((last && left == 0) ? 1u : 0u, 3);
                // Stored lengths start on a byte boundary, and PutBytes needs an empty bit buffer.
                AlignBits();
                uint8_t hdr[4] = {uint8_t(piece), uint8_t(piece >> 8), uint8_t(~piece), uint8_t(~piece >> 8)};
                PutBytes(hdr, 4);
                PutBytes(p, piece);
                p += piece;
            } while (left > 0);
        } else if (staticLenb == optLenb) {
            PutBits((1u << 1) | (last ? 1u : 0u), 3);
            CompressBlock(t->fixedL, t->fixedD);
        } else {
            PutBits((2u << 1) | (last ? 1u : 0u), 3);
            // The counts are sent less their minimum, so 286 literal codes go out as 29.
            PutBits(unsigned(lcodes - 257), 5);
            PutBits(unsigned(dcodes - 1), 5);
            PutBits(unsigned(blcodes - 4), 4);
            for (int i = 0; i < blcodes; ++i) PutBits(bllens[kBLOrder[i]], 3);
            Code blc[kBLCodes];
            MakeCodes(bllens, kBLCodes, blc);
            // The code lengths themselves are sent as runs, coded with the small bit-length tree
            // that was just written.
            for (int i = 0; i < runs.count; ++i) {
                int s = runs.sym[i];
                if (blc[s].len == 0) {
                    Fail(DeflateResult::Internal, "bit-length code without a length");
                    return;
                }
                PutBits(blc[s].code, blc[s].len);
                if (kExtraBLBits[s]) PutBits(runs.extra[i], unsigned(kExtraBLBits[s]));
            }
            Code lc[kLCodes + 2], dc[kDCodes];
            MakeCodes(llens, kLCodes, lc);
            MakeCodes(dlens, kDCodes, dc);
            CompressBlock(lc, dc);
        }
        if (last) AlignBits();
        std::memset(lfreq, 0, sizeof lfreq);
        std::memset(dfreq, 0, sizeof dfreq);
        lastLit = matches = 0;
        // The next block starts where this one ended, so strstart must already be past the symbols
        // it covers, apart from a byte still held back.
        blockStart = strstart;
    }

    void Run() {
        for (;;) {
            if (lookahead < kMinLookahead) {
                FillWindow();
                if (Failed()) return;
                if (lookahead == 0) break;
            }
            unsigned hashHead = 0;
            if (lookahead >= kMinMatch) hashHead = Insert(strstart);
            // Matching is lazy: a match is held for one step and used only if the next position
            // finds nothing longer. These two lines keep it while the new search writes over the
            // current fields.
            prevLength = matchLength;
            prevMatch = matchStart;
            matchLength = kMinMatch - 1;
            // No search is made without an earlier position, when the match in hand is already
            // long enough, or when the candidate is too far back.
            if (hashHead != 0 && prevLength < kMaxLazy && strstart - int(hashHead) <= kMaxDist) {
                matchLength = LongestMatch(hashHead);
                if (matchLength == kMinMatch && strstart - matchStart > kTooFar) matchLength = kMinMatch - 1;
            }
            if (prevLength >= kMinMatch && matchLength <= prevLength) {
                // The previous position's match is at least as good: take it.
                int maxInsert = strstart + lookahead - kMinMatch;
                // The match began one position back, which is why both the distance and the start
                // are reckoned from strstart - 1.
                bool full = TallyDist(unsigned(strstart - 1 - prevMatch), unsigned(prevLength - kMinMatch));
                // The first two positions of the match are already hashed. With length 5, the
                // look-ahead drops by 4, the loop moves three positions on, and the step after it
                // makes the fourth.
                lookahead -= prevLength - 1;
                prevLength -= 2;
                do {
                    // Positions inside the match are hashed too, so later data can refer to them,
                    // but only while three bytes remain there.
                    if (++strstart <= maxInsert) Insert(strstart);
                } while (--prevLength != 0);
                matchAvailable = false;
                matchLength = kMinMatch - 1;
                ++strstart;
                // Flushing waits until strstart is past the match, so the block's input range
                // includes all of it.
                if (full) FlushBlock(false);
            } else if (matchAvailable) {
                // The current match beats the held one, or neither exists, so the held byte goes
                // out as a literal. Flushing before strstart moves leaves the current byte to the
                // next block.
                if (TallyLit(window[strstart - 1])) FlushBlock(false);
                ++strstart;
                --lookahead;
            } else {
                // Nothing is held yet: this byte waits until the next position has been searched.
                matchAvailable = true;
                ++strstart;
                --lookahead;
            }
            if (Failed()) return;
        }
        // The input can end while one byte is still held back; without this step it would be lost.
        if (matchAvailable) {
            TallyLit(window[strstart - 1]);
            matchAvailable = false;
        }
        // Runs for empty input as well, which gives a final fixed block of 10 bits: the bytes 03
        // 00.
        FlushBlock(true);
        FlushOut();
    }
};

}  // namespace

// The workspace owns the state that RawDeflate left in it and deletes it as its real type.
DeflateWorkspace::~DeflateWorkspace() { delete static_cast<DeflateState*>(m_state); }

DeflateOutcome RawDeflate(DeflateReadCallback read, DeflateWriteCallback write, void* context,
                          DeflateWorkspace* workspace) {
    std::unique_ptr<DeflateState> owned;
    DeflateState* s = workspace ? static_cast<DeflateState*>(workspace->m_state) : nullptr;
    if (s) {
        static_assert(std::is_trivially_destructible<DeflateState>::value, "the state is reset in place");
        // Building anew in the same memory clears the hash chains and counters of the previous
        // stream, which would otherwise point at old window bytes.
        new (s) DeflateState();  // zero-filled again
    } else {
        s = new (std::nothrow) DeflateState();  // zero-filled
        if (!s) {
            DeflateOutcome o;
            o.result = DeflateResult::NoMemory;
            return o;
        }
        // A state made for a workspace stays there for later calls; without one, owned frees it on
        // return, after the outcome has been copied.
        if (workspace)
            workspace->m_state = s;
        else
            owned.reset(s);
    }
    s->read = read;
    s->write = write;
    s->context = context;
    s->t = &InitDeflateTrees();
    s->Run();
    return s->outcome;
}

namespace {

struct MemoryIo {
    const uint8_t* data;
    size_t left;
    uint8_t* out = nullptr;
    size_t outLen = 0, outCap = 0;
    bool noMemory = false;
};

// Gives out at most what is left; once that is nothing, the returned 0 tells FillWindow that the
// input has ended.
int MemRead(void* c, uint8_t* buf, unsigned n) {
    auto* m = static_cast<MemoryIo*>(c);
    size_t k = std::min<size_t>(n, m->left);
    if (k) std::memcpy(buf, m->data, k);
    m->data += k;
    m->left -= k;
    return int(k);
}

unsigned MemWrite(void* c, const uint8_t* buf, unsigned n) {
    auto* m = static_cast<MemoryIo*>(c);
    if (m->outLen + n > m->outCap) {
        // At least doubles, so repeated writes do not copy the data each time. A first write of
        // 16384 bytes reserves 17408.
        size_t cap = std::max<size_t>(m->outCap * 2, m->outLen + n + 1024);
        auto* p = static_cast<uint8_t*>(std::realloc(m->out, cap));
        if (!p) {
            // A failed realloc leaves the old block valid, and RawDeflateBuffer frees it.
            // Returning 0 makes FlushOut record a write error, which stops the run.
            m->noMemory = true;
            return 0;
        }
        m->out = p;
        m->outCap = cap;
    }
    std::memcpy(m->out + m->outLen, buf, n);
    m->outLen += n;
    return n;
}

}  // namespace

bool RawDeflateBuffer(const uint8_t* data, size_t n, uint8_t** out, size_t* outLen) {
    // Null data counts as empty input whatever n says, and still gives a valid empty stream.
    MemoryIo m{data, data ? n : 0};
    DeflateOutcome o = RawDeflate(MemRead, MemWrite, &m);
    // On failure the partial output is freed and the caller's pointers stay untouched. On success
    // the caller owns the block and must release it with free, since it came from realloc.
    if (o.result != DeflateResult::Ok) {
        std::free(m.out);
        return false;
    }
    *out = m.out;
    *outLen = m.outLen;
    return true;
}

}  // namespace kb
