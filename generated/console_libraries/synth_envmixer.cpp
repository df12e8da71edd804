// The envelope mixer: the voice's control filter (timed updates split the voice's rendering into
// sub-frames), its volume/pan/mix commands and the helpers that turn a volume ramp into the
// signal processor's per-8-sample rate.
#include "generated/console_libraries/synth_common.h"

using namespace reg;
using synth::emit;
using synth::ga;

namespace {

// Splits a run of one voice's samples at the times of its queued updates and builds the audio
// commands for the pieces. func_8002776C appends updates to the mixer's list and hands other codes
// upstream; func_80026DB0 takes the updates off in order and has func_80027974 render the samples
// between them. That step pulls the source first and, when the word at +0x38 is set, gets new ramp
// rates from func_80027FBC before it emits the mix. The mixer record carries the list, the ramp
// and the flags from one run to the next.
constexpr uint32_t kPanTable = 0x800DF5C0;
constexpr uint32_t kRateLogTable = 0x800DF6C0;
// Guest address of a double that func_80027FBC multiplies into the sum of table entry and
// exponent.
constexpr uint32_t kRateScale = 0x800EAF88;
constexpr uint32_t kFractionScale = 0x800EAF90;

// T[i] of the pan table.
int64_t pan_factor(const uint8_t* rdram, int64_t index) { return lh(rdram, addu(ga(kPanTable), sll(index, 1))); }

// (volume x factor) >> 15 on 32-bit values.
int64_t synth_envmixer_scaled(int64_t volume, int64_t factor) { return sra(mult(volume, factor).lo, 15); }

// Calls func_80027974 for `count` samples; returns the new command address.
int64_t render(uint8_t* rdram, recomp_context* ctx, int64_t mixer, int64_t in, int64_t out, int64_t count,
               int64_t time, int64_t cmd) {
    // These two words belong to the caller's frame, since render opens none of its own.
    // func_80026DB0 keeps its halfwords at 0x1C and 0x1E, clear of the words at 16 and 20 written
    // here.
    sw(rdram, addiu(ctx->gpr[sp], 16), time);
    sw(rdram, addiu(ctx->gpr[sp], 20), cmd);
    ctx->gpr[a0] = mixer;
    ctx->gpr[a1] = in;
    ctx->gpr[a2] = out;
    ctx->gpr[a3] = count;
    func_80027974(rdram, ctx);
    return ctx->gpr[v0];
}

// The three handler calls that start a voice on `wave`: unity pitch when flagged, the wave table,
// then start.
void synth_envmixer_start_voice(uint8_t* rdram, recomp_context* ctx, int64_t mixer, int64_t update, int64_t wave) {
    if (lh(rdram, addiu(update, 0x0A)) != 0) {
        synth::set_param(rdram, ctx, mixer, 8, 0);
    }
    // Code 9 comes last, so the wave is in place before the voice is marked as running.
    synth::set_param(rdram, ctx, mixer, 5, wave);
    synth::set_param(rdram, ctx, mixer, 9, 0);
}

}  // namespace

// Parameter handler: a0 = mixer, a1 = code, a2 = value; v0 = 0.
void func_8002776C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t mixer = ctx->gpr[a0];
    const int64_t code = ctx->gpr[a1];
    const int64_t value = ctx->gpr[a2];
    // Returns before the frame is opened and before the mixer's head word is read.
    if (mixer == 0) {
        ctx->gpr[v0] = 0;
        return;
    }
    synth::Frame frame(rdram, ctx, 24);
    const int64_t source = lw(rdram, mixer);
    switch (code) {
    case 1:
        sw(rdram, mixer, value);
        break;
    case 3: {
        // The list has its head at +0x3C and its tail at +0x40. The appended update's own link
        // word is not written here, so it must already be 0, because the pull handler follows it
        // as the next update.
        const int64_t tail = lw(rdram, addiu(mixer, 0x40));
        if (tail == 0) {
            sw(rdram, addiu(mixer, 0x3C), value);
        } else {
            sw(rdram, tail, value);
        }
        sw(rdram, addiu(mixer, 0x40), value);
        break;
    }
    case 4:
        // Sets the resend flag and clears the running flag, so the final render in func_80026DB0
        // is skipped until code 9 arrives. The target volume drops to 1, not 0.
        sw(rdram, addiu(mixer, 0x38), 1);
        sw(rdram, addiu(mixer, 0x48), 0);
        sh(rdram, addiu(mixer, 0x1A), 1);
        if (source != 0) {
            synth::set_param(rdram, ctx, source, 4, value);
        }
        break;
    case 9:
        // func_80026DB0 renders the samples after the last update only while this word is 1.
        sw(rdram, addiu(mixer, 0x48), 1);
        if (source != 0) {
            synth::set_param(rdram, ctx, source, 9, value);
        }
        break;
    // Codes without a meaning here, such as the 5 and 8 sent when a voice starts, go on to the
    // source unchanged.
    default:
        if (source != 0) {
            synth::set_param(rdram, ctx, source, code, value);
        }
        break;
    }
    ctx->gpr[v0] = 0;
}

