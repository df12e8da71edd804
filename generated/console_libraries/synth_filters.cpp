// Filter records of the synthesizer: the head writer, the set-ups of every filter kind, the
// effect's preset tables and low-pass coefficients, and the parameter handlers of the buses, the
// output filter, the resampler and the effect.
#include "generated/console_libraries/synth_common.h"

using namespace reg;
using synth::ga;

namespace {

// Builds and adjusts filter records held in emulated memory, taking arguments from registers a0 to
// a3 and returning results in v0. A set-up first writes the common head, which holds the source,
// pull handler, parameter handler and type, and then its own fields. The parameter handlers later
// change those same fields by numeric code, so set-up and handler must agree on the offsets. An
// effect is built from a table of words into a delay line plus an array of 40-byte sections, then
// linked between an aux bus and the main bus. Calls reuse the argument registers, so functions
// copy their arguments to locals before calling on.
constexpr uint32_t kChorusDepthDivisor = 0x800F1318;
// Both constants are addresses of doubles in emulated memory, not the divisors themselves. The
// first serves when an effect is built, this one when a section's depth is changed later.
constexpr uint32_t kSectionDepthDivisor = 0x800F1500;

// Writes a filter head through func_800DA070.
void set_head(uint8_t* rdram, recomp_context* ctx, int64_t filter, uint32_t pull, uint32_t param, int64_t type) {
    // Overwrites a0 to a3, so a caller must have saved any argument it still needs.
    ctx->gpr[a0] = filter;
    ctx->gpr[a1] = ga(pull);
    ctx->gpr[a2] = ga(param);
    ctx->gpr[a3] = type;
    func_800DA070(rdram, ctx);
}

// Chorus increment per sample for a rate in thousandths of a cycle per second.
float chorus_increment(int64_t rate, int64_t output_rate) {
    // A cycle spans 2.0 units of the accumulated value, hence the factor below. A rate of 500 at
    // 32000 samples per second gives 0.5 * 2 / 32000 = 0.00003125 per sample.
    const float per_second = static_cast<float>(static_cast<int32_t>(lo32(rate))) / 1000.0f;
    return static_cast<float>(static_cast<double>(per_second) * 2.0 /
                              static_cast<double>(static_cast<int32_t>(lo32(output_rate))));
}

// Chorus depth gain for a depth word and the section's output - input tap difference.
float chorus_depth(const uint8_t* rdram, int64_t depth, int64_t span, uint32_t divisor) {
    // The depth passes through single precision before the double division, so large words are
    // rounded first. The result is depth / divisor * span, which ties the gain to the tap distance
    // at the time of the call.
    const double d = static_cast<double>(static_cast<float>(static_cast<int32_t>(lo32(depth))));
    return static_cast<float>(d / synth::ldc1(rdram, ga(divisor)) * static_cast<double>(lo32(span)));
}

void calc_low_pass(uint8_t* rdram, recomp_context* ctx, int64_t low_pass) {
    ctx->gpr[a0] = low_pass;
    func_800D6140(rdram, ctx);
}

}  // namespace

// a0 = filter, a1 = pull handler, a2 = parameter handler, a3 = type: writes the head.
void func_800DA070(uint8_t* rdram, recomp_context* ctx) {
    const int64_t filter = ctx->gpr[a0];
    // The source link starts at zero; a filter stays unconnected until its parameter handler
    // receives a source.
    sw(rdram, filter, 0);
    sw(rdram, addiu(filter, 0x04), ctx->gpr[a1]);
    sw(rdram, addiu(filter, 0x08), ctx->gpr[a2]);
    sh(rdram, addiu(filter, 0x0C), 0);
    sh(rdram, addiu(filter, 0x0E), 0);
    sw(rdram, addiu(filter, 0x10), ctx->gpr[a3]);
}

