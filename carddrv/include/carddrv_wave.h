// Waveform source of the simulated analyzer: CAN / CAN FD frames on the bus as ISO 11898-1 lays
// them out, sampled at the analyzer's rate and turned into the sample-word stream and the sample
// packets that the analyzer's bit-stream logic delivers.
//
// The chain, each step usable on its own:
//   wave_frame_layout   frame -> bus bits (stuffing, CRCs, FD stuff count, error/overload frames)
//   wave_render         bus bits -> one bus level per sample (transmitter clock skew, noise)
//   wave_analyze        samples -> analyzer words and packets (bit timing, frame states, events)
//   wave_capture        all three
//
// Analyzer model (the word formats are those of the sample packets; where they leave a choice,
// this is what the simulated analyzer does):
// - Clock 80 MHz; one clock cycle holds samples_per_word samples (8: packet type 1, 10: type 6).
//   Every word after a SAMPLES word happens at the last cycle that word covers.
// - A packet opens with a SAMPLES word that only carries the bus level before its first sample
//   (repeat 0, all samples equal); decoder position 0 is the packet's first real sample.
// - Bit timing runs in clock cycles: SYNC for one time quantum (brp cycles), then SEG1, then SEG2.
//   BTL words: SYNC at the bit start (SYNC_NO_ADJUST when the bit began through an early edge),
//   SEG1_FULL_RANGE at the start of SEG1 (SEG1_NO_ADJUST after an early-edge resync), at the sample
//   point SEG2_INIT and SEG2. A late falling edge in SEG1 lengthens SEG1 by the phase error
//   (BTL SEG1_NO_ADJUST at the edge) or by SJW when the error is larger (SEG1_LATE then
//   SEG1_LATE_RESYNC); an early edge in SEG2 shortens SEG2: the next bit starts at the edge
//   (SEG2_EARLY, SYNC_NO_ADJUST), or SJW earlier than planned when the error is larger. One
//   resynchronisation between two sample points, only after a recessive sample point; the edge of
//   SOF is a hard synchronisation (EVENT SOF|HSYNC, plus TRIGGER for the first SOF of a capture).
//   The cycle's bus level is its last sample; a falling edge is a cycle whose level is dominant
//   after a recessive one; a synchronising edge gives EVENT SYNC.
// - At the sample point: EVENT RXSP|TXSP (TXSP not for SOF, which the analyzer did not send; STUFF
//   for a dynamic or fixed stuff bit, ERROR when an error is detected at this bit), then, except
//   after a stuff bit, the BSP word of the next bit's frame state, then the BTL words. So a bit's
//   record runs from the previous sample point to its own.
// - Frame states follow the BSP table; error and overload frames use the numbering that the
//   decoder labels: WAVE_STATE_* below. An error flag is labelled on the six bits after the bit at
//   which the analyzer detected the error, further dominant bits RECESSIVE_WAIT, the first
//   recessive bit too, then seven ERROR_DELIM bits (the last one 38); overload frames alike with
//   S_OVERLOAD_FLAG for the flag.
// - Every packet carries EVENT START at its first cycle and EVENT LAST at its last, with END when
//   the capture ends there or FULL when the packet was full and the frame goes on in the next one.
//   A packet that continues a frame repeats, after its first sample word, the BSP word of the bit
//   in progress and the current BTL state, so that each packet decodes on its own.
// - Header: packet type 1 (8 samples per word) or 6 (10), or 3/4 when asked; seq counts packets;
//   done and error in the last packet of a capture once the analyzer finished the frame or saw an
//   error; identifier, flags, DLC and data as the analyzer decoded them, in the last packet only;
//   timestamp = timestamp_base + the packet's first clock cycle (80 MHz cycles); nwords = data words
//   of the frame (bytes / 4, rounded up); no extra words. Type words: 1 = nominal bit time in
//   cycles, 2 = data bit time in cycles, 3 (types 4 and 6) = number of payload units.
// - Ten samples per word: the eight bits hold groups of 1, 3, 2, 3 and 1 samples; each two-bit
//   group can show one change, so a cycle with more changes in a group is stored approximately.
//   The first and the last sample of a cycle are always exact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Frame states for error and overload frames, in the numbering the decoder labels.
enum : uint8_t {
    WAVE_STATE_ACTIVE_ERROR_FLAG = 32,
    WAVE_STATE_PASSIVE_ERROR_FLAG = 33,
    WAVE_STATE_RECESSIVE_WAIT = 35,
    WAVE_STATE_ERROR_DELIM = 37,
    WAVE_STATE_ERROR_DELIM_LAST = 38,
    WAVE_STATE_UNKNOWN = 0xFF, // layout bits whose label depends on how a receiver reads a flag
};

