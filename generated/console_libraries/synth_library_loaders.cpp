// The console library's own sample loaders: the parameter handler that picks the ADPCM or the
// 16-bit pull, the ADPCM pull with its decode-run routine, and the 16-bit pull.
#include "generated/console_libraries/synth_common.h"

using namespace reg;
using synth::emit;

namespace {

// Builds the audio commands that bring a wave table's samples into DMEM. The parameter handler
// records the table, read position and loop fields in the load filter and picks a pull by kind;
// the pulls then read and advance that same state. A pull appends commands at the address found at
// sp+16 and returns the next free address in v0. It also moves the caller's DMEM halfword on to
// the first valid sample, so the caller has to read it again afterwards. Code 5 has to store a
// table before a pull runs, because both pulls read through filter+0x28.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;

// Calls the filter's DMA routine (+0x30) for `bytes` bytes at `source`; v0 is where they are.
int64_t fetch(uint8_t* rdram, recomp_context* ctx, int64_t filter, int64_t source, int64_t bytes) {
    return synth::call3(rdram, ctx, lw(rdram, addiu(filter, 0x30)), source, bytes, addiu(filter, 0x34));
}

// Decrements a loop count unless it is -1 (for ever) or 0.
void count_down_loop(uint8_t* rdram, int64_t filter) {
    // A count of 3 becomes 2. Once it stands at 0, the loop test of the next pull fails and the
    // sample plays on to its end.
    const int64_t loops = lw(rdram, addiu(filter, 0x24));
    if (loops != -1 && loops != 0) {
        sw(rdram, addiu(filter, 0x24), addiu(loops, -1));
    }
}

int64_t smaller_unsigned(int64_t a, int64_t b) { return lo32(a) < lo32(b) ? a : b; }

}  // namespace

// Library load filter parameters: a0 = filter, a1 = 4 (start) or 5 (wave table), a2 = value.
void func_800DACE0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t filter = ctx->gpr[a0];
    const int64_t value = ctx->gpr[a2];
    const int64_t code = ctx->gpr[a1];
    if (code == 4) {
        sw(rdram, addiu(filter, 0x38), 0);
        sw(rdram, addiu(filter, 0x3C), 0);
        sw(rdram, addiu(filter, 0x40), 1);
        const int64_t table = lw(rdram, addiu(filter, 0x28));
        if (table != 0) {
            sw(rdram, addiu(filter, 0x44), lw(rdram, table));
            const int64_t kind = lbu(rdram, addiu(table, 8));
            const int64_t loop = lw(rdram, addiu(table, 0x0C));
            // The count is reloaded because count_down_loop wears down the filter's copy during
            // play; the loop bounds stay as code 5 stored them.
            if ((kind == 0 || kind == 1) && loop != 0) {
                sw(rdram, addiu(filter, 0x24), lw(rdram, addiu(loop, 8)));
            }
        }
        return;
    }
    if (code != 5) {
        return;
    }
    synth::Frame frame(rdram, ctx, 32);
    // These three fields change before the kind is checked, so a table of another kind replaces
    // them while the pull address and loop fields keep their old values.
    sw(rdram, addiu(filter, 0x28), value);
    sw(rdram, addiu(filter, 0x38), 0);
    sw(rdram, addiu(filter, 0x44), lw(rdram, value));
    const int64_t kind = lbu(rdram, addiu(value, 8));
    if (kind != 0 && kind != 1) {
        return;
    }
    if (kind == 0) {
        sw(rdram, addiu(filter, 0x04), synth::ga(0x800DB38C));
        const int64_t length = lw(rdram, addiu(value, 4));
        // Cuts the length to whole 9-byte frames and writes it back into the table itself: 100
        // becomes 99, and a second call leaves 99 alone.
        sw(rdram, addiu(value, 4), mult(div32(length, 9).lo, 9).lo);
        const int64_t book = lw(rdram, addiu(value, 0x10));
        const int64_t order = lw(rdram, book);
        const int64_t predictors = lw(rdram, addiu(book, 4));
        // Size of the predictor book in bytes, used by the pull's book command: order 2 with 4
        // predictors gives 2 x 16 x 4 = 128.
        sw(rdram, addiu(filter, 0x2C), mult(sll(order, 4), predictors).lo);
    } else {
        sw(rdram, addiu(filter, 0x04), synth::ga(0x800DAEB4));
    }
    const int64_t loop = lw(rdram, addiu(value, 0x0C));
    if (loop != 0) {
        sw(rdram, addiu(filter, 0x1C), lw(rdram, loop));
        sw(rdram, addiu(filter, 0x20), lw(rdram, addiu(loop, 4)));
        sw(rdram, addiu(filter, 0x24), lw(rdram, addiu(loop, 8)));
        if (kind == 0) {
            // The address at filter+0x18 handed over here is the same one the decode run puts in
            // its loop command when it restarts at the loop point.
            ctx->gpr[a0] = addiu(loop, 0x0C);
            ctx->gpr[a1] = lw(rdram, addiu(filter, 0x18));
            ctx->gpr[a2] = 32;
            func_800DD0F0(rdram, ctx);
        }
    } else {
        sw(rdram, addiu(filter, 0x1C), 0);
        sw(rdram, addiu(filter, 0x20), 0);
        sw(rdram, addiu(filter, 0x24), 0);
    }
}