// a0 = output filter.
void func_800D5E80(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 24);
    const int64_t filter = ctx->gpr[a0];
    set_head(rdram, ctx, filter, 0x800D6C54, 0x800D6C20, 3);
    // The output address stays zero until parameter 6 supplies one.
    sw(rdram, addiu(filter, 0x14), 0);
    sw(rdram, addiu(filter, 0x18), 1);
}

namespace {
// Shared by the main and aux buses, which differ in handlers and type only. The source array
// belongs to the caller and is stored by address, so it must outlive the bus.
void bus_setup(uint8_t* rdram, recomp_context* ctx, uint32_t pull, uint32_t param, int64_t type) {
    synth::Frame frame(rdram, ctx, 24);
    const int64_t bus = ctx->gpr[a0];
    const int64_t sources = ctx->gpr[a1];
    const int64_t capacity = ctx->gpr[a2];
    set_head(rdram, ctx, bus, pull, param, type);
    // Number of connected sources, which is also the index of the next free slot in the array at
    // 0x1C.
    sw(rdram, addiu(bus, 0x14), 0);
    sw(rdram, addiu(bus, 0x18), capacity);
    sw(rdram, addiu(bus, 0x1C), sources);
}
}  // namespace

// a0 = main bus, a1 = source array, a2 = capacity.
void func_800D5EC4(uint8_t* rdram, recomp_context* ctx) { bus_setup(rdram, ctx, 0x800D66F0, 0x800D66C0, 7); }

// a0 = aux bus, a1 = source array, a2 = capacity.
void func_800D5F18(uint8_t* rdram, recomp_context* ctx) { bus_setup(rdram, ctx, 0x800D6B40, 0x800D6B10, 6); }

// a0 = resampler, a1 = heap.
void func_800D5F6C(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 24);
    const int64_t filter = ctx->gpr[a0];
    const int64_t heap = ctx->gpr[a1];
    set_head(rdram, ctx, filter, 0x800D68FC, 0x800D6810, 1);
    // The 32-byte state block is allocated once here; a later reset through func_800D6810 keeps it
    // and rewrites only the flags and the fraction.
    sw(rdram, addiu(filter, 0x14), synth::alloc(rdram, ctx, heap, 1, 32));
    sw(rdram, addiu(filter, 0x24), 1);
    sw(rdram, addiu(filter, 0x30), 0);
    sw(rdram, addiu(filter, 0x1C), 0);
    sw(rdram, addiu(filter, 0x28), 0);
    sw(rdram, addiu(filter, 0x2C), 0);
    synth::swc1(rdram, addiu(filter, 0x20), 0.0f);
    // A ratio of 1.0 is the starting value. Parameter 7 replaces this word with raw bits, so its
    // value must already be a float bit pattern.
    synth::swc1(rdram, addiu(filter, 0x18), 1.0f);
}

// a0 = load filter, a1 = DMA-callback factory, a2 = heap.
void func_800D5FF4(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 24);
    const int64_t filter = ctx->gpr[a0];
    const int64_t factory = ctx->gpr[a1];
    const int64_t heap = ctx->gpr[a2];
    set_head(rdram, ctx, filter, 0x800DB38C, 0x80026AF0, 0);
    sw(rdram, addiu(filter, 0x14), synth::alloc(rdram, ctx, heap, 1, 32));
    sw(rdram, addiu(filter, 0x18), synth::alloc(rdram, ctx, heap, 1, 32));
    // The factory receives the address of the word at 0x34 inside the filter and returns in v0 the
    // value kept at 0x30. The heap and filter were saved earlier because this call reuses a0.
    ctx->gpr[a0] = addiu(filter, 0x34);
    call_indirect(rdram, ctx, factory);
    sw(rdram, addiu(filter, 0x30), ctx->gpr[v0]);
    sw(rdram, addiu(filter, 0x3C), 0);
    sw(rdram, addiu(filter, 0x40), 1);
    sw(rdram, addiu(filter, 0x44), 0);
}

