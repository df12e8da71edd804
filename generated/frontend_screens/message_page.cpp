// The message page of the VS list: one message of the message window on the backdrop until a
// button is pressed. One call per frame while the VS list's extra phase is not negative.
#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kPagePhase = 0x800E121E;
constexpr uint32_t kMessageTable = 0x800E1564;

void message_page_first_frame(Frame& f, uint8_t* rdram) {
    ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
    drain_frames(f, rdram);
    wh(rdram, kScreenConfirmed, 0);
    wh(rdram, 0x800E076C, 0);
    ww(rdram, 0x800E1014, load_entry(f, kFrontArchive, 194));
    f.call(func_80038284, {ruw(rdram, 0x800E1014)});
    ww(rdram, kCurrentMessage, ruw(rdram, kMessageTable));
    ww(rdram, 0x80103960, ruw(rdram, kMessageTable) + 100000);
    wh(rdram, kGameMode, -1);
    f.call(func_8003FC6C, {88, 50, 64, 220}, {255, 0, 100, 80, 255});
}

}  // namespace

// The message page, once per frame while 0x800E121E is not negative.
void func_80064BBC(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rw(rdram, kScreenClock) == 0) message_page_first_frame(f, rdram);
    sample_screen_clock(rdram);
    f.call(func_8003B800);
    if (rw(rdram, kScreenClock) < 30) return;
    f.call(func_80038A88);
    if (rw(rdram, kScreenClock) < 60) return;
    if (rh(rdram, kTransitionState) == 0) {
        wh(rdram, kPagePhase, -1);
        set_screen_clocks(rdram, 0);
        return;
    }
    const uint32_t level = text_fade_step(rdram);
    if (level == 0) return;
    f.call(func_800335F0, {kDisplayListHead});
    f.call(func_800743BC, {32, 32, 288, 210}, {level});
    f.call(func_800338B0, {kDisplayListHead});
    if ((ruw(rdram, kButtonsPressed) & 0xF000) && rh(rdram, kScreenConfirmed) == 0) {
        wh(rdram, kScreenConfirmed, 1);
        screen_effect(f, 3);  // B leaves like A, with the confirm sound
        f.call(func_8003F8D8);
        f.call(func_8003FD78);
    }
}
