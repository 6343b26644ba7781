/* The MD5 digest against the RFC 1321 test suite and the padding boundaries, and the name hash
 * against the two known hashes, non-ASCII names and the card's own hash. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "carddrv_script.h"
#include "driver/services/envvar_services.h"
#include "driver/services/md5.h"

namespace {

std::string hex(const uint8_t *d)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < MD5_DIGEST_SIZE; i++) {
        s += kDigits[d[i] >> 4];
        s += kDigits[d[i] & 15];
    }
    return s;
}

std::string digestOf(const std::string &m)
{
    uint8_t d[MD5_DIGEST_SIZE];
    md5_digest(m.data(), m.size(), d);
    return hex(d);
}

struct DigestCase {
    std::string message;
    const char *digest;
};

const DigestCase kDigests[] = {
    /* RFC 1321, appendix A.5 */
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    /* the padding's edges: the bit count just fits, just does not, a whole block, nearly two */
    {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
    {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
    {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
    {std::string(119, 'x'), "ab347a5f68c8a443cfcddc633f12c24f"},
};

TEST(Md5, DigestsOfTheTestSuite)
{
    for (const DigestCase &c : kDigests) {
        EXPECT_EQ(c.digest, digestOf(c.message)) << "length " << c.message.size();
    }
}

TEST(Md5, PiecesGiveTheDigestOfTheWhole)
{
    const std::string whole = kDigests[6].message;
    for (size_t cut : {0u, 1u, 55u, 63u, 64u, 65u, 80u}) {
        uint8_t d[MD5_DIGEST_SIZE];
        md5_digest2(whole.data(), cut, whole.data() + cut, whole.size() - cut, d);
        EXPECT_EQ(kDigests[6].digest, hex(d)) << "cut at " << cut;
    }
    const Md5Piece pieces[] = {{"mes", 3}, {"", 0}, {"sage ", 5}, {"digest", 6}};
    uint8_t d[MD5_DIGEST_SIZE];
    md5_digest_vector(pieces, 4, d);
    EXPECT_EQ(kDigests[3].digest, hex(d));
}

struct HashCase {
    const char *name;
    uint32_t hash;
};

const HashCase kHashes[] = {
    {"abc", 0x98500190u},
    {"", 0xD98C1DD4u},
    {"Drehzahl_\xC3\xBC", 0x88605E60u}, /* UTF-8 */
    {"Drehzahl_\xFC", 0x05EF1ED1u},     /* the same name in Latin-1: other bytes, another hash */
    {"\xE5\x8F\x98\xE9\x87\x8F", 0x8BD2C7DDu},
};

TEST(EnvvarNameHash, FirstFourDigestBytesOfTheNameAsGiven)
{
    for (const HashCase &c : kHashes) {
        EXPECT_EQ(c.hash, envvarNameHash(c.name)) << c.name;
        /* the simulated card computes its own: the two must agree for a device to find a variable */
        EXPECT_EQ(c.hash, carddrv_script_name_hash(c.name)) << c.name;
    }
    EXPECT_EQ(0u, envvarNameHash(nullptr));
    EXPECT_NE(envvarNameHash("Speed"), envvarNameHash("speed")); /* no case folding */
    const std::string longName(300, 'v');
    EXPECT_EQ(carddrv_script_name_hash(longName.c_str()), envvarNameHash(longName.c_str()));
}

} // namespace