// Pull handler: a0 = mixer, a1 = the caller's DMEM halfword address, a2 = samples, a3 = sample
// time at the start of the run, sp+16 = command address. Applies the queued updates that fall in
// the run, rendering the samples between them.
void func_80026DB0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t mixer = ctx->gpr[a0];
    // Must be read before the frame is opened, which moves sp away from the caller's argument
    // word.
    int64_t cmd = lw(rdram, addiu(ctx->gpr[sp], 16));
    const uint32_t caller_buffer = lo32(ctx->gpr[a1]);
    // The caller's halfword address is only range-checked, never read or written. On failure the
    // command address goes back unchanged, so the run adds no commands.
    if (caller_buffer < 0x80000000u || caller_buffer > 0x80400000u || mixer == 0) {
        ctx->gpr[v0] = cmd;
        return;
    }
    synth::Frame frame(rdram, ctx, 48);
    // Byte offsets for the sub-frames: func_80027974 advances the in halfword, while the loop
    // below advances the out halfword.
    const int64_t in = frame.at(0x1C);
    const int64_t out = frame.at(0x1E);
    const int64_t start_time = ctx->gpr[a3];
    int64_t this_time = start_time;
    int64_t remaining = ctx->gpr[a2];
    sh(rdram, in, 0);
    sh(rdram, out, 0);

    // The head is read again on each pass because the body unlinks the update it has just handled.
    for (int64_t update = lw(rdram, addiu(mixer, 0x3C)); update != 0; update = lw(rdram, addiu(mixer, 0x3C))) {
        const int64_t last = this_time;
        this_time = lw(rdram, addiu(update, 0x04));
        // An update whose time has passed is applied at once: with last = 100 and a due time of
        // 90, this_time stays 100 and samples is 0.
        if (subu(this_time, last) < 0) {
            this_time = last;
        }
        const int64_t samples = subu(this_time, last);
        // An update beyond the run stays queued for a later one. With 160 samples left from time
        // 320, an update at 480 is still applied now, but one at 481 waits.
        if (samples > remaining) {
            break;
        }
        const int64_t type = lh(rdram, addiu(update, 0x08));
        switch (type) {
        case 0: {
            const int64_t physical = lw(rdram, addiu(update, 0x0C));
            sw(rdram, addiu(physical, 0xD8), 0);
            ctx->gpr[a0] = synth::driver(rdram);
            ctx->gpr[a1] = physical;
            func_800D0600(rdram, ctx);
            break;
        }
        case 11:
        case 12:
        case 16: {
            // The samples before the update are rendered first, with the old settings, since the
            // change only counts from its own time.
            cmd = render(rdram, ctx, mixer, in, out, samples, start_time, cmd);
            sw(rdram, addiu(mixer, 0x30), addu(lw(rdram, addiu(mixer, 0x30)), samples));
            const int64_t elapsed = lw(rdram, addiu(mixer, 0x30));
            // The ramp is still under way, so the volumes reached so far are estimated from the
            // stored rates. They become the start volumes of the next ramp, which avoids a jump.
            if (elapsed < lw(rdram, addiu(mixer, 0x34))) {
                set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(lh(rdram, addiu(mixer, 0x1C)))));
                ctx->gpr[a1] = elapsed;
                ctx->gpr[a2] = lh(rdram, addiu(mixer, 0x26));
                ctx->gpr[a3] = lhu(rdram, addiu(mixer, 0x24));
                func_80028410(rdram, ctx);
                sh(rdram, addiu(mixer, 0x1C), trunc_w_s(fpr_s(ctx, 0)));
                set_fpr_s(ctx, 12, static_cast<float>(static_cast<int32_t>(lh(rdram, addiu(mixer, 0x1E)))));
                ctx->gpr[a1] = lw(rdram, addiu(mixer, 0x30));
                ctx->gpr[a2] = lh(rdram, addiu(mixer, 0x2C));
                ctx->gpr[a3] = lhu(rdram, addiu(mixer, 0x2A));
                func_80028410(rdram, ctx);
                sh(rdram, addiu(mixer, 0x1E), trunc_w_s(fpr_s(ctx, 0)));
            } else {
                // The ramp is over, so both sides take their exact targets. The table is read at
                // pan and at 127 - pan, so pan has to stay within 0 to 127.
                const int64_t volume = lh(rdram, addiu(mixer, 0x1A));
                const int64_t pan = lh(rdram, addiu(mixer, 0x18));
                sh(rdram, addiu(mixer, 0x28), synth_envmixer_scaled(volume, pan_factor(rdram, pan)));
                sh(rdram, addiu(mixer, 0x2E), synth_envmixer_scaled(volume, pan_factor(rdram, subu(127, pan))));
                sw(rdram, addiu(mixer, 0x30), lw(rdram, addiu(mixer, 0x34)));
                sh(rdram, addiu(mixer, 0x1C), lh(rdram, addiu(mixer, 0x28)));
                sh(rdram, addiu(mixer, 0x1E), lh(rdram, addiu(mixer, 0x2E)));
            }
            // Ramps multiply the volume by a factor, so a start value of 0 could never grow; 1 is
            // the smallest usable start.
            if (lh(rdram, addiu(mixer, 0x1C)) == 0) {
                sh(rdram, addiu(mixer, 0x1C), 1);
            }
            if (lh(rdram, addiu(mixer, 0x1E)) == 0) {
                sh(rdram, addiu(mixer, 0x1E), 1);
            }
            if (type == 12) {
                sh(rdram, addiu(mixer, 0x18), lh(rdram, addiu(update, 0x0E)));
            } else if (type == 11) {
                sw(rdram, addiu(mixer, 0x30), 0);
                const int64_t v = lw(rdram, addiu(update, 0x0C));
                // The volume is squared on a 15-bit scale: v = 16384 gives 8192, and v = 32767
                // gives 32766.
                sh(rdram, addiu(mixer, 0x1A), sra(mult(v, v).lo, 15));
                sw(rdram, addiu(mixer, 0x34), lw(rdram, addiu(update, 0x10)));
            } else {
                const int64_t m = lw(rdram, addiu(update, 0x0C));
                sh(rdram, addiu(mixer, 0x20), pan_factor(rdram, m));
                sh(rdram, addiu(mixer, 0x22), pan_factor(rdram, subu(127, m)));
            }
            // Makes the next non-empty sub-frame work out the rates again and resend the volumes.
            sw(rdram, addiu(mixer, 0x38), 1);
            break;
        }
        case 13: {
            synth_envmixer_start_voice(rdram, ctx, mixer, update, lw(rdram, addiu(update, 0x18)));
            sw(rdram, addiu(mixer, 0x38), 1);
            sw(rdram, addiu(mixer, 0x30), 0);
            sw(rdram, addiu(mixer, 0x34), lw(rdram, addiu(update, 0x14)));
            const int64_t v = lh(rdram, addiu(update, 0x10));
            sh(rdram, addiu(mixer, 0x1A), sra(mult(v, v).lo, 15));
            sh(rdram, addiu(mixer, 0x18), lbu(rdram, addiu(update, 0x12)));
            const int64_t x = lbu(rdram, addiu(update, 0x13));
            sh(rdram, addiu(mixer, 0x20), pan_factor(rdram, x));
            sh(rdram, addiu(mixer, 0x22), pan_factor(rdram, subu(127, x)));
            // With no ramp length the voice begins at its target volumes; otherwise both sides
            // begin at 1 and climb by multiplication.
            if (lw(rdram, addiu(update, 0x14)) == 0) {
                const int64_t volume = lh(rdram, addiu(mixer, 0x1A));
                const int64_t pan = lh(rdram, addiu(mixer, 0x18));
                sh(rdram, addiu(mixer, 0x1C), synth_envmixer_scaled(volume, pan_factor(rdram, pan)));
                sh(rdram, addiu(mixer, 0x1E), synth_envmixer_scaled(volume, pan_factor(rdram, subu(127, pan))));
            } else {
                sh(rdram, addiu(mixer, 0x1C), 1);
                sh(rdram, addiu(mixer, 0x1E), 1);
            }
            const int64_t source = lw(rdram, mixer);
            if (source != 0) {
                synth::set_param(rdram, ctx, source, 7, lw(rdram, addiu(update, 0x0C)));
            }
            break;
        }
        case 14:
            synth_envmixer_start_voice(rdram, ctx, mixer, update, lw(rdram, addiu(update, 0x0C)));
            break;
        case 15:
            // Renders up to the stop time before code 4 is sent through the mixer's handler.
            cmd = render(rdram, ctx, mixer, in, out, samples, start_time, cmd);
            synth::set_param(rdram, ctx, mixer, 4, 0);
            break;
        default:
            // The update type doubles as the parameter code, sent once the samples before it are
            // rendered.
            cmd = render(rdram, ctx, mixer, in, out, samples, start_time, cmd);
            sw(rdram, addiu(mixer, 0x30), addu(lw(rdram, addiu(mixer, 0x30)), samples));
            synth::set_param(rdram, ctx, mixer, type, lw(rdram, addiu(update, 0x0C)));
            break;
        }
        // Advances two bytes per sample even when the case rendered nothing, so a voice that
        // starts 40 samples into the run is mixed at byte offset 80.
        sh(rdram, out, addu(lh(rdram, out), sll(samples, 1)));
        remaining = subu(remaining, samples);

        // The link is read and the update taken off the list before func_800D0698 receives it;
        // nothing here touches the update afterwards.
        const int64_t next = lw(rdram, update);
        sw(rdram, addiu(mixer, 0x3C), next);
        // An empty list must also lose its tail, or the next code 3 would link through the
        // departed update instead of setting the head.
        if (next == 0) {
            sw(rdram, addiu(mixer, 0x40), 0);
        }
        ctx->gpr[a0] = update;
        func_800D0698(rdram, ctx);
    }

    if (lw(rdram, addiu(mixer, 0x48)) == 1) {
        cmd = render(rdram, ctx, mixer, in, out, remaining, start_time, cmd);
        sw(rdram, addiu(mixer, 0x30), addu(lw(rdram, addiu(mixer, 0x30)), remaining));
    }
    // Holds the elapsed count at the ramp length, so a finished ramp stays finished and the count
    // does not keep growing.
    if (lw(rdram, addiu(mixer, 0x34)) < lw(rdram, addiu(mixer, 0x30))) {
        sw(rdram, addiu(mixer, 0x30), lw(rdram, addiu(mixer, 0x34)));
    }
    ctx->gpr[v0] = cmd;
}

