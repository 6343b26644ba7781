/* The simulated analyzer's tests: its five requests as the library sends them, program images
 * built the way the library builds them, and the packets read back. */
#ifndef TESTS_ANALYZER_CARD_FIXTURE_H
#define TESTS_ANALYZER_CARD_FIXTURE_H

#include "carddrv/carddrv_fixture.h"
#include "carddrv_analyzer.h"

namespace act {

using namespace cdt;

constexpr uint32_t ZDI_GET_DATA = 0x8000292Cu, ZDI_CONTROL = 0x80002930u, ZDI_FLUSH = 0x8000293Cu,
                   ZDI_PUT_DATA = 0x80002940u, ZDI_GET_INFO = 0x80002944u;
constexpr uint32_t TRIGGER_START = 1, TRIGGER_STOP = 2, ATTACH = 40, DETACH = 41, POWER_UP = 53, POWER_DOWN = 54;

struct ControlReply {
    Result r;
    uint32_t status;
};

inline ControlReply control(HANDLE h, uint32_t sub, uint32_t argument = 0)
{
    std::vector<uint8_t> rec = words({sub, 16, 0xEEEE, argument});
    Result r = ioctl(h, ZDI_CONTROL, rec);
    return ControlReply{r, word(rec, 8)};
}

struct Info {
    Result r;
    uint32_t version, count, type;
};

inline Info info(HANDLE h, uint8_t index = 0)
{
    std::vector<uint8_t> rec(24, 0);
    rec[5] = index;
    Result r = ioctl(h, ZDI_GET_INFO, rec);
    return Info{r, word(rec, 0), rec[4], rec[6]};
}

inline Result flush(HANDLE h)
{
    SetLastError(0x12345678);
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, ZDI_FLUSH, nullptr, 0, nullptr, 0, &returned, nullptr);
    return Result{ok != FALSE, ok ? 0 : GetLastError(), returned};
}

// Byte offsets of settings 0..10 in the three layouts, written out as the library's programs use them.
inline const uint32_t *layoutOffsets(uint32_t version)
{
    static const uint32_t a[11] = {32, 16, 36, 132, 28, 12, 20, 4, 24, 8, 136};
    static const uint32_t b[11] = {32, 16, 36, 152, 28, 12, 20, 4, 24, 8, 156};
    static const uint32_t c[11] = {32, 16, 36, 40, 28, 12, 20, 4, 24, 8, 44};
    return version == 0x1000001u ? a : version == 0x30000u ? b : c;
}

// An image as the library's builders leave it: an opcode, program words in the high halves of the
// settings' words, and the settings the built-in sample triggers carry.
inline std::vector<uint8_t> image(uint32_t op, uint32_t version = CARDDRV_ANALYZER_VERSION_DEFAULT)
{
    std::vector<uint8_t> img(1024, 0);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = uint8_t(i * 7 + 3);
    uint32_t w0 = 0xA5C30000u | op;
    std::memcpy(img.data(), &w0, 4);
    static const uint32_t defaults[11] = {1, 0, 0, 1, 0, 15, 5, 58, 2, 19, 5};
    for (int id = 0; id < 11; ++id) {
        uint32_t at = layoutOffsets(version)[id], w;
        std::memcpy(&w, &img[at], 4);
        w = (w & 0xFFFF0000u) | defaults[id];
        std::memcpy(&img[at], &w, 4);
    }
    return img;
}

inline void setSetting(std::vector<uint8_t> &img, uint32_t version, int id, uint32_t value)
{
    uint32_t at = layoutOffsets(version)[id], w;
    std::memcpy(&w, &img[at], 4);
    w = (w & 0xFFFF0000u) | (value & 0xFFFF);
    std::memcpy(&img[at], &w, 4);
}

// A sample trigger with this nominal and data timing (brp, tseg1, tseg2, sjw, as the JSON gives them).
inline std::vector<uint8_t> sampleTrigger(CarddrvAnalyzerTiming n, CarddrvAnalyzerTiming d,
                                          uint32_t version = CARDDRV_ANALYZER_VERSION_DEFAULT)
{
    std::vector<uint8_t> img = image(CARDDRV_PROGRAM_OP_SAMPLE_TRIGGER, version);
    setSetting(img, version, 3, 0);
    setSetting(img, version, 10, 0);
    const uint32_t ids[8] = {0, 1, 4, 5, 6, 7, 8, 9};
    const uint32_t vals[8] = {d.brp, n.brp, d.sjw, n.sjw, d.tseg1, n.tseg1, d.tseg2, n.tseg2};
    for (int i = 0; i < 8; ++i)
        setSetting(img, version, int(ids[i]), vals[i] - 1);
    return img;
}

inline Result download(HANDLE h, const std::vector<uint8_t> &img, uint32_t tag = 3, uint32_t length = 1036)
{
    std::vector<uint8_t> rec = words({tag, length, 0}, 1036);
    std::memcpy(&rec[12], img.data(), std::min<size_t>(img.size(), 1024));
    return ioctl(h, ZDI_PUT_DATA, rec);
}

struct Data {
    Result r;
    uint32_t count; // the reply's length word
    std::vector<std::vector<uint8_t>> packets;
};

// One data request offering `offered` bytes in a buffer of `buffer` bytes (0: the offer).
inline Data getData(HANDLE h, uint32_t offered = 8196, uint32_t buffer = 0)
{
    std::vector<uint8_t> rec(buffer ? buffer : offered, 0xCD);
    uint32_t w = offered;
    std::memcpy(rec.data(), &w, 4);
    Data d{ioctl(h, ZDI_GET_DATA, rec), word(rec, 0), {}};
    if (!d.r.ok)
        return d;
    size_t at = 4, end = 4 + size_t(d.count);
    while (at + 4 <= end && end <= rec.size()) {
        uint32_t n = word(rec, at);
        if (n == 0 || at + 4 * size_t(n) > end)
            break;
        d.packets.emplace_back(rec.begin() + long(at), rec.begin() + long(at + 4 * size_t(n)));
        at += 4 * size_t(n);
    }
    return d;
}

// Every packet the analyzer holds.
inline std::vector<std::vector<uint8_t>> drain(HANDLE h)
{
    std::vector<std::vector<uint8_t>> all;
    for (;;) {
        Data d = getData(h);
        EXPECT_TRUE(d.r.ok);
        if (!d.r.ok || d.packets.empty())
            return all;
        for (auto &p : d.packets)
            all.push_back(std::move(p));
    }
}

// A packet of n bytes whose length word frames it.
inline std::vector<uint8_t> packetOf(uint32_t bytes, uint8_t fill)
{
    std::vector<uint8_t> p(bytes, fill);
    uint32_t n = bytes / 4;
    std::memcpy(p.data(), &n, 4);
    return p;
}

inline CarddrvAnalyzerState analyzerState(uint32_t channel = 0, uint32_t slot = 0)
{
    CarddrvAnalyzerState s;
    EXPECT_EQ(0, carddrv_analyzer_state(kDrv, slot, channel, &s));
    return s;
}

} // namespace act

#endif
