/* Watches the process's calloc and free from outside the code under test: one chosen size can
 * be made to fail, and the blocks of one chosen size can be counted while they live. Device
 * texts are allocated with calloc(length, 1), so a test picks a text length no other code uses. */
#ifndef TESTS_RXTX_ALLOC_PROBE_H
#define TESTS_RXTX_ALLOC_PROBE_H

#include <stddef.h>

/* The next calloc(count, size) fails. */
void allocProbeFailNext(size_t count, size_t size = 1);
/* From now on, blocks of calloc(count, 1) are counted until freed (at most 64 at a time);
 * 0 stops watching. */
void allocProbeWatch(size_t count);
/* Watched blocks not yet freed. */
int allocProbeLive(void);

#endif