// Sub-frame: a0 = mixer, a1 = address of the in halfword, a2 = address of the out halfword, a3 =
// samples; sp+16 = sample time, sp+20 = command address. Pulls the source and mixes the samples
// into the four output buffers, sending volumes and rates first when they changed.
void func_80027974(uint8_t* rdram, recomp_context* ctx) {
    const int64_t mixer = ctx->gpr[a0];
    const int64_t in_address = ctx->gpr[a1];
    const int64_t out_address = ctx->gpr[a2];
    const int64_t n = ctx->gpr[a3];
    const int64_t time = lw(rdram, addiu(ctx->gpr[sp], 16));
    int64_t cmd = lw(rdram, addiu(ctx->gpr[sp], 20));
    // Leaves before the pull and before the resend flag is cleared, so a pending volume change
    // survives an empty sub-frame.
    if (n == 0) {
        ctx->gpr[v0] = cmd;
        return;
    }
    synth::Frame frame(rdram, ctx, 40);
    cmd = synth::pull(rdram, ctx, lw(rdram, mixer), in_address, n, time, cmd);

    // Read after the pull, because the source was given this halfword's address and may have
    // changed it.
    const uint32_t in = lo32(lh(rdram, in_address));
    const uint32_t out = lo32(lh(rdram, out_address));
    // The four output buffers lie 0x140 bytes apart, which is exactly 160 samples of two bytes.
    // Offset plus length must therefore stay within 160 samples, the driver's largest chunk, or
    // one buffer runs into the next.
    cmd = emit(rdram, cmd, 0x08000000u | (in & 0xFFFF), (((out + 0x440) & 0xFFFF) << 16) | (lo32(sll(n, 1)) & 0xFFFF));
    cmd = emit(rdram, cmd, 0x08080000u | ((out + 0x580) & 0xFFFF), (((out + 0x6C0) & 0xFFFF) << 16) | ((out + 0x800) & 0xFFFF));

    const int64_t state = lw(rdram, addiu(mixer, 0x14));
    // With nothing changed, one command carries on from the state block and no volumes are sent.
    if (lw(rdram, addiu(mixer, 0x38)) == 0) {
        cmd = emit(rdram, cmd, 0x03080000u, lo32(synth::physical(rdram, ctx, state)));
    } else {
        sw(rdram, addiu(mixer, 0x38), 0);
        const int64_t volume = lh(rdram, addiu(mixer, 0x1A));
        const int64_t pan = lh(rdram, addiu(mixer, 0x18));
        const int64_t length = lw(rdram, addiu(mixer, 0x34));

        sh(rdram, addiu(mixer, 0x28), synth_envmixer_scaled(volume, pan_factor(rdram, pan)));
        set_fpr_d(ctx, 12, static_cast<double>(static_cast<int32_t>(lh(rdram, addiu(mixer, 0x1C)))));
        set_fpr_d(ctx, 14, static_cast<double>(static_cast<int32_t>(lh(rdram, addiu(mixer, 0x28)))));
        // func_80027FBC finds the ramp length and the address for the fraction in these words of
        // the current frame. The integer part comes back in v0 and is stored before the next call
        // overwrites it.
        sw(rdram, addiu(ctx->gpr[sp], 16), length);
        sw(rdram, addiu(ctx->gpr[sp], 20), addiu(mixer, 0x24));
        func_80027FBC(rdram, ctx);
        sh(rdram, addiu(mixer, 0x26), ctx->gpr[v0]);

        sh(rdram, addiu(mixer, 0x2E), synth_envmixer_scaled(volume, pan_factor(rdram, subu(127, pan))));
        set_fpr_d(ctx, 12, static_cast<double>(static_cast<int32_t>(lh(rdram, addiu(mixer, 0x1E)))));
        set_fpr_d(ctx, 14, static_cast<double>(static_cast<int32_t>(lh(rdram, addiu(mixer, 0x2E)))));
        sw(rdram, addiu(ctx->gpr[sp], 16), length);
        sw(rdram, addiu(ctx->gpr[sp], 20), addiu(mixer, 0x2A));
        func_80027FBC(rdram, ctx);
        sh(rdram, addiu(mixer, 0x2C), ctx->gpr[v0]);

        cmd = emit(rdram, cmd, 0x09060000u | lhu(rdram, addiu(mixer, 0x1C)), 0);
        cmd = emit(rdram, cmd, 0x09040000u | lhu(rdram, addiu(mixer, 0x1E)), 0);
        // The second word holds the rate as 16.16 fixed point: integer part 1 with fraction 0x8000
        // makes 0x00018000.
        cmd = emit(rdram, cmd, 0x09020000u | lhu(rdram, addiu(mixer, 0x28)),
                   lo32(sll(lh(rdram, addiu(mixer, 0x26)), 16)) | lhu(rdram, addiu(mixer, 0x24)));
        cmd = emit(rdram, cmd, 0x09000000u | lhu(rdram, addiu(mixer, 0x2E)),
                   lo32(sll(lh(rdram, addiu(mixer, 0x2C)), 16)) | lhu(rdram, addiu(mixer, 0x2A)));
        cmd = emit(rdram, cmd, 0x09080000u | lhu(rdram, addiu(mixer, 0x20)), lo32(lh(rdram, addiu(mixer, 0x22))));
        // Comes after the volume commands, so the mix starts with the new values.
        cmd = emit(rdram, cmd, 0x03090000u, lo32(synth::physical(rdram, ctx, state)));
    }
    // Moves past the samples just used, so the next sub-frame in the same run continues behind
    // them.
    sh(rdram, in_address, addu(lh(rdram, in_address), sll(n, 1)));
    ctx->gpr[v0] = cmd;
}

