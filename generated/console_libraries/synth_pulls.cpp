// Pull handlers of the synthesizer's filters: main and aux buses, the output filter, the
// resampler and the multi-section delay-line effect with its line, tap, chorus and low-pass helpers.
#include "generated/console_libraries/synth_common.h"

using namespace reg;
using synth::emit;
using synth::ga;

namespace {

// Runs the synthesizer's filter chain from the output backwards, with each handler pulling its
// sources before it appends its own commands. The command address travels through the calls: it
// comes in at sp+16 and goes out in v0. Stereo mixes sit at fixed DMEM addresses, main at 0x440
// and 0x580 and aux at 0x6C0 and 0x800, and the buses, the effect and the output filter meet
// there. Resampling fractions, first-run flags and delay-line positions live in console memory and
// carry over to the next block.
constexpr uint32_t kRatioLimit = 0x800F1348;  // double
constexpr uint32_t kRatioCap = 0x800F1350;    // single

// Arguments every pull handler receives.
struct PullArgs {
    // The names fit the pull handlers. The line save and the output tap reuse the struct with
    // other meanings: buffer is a line address or a section, count a DMEM address and time the
    // number of samples.
    int64_t filter;
    int64_t buffer;
    int64_t count;
    int64_t time;
    int64_t cmd;
};

PullArgs pull_args(const uint8_t* rdram, const recomp_context* ctx) {
    return {ctx->gpr[a0], ctx->gpr[a1], ctx->gpr[a2], ctx->gpr[a3], lw(rdram, addiu(ctx->gpr[sp], 16))};
}

// Calls a helper that takes (a0, a1, a2, a3) and the command address at sp+16.
int64_t call_with_cmd(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn, int64_t x0, int64_t x1, int64_t x2,
                      int64_t x3, int64_t cmd) {
    // The word goes to sp+16 of the caller's current frame, where the helper reads it, so a caller
    // needs a frame of its own with that slot free.
    sw(rdram, addiu(ctx->gpr[sp], 16), cmd);
    ctx->gpr[a0] = x0;
    ctx->gpr[a1] = x1;
    ctx->gpr[a2] = x2;
    ctx->gpr[a3] = x3;
    fn(rdram, ctx);
    return ctx->gpr[v0];
}

uint32_t synth_pulls_u16(int64_t v) { return lo32(v) & 0xFFFF; }

}  // namespace

// Main bus: clears the main mix, then pulls each source and adds the aux mix it left into the
// main mix.
void func_800D66F0(uint8_t* rdram, recomp_context* ctx) {
    const PullArgs args = pull_args(rdram, ctx);
    synth::Frame frame(rdram, ctx, 40);
    // Two bytes per sample. The mix buffers lie 0x140 bytes apart, which leaves room for 160
    // samples.
    const uint32_t bytes = lo32(sll(args.count, 1));
    int64_t cmd = emit(rdram, args.cmd, 0x02000440u, bytes);
    cmd = emit(rdram, cmd, 0x02000580u, bytes);
    for (int64_t i = 0; i < lw(rdram, addiu(args.filter, 0x14)); i = addiu(i, 1)) {
        const int64_t source = lw(rdram, addu(lw(rdram, addiu(args.filter, 0x1C)), sll(i, 2)));
        cmd = synth::pull(rdram, ctx, source, args.buffer, args.count, args.time, cmd);
        // Mix commands carry no length, so the count is set again after the pull, which may have
        // left another one.
        cmd = emit(rdram, cmd, 0x08000000u, bytes & 0xFFFF);
        // The second word packs source and destination: aux 0x6C0 goes into main 0x440, and the
        // next command adds 0x800 into 0x580, both at 0x7FFF, just under full gain.
        cmd = emit(rdram, cmd, 0x0C007FFFu, 0x06C00440u);
        cmd = emit(rdram, cmd, 0x0C007FFFu, 0x08000580u);
    }
    ctx->gpr[v0] = cmd;
}