// a0 = envelope mixer, a1 = heap.
void func_800D609C(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 24);
    const int64_t filter = ctx->gpr[a0];
    const int64_t heap = ctx->gpr[a1];
    set_head(rdram, ctx, filter, 0x80026DB0, 0x8002776C, 4);
    sw(rdram, addiu(filter, 0x14), synth::alloc(rdram, ctx, heap, 1, 80));
    sw(rdram, addiu(filter, 0x38), 1);
    // These are 32-bit fields, while the two loops below write 16-bit ones; mixing the lists would
    // clobber neighbouring fields.
    for (int16_t offset : {0x48, 0x30, 0x34, 0x3C, 0x40, 0x44}) {
        sw(rdram, addiu(filter, offset), 0);
    }
    for (int16_t offset : {0x1A, 0x1C, 0x1E, 0x26, 0x28, 0x2E}) {
        sh(rdram, addiu(filter, offset), 1);
    }
    for (int16_t offset : {0x18, 0x20, 0x22, 0x24}) {
        sh(rdram, addiu(filter, offset), 0);
    }
}

// a0 = driver record, a1 = bus number, a2 = configuration, a3 = heap: builds the effect of bus n,
// fed by the aux bus and feeding the main bus. v0 = the effect.
void func_800D6620(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 24);
    const int64_t record = ctx->gpr[a0];
    // A bus element is 76 bytes: the aux bus in the first 32 and its effect in the remaining 44.
    // Bus 1 therefore starts at offset 76 and its effect at 108.
    const int64_t element = addu(lw(rdram, addiu(record, 0x34)), mult(static_cast<int16_t>(ctx->gpr[a1]), 76).lo);
    const int64_t effect = addiu(element, 32);
    ctx->gpr[a0] = effect;
    ctx->gpr[a1] = ctx->gpr[a2];
    ctx->gpr[a2] = ctx->gpr[a3];
    // Must run before the links are made, because writing the head clears the effect's source.
    func_800D61E0(rdram, ctx);
    // Parameter 1 makes the aux bus at the start of the element the effect's source.
    ctx->gpr[a0] = effect;
    ctx->gpr[a1] = 1;
    ctx->gpr[a2] = element;
    func_800DA984(rdram, ctx);
    // Parameter 2 appends the effect to the main bus's sources, so building the same effect twice
    // would add it twice.
    ctx->gpr[a0] = lw(rdram, addiu(record, 0x30));
    ctx->gpr[a1] = 2;
    ctx->gpr[a2] = effect;
    func_800D66C0(rdram, ctx);
    ctx->gpr[v0] = effect;
}

