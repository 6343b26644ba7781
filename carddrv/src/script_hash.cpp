// The card's name hash of environment variables: MD5 (RFC 1321) of the name, its first four
// digest bytes as a little-endian word.
#include "script.h"

#include <array>
#include <cmath>

namespace carddrv {

namespace {

// Computes an MD5 digest and returns only its first state word. The sine constants are built on
// the first call and kept; each call pads a copy of the input to whole 64-byte blocks and folds
// them in order into four chained words.
std::array<uint32_t, 64> sineTable()
{
    std::array<uint32_t, 64> k{};
    // Angles are radians from 1 to 64; a sine's magnitude stays below 1, so the product fits 32
    // bits.
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
    return k;
}

// n must be 1 to 31, since shifting by 32 is undefined; the shift table holds 4 to 23.
uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

} // namespace

uint32_t scriptNameHash(const uint8_t *data, size_t len)
{
    static const std::array<uint32_t, 64> k = sineTable();
    static const uint32_t shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::vector<uint8_t> msg(data, data + len);
    msg.push_back(0x80);
    // Leaves room for the 8-byte length: 3 input bytes pad to 56, one block; 56 become 57 and pad
    // to 120, two blocks.
    while (msg.size() % 64 != 56)
        msg.push_back(0);
    uint64_t bits = uint64_t(len) * 8;
    for (int i = 0; i < 8; ++i)
        msg.push_back(uint8_t(bits >> (8 * i)));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t off = 0; off < msg.size(); off += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            const uint8_t *p = &msg[off + 4 * size_t(i)];
            m[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (uint32_t i = 0; i < 64; ++i) {
            uint32_t f, g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                // Picks words 1, 6, 11, 0 and so on, each once per 16 steps.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // Must use a and the old b, c, d before they rotate below.
            f += a + k[i] + m[g];
            a = d;
            d = c;
            c = b;
            b += rotl(f, shift[i]);
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    return h[0]; // digest bytes 0..3 are h[0] little-endian
}

} // namespace carddrv