// Decode run of the ADPCM pull. Inputs in the caller's saved registers: s0 command address, s1
// bytes to fetch, s2 load filter, s3 DMEM input, s4 flags, s5 DMEM output, s6 samples. Leaves the
// command address after its commands in s0 and v0.
void func_800DB260(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 24);
    int64_t cmd = ctx->gpr[s0];
    const int64_t bytes = ctx->gpr[s1];
    const int64_t filter = ctx->gpr[s2];
    const int64_t input = ctx->gpr[s3];
    const int64_t flags = ctx->gpr[s4];
    const int64_t output = ctx->gpr[s5];
    const int64_t samples = ctx->gpr[s6];
    int64_t align = 0;
    // With no bytes to fetch, the wanted samples are left over from the last frame or lie past the
    // end, and align stays 0.
    if (bytes > 0) {
        const int64_t where = fetch(rdram, ctx, filter, lw(rdram, addiu(filter, 0x44)), bytes);
        align = where & 7;
        const int64_t total = addu(bytes, align);
        // The load begins at the 8-byte boundary below the data and runs past its end: 54 bytes at
        // an address ending in 2 total 56 and transfer 64.
        cmd = emit(rdram, cmd, 0x08000000u | lo32(input), lo32(addiu(subu(total, total & 7), 8)) & 0xFFFF);
        cmd = emit(rdram, cmd, 0x04000000u, lo32(subu(where, align)));
    }
    // Flag value 2 marks a restart at the loop point; the address must precede the decode command
    // in the list.
    if ((flags & 2) != 0) {
        cmd = emit(rdram, cmd, 0x0F000000u, lo32(lw(rdram, addiu(filter, 0x18))) & kPhysicalMask);
    }
    cmd = emit(rdram, cmd, 0x08000000u | (lo32(addu(input, align)) & 0xFFFF),
               lo32(sll(output, 16)) | (lo32(sll(samples, 1)) & 0xFFFF));
    cmd = emit(rdram, cmd, 0x01000000u | ((lo32(flags) & 0xFF) << 16),
               lo32(lw(rdram, addiu(filter, 0x14))) & kPhysicalMask);
    // The flag that code 4 set to 1 thus reaches a single decode run.
    sw(rdram, addiu(filter, 0x40), 0);
    ctx->gpr[s0] = cmd;
    ctx->gpr[v0] = cmd;
}

