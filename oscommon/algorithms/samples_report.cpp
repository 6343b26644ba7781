/*
 * Turns a decoded DigitalSamples record into single answers, a text dump on standard output or a
 * JSON document. Both writers limit the record's counts through last_level and committed_bits
 * before they walk the level runs and bits. The JSON writer sends each piece through json_appendf,
 * which tracks the length in a JsonOut and adds nothing more once the buffer is full, so
 * samples_write_json needs no space checks between pieces.
 */
#include "samples_report.h"

#include <stdarg.h>
#include <stdio.h>

#include "analyzer_packet.h"

// Records past the arrays are never read, whatever a caller left in the counts.
static uint32_t last_level(const DigitalSamples* r)
{
    // The result is an index, not a count, so loops over the levels use <=. With edge_count 0,
    // levels[0] is still visited.
    const uint32_t max = SAMPLES_MAX_LEVELS - 1;
    return r->edge_count < max ? r->edge_count : max;
}

static uint32_t committed_bits(const DigitalSamples* r)
{
    // Unlike last_level this is a count, so loops over the bits use < and zero bits visit nothing.
    const uint32_t max = SAMPLES_MAX_BITS;
    return r->nbits < max ? r->nbits : max;
}

uint64_t samples_timestamp(const DigitalSamples* r)
{
    // The high word is widened first, because shifting a 32-bit value by 32 is undefined. High 1
    // and low 2 give 0x100000002.
    return ((uint64_t)r->timestamp_high << 32) | r->timestamp_low;
}

uint32_t samples_nwords(const DigitalSamples* r)
{
    return r->nwords;
}

int32_t samples_has_words(const DigitalSamples* r)
{
    return r->nwords >= 1 ? 1 : 0;
}

uint32_t samples_fdf_level_index(const DigitalSamples* r)
{
    // fdf_bit is -1 without an FDF bit: never index the bit array with it.
    if (r->fdf_bit < 0 || r->fdf_bit >= SAMPLES_MAX_BITS)
        return 0;
    const int32_t fdf_start = (int32_t)r->bits[r->fdf_bit].start;
    const uint32_t last = last_level(r);
    for (uint32_t i = 0; i <= last; ++i) {
        if ((int32_t)r->levels[i].start >= fdf_start)
            return i;
    }
    // Run 0 can also be a real match, so a caller cannot tell the two cases apart by the result.
    return 0;
}

void print_bar(int32_t scale, int32_t value)
{
    if (value != 0) {
        int32_t step = scale / 100;
        // Scales below 100 divide to 0, which would then be the divisor below.
        if (step < 1)
            step = 1;
        // -INT32_MIN does not exist; such a value prints the longest bar.
        const int64_t neg = -(int64_t)value;
        // Only negative values lengthen the bar: scale 1000 and value -50 give step 10 and five
        // spacers, while value 50 gives -5, which is raised to 1.
        int64_t n = neg / step;
        if (n < 1)
            n = 1;
        for (int64_t i = 0; i < n; ++i)
            printf("   ");
        printf(" * ");
    }
    printf("\n");
}

static const char* adjust_name(uint32_t kind)
{
    static const char* const names[4] = {"NO", "YES", "MAX", "?"};
    // Kinds past the table print as ERR instead of indexing beyond it.
    return kind < 4 ? names[kind] : "ERR";
}

