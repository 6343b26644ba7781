// Decoded sample packet (DigitalSamples) and the sample-word decoder that fills it.
//
// Positions and lengths count samples from the end of the packet's first SAMPLES word, which only
// sets the initial bus level. clock_mhz x samples_per_word samples make one microsecond.
#pragma once

#include <stdint.h>

enum PacketStatus {
    PACKET_OK = 0,
    PACKET_SHORT_HEADER = 1,
    PACKET_UNKNOWN_HEADER_TYPE = 2,
    PACKET_UNKNOWN_SAMPLE_TYPE = 3, // every 16-bit word has a kind: never returned
    PACKET_MAX_BITS_REACHED = 4,
    PACKET_LENGTH_MISMATCH = 5,
    PACKET_SAMPLE_COUNT = 6,
};
enum { PACKET_STATUS_COUNT = 7 };

// Field of the frame a bit record belongs to.
enum CanField {
    CAN_FIELD_IDLE = 0,
    CAN_FIELD_SOF = 1,
    CAN_FIELD_BASE_ID = 2,
    CAN_FIELD_EXTENDED_ID = 3,
    CAN_FIELD_SRR = 4,
    CAN_FIELD_RTR = 5,
    CAN_FIELD_RRS = 6, // never produced by the decoder
    CAN_FIELD_IDE = 7,
    CAN_FIELD_FDF = 8,
    CAN_FIELD_R0 = 9,
    CAN_FIELD_BRS = 10,
    CAN_FIELD_ESI = 11,
    CAN_FIELD_DLC = 12,
    CAN_FIELD_DATA = 13,
    CAN_FIELD_STUFF_CNT = 14,
    CAN_FIELD_CRC = 15,
    CAN_FIELD_CRC_DELIM = 16,
    CAN_FIELD_ACK = 17,
    CAN_FIELD_ACK_EXTRA = 18,
    CAN_FIELD_ACK_DELIM = 19,
    CAN_FIELD_ACK_DELIM_EXTRA = 20,
    CAN_FIELD_EOF = 21,
    CAN_FIELD_IM = 22,
    CAN_FIELD_SUSP = 23,
    CAN_FIELD_OVERLOAD_FLAG = 24,
    CAN_FIELD_ACTIVE_ERROR_FLAG = 25,
    CAN_FIELD_PASSIVE_ERROR_FLAG = 26,
    CAN_FIELD_RECESSIVE_WAIT = 27,
    CAN_FIELD_ERROR_DELIM = 28,
    CAN_FIELD_STUFF = 29,
    CAN_FIELD_UNKNOWN = 30,
};
enum { CAN_FIELD_COUNT = 31 };

// How a bit-timing segment was adjusted.
enum SegmentAdjustKind {
    SEG_ADJUST_NO = 0,
    SEG_ADJUST_YES = 1,
    SEG_ADJUST_MAX = 2,
    SEG_ADJUST_UNKNOWN = 3,
};

// Kind of a 16-bit sample word, from its top bits.
enum SampleWordKind {
    SAMPLE_WORD_EVENT = 0, // 111
    SAMPLE_WORD_BTL = 1,   // 110
    SAMPLE_WORD_BSP = 2,   // 10
    SAMPLE_WORD_SAMPLES = 3, // 0
};

// Frame states of the analyzer's bit-stream logic (BSP word bits 5..0). States 30 to 40 are
// error and overload states whose numbering the analyzer does not pin down; the decoder labels
// 32 ACTIVE_ERROR_FLAG, 33-34 PASSIVE_ERROR_FLAG, 35-36 RECESSIVE_WAIT, 37-38 ERROR_DELIM and
// 30, 31, 39, 40 UNKNOWN. States 41 to 63 are labelled UNKNOWN.
enum BspState {
    S_BUS_IDLE = 0,
    S_RECEIVE_SOF = 1,
    S_SOF = 2,
    S_BASE_ID = 3,
    S_SRR_RTR = 4,
    S_IDE = 5,
    S_EXT_ID = 6,
    S_RTR = 7,
    S_R0 = 8,
    S_R0_FDF = 9,
    S_R1_FDF = 10,
    S_FD_R0 = 11,
    S_BRS = 12,
    S_ESI = 13,
    S_DLC = 14,
    S_DATA = 15,
    S_STUFF_CNT = 16,
    S_CRC_SEQ = 17,
    S_CRC_DELIM = 18,
    S_ACK_SLOT = 19,
    S_ACK_SLOT_EXTRA = 20,
    S_ACK_DELIM = 21,
    S_ACK_DELIM_EXTRA = 22,
    S_EOF = 23,
    S_EOF_LAST = 24,
    S_IFS_IM_BIT1 = 25,
    S_IFS_IM_BIT2 = 26,
    S_IFS_IM_BIT3 = 27,
    S_TX_IFS_SUSP = 28,
    S_OVERLOAD_FLAG = 29,
    S_ENTER_BUS_OFF = 41,
    S_BUS_FREE_WAIT = 42,
    S_RESET_MODE = 43,
};

