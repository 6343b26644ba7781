// Events handed to a device: kept with the driver's own reference, signalled by the driver.
#include "carddrv_fixture.h"

using namespace cdt;

namespace {

// Hands event handles to an open device through its notification requests, then has the driver
// signal them and polls the handles to see which ones fired. The Events helper owns six events and
// turns them into the request record; its poll also resets them, so each check sees only what
// fired since the last one. The tests also look at the mask of held events in the device state, at
// refused handles, which must leave the earlier registration alone, and at how long the driver's
// own reference keeps an object alive after the caller has closed its handle.
constexpr const char *kDev = "sxpcie0a.init";

// The records carry handles as 32-bit words, so the pointer-sized handle is cut to its low half.
uint32_t hv(HANDLE h) { return uint32_t(uintptr_t(h)); }

struct Events {
    HANDLE h[6];
    Events()
    {
        // Auto-reset and not signalled at first: a successful wait clears the event, which
        // signalled() relies on.
        for (HANDLE &e : h)
            e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    ~Events()
    {
        for (HANDLE e : h)
            CloseHandle(e);
    }
    std::vector<uint8_t> record() const
    {
        return words({hv(h[0]), hv(h[1]), hv(h[2]), hv(h[3]), hv(h[4]), hv(h[5])});
    }
    // Bit i set for each event that was signalled (and is reset now).
    unsigned signalled() const
    {
        unsigned m = 0;
        // A zero timeout makes this a poll. For an auto-reset event the successful wait also
        // consumes the signal, so a second call returns 0 unless something fired in between.
        for (int i = 0; i < 6; ++i)
            m |= WaitForSingleObject(h[i], 0) == WAIT_OBJECT_0 ? 1u << i : 0;
        return m;
    }
};

} // namespace

TEST_F(CarddrvTest, ExtendedEventsKeepTheirWireOrder)
{
    HANDLE dev = open(kDev);
    Events ev;
    std::vector<uint8_t> rec = ev.record();
    ASSERT_TRUE(ioctl(dev, SET_EXT_NOTIFICATION_EVENT, rec).ok);
    // The index here is the position of the event's word in the record, so which[i] must fire h[i]
    // and nothing else.
    const uint32_t which[6] = {CARDDRV_EVENT_EXT_TX,    CARDDRV_EVENT_EXT_RX,     CARDDRV_EVENT_EXT_STAT,
                               CARDDRV_EVENT_EXT_ERROR, CARDDRV_EVENT_EXT_ENVVAR, CARDDRV_EVENT_EXT_BUSONOFF};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(1, carddrv_device_signal(kDev, which[i]));
        // Equality with a single bit also proves that no other event fired, since the poll of the
        // previous round reset its own.
        EXPECT_EQ(1u << i, ev.signalled()) << i;
    }
    EXPECT_EQ(0, carddrv_device_signal(kDev, CARDDRV_EVENT_RX)); // none held
    // An event number outside the range and a device that is not open both give -1, unlike the 0
    // for a valid event that nobody registered.
    EXPECT_EQ(-1, carddrv_device_signal(kDev, CARDDRV_EVENT_COUNT));
    EXPECT_EQ(-1, carddrv_device_signal("sxpcie0a.2", CARDDRV_EVENT_RX));
    // Zero words take events back.
    std::vector<uint8_t> none(24, 0);
    ASSERT_TRUE(ioctl(dev, SET_EXT_NOTIFICATION_EVENT, none).ok);
    EXPECT_EQ(0u, deviceState(kDev).eventsSet);
}

TEST_F(CarddrvTest, InjectionSignalsTheReceiveEvents)
{
    HANDLE dev = open(kDev);
    Events ev;
    HANDLE rx = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The second word is a value kept beside the event; it comes back as rxEventValue below.
    std::vector<uint8_t> reg = words({hv(rx), 1});
    ASSERT_TRUE(ioctl(dev, SET_NOTIFICATION_EVENT, reg).ok);
    std::vector<uint8_t> ext = ev.record();
    ASSERT_TRUE(ioctl(dev, SET_EXT_NOTIFICATION_EVENT, ext).ok);
    // Seven bits: the plain receive event and the six extended ones, so the second registration
    // did not displace the first.
    EXPECT_EQ(0x7Fu, deviceState(kDev).eventsSet);
    EXPECT_EQ(1u, deviceState(kDev).rxEventValue);
    std::vector<uint8_t> r = record(1, 0x7);
    ASSERT_EQ(1, carddrv_device_inject(kDev, r.data(), 1));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(rx, 0));
    // Bit 1 is h[1], the extended receive event; an injected record fires that and the plain one,
    // but none of the other five.
    EXPECT_EQ(0x2u, ev.signalled());
    CloseHandle(rx);
}

