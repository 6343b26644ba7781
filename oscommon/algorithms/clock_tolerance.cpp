#include "clock_tolerance.h"

#include <stdio.h>

#include "dbg.h"

namespace {

enum {
    MAX_BITS_IN_RUN = 5,  // a longer run between FDF and the CRC delimiter is an error frame
    MAX_RUN_MISFIT = 512, // samples a measured run may lie off its whole bits
};

} // namespace

int32_t clocktolerance_alloc(void)
{
    if (!idStorages.created) {
        if (initIdStorages() != 0)
            return -1;
        idStorages.created = 1;
    }
    return 0;
}

int32_t clocktolerance_dealloc(void)
{
    if (idStorages.created)
        freeAllIdStorages();
    idStorages.created = 0;
    return 0;
}

int32_t samples_has_data_phase(const DigitalSamples* packet)
{
    return packet->fdf_bit >= 1 && packet->crc_delim_bit >= 1 ? 1 : 0;
}

int32_t div_round(int32_t d, int32_t v)
{
    if (d == 0)
        return 0;
    // In 64 bits: the same quotient, without the overflow of d / 2 + v near the limits.
    return (int32_t)(((int64_t)(d / 2) + v) / d);
}

void level_iter_init(LevelIterator* it, const DigitalSamples* packet, int32_t start, int32_t end)
{
    it->start = start;
    it->end = end;
    it->next = 0;
    it->packet = packet;
    it->state = LEVEL_ITER_SEARCHING;
}

const LevelRecord* level_iter_next(LevelIterator* it)
{
    const DigitalSamples* p = it->packet;
    const uint32_t records = p->edge_count < SAMPLES_MAX_LEVELS ? p->edge_count + 1 : (uint32_t)SAMPLES_MAX_LEVELS;
    if (it->state == LEVEL_ITER_SEARCHING) {
        while (it->next < records) {
            const LevelRecord* level = &p->levels[it->next++];
            if ((int32_t)level->start >= it->start) {
                it->state = LEVEL_ITER_INSIDE;
                return level;
            }
        }
        printf("DONE Error\n");
        fflush(stdout);
        it->state = LEVEL_ITER_DONE;
        return NULL;
    }
    if (it->state == LEVEL_ITER_INSIDE) {
        if (it->next < records) {
            const LevelRecord* level = &p->levels[it->next++];
            if ((int32_t)(level->start + level->nsamples - 1u) < it->end)
                return level;
        }
        it->state = LEVEL_ITER_DONE;
    }
    return NULL;
}

uint32_t level_iter_index(const LevelIterator* it)
{
    return it->next;
}

int32_t do_stat(DigitalSamples* packet, uint32_t bit_time)
{
    // The decoder numbers its records below SAMPLES_MAX_BITS; a label past them marks nothing.
    if (!samples_has_data_phase(packet) || packet->fdf_bit >= SAMPLES_MAX_BITS ||
        packet->crc_delim_bit >= SAMPLES_MAX_BITS) {
        dbg_printf("WARNING: do_stat: No data phase detected\n");
        return 0;
    }
    const int32_t range_start = (int32_t)packet->bits[packet->fdf_bit].start;
    const int32_t range_end = (int32_t)packet->bits[packet->crc_delim_bit].start;
    LevelIterator it;
    level_iter_init(&it, packet, range_start, range_end);
    const LevelRecord* run = level_iter_next(&it);
    if (run == NULL) {
        dbg_printf("ERROR: do_stat: No sample found.\n");
        return -1;
    }
    // The first dominant level in the range.
    const int64_t ref = (int64_t)(int32_t)run->start + (level_value(run) == 1 ? (int32_t)run->nsamples : 0);

    IdStorage* storage = getIdStorage((int32_t)packet->id);
    if (storage == NULL) {
        dbg_printf("ERROR: doStat: idst == NULL\n");
        return -1;
    }
    os_mutex_lock(&storage->lock);

    // Signed arithmetic in 64 bits: the values of the 32-bit forms wherever those do not overflow,
    // and no overflow for bit times of very low bitrates.
    const int64_t bt = (int32_t)bit_time;
    int64_t last_fall = 0; // sample of the latest falling edge; 0 while there is none
    int64_t k = 0;         // bits from the reference to the latest falling edge
    int64_t seg = 0;       // bits since the latest falling edge
    for (; run != NULL; run = level_iter_next(&it)) {
        const int32_t len = (int32_t)run->nsamples;
        const int64_t nb = div_round((int32_t)bit_time, len);
        if (nb > MAX_BITS_IN_RUN) {
            printf("Error frame between FDF and CRC Delimiter");
            os_mutex_unlock(&storage->lock);
            return 0;
        }
        const bool dominant = level_value(run) == 0;
        if (!dominant) {
            if (last_fall != 0)
                seg += nb;
        } else {
            last_fall = (int32_t)run->start;
            k += seg;
            seg = nb;
        }
        const int64_t d = len - nb * bt;
        if (nb != 0 && d >= -MAX_RUN_MISFIT && d < MAX_RUN_MISFIT && dominant && k > 0 && k < ID_STORAGE_DISTANCES) {
            const int64_t m = last_fall - ref + 1;
            const int64_t e = k * bt;
            const float x = (float)(m - e) / (float)e;
            stat_add(&storage->stats[k], (double)x);
        }
    }
    os_mutex_unlock(&storage->lock);
    return 0;
}

int32_t clocktolerance_calc(DigitalSamples* packet, uint32_t bitrate)
{
    if (bitrate == 0)
        return -1;
    const uint32_t bt = packet->clock_mhz * packet->samples_per_word * 1000000u / bitrate;
    if (bt == 0)
        return -1;
    return do_stat(packet, bt);
}

int32_t clocktolerance_get(uint32_t id, double* min, double* max, double* mean, double* stddev, uint32_t* count)
{
    IdStorage* storage = getIdStorage((int32_t)id);
    if (storage == NULL) {
        dbg_printf("ERROR: getIdStorage(%u)\n failed.\n", id);
        return 1;
    }
    *min = 0.0;
    *max = 0.0;
    *mean = 0.0;
    *stddev = 0.0;
    *count = 0;
    for (int k = 0; k < ID_STORAGE_DISTANCES; ++k) {
        const RunningStat* s = &storage->stats[k];
        if (stat_count(s) == 0)
            continue;
        *min = os_isfinite(stat_min(s)) ? stat_min(s) : 0.0;
        *max = os_isfinite(stat_max(s)) ? stat_max(s) : 0.0;
        *mean = stat_mean(s);
        const double sd = stat_stddev(s);
        *stddev = os_isfinite(sd) ? sd : 0.0;
        *count = stat_count(s);
    }
    return 0;
}
