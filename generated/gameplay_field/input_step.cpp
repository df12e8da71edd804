// The per-player input step: controller bits (or a button script, or the computer player's
// buttons) become cursor moves, the action, the gauge, extra buttons and the field wobble.
// a0 = button bits, a1 = the previous result, a2 = the PlayRecord; v0 = the bits as processed.
#include <bit>

#include "generated/gameplay_library/gameplay_kit.h"
#include "runtime/lookup.h"

using namespace gameplay;

namespace {

constexpr uint32_t kScriptedMessageWaits = 0x800E23EC;
constexpr uint32_t kScriptRealButtons = 0x800E6DD0;
constexpr uint32_t kGaugeFull = 0x800F10B0;       // double
constexpr uint32_t kGaugeRiseLimit = 0x800F10B8;  // double
constexpr uint32_t kDialUpperLimit = 0x800F10C0;  // float
constexpr uint32_t kInputStepCursorEffects = 0x800E2828;
constexpr uint32_t kInputStepMusicPlayer2 = 0x80108828;

constexpr int64_t kA = 0x8000, kB = 0x4000, kZ = 0x2000, kInputStepStart = 0x1000;
constexpr int64_t kInputStepUp = 0x0800, kInputStepDown = 0x0400, kInputStepLeft = 0x0200, kInputStepRight = 0x0100;
constexpr int64_t kL = 0x0020, kR = 0x0010, kCUp = 0x0008, kCDown = 0x0004;

// Script codes: button values that hold two opposite D-pad directions.
constexpr int64_t kScriptCommand = 0x0F00;
constexpr int64_t kScriptStopTiming = 0x0C00;
constexpr int64_t kScriptEnd = 0x0300;
constexpr int64_t kScriptMessage = 0x0700;
constexpr int64_t kScriptCountdown = 0x0E00;
constexpr int64_t kScriptWait = 0x0B00;

// Typed view of one PlayRecord in guest memory, addressed by byte offset from its base. The
// setters are const because they change guest memory and not the view. h reads a halfword as
// signed and hu as unsigned, which matters for button words with bit 15 set.
class Rec {
public:
    Rec(uint8_t* rdram, int64_t base) : rdram_(rdram), base_(base) {}
    int64_t base() const { return base_; }
    int64_t at(int offset) const { return addu(base_, offset); }
    int64_t h(int offset) const { return lh(rdram_, at(offset)); }
    int64_t hu(int offset) const { return lhu(rdram_, at(offset)); }
    void set_h(int offset, int64_t v) const { sh(rdram_, at(offset), v); }
    // The sum is stored as a halfword, so it wraps at 16 bits.
    void add_h(int offset, int64_t v) const { set_h(offset, h(offset) + v); }
    int64_t b(int offset) const { return lbu(rdram_, at(offset)); }
    void set_b(int offset, int64_t v) const { sb(rdram_, at(offset), v); }
    int64_t w(int offset) const { return lw(rdram_, at(offset)); }
    void set_w(int offset, int64_t v) const { sw(rdram_, at(offset), v); }
    float f(int offset) const { return std::bit_cast<float>(static_cast<uint32_t>(w(offset))); }
    void set_f(int offset, float v) const { set_w(offset, sx32(std::bit_cast<uint32_t>(v))); }

private:
    uint8_t* rdram_;
    int64_t base_;
};

double input_step_guest_double(const uint8_t* rdram, uint32_t address) {
    return std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, g(address))));
}
float guest_float(const uint8_t* rdram, uint32_t address) {
    return std::bit_cast<float>(static_cast<uint32_t>(lw(rdram, g(address))));
}
int64_t input_step_mode(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kGameMode)); }
// A negative stage model state means no window is up; zero already counts as up.
bool window_up(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kStageModelState)) >= 0; }
// The mask is tested as a group: a bit of it must be down now and none of it may have been down
// before. With the mask A | Z, pressing A while Z is still held is therefore not a new press.
bool new_press(int64_t cur, int64_t prev, int64_t mask) { return (cur & mask) != 0 && (prev & mask) == 0; }
// The text counts as unfinished while the shown end lies before the page pointer, so
// show_whole_text completes it by making the two equal.
bool text_still_showing(const uint8_t* rdram) {
    return lo32(lw(rdram, g(guest_globals::kMessageShownEnd))) < lo32(lw(rdram, g(guest_globals::kMessagePage)));
}
void show_whole_text(uint8_t* rdram) {
    sw(rdram, g(guest_globals::kMessageShownEnd), lw(rdram, g(guest_globals::kMessagePage)));
}

