/* MD5 message digest (RFC 1321): the name hash of environment variables is taken from it. */
#ifndef MD5_H
#define MD5_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t MD5_DIGEST_SIZE = 16;

struct Md5Context {
    uint32_t state[4];
    uint64_t bitCount;
    uint8_t block[64];
};

/* One piece of a list of buffers for md5_digest_vector. */
struct Md5Piece {
    const void *data;
    size_t length;
};

void md5_init(Md5Context *ctx);
void md5_update(Md5Context *ctx, const void *data, size_t length);
/* Pads, appends the bit count and writes the little-endian digest; the context is spent. */
void md5_final(Md5Context *ctx, uint8_t digest[MD5_DIGEST_SIZE]);
/* One 64-byte block into the state. */
void md5_transform(uint32_t state[4], const uint8_t block[64]);

void md5_digest(const void *data, size_t length, uint8_t digest[MD5_DIGEST_SIZE]);
/* The digest of two buffers one after the other, and of a list of them. */
void md5_digest2(const void *first, size_t firstLength, const void *second, size_t secondLength,
                 uint8_t digest[MD5_DIGEST_SIZE]);
void md5_digest_vector(const Md5Piece *pieces, size_t count, uint8_t digest[MD5_DIGEST_SIZE]);

#endif
