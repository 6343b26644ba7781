/*
 * Folds values into a RunningStat one at a time, so mean, variance and extremes are available
 * without keeping the series. stat_init must run first, since stat_add compares against the
 * infinities it stores.
 */
#include "running_stat.h"

#include <math.h>

void stat_init(RunningStat* stat)
{
    stat->count = 0;
    stat->mean = 0.0;
    stat->m2 = 0.0;
    stat->min = INFINITY;
    stat->max = -INFINITY;
}

void stat_init_array(RunningStat* first, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        stat_init(&first[i]);
}

void stat_add(RunningStat* stat, double x)
{
    stat->count += 1;
    if (x > stat->max)
        stat->max = x;
    if (stat->min > x)
        stat->min = x;
    const double delta = x - stat->mean;
    stat->mean += delta / (double)stat->count;
    // Uses the mean from before and after the update: adding 2 and then 4 gives delta 2, mean 3,
    // m2 2 and variance 2.
    stat->m2 += delta * (x - stat->mean);
}

double stat_variance(const RunningStat* stat)
{
    return stat->count >= 2 ? stat->m2 / (double)(stat->count - 1) : NAN;
}

double stat_stddev(const RunningStat* stat)
{
    return sqrt(stat_variance(stat));
}

double stat_mean(const RunningStat* stat)
{
    return stat->mean;
}

uint32_t stat_count(const RunningStat* stat)
{
    return stat->count;
}

double stat_min(const RunningStat* stat)
{
    return stat->min;
}

double stat_max(const RunningStat* stat)
{
    return stat->max;
}
