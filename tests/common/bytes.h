/* Byte strings of little-endian words, as the driver's records carry them. */
#ifndef SXTEST_BYTES_H
#define SXTEST_BYTES_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline Bytes u32le(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

/* The word at `offset`. */
inline uint32_t wordAt(const uint8_t *p, size_t offset)
{
    return (uint32_t)p[offset] | (uint32_t)p[offset + 1] << 8 | (uint32_t)p[offset + 2] << 16 |
           (uint32_t)p[offset + 3] << 24;
}

/* A record of `size` bytes holding the words from offset 0. */
inline Bytes words(std::initializer_list<uint32_t> ws, size_t size)
{
    Bytes b(size, 0);
    size_t at = 0;
    for (uint32_t w : ws) {
        for (int i = 0; i < 4; i++) {
            b[at + i] = (uint8_t)(w >> (8 * i));
        }
        at += 4;
    }
    return b;
}

#endif