// One frame of the button script; returns the buttons it gives and updates prev.
int64_t script_step(uint8_t* rdram, recomp_context* ctx, const Rec& r, int64_t real, int64_t& prev) {
    int64_t cur;
    // A script is a list of halfword pairs, duration then buttons, and 9150 indexes halfwords, so
    // it moves by 2. The decrement at the end of the function also runs on the fetching frame: a
    // duration of 3 gives three frames, while 0 and 1 both give one.
    if (r.h(9156) < 1) {
        const int64_t i = r.h(9150);
        const int64_t script = r.w(9160);
        r.set_h(9156, lh(rdram, addu(script, sll(i, 1))));
        cur = lhu(rdram, addu(script, sll(i + 1, 1)));
        r.set_h(9150, i + 2);
        r.set_h(9154, cur);
    } else {
        cur = r.hu(9154);
    }
    // The previous buttons come from the script too, so a button held across two entries is not
    // seen as pressed again.
    prev = r.hu(9152);
    r.set_h(9152, cur);
    // Wipes a code from the held and previous words, so that later frames of the entry give no
    // buttons and the code's direction bits cannot hide a new press.
    const auto clear_entry = [&] {
        r.set_h(9154, 0);
        r.set_h(9152, 0);
    };
    switch (cur) {
        case kScriptCommand:
            // For a command the duration halfword is an operand that picks the action, not a time.
            // It is zeroed afterwards so that the next frame fetches the following pair.
            switch (r.hu(9156)) {
                case 0: r.set_w(0x240C, 1200); break;
                case 1: r.set_w(0x240C, 4200); break;
                case 2:
                    call(rdram, ctx, func_800ADC98, r.base());
                    r.set_h(9402, 1);
                    r.set_h(12852, 1);
                    break;
                case 3:
                    call(rdram, ctx, func_800ADCF0, r.base());
                    r.set_h(9402, 0);
                    r.set_h(12852, 0);
                    break;
                case 4: r.set_w(0x240C, 0); break;
                case 5: r.set_h(12852, 0); break;
                case 6: r.set_h(12852, 1); break;
                default: break;
            }
            r.set_h(9156, 0);
            cur = 0;
            clear_entry();
            prev = 0;
            break;
        case kScriptStopTiming:
            cur = 0;
            prev = 0;
            call(rdram, ctx, func_800ADC70, r.base());
            // The duration is left alone here, so an entry of 5 frames runs the code once and then
            // gives four frames without buttons.
            clear_entry();
            break;
        case kScriptEnd:
            // Clearing 9148 stops func_800ACB94 from calling this function. The 1 put in 9156
            // drops to 0 below, so a script switched on later fetches a pair on its first frame.
            r.set_h(9148, 0);
            cur = 0;
            clear_entry();
            r.set_h(9156, 1);
            prev = 0;
            call(rdram, ctx, func_800ADCF0, r.base());
            break;
        case kScriptMessage:
            cur = 0;
            // The entry is not cleared, so a duration above 1 repeats this flag and call on each
            // of its frames.
            sh(rdram, g(kScriptedMessageWaits), 1);
            call(rdram, ctx, func_80074B00);
            break;
        case kScriptCountdown:
            r.set_h(9140, 1);
            r.set_h(9142, 15);
            cur = 0;
            prev = 0;
            clear_entry();
            break;
        case kScriptWait:
            // Steps back over the pair just fetched, so the same wait is read again next frame
            // until a branch below adds the 2 back. This needs a duration of at most 1, because a
            // longer one would step back again without a fetch in between.
            r.add_h(9150, -2);
            cur = 0;
            if (r.b(12547) != 0) {
                if (text_still_showing(rdram)) {
                    // While text is still appearing, the delay is rearmed to 150. Once the text is
                    // complete it counts down for 150 frames, and the frame after that releases
                    // the script without a press.
                    r.set_h(12548, 150);
                } else if (r.h(12548) == 0) {
                    sh(rdram, g(kScriptedMessageWaits), 0);
                    r.add_h(9150, 2);
                } else {
                    r.add_h(12548, -1);
                }
            } else if (new_press(real, lhu(rdram, g(kScriptRealButtons)), kA | kInputStepDown)) {
                if (text_still_showing(rdram)) {
                    show_whole_text(rdram);
                } else {
                    sh(rdram, g(kScriptedMessageWaits), 0);
                    r.add_h(9150, 2);
                }
            }
            break;
        default:
            break;
    }
    r.add_h(9156, -1);
    sh(rdram, g(kScriptRealButtons), real);
    return cur;
}