// a0 = effect, a1 = configuration, a2 = heap: builds the delay line and its sections from the
// preset table of the configuration's effect type.
void func_800D61E0(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 40);
    const int64_t effect = ctx->gpr[a0];
    const int64_t config = ctx->gpr[a1];
    const int64_t heap = ctx->gpr[a2];
    set_head(rdram, ctx, effect, 0, 0x800DA984, 5);
    // Replaces the zero pull handler passed to set_head. The word at 0x28 holds a second handler
    // for section parameters, apart from the head's own, which only takes a source.
    sw(rdram, addiu(effect, 0x04), ga(0x800DA99C));
    sw(rdram, addiu(effect, 0x28), ga(0x800DA728));

    // Fallback for types outside 1 to 6. Type 0 gives index -1, which the unsigned comparison
    // rejects, so it lands here too.
    int64_t table = ga(0x800EACC8);
    const int64_t type = lbu(rdram, addiu(config, 0x1C));
    const int64_t index = addiu(type, -1);
    if (sltiu(index, 6) != 0) {
        switch (index) {
        case 0: table = ga(0x800EAB60); break;
        case 1: table = ga(0x800EABC8); break;
        case 2: table = ga(0x800EAC78); break;
        case 3: table = ga(0x800EACA0); break;
        case 4: table = ga(0x800EAC50); break;
        // Type 6 uses a table supplied by the configuration, which must have the same word layout
        // as the built-in ones.
        case 5: table = lw(rdram, addiu(config, 0x20)); break;
        default: jump_table_out_of_bounds("func_800D61E0", 0x800D6280, 0x800F1300);
        }
    }

    // The table opens with the section count and the delay length in samples. Only the low byte of
    // the count is kept, and it is read back from there for the allocation and the loop.
    sb(rdram, addiu(effect, 0x24), lw(rdram, table));
    sw(rdram, addiu(effect, 0x1C), lw(rdram, addiu(table, 4)));
    const int64_t count = lbu(rdram, addiu(effect, 0x24));
    sw(rdram, addiu(effect, 0x20), synth::alloc(rdram, ctx, heap, count, 40));
    const int64_t length = lw(rdram, addiu(effect, 0x1C));
    const int64_t line = synth::alloc(rdram, ctx, heap, length, 2);
    sw(rdram, addiu(effect, 0x14), line);
    sw(rdram, addiu(effect, 0x18), line);
    // Clears the line so that the delay starts out silent; samples are 16 bits wide, hence the
    // shift by one.
    for (int64_t i = 0; lo32(i) != lo32(length); i = addiu(i, 1)) {
        sh(rdram, addu(line, sll(i, 1)), 0);
    }

    // Eight words per section follow the two header words, in the same order as the kinds 0 to 7
    // of func_800DA728. Each path through the loop must consume all eight or later sections read
    // shifted data.
    int64_t word = addiu(table, 8);
    auto next = [&]() {
        const int64_t v = lw(rdram, word);
        word = addiu(word, 4);
        return v;
    };
    const int64_t sections = lw(rdram, addiu(effect, 0x20));
    for (int64_t i = 0; static_cast<int16_t>(i) < count; i = static_cast<int16_t>(i + 1)) {
        const int64_t sec = addu(sections, mult(i, 40).lo);
        sw(rdram, sec, next());
        sw(rdram, addiu(sec, 0x04), next());
        // The table order differs from the field order here: the word for 0x0A comes before the
        // one for 0x08.
        sh(rdram, addiu(sec, 0x0A), next());
        sh(rdram, addiu(sec, 0x08), next());
        sh(rdram, addiu(sec, 0x0C), next());
        const int64_t rate = next();
        if (rate != 0) {
            synth::swc1(rdram, addiu(sec, 0x10), chorus_increment(rate, lw(rdram, addiu(config, 0x18))));
            synth::swc1(rdram, addiu(sec, 0x14), 1.0f);
            sw(rdram, addiu(sec, 0x18), 0);
            const int64_t depth = next();
            // Relies on both taps having been stored above.
            const int64_t span = subu(lw(rdram, addiu(sec, 0x04)), lw(rdram, sec));
            synth::swc1(rdram, addiu(sec, 0x1C), chorus_depth(rdram, depth, span, kChorusDepthDivisor));
            // This 52-byte record uses the resampler's offsets for state block, fraction and first
            // flag, but gets no filter head.
            const int64_t chorus = synth::alloc(rdram, ctx, heap, 1, 52);
            sw(rdram, addiu(sec, 0x24), chorus);
            sw(rdram, addiu(chorus, 0x14), synth::alloc(rdram, ctx, heap, 1, 32));
            synth::swc1(rdram, addiu(chorus, 0x20), 0.0f);
            sw(rdram, addiu(chorus, 0x24), 1);
        } else {
            // A zero pointer marks a section without chorus. The depth word is still present in
            // the table and must be skipped.
            sw(rdram, addiu(sec, 0x24), 0);
            word = addiu(word, 4);
        }
        const int64_t cutoff = next();
        if (cutoff != 0) {
            const int64_t low_pass = synth::alloc(rdram, ctx, heap, 1, 48);
            sw(rdram, addiu(sec, 0x20), low_pass);
            sw(rdram, addiu(low_pass, 0x28), synth::alloc(rdram, ctx, heap, 1, 8));
            // The cutoff has to be in place first, since the calculation reads it from the record.
            sh(rdram, low_pass, cutoff);
            calc_low_pass(rdram, ctx, low_pass);
        } else {
            sw(rdram, addiu(sec, 0x20), 0);
        }
    }
}

