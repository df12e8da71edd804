// The game's sample loaders: the load filter's parameter handler, the pulls for resident 16-bit
// samples and for samples fetched through the DMA callback, and the delay-line loader.
#include "generated/console_libraries/synth_common.h"

using namespace reg;
using synth::emit;

namespace {

// Feeds samples and delay-line audio into DMEM by appending set-buffer and load commands. The
// parameter handler fills the load filter from a wave table and stores the address of one of two
// pull entry points, which share a single routine and differ in how the source address is obtained
// and how far it moves per sample. That routine follows loops, clears what lies past the sample's
// end and keeps its position in the filter between calls. The delay-line loader works apart from
// this, on an effect's circular buffer.
enum class SampleKind { resident, fetched };

// Appends set buffer + load buffer for `bytes` bytes from the current source address to DMEM
// `dmem`; returns the misalignment that the load skipped over.
int64_t load_run(uint8_t* rdram, recomp_context* ctx, SampleKind kind, int64_t filter, int64_t bytes, int64_t dmem,
                 int64_t& cmd) {
    const int64_t source = lw(rdram, addiu(filter, 0x44));
    int64_t address;
    if (kind == SampleKind::resident) {
        // Resident data needs no callback; taking off the segment base turns 0x80123450 into
        // 0x123450.
        address = subu(source, synth::ga(0x80000000));
    } else {
        // The callback is asked for one source byte per sample, yet the load below takes two per
        // sample from the address it returns, so 16-bit samples have to be waiting there.
        address = synth::call3(rdram, ctx, lw(rdram, addiu(filter, 0x30)), source, sra(bytes, 1), addiu(filter, 0x34));
    }
    const int64_t misalign = address & 7;
    const int64_t total = addu(bytes, misalign);
    // Loads from the 8-byte boundary below the address and past the data's end: 200 bytes with a
    // misalignment of 4 total 204 and transfer 208.
    cmd = emit(rdram, cmd, 0x08000000u | (lo32(dmem) & 0xFFFF), lo32(addiu(subu(total, total & 7), 8)) & 0xFFFF);
    cmd = emit(rdram, cmd, 0x04000000u, lo32(subu(address, misalign)));
    return misalign;
}

// The pull shared by both kinds: a0 = load filter, a1 = address of the DMEM halfword, a2 =
// samples, sp+16 = command address.
void sample_pull(uint8_t* rdram, recomp_context* ctx, SampleKind kind) {
    const int64_t filter = ctx->gpr[a0];
    const int64_t out_address = ctx->gpr[a1];
    int64_t count = ctx->gpr[a2];
    int64_t cmd = lw(rdram, addiu(ctx->gpr[sp], 16));
    // A missing argument or an empty request leaves the filter untouched and returns the command
    // address as it came.
    if (filter == 0 || out_address == 0 || count == 0 || cmd == 0) {
        ctx->gpr[v0] = cmd;
        return;
    }
    synth::Frame frame(rdram, ctx, 40);
    // Turns samples into source bytes: 160 samples move a resident source by 320 and a fetched one
    // by 160.
    const int advance_shift = kind == SampleKind::resident ? 1 : 0;
    const int64_t table = lw(rdram, addiu(filter, 0x28));
    const int64_t base = lw(rdram, table);
    int64_t out = lh(rdram, out_address);

    const int64_t loop_start = lw(rdram, addiu(filter, 0x1C));
    const int64_t loop_end = lw(rdram, addiu(filter, 0x20));
    const int64_t position = lw(rdram, addiu(filter, 0x38));
    // Taken when the block would pass the loop end and the loop count is not 0; n is then the part
    // before the loop end.
    if (lo32(loop_end) < lo32(addu(position, count)) && lw(rdram, addiu(filter, 0x24)) != 0) {
        int64_t n = subu(loop_end, position);
        int64_t misalign = 0;
        if (n >= 1) {
            misalign = load_run(rdram, ctx, kind, filter, sll(n, 1), out, cmd);
        }
        // The caller's halfword skips the bytes that were loaded for alignment and points at the
        // first real sample.
        out = addu(out, misalign);
        sh(rdram, out_address, out);
        // load_run reads its source from +0x44, and this value stays there until the loop is done,
        // so each pass begins at the loop start.
        const int64_t restart = addu(base, sll(loop_start, advance_shift));
        sw(rdram, addiu(filter, 0x44), restart);
        sw(rdram, addiu(filter, 0x38), loop_start);
        int64_t op = out;
        while (n < count) {
            op = addu(op, sll(n, 1));
            count = subu(count, n);
            const int64_t loops = lw(rdram, addiu(filter, 0x24));
            if (loops != -1 && loops != 0) {
                sw(rdram, addiu(filter, 0x24), addiu(loops, -1));
            }
            const int64_t span = subu(loop_end, loop_start);
            // Takes the rest of the block or one pass of the loop, whichever is smaller; a short
            // loop therefore goes round several times.
            n = lo32(count) < lo32(span) ? count : span;
            const int64_t a = op & 7;
            // The load goes to the next 8-byte boundary and the move brings the samples back to
            // op. With op at 0x14A, pad is 6 and the load goes to 0x150.
            const int64_t pad = a == 0 ? 0 : subu(8, a);
            misalign = load_run(rdram, ctx, kind, filter, sll(n, 1), addu(op, pad), cmd);
            if (misalign != 0 || pad != 0) {
                cmd = emit(rdram, cmd, 0x0A000000u | (lo32(addu(addu(op, misalign), pad)) & 0xFFFFFF),
                           lo32(sll(op, 16)) | (lo32(sll(n, 1)) & 0xFFFF));
            }
        }
        // count has shrunk to the samples of the last pass, so position and source end up that far
        // past the loop start.
        sw(rdram, addiu(filter, 0x38), addu(lw(rdram, addiu(filter, 0x38)), count));
        sw(rdram, addiu(filter, 0x44), addu(lw(rdram, addiu(filter, 0x44)), sll(count, advance_shift)));
    } else {
        const int64_t bytes = sll(count, 1);
        const int64_t source = lw(rdram, addiu(filter, 0x44));
        // Bytes wanted beyond the table's end. A resident sample with 100 bytes left and 160
        // samples wanted gives 220; the two clamps keep the result between 0 and the block size.
        int64_t overflow = subu(addu(source, bytes), addu(base, lw(rdram, addiu(table, 4))));
        if (overflow < 0) {
            overflow = 0;
        }
        if (overflow > bytes) {
            overflow = bytes;
        }
        if (overflow < bytes) {
            int64_t misalign = 0;
            if (count >= 1) {
                misalign = load_run(rdram, ctx, kind, filter, subu(bytes, overflow), out, cmd);
            }
            out = addu(out, misalign);
            sh(rdram, out_address, out);
            sw(rdram, addiu(filter, 0x38), addu(lw(rdram, addiu(filter, 0x38)), count));
        }
        // Moves on even when nothing was loaded, so the source stays past the end for later pulls.
        sw(rdram, addiu(filter, 0x44), addu(lw(rdram, addiu(filter, 0x44)), sll(count, advance_shift)));
        if (overflow != 0) {
            int64_t z = subu(sll(count, 1), overflow);
            if (z < 0) {
                z = 0;
            }
            // Zeros follow the loaded bytes; in the example above, 220 bytes starting 100 after
            // out.
            cmd = emit(rdram, cmd, 0x02000000u | (lo32(addu(z, out)) & 0xFFFFFF), lo32(overflow));
        }
    }
    ctx->gpr[v0] = cmd;
}

}  // namespace