// ADPCM pull: a0 = load filter, a1 = address of the DMEM halfword, a2 = samples, sp+16 = command
// address. Decodes whole 16-sample frames, follows the loop and clears past the sample's end.
void func_800DB38C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t filter = ctx->gpr[a0];
    const int64_t out_address = ctx->gpr[a1];
    int64_t n = ctx->gpr[a2];
    // sp+16 is relative to the caller's stack pointer, so it is read before the local frame is
    // opened.
    int64_t cmd = lw(rdram, addiu(ctx->gpr[sp], 16));
    if (n == 0) {
        ctx->gpr[v0] = cmd;
        return;
    }
    // s0-s6 carry the decode run's inputs; they are the caller's and come back from the frame.
    synth::Frame frame(rdram, ctx, 64);
    for (int r = s0; r <= s6; ++r) {
        sw(rdram, frame.at(static_cast<int16_t>(0x18 + 4 * (r - s0))), ctx->gpr[r]);
    }
    // Loads s0 to s6 the way func_800DB260 expects and takes back the advanced command address.
    // The caller's values return in the loop at the end.
    auto decode = [&](int64_t bytes, int64_t output, int64_t flags, int64_t samples) {
        ctx->gpr[s0] = cmd;
        ctx->gpr[s1] = bytes;
        ctx->gpr[s2] = filter;
        ctx->gpr[s3] = 0;
        ctx->gpr[s4] = flags;
        ctx->gpr[s5] = output;
        ctx->gpr[s6] = samples;
        func_800DB260(rdram, ctx);
        cmd = ctx->gpr[s0];
    };

    const int64_t table = lw(rdram, addiu(filter, 0x28));
    const int64_t book = lw(rdram, addiu(table, 0x10));
    cmd = emit(rdram, cmd, 0x0B000000u | (lo32(lw(rdram, addiu(filter, 0x2C))) & 0xFFFFFF),
               lo32(addiu(book, 8)) & kPhysicalMask);

    const int64_t loop_start = lw(rdram, addiu(filter, 0x1C));
    const int64_t loop_end = lw(rdram, addiu(filter, 0x20));
    const int64_t sample = lw(rdram, addiu(filter, 0x38));
    // At position 1000 with 160 samples wanted, a loop end of 1100 and a count that is not 0,
    // n_sam is 100.
    const bool looped = lo32(addu(sample, n)) > lo32(loop_end) && lw(rdram, addiu(filter, 0x24)) != 0;
    int64_t n_sam = looped ? subu(loop_end, sample) : n;
    const int64_t leftover = lw(rdram, addiu(filter, 0x3C));
    // leftover counts the used samples of the last decoded frame, so 16 - leftover can be served
    // without new data. For 160 samples and leftover 4: left 12, tsam 148, frames (148 + 15) / 16
    // = 10, bytes 90.
    const int64_t left = leftover != 0 ? subu(16, leftover) : 0;
    int64_t tsam = subu(n_sam, left);
    if (tsam < 0) {
        tsam = 0;
    }
    int64_t frames = sra(addiu(tsam, 15), 4);
    int64_t bytes = mult(frames, 9).lo;
    const int64_t base = lw(rdram, table);

    if (looped) {
        decode(bytes, lh(rdram, out_address), lw(rdram, addiu(filter, 0x40)), tsam);
        // Decoded output begins with the 16 samples of the previous frame. Skip the used part of
        // it, or its full 32 bytes when nothing is left over.
        sh(rdram, out_address, addu(lh(rdram, out_address), leftover != 0 ? sll(leftover, 1) : 32));
        int64_t rest_leftover = loop_start & 15;
        sw(rdram, addiu(filter, 0x3C), rest_leftover);
        // Points to the frame after the one holding the loop start, whose samples come from the
        // saved loop state. A loop start of 500 lies in frame 31: base + 31 x 9 + 9 = base + 288,
        // leftover 4.
        sw(rdram, addiu(filter, 0x44), addiu(addu(base, mult(srl(loop_start, 4), 9).lo), 9));
        sw(rdram, addiu(filter, 0x38), loop_start);
        int64_t end = lh(rdram, out_address);
        while (n_sam < n) {
            n = subu(n, n_sam);
            // Picks a 32-byte aligned spot beyond the previous run's output. It must be worked out
            // before end moves, since end still marks where that run started.
            const int64_t op = sx32(lo32(addu(end, sll(addiu(frames, 1), 5))) & ~0x1Fu);
            end = addu(end, sll(n_sam, 1));
            count_down_loop(rdram, filter);
            n_sam = smaller_unsigned(n, subu(loop_end, loop_start));
            // The loop-start frame supplies 16 - rest_leftover samples. For 60 samples and
            // leftover 4, tsam is 48 and frames 3.
            tsam = addu(subu(n_sam, 16), rest_leftover);
            if (tsam < 0) {
                tsam = 0;
            }
            frames = sra(addiu(tsam, 15), 4);
            bytes = mult(frames, 9).lo;
            // The run before cleared +0x40, so the flags come to 2. +0x44 stays put inside the
            // loop, which makes each pass start again from the loop start.
            decode(bytes, op, lw(rdram, addiu(filter, 0x40)) | 2, tsam);
            // Moves the run down to end, dropping the samples before the loop start, so the block
            // stays contiguous.
            cmd = emit(rdram, cmd, 0x0A000000u | (lo32(addu(op, sll(rest_leftover, 1))) & 0xFFFFFF),
                       lo32(sll(end, 16)) | (lo32(sll(n_sam, 1)) & 0xFFFF));
        }
        // n is now the last pass alone. 60 samples from a loop start of 500 give position 560 and
        // leftover (60 + 4) & 15 = 0.
        rest_leftover = addu(n, rest_leftover) & 15;
        sw(rdram, addiu(filter, 0x3C), rest_leftover);
        sw(rdram, addiu(filter, 0x38), addu(lw(rdram, addiu(filter, 0x38)), n));
        sw(rdram, addiu(filter, 0x44), addu(lw(rdram, addiu(filter, 0x44)), mult(frames, 9).lo));
    } else {
        n_sam = sll(frames, 4);
        const int64_t memin = lw(rdram, addiu(filter, 0x44));
        int64_t over = subu(addu(memin, bytes), addu(base, lw(rdram, addiu(table, 4))));
        if (over < 0) {
            over = 0;
        }
        // Missing frames become samples to clear: 27 bytes past the end are 3 frames, or 48
        // samples.
        int64_t n_over = sll(div32(over, 9).lo, 4);
        if (n_over > addu(n_sam, left)) {
            n_over = addu(n_sam, left);
        }
        bytes = subu(bytes, over);
        bool decoded = false;
        // When the missing samples, rounded down to whole frames, fill the block, nothing is
        // decoded and the output address and +0x38 stay as they are.
        if (subu(n_over, n_over & 15) < n) {
            decode(bytes, lh(rdram, out_address), lw(rdram, addiu(filter, 0x40)), subu(n_sam, n_over));
            sh(rdram, out_address, addu(lh(rdram, out_address), leftover != 0 ? sll(leftover, 1) : 32));
            sw(rdram, addiu(filter, 0x3C), addu(n, leftover) & 15);
            sw(rdram, addiu(filter, 0x38), addu(lw(rdram, addiu(filter, 0x38)), n));
            decoded = true;
        } else {
            sw(rdram, addiu(filter, 0x3C), 0);
        }
        // The source advances by the full frame count, so a later pull finds itself past the end
        // as well.
        sw(rdram, addiu(filter, 0x44), addu(lw(rdram, addiu(filter, 0x44)), mult(frames, 9).lo));
        if (n_over != 0) {
            sw(rdram, addiu(filter, 0x3C), 0);
            // Zeros follow the decoded samples: with left 12, n_sam 160 and n_over 48 they start
            // 124 samples, or 248 bytes, in.
            const int64_t start = decoded ? sll(subu(addu(left, n_sam), n_over), 1) : 0;
            cmd = emit(rdram, cmd, 0x02000000u | (lo32(addu(start, lh(rdram, out_address))) & 0xFFFFFF),
                       lo32(sll(n_over, 1)));
        }
    }

    for (int r = s0; r <= s6; ++r) {
        ctx->gpr[r] = lw(rdram, frame.at(static_cast<int16_t>(0x18 + 4 * (r - s0))));
    }
    ctx->gpr[v0] = cmd;
}