// Message paging while the message pause is set.
void page_messages(uint8_t* rdram, recomp_context* ctx, const Rec& r, int64_t cur, int64_t prev) {
    if (!window_up(rdram) && new_press(cur, prev, kA | kZ | kInputStepDown)) {
        const int64_t page = lw(rdram, g(guest_globals::kMessagePage));
        if (text_still_showing(rdram)) {
            // A null page pointer or a zero byte at the page means that no text follows, so this
            // press closes the message instead of turning the page.
            show_whole_text(rdram);
        } else if (page == 0 || lbu(rdram, page) == 0) {
            call(rdram, ctx, func_800ADCF0, r.base());
            r.set_h(9402, 0);
            r.set_h(12852, 0);
            sb(rdram, g(guest_globals::kMessagePause), 0);
            r.set_h(9236, 17050);
            // Makes func_800ACB94 drop input until all buttons are released, so the press that
            // closed the message does not also act on the field.
            r.set_h(9170, 1);
            call(rdram, ctx, func_800ADD50, r.base());
        } else {
            call(rdram, ctx, func_8007431C);
            sw(rdram, g(guest_globals::kCurrentMessage), page);
        }
    }
    if (!window_up(rdram) && new_press(cur, prev, kB | kInputStepUp)) call(rdram, ctx, func_80074374);
}

// The cursor's smoothed position follows the cell cursor by a sixteenth of the way a frame.
void smooth_cursor(const Rec& r) {
    for (const auto& [target, smoothed] : {std::pair{11048, 11072}, std::pair{11052, 11076}}) {
        // The target is in whole cells and the smoothed word has 8 fraction bits; 0x80 aims at the
        // middle of the cell. For target 5 and smoothed 1024 the step is (1280 - 1024 + 128) / 16
        // = 24. Movement stops within 15 units of the middle, so the whole part still names the
        // target cell.
        const int64_t d = addiu(subu(sll(r.w(target), 8), r.w(smoothed)), 0x80);
        r.set_w(smoothed, addu(r.w(smoothed), div32(d, 16).lo));
    }
    // These cells are taken from 11080 and 11084, not from the words just smoothed. The mask wraps
    // them to 0 to 31, negative values included: -256 becomes -1 and then 31.
    r.set_w(11032, sra(r.w(11080), 8) & 31);
    r.set_w(11036, sra(r.w(11084), 8) & 31);
}

// Auto-repeat of one D-pad direction; returns 1 when the cursor stepped.
int auto_repeat(const Rec& r, int64_t cur, int64_t prev, int64_t bit, int word, int64_t step, int countdown) {
    // The halfword after the countdown marks that this direction has already stepped since it was
    // pressed.
    const int flag = countdown + 2;
    int moved = 0;
    if ((cur & bit) != 0 && r.h(countdown) == 0) {
        r.set_w(word, addu(r.w(word), step));
        const bool b_held = (cur & kB) != 0;
        // 9320 is the delay after the first step, 9322 the delay between repeats, and 9324
        // replaces both while B is held.
        r.set_h(countdown, r.h(b_held ? 9324 : 9320));
        if (r.h(flag) != 0) r.set_h(countdown, r.h(b_held ? 9324 : 9322));
        r.set_h(flag, 1);
        moved = 1;
    }
    // The pressing frame does not count down, but a repeating frame does. With a first delay of 10
    // and a repeat delay of 3, steps fall on frames 0, 11, 14 and 17. A repeat delay of 0 would
    // drop to -1 and stop the stepping until release.
    if ((cur & bit) != 0 && (prev & bit) != 0) r.add_h(countdown, -1);
    if ((cur & bit) == 0) {
        r.set_h(countdown, 0);
        r.set_h(flag, 0);
    }
    return moved;
}

