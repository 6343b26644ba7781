/* The default simulated installation (one card, two CAN FD channels) with the library started
 * and one handle open on the first channel through its init device, kDevice; the driver's
 * records for it, its receive ring and failing reads. Test fixtures derive from it. */
#ifndef SXTEST_ONE_HANDLE_H
#define SXTEST_ONE_HANDLE_H

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "carddrv.h"
#include "common/driver_records.h"
#include "driver_state.h"
#include "sxplat.h"

constexpr const char *kBase = CARDDRV_DEFAULT_DRIVER;
constexpr const char *kDevice = "sxpcie0a.init"; /* the first open of channel 0 gets init access */

struct OneHandle {
    /* A fresh default installation and the library started on it. */
    void startLibrary()
    {
        canifUnloadLibrary();
        carddrv_install_default();
        uint32_t count = 0;
        ASSERT_EQ(0, canifEnumHardwareEx(&count));
        ASSERT_GE(count, 2u);
    }

    /* Opens the handle on channel 0 with the open flags `flags`, closing the one open before;
     * the request log and the debug sink start empty. */
    void openHandle(uint32_t flags)
    {
        if (handle >= 0) {
            ASSERT_EQ(0, canifClose(handle));
        }
        handle = canifOpenInternal(0, 77, 0, flags);
        ASSERT_GE(handle, 0);
        rec = &handleTable[handle];
        sxplat_debug_clear();
        carddrv_log_clear();
    }

    /* The library shut down and the default installation back, with no rule left. */
    void stopLibrary()
    {
        carddrv_rules_clear();
        canifUnloadLibrary();
        carddrv_install_default();
    }

    void inject(const std::vector<Rec> &recs)
    {
        ASSERT_EQ(1, carddrv_device_inject(kDevice, recs.data(), uint32_t(recs.size())));
    }

    /* Frames, taken or not, between the ring's indices. */
    uint32_t ringCount() const
    {
        return (rec->rasomWrite + rec->rasomCapacity - rec->rasomRead) % rec->rasomCapacity;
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

    /* Reads find nothing while the rule stands: records (acknowledgements too) stay queued in
     * the driver. */
    int holdReads() { return failReads(ERROR_NOT_READY); }

    int32_t handle = -1;
    HandleRecord *rec = nullptr;
};

#endif
