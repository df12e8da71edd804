// The fault screen after a guest thread has faulted: five fixed texts over the backdrop, shown
// for the rest of the run. No input, no music and no way out. One call per frame.
#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

// The fault screen, once per frame for good once the fault flag is set.
void func_80064EBC(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rw(rdram, kScreenClock) == 0) {
        ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
        drain_frames(f, rdram);
        f.call(func_8003FC6C, {88, 50, 64, 220}, {255, 0, 100, 80, 255});
    }
    sample_screen_clock(rdram);
    f.call(func_8003B800);
    if (rw(rdram, kScreenClock) < 30) return;
    f.call(func_80038A88);
    if (rw(rdram, kScreenClock) < 60) return;
    const uint32_t a = text_fade_step(rdram);
    if (a == 0) return;
    auto text = [&](uint32_t x, uint32_t y, uint32_t address, uint32_t g, uint32_t b) {
        f.call(func_80038478, {kDisplayListHead, x, y, address}, {g == 97 ? 230u : 255u, g, b, a});
    };
    f.call(func_800335F0, {kDisplayListHead});
    text(26, 70, 0x800ED890, 97, 30);
    text(61, 100, 0x800ED8AC, 97, 30);
    const uint32_t w = static_cast<uint32_t>(f.call(func_800388BC, {0x800ED8B8}));
    text(61 + w, 100, 0x800ED8C4, 220, 62);
    text(72, 116, 0x800ED8CC, 97, 30);
    text(48, 150, 0x800ED8E0, 97, 30);
    f.call(func_800338B0, {kDisplayListHead});
}
