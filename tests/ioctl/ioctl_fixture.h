/* Control-code tests: the default simulated card, the library started, one classic handle open on
 * the first channel (its init device), a peer handle on the second channel when a case needs the
 * bus, and helpers to build driver records and spell bytes. */
#ifndef TESTS_IOCTL_FIXTURE_H
#define TESTS_IOCTL_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/debug_text.h"
#include "common/driver_records.h"
#include "common/one_handle.h"
#include "common/request_log.h"
#include "ioctl.h"
#include "rxring.h"

constexpr const char *kPeerDevice = "sxpcie0b.init";

inline uint32_t rd32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* ---- Driver records as the device delivers them ------------------------------------------------ */

/* A received classic frame with two data bytes. */
inline Rec frameRec(uint32_t id, uint32_t timestamp, uint8_t flags = 0, uint8_t flags2 = 0)
{
    Rec r;
    memset(&r, 0, sizeof r);
    r.b[0] = DEV_TAG_MESSAGE;
    r.b[3] = flags2;
    Bytes ts = u32le(timestamp), ident = u32le(id);
    memcpy(r.b + 4, ts.data(), 4);
    memcpy(r.b + 8, ident.data(), 4);
    r.b[12] = flags;
    r.b[13] = 2;
    r.b[14] = 0xA1;
    r.b[15] = 0xB2;
    return r;
}

/* A whole device text of up to 13 characters: first piece and one later piece. */
inline std::vector<Rec> textRecs(const char *text)
{
    Rec first, piece;
    memset(&first, 0, sizeof first);
    memset(&piece, 0, sizeof piece);
    uint16_t length = uint16_t(strlen(text) + 1);
    first.b[0] = piece.b[0] = DEV_TAG_DEVICE_TEXT;
    first.b[10] = uint8_t(length);
    piece.b[8] = 1;
    memcpy(piece.b + 9, text, length);
    return {first, piece};
}

/* ---- The fixture -------------------------------------------------------------------------------- */

class IoctlFixture : public OneHandle {
public:
    void setUp()
    {
        startLibrary();
        openHandle(0);
    }
    void tearDown() { stopLibrary(); }

    int32_t ioctl(uint32_t code, void *buffer, uint32_t length) { return canifIoCtl(handle, code, buffer, length); }
    int32_t ioctlValue(uint32_t code, uint32_t value)
    {
        Bytes b = u32le(value);
        return ioctl(code, b.data(), 4);
    }
    int32_t ioctlByte(uint32_t code, uint8_t value) { return ioctl(code, &value, 1); }
    /* Code's u32 answer; the buffer starts as a pattern so that an answer of 0 shows. */
    uint32_t ioctlRead(uint32_t code, int32_t expect = canOK)
    {
        Bytes b = u32le(0x5A5A5A5A);
        EXPECT_EQ(expect, ioctl(code, b.data(), 4)) << "code " << code;
        return rd32(b.data());
    }

    /* Both channels on bus, so that frames are sent and acknowledged. */
    void goOnBus()
    {
        if (peer < 0) {
            peer = canifOpenInternal(1, 78, 0, 0);
            ASSERT_GE(peer, 0);
        }
        ASSERT_EQ(0, canifBusOn(peer));
        ASSERT_EQ(0, canifBusOn(handle));
    }

    int failControl(uint32_t ioctlCode, uint32_t error)
    {
        return carddrv_fail_control(kDevice, ioctlCode, 0, error);
    }

    /* Control requests the handle's device was sent with this code since the log was cleared. */
    size_t requests(uint32_t ioctlCode) const { return controlRequestCount(ioctlCode); }
    size_t controlRequests() const { return requests(0); }

    /* The last request of that code, as the device saw it. */
    CarddrvLogEntry lastRequest(uint32_t ioctlCode) const
    {
        CarddrvLogEntry e;
        memset(&e, 0, sizeof e);
        long last = -1;
        for (long at = carddrv_log_find(CARDDRV_OP_CONTROL, ioctlCode, 0); at >= 0;
             at = carddrv_log_find(CARDDRV_OP_CONTROL, ioctlCode, size_t(at) + 1)) {
            last = at;
        }
        EXPECT_GE(last, 0) << "no request 0x" << std::hex << ioctlCode;
        if (last >= 0) {
            carddrv_log_get(size_t(last), &e);
        }
        return e;
    }

    CarddrvDeviceState deviceState() const
    {
        CarddrvDeviceState s;
        memset(&s, 0, sizeof s);
        EXPECT_EQ(0, carddrv_device_state(kDevice, &s));
        return s;
    }

    CarddrvDeviceServices services() const
    {
        CarddrvDeviceServices s;
        memset(&s, 0, sizeof s);
        EXPECT_EQ(0, carddrv_channel_services(kBase, 0, 0, &s));
        return s;
    }
    void setServices(const CarddrvDeviceServices &s) { ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s)); }

    CarddrvPassthrough passthrough(uint32_t which) const
    {
        CarddrvPassthrough p;
        memset(&p, 0, sizeof p);
        EXPECT_EQ(0, carddrv_channel_passthrough(kBase, 0, 0, which, &p));
        return p;
    }
    void setPassthroughReply(uint32_t which, const Bytes &reply)
    {
        CarddrvPassthrough p = passthrough(which);
        p.replyLen = uint32_t(reply.size());
        memcpy(p.reply, reply.data(), reply.size());
        ASSERT_EQ(0, carddrv_channel_set_passthrough(kBase, 0, 0, which, &p));
    }

    /* One frame through canifRead: its flags and time, or the read's error in result. */
    struct ReadResult {
        int32_t result = canERR_NO_MESSAGE;
        uint32_t id = 0, flags = 0, time = 0;
    };
    ReadResult readFrame()
    {
        ReadResult r;
        uint8_t data[8];
        uint32_t dlc = 0;
        r.result = canifRead(handle, &r.id, data, &dlc, &r.flags, &r.time);
        return r;
    }

    int32_t peer = -1;
};

#endif