// Bit-timing states (BTL word bits 3..0).
enum BtlState {
    BTL_SYNC = 0,
    BTL_SYNC_NO_ADJUST = 1,
    BTL_SEG1_FULL_RANGE = 2,
    BTL_SEG1 = 3,
    BTL_SEG1_NO_ADJUST = 4,
    BTL_SEG1_LATE = 5,
    BTL_SEG1_LATE_RESYNC = 6,
    BTL_SEG2_INIT = 7,
    BTL_SEG2_EARLY = 8,
    BTL_SEG2_NO_ADJUST = 9,
    BTL_SEG2 = 10,
    BTL_RESET_MODE = 11,
};

// Bit-timing modes (BTL word bits 7..4) and controller modes (BSP word bits 8..6): trace only.
enum BtlMode { BTL_MODE_RX = 0, BTL_MODE_TX = 1, BTL_MODE_TX_ARB = 2, BTL_MODE_FIND_SYNC = 3,
               BTL_MODE_SYNC_BIT = 4, BTL_MODE_INTEGRATION = 5, BTL_MODE_TX_SOF = 6 };
enum ControllerMode { M_RX = 0, M_TX = 1, M_RX_ERROR = 2, M_TX_ERROR = 3, M_BUS_OFF = 4,
                      M_DISABLED = 5, M_ENABLING = 6, M_EXCEPTION = 7 };

// Flags of an EVENT word (bits 12..0); several may be set in one word.
enum EventFlag {
    EVENT_START = 0x1,
    EVENT_TRIGGER = 0x2,
    EVENT_END = 0x4,
    EVENT_LAST = 0x8,
    EVENT_FULL = 0x10,
    EVENT_RXSP = 0x20, // receive sample point
    EVENT_TXSP = 0x40, // transmit sample point
    EVENT_HSYNC = 0x80,
    EVENT_SYNC = 0x100,
    EVENT_SOF = 0x200,
    EVENT_ERROR = 0x400,
    EVENT_SAMPLING = 0x800,
    EVENT_STUFF = 0x1000,
};

enum {
    SAMPLES_MAX_LEVELS = 8192, // level runs of one packet; at most 8191 transitions are kept
    SAMPLES_MAX_BITS = 1024,   // bit records of one packet
};

// LevelRecord.flags
enum {
    LEVEL_FLAG_VALUE = 0x1, // bus level of the run, 0 dominant or 1 recessive
    LEVEL_FLAG_RINGING = 0x2,
    LEVEL_FLAG_SPIKING = 0x4,
};

// One run of equal bus level. The decoder clears every record it opens, so ringing, spiking and
// the alternative start and length are always 0.
struct LevelRecord {
    uint32_t flags;
    uint32_t start;    // position of the run's first sample
    uint32_t nsamples; // run length
    uint32_t alt_start;
    uint32_t alt_nsamples;
};

inline uint32_t level_value(const LevelRecord* level)
{
    return level->flags & LEVEL_FLAG_VALUE;
}

// One CAN bit as labelled by the analyzer.
struct BitRecord {
    uint32_t start;      // where the bit's record begins
    uint32_t end;        // where it ends
    uint32_t field;      // CanField
    int32_t index;       // bit index within a multi-bit field, -1 for single-bit fields
    int32_t value;       // level at the receive sample point, -1 until then
    uint32_t reserved;   // always 0
    int32_t byte_index;  // data byte of a DATA bit, -1 otherwise
    uint32_t sync_pos;   // level edge the analyzer synchronised on
    uint32_t sync_offset; // always 0
    uint32_t tx_sample_pos;
    uint32_t rx_sample_pos;
    uint32_t sync_start;
    uint32_t sync_length;
    uint32_t seg1_start;
    uint32_t seg1_adjust_pos;
    uint32_t seg1_length;
    uint32_t seg1_adjust; // SegmentAdjustKind
    uint32_t seg2_start;
    uint32_t seg2_adjust_pos;
    uint32_t seg2_length;
    uint32_t seg2_adjust; // SegmentAdjustKind
};
static_assert(sizeof(BitRecord) == 84, "a bit record is 21 words");