// Aux bus: clears the aux mix and pulls each source, which add into it.
void func_800D6B40(uint8_t* rdram, recomp_context* ctx) {
    const PullArgs args = pull_args(rdram, ctx);
    synth::Frame frame(rdram, ctx, 40);
    const uint32_t bytes = lo32(sll(args.count, 1));
    // Cleared once, ahead of the loop, because the sources add into these buffers.
    int64_t cmd = emit(rdram, args.cmd, 0x020006C0u, bytes);
    cmd = emit(rdram, cmd, 0x02000800u, bytes);
    for (int64_t i = 0; i < lw(rdram, addiu(args.filter, 0x14)); i = addiu(i, 1)) {
        const int64_t source = lw(rdram, addu(lw(rdram, addiu(args.filter, 0x1C)), sll(i, 2)));
        cmd = synth::pull(rdram, ctx, source, args.buffer, args.count, args.time, cmd);
    }
    ctx->gpr[v0] = cmd;
}

// Output filter: pulls the main bus, interleaves the main mix and saves the frame to the output
// address.
void func_800D6C54(uint8_t* rdram, recomp_context* ctx) {
    const PullArgs args = pull_args(rdram, ctx);
    synth::Frame frame(rdram, ctx, 32);
    int64_t cmd = synth::pull(rdram, ctx, lw(rdram, args.filter), args.buffer, args.count, args.time, args.cmd);
    cmd = emit(rdram, cmd, 0x08000000u, synth_pulls_u16(sll(args.count, 1)));
    cmd = emit(rdram, cmd, 0x0D000000u, 0x04400580u);
    // Interleaving joins two channels of two bytes per sample at DMEM 0, so the save takes four
    // bytes per sample: 160 samples make 640 bytes.
    cmd = emit(rdram, cmd, 0x08000000u, synth_pulls_u16(sll(args.count, 2)));
    // The address at +0x14 goes in as stored, without the synth::physical step that the delay-line
    // saves use.
    cmd = emit(rdram, cmd, 0x06000000u, lo32(lw(rdram, addiu(args.filter, 0x14))));
    ctx->gpr[v0] = cmd;
}

// Resampler: pulls as many source samples as the pitch ratio needs (carrying the fraction to the
// next frame) and resamples them to the caller's buffer; in bypass it only moves them.
void func_800D68FC(uint8_t* rdram, recomp_context* ctx) {
    const PullArgs args = pull_args(rdram, ctx);
    if (args.count == 0) {
        ctx->gpr[v0] = args.cmd;
        return;
    }
    synth::Frame frame(rdram, ctx, 40);
    const int64_t inp = frame.at(0x22);
    // The source gets the address of this halfword, not its value, since a loader may move it past
    // alignment bytes; that is why it is read again after the pull.
    sh(rdram, inp, 0x140);
    const int64_t source = lw(rdram, args.filter);
    const uint32_t bytes = lo32(sll(args.count, 1));
    int64_t cmd = args.cmd;

    // Bypass pulls exactly count samples and leaves the ratio, the carried fraction and the
    // first-run flag alone.
    if (lw(rdram, addiu(args.filter, 0x1C)) != 0) {
        cmd = synth::pull(rdram, ctx, source, inp, args.count, args.time, cmd);
        const uint32_t out = lo32(lh(rdram, args.buffer));
        cmd = emit(rdram, cmd, 0x0A000000u | (lo32(lh(rdram, inp)) & 0xFFFFFF), (out << 16) | (bytes & 0xFFFF));
        ctx->gpr[v0] = cmd;
        return;
    }

    const int64_t ratio_address = addiu(args.filter, 0x18);
    float ratio = synth::lwc1(rdram, ratio_address);
    if (static_cast<double>(ratio) > synth::ldc1(rdram, ga(kRatioLimit))) {
        ratio = synth::lwc1(rdram, ga(kRatioCap));
        synth::swc1(rdram, ratio_address, ratio);
    }
    // Rounds the ratio down to a multiple of 1/32768, the unit of the pitch field, so the number
    // of samples pulled and the step of the resample command agree.
    synth::swc1(rdram, ratio_address, static_cast<float>(trunc_w_s(ratio * 32768.0f)));
    ratio = synth::lwc1(rdram, ratio_address) / 32768.0f;
    synth::swc1(rdram, ratio_address, ratio);

    // The whole part is pulled now and the fraction waits in +0x20. A carry of 0.875 plus 160
    // samples at 1.2509765625 makes 201.03125: pull 201, carry 0.03125.
    const float f = synth::lwc1(rdram, addiu(args.filter, 0x20)) +
                    static_cast<float>(static_cast<int32_t>(lo32(args.count))) * ratio;
    const int64_t n = trunc_w_s(f);
    synth::swc1(rdram, addiu(args.filter, 0x20), f - static_cast<float>(static_cast<int32_t>(n)));

    cmd = synth::pull(rdram, ctx, source, inp, n, args.time, cmd);
    const uint32_t out = lo32(lh(rdram, args.buffer));
    cmd = emit(rdram, cmd, 0x08000000u | synth_pulls_u16(lh(rdram, inp)), (out << 16) | (bytes & 0xFFFF));
    const uint32_t first = lo32(lw(rdram, addiu(args.filter, 0x24))) & 0xFF;
    // The field has 16 bits, so the ratio must stay below 2.0; 2.0 x 32768 is 65536, which would
    // mask to 0.
    const uint32_t pitch = lo32(trunc_w_s(ratio * 32768.0f)) & 0xFFFF;
    cmd = emit(rdram, cmd, 0x05000000u | (first << 16) | pitch,
               lo32(synth::physical(rdram, ctx, lw(rdram, addiu(args.filter, 0x14)))));
    // Cleared after use, so the flag goes out with one resample command.
    sw(rdram, addiu(args.filter, 0x24), 0);
    ctx->gpr[v0] = cmd;
}