void samples_print_packet(const DigitalSamples* r)
{
    printf(" ID: %x", r->id);
    printf(" IDE: %x", r->ide);
    printf(" RTR: %x\n ", r->rtr);
    printf(" FDF: %x", r->fdf);
    printf(" BRS: %x", r->brs);
    printf(" ESI: %x", r->esi);
    printf(" DLC: %x\n ", r->dlc);
    printf(" DATA\n");
    // Prints 16 rows of 4, all 64 bytes whatever dlc says, so the rows past the payload show
    // whatever the record holds there.
    for (unsigned line = 0; line < 16; ++line) {
        for (unsigned k = 4 * line; k < 4 * line + 4; ++k)
            printf(" B:%02u  %02x ", k, r->data[k]);
        printf("\n");
    }
    printf("  TS:0x%08x%08x\n ", r->timestamp_high, r->timestamp_low);
    printf("  Trigger: %08x\n ", r->trigger);
    printf("  Initial samples: %u", r->initial_samples);
    printf("  Classic: %u", r->classic);
    printf("  Iso: %u\n ", r->iso);
    printf("  Nwords: %u", r->nwords);
    printf("  Error: %u\n ", r->error);

    const uint32_t nbits = committed_bits(r);
    for (uint32_t i = 0; i < nbits; ++i) {
        const BitRecord* b = &r->bits[i];
        printf("[ ST  %6u", b->start);
        printf("  SYN  %6u", b->sync_pos);
        printf("  TX  %6u", b->tx_sample_pos);
        printf("  RX  %6u", b->rx_sample_pos);
        printf("  V  %d", b->value);
        printf("[ SY  %6u", b->sync_start);
        printf("   %3d ]", (int)b->sync_length);
        printf("[ S1  %6u", b->seg1_start);
        printf("   %3d", (int)b->seg1_length);
        printf("   %3s ]", adjust_name(b->seg1_adjust));
        printf("[ S2  %6u", b->seg2_start);
        printf("   %3d", (int)b->seg2_length);
        printf("   %3s ]", adjust_name(b->seg2_adjust));
        // The casts to int let a position that lies before its reference print as negative: 10
        // less 12 shows -2.
        printf("  DIFF  %3d ", (int)(b->tx_sample_pos - b->sync_start));
        printf("  %3d ", (int)(b->tx_sample_pos - b->seg1_start));
        printf("  %3d ", (int)(b->rx_sample_pos - b->seg2_start));
        printf("  %3d ", (int)(b->seg1_start - b->sync_start));
        printf("%s", analyzer_packet_field_name((int32_t)b->field));
        // A negative byte_index or index leaves its label out.
        if (b->byte_index >= 0)
            printf("%u:", (unsigned)b->byte_index);
        if (b->index >= 0)
            printf("(%u)", (unsigned)b->index);
        printf("\n");
    }

    const uint32_t last = last_level(r);
    // Samples per microsecond, used to print run lengths as time: a clock of 40 with 8 samples per
    // word gives 320, so a run of 640 samples prints 2.00. When the product is 0 the time prints
    // as 0.00 instead of dividing by it.
    const double per_us = (double)r->clock_mhz * (double)r->samples_per_word;
    for (uint32_t i = 0; i <= last; ++i) {
        const LevelRecord* l = &r->levels[i];
        printf(" %5u:%5u:%2.2f %u \n", l->start, l->nsamples, per_us > 0 ? l->nsamples / per_us : 0.0,
               level_value(l));
    }
    // The end of the last run, one past its final sample.
    printf("%u:END\n", r->levels[last].start + r->levels[last].nsamples);
    printf(" START: %5u\n", r->start_pos);
    printf(" TRIGGER: %5u\n", r->trigger_pos);
    printf(" END: %5u\n", r->end_pos);
    printf(" ERROR: %5u\n", r->error_pos);
    printf(" SOF: %5u\n", r->sof_pos);
    printf(" FULL %5u\n", r->full_pos);
    printf(" DONE %5u\n", r->done);
    printf(" SEQ %5u\n", r->seq);
    fflush(stdout);
}

namespace {
// length leaves out the terminating zero and stays below capacity whenever there is a buffer to
// write to.
struct JsonOut {
    char* out;
    uint32_t capacity;
    uint32_t length;
};
}