// The action on A or Z (or a full gauge), once per arming.
void action(uint8_t* rdram, recomp_context* ctx, const Rec& r, int64_t cur, int64_t prev) {
    if (r.h(9124) == 0 || r.h(9134) != 0 || r.h(9398) != 0) return;
    const bool fresh = new_press(cur, prev, kA | kZ);
    const double level = static_cast<double>(r.h(9238));
    const double full = input_step_guest_double(rdram, kGaugeFull);
    // Below a full gauge the latch 9132 is cleared and a new press is required. At a full gauge
    // the code goes on without one.
    if (level < full) {
        r.set_h(9132, 0);
        if (!fresh) return;
    }
    // With this play option a press does nothing here; a full gauge resets the gauge target and
    // calls func_800940F0 instead.
    if (lh(rdram, g(guest_globals::kPlayOption)) == 2) {
        if (level >= full) {
            r.set_h(9236, 17050);
            call(rdram, ctx, func_800940F0, r.base());
        }
        return;
    }
    // Reached without a new press only when the gauge is full: the forced action. It leaves the
    // latch as it was, while a press clears it.
    if (!fresh) {
        r.set_h(9398, 1);
        r.set_h(9400, 60);
        r.set_h(9394, 0x5595);
        r.set_h(9396, 1);
    } else {
        r.set_h(9394, 0x5595);
        r.set_h(9396, 0);
        r.set_h(9132, 0);
    }
    const int64_t latch = r.h(9132);
    r.set_h(9386, r.h(9076));
    // The cursor cell is moved by 7 and wrapped to the 32-cell field, so 28 becomes 35 and then 3.
    r.set_h(9388, addiu(r.w(11048), 7) & 31);
    r.set_h(9390, addiu(r.w(11052), 7) & 31);
    r.set_h(9392, 8);
    r.set_h(11100, 1);
    // Disarms the action. Nothing in this function arms it again, so a held button or a gauge that
    // stays full cannot repeat it.
    r.set_h(9124, 0);
    r.set_h(486, 0);
    // The gauge target and the 9382 counter restart only if the latch was clear, so repeated
    // forced actions at a gauge that stays full do not restart them.
    if (latch == 0) {
        if (input_step_mode(rdram) != 4) r.set_h(9236, 20150);
        r.set_h(9382, 1);
    }
    r.set_h(9132, 1);
}

// Raises the gauge target 9236 and lets the level 9238, which action compares with full, follow
// it. It must run before extra_buttons, which sets 11112 again after the clear here.
void gauge(const uint8_t* rdram, const Rec& r) {
    if ((r.h(9382) == 0 || r.h(9674) == 0) && lbu(rdram, g(guest_globals::kMessagePause)) == 0 && !window_up(rdram) &&
        static_cast<double>(r.h(9236)) <= input_step_guest_double(rdram, kGaugeRiseLimit) && r.h(9184) == 0) {
        // Only the whole part of the 16.16 rate is added and the fraction is not carried over:
        // 0x0019425E adds 25 a frame.
        r.add_h(9236, sra(r.w(0x2404), 16));
    }
    // Moves by a ninth of the gap plus 1, so a target of 1000 takes a level of 900 to 912. Because
    // of the extra 1, a rising level settles 9 above its target.
    r.add_h(9238, div32(r.h(9236) - r.h(9238), 9).lo + 1);
    r.set_h(11112, 0);
}