// Load filter parameters: a0 = filter, a1 = code (4 reset, 5 set wave table), a2 = value.
void func_80026AF0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t filter = ctx->gpr[a0];
    const int64_t value = ctx->gpr[a2];
    switch (ctx->gpr[a1]) {
    case 4:
        // The base is read through the table at +0x28, so code 5 has to come first. The loop count
        // is not reloaded here; code 5 copies it.
        sw(rdram, addiu(filter, 0x44), lw(rdram, lw(rdram, addiu(filter, 0x28))));
        sw(rdram, addiu(filter, 0x3C), 0);
        sw(rdram, addiu(filter, 0x40), 1);
        sw(rdram, addiu(filter, 0x38), 0);
        break;
    case 5: {
        sw(rdram, addiu(filter, 0x28), value);
        sw(rdram, addiu(filter, 0x44), lw(rdram, value));
        sw(rdram, addiu(filter, 0x38), 0);
        const int64_t kind = lbu(rdram, addiu(value, 8));
        if (kind == 1) {
            sw(rdram, addiu(filter, 0x04), synth::ga(0x80025CA0));
        } else if (kind == 2) {
            sw(rdram, addiu(filter, 0x04), synth::ga(0x80026370));
        } else {
            // With another kind the table, source and position are already replaced, but the pull
            // address and loop fields keep their old values.
            break;
        }
        const int64_t loop = lw(rdram, addiu(value, 0x0C));
        if (loop != 0) {
            sw(rdram, addiu(filter, 0x1C), lw(rdram, loop));
            sw(rdram, addiu(filter, 0x20), lw(rdram, addiu(loop, 4)));
            sw(rdram, addiu(filter, 0x24), lw(rdram, addiu(loop, 8)));
        } else {
            // A zero count at +0x24 turns looping off in the pull, whatever the bounds are.
            sw(rdram, addiu(filter, 0x1C), 0);
            sw(rdram, addiu(filter, 0x20), 0);
            sw(rdram, addiu(filter, 0x24), 0);
        }
        break;
    }
    default:
        break;
    }
}

