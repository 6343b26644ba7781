/* The interface families the library supports: a constant table of names, hardware type and
 * bus type codes, asked for by row. */
#include <string.h>

#include "driver_state.h"

namespace {

struct InterfaceRow {
    const char *name;
    uint32_t hwType;
    uint32_t busType;
};

// The row number is the index the host asks with, so inserting or moving a row changes what the
// later indexes return. The codes do not identify a row: several rows share the same pair, such as
// 9 and 1.
constexpr InterfaceRow INTERFACE_TABLE[] = {
    {"Virtual", 1, 7},
    {"SX Legacy ISA", 2, 2},
    {"SX PCI Classic", 8, 6},
    {"SX PCI Dual", 9, 1},
    {"SX PCI Quad", 9, 1},
    {"SX USB Compact", 40, 3},
    {"SX USB Dual", 42, 3},
    {"SX USB Dual HS", 42, 3},
    {"SX PCIe FD", 48, 3},
    {"SX Wireless Link", 50, 8},
    {"SX PC104", 52, 1},
    {"SX USB Mini", 54, 3},
    {"SX Ethernet Box", 56, 3},
    {"SX PCI Isolated", 9, 5},
    {"SX Logger One", 58, 4},
    {"SX USB FD Single", 60, 3},
    {"SX USB FD Dual", 62, 3},
    {"SX Logger FD", 64, 4},
    {"SX Mini PCIe", 66, 5},
    {"SX Hub Four", 68, 3},
    {"SX LIN Bridge", 70, 9},
    {"SX Ethernet FD", 72, 3},
    {"SX USB FD Quad", 74, 3},
    {"SX M.2 FD", 76, 5},
    {"SX Box Rugged", 78, 3},
    {"SX USB Isolated FD", 80, 3},
    {"SX PCIe FD Quad", 82, 3},
    {"SX PCIe FD Octo", 84, 3},
    {"SX LIN Master", 86, 9},
    {"SX Wireless FD", 88, 3},
    {"SX Automotive Gateway", 90, 3},
};
constexpr uint32_t INTERFACE_ROWS = sizeof INTERFACE_TABLE / sizeof INTERFACE_TABLE[0];
// Adding or removing a row stops the build here until the count is changed as well.
static_assert(INTERFACE_ROWS == 31, "31 interface families");

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI sxifGetSupportedInterfaceInfo(int32_t index, char *name, uint32_t nameLen,
                                                                     uint32_t *hwType, uint32_t *busType)
{
    // As unsigned, -1 becomes 0xFFFFFFFF, so the single comparison below refuses negative indexes
    // as well as those from 31 up.
    uint32_t row = (uint32_t)index;
    if (row >= INTERFACE_ROWS) {
        // On a bad index the codes are set to 0, but the name buffer is left as it was.
        if (hwType != nullptr) {
            *hwType = 0;
        }
        if (busType != nullptr) {
            *busType = 0;
        }
        return canERR_PARAM;
    }
    const InterfaceRow &r = INTERFACE_TABLE[row];
    // A length of 0 must not get in, since nameLen - 1 would wrap around.
    if (name != nullptr && nameLen > 0) {
        // strncpy writes no terminator when the name fills the buffer, hence the NUL in the last
        // byte: with nameLen 5, "Virtual" arrives as "Virt". In a longer buffer it fills the rest
        // with zeros, so all nameLen bytes must be writable.
        strncpy(name, r.name, nameLen);
        name[nameLen - 1] = '\0';
    }
    if (hwType != nullptr) {
        *hwType = r.hwType;
    }
    if (busType != nullptr) {
        *busType = r.busType;
    }
    return canOK;
}