// One decoded packet. The caller owns it (nothing in it is allocated) and hands it to
// analyzer_packet_parse for every packet; only the valid ranges (levels 0..edge_count, bits
// 0..nbits-1) and the fields written for the packet are meaningful afterwards.
struct DigitalSamples {
    uint32_t id;
    uint32_t rtr;
    uint32_t ide;
    uint32_t dlc;
    uint32_t fdf;
    uint32_t brs;
    uint32_t esi;
    uint32_t seq;
    uint8_t data[64];
    uint32_t crc; // never written
    uint32_t timestamp_low;
    uint32_t timestamp_high;
    uint32_t trigger; // the four words up to iso are never written
    uint32_t initial_samples;
    uint32_t classic;
    uint32_t iso;
    uint32_t nwords;
    uint32_t error;
    uint32_t done;
    uint32_t edge_count; // level transitions; levels 0..edge_count are valid
    int32_t reserved;    // -1 for every packet
    uint32_t ringing_samples;
    uint32_t spiking_samples;
    LevelRecord levels[SAMPLES_MAX_LEVELS];
    uint32_t samples_per_word; // 8, or 10 for packet type 6
    uint32_t clock_mhz;        // 80
    uint32_t start_pos;        // positions of the last START, TRIGGER, END, ERROR, SOF, FULL event
    uint32_t trigger_pos;
    uint32_t end_pos;
    uint32_t error_pos;
    uint32_t sof_pos;
    uint32_t full_pos;
    BitRecord bits[SAMPLES_MAX_BITS];
    uint32_t nbits; // committed bit records; bits 0..nbits-1 are valid
    uint32_t data_byte_count;
    int32_t fdf_bit;       // index of the bit labelled FDF, -1 if none
    int32_t crc_delim_bit; // index of the bit labelled CRC_DELIM, -1 if none
    uint32_t payload_units; // 8-byte payload units; the decoder reads 4 words per unit
    int32_t extra_count;
    uint32_t extra[4];
    uint32_t packet_type;
    uint32_t type_word1;
    uint32_t type_word2;
};

// Decodes 4 x payload_units sample words from the read cursor into the record's level runs, bit
// records and event positions: PACKET_OK, PACKET_MAX_BITS_REACHED or PACKET_SAMPLE_COUNT.
//
// Two limits are kept that the word stream itself does not respect:
// - After 8,191 transitions the last level run takes every further sample; the bus level that
//   sample points report and the edge positions still follow the samples.
// - A STUFF flag that needs a continuation record when all 1,024 records are committed ends the
//   word (its later flags still place their positions) and the call with PACKET_MAX_BITS_REACHED.
// A samples_per_word other than 10 decodes as 8. The bit-timing state of the last BTL word
// (btl_prev_state, btl_last_pos) carries over from packet to packet for the life of the process.
PacketStatus samples_decode(DigitalSamples* record);

SampleWordKind samples_word_kind(uint16_t word);

// Appends the n samples of one group (bits hi..lo of s) to *acc, one left shift per sample, and
// returns the level of the group's last sample. A one-bit group (hi == lo) is the sample itself;
// a two-bit group holds f: the first f samples keep prev, the rest take the opposite level.
uint32_t samples_expand_group(uint32_t s, uint32_t* acc, uint32_t prev, uint32_t hi, uint32_t lo,
                              uint32_t n);

// Explicit sample value of a SAMPLES word's eight bits s: s itself for 8 samples per word, the
// 10-bit expansion for 10 (earliest sample in the top bit).
uint32_t samples_explicit_value(uint32_t s, uint32_t samples_per_word);

// Bit i of a word's explicit sample value.
uint32_t samples_get_bit(uint32_t value, uint32_t i);

void samples_clear_bit(BitRecord* bit);

// Prints one trace line per decoded word on standard output while set.
void samples_set_trace(int32_t on);
