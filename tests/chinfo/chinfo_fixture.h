/* Channel-information tests: the default card with its second channel ("sxpcie0b", channel 1 of
 * the list) given distinct values through the control API before the library starts, and helpers
 * to spell expected bytes. */
#ifndef TESTS_CHINFO_FIXTURE_H
#define TESTS_CHINFO_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "carddrv.h"
#include "common/bytes.h"
#include "common/debug_text.h"
#include "common/request_log.h"
#include "channel_data.h"
#include "sxplat.h"

constexpr const char *kBase = CARDDRV_DEFAULT_DRIVER;
constexpr const char *kStem = "sxpcie0b";   /* the channel under test */
constexpr uint32_t kHwChannel = 1;          /* its number on the card */
constexpr int32_t kListIndex = 1;           /* and in the channel list */

/* Values put on the simulated card. */
constexpr uint32_t kCardNumber = 7;
constexpr uint32_t kSerial = 0x01020304;
constexpr uint32_t kStatusBits = 0x3A9;     /* item 3 gives 0x73, item 20 gives 1 */
constexpr uint32_t kWord60 = 0x11111111, kWord64 = 0x22222222;
constexpr uint32_t kCaps2 = 0x80000001;     /* API 0x10000010 */
constexpr uint32_t kWord76 = 0x7, kWord80 = 0x2;
constexpr uint32_t kMaxBitrate = 800000;
constexpr uint32_t kInfo2Word8 = 0xAABBCCDD, kInfo2Word12 = 0x12345678;
constexpr uint32_t kTrxWord0 = 0xCAFEF00D;
constexpr uint32_t kQuality = 91, kBusType = 5, kRtt = 12, kLastSeen = 34;
constexpr const char *kQueryString1 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd"; /* 40: two chunks */
constexpr const char *kCustName = "Left port";
constexpr const char16_t *kManufacturer = u"Sorbex AG";

/* ---- expected bytes (u32le and words in common/bytes.h) ---- */
inline Bytes u16le(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8)};
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
inline Bytes text(const std::string &s) /* with its terminator */
{
    Bytes out(s.begin(), s.end());
    out.push_back(0);
    return out;
}
inline Bytes wide(const std::u16string &s) /* UTF-16LE with its terminator */
{
    Bytes out;
    for (char16_t c : s) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}
inline Bytes padded(Bytes b, size_t n)
{
    b.resize(n, 0);
    return b;
}
inline Bytes run(uint8_t first, size_t n) /* first, first + 1, ... */
{
    Bytes out;
    for (size_t i = 0; i < n; i++) {
        out.push_back(uint8_t(first + i));
    }
    return out;
}

/* Which export answers. */
enum class Path { Channel, Handle };
inline void PrintTo(Path path, std::ostream *os)
{
    *os << (path == Path::Channel ? "by channel" : "by handle");
}

class ChannelDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        shapeCard();
        uint32_t count = 0;
        ASSERT_EQ(0, canifEnumHardwareEx(&count));
        ASSERT_EQ(2u, count);
        sxplat_debug_clear();
        carddrv_log_clear();
    }
    void TearDown() override
    {
        canifUnloadLibrary();
        carddrv_rules_clear();
        carddrv_install_default();
    }

    static void shapeCard()
    {
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 112, kCardNumber));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 116, kSerial));
        /* Versions with high halves set: the four-u16 answers take the low 16 bits. */
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 72, 0x00010003));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 76, 0x00020002));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 80, 0x00030001));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 84, 2));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 88, 5));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 92, 180));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 96, 3));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 100, 4));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 188, 5));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 192, 51));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 196, 200));
        ASSERT_EQ(0, carddrv_card_set_info_u32(kBase, 0, 200, kMaxBitrate));

        ASSERT_EQ(0, carddrv_channel_set_info_u32(kBase, 0, kHwChannel, 56, kStatusBits));
        ASSERT_EQ(0, carddrv_channel_set_info_u32(kBase, 0, kHwChannel, 60, kWord60));
        ASSERT_EQ(0, carddrv_channel_set_info_u32(kBase, 0, kHwChannel, 64, kWord64));
        ASSERT_EQ(0, carddrv_channel_set_info_u32(kBase, 0, kHwChannel, 72, kCaps2));
        ASSERT_EQ(0, carddrv_channel_set_info_u32(kBase, 0, kHwChannel, 76, kWord76));
        ASSERT_EQ(0, carddrv_channel_set_info_u32(kBase, 0, kHwChannel, 80, kWord80));

        uint8_t trx[32] = {};
        memcpy(trx, u32le(kTrxWord0).data(), 4);
        Bytes info64 = run(0x10, 8);
        memcpy(trx + 16, info64.data(), 8);
        ASSERT_EQ(0, carddrv_channel_set_blob(kBase, 0, kHwChannel, CARDDRV_BLOB_TRANSCEIVER_INFO, trx, sizeof trx));
        uint8_t clock[20];
        const uint32_t freq[5] = {80, 40, 20, 1, 2};
        for (int i = 0; i < 5; i++) {
            memcpy(clock + 4 * i, u32le(freq[i]).data(), 4);
        }
        ASSERT_EQ(0, carddrv_channel_set_blob(kBase, 0, kHwChannel, CARDDRV_BLOB_CLOCK_FREQ, clock, sizeof clock));

        CarddrvDeviceServices s;
        ASSERT_EQ(0, carddrv_channel_services(kBase, 0, kHwChannel, &s));
        Bytes identity = run(0x01, 8);
        memcpy(s.cardInfo2, identity.data(), 8);
        memcpy(s.cardInfo2 + 8, u32le(kInfo2Word8).data(), 4);
        memcpy(s.cardInfo2 + 12, u32le(kInfo2Word12).data(), 4);
        s.quality[0] = kQuality;
        s.quality[1] = kBusType;
        s.quality[3] = kRtt;
        s.quality[4] = kLastSeen;
        snprintf(s.queryString[0], sizeof s.queryString[0], "%s", kQueryString1);
        snprintf(s.custName, sizeof s.custName, "%s", kCustName);
        memcpy(s.miscInfo[0], u32le(0x101).data(), 4);
        memcpy(s.miscInfo[0] + 8, u32le(0x108).data(), 4);
        memcpy(s.miscInfo[1], u32le(0x201).data(), 4);
        memcpy(s.miscInfo[2], run(0x30, 24).data(), 24);
        memcpy(s.miscInfo[3], run(0x40, 8).data(), 8);
        ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, kHwChannel, &s));

        std::u16string m(kManufacturer);
        ASSERT_EQ(0, carddrv_channel_set_manufacturer(kBase, 0, kHwChannel, reinterpret_cast<const uint16_t *>(m.data()),
                                                      uint32_t(m.size())));
    }

    /* The handle of the channel under test, opened once per test. */
    int32_t handle()
    {
        if (handle_ < 0) {
            handle_ = canifOpenInternal(kListIndex, 0, 0, 0);
            EXPECT_GE(handle_, 0);
            carddrv_log_clear();
            sxplat_debug_clear();
        }
        return handle_;
    }

    int32_t query(Path path, uint32_t item, void *buffer, uint32_t size)
    {
        return path == Path::Channel ? canifGetChannelData(kListIndex, item, buffer, size)
                                     : canifGetHandleData(handle(), item, buffer, size);
    }

    /* Requests of one control code in the log. */
    static size_t requestsOf(uint32_t code) { return controlRequestCount(code); }

    int32_t handle_ = -1;
};

/* What a path leaves in the bytes an answer does not write: the channel path zeroes the whole
 * buffer first, the handle path leaves the caller's bytes. */
constexpr uint8_t kFill = 0xEE;
inline uint8_t untouched(Path path)
{
    return path == Path::Channel ? 0 : kFill;
}

#endif