// Bit timing of one phase in analyzer clock cycles (80 MHz): a time quantum is brp cycles, a bit
// is 1 + tseg1 + tseg2 quanta, the sample point ends tseg1, resynchronisation moves it by at most
// sjw quanta.
struct WaveBitTiming {
    uint32_t brp;
    uint32_t tseg1;
    uint32_t tseg2;
    uint32_t sjw;
};

inline uint32_t wave_bit_cycles(const WaveBitTiming& t)
{
    return t.brp * (1 + t.tseg1 + t.tseg2);
}

struct WaveFrame {
    uint32_t id = 0; // 11 or 29 bits
    bool ide = false;
    bool rtr = false; // remote frame (classic only)
    bool fdf = false;
    bool brs = false;
    bool esi = false;
    uint8_t dlc = 0;
    uint8_t data[64] = {};
    // Disturbances by other nodes:
    int32_t error_flag_at = -1; // bus bit (from SOF, stuff bits counted) where a node starts an error flag
    bool no_ack = false;        // nobody acknowledges: the transmitter flags an ACK error
    uint32_t overload_frames = 0; // overload frames after the frame (0 to 2)
};

enum WaveBitPhase : uint8_t {
    WAVE_PHASE_NOMINAL = 0,
    WAVE_PHASE_DATA = 1,
    WAVE_PHASE_TO_DATA = 2,    // BRS: nominal up to its sample point, data SEG2
    WAVE_PHASE_TO_NOMINAL = 3, // CRC delimiter: data up to its sample point, nominal SEG2
};

enum WaveStuffKind : uint8_t { WAVE_NOT_STUFF = 0, WAVE_DYNAMIC_STUFF = 1, WAVE_FIXED_STUFF = 2 };

// One bit on the bus as the transmitter lays it out, with the label a receiver gives it.
struct WaveBit {
    uint8_t level;     // 0 dominant, 1 recessive
    uint8_t state;     // frame state (BSP numbering) of the bit; of the next real bit for a stuff bit
    uint8_t index;     // index within its field
    int8_t byte_index; // data byte of a data bit, -1 otherwise
    uint8_t stuff;     // WaveStuffKind
    uint8_t phase;     // WaveBitPhase
};

struct WaveLayout {
    std::vector<WaveBit> bits; // SOF up to the end of the last intermission
    uint32_t data_length = 0;  // data bytes on the bus
    uint32_t crc = 0;
    uint32_t crc_width = 0;    // 15, 17 or 21
    uint32_t dynamic_stuff_bits = 0;
    uint32_t stuff_count = 0;  // gray code and parity, 4 bits (FD)
    int32_t error_detected_at = -1; // bus bit at which receivers detect the error, -1 none
};

uint32_t wave_data_length(uint8_t dlc, bool fdf);

// CRC of a bit sequence (values 0/1), most significant first: width 15, 17 or 21.
uint32_t wave_crc(const uint8_t* bits, size_t count, uint32_t width, uint32_t init);

WaveLayout wave_frame_layout(const WaveFrame& frame);

// The levels of the bits as '0'/'1' characters.
std::string wave_bit_string(const WaveLayout& layout);

// ---- bit-level receiver: how the analyzer's bit-stream logic reads sampled bits --------------

struct WaveRxStep {
    bool stuff = false;        // the bit was a stuff bit
    bool error = false;        // an error was detected at this bit
    bool emit_state = false;   // a BSP word with next_state/next_index follows
    uint8_t next_state = 0;
    uint8_t next_index = 0;
    uint8_t next_phase = WAVE_PHASE_NOMINAL; // timing of SEG2 from here on: nominal or data
    bool frame_done = false;   // the frame is complete (EOF seen)
};

struct WaveReceiver {
    // Decoded so far
    uint32_t id = 0;
    bool ide = false, rtr = false, fdf = false, brs = false, esi = false;
    uint8_t dlc = 0;
    uint8_t data[64] = {};
    bool done = false;   // EOF completed without error
    bool error = false;  // an error was detected
    bool active = false; // a frame, error or overload frame is in progress

    // Internals
    uint8_t state = 0, index = 0;
    uint32_t field_bits = 0;
    uint32_t data_length = 0, byte = 0;
    uint8_t run_level = 1, run_count = 0;
    bool dynamic = false, fixed = false, fixed_due = false;
    uint8_t fixed_count = 0, prev_bit = 1;
    uint32_t dyn_stuff = 0;
    std::vector<uint8_t> crc_bits;   // SOF to data end with dynamic stuff bits (FD CRC)
    std::vector<uint8_t> plain_bits; // the same without stuff bits (classic CRC)
    uint32_t crc_rx = 0, stuff_count_rx = 0;
    bool crc_bad = false;
    bool data_phase = false;
};

