// The gauge rate of a play record's level, apart from the setters that ask for it. a0 is a
// signed halfword level; the rate comes back in v0 as 16.16 fixed point.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

// The gauge rate (16.16) for a level: 0 below 200, then two steps at 200 and 400.
void func_800ADCAC(uint8_t*, recomp_context* ctx) {
    const int64_t level = arg16(ctx, 0);
    if (level < 200) {
        set_v0(ctx, 0);
    } else if (level < 400) {
        set_v0(ctx, 0x0019425E);
    } else {
        set_v0(ctx, 0x004BC71C);
    }
}
