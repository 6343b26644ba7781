/* Fails a chosen calloc of the test program from outside the code under test. */
#pragma once

#include <stddef.h>

/* The nth next calloc(1, size) (n from 1) returns NULL; 0 disarms. */
void allocFailNth(size_t size, int n);