// a0 = low-pass filter: gain, first flag and the sixteen coefficients from its cutoff.
void func_800D6140(uint8_t* rdram, recomp_context* ctx) {
    const int64_t filter = ctx->gpr[a0];
    const int64_t cutoff = lh(rdram, filter);
    // This halves the cutoff, keeping its sign: 0x4000 becomes 0x2000. Gain and half then add up
    // to 0x4000, which stands for 1.0 in this scale.
    const int64_t half = static_cast<int16_t>(sra(mult(cutoff, 16384).lo, 15));
    sh(rdram, addiu(filter, 0x02), subu(0x4000, half));
    // Set on each recalculation, so a cutoff change also raises the first flag again.
    sw(rdram, addiu(filter, 0x2C), 1);
    // The first eight of the sixteen coefficients are zero; the second eight hold successive
    // powers of the ratio.
    for (int16_t k = 0; k < 8; ++k) {
        sh(rdram, addiu(filter, static_cast<int16_t>(0x08 + 2 * k)), 0);
    }
    sh(rdram, addiu(filter, 0x18), half);
    // With half = 8192 the ratio is 0.5. Entry 8 holds 8192, entry 9 holds 0.25 * 16384 = 4096,
    // and entry 15 holds the eighth power, 64. Powers are kept in double precision and truncated
    // only when stored, so errors don't build up.
    const double r = static_cast<double>(static_cast<int32_t>(half)) / 16384.0;
    double p = r;
    for (int16_t k = 9; k < 16; ++k) {
        p = p * r;
        sh(rdram, addiu(filter, static_cast<int16_t>(0x08 + 2 * k)), trunc_w_d(p * 16384.0));
    }
}

// a0 = address: stores 0 there (empties a client list).
void func_800D5E70(uint8_t* rdram, recomp_context* ctx) { sw(rdram, ctx->gpr[a0], 0); }

// Bus parameters: 2 adds a2 as a source. Also entered at 0x800D6B10. v0 = 0.
void func_800D66C0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t bus = ctx->gpr[a0];
    if (ctx->gpr[a1] == 2) {
        const int64_t count = lw(rdram, addiu(bus, 0x14));
        // Slots are four bytes wide: with three sources connected, the new one goes to offset 12.
        // Other codes leave the bus unchanged.
        sw(rdram, addu(lw(rdram, addiu(bus, 0x1C)), sll(count, 2)), ctx->gpr[a2]);
        sw(rdram, addiu(bus, 0x14), addiu(count, 1));
    }
    ctx->gpr[v0] = 0;
}

// Output filter parameters: 1 source, 6 output address. v0 = 0.
void func_800D6C20(uint8_t* rdram, recomp_context* ctx) {
    const int64_t filter = ctx->gpr[a0];
    if (ctx->gpr[a1] == 1) {
        sw(rdram, filter, ctx->gpr[a2]);
    } else if (ctx->gpr[a1] == 6) {
        sw(rdram, addiu(filter, 0x14), ctx->gpr[a2]);
    }
    ctx->gpr[v0] = 0;
}

// Effect head parameters: 1 source. v0 = 0.
void func_800DA984(uint8_t* rdram, recomp_context* ctx) {
    if (ctx->gpr[a1] == 1) {
        sw(rdram, ctx->gpr[a0], ctx->gpr[a2]);
    }
    ctx->gpr[v0] = 0;
}