// A hard synchronisation (SOF edge) starts a frame: the state is S_RECEIVE_SOF.
void wave_rx_start(WaveReceiver& rx);
// One sampled bit; tells what follows it.
WaveRxStep wave_rx_bit(WaveReceiver& rx, uint8_t value);

// ---- samples and the analyzer ------------------------------------------------------------------

struct WaveConfig {
    uint32_t samples_per_word = 8;              // 8 or 10
    WaveBitTiming nominal = {2, 63, 16, 16};    // 500 kbit/s, sample point 80 %
    WaveBitTiming data = {1, 29, 10, 10};       // 2 Mbit/s, sample point 75 %
    int32_t skew_ppm = 0;                       // transmitter bit time longer by this many ppm
    uint32_t idle_bits_before = 3;              // nominal bit times of idle before SOF
    uint32_t sof_offset_samples = 37;           // further samples before the SOF edge
    uint32_t idle_bits_after = 2;               // after the last intermission
    double noise = 0.0;                         // chance of a one-sample spike per sample
    uint32_t seed = 1;
    uint32_t packet_type = 0;                   // 0: 1 or 6 by samples_per_word; 3 or 4 also
    uint32_t max_packet_bytes = 8192;
    uint64_t timestamp_base = 0;
    uint8_t first_seq = 0;
};

// Renders the layout: samples[i] is the bus level at sample i; bit_start[k] is the first sample of
// layout bit k (one more entry for the end of the last bit).
struct WaveSignal {
    std::vector<uint8_t> samples;
    std::vector<uint32_t> bit_start;
};
WaveSignal wave_render(const WaveLayout& layout, const WaveConfig& config);

// What the analyzer did at one sample point (global sample positions).
struct WaveSamplePoint {
    uint32_t sample;  // last sample of the sample-point cycle (the decoder's `last`)
    uint8_t value;
    bool stuff;
    bool error;
    uint8_t state;    // frame state the bit had been labelled with
    uint8_t index;
};

struct WavePacket {
    std::vector<uint8_t> bytes;
    uint32_t first_sample; // global sample of decoder position 0
    uint32_t samples;      // samples the packet covers
};

struct WaveAnalysis {
    std::vector<uint16_t> words; // all packets' sample words, in order
    std::vector<WavePacket> packets;
    std::vector<WaveSamplePoint> sample_points;
    WaveReceiver rx;       // the frame as the analyzer decoded it
    uint32_t sof_sample = 0; // first dominant sample of the SOF edge
};
WaveAnalysis wave_analyze(const std::vector<uint8_t>& samples, const WaveConfig& config);
// What the autobaud program delivers: the same packets holding the level samples alone (no bit
// timing, frame state or sample-point words; neither done nor error), as the analyzer does not
// know the bitrate it is to find. The nominal and data timings are not used.
WaveAnalysis wave_levels(const std::vector<uint8_t>& samples, const WaveConfig& config);

struct WaveCapture {
    WaveLayout layout;
    WaveSignal signal;
    WaveAnalysis analysis;
};
WaveCapture wave_capture(const WaveFrame& frame, const WaveConfig& config);

// ---- packets by hand -----------------------------------------------------------------------

struct WavePacketHeader {
    uint32_t packet_type = 1;
    uint32_t seq = 0;
    bool done = false, error = false;
    uint32_t extra_count = 0;
    uint32_t nwords = 0;
    uint32_t id = 0;
    bool rtr = false, ide = false, fdf = false, brs = false, esi = false;
    uint32_t dlc = 0;
    uint8_t data[64] = {};
    uint64_t timestamp = 0;
    uint32_t type_words[3] = {};
    std::vector<uint32_t> extra; // written as (extra_count + 1) / 2 words, zero-padded
};

// Length word, header, type and extra words, then the words padded to whole units with EVENT
// words that carry no flag (they change nothing); trailing bytes are appended after the units.
std::vector<uint8_t> wave_packet_build(const WavePacketHeader& header, const std::vector<uint16_t>& words,
                                       uint32_t trailing_bytes = 0);

// Word constructors
uint16_t wave_samples_word(uint32_t repeat, uint32_t explicit_bits);
uint16_t wave_bsp_word(uint32_t state, uint32_t index, uint32_t controller_mode = 0);
uint16_t wave_btl_word(uint32_t state, uint32_t mode = 0);
uint16_t wave_event_word(uint32_t flags);

// Eight bits that stand for ten samples (sample 0 first, as 0/1); *exact tells whether the ten
// samples could be kept as they are.
uint32_t wave_encode10(const uint8_t* samples, bool* exact);
