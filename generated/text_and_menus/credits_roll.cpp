// The credits roll: an animated intro model, then the game's credit lines in titled blocks, one
// block at a random place every 200 frames over a parade of character models, all over the
// front-end backdrop with the credits music; A, Z or Start cuts it short.
#include <bit>
#include <initializer_list>

#include "generated/guest_globals.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace guest_globals;

namespace {

// Screen state.
constexpr uint32_t kRollLine = 0x800E122E;         // s16: first line of the block; 10000 before the first
// Zero while the intro model plays, which is how the frame routine chooses between intro() and
// blocks(); afterwards the frame at which the first block appears.
constexpr uint32_t kRollStartFrame = 0x800E1214;   // word
// Zero until the credit lines run out, then the frame from which the closing fade of 200 frames is
// counted.
constexpr uint32_t kRollEndFrame = 0x800E1218;     // word
// Right edge of the block's first line, not its left: lines are drawn at this x minus their own
// width.
constexpr uint32_t kRollBlockX = 0x80102B18;       // word
constexpr uint32_t kRollBlockY = 0x80102B1C;       // word
constexpr uint32_t kShownModel = 0x800E123E;       // s16: parade model on screen, -1 none
// Index of the next model to bring on. It only rises during a roll, so each model appears at most
// once.
constexpr uint32_t kNextModel = 0x800E1240;        // s16
// Also used as the temporary place of each parade scene while the models load; the intro's scene
// is stored last.
constexpr uint32_t kIntroScene = 0x800E1258;
constexpr uint32_t kIntroTextures = 0x800E1260;
constexpr uint32_t kIntroModel = 0x800E1264;
constexpr uint32_t kParadeModels = 0x80102FF0;     // word per model, the first 0 ends the parade
constexpr uint32_t kParadeTextures = 0x801031E8;   // 7 words
constexpr uint32_t kCreditHeadings = 0x800E104C;   // word per group 1-20
// The seven tile textures that were in use on entry, put back when the roll closes.
constexpr uint32_t kSavedBackdrop = 0x800E1030;    // 7 words
constexpr uint32_t kScreenFadeCount = 0x800E1204;  // s16

// Game data.
constexpr uint32_t kCreditTexts = 0x800E031C;
// One s16 per line: 1 to 20 select a heading, 99 marks a centred pair without a heading, and a
// negative value ends the roll.
constexpr uint32_t kCreditGroups = 0x800E0512;
// One s16 per line; the value at a block's first line is the distance to the next block's first
// line.
constexpr uint32_t kCreditBlockLines = 0x800E0618;
// One s16 per model, ended by a negative entry.
constexpr uint32_t kParadeSceneEntries = 0x800E0714;
// One byte per model, an index into the seven parade textures.
constexpr uint32_t kParadeTextureChoice = 0x800E0734;
constexpr uint32_t kParadeTextureEntries = 0x800E0744;
constexpr int kCreditLines = 125;

// Services of the system layer.
constexpr uint32_t kCreditsRollHeapMark = 0x801026B8;
constexpr uint32_t kCreditsRollModelSize = 0x801026B0;
constexpr uint32_t kFrameCounter = 0x800DF714;
constexpr uint32_t kFrameTarget = 0x800DF710;
constexpr uint32_t kCreditsRollMusicPlayer1 = 0x80107290;
constexpr uint32_t kCreditsRollMusicPlayer2 = 0x80108828;
constexpr uint32_t kCreditsRollFrontEndArchive = 0x736C50;

// Groups count from 1, so slot 0 is a filler that the loading loop skips.
constexpr int kHeadingEntries[21] = {0,   167, 168, 169, 170, 171, 172, 173, 174, 175, 176,
                                     12,  67,  142, 143, 178, 179, 289, 195, 196, 302};

int64_t credits_roll_word(const uint8_t* rdram, uint32_t a) { return lw(rdram, guest_addr(a)); }
void credits_roll_set_word(uint8_t* rdram, uint32_t a, int64_t v) { sw(rdram, guest_addr(a), v); }
int64_t credits_roll_half(const uint8_t* rdram, uint32_t a) { return lh(rdram, guest_addr(a)); }
void credits_roll_set_half(uint8_t* rdram, uint32_t a, int64_t v) { sh(rdram, guest_addr(a), v); }
float float_at(const uint8_t* rdram, int64_t a) { return std::bit_cast<float>(mem_read_u32(rdram, a)); }
uint32_t credits_roll_float_bits(float f) { return std::bit_cast<uint32_t>(f); }

int64_t group_of(const uint8_t* rdram, int64_t line) { return lh(rdram, guest_addr(kCreditGroups) + 2 * line); }
int64_t block_lines(const uint8_t* rdram, int64_t line) { return lh(rdram, guest_addr(kCreditBlockLines) + 2 * line); }
int64_t credit_text(const uint8_t* rdram, int64_t line) { return lw(rdram, guest_addr(kCreditTexts) + 4 * line); }
int64_t heading(const uint8_t* rdram, int64_t group) { return lw(rdram, guest_addr(kCreditHeadings) + 4 * group); }
int64_t parade_model(const uint8_t* rdram, int64_t i) { return lw(rdram, guest_addr(kParadeModels) + 4 * i); }

// Calls translated routines from this screen's frame: a0-a3, then the stack words from 0x10.
struct Calls {
    uint8_t* rdram;
    recomp_context* ctx;
    int64_t frame;

