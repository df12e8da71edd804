// Stands in for the front end's trace counter in builds without a front end (the partial Windows
// build): no trace is ever written there, so a generator draw counts nothing.
#include "frontend/guest_trace.h"

void vantorelium_trace_dispatch_hook() {}