// Rate: f12 = start volume, f14 = target volume (doubles), sp+16 = segment length, sp+20 =
// address of the fraction halfword. v0 = the integer part of the per-8-sample factor that takes
// the start volume to the target over the segment.
void func_80027FBC(uint8_t* rdram, recomp_context* ctx) {
    // The caller's sp is kept because the stack arguments are relative to it, not to the frame
    // opened below.
    const int64_t caller_sp = ctx->gpr[sp];
    const int64_t length = lw(rdram, addiu(caller_sp, 16));
    const int64_t fraction_address = lw(rdram, addiu(caller_sp, 20));
    double start = fpr_d(ctx, 12);
    double target = fpr_d(ctx, 14);
    synth::Frame frame(rdram, ctx, 184);
    constexpr int16_t kLogs = 0x30;
    constexpr int16_t kExponent = 0x2C;
    for (int16_t k = 0; k < 8; ++k) {
        sd(rdram, frame.at(static_cast<int16_t>(kLogs + 8 * k)), ld(rdram, addu(ga(kRateLogTable), 8 * k)));
    }

    const double inverse = 1.0 / static_cast<double>(static_cast<int32_t>(lo32(length)));
    // A ramp of no length gets the extreme rate: 0x7FFF with fraction 0xFFFF upwards or for equal
    // volumes, 0 downwards. The infinite inverse computed above is not used.
    if (lo32(length) == 0) {
        if (start <= target) {
            sh(rdram, fraction_address, 0xFFFF);
            ctx->gpr[v0] = 0x7FFF;
        } else {
            sh(rdram, fraction_address, 0);
            ctx->gpr[v0] = 0;
        }
        return;
    }
    // Both volumes are kept above zero so that the ratio below is finite and positive.
    if (target < 1.0) {
        target = 1.0;
    }
    if (start <= 0.0) {
        start = 1.0;
    }

    set_fpr_d(ctx, 12, inverse);
    ctx->gpr[a2] = 30;
    func_80027F70(rdram, ctx);
    // Holds 2^30 / length, truncated: a length of 160 gives 6710886. The length must not be
    // negative, as the loop below shifts arithmetically and a negative count would never reach 0.
    int64_t steps = trunc_w_d(fpr_d(ctx, 0));

    set_fpr_d(ctx, 12, target / start);
    ctx->gpr[a2] = frame.at(kExponent);
    func_80027DEC(rdram, ctx);
    set_fpr_d(ctx, 12, fpr_d(ctx, 0));
    ctx->gpr[a2] = 4;
    func_80027F70(rdram, ctx);
    // The mantissa lies in [0.5, 1), so 16 times it truncates to 8 to 15 and picks one of the
    // eight entries. A ratio of 2 splits into 0.5 and exponent 2, giving k = 8 and entry 0.
    const int64_t k = trunc_w_d(fpr_d(ctx, 0));
    const double log_entry = synth::ldc1(rdram, addu(frame.at(kLogs), sll(subu(k, 8), 3)));
    const double exponent = static_cast<double>(static_cast<int32_t>(lw(rdram, frame.at(kExponent))));
    const double numerator = (log_entry + exponent) * synth::ldc1(rdram, ga(kRateScale));

    set_fpr_d(ctx, 12, 1.0);
    ctx->gpr[a2] = 30;
    func_80027F70(rdram, ctx);
    // f is the numerator over 2^30, so (1 + f) raised to steps comes close to exp(numerator /
    // length), the factor for one sample.
    const double f = numerator / fpr_d(ctx, 0);

    double b = 1.0 + f;
    double a = 1.0;
    // Raises b to the power steps by repeated squaring: steps = 5 multiplies in b and b^4.
    while (steps != 0) {
        if ((steps & 1) != 0) {
            a = a * b;
        }
        b = b * b;
        steps = sra(steps, 1);
    }
    // Three squarings give the eighth power, turning the factor for one sample into the one for
    // eight.
    a = a * a;
    a = a * a;
    a = a * a;
    // The factor is split in two: 1.25 returns 1 in v0 and stores 0.25 times the scale as the
    // fraction.
    const int64_t whole = static_cast<int16_t>(trunc_w_d(a));
    sh(rdram, fraction_address, trunc_w_d((a - static_cast<double>(whole)) * synth::ldc1(rdram, ga(kFractionScale))));
    ctx->gpr[v0] = whole;
}

