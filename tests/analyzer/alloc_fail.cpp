/* The calloc that fails at the Nth call, shared with the algorithm tests: one definition per test
 * program. */
#include "algorithms/alloc_fail.cpp"
