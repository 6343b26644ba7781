// Running statistics of one series of values (Welford's method): count, mean, the sum of squared
// differences from the mean, and the extremes.
#pragma once

#include <stdint.h>

struct RunningStat {
    uint32_t count;
    double mean;
    double m2;
    double min; // +infinity while empty
    double max; // -infinity while empty
};

void stat_init(RunningStat* stat);
void stat_init_array(RunningStat* first, uint32_t count);
// Comparisons with NaN are false, so a NaN value moves neither extreme.
void stat_add(RunningStat* stat, double x);
double stat_variance(const RunningStat* stat); // NaN below two values
double stat_stddev(const RunningStat* stat);   // NaN below two values
double stat_mean(const RunningStat* stat);
uint32_t stat_count(const RunningStat* stat);
double stat_min(const RunningStat* stat);
double stat_max(const RunningStat* stat);