// Volume estimate: f12 = volume (single), a1 = samples elapsed, a2 = rate integer, a3 = rate
// fraction. f0 = the volume after (a1 >> 3) applications of the rate.
void func_80028410(uint8_t*, recomp_context* ctx) {
    // The rate applies once per 8 samples, so 160 elapsed samples make 20 steps and fewer than 8
    // leave the volume as it was.
    int64_t k = sra(ctx->gpr[a1], 3);
    const float volume = fpr_s(ctx, 12);
    if (k == 0) {
        set_fpr_s(ctx, 0, volume);
        return;
    }
    // Joins the signed integer part and the unsigned fraction again: 1 and 0x8000 give 1.5.
    float r = (static_cast<float>(static_cast<int32_t>(lo32(sll(static_cast<int16_t>(ctx->gpr[a2]), 16)))) +
               static_cast<float>(static_cast<int32_t>(static_cast<uint16_t>(ctx->gpr[a3])))) /
              65536.0f;
    float acc = 1.0f;
    // Repeated squaring: k = 20 multiplies in r^4 and r^16. The limit of 32 rounds also ends the
    // loop for a negative k, which the arithmetic shift never brings to 0.
    for (int round = 0; round < 32; ++round) {
        if ((k & 1) != 0) {
            acc = acc * r;
        }
        k = sra(k, 1);
        if (k == 0) {
            break;
        }
        r = r * r;
    }
    set_fpr_s(ctx, 0, volume * acc);
}

