/* Frames sent on the simulated bus and what a running analyzer made of them, read back through
 * its data requests and decoded with the library's own packet decoder. */
#ifndef TESTS_ANALYZER_CARD_CAPTURE_FIXTURE_H
#define TESTS_ANALYZER_CARD_CAPTURE_FIXTURE_H

#include "analyzer_fixture.h"

#include <memory>

#include "analyzer_packet.h"
#include "digital_samples.h"

namespace act {

struct Sent {
    uint32_t id;
    bool ext, remote, fd, brs;
    uint32_t length; // DLC for classic frames, bytes for CAN FD
    uint8_t data[64];
};

// The records of a frame as a host writes them: tag 10 and its CAN FD continuations.
inline std::vector<uint8_t> frameRecords(const Sent &f)
{
    uint32_t parts = 1;
    if (f.fd && f.length > 8)
        parts += (f.length - 8 + 13) / 14;
    std::vector<uint8_t> recs(22 * size_t(parts), 0);
    recs[0] = 10;
    recs[3] = f.brs ? 0x01 : 0;
    uint32_t id = f.id | (f.ext ? 0x80000000u : 0);
    std::memcpy(&recs[8], &id, 4);
    recs[12] = uint8_t((f.fd ? 0x20 : 0) | (f.remote ? 0x10 : 0));
    recs[13] = uint8_t(f.length);
    std::memcpy(&recs[14], f.data, 8);
    for (uint32_t i = 1; i < parts; ++i) {
        recs[22 * i] = 20;
        std::memcpy(&recs[22 * i + 8], f.data + 8 + 14 * (i - 1), std::min<size_t>(14, 64 - 8 - 14 * (i - 1)));
    }
    return recs;
}

inline void sendFrame(HANDLE h, const Sent &f)
{
    std::vector<uint8_t> recs = frameRecords(f);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, recs.data(), DWORD(recs.size()), &put, nullptr));
    ASSERT_EQ(recs.size(), put);
}

inline uint32_t fdDlc(uint32_t bytes)
{
    static const uint32_t lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    uint32_t dlc = 0;
    while (dlc < 15 && lengths[dlc] < bytes)
        ++dlc;
    return dlc;
}

// One frame as the packets of its capture tell it: the fields of the last packet and the level
// runs of all of them, laid end to end in samples from the capture's first.
struct Heard {
    uint32_t packets = 0;
    bool done = false, error = false;
    uint32_t id = 0, ide = 0, rtr = 0, fdf = 0, brs = 0, esi = 0, dlc = 0, nbits = 0, type = 0;
    uint32_t samplesPerWord = 0;
    uint64_t timestamp = 0; // of the first packet
    uint8_t data[64] = {};
    std::vector<std::pair<uint64_t, uint32_t>> runs; // (start, level), consecutive runs of one level joined
    uint64_t samples = 0;
    std::vector<uint32_t> runLengths; // per packet, as decoded (first and last of each packet included)
};

inline std::unique_ptr<DigitalSamples> newRecord()
{
    std::unique_ptr<DigitalSamples> r(new DigitalSamples);
    std::memset(r.get(), 0, sizeof *r);
    return r;
}

// Groups packets into frames: a frame ends with a packet that is done or in error, or with a
// packet that is neither but the last one (a capture cut short by its sample count).
inline std::vector<Heard> decode(const std::vector<std::vector<uint8_t>> &packets)
{
    std::vector<Heard> frames;
    auto r = newRecord();
    Heard cur;
    for (const auto &p : packets) {
        PacketStatus st = analyzer_packet_parse(r.get(), p.data(), int32_t(p.size()));
        EXPECT_EQ(PACKET_OK, st);
        if (cur.packets == 0) {
            cur.timestamp = uint64_t(r->timestamp_high) << 32 | r->timestamp_low;
            cur.samplesPerWord = r->samples_per_word;
            cur.type = r->packet_type;
        }
        ++cur.packets;
        cur.nbits += r->nbits;
        for (uint32_t i = 0; i <= r->edge_count; ++i) {
            const LevelRecord &lv = r->levels[i];
            uint32_t level = lv.flags & 1;
            cur.runLengths.push_back(lv.nsamples);
            if (cur.runs.empty() || cur.runs.back().second != level)
                cur.runs.emplace_back(cur.samples, level);
            cur.samples += lv.nsamples;
        }
        if (r->done || r->error) {
            cur.done = r->done;
            cur.error = r->error;
            cur.id = r->id;
            cur.ide = r->ide;
            cur.rtr = r->rtr;
            cur.fdf = r->fdf;
            cur.brs = r->brs;
            cur.esi = r->esi;
            cur.dlc = r->dlc;
            std::memcpy(cur.data, r->data, 64);
            frames.push_back(cur);
            cur = Heard();
        }
    }
    if (cur.packets)
        frames.push_back(cur);
    return frames;
}

// From the first dominant sample (SOF) to the end of the last dominant run.
inline uint64_t frameSpan(const Heard &h)
{
    uint64_t first = 0, lastEnd = 0;
    bool seen = false;
    for (size_t i = 0; i < h.runs.size(); ++i) {
        if (h.runs[i].second != 0)
            continue;
        if (!seen)
            first = h.runs[i].first;
        seen = true;
        lastEnd = i + 1 < h.runs.size() ? h.runs[i + 1].first : h.samples;
    }
    return lastEnd - first;
}

// Channel 0 of the default card sends, channel 1 listens with its analyzer attached and powered.
class BusCapture : public CarddrvTest {
protected:
    void SetUp() override
    {
        CarddrvTest::SetUp();
        tx = node("sxpcie0a.init");
        rx = node("sxpcie0b.init");
        ASSERT_EQ(1u, control(rx, ATTACH).status);
        ASSERT_EQ(1u, control(rx, POWER_UP).status);
    }
    // A node on bus in CAN FD mode.
    HANDLE node(const std::string &name)
    {
        HANDLE h = open(name);
        std::vector<uint8_t> mode = words({1, 1}, 48);
        EXPECT_TRUE(ioctl(h, OPEN_MODE, mode).ok);
        EXPECT_TRUE(ioctl(h, ACTIVATE, nullptr, 0).ok);
        return h;
    }
    // The sample trigger for the default bus: 500 kbit/s (brp 10, 11 + 4 quanta), data phase 2 Mbit/s.
    void startSampleTrigger(uint32_t version = CARDDRV_ANALYZER_VERSION_DEFAULT)
    {
        ASSERT_EQ(0, carddrv_analyzer_set(kDrv, 0, 1, 1, 0, version));
        ASSERT_TRUE(download(rx, sampleTrigger({10, 11, 4, 1}, {2, 15, 4, 4}, version)).ok);
        ASSERT_EQ(1u, analyzerState(1).running);
    }
    HANDLE tx = nullptr, rx = nullptr;
};

} // namespace act

#endif