// Handles the buttons outside cursor and action, then the step sound and the B state. moves is
// used only as zero or not, so two directions stepping together give one sound.
void extra_buttons(uint8_t* rdram, recomp_context* ctx, const Rec& r, int64_t cur, int64_t prev, int moves) {
    if (input_step_mode(rdram) == 4 && new_press(cur, prev, kCUp) && r.h(12862) == 0 && r.b(5760) == 0) {
        call(rdram, ctx, func_800ADC44, r.base());
        call(rdram, ctx, func_800922A0, r.base());
        r.set_h(12898, 1);
        // Blocks this branch from running again for the record; 12862 is not cleared in this
        // function.
        r.set_h(12862, 1);
        sh(rdram, g(guest_globals::kBlastDelayBase), 0);
        sh(rdram, g(guest_globals::kRoundLevel), lh(rdram, g(guest_globals::kRoundLevel)) - 1);
        sh(rdram, g(guest_globals::kRoundLevelKept), lh(rdram, g(guest_globals::kRoundLevelKept)) - 1);
        r.set_h(9140, 1);
        r.set_h(9142, 1);
        r.set_h(9394, 0);
        r.set_h(9382, 0);
    }
    if (new_press(cur, prev, kCDown)) r.set_b(1795, 1);
    if (input_step_mode(rdram) == 4 || input_step_mode(rdram) == 3) {
        if (new_press(cur, prev, kL)) {
            // One press moves the value by 312 and clamps it, so -800 goes to -1000 and not to
            // -1112.
            const float v = r.f(9280) - 312.0f;
            r.set_f(9280, v < -1000.0f ? -1000.0f : v);
        }
        if (new_press(cur, prev, kR)) {
            const float v = r.f(9280) + 312.0f;
            const float limit = guest_float(rdram, kDialUpperLimit);
            r.set_f(9280, v > limit ? limit : v);
        }
    }
    const auto sound = [&](int64_t effect) {
        call(rdram, ctx, func_8007D45C, g(guest_globals::kEffectPlayer), g(kInputStepCursorEffects), effect);
    };
    if ((cur & kB) == 0) {
        if (moves != 0) sound(44);
        r.set_h(11090, 0);
        r.set_h(11092, 0);
    } else {
        r.set_h(11090, 1);
        r.set_h(11112, 3);
        r.set_h(11102, 1);
        if (moves != 0) sound(27);
    }
    // action sets 11100, and this test comes last so that it overrides the B state set just above.
    if (r.h(11100) != 0) {
        r.set_h(11090, 0);
        r.set_h(11092, 0);
    }
}

// The field wobble: phases advance by decaying speeds, strengths fade by 32 a frame.
void wobble(const Rec& r) {
    for (int k = 0; k < 3; ++k) {
        r.add_h(9344 + 2 * k, r.h(9362 + 2 * k));
        // The phase moves by the old speed before the speed decays. Truncation toward zero lets a
        // factor below 1 bring the speed down to exactly 0.
        const float speed = static_cast<float>(r.h(9362 + 2 * k)) * r.f(9368 + 4 * k);
        r.set_h(9362 + 2 * k, trunc_w_s(speed));
    }
    bool all_faded = true;
    for (int k = 0; k < 3; ++k) {
        // A strength of 70 goes to 38 and then 6, and stays there until all three are at most 32;
        // then they are zeroed together and the wobble ends.
        if (r.h(9350 + 2 * k) > 32) r.add_h(9350 + 2 * k, -32);
        all_faded = all_faded && r.h(9350 + 2 * k) <= 32;
    }
    if (all_faded) {
        r.set_h(9334, 0);
        for (int k = 0; k < 3; ++k) r.set_h(9350 + 2 * k, 0);
    } else {
        r.set_h(9334, 1);
    }
    // Stays set once a wobble has run. func_800ADD6C scales the vertex grid by the wobble factors
    // while it is non-zero.
    r.set_h(9336, r.h(9336) | r.h(9334));
}

}  // namespace

// The computer player's buttons of this frame: the mark buttons once, then the held ones.
void func_800B2E94(uint8_t* rdram, recomp_context* ctx) {
    const Rec r(rdram, ctx->gpr[reg::a0]);
    if (r.h(9076) < 0) return set_v0(ctx, 0);
    // 438 counts down from 440, and equality marks the first frame. Starting at 3, that frame
    // returns 478, the next two return 480 through 482, and later frames keep returning 482.
    if (r.h(440) == r.h(438)) {
        r.add_h(438, -1);
        return set_v0(ctx, r.hu(478));
    }
    if (r.h(438) > 0) {
        r.add_h(438, -1);
        r.set_h(482, r.h(480));
        return set_v0(ctx, r.hu(482));
    }
    set_v0(ctx, r.hu(482));
}

