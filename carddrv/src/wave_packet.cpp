// Sample words and sample packets in the analyzer's wire format.
#include "carddrv_wave.h"

// The analyzer's sample word: the repeat count sits in bits 6..0 and the eight explicit sample
// bits in bits 14..7. Bit 15 stays clear, which tells it from the three other kinds. Repeat 3 with
// bits 0x81 gives 0x4083.
uint16_t wave_samples_word(uint32_t repeat, uint32_t explicit_bits)
{
    return static_cast<uint16_t>(((explicit_bits & 0xFF) << 7) | (repeat & 0x7F));
}

uint16_t wave_bsp_word(uint32_t state, uint32_t index, uint32_t controller_mode)
{
    // The masks keep an oversized index or mode out of the top bits 10 that mark this kind of
    // word.
    return static_cast<uint16_t>(0x8000 | ((index & 0x1F) << 9) | ((controller_mode & 7) << 6) | (state & 0x3F));
}

uint16_t wave_btl_word(uint32_t state, uint32_t mode)
{
    return static_cast<uint16_t>(0xC000 | ((mode & 0xF) << 4) | (state & 0xF));
}

uint16_t wave_event_word(uint32_t flags)
{
    return static_cast<uint16_t>(0xE000 | (flags & 0x1FFF));
}

namespace {

// One group of n samples after the level prev: f = leading samples that keep prev.
uint32_t encode_group(const uint8_t* s, uint32_t n, uint8_t* prev, bool* exact)
{
    // f stops at the first change, and the encoding takes the rest of the group to hold the
    // opposite level. From level 1, samples 1,0,0 give f = 1 exactly; 1,0,1 also give 1, but the
    // second edge is lost and exact turns false. Samples must be 0 or 1.
    uint32_t f = 0;
    while (f < n && s[f] == *prev)
        ++f;
    const uint8_t after = f < n ? static_cast<uint8_t>(*prev ^ 1) : *prev;
    for (uint32_t i = f; i < n; ++i) {
        if (s[i] != after)
            *exact = false;
    }
    *prev = after;
    return f;
}

} // namespace

// Needs ten samples. The first and last are stored as they are, in bits 7 and 0, and the groups of
// 3, 2 and 3 between them take two bits each. Three ones and seven zeros give 0x80 + 0x40 + 0x10 +
// 6 = 0xD6.
uint32_t wave_encode10(const uint8_t* s, bool* exact)
{
    bool ok = true;
    uint8_t prev = s[0] & 1;
    uint32_t bits = static_cast<uint32_t>(prev) << 7;
    bits |= encode_group(s + 1, 3, &prev, &ok) << 5;
    bits |= encode_group(s + 4, 2, &prev, &ok) << 3;
    bits |= encode_group(s + 6, 3, &prev, &ok) << 1;
    bits |= s[9] & 1u;
    if (exact)
        *exact = ok;
    return bits;
}

std::vector<uint8_t> wave_packet_build(const WavePacketHeader& h, const std::vector<uint16_t>& words,
                                       uint32_t trailing_bytes)
{
    const uint32_t type_words = (h.packet_type == 2 || h.packet_type == 3) ? 2
                                : (h.packet_type == 4 || h.packet_type == 6) ? 3 : 0;
    // Two extras fill one 32-bit word, so an odd count rounds up: 3 take two words.
    const uint32_t extra_words = (h.extra_count + 1) / 2;
    const size_t padded = (words.size() + 3) / 4 * 4; // whole units, filled with flagless EVENT words

    uint32_t w[21 + 3 + 32];
    size_t n = 0;
    w[n++] = 0; // length, set below
    w[n++] = ((h.packet_type & 0xFF) << 24) | ((h.seq & 0xFF) << 16) | (h.done ? 0x8000u : 0) |
             (h.error ? 0x4000u : 0) | ((h.extra_count & 0x3F) << 8) | (h.nwords & 0x1F);
    w[n++] = (h.id & 0x1FFFFFFF) | (h.rtr ? 0x20000000u : 0) | (h.ide ? 0x40000000u : 0);
    w[n++] = (h.fdf ? 0x8000u : 0) | (h.brs ? 0x4000u : 0) | (h.esi ? 0x2000u : 0) | ((h.dlc & 0xF) << 8);
    // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
    for (int k = 0; k < 64; k += 4)
        w[n++] = h.data[k] | (h.data[k + 1] << 8) | (h.data[k + 2] << 16) | (uint32_t(h.data[k + 3]) << 24);
    w[n++] = static_cast<uint32_t>(h.timestamp);
    w[n++] = static_cast<uint32_t>(h.timestamp >> 32);
    for (uint32_t i = 0; i < type_words; ++i)
        w[n++] = h.type_words[i];

    std::vector<uint8_t> bytes(4 * (n + extra_words) + 2 * padded + trailing_bytes, 0);
    uint8_t* out = bytes.data();
    auto put32 = [&](uint32_t x) {
        for (int i = 0; i < 4; ++i)
            *out++ = static_cast<uint8_t>(x >> (8 * i));
    };
    for (size_t i = 0; i < n; ++i)
        put32(w[i]);
    for (uint32_t i = 0; i < extra_words; ++i)
        put32(i < h.extra.size() ? h.extra[i] : 0);
    for (size_t i = 0; i < padded; ++i) {
        const uint16_t x = i < words.size() ? words[i] : wave_event_word(0);
        *out++ = static_cast<uint8_t>(x);
        *out++ = static_cast<uint8_t>(x >> 8);
    }
    // Known only once everything is laid out, so it overwrites the zero put at the front. It
    // counts whole 32-bit words: 6 trailing bytes add just 1.
    const uint32_t length_words = static_cast<uint32_t>(bytes.size() / 4);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(length_words >> (8 * i));
    return bytes;
}
