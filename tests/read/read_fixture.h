/* Shared setup of the reading tests: the default simulated installation (one card, two CAN FD
 * channels), the library started, one handle open on the first channel through its init device,
 * and builders of the driver records the device hands out. */
#ifndef TESTS_READ_FIXTURE_H
#define TESTS_READ_FIXTURE_H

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

inline Rec head(uint8_t tag, uint32_t timestamp = 0)
{
    Rec r;
    memset(&r, 0, sizeof r);
    r.b[0] = tag;
    put32(r.b + 4, timestamp);
    return r;
}

/* A received frame: id as on the wire (bit 31 extended), data byte i = first + i. */
inline Rec frameRec(uint32_t id, uint8_t length = 8, uint8_t flags = 0, uint8_t first = 0, uint32_t ts = 0)
{
    Rec r = head(DEV_TAG_MESSAGE, ts);
    put32(r.b + 8, id);
    r.b[12] = flags;
    r.b[13] = length;
    for (int i = 0; i < 8; i++) {
        r.b[14 + i] = uint8_t(first + i);
    }
    return r;
}

inline Rec chipRec(uint8_t state, uint8_t tx, uint8_t rx)
{
    Rec r = head(DEV_TAG_CHIP_STATE);
    r.b[8] = state;
    r.b[9] = tx;
    r.b[10] = rx;
    return r;
}

/* ---- The fixture -------------------------------------------------------------------------------- */

class ReadTest : public ::testing::Test {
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
        canifUnloadLibrary();
        carddrv_install_default();
    }

    void inject(const std::vector<Rec> &recs)
    {
        ASSERT_EQ(1, carddrv_device_inject(kDevice, recs.data(), uint32_t(recs.size())));
    }

    /* Records the driver still holds for the handle. */
    uint32_t driverQueued()
    {
        CarddrvDeviceState st;
        EXPECT_EQ(0, carddrv_device_state(kDevice, &st));
        return st.rxQueued;
    }

    /* Frames, taken or not, between the ring's indices. */
    uint32_t ringCount() const
    {
        return (rec->rasomWrite + rec->rasomCapacity - rec->rasomRead) % rec->rasomCapacity;
    }

    /* Moves what the driver holds into the ring. */
    void fillRing(const std::vector<Rec> &recs)
    {
        inject(recs);
        while (driverQueued() != 0) {
            RxRecord scratch;
            readIntoRasom(rec, &scratch);
        }
    }

    /* The driver signals the handle's receive event when records arrive, as after bus on. */
    void giveReceiveEvent()
    {
        ASSERT_EQ(0, set_notification_event(rec->fileHandle, rec->rxEvent, 0));
    }

    /* Reads of the handle's device fail with `error` while the rule stands. */
    int failReads(uint32_t error)
    {
        CarddrvRule rule;
        carddrv_rule_init(&rule);
        rule.op = CARDDRV_OP_READ;
        strcpy(rule.device, kDevice);
        rule.fail = 1;
        rule.error = error;
        return carddrv_rule_add(&rule);
    }

    int32_t handle = -1;
    HandleRecord *rec = nullptr;
};

/* Outputs of one read, preset to a value no read gives. */
struct ReadOut {
    uint32_t id = 0xDEADBEEF;
    uint8_t msg[64];
    uint32_t dlc = 0xDEADBEEF;
    uint32_t flags = 0xDEADBEEF;
    uint32_t time = 0xDEADBEEF;
    ReadOut() { memset(msg, 0xEE, sizeof msg); }
    bool untouched() const
    {
        for (uint8_t b : msg) {
            if (b != 0xEE) {
                return false;
            }
        }
        return id == 0xDEADBEEF && dlc == 0xDEADBEEF && flags == 0xDEADBEEF && time == 0xDEADBEEF;
    }
};

#endif