// One frame of a player's input.
void func_800ACB94(uint8_t* rdram, recomp_context* ctx) {
    int64_t cur = ctx->gpr[reg::a0] & 0xFFFF;
    int64_t prev = ctx->gpr[reg::a1] & 0xFFFF;
    const Rec r(rdram, ctx->gpr[reg::a2]);
    // cur is captured by reference, so each exit returns the bits as they stand then, after
    // filtering and any replacement.
    const auto finish = [&] { set_v0(ctx, cur & 0xFFFF); };
    int moves = 0;

    // Counts frames since action set it to 1. It runs before action, so the starting frame itself
    // ends at 1.
    if (r.h(9382) != 0) r.add_h(9382, 1);
    if (r.h(9170) != 0) {
        if (cur != 0) {
            cur = 0;
        } else {
            r.set_h(9170, 0);
        }
    }
    if (r.b(5760) == 0) {
        // 0x5FFF removes A and Z, and 0xBFFF removes B. The masks are skipped when 5760 is set,
        // because that state waits for A, B or Start below.
        if (r.h(9134) != 0) cur &= 0x5FFF;
        if (r.h(9136) != 0) cur &= 0xBFFF;
    }
    if (r.h(9148) != 0) {
        // The script receives the real buttons after the filters above, and needs them to end a
        // message wait.
        const int64_t real = cur;
        cur = script_step(rdram, ctx, r, real, prev);
    }
    if (input_step_mode(rdram) == 3) {
        call(rdram, ctx, func_80074CD0, cur);
    } else if (r.b(12547) != 0 && r.h(9122) != 0) {
        cur = call(rdram, ctx, func_800B2E94, r.base()) & 0xFFFF;
    }
    // Both counters are shared between players, so only the record numbered 1 advances them.
    if (r.h(9138) == 1) {
        sh(rdram, g(guest_globals::kInputSteps), lh(rdram, g(guest_globals::kInputSteps)) + 1);
        sw(rdram, g(guest_globals::kPlaySteps), addiu(lw(rdram, g(guest_globals::kPlaySteps)), 1));
    }
    call(rdram, ctx, func_80081E90, 1);
    // While a message or window is up, the function returns before the cursor, gauge and wobble
    // code, which freezes all three.
    if (lbu(rdram, g(guest_globals::kMessagePause)) != 0) {
        page_messages(rdram, ctx, r, cur, prev);
        return finish();
    }
    if (window_up(rdram)) return finish();
    if (r.b(5760) != 0) {
        if (new_press(cur, prev, kA | kB | kInputStepStart)) {
            if (lbu(rdram, g(guest_globals::kSceneEnabled)) != 0) call(rdram, ctx, func_8007ADF8, g(kInputStepMusicPlayer2));
            r.set_b(5768, 0x80);
            sw(rdram, g(guest_globals::kFinishDelay), 0);
        }
        smooth_cursor(r);
        return finish();
    }
    if (r.h(9122) != 0) {
        moves += auto_repeat(r, cur, prev, kInputStepLeft, 11048, 1, 9304);
        moves += auto_repeat(r, cur, prev, kInputStepRight, 11048, -1, 9308);
        moves += auto_repeat(r, cur, prev, kInputStepUp, 11052, 1, 9312);
        moves += auto_repeat(r, cur, prev, kInputStepDown, 11052, -1, 9316);
        const int64_t cpr = current_record(rdram);
        // Must come before action, which refuses to run while 9134 is set. The flag goes to the
        // current record, and from the next frame it also masks A and Z.
        if (input_step_mode(rdram) == 4 && lh(rdram, addu(cpr, 9670)) == 0) sh(rdram, addu(cpr, 9134), 1);
        action(rdram, ctx, r, cur, prev);
    }
    // Follows the auto-repeat so that the smoothing already uses this frame's target cell.
    smooth_cursor(r);
    gauge(rdram, r);
    extra_buttons(rdram, ctx, r, cur, prev, moves);
    wobble(r);
    shared_empty_function(rdram, ctx);
    finish();
}
