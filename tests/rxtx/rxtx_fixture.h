/* Shared setup of the receive and transmit tests: the default simulated installation (one card
 * of hardware type 48 with two CAN FD channels), the library started, one handle open on the
 * first channel through its init device, and builders of the driver records the device hands
 * out. */
#ifndef TESTS_RXTX_FIXTURE_H
#define TESTS_RXTX_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "carddrv.h"
#include "driver_event.h"
#include "driver_state.h"
#include "rxring.h"
#include "sxplat.h"

constexpr const char *kBase = CARDDRV_DEFAULT_DRIVER;
constexpr const char *kDevice = "sxpcie0a.init"; /* the first open of channel 0 gets init access */

inline std::string debugText()
{
    size_t length = sxplat_debug_copy(nullptr, 0);
    std::string text(length + 1, '\0');
    sxplat_debug_copy(&text[0], text.size());
    text.resize(length);
    return text;
}

inline size_t countOf(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        n++;
    }
    return n;
}

/* ---- Driver records as the device delivers them ------------------------------------------------ */

struct Rec {
    uint8_t b[DRIVER_EVENT_SIZE];
};

inline void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline Rec head(uint8_t tag, uint32_t timestamp, uint8_t flags2 = 0)
{
    Rec r;
    memset(&r, 0, sizeof r);
    r.b[0] = tag;
    r.b[3] = flags2;
    put32(r.b + 4, timestamp);
    return r;
}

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

inline Rec chipRec(uint8_t state, uint8_t tx, uint8_t rx)
{
    Rec r = head(DEV_TAG_CHIP_STATE, 0);
    r.b[8] = state;
    r.b[9] = tx;
    r.b[10] = rx;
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

class RxTxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        uint32_t count = 0;
        ASSERT_EQ(0, canifEnumHardwareEx(&count));
        ASSERT_GE(count, 2u);
        handle = canifOpenInternal(0, 77, 0, canOPEN_FD);
        ASSERT_GE(handle, 0);
        rec = &handleTable[handle];
        sxplat_debug_clear();
        carddrv_log_clear();
    }
    void TearDown() override
    {
        carddrv_rules_clear();
        if (peer != INVALID_HANDLE_VALUE) {
            CloseHandle(peer);
        }
        canifUnloadLibrary();
        carddrv_install_default();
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

    void inject(const std::vector<Rec> &recs)
    {
        ASSERT_EQ(1, carddrv_device_inject(kDevice, recs.data(), uint32_t(recs.size())));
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

    uint32_t ringCount() const
    {
        return (rec->rasomWrite + rec->rasomCapacity - rec->rasomRead) % rec->rasomCapacity;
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

    /* Reads on the handle's device find nothing while the rule stands (acknowledgements stay
     * in the driver). */
    int holdReads()
    {
        CarddrvRule rule;
        carddrv_rule_init(&rule);
        rule.op = CARDDRV_OP_READ;
        strcpy(rule.device, kDevice);
        rule.fail = 1;
        rule.error = ERROR_NOT_READY;
        return carddrv_rule_add(&rule);
    }

    int32_t handle = -1;
    HandleRecord *rec = nullptr;
    HANDLE peer = INVALID_HANDLE_VALUE;
};

#endif