TEST_F(CarddrvTest, DriverKeepsItsOwnReferenceToEvents)
{
    HANDLE dev = open(kDev);
    HANDLE rx = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::vector<uint8_t> reg = words({hv(rx), 0});
    ASSERT_TRUE(ioctl(dev, SET_NOTIFICATION_EVENT, reg).ok);
    // Counted after the registration, so the driver's reference is already included and closing rx
    // must lower the count by exactly one.
    size_t live = sxplat_live_handles();
    CloseHandle(rx);
    EXPECT_EQ(live - 1, sxplat_live_handles());
    EXPECT_EQ(1, carddrv_device_signal(kDev, CARDDRV_EVENT_RX)) << "the object lives on with the driver";
    // A bad handle changes nothing; the old event stays.
    std::vector<uint8_t> bad = words({0x7FFFFFF0u, 0});
    Result res = ioctl(dev, SET_NOTIFICATION_EVENT, bad);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), res.error);
    EXPECT_EQ(1u, deviceState(kDev).eventsSet);
    Events ev;
    std::vector<uint8_t> ext = ev.record();
    // Only the sixth word, at offset 20, is spoiled. The five good handles before it must not be
    // kept either, so the mask stays at the one receive event.
    std::memcpy(&ext[20], &bad[0], 4);
    EXPECT_FALSE(ioctl(dev, SET_EXT_NOTIFICATION_EVENT, ext).ok) << "all six or none";
    EXPECT_EQ(1u, deviceState(kDev).eventsSet);
}

TEST_F(CarddrvTest, ExitEventTravelsAsSixtyFourBits)
{
    HANDLE dev = open(kDev);
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::vector<uint8_t> rec(32, 0);
    // The handle is widened to 64 bits and fills the first 8 bytes of the 32-byte record; the rest
    // stays zero.
    uint64_t v = hv(ev);
    std::memcpy(rec.data(), &v, 8);
    ASSERT_TRUE(ioctl(dev, SET_EXIT_EVENT, rec).ok);
    EXPECT_EQ(1u << CARDDRV_EVENT_EXIT, deviceState(kDev).eventsSet);
    // The invalid handle, sign-extended by a 32-bit caller.
    std::vector<uint8_t> invalid(32, 0);
    std::memset(invalid.data(), 0xFF, 8);
    Result r = ioctl(dev, SET_EXIT_EVENT, invalid);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), r.error);
    // The refused request did not displace the earlier event, which can still be signalled.
    EXPECT_EQ(1, carddrv_device_signal(kDev, CARDDRV_EVENT_EXIT));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ev, 0));
    CloseHandle(ev);
}

// An "event" that is really another device's file: the driver holds the last reference once
// the caller closes it, and dropping that reference closes the file inside the driver.
TEST_F(CarddrvTest, AFileHandedInAsAnEventIsReleasedSafely)
{
    HANDLE holder = open(kDev);
    HANDLE file = openDev("sxpcie0b.2");
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    std::vector<uint8_t> reg = words({hv(file), 0});
    ASSERT_TRUE(ioctl(holder, SET_NOTIFICATION_EVENT, reg).ok);
    CloseHandle(file);
    EXPECT_EQ(2u, carddrv_open_devices()) << "the driver's reference keeps the file";
    EXPECT_EQ(0, carddrv_device_signal(kDev, CARDDRV_EVENT_RX)) << "a file is not signalled";
    std::vector<uint8_t> none = words({0, 0});
    // Replacing the registration with zero drops the last reference, so the count falls from two
    // open devices to the holder alone.
    ASSERT_TRUE(ioctl(holder, SET_NOTIFICATION_EVENT, none).ok);
    EXPECT_EQ(1u, carddrv_open_devices());

    file = openDev("sxpcie0b.2");
    reg = words({hv(file), 0});
    ASSERT_TRUE(ioctl(holder, SET_NOTIFICATION_EVENT, reg).ok);
    CloseHandle(file);
    // The second way to drop it: the holder is closed while still registered, so its own cleanup
    // releases the other device's file and both are gone afterwards.
    close(holder);
    EXPECT_EQ(0u, carddrv_open_devices());
}