// Effect: folds the aux mix to mono, writes it into the delay line and runs every section
// (input and output taps, feed-forward, feedback, low-pass, chorus, gain into the wet sum).
void func_800DA99C(uint8_t* rdram, recomp_context* ctx) {
    const PullArgs args = pull_args(rdram, ctx);
    synth::Frame frame(rdram, ctx, 48);
    const int64_t effect = args.filter;
    const int64_t count = args.count;
    const uint32_t bytes = lo32(sll(count, 1));
    int64_t cmd = synth::pull(rdram, ctx, lw(rdram, effect), args.buffer, count, args.time, args.cmd);
    cmd = emit(rdram, cmd, 0x08000000u, bytes & 0xFFFF);
    // Read as signed, 0xDA83 is about -0.293, so mixing 0x6C0 into itself leaves 0.707 of it. The
    // next command adds 0.707 of the other channel (0x5A82): 1000 and 1000 become about 1414.
    cmd = emit(rdram, cmd, 0x0C00DA83u, 0x06C006C0u);
    cmd = emit(rdram, cmd, 0x0C005A82u, 0x080006C0u);
    cmd = call_with_cmd(rdram, ctx, func_800DA1F0, effect, lw(rdram, addiu(effect, 0x18)), 0x6C0, count, cmd);
    // The second aux buffer has been folded in, so it can now collect the wet sum of the sections.
    cmd = emit(rdram, cmd, 0x02000800u, bytes);

    int64_t buff1 = 0x000;
    int64_t buff2 = 0x140;
    int64_t last = 0;
    for (int64_t i = 0; static_cast<int16_t>(i) < static_cast<int64_t>(lbu(rdram, addiu(effect, 0x24)));
         i = static_cast<int16_t>(i + 1)) {
        const int64_t sec = addu(lw(rdram, addiu(effect, 0x20)), mult(i, 40).lo);
        const int64_t input = lw(rdram, addiu(effect, 0x18));
        // Section delays are in samples and count back from the line's input position. The result
        // may lie below the line's base; the load and save helpers wrap it.
        const int64_t in = subu(input, sll(lw(rdram, sec), 1));
        const int64_t out = subu(input, sll(lw(rdram, addiu(sec, 0x04)), 1));
        // When this section starts where the last one ended, its input is already in the other
        // buffer, and swapping the two saves a load.
        if (in == last) {
            const int64_t t = buff1;
            buff1 = buff2;
            buff2 = t;
        } else {
            cmd = call_with_cmd(rdram, ctx, load_delay_line, effect, in, buff1, count, cmd);
        }
        cmd = call_with_cmd(rdram, ctx, func_800DA504, effect, sec, buff2, count, cmd);
        const int64_t feed_forward = lh(rdram, addiu(sec, 0x08));
        if (feed_forward != 0) {
            // Feed-forward adds the input buffer to the output buffer.
            cmd = emit(rdram, cmd, 0x0C000000u | synth_pulls_u16(feed_forward), lo32(sll(buff1, 16)) | lo32(buff2));
            if (lw(rdram, addiu(sec, 0x24)) == 0 && lw(rdram, addiu(sec, 0x20)) == 0) {
                cmd = call_with_cmd(rdram, ctx, func_800DA1F0, effect, out, buff2, count, cmd);
            }
        }
        const int64_t feedback = lh(rdram, addiu(sec, 0x0A));
        if (feedback != 0) {
            // Feedback runs after feed-forward, so it adds the updated output to the input and
            // writes that back to the line at the section's input tap.
            cmd = emit(rdram, cmd, 0x0C000000u | synth_pulls_u16(feedback), lo32(sll(buff2, 16)) | lo32(buff1));
            cmd = call_with_cmd(rdram, ctx, func_800DA1F0, effect, in, buff1, count, cmd);
        }
        const int64_t low_pass = lw(rdram, addiu(sec, 0x20));
        if (low_pass != 0) {
            // The low-pass takes the command address in a3, so call_with_cmd does not fit here.
            ctx->gpr[a0] = low_pass;
            ctx->gpr[a1] = buff2;
            ctx->gpr[a2] = count;
            ctx->gpr[a3] = cmd;
            func_800DA138(rdram, ctx);
            cmd = ctx->gpr[v0];
        }
        // A chorus section leaves the line as it is, since buff2 then holds a resampled reading of
        // the tap.
        if (lw(rdram, addiu(sec, 0x24)) == 0) {
            cmd = call_with_cmd(rdram, ctx, func_800DA1F0, effect, out, buff2, count, cmd);
        }
        const int64_t gain = lh(rdram, addiu(sec, 0x0C));
        if (gain != 0) {
            cmd = emit(rdram, cmd, 0x0C000000u | synth_pulls_u16(gain), lo32(sll(buff2, 16)) | 0x800u);
        }
        last = out;
    }

    int64_t input = addu(lw(rdram, addiu(effect, 0x18)), bytes);
    const int64_t line_bytes = sll(lw(rdram, addiu(effect, 0x1C)), 1);
    // With base 0x1000 and a line of 0x400 bytes, 0x1300 + 0x140 = 0x1440 wraps to 0x1040. A
    // position equal to the end stays; the helpers then put zero samples before the end and the
    // rest at the base.
    if (lo32(addu(lw(rdram, addiu(effect, 0x14)), line_bytes)) < lo32(input)) {
        input = subu(input, line_bytes);
    }
    sw(rdram, addiu(effect, 0x18), input);
    // Copies the wet sum from 0x800 to 0x6C0, so both aux channels hand the same signal to the
    // main bus.
    cmd = emit(rdram, cmd, 0x0A000800u, 0x06C00000u | (bytes & 0xFFFF));
    ctx->gpr[v0] = cmd;
}