    // Argument expressions, nested calls included, are finished before a register is loaded, so a
    // nested call cannot spoil the arguments of the outer one. At most four register values fit
    // before the loop runs past a3, and at most seven stack words before it reaches the saved s0
    // at 0x2C.
    int64_t operator()(recomp_func_t fn, std::initializer_list<int64_t> regs = {},
                       std::initializer_list<int64_t> stack = {}) {
        int r = a0;
        for (int64_t v : regs) ctx->gpr[r++] = v;
        int16_t offset = 0x10;
        for (int64_t v : stack) {
            sw(rdram, addiu(frame, offset), v);
            offset = static_cast<int16_t>(offset + 4);
        }
        fn(rdram, ctx);
        return ctx->gpr[v0];
    }
};

int64_t credits_roll_head() { return guest_addr(kDisplayListHead); }

int64_t text_width(Calls& call, int64_t text) { return call(func_800388BC, {text}); }

// Rounds up to a multiple of 16: 0x80400001 becomes 0x80400010, and an aligned address stays as it
// is.
void align_heap(uint8_t* rdram) { credits_roll_set_word(rdram, kHeapTop, addiu(credits_roll_word(rdram, kHeapTop), 15) & ~int64_t{15}); }

// A model record from a loaded scene file on the aligned heap top, the heap advanced past it.
int64_t build_model(Calls& call, int64_t scene, int64_t textures) {
    uint8_t* rdram = call.rdram;
    align_heap(rdram);
    // The size word, passed by address, is read only after the call, when the heap top is moved
    // past the record.
    const int64_t model = call(func_8002CF70, {credits_roll_word(rdram, kHeapTop), scene, textures, 1}, {guest_addr(kCreditsRollModelSize)});
    credits_roll_set_word(rdram, kHeapTop, addu(credits_roll_word(rdram, kHeapTop), credits_roll_word(rdram, kCreditsRollModelSize)));
    return model;
}

// Runs on the frame that finds the screen clock at zero. It rewinds the heap, loads everything the
// roll shows and resets its state; the later frames only read what is loaded here.
void start_up(Calls& call) {
    uint8_t* rdram = call.rdram;
    // Models built below take their memory from this mark upwards. The wait that follows changes
    // neither counter itself, so it ends only when the frame counter catches up during
    // func_8002A140 or from outside.
    credits_roll_set_word(rdram, kHeapTop, credits_roll_word(rdram, kCreditsRollHeapMark));
    credits_roll_set_half(rdram, 0x800E149C, 1);
    while (credits_roll_word(rdram, kFrameCounter) < credits_roll_word(rdram, kFrameTarget)) call(func_8002A140);

    call(func_8007F720, {credits_roll_half(rdram, 0x800E94B4), guest_addr(kCreditsRollMusicPlayer1)});
    // 0x4FFF is the full level; the closing fade passes scaled-down values of it to the same
    // routine.
    call(func_80079B80, {0x4FFF, guest_addr(kCreditsRollMusicPlayer1)});
    call(func_8007ACFC, {guest_addr(kCreditsRollMusicPlayer1)});

    for (int g = 1; g <= 20; ++g) {
        credits_roll_set_word(rdram, kCreditHeadings + 4 * g, call(func_8002A8B4, {kCreditsRollFrontEndArchive, kHeadingEntries[g], 8}));
    }
    // The old pointers must be saved before the next loop overwrites them. All seven slots then
    // share one picture, so the backdrop's texture cycling shows no change during the roll.
    for (uint32_t i = 0; i < 7; ++i) credits_roll_set_word(rdram, kSavedBackdrop + 4 * i, credits_roll_word(rdram, kBackdropTextures + 4 * i));
    const int64_t roll_backdrop = call(func_8002A8B4, {kCreditsRollFrontEndArchive, 177, 8});
    for (uint32_t i = 0; i < 7; ++i) credits_roll_set_word(rdram, kBackdropTextures + 4 * i, roll_backdrop);

    // The table is filled before the models are built, because each model receives an address
    // inside it.
    for (uint32_t i = 0; i < 7; ++i) {
        credits_roll_set_word(rdram, kParadeTextures + 4 * i, call(func_8002A100, {credits_roll_half(rdram, kParadeTextureEntries + 2 * i)}));
    }
    for (uint32_t i = 0; credits_roll_half(rdram, kParadeSceneEntries + 2 * i) >= 0; ++i) {
        credits_roll_set_word(rdram, kIntroScene, call(func_8002A0C0, {credits_roll_half(rdram, kParadeSceneEntries + 2 * i)}));
        // Passes the address of the chosen table slot, not the texture itself.
        const int64_t textures = guest_addr(kParadeTextures) + 4 * lbu(rdram, guest_addr(kParadeTextureChoice + i));
        const int64_t model = build_model(call, credits_roll_word(rdram, kIntroScene), textures);
        credits_roll_set_word(rdram, kParadeModels + 4 * i, model);
        // 1.0 at +0x28 is also the value at which blocks() takes a finished model off the screen;
        // +0x2C is the field that is reloaded to turn the fade round.
        sw(rdram, addiu(model, 0x28), credits_roll_float_bits(1.0f));
        sw(rdram, addiu(model, 0x2C), credits_roll_word(rdram, 0x800EDCF0));
    }

    credits_roll_set_word(rdram, kIntroScene, call(func_8002A0C0, {188}));
    credits_roll_set_word(rdram, kIntroTextures, call(func_8002A100, {66}));
    const int64_t intro = build_model(call, credits_roll_word(rdram, kIntroScene), guest_addr(kIntroTextures));
    credits_roll_set_word(rdram, kIntroModel, intro);
    sw(rdram, addiu(intro, 0x28), credits_roll_float_bits(1.0f));
    sw(rdram, addiu(intro, 0x2C), credits_roll_word(rdram, 0x800EDCF4));
    sb(rdram, addiu(intro, 0x48), 0);

    credits_roll_set_word(rdram, kRollStartFrame, 0);
    credits_roll_set_word(rdram, kRollEndFrame, 0);
    credits_roll_set_half(rdram, kRollLine, 10000);
    credits_roll_set_half(rdram, kShownModel, -1);
    credits_roll_set_half(rdram, kNextModel, 0);
    credits_roll_set_half(rdram, kScreenConfirmed, 0);

    sb(rdram, guest_addr(kCreditsRollMusicPlayer2 + 0x1581), 1);
    sb(rdram, guest_addr(kCreditsRollMusicPlayer2 + 0x1594), 0);
    credits_roll_set_half(rdram, kCreditsRollMusicPlayer2 + 0x157C, 0);
    // The second player is only prepared here. Its func_8007ACFC call, which follows directly for
    // the first player, is left to intro().
    call(func_8007F720, {319, guest_addr(kCreditsRollMusicPlayer2)});

    call(func_8003FC6C, {0, 0, 0, 0xDC}, {0xFF, 0, 100, 0x50, 0xFF});
}

// A, Z or Start on any port starts the transition out; the given model fades out.
void skip_check(Calls& call, int64_t model, uint32_t rate) {
    uint8_t* rdram = call.rdram;
    // The flag lets the transition start once; further presses are ignored until start_up() clears
    // it.
    if (credits_roll_half(rdram, kScreenConfirmed) != 0 || (credits_roll_word(rdram, kButtonsPressed) & 0xB000) == 0) return;
    credits_roll_set_half(rdram, kScreenConfirmed, 1);
    // The rate argument is the address of the value to load, not the value. Callers with no model
    // pass 0, and then it is not read.
    if (model != 0) sw(rdram, addiu(model, 0x2C), credits_roll_word(rdram, rate));
    call(func_8003FD78);
    call(func_8003F8D8);
}

// Plays the intro model by the retraces since the last frame. When the animation reports its end,
// the model's fade is turned round, and once it is back at 1.0 the roll proper is scheduled.
void intro(Calls& call, int64_t frames, int64_t previous) {
    uint8_t* rdram = call.rdram;
    const int64_t model = credits_roll_word(rdram, kIntroModel);
    if (lw(rdram, addiu(model, 0x24)) == 0) call(func_8007ACFC, {guest_addr(kCreditsRollMusicPlayer2)});
    if (call(func_8002D93C, {model, subu(frames, previous), 0, 0}) != 0) {
        sw(rdram, addiu(model, 0x2C), credits_roll_word(rdram, 0x800EDCF8));
        // The nonzero start frame switches the following frames to blocks(). With frames = 400 the
        // first block comes at 450, and the 50 frames between show the bare backdrop.
        if (float_at(rdram, addiu(model, 0x28)) == 1.0f) credits_roll_set_word(rdram, kRollStartFrame, addiu(frames, 50));
    }
    skip_check(call, model, 0x800EDCFC);
}

// Widest line of group g, or its heading if wider.
int64_t block_width(Calls& call, int64_t g) {
    uint8_t* rdram = call.rdram;
    // The heading picture begins with its width as a halfword. Group g must have a heading, so the
    // caller filters out 99 and negative groups first.
    int64_t w = lhu(rdram, heading(rdram, g));
    // Scans all lines rather than one block, so a group spread over several blocks gets one width
    // and can keep its place.
    for (int64_t j = 0; j < kCreditLines; ++j) {
        if (group_of(rdram, j) != g) continue;
        const int64_t tw = text_width(call, credit_text(rdram, j));
        if (tw > w) w = tw;
    }
    return w;
}

void credits_roll_draw_text(Calls& call, int64_t x, int64_t y, int64_t text, int64_t alpha) {
    call(func_80038478, {credits_roll_head(), x, y, text}, {0xE6, 0x61, 0x1E, alpha});
}

// Draws the backdrop, the parade model and the current block, and moves to the next block every
// 200 frames. Time within a block comes from the distance to the start frame, so no separate
// counter is kept.
void blocks(Calls& call, int64_t frames, int64_t previous) {
    uint8_t* rdram = call.rdram;
    // Comes first so that the model and the text land on top of it.
    call(func_80038A88);
    const int64_t start = credits_roll_word(rdram, kRollStartFrame);
    // Still in the pause after the intro; the buttons work, but there is no model to fade.
    if (frames < start) {
        skip_check(call, 0, 0);
        return;
    }
    // The screen fade runs towards its target in 20 retraces.
    const int64_t level = credits_roll_half(rdram, kTextFadeLevel), target = credits_roll_half(rdram, kTextFadeTarget);
    // Only the count is armed here; the level itself is not stepped in this routine. A count
    // already running is left alone.
    if (level == target) {
        credits_roll_set_half(rdram, kScreenFadeCount, 0);
        credits_roll_set_half(rdram, kTextFadeLevel, target);
        credits_roll_set_half(rdram, kTextFadeStart, target);
    } else if (credits_roll_half(rdram, kScreenFadeCount) == 0) {
        credits_roll_set_half(rdram, kScreenFadeCount, 20);
    }

    int64_t line = credits_roll_half(rdram, kRollLine);
    // The test for 10000 must stand first, as it keeps that value from being used as a table
    // index.
    if (line == 10000 || group_of(rdram, line) >= 0) {
        const int64_t shown = credits_roll_half(rdram, kShownModel);
        if (shown >= 0 && credits_roll_half(rdram, kParadeSceneEntries + 2 * static_cast<uint32_t>(shown)) >= 0) {
            const int64_t model = parade_model(rdram, shown);
            if (call(func_8002D93C, {model, subu(frames, previous), 0, 0}) != 0) {
                sw(rdram, addiu(model, 0x2C), credits_roll_word(rdram, 0x800EDD00));
                // The slot is freed as soon as the model has faded, but the next model is taken up
                // only when a block changes.
                if (float_at(rdram, addiu(model, 0x28)) >= 1.0f) credits_roll_set_half(rdram, kShownModel, -1);
            }
        }
        // Opens the text drawing that func_800338B0 closes; both ways out of this branch make the
        // closing call.
        call(func_800335F0, {credits_roll_head()});

        // A remainder that falls means a 200-frame boundary was crossed: previous 199 and now 201
        // give 1 < 199. This needs frames less than 200 retraces apart. The first block is caught
        // by the 10000 test instead.
        const bool wrapped = div32(subu(frames, start), 200).hi < div32(subu(previous, start), 200).hi;
        if (line == 10000 || wrapped) {
            line = line == 10000 ? 0 : addu(line, block_lines(rdram, line));
            credits_roll_set_half(rdram, kRollLine, line);
            const int64_t next = credits_roll_half(rdram, kNextModel);
            if (credits_roll_half(rdram, kShownModel) < 0 && parade_model(rdram, next) != 0) {
                credits_roll_set_half(rdram, kShownModel, next);
                credits_roll_set_half(rdram, kNextModel, addiu(next, 1));
            }
            // A negative group after the last block starts the closing fade. The end frame is
            // recorded once, and the text drawing is closed before leaving.
            if (credits_roll_word(rdram, kRollEndFrame) == 0 && group_of(rdram, line) < 0) {
                credits_roll_set_word(rdram, kRollEndFrame, frames);
                call(func_800338B0, {credits_roll_head()});
                return;
            }
            const int64_t g = group_of(rdram, line);
            // A new place is chosen only when the group changes, so consecutive blocks of one
            // group stay under their heading. Group 99 has fixed coordinates.
            if (g != 99 && g >= 0 && g != group_of(rdram, line - 1)) {
                const int64_t w = block_width(call, g);
                const int64_t n = block_lines(rdram, line);
                // Each line is shifted 5 further left than the one above, so the block needs its
                // widest line plus 5 per line.
                const int64_t spread = addu(w, mult(5, n).lo);
                // With width 120 and 4 lines the spread is 140, and the random routine gets 105. A
                // result of 30 gives a right edge of 195. Adding the spread and 25 keeps the left
                // ends at 25 or more. The spread must stay below 245 for the argument to be
                // positive.
                credits_roll_set_word(rdram, kRollBlockX, addiu(addu(call(func_80081E90, {subu(245, spread)}) & 0xFFFF, spread), 25));
                credits_roll_set_word(rdram, kRollBlockY, addiu(call(func_80081E90, {subu(178, mult(18, n).lo)}), 40));
            }
        }

        const int64_t t = div32(subu(frames, start), 200).hi;
        // Fades in over 30 frames, holds, and fades out from 150 to 180: t = 15 and t = 165 both
        // give 127. Past 180 the result is negative, which is why everything drawn with it is also
        // limited to t < 180.
        int64_t alpha = t < 30 ? div32(mult(255, t).lo, 30).lo : t < 150 ? 255 : div32(subu(45900, mult(255, t).lo), 30).lo;
        const int64_t fade = credits_roll_half(rdram, kTextFadeLevel);
        // Scales by the screen's own fade, so 127 at a level of 128 becomes 63.
        alpha = div32(mult(alpha, fade).lo, 255).lo;

        const int64_t g = group_of(rdram, line);
        const int64_t n = block_lines(rdram, line);
        const int64_t x = credits_roll_word(rdram, kRollBlockX), y = credits_roll_word(rdram, kRollBlockY);
        if (g != 99) {
            const int64_t picture = heading(rdram, g);
            bool draw = true;
            int64_t heading_alpha = fade;
            // The heading fades in only if the previous block had another group and fades out only
            // if the next one has another picture. Between blocks of one group it stays at the
            // screen's level while the lines change.
            if (t < 30 && g != group_of(rdram, line - 1)) {
                heading_alpha = alpha;
            } else if (t >= 150 && heading(rdram, group_of(rdram, addu(line, n))) != picture) {
                draw = t < 180;
                heading_alpha = alpha;
            }
            if (draw) {
                const int64_t width = lhu(rdram, picture), height = lhu(rdram, addiu(picture, 2));
                // The picture's right edge is 5 beyond the block's, and its bottom edge is at the
                // first line's y.
                call(func_8003396C, {credits_roll_head(), picture, addiu(subu(x, width), 5), subu(y, height)},
                     {0xFF, 0xDC, 0x3E, heading_alpha});
            }
        }
        // The last 20 frames of each block show no lines.
        if (t < 180) {
            if (g == 99) {
                // Two lines centred on x = 160, at y = 106 and 122; a text 100 wide starts at 110.
                // The block length is not consulted here.
                for (int64_t i = 0; i < 2; ++i) {
                    const int64_t text = credit_text(rdram, addu(line, i));
                    credits_roll_draw_text(call, subu(160, div32(text_width(call, text), 2).lo), 106 + 16 * i, text, alpha);
                }
            } else {
                for (int64_t j = 0; j < n; ++j) {
                    if (group_of(rdram, addu(line, j)) != g) continue;
                    if (g == 1) {
                        // Lines of group 1 get an extra string, 5 above the line. Its position
                        // comes from the width of the string at 0x800ECD9C, while the string drawn
                        // is the one at 0x800ECDA0.
                        const int64_t px = addiu(subu(subu(x, text_width(call, guest_addr(0x800ECD9C))), mult(5, j).lo), 2);
                        credits_roll_draw_text(call, px, addiu(addu(y, mult(18, j).lo), -5), guest_addr(0x800ECDA0), alpha);
                    }
                    const int64_t text = credit_text(rdram, addu(line, j));
                    credits_roll_draw_text(call, subu(subu(x, text_width(call, text)), mult(5, j).lo), addu(y, mult(18, j).lo), text, alpha);
                }
            }
        }
        call(func_800338B0, {credits_roll_head()});
    }
    // Covers a roll line that already had a negative group on entry, for which the drawing branch
    // above is skipped.
    if (credits_roll_word(rdram, kRollEndFrame) == 0 && group_of(rdram, credits_roll_half(rdram, kRollLine)) < 0) credits_roll_set_word(rdram, kRollEndFrame, frames);
    // Read again because the model may have been dropped or replaced above; a button press must
    // fade the one now on screen.
    const int64_t shown = credits_roll_half(rdram, kShownModel);
    const int64_t model = shown >= 0 ? parade_model(rdram, shown) : 0;
    skip_check(call, model, 0x800EDD04);
}

}  // namespace