// Declared apart from the definition because GCC does not accept the attribute there. It makes the
// compiler check the arguments from the third on against the format.
static void json_appendf(JsonOut* j, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

static void json_appendf(JsonOut* j, const char* format, ...)
{
    // Stops when there is no buffer or only the terminator's byte is left. A cut piece brings
    // length to capacity - 1, so later pieces end here and the output stays an unbroken prefix of
    // the document.
    if (j->out == nullptr || j->length + 1 >= j->capacity)
        return;
    const uint32_t room = j->capacity - j->length;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(j->out + j->length, room, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it stored: with room 10 and a piece of 25
    // characters, n is 25 but length grows by 9.
    if (n > 0)
        j->length += (uint32_t)n < room ? (uint32_t)n : room - 1;
}

uint32_t samples_write_json(char* out, uint32_t capacity, const DigitalSamples* r)
{
    JsonOut j = {out, capacity, 0};
    // With capacity 1 json_appendf never writes, so this is what terminates the string.
    if (out != nullptr && capacity > 0)
        out[0] = '\0';
    json_appendf(&j, "{\"samples\":[");
    const uint32_t last = last_level(r);
    for (uint32_t i = 0; i <= last; ++i) {
        const LevelRecord* l = &r->levels[i];
        // The first element gets a space where later ones get a comma, so one format serves both.
        json_appendf(&j, "%c{\"value\":%u,\"start\":%u,\"ringing\":%u,\"spiking\":%u,\"nsamples\":%u}",
                     i == 0 ? ' ' : ',', level_value(l), l->start, (l->flags & LEVEL_FLAG_RINGING) ? 1u : 0u,
                     (l->flags & LEVEL_FLAG_SPIKING) ? 1u : 0u, l->nsamples);
    }
    json_appendf(&j, "],\"packets\":[{\"bits\":[");
    const uint32_t nbits = committed_bits(r);
    for (uint32_t i = 0; i < nbits; ++i) {
        const BitRecord* b = &r->bits[i];
        json_appendf(&j,
                     "%c{\"name\":\"%s\",\"index\":%d,\"value\":%u,\"field\":%u,\"range\":{\"start\":%u,\"end\":%u},"
                     "\"sync_pos\":%u,\"sync_offset\":%u,\"tx_sample_pos\":%u,\"rx_sample_pos\":%u",
                     i == 0 ? ' ' : ',', analyzer_packet_field_name((int32_t)b->field), b->index,
                     (unsigned)b->value, b->field, b->start, b->end, b->sync_pos, b->sync_offset,
                     b->tx_sample_pos, b->rx_sample_pos);
        // The bit's object is still open here, so a data bit can take one more member before the
        // closing brace.
        if (b->field == CAN_FIELD_DATA)
            json_appendf(&j, ",\"byte_index\":%u", (unsigned)b->byte_index);
        json_appendf(&j, "}\n");
    }
    // At most eight data bytes are listed, also when fdf is set: dlc 15 gives 8. A set rtr gives 0
    // whatever dlc says, and data is then written as null.
    const uint32_t nbytes = r->rtr ? 0 : (r->dlc < 8 ? r->dlc : 8);
    json_appendf(&j,
                 "],\"dlc\":%u,\"id\":%u,\"crc\":%u,\"ide\":%u,\"fdf\":%u,\"brs\":%u,\"esi\":%u,\"rtr\":%u,"
                 "\"error\":%u,\"nbytes\":%u,\"ringing_samples\":%u,\"spiking_samples\":%u,",
                 r->dlc, r->id, r->crc, r->ide, r->fdf, r->brs, r->esi, r->rtr, r->error, nbytes,
                 r->ringing_samples, r->spiking_samples);
    if (nbytes == 0) {
        json_appendf(&j, "\"data\":null");
    } else {
        json_appendf(&j, "\"data\":[");
        for (uint32_t k = 0; k < nbytes; ++k)
            json_appendf(&j, "%s%u", k == 0 ? "" : ",", r->data[k]);
        json_appendf(&j, "]");
    }
    json_appendf(&j, ",\"valid\":1}],\"valid\":1}");
    // A result of capacity - 1 means that the document was cut or fitted exactly; without a buffer
    // the result is 0.
    return j.length;
}
