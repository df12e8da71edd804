// The per-frame controller digest (held, pressed with auto-repeat, released and changed words for
// all ports and per port, the arrow flashes, the pulsing highlight alpha and the main menu's
// inactivity allowance), and the routines that give controller ports to players.
#include "generated/guest_globals.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace guest_globals;

namespace {

constexpr uint32_t kRepeatBits[8] = {0x0800, 0x0400, 0x0200, 0x0100, 0x0002, 0x0004, 0x0008, 0x0001};

int64_t controller_digest_word(const uint8_t* rdram, uint32_t address) { return lw(rdram, guest_addr(address)); }
void controller_digest_set_word(uint8_t* rdram, uint32_t address, int64_t v) { sw(rdram, guest_addr(address), v); }

// The three auto-repeat passes over the direction buttons: a press starts the counter, a release
// stops it, and a running counter past 12 adds a press on every even count.
int64_t repeat(uint8_t* rdram, int64_t released, int64_t pressed, uint32_t counters, uint32_t stride) {
    for (int k = 0; k < 8; ++k) {
        if (released & kRepeatBits[k]) controller_digest_set_word(rdram, counters + stride * k, 0);
    }
    for (int k = 0; k < 8; ++k) {
        if (pressed & kRepeatBits[k]) controller_digest_set_word(rdram, counters + stride * k, 1);
    }
    for (int k = 0; k < 8; ++k) {
        const uint32_t at = counters + stride * k;
        int64_t n = controller_digest_word(rdram, at);
        if (n != 0) {
            n = addiu(n, 1);
            controller_digest_set_word(rdram, at, n);
            if (n > 12 && (n & 1) == 0) pressed |= kRepeatBits[k];
        }
    }
    return pressed;
}

int64_t present_mask(const uint8_t* rdram) { return lbu(rdram, guest_addr(kControllerMask)); }
int64_t slot_port_address(int64_t entrant) { return addu(guest_addr(kSlotPorts), entrant); }

}  // namespace

// The digest, once per frame before any screen runs.
void func_8003E724(uint8_t* rdram, recomp_context*) {
    for (uint32_t p = 0; p < 4; ++p) controller_digest_set_word(rdram, kPortButtonsPrevious + 4 * p, controller_digest_word(rdram, kPortButtonsHeld + 4 * p));
    int64_t held = 0;
    for (uint32_t p = 0; p < 4; ++p) {
        const int64_t b = lhu(rdram, guest_addr(kPadButtons + 4 * p));
        controller_digest_set_word(rdram, kPortButtonsHeld + 4 * p, b);
        held |= b;
    }
    const int64_t previous = controller_digest_word(rdram, kButtonsPrevious);
    const int64_t changed = held ^ previous;
    const int64_t released = changed & previous;
    int64_t pressed = changed & held;
    controller_digest_set_word(rdram, kButtonsHeld, held);
    controller_digest_set_word(rdram, kButtonsChanged, changed);
    controller_digest_set_word(rdram, kButtonsReleased, released);
    controller_digest_set_word(rdram, kButtonsPrevious, held);
    pressed = repeat(rdram, released, pressed, kRepeatCounters, 4);
    controller_digest_set_word(rdram, kButtonsPressed, pressed);

    for (uint32_t p = 0; p < 4; ++p) {
        const int64_t ph = controller_digest_word(rdram, kPortButtonsHeld + 4 * p);
        const int64_t pp = controller_digest_word(rdram, kPortButtonsPrevious + 4 * p);
        const int64_t pc = ph ^ pp;
        controller_digest_set_word(rdram, kPortButtonsChanged + 4 * p, pc);
        controller_digest_set_word(rdram, kPortButtonsReleased + 4 * p, pc & pp);
        const int64_t down = repeat(rdram, pc & pp, pc & ph, kPortRepeatCounters + 4 * p, 16);
        controller_digest_set_word(rdram, kPortButtonsPressed + 4 * p, down);
    }

    const int64_t t = controller_digest_word(rdram, kScreenClock);
    const int64_t wave = (t & 0x10) ? (t & 0x1E) : addiu(subu(15, t) & 0xF, 15);
    const int64_t level = lh(rdram, guest_addr(kTextFadeLevel));
    sb(rdram, guest_addr(kPulseAlpha), div32(mult(wave, level).lo, 30).lo);

    static constexpr uint32_t kArrowBits[4] = {0x0200, 0x0100, 0x0800, 0x0400};  // left, right, up, down
    for (uint32_t i = 0; i < 4; ++i) {
        if (pressed & kArrowBits[i]) sb(rdram, guest_addr(kArrowFlashTimers + 4 * i), 4);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        const int64_t timer = lbu(rdram, guest_addr(kArrowFlashTimers + 4 * i));
        if (timer != 0) {
            sb(rdram, guest_addr(kArrowBrightness + 4 * i), 140);
            sb(rdram, guest_addr(kArrowFlashTimers + 4 * i), addiu(timer, -1));
        } else {
            sb(rdram, guest_addr(kArrowBrightness + 4 * i), 255);
        }
    }
    if (pressed != 0) sh(rdram, guest_addr(kMenuTimeout), 5400);
}

// The first player's port: the lowest present port, or the highest port whose A, Z or Start
// went down this frame.
void func_8003E460(uint8_t* rdram, recomp_context*) {
    controller_digest_set_word(rdram, kPlayer1Slot, 0);
    const int64_t mask = present_mask(rdram);
    for (int p = 3; p >= 0; --p) {
        if (mask & (1 << p)) sb(rdram, slot_port_address(controller_digest_word(rdram, kPlayer1Slot)), p);
    }
    for (uint32_t p = 0; p < 4; ++p) {
        if (controller_digest_word(rdram, kPortButtonsPressed + 4 * p) & 0xB000) {
            sb(rdram, slot_port_address(controller_digest_word(rdram, kPlayer1Slot)), p);
        }
    }
}

// v0 = 1 when at most one controller is present.
void func_8003E590(uint8_t* rdram, recomp_context* ctx) {
    const int64_t mask = present_mask(rdram);
    ctx->gpr[v0] = (mask == 0 || mask == 1 || mask == 2 || mask == 4 || mask == 8) ? 1 : 0;
}

// Gives the eight entrants the present ports in turn, lowest first.
void func_8003E5F4(uint8_t* rdram, recomp_context* ctx) {
    func_8003E590(rdram, ctx);
    if (ctx->gpr[v0] == 1) return;
    const int64_t mask = present_mask(rdram);
    int64_t port = -1;
    for (int64_t i = 0; i < 8; ++i) {
        do {
            port = addiu(port, 1) & 3;
        } while ((mask & (int64_t{1} << port)) == 0);
        sb(rdram, slot_port_address(i), port);
    }
}

// When both players share a port, moves entrant a0 on to the next present port.
void func_8003E698(uint8_t* rdram, recomp_context* ctx) {
    const int64_t entrant = ctx->gpr[a0];
    const int64_t first = lb(rdram, slot_port_address(controller_digest_word(rdram, kPlayer1Slot)));
    const int64_t second = lb(rdram, slot_port_address(controller_digest_word(rdram, kPlayer2Slot)));
    if (first != second) return;
    const int64_t mask = present_mask(rdram);
    if (mask == 0) return;  // no present port to move to: the port stays
    int64_t port = lb(rdram, slot_port_address(entrant));
    do {
        port = addiu(port, 1) & 3;
    } while ((mask & (int64_t{1} << port)) == 0);
    sb(rdram, slot_port_address(entrant), port);
}