// Split: f12 = x (double), a2 = address of the exponent word. f0 = the mantissa in [0.5, 1) with
// the sign of x (0 for x = 0).
void func_80027DEC(uint8_t* rdram, recomp_context* ctx) {
    const double x = fpr_d(ctx, 12);
    const int64_t exponent_address = ctx->gpr[a2];
    sw(rdram, exponent_address, 0);
    // Zero must leave here, since doubling it in the loop below would never reach 0.5; its
    // exponent word is already 0.
    if (x == 0.0) {
        set_fpr_d(ctx, 0, x);
        return;
    }
    double y = x < 0.0 ? -x : x;
    int64_t exponent = 0;
    // Halving counts the exponent up and doubling counts it down: 6 becomes 0.75 with exponent 3,
    // and 0.2 becomes 0.8 with exponent -2.
    while (y >= 1.0) {
        exponent = addiu(exponent, 1);
        y = y * 0.5;
    }
    while (y < 0.5) {
        exponent = addiu(exponent, -1);
        y = y + y;
    }
    sw(rdram, exponent_address, exponent);
    set_fpr_d(ctx, 0, x < 0.0 ? -y : y);
}

// Scale: f12 = x (double), a2 = n. f0 = x x 2^n, the power taken as (1 << (n & 31)) in 32 bits.
void func_80027F70(uint8_t*, recomp_context* ctx) {
    const double x = fpr_d(ctx, 12);
    const int64_t n = ctx->gpr[a2];
    if (lo32(n) == 0) {
        set_fpr_d(ctx, 0, x);
        return;
    }
    // Usable for n from 0 to 30, and the callers here pass 4 and 30. At 31 the 32-bit power turns
    // negative, and a negative n is masked rather than dividing: -1 acts as 31.
    const int32_t power = static_cast<int32_t>(1u << (lo32(n) & 31));
    set_fpr_d(ctx, 0, x * static_cast<double>(power));
}
