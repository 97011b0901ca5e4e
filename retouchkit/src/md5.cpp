// The state block's digest. The rounds, constants and padding are those of MD5; the byte order
// of the message words, of the bit count's words and of the result is most significant first.
#include <cstring>

#include "retouchkit/state_block.h"

namespace vmrk {
namespace {

// Known MD5 table: entry i is the integer part of 2^32 times |sin(i + 1)|, with i + 1 in radians.
// processBlock reads one entry per step, so the order is part of the digest.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Rotation per step. Each row serves one round of sixteen steps and repeats its four amounts four
// times.
constexpr int32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Needs s in 1..31, since a shift by 32 is undefined for a 32-bit value. kShift stays within
// 4..23.
uint32_t rotl(uint32_t v, int32_t s) {
    return (v << s) | (v >> (32 - s));
}

uint32_t readBig(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void writeBig(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Mixes one 64-byte block into h. The 64 steps run on copies a to d, and the sums at the end chain
// this block to the ones before it.
void processBlock(uint32_t* h, const uint8_t* block) {
    uint32_t m[16];
    for (int32_t i = 0; i < 16; ++i) m[i] = readBig(block + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int32_t i = 0; i < 64; ++i) {
        uint32_t f;
        int32_t g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round visits all sixteen words in its own order. Here i = 16 gives 81 & 15 = 1,
            // then 6, 11, 0; the third round starts at word 5 and the fourth at word 0.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The old d must be saved before the shift down, because it becomes the new a after b has
        // used the old a.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

}  // namespace

void md5Init(Md5State* state) {
    state->words[0] = 0x67452301;
    state->words[1] = 0xefcdab89;
    state->words[2] = 0x98badcfe;
    state->words[3] = 0x10325476;
    state->byteCount = 0;
}

// Takes whole 64-byte blocks only. byteCount grows by everything passed in, padding included.
void md5ProcessBlocks(Md5State* state, const uint8_t* blocks, uint32_t blockCount) {
    for (uint32_t i = 0; i < blockCount; ++i) processBlock(state->words, blocks + uint64_t(i) * 64);
    state->byteCount += uint64_t(blockCount) * 64;
}

void md5Digest(const uint8_t* data, uint32_t length, uint8_t* out16) {
    Md5State state;
    md5Init(&state);
    const uint32_t whole = length / 64;
    md5ProcessBlocks(&state, data, whole);
    // Two blocks, because up to 63 left-over bytes plus the 0x80 marker and the 8-byte count can
    // exceed 64.
    uint8_t tail[128];
    std::memset(tail, 0, sizeof tail);
    const uint32_t rest = length - whole * 64;
    if (rest) std::memcpy(tail, data + uint64_t(whole) * 64, rest);
    tail[rest] = 0x80;
    // With rest 55 the marker sits at byte 55 and the count fills 56 to 63, so one block is
    // enough. With rest 56 the marker takes the count's place and a second block is needed.
    const uint32_t tailBlocks = rest < 56 ? 1 : 2;
    // Must be computed before the tail is processed, since that call adds the padding to
    // byteCount.
    const uint64_t bits = (state.byteCount + rest) * 8;
    // Words 14 and 15 of the last block hold the low and the high half of the bit count.
    uint8_t* last = tail + (tailBlocks - 1) * 64;
    writeBig(last + 56, uint32_t(bits));
    writeBig(last + 60, uint32_t(bits >> 32));
    md5ProcessBlocks(&state, tail, tailBlocks);
    for (int32_t i = 0; i < 4; ++i) writeBig(out16 + 4 * i, state.words[i]);
}

}  // namespace vmrk
