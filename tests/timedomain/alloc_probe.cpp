// The calloc probe of the receive tests, linked into this program too.
#include "rxtx/alloc_probe.cpp"
