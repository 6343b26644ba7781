// Sample packets as they come from a card: any bytes through the packet entry, the header parser
// and the decoder, then the report writers over whatever record results.
//
// Input: one mode byte, then the packet. Mode bits: 1 set the length word to match the size, 2
// force a valid packet type, 4 start from a zeroed record (else the last input's record stays, as
// it does for the library's callers), 8 run the report writers (with 64 and 128 also the printed
// report), 16 run the decoder on its own over the bytes (32: with ten samples per word).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "analyzer_packet.h"
#include "buffer.h"
#include "digital_samples.h"
#include "samples_report.h"

static DigitalSamples record;
static char json[4096]; // small: the truncation path matters more than long documents

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    const uint8_t mode = data[0];
    // An exactly sized heap block, so that any read past the packet is caught.
    std::vector<uint8_t> packet(data + 1, data + size);
    const int32_t length = static_cast<int32_t>(packet.size());
    if ((mode & 1) && packet.size() >= 4) {
        const uint32_t words = static_cast<uint32_t>(packet.size() / 4);
        std::memcpy(packet.data(), &words, 4);
    }
    if ((mode & 2) && packet.size() >= 8) {
        static const uint8_t types[5] = {1, 2, 3, 4, 6};
        packet[7] = types[packet[7] % 5];
    }
    if (mode & 4)
        std::memset(&record, 0, sizeof record);

    const PacketStatus status = analyzer_packet_parse(&record, packet.data(), length);
    if (status < PACKET_OK || status > PACKET_SAMPLE_COUNT)
        __builtin_trap();
    if (record.nbits > SAMPLES_MAX_BITS || record.edge_count > SAMPLES_MAX_LEVELS - 1)
        __builtin_trap();

    if (mode & 8) {
        const uint32_t n = samples_write_json(json, sizeof json, &record);
        if (n >= sizeof json || json[n] != '\0')
            __builtin_trap();
        samples_fdf_level_index(&record);
        if ((mode & 0xC0) == 0xC0) // printing is slow; now and then is enough
            samples_print_packet(&record);
        analyzer_packet_status_name(status);
        for (uint32_t i = 0; i < record.nbits && i < SAMPLES_MAX_BITS; ++i)
            analyzer_packet_field_name(static_cast<int32_t>(record.bits[i].field));
    }
    if (mode & 16) {
        buffer_init(packet.data(), length);
        record.samples_per_word = (mode & 32) ? 10 : 8;
        record.payload_units = static_cast<uint32_t>(length) / 2 + (mode >> 6); // sometimes more than there is
        record.nbits = 0;
        samples_decode(&record);
        if (record.nbits > SAMPLES_MAX_BITS || record.edge_count > SAMPLES_MAX_LEVELS - 1)
            __builtin_trap();
    }
    return 0;
}
