/* Shared setup of the reading tests: the default simulated installation (one card, two CAN FD
 * channels), the library started, one handle open on the first channel through its init device
 * (common/one_handle.h), and builders of the frame records the device hands out. */
#ifndef TESTS_READ_FIXTURE_H
#define TESTS_READ_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/debug_text.h"
#include "common/driver_records.h"
#include "common/one_handle.h"
#include "rxring.h"

/* ---- Driver records as the device delivers them ------------------------------------------------ */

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

/* ---- The fixture -------------------------------------------------------------------------------- */

class ReadTest : public ::testing::Test, public OneHandle {
protected:
    void SetUp() override
    {
        startLibrary();
        openHandle(canOPEN_FD);
    }
    void TearDown() override { stopLibrary(); }

    /* Records the driver still holds for the handle. */
    uint32_t driverQueued()
    {
        CarddrvDeviceState st;
        EXPECT_EQ(0, carddrv_device_state(kDevice, &st));
        return st.rxQueued;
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
