// Helpers of the analyzer algorithm tests: records on the heap, packets from words, output capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analyzer_packet.h"
#include "buffer.h"
#include "carddrv_wave.h"
#include "digital_samples.h"

// A decoded-packet record is about 250 KB: keep it off the stack, zeroed.
inline std::unique_ptr<DigitalSamples> new_record()
{
    std::unique_ptr<DigitalSamples> r(new DigitalSamples);
    std::memset(r.get(), 0, sizeof *r);
    return r;
}

inline PacketStatus parse(DigitalSamples* r, const std::vector<uint8_t>& packet)
{
    return analyzer_packet_parse(r, packet.data(), static_cast<int32_t>(packet.size()));
}

// A packet of the given type (1 by default) carrying these sample words.
inline std::vector<uint8_t> packet_of(const std::vector<uint16_t>& words, uint32_t type = 1)
{
    WavePacketHeader h;
    h.packet_type = type;
    return wave_packet_build(h, words);
}

inline uint16_t S(uint32_t repeat, uint32_t bits) { return wave_samples_word(repeat, bits); }
inline uint16_t BSP(uint32_t state, uint32_t index = 0) { return wave_bsp_word(state, index); }
inline uint16_t BTL(uint32_t state) { return wave_btl_word(state); }
inline uint16_t EV(uint32_t flags) { return wave_event_word(flags); }

// The bit-timing state carries over between packets: set it to RESET_MODE at position 0.
inline void prime_btl()
{
    auto r = new_record();
    ASSERT_EQ(PACKET_OK, parse(r.get(), packet_of({S(0, 0xFF), S(0, 0xFF), BTL(BTL_RESET_MODE)})));
}

struct Output {
    std::string out;
    std::string err;
};

template <class F>
Output capture_output(F&& f)
{
    fflush(stdout);
    fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    fflush(stdout);
    fflush(stderr);
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}