// 16-bit pull of the library: a0 = load filter, a1 = address of the DMEM halfword, a2 = samples,
// sp+16 = command address.
void func_800DAEB4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t filter = ctx->gpr[a0];
    const int64_t out_address = ctx->gpr[a1];
    const int64_t n = ctx->gpr[a2];
    int64_t cmd = lw(rdram, addiu(ctx->gpr[sp], 16));
    if (n == 0) {
        ctx->gpr[v0] = cmd;
        return;
    }
    synth::Frame frame(rdram, ctx, 40);
    const int64_t table = lw(rdram, addiu(filter, 0x28));
    const int64_t base = lw(rdram, table);
    const int64_t loop_start = lw(rdram, addiu(filter, 0x1C));
    const int64_t loop_end = lw(rdram, addiu(filter, 0x20));
    const int64_t sample = lw(rdram, addiu(filter, 0x38));
    // The data lands align bytes after dmem; callers skip those bytes or move the data down.
    auto load = [&](int64_t dmem, int64_t bytes, int64_t& align) {
        const int64_t where = fetch(rdram, ctx, filter, lw(rdram, addiu(filter, 0x44)), bytes);
        align = where & 7;
        cmd = emit(rdram, cmd, 0x08000000u | (lo32(dmem) & 0xFFFF),
                   (((lo32(addu(bytes, align)) & ~7u) + 8) & 0xFFFF));
        cmd = emit(rdram, cmd, 0x04000000u, lo32(subu(where, align)));
    };

    if (lo32(addu(sample, n)) > lo32(loop_end) && lw(rdram, addiu(filter, 0x24)) != 0) {
        int64_t n_sam = subu(loop_end, sample);
        int64_t bytes = sll(n_sam, 1);
        int64_t align = 0;
        if (n_sam > 0) {
            load(lh(rdram, out_address), bytes, align);
        }
        sh(rdram, out_address, addu(lh(rdram, out_address), align));
        sw(rdram, addiu(filter, 0x38), loop_start);
        sw(rdram, addiu(filter, 0x44), addu(base, sll(loop_start, 1)));
        int64_t pos = lh(rdram, out_address);
        int64_t rest = n;
        while (n_sam < rest) {
            pos = addu(pos, bytes);
            rest = subu(rest, n_sam);
            count_down_loop(rdram, filter);
            n_sam = smaller_unsigned(rest, subu(loop_end, loop_start));
            bytes = sll(n_sam, 1);
            // Rounds the DMEM address of the load up to 8 bytes; the move below closes the gap.
            // From pos 0x14A pad is 6, the load goes to 0x150, and an align of 4 puts the data at
            // 0x154.
            const int64_t pad = (pos & 7) != 0 ? subu(8, pos & 7) : 0;
            load(addu(pos, pad), bytes, align);
            if (align != 0 || pad != 0) {
                cmd = emit(rdram, cmd, 0x0A000000u | (lo32(addu(addu(pos, align), pad)) & 0xFFFFFF),
                           lo32(sll(pos, 16)) | (lo32(bytes) & 0xFFFF));
            }
        }
        // Adds the last pass alone, because +0x38 and +0x44 still stand at the loop start.
        sw(rdram, addiu(filter, 0x38), addu(lw(rdram, addiu(filter, 0x38)), n_sam));
        sw(rdram, addiu(filter, 0x44), addu(lw(rdram, addiu(filter, 0x44)), sll(n_sam, 1)));
    } else {
        const int64_t bytes = sll(n, 1);
        const int64_t memin = lw(rdram, addiu(filter, 0x44));
        // Part of the block past the sample's end, held between 0 and the block size: 100 bytes
        // left and 160 samples wanted give 220.
        int64_t over = subu(subu(addu(memin, bytes), base), lw(rdram, addiu(table, 4)));
        if (over < 0) {
            over = 0;
        }
        if (over > bytes) {
            over = bytes;
        }
        if (over == bytes) {
            // Nothing is left to load: the source still moves on, and the clear below covers the
            // full block.
            sw(rdram, addiu(filter, 0x44), addu(memin, bytes));
        } else {
            int64_t align = 0;
            load(lh(rdram, out_address), subu(bytes, over), align);
            sh(rdram, out_address, addu(lh(rdram, out_address), align));
            sw(rdram, addiu(filter, 0x38), addu(sample, n));
            sw(rdram, addiu(filter, 0x44), addu(memin, bytes));
        }
        if (over != 0) {
            int64_t kept = subu(bytes, over);
            if (kept < 0) {
                kept = 0;
            }
            cmd = emit(rdram, cmd, 0x02000000u | (lo32(addu(lh(rdram, out_address), kept)) & 0xFFFFFF), lo32(over));
        }
    }
    ctx->gpr[v0] = cmd;
}
