// The control API of object buffers and I/O modules: what it refuses and what it reports.
#include <cmath>

#include "carddrv_fixture.h"
#include "carddrv_iopin.h"
#include "carddrv_objbuf.h"

using namespace cdt;

namespace {

// Calls the control functions of object buffers and I/O pins directly, without opening a device,
// and checks their return codes: 0 for accepted, -1 for refused. The driver's state is shared by
// the whole process, so the default installation is restored both before and after each test.
// Within a test the calls build on each other: a pin set has to be accepted before its pins can be
// driven or read.
class ObjBufIoControlTest : public ::testing::Test {
protected:
    void SetUp() override { carddrv_install_default(); }
    void TearDown() override { carddrv_install_default(); }
};

CarddrvIoPin pinOf(uint32_t kind, uint32_t module, float lo = 0, float hi = 1)
{
    CarddrvIoPin p{};
    p.kind = kind;
    p.module = module;
    p.rangeMin = lo;
    p.rangeMax = hi;
    return p;
}

} // namespace

TEST_F(ObjBufIoControlTest, PinSetsTheModuleCannotHaveAreRefused)
{
    // Kind 0 and one past the relay, a module index at the limit, an empty range (1 to 1), and
    // range ends that are NaN or infinite.
    CarddrvIoPin bad[] = {
        pinOf(0, 0), pinOf(CARDDRV_IO_RELAY + 1, 0), pinOf(CARDDRV_IO_DIGITAL_IN, CARDDRV_IO_MAX_MODULES),
        pinOf(CARDDRV_IO_ANALOG_IN, 0, 1, 1), pinOf(CARDDRV_IO_ANALOG_OUT, 0, NAN, 1),
        pinOf(CARDDRV_IO_ANALOG_OUT, 0, 0, INFINITY),
    };
    for (const CarddrvIoPin &p : bad) {
        EXPECT_EQ(-1, carddrv_io_set_pins(kDrv, 0, 0, &p, 1)) << p.kind << " " << p.module;
    }
    // The pin limit counts per module, not per set: the same number of pins passes once the last
    // one moves from module 3 to module 4.
    std::vector<CarddrvIoPin> many(CARDDRV_IO_MODULE_MAX_PINS + 1, pinOf(CARDDRV_IO_DIGITAL_IN, 3));
    EXPECT_EQ(-1, carddrv_io_set_pins(kDrv, 0, 0, many.data(), (uint32_t)many.size()));
    many.back().module = 4;
    EXPECT_EQ(0, carddrv_io_set_pins(kDrv, 0, 0, many.data(), (uint32_t)many.size()));
    EXPECT_EQ(-1, carddrv_io_set_pins(kDrv, 0, 0, nullptr, 1));
    EXPECT_EQ(-1, carddrv_io_set_pins(kDrv, 0, 5, many.data(), 1));
    // Pin indexes start at 0, so the pin count itself is the first index out of range.
    EXPECT_EQ(-1, carddrv_io_set_digital_input(kDrv, 0, 0, (uint32_t)many.size(), 1));

    CarddrvIoPin pins[CARDDRV_IO_DEFAULT_PINS];
    carddrv_io_default_pins(pins);
    ASSERT_EQ(0, carddrv_io_set_pins(kDrv, 0, 0, pins, CARDDRV_IO_DEFAULT_PINS));
    EXPECT_EQ(-1, carddrv_io_set_digital_input(kDrv, 0, 0, 2, 1)) << "an output is the host's to set";
    EXPECT_EQ(-1, carddrv_io_set_analog_input(kDrv, 0, 0, 6, 1.0f));
    EXPECT_EQ(0, carddrv_io_set_analog_input(kDrv, 0, 0, 5, 3.5f));
    CarddrvIoPinState s;
    ASSERT_EQ(0, carddrv_io_pin_state(kDrv, 0, 0, 5, &s));
    EXPECT_EQ(3.5f, s.analog);
    // Four bytes include the terminator, so a longer label starting with AI0 would fail.
    EXPECT_EQ(0, memcmp(s.label, "AI0", 4));
    ASSERT_EQ(0, carddrv_io_pin_state(kDrv, 0, 0, 6, &s));
    EXPECT_EQ(-5.0f, s.analog) << "an analog pin starts at its range's low end";
    EXPECT_EQ(-1, carddrv_io_pin_state(kDrv, 0, 0, CARDDRV_IO_DEFAULT_PINS, &s));
    EXPECT_EQ(0, carddrv_io_confirmed(kDrv, 0, 0, nullptr));
}

TEST_F(ObjBufIoControlTest, ObjectBufferQueriesStayInRange)
{
    CarddrvObjBuf b;
    EXPECT_EQ(0, carddrv_objbuf_get(kDrv, 0, 0, CARDDRV_OBJBUF_SLOTS - 1, &b));
    EXPECT_EQ(0u, b.allocated);
    // Slots run from 0 to CARDDRV_OBJBUF_SLOTS - 1.
    EXPECT_EQ(-1, carddrv_objbuf_get(kDrv, 0, 0, CARDDRV_OBJBUF_SLOTS, &b));
    EXPECT_EQ(-1, carddrv_objbuf_get(kDrv, 0, 2, 0, &b));
    EXPECT_EQ(-1, carddrv_objbuf_get(kDrv, 0, 0, 0, nullptr));
    EXPECT_EQ(-1, carddrv_objbuf_set_limit(kDrv, 0, 0, CARDDRV_OBJBUF_SLOTS + 1));
    // A limit of 0 is a valid setting, not an error.
    EXPECT_EQ(0, carddrv_objbuf_set_limit(kDrv, 0, 0, 0));
    EXPECT_EQ(0, carddrv_objbuf_count(kDrv, 0, 1));
    EXPECT_EQ(-1, carddrv_objbuf_count(kDrv, 1, 0));
    EXPECT_EQ(-1L, carddrv_objbuf_owner("sxpcie0a.init"));
}
