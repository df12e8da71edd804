#include "runtime/lookup.h"

// Every guest function whose body is a bare return.
void shared_empty_function(uint8_t*, recomp_context*) {}