// One frame of the credits roll.
void func_80048000(uint8_t* rdram, recomp_context* ctx) {
    // 0x58-byte frame: outgoing arguments from 0x10, s0 at 0x2C, s1 at 0x30, ra at 0x34.
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -0x58);
    const int64_t frame = ctx->gpr[sp];
    sw(rdram, addiu(frame, 0x34), ctx->gpr[ra]);
    sw(rdram, addiu(frame, 0x30), ctx->gpr[s1]);
    sw(rdram, addiu(frame, 0x2C), ctx->gpr[s0]);
    Calls call{rdram, ctx, frame};

    // Must precede the clock update below, since a zero clock is the sign of a fresh entry.
    if (credits_roll_word(rdram, kScreenClock) == 0) start_up(call);
    const int64_t previous = credits_roll_word(rdram, kScreenClock);
    credits_roll_set_word(rdram, kScreenClockPrev, previous);
    const int64_t frames = credits_roll_word(rdram, kScreenRetraces);
    credits_roll_set_word(rdram, kScreenClock, frames);

    // The lambda lets the early returns inside it still reach the restoring of registers and stack
    // pointer below.
    [&] {
        if (frames > 58) {
            const int64_t end = credits_roll_word(rdram, kRollEndFrame);
            if (end == 0) {
                sb(rdram, guest_addr(kTransitionColour), 88);
                sb(rdram, guest_addr(kTransitionColour + 1), 50);
                sb(rdram, guest_addr(kTransitionColour + 2), 64);
            } else {
                // Runs from 200 down to 0 after the end frame: 50 frames in, v is 150, the 88
                // becomes 66 and the music level 20479 becomes 15359. The clamp matters when the
                // closing frame arrives later than 200.
                int64_t v = subu(200, subu(frames, end));
                if (v < 0) v = 0;
                const auto scaled = [v](int64_t c) { return div32(mult(c, v).lo, 200).lo; };
                call(func_8003FB04, {scaled(88), scaled(50), scaled(64), scaled(220)},
                     {scaled(255), 0, scaled(100), scaled(80), scaled(255)});
                int64_t level = div32(mult(v, 0x4FFF).lo, 200).lo;
                if (level < 0) level = 0;
                call(func_80079B80, {level, guest_addr(kCreditsRollMusicPlayer1)});
            }
        }
        call(func_8003B800);
        // For the first 50 frames neither the intro nor the button check runs.
        if (frames < 50) return;

        const int64_t end = credits_roll_word(rdram, kRollEndFrame);
        // Closes when the transition state reaches zero or 200 frames after the end. Without the
        // test for a nonzero end, the roll would close at frame 200.
        if (lhu(rdram, guest_addr(kTransitionState)) == 0 || (end != 0 && frames >= addiu(end, 200))) {
            call(func_8007ADF8, {guest_addr(kCreditsRollMusicPlayer2)});
            // The level falls by 3414 per step of the word read and is capped at 0x4FFF: 6 gives
            // 20484, cut to 20479, 7 gives 17070 and 12 gives 0.
            int64_t music = subu(40968, mult(3414, credits_roll_word(rdram, 0x800E0B1C)).lo);
            if (music > 0x4FFF) music = 0x4FFF;
            credits_roll_set_half(rdram, 0x800E28E8, music);
            credits_roll_set_half(rdram, kRollLine, -1);
            // A zero clock makes the next entry run start_up() again.
            credits_roll_set_word(rdram, kScreenClock, 0);
            credits_roll_set_word(rdram, kScreenRetraces, 0);
            // Undoes the replacement made in start_up(), so the backdrop gets its own pictures
            // back.
            for (uint32_t i = 0; i < 7; ++i) credits_roll_set_word(rdram, kBackdropTextures + 4 * i, credits_roll_word(rdram, kSavedBackdrop + 4 * i));
            return;
        }
        if (credits_roll_word(rdram, kRollStartFrame) == 0) {
            intro(call, frames, previous);
        } else {
            blocks(call, frames, previous);
        }
    }();

    ctx->gpr[s0] = lw(rdram, addiu(frame, 0x2C));
    ctx->gpr[s1] = lw(rdram, addiu(frame, 0x30));
    ctx->gpr[ra] = lw(rdram, addiu(frame, 0x34));
    ctx->gpr[sp] = addiu(frame, 0x58);
}