// Pull of 16-bit samples resident in RDRAM (kind 1).
void func_80025CA0(uint8_t* rdram, recomp_context* ctx) { sample_pull(rdram, ctx, SampleKind::resident); }

// Pull of samples fetched through the DMA callback (kind 2); the source moves one byte per sample.
void func_80026370(uint8_t* rdram, recomp_context* ctx) { sample_pull(rdram, ctx, SampleKind::fetched); }

// a0 = effect, a1 = address in the delay line, a2 = DMEM address, a3 = samples, sp+16 = command
// address: loads the block, in two parts when it wraps past the line's end.
void load_delay_line(uint8_t* rdram, recomp_context* ctx) {
    const int64_t effect = ctx->gpr[a0];
    int64_t address = ctx->gpr[a1];
    const int64_t dmem = ctx->gpr[a2];
    const int64_t count = ctx->gpr[a3];
    int64_t cmd = lw(rdram, addiu(ctx->gpr[sp], 16));
    synth::Frame frame(rdram, ctx, 32);
    const int64_t base = lw(rdram, addiu(effect, 0x14));
    const int64_t line_bytes = sll(lw(rdram, addiu(effect, 0x1C)), 1);
    const int64_t end = addu(base, line_bytes);
    // Taps are found by subtracting a delay, so an address can fall below the line; one line
    // length brings it back in.
    if (lo32(address) < lo32(base)) {
        address = addu(address, line_bytes);
    }
    const int64_t upto = addu(address, sll(count, 1));
    if (lo32(end) < lo32(upto)) {
        const int64_t before = sra(subu(end, address), 1);
        const int64_t after = sra(subu(upto, end), 1);
        cmd = emit(rdram, cmd, 0x08000000u | (lo32(dmem) & 0xFFFF), lo32(sll(before, 1)) & 0xFFFF);
        cmd = emit(rdram, cmd, 0x04000000u, lo32(synth::physical(rdram, ctx, address)));
        cmd = emit(rdram, cmd, 0x08000000u | (lo32(addu(dmem, sll(before, 1))) & 0xFFFF), lo32(sll(after, 1)) & 0xFFFF);
        cmd = emit(rdram, cmd, 0x04000000u, lo32(synth::physical(rdram, ctx, base)));
    } else {
        cmd = emit(rdram, cmd, 0x08000000u | (lo32(dmem) & 0xFFFF), lo32(sll(count, 1)) & 0xFFFF);
        cmd = emit(rdram, cmd, 0x04000000u, lo32(synth::physical(rdram, ctx, address)));
    }
    // Sets the full byte count again, because a split load leaves the count of its second part and
    // the effect's mix commands carry no length.
    cmd = emit(rdram, cmd, 0x08000000u, lo32(sll(count, 1)));
    ctx->gpr[v0] = cmd;
}