// Line save: a0 = effect, a1 = line address, a2 = DMEM buffer, a3 = samples, sp+16 = command
// address. Saves the buffer into the delay line, in two parts when it wraps past the end.
void func_800DA1F0(uint8_t* rdram, recomp_context* ctx) {
    const PullArgs args = pull_args(rdram, ctx);
    synth::Frame frame(rdram, ctx, 32);
    const int64_t effect = args.filter;
    const int64_t dmem = args.count;
    const int64_t bytes = sll(args.time, 1);
    const int64_t base = lw(rdram, addiu(effect, 0x14));
    const int64_t line_bytes = sll(lw(rdram, addiu(effect, 0x1C)), 1);
    int64_t current = args.buffer;
    int64_t cmd = args.cmd;
    if (lo32(current) < lo32(base)) {
        current = addu(current, line_bytes);
    }
    const int64_t end = addu(base, line_bytes);
    if (lo32(end) < lo32(addu(current, bytes))) {
        const int64_t before = sra(subu(end, current), 1);
        cmd = emit(rdram, cmd, 0x08000000u, lo32(sll(dmem, 16)) | synth_pulls_u16(sll(before, 1)));
        cmd = emit(rdram, cmd, 0x06000000u, lo32(synth::physical(rdram, ctx, current)));
        cmd = emit(rdram, cmd, 0x08000000u,
                   lo32(sll(addu(dmem, sll(before, 1)), 16)) | (lo32(subu(addu(current, bytes), end)) & 0xFFFE));
        cmd = emit(rdram, cmd, 0x06000000u, lo32(synth::physical(rdram, ctx, base)));
    } else {
        cmd = emit(rdram, cmd, 0x08000000u, lo32(sll(dmem, 16)) | synth_pulls_u16(bytes));
        cmd = emit(rdram, cmd, 0x06000000u, lo32(synth::physical(rdram, ctx, current)));
    }
    ctx->gpr[v0] = cmd;
}

