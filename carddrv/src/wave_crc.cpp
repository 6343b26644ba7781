// CRCs of CAN (15) and CAN FD (17, 21), bit by bit as the controller shifts them.
#include "carddrv_wave.h"

namespace {

uint32_t polynomial(uint32_t width)
{
    switch (width) {
    case 15: return 0x4599;   // x^15 + x^14 + x^10 + x^8 + x^7 + x^4 + x^3 + 1
    case 17: return 0x1685B;  // x^17 + x^16 + x^14 + x^13 + x^11 + x^6 + x^4 + x^3 + x + 1
    case 21: return 0x102899; // x^21 + x^20 + x^13 + x^11 + x^7 + x^4 + x^3 + 1
    default: return 0;
    }
}

} // namespace

uint32_t wave_crc(const uint8_t* bits, size_t count, uint32_t width, uint32_t init)
{
    const uint32_t poly = polynomial(width);
    const uint32_t mask = (1u << width) - 1;
    uint32_t crc = init & mask;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t next = (bits[i] & 1) ^ ((crc >> (width - 1)) & 1);
        crc = (crc << 1) & mask;
        if (next)
            crc ^= poly;
    }
    return crc;
}

uint32_t wave_data_length(uint8_t dlc, bool fdf)
{
    static const uint8_t fd_lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    dlc &= 0xF;
    return fdf ? fd_lengths[dlc] : (dlc > 8 ? 8 : dlc);
}
