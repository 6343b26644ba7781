/* The two old receive-queue requests on a driver that serves them: the simulated card driver
 * refuses them, so a small device of this test's own answers them, with 32-bit or with 64-bit
 * queue references. */
#include <string.h>

#include <vector>

#include "canio_fixture.h"

namespace {

/* One device of the test driver: the queue reference it hands out and what it was given. */
struct QueueDevice {
    bool wideReferences = false;   /* answers GET_RX_QUEUE only with a 64-bit reference */
    bool refuseReuse = false;
    // The low half comes first. A 4-byte reply copies only element 0, an 8-byte reply copies both.
    uint32_t reference[2] = {0, 0};
    std::vector<uint8_t> reused;   /* the record of the last REUSE_RX_QUEUE */
    int reuses = 0;
};

// The driver object is the context given at registration. Opening picks one of its two devices and
// hands out a pointer to it as the file, which control then gets back; so requests on one handle
// touch only that device's state.
struct QueueDriver {
    QueueDevice device[2];

    static DWORD open(void *ctx, const char *name, DWORD, void **file)
    {
        QueueDriver *d = static_cast<QueueDriver *>(ctx);
        size_t n = strlen(name);
        // The last character selects the device. The length is tested first because n - 1 would
        // wrap around for an empty name.
        if (n == 0 || (name[n - 1] != '0' && name[n - 1] != '1')) {
            return ERROR_FILE_NOT_FOUND;
        }
        *file = &d->device[name[n - 1] - '0'];
        return 0;
    }
    // The devices are members of the driver object, so a close has nothing to free.
    static void close(void *, void *) {}
    static DWORD control(void *, void *file, DWORD code, const void *in, DWORD inLen, void *out, DWORD outLen,
                         DWORD *returned)
    {
        QueueDevice *q = static_cast<QueueDevice *>(file);
        switch (code) {
        case TRNX_IOCTL_MAP_RX_QUEUE:
        case TRNX_IOCTL_GET_RX_QUEUE: {
            // Only GET_RX_QUEUE can be wide; mapping answers with 4 bytes in either mode.
            DWORD size = code == TRNX_IOCTL_GET_RX_QUEUE && q->wideReferences ? 8 : 4;
            // The size must match exactly. A wide device thus refuses a 4-byte request, which is
            // what makes the library try again with 8.
            if (outLen != size) {
                return ERROR_INVALID_PARAMETER;
            }
            memcpy(out, q->reference, size);
            *returned = size;
            return 0;
        }
        case TRNX_IOCTL_REUSE_RX_QUEUE:
            if (q->refuseReuse) {
                return ERROR_GEN_FAILURE;
            }
            // Copies the record, since the caller's buffer need not outlive the call. The vector's
            // length also tells whether a 4-byte or 8-byte reference arrived.
            q->reused.assign(static_cast<const uint8_t *>(in), static_cast<const uint8_t *>(in) + inLen);
            q->reuses++;
            *returned = inLen;
            return 0;
        default:
            return ERROR_INVALID_FUNCTION;
        }
    }
};

const SxDeviceOps kQueueOps = {QueueDriver::open, QueueDriver::close, QueueDriver::control, nullptr, nullptr};

class CanioRxQueueTest : public CanioTest {
protected:
    void SetUp() override
    {
        CanioTest::SetUp();
        ASSERT_EQ(0, sxplat_register_driver("sxoldq", &kQueueOps, &driver));
        // Only device 0 gets a reference. Device 1 keeps zeros, so nonzero bytes in its reuse
        // record can only have come from device 0.
        driver.device[0].reference[0] = 0xA5A50001;
        driver.device[0].reference[1] = 0x00000007;
        for (int i = 0; i < 2; i++) {
            const char *name = i == 0 ? "\\\\.\\sxoldq0" : "\\\\.\\sxoldq1";
            dev[i] = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, dev[i]);
        }
        sxplat_debug_clear();
    }
    void TearDown() override
    {
        // Handles are closed while the driver is still registered. Entries that are still invalid
        // are skipped, as SetUp may have stopped before opening them.
        for (HANDLE h : dev) {
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
            }
        }
        sxplat_unregister_driver("sxoldq");
        CanioTest::TearDown();
    }

    QueueDriver driver;
    HANDLE dev[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
};

TEST_F(CanioRxQueueTest, MapGivesTheAddressTheDriverAnswers)
{
    // The unsigned constant is widened with zeros, so on a 64-bit build the upper half of the
    // expected address is zero.
    EXPECT_EQ((void *)(uintptr_t)0xA5A50001u, map_rx_queue(dev[0]));
    EXPECT_EQ("map_rx_queue() -> 1, 4\n", debugText());
}

TEST_F(CanioRxQueueTest, ReuseHandsTheSourcesReferenceToTheTarget)
{
    // The target comes first and the source second: the reference is read from device 0 and sent
    // to device 1.
    EXPECT_EQ(0, reuse_rx_queue(dev[1], dev[0]));
    EXPECT_EQ(0, driver.device[0].reuses);
    ASSERT_EQ(1, driver.device[1].reuses);
    // These are the bytes of 0xA5A50001 in little-endian order.
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0xA5, 0xA5}), driver.device[1].reused);
    EXPECT_EQ("get_rx_queue() -> 1, 4\nreuse_rx_queue() -> 1, 4\n", debugText());
}

TEST_F(CanioRxQueueTest, A64BitReferenceIsHandedOnWhole)
{
    driver.device[0].wideReferences = true;
    EXPECT_EQ(0, reuse_rx_queue(dev[1], dev[0]));
    ASSERT_EQ(1, driver.device[1].reuses);
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0xA5, 0xA5, 0x07, 0x00, 0x00, 0x00}), driver.device[1].reused);
    // The 4-byte request fails with nothing returned, then the 8-byte one succeeds. The halves
    // 0x00000007 and 0xA5A50001 print together as 7a5a50001.
    EXPECT_EQ("get_rx_queue() -> 0, 0\nWoW64 - get_rx_queue() -> 1, 8: 7a5a50001\nreuse_rx_queue() -> 1, 8\n",
              debugText());
}

TEST_F(CanioRxQueueTest, ARefusedReuseFails)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "64-bit reference" : "32-bit reference");
        driver.device[0].wideReferences = wide;
        driver.device[1].refuseReuse = true;
        // Clears the error left by the previous round, which would otherwise satisfy the check
        // below. In the wide round the first, refused size sets another error, and the final one
        // must still be that of the reuse.
        SetLastError(0);
        EXPECT_EQ(-1, reuse_rx_queue(dev[1], dev[0]));
        EXPECT_EQ(static_cast<DWORD>(ERROR_GEN_FAILURE), GetLastError()) << "left for the caller";
    }
}

} // namespace
