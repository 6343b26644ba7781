/* Driver capability word to the API's ChannelCaps. */
#include "driver_state.h"

namespace {

struct CapBit {
    uint32_t driverBit;
    uint32_t apiBit;
};

/* Bits that do not simply move down four places; every driver bit not listed is dropped. */
const CapBit kCapBits[] = {
    {0x00000001u, 0x00000010u}, {0x00000008u, 0x00000002u}, {0x00000080u, 0x00000001u},
    {0x00008000u, 0x08000000u}, {0x00010000u, 0x00000004u}, {0x00020000u, 0x00000008u},
    {0x00040000u, 0x00000040u}, {0x00080000u, 0x00000080u}, {0x80000000u, 0x10000000u},
};

/* Driver bits 20 to 30 become API bits 16 to 26. */
constexpr uint32_t kShiftedDriverBits = 0x7FF00000u;

} // namespace

void translateChannelCaps(uint32_t driverCaps, uint32_t *apiCaps)
{
    if (apiCaps == nullptr) {
        return;
    }
    uint32_t api = (driverCaps & kShiftedDriverBits) >> 4;
    for (const CapBit &b : kCapBits) {
        if (driverCaps & b.driverBit) {
            api |= b.apiBit;
        }
    }
    *apiCaps = api;
}