// Output tap: a0 = effect, a1 = section, a2 = DMEM buffer, a3 = samples, sp+16 = command address.
// Loads the section's output tap, through its chorus resampler when it has one.
void func_800DA504(uint8_t* rdram, recomp_context* ctx) {
    const PullArgs args = pull_args(rdram, ctx);
    synth::Frame frame(rdram, ctx, 40);
    const int64_t effect = args.filter;
    const int64_t sec = args.buffer;
    const int64_t dmem = args.count;
    const int64_t count = args.time;
    const int64_t input = lw(rdram, addiu(effect, 0x18));
    const int64_t output_tap = lw(rdram, addiu(sec, 0x04));
    const int64_t chorus = lw(rdram, addiu(sec, 0x24));
    if (chorus == 0) {
        ctx->gpr[v0] = call_with_cmd(rdram, ctx, load_delay_line, effect, subu(input, sll(output_tap, 1)), dmem,
                                     count, args.cmd);
        return;
    }
    // Section length in samples; the modulation is divided by it to give a change of speed.
    const int64_t span = subu(output_tap, lw(rdram, sec));
    ctx->gpr[a0] = sec;
    ctx->gpr[a1] = count;
    func_800DA090(rdram, ctx);
    const float modulation = fpr_s(ctx, 0);
    // A modulation of 8 over a span of 320 gives d = 819 and a ratio of about 0.975. 160 output
    // samples then use 156 source samples, and the fraction waits in chorus+0x20.
    const int64_t d = trunc_w_s(modulation / static_cast<float>(static_cast<int32_t>(lo32(span))) * 32768.0f);
    const float ratio =
        static_cast<float>(1.0 - static_cast<double>(static_cast<float>(static_cast<int32_t>(lo32(d))) / 32768.0f));
    const float f = synth::lwc1(rdram, addiu(chorus, 0x20)) + ratio * static_cast<float>(static_cast<int32_t>(lo32(count)));
    const int64_t n = trunc_w_s(f);
    synth::swc1(rdram, addiu(chorus, 0x20), f - static_cast<float>(static_cast<int32_t>(n)));

    // The offset at sec+0x18 shifts the tap by what earlier blocks read too much or too little.
    int64_t p = subu(input, sll(subu(output_tap, lw(rdram, addiu(sec, 0x18))), 1));
    // Moves the start down to an 8-byte boundary and loads that many extra samples; the resampler
    // skips them. An address ending in 6 gives align 3 and an input at 0x286.
    const int64_t align = sra(p & 7, 1);
    p = subu(p, sll(align, 1));
    int64_t cmd = call_with_cmd(rdram, ctx, load_delay_line, effect, p, 0x280, addu(n, align), args.cmd);
    cmd = emit(rdram, cmd, 0x08000000u | synth_pulls_u16(addiu(sll(align, 1), 0x280)), lo32(sll(dmem, 16)) | synth_pulls_u16(sll(count, 1)));
    const uint32_t first = lo32(lw(rdram, addiu(chorus, 0x24))) & 0xFF;
    const uint32_t pitch = lo32(trunc_w_s(ratio * 32768.0f)) & 0xFFFF;
    cmd = emit(rdram, cmd, 0x05000000u | (first << 16) | pitch,
               lo32(synth::physical(rdram, ctx, lw(rdram, addiu(chorus, 0x14)))));
    sw(rdram, addiu(chorus, 0x24), 0);
    // The line's input moves by count while the tap used n, so the difference is kept: 156 read
    // for 160 leaves -4, and the next read starts 4 samples further back.
    sw(rdram, addiu(sec, 0x18), subu(addu(lw(rdram, addiu(sec, 0x18)), n), count));
    ctx->gpr[v0] = cmd;
}

