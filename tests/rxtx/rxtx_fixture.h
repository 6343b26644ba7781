/* Shared setup of the receive and transmit tests: the default simulated installation (one card
 * of hardware type 48 with two CAN FD channels), the library started, one handle open on the
 * first channel through its init device (common/one_handle.h), and builders of the driver records
 * the device hands out. */
#ifndef TESTS_RXTX_FIXTURE_H
#define TESTS_RXTX_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/debug_text.h"
#include "common/driver_records.h"
#include "common/one_handle.h"
#include "rxring.h"

/* ---- Driver records as the device delivers them ------------------------------------------------ */

/* A received frame; data are the first min(length, 8) bytes of `data`. */
inline Rec frameRec(uint32_t id, uint8_t flags, uint8_t length, const uint8_t *data = nullptr, uint32_t ts = 0,
                    uint8_t flags2 = 0)
{
    Rec r = head(DEV_TAG_MESSAGE, ts, flags2);
    put32(r.b + 8, id);
    r.b[12] = flags;
    r.b[13] = length;
    if (data != nullptr) {
        memcpy(r.b + 14, data, length < 8 ? length : 8);
    }
    return r;
}

/* A continuation carrying 14 bytes of `data` from offset `from`. */
inline Rec contRec(const uint8_t *data, uint32_t from)
{
    Rec r = head(DEV_TAG_FD_CONTINUATION, 0);
    memcpy(r.b + 8, data + from, 14);
    return r;
}

inline Rec textFirstRec(uint8_t slot, uint16_t length, uint16_t textFlags, uint32_t ts = 0)
{
    Rec r = head(DEV_TAG_DEVICE_TEXT, ts);
    r.b[8] = 0;
    r.b[9] = slot;
    r.b[10] = uint8_t(length);
    r.b[11] = uint8_t(length >> 8);
    r.b[12] = uint8_t(textFlags);
    r.b[13] = uint8_t(textFlags >> 8);
    return r;
}

inline Rec textPieceRec(uint8_t piece, const char *text, size_t n)
{
    Rec r = head(DEV_TAG_DEVICE_TEXT, 0);
    r.b[8] = piece;
    memcpy(r.b + 9, text, n < 13 ? n : 13);
    return r;
}

/* The pieces of a whole text of `length` bytes (terminator included) taken from `text`. */
inline std::vector<Rec> textRecs(uint8_t slot, const char *text, uint16_t length, uint16_t textFlags = 0,
                                 uint32_t ts = 0)
{
    std::vector<Rec> recs{textFirstRec(slot, length, textFlags, ts)};
    for (uint32_t at = 0, piece = 1; at < length; at += 13, piece++) {
        recs.push_back(textPieceRec(uint8_t(piece), text + at, length - at));
    }
    return recs;
}

/* ---- The fixture -------------------------------------------------------------------------------- */

class RxTxTest : public ::testing::Test, public OneHandle {
protected:
    void SetUp() override
    {
        startLibrary();
        openHandle(canOPEN_FD);
    }
    void TearDown() override
    {
        carddrv_rules_clear();
        if (peer != INVALID_HANDLE_VALUE) {
            CloseHandle(peer);
        }
        stopLibrary();
    }

    /* The simulated bus carries (and acknowledges) a frame only when another node is on bus:
     * the second channel joins in CAN FD mode and the handle's device goes on bus. */
    void acknowledgingPeer()
    {
        const uint32_t activate = 0x80002048u, openMode = 0x80002914u;
        peer = CreateFileA("\\\\.\\sxpcie0b.init", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, peer);
        uint8_t mode[48] = {1, 0, 0, 0, 1}; /* set (operation 1) CAN FD (mode 1) */
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(peer, openMode, mode, sizeof mode, mode, sizeof mode, &n, nullptr));
        ASSERT_TRUE(DeviceIoControl(peer, activate, nullptr, 0, nullptr, 0, &n, nullptr));
        ASSERT_TRUE(DeviceIoControl(rec->fileHandle, activate, nullptr, 0, nullptr, 0, &n, nullptr));
    }

    /* Every frame now in the ring, oldest first. */
    std::vector<RxRecord> drainRing()
    {
        std::vector<RxRecord> out;
        RxRecord r;
        while (rasomPop(rec, &r)) {
            out.push_back(r);
        }
        return out;
    }

    /* Records the driver took for transmission, oldest first. */
    std::vector<Rec> taken()
    {
        std::vector<Rec> out;
        Rec r;
        while (carddrv_tx_take(kBase, 0, 0, r.b) == 1) {
            out.push_back(r);
        }
        return out;
    }

    HANDLE peer = INVALID_HANDLE_VALUE;
};

#endif