// Resampler parameters: 1 source, 4 reset, 7 ratio, 8 bypass, 9 start; others go to the source.
// v0 = 0.
void func_800D6810(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 24);
    const int64_t filter = ctx->gpr[a0];
    const int64_t code = ctx->gpr[a1];
    const int64_t value = ctx->gpr[a2];
    const int64_t source = lw(rdram, filter);
    const int64_t index = addiu(code, -1);
    int64_t forward_code = code;
    int64_t forward_value = value;
    bool forward = true;
    // Code 0 wraps to a large unsigned index, so it skips the switch and is forwarded like codes
    // above 9.
    if (sltiu(index, 9) != 0) {
        switch (index) {
        case 0:
            sw(rdram, filter, value);
            forward = false;
            break;
        case 3:
            // Reset also ends bypass and clears the started flag, but leaves the ratio alone. It
            // is passed up the chain with a zero value.
            sw(rdram, addiu(filter, 0x24), 1);
            sw(rdram, addiu(filter, 0x30), 0);
            sw(rdram, addiu(filter, 0x1C), 0);
            synth::swc1(rdram, addiu(filter, 0x20), 0.0f);
            forward_code = 4;
            forward_value = 0;
            break;
        case 6:
            // Ratio, bypass and source concern this filter alone, so they stop here.
            sw(rdram, addiu(filter, 0x18), value);
            forward = false;
            break;
        case 7:
            sw(rdram, addiu(filter, 0x1C), 1);
            forward = false;
            break;
        case 8:
            sw(rdram, addiu(filter, 0x30), 1);
            forward_code = 9;
            forward_value = 0;
            break;
        case 1:
        case 2:
        case 4:
        case 5:
            break;
        default:
            jump_table_out_of_bounds("func_800D6810", 0x800D6838, 0x800F1320);
        }
    }
    // A filter without a source drops the message. The handler writes v0 last because the
    // forwarded call may change it.
    if (forward && source != 0) {
        synth::set_param(rdram, ctx, source, forward_code, forward_value);
    }
    ctx->gpr[v0] = 0;
}

// Effect section parameters: a1 = 2 + 8 x section + kind, a2 = address of the value word. v0 = 0.
void func_800DA728(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 24);
    const int64_t effect = ctx->gpr[a0];
    // For a1 = 15, k is 13, which gives kind 5 of section 1. The caller must pass at least 2 and a
    // section below the effect's count, as the result indexes the array directly.
    const int64_t k = addiu(ctx->gpr[a1], -2);
    const int64_t kind = k & 7;
    const int64_t section = div32(k, 8).lo;
    const int64_t value = lw(rdram, ctx->gpr[a2]);
    const int64_t sec = addu(lw(rdram, addiu(effect, 0x20)), mult(section, 40).lo);
    switch (kind) {
    // Taps are rounded down to a multiple of 8 samples, so 325 becomes 320. Moving a tap does not
    // refresh the depth gain, so send the depth again afterwards.
    case 0: sw(rdram, sec, value & ~int64_t{7}); break;
    case 1: sw(rdram, addiu(sec, 0x04), value & ~int64_t{7}); break;
    case 2: sh(rdram, addiu(sec, 0x0A), value); break;
    case 3: sh(rdram, addiu(sec, 0x08), value); break;
    case 4: sh(rdram, addiu(sec, 0x0C), value); break;
    case 5:
        // The output rate comes from the driver here, since the configuration used at set-up is
        // not at hand.
        synth::swc1(rdram, addiu(sec, 0x10), chorus_increment(value, lw(rdram, addiu(synth::driver(rdram), 0x44))));
        break;
    case 6: {
        // Uses the taps as they stand now, so new tap positions must be sent before the depth.
        const int64_t span = subu(lw(rdram, addiu(sec, 0x04)), lw(rdram, sec));
        synth::swc1(rdram, addiu(sec, 0x1C), chorus_depth(rdram, value, span, kSectionDepthDivisor));
        break;
    }
    case 7: {
        const int64_t low_pass = lw(rdram, addiu(sec, 0x20));
        // A section built with cutoff 0 has no low-pass record, and the value is dropped. Where a
        // record exists, sending 0 gives full gain 0x4000 and all-zero coefficients.
        if (low_pass != 0) {
            sh(rdram, low_pass, value);
            calc_low_pass(rdram, ctx, low_pass);
        }
        break;
    }
    default:
        jump_table_out_of_bounds("func_800DA728", 0x800DA758, 0x800F14E0);
    }
    ctx->gpr[v0] = 0;
}