// Chorus value: a0 = section, a1 = samples. Advances the sawtooth phase; f0 = the triangle value
// between -gain and +gain.
void func_800DA090(uint8_t* rdram, recomp_context* ctx) {
    const int64_t sec = ctx->gpr[a0];
    float phase = synth::lwc1(rdram, addiu(sec, 0x14)) +
                  synth::lwc1(rdram, addiu(sec, 0x10)) * static_cast<float>(static_cast<int32_t>(lo32(ctx->gpr[a1])));
    synth::swc1(rdram, addiu(sec, 0x14), phase);
    // Keeps the phase between -2 and 2 with one subtraction, so a step must not exceed 4. 2.2
    // becomes -1.8, whose absolute value carries the triangle on down from its peak at 2.
    if (static_cast<double>(phase) > 2.0) {
        phase = static_cast<float>(static_cast<double>(phase) - 4.0);
        synth::swc1(rdram, addiu(sec, 0x14), phase);
    }
    const float v = phase < 0.0f ? -phase : phase;
    // The absolute phase runs from 0 to 2; taking off 1 centres it, so 1.8 gives 0.8 of the gain.
    set_fpr_s(ctx, 0, static_cast<float>(static_cast<double>(v) - 1.0) * synth::lwc1(rdram, addiu(sec, 0x1C)));
}

// Low-pass on a buffer: a0 = low-pass filter, a1 = DMEM buffer, a2 = samples, a3 = command
// address. v0 = a3 + 24.
void func_800DA138(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 24);
    const int64_t filter = ctx->gpr[a0];
    const int64_t buffer = ctx->gpr[a1];
    const int64_t count = ctx->gpr[a2];
    const int64_t cmd = ctx->gpr[a3];
    // Input and output are the same buffer, so the filter works in place.
    int64_t p = emit(rdram, cmd, 0x08000000u | synth_pulls_u16(buffer), lo32(sll(buffer, 16)) | synth_pulls_u16(sll(count, 1)));
    p = emit(rdram, p, 0x0B000020u, lo32(synth::physical(rdram, ctx, addiu(filter, 8))));
    const uint32_t first = lo32(lw(rdram, addiu(filter, 0x2C))) & 0xFF;
    p = emit(rdram, p, 0x0E000000u | (first << 16) | lhu(rdram, addiu(filter, 0x02)),
             lo32(synth::physical(rdram, ctx, lw(rdram, addiu(filter, 0x28)))));
    sw(rdram, addiu(filter, 0x2C), 0);
    // Three commands of 8 bytes were appended; adding or removing one means changing this 24 as
    // well.
    ctx->gpr[v0] = addiu(cmd, 24);
}
