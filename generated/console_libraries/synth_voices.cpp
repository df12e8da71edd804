// Binding a driver's voice to a physical voice (stealing one when all are busy) and posting the
// timed parameter updates of a sounding voice to its control filter.
#include "generated/console_libraries/synth_common.h"

using namespace reg;

namespace {

constexpr int64_t kStealOffset = 512;

// A parameter record from the free list, or 0.
int64_t take_param(uint8_t* rdram, recomp_context* ctx) {
    func_800D06B0(rdram, ctx);
    return ctx->gpr[v0];
}

// Posts `param` to `filter` (parameter code 3).
void post(uint8_t* rdram, recomp_context* ctx, int64_t filter, int64_t param) {
    synth::set_param(rdram, ctx, filter, 3, param);
}

// Moves `voice` from its list to the allocated list of `record` and stores it at `out_word`.
void allocate_from(uint8_t* rdram, recomp_context* ctx, int64_t record, int64_t voice, int64_t out_word) {
    sw(rdram, out_word, voice);
    ctx->gpr[a0] = voice;
    func_800D04E0(rdram, ctx);
    ctx->gpr[a0] = voice;
    ctx->gpr[a1] = addiu(record, 0x0C);
    func_800D0510(rdram, ctx);
}

// The head of an update for `voice`: v0 of the record taken, or 0 when the voice is unbound or
// no record is free.
int64_t begin_update(uint8_t* rdram, recomp_context* ctx, int64_t record, int64_t voice, int64_t type) {
    const int64_t physical = lw(rdram, addiu(voice, 0x08));
    if (physical == 0) {
        return 0;
    }
    const int64_t param = take_param(rdram, ctx);
    if (param == 0) {
        return 0;
    }
    sh(rdram, addiu(param, 0x08), type);
    sw(rdram, param, 0);
    sw(rdram, addiu(param, 0x04), addu(lw(rdram, addiu(record, 0x1C)), lw(rdram, addiu(physical, 0xD8))));
    return param;
}

// Posts `param` to the control filter of the voice's physical voice.
void finish_update(uint8_t* rdram, recomp_context* ctx, int64_t voice, int64_t param) {
    post(rdram, ctx, lw(rdram, addiu(lw(rdram, addiu(voice, 0x08)), 0x0C)), param);
}

}  // namespace

// a0 = driver record, a1 = address of the word receiving the chosen physical voice, a2 = priority:
// a released or free voice when there is one (v0 = 0), else the allocated voice to steal (v0 = 1),
// else nothing (v0 = 0).
void func_800D5160(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[a0];
    const int64_t out_word = ctx->gpr[a1];
    const int64_t released = lw(rdram, addiu(record, 0x14));
    if (released != 0) {
        allocate_from(rdram, ctx, record, released, out_word);
        ctx->gpr[v0] = 0;
        return;
    }
    const int64_t free_voice = lw(rdram, addiu(record, 0x04));
    if (free_voice != 0) {
        allocate_from(rdram, ctx, record, free_voice, out_word);
        ctx->gpr[v0] = 0;
        return;
    }
    int64_t threshold = static_cast<int16_t>(ctx->gpr[a2]);
    int64_t found = 0;
    for (int64_t voice = lw(rdram, addiu(record, 0x0C)); voice != 0; voice = lw(rdram, voice)) {
        const int64_t priority = lh(rdram, addiu(lw(rdram, addiu(voice, 0x08)), 0x16));
        if (threshold < priority) {
            continue;
        }
        if (lw(rdram, addiu(voice, 0xD8)) == 0) {
            sw(rdram, out_word, voice);
            found = 1;
            threshold = priority;
        }
    }
    ctx->gpr[v0] = found;
}

// a0 = driver record, a1 = voice, a2 = voice configuration: binds the voice to a physical voice,
// fading out and stopping a stolen one first. v0 = 1 when bound.
void func_800D5248(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 40);
    const int64_t chosen_word = frame.at(0x1C);
    const int64_t record = ctx->gpr[a0];
    const int64_t voice = ctx->gpr[a1];
    const int64_t config = ctx->gpr[a2];

    sh(rdram, addiu(voice, 0x16), lh(rdram, config));
    sw(rdram, addiu(voice, 0x0C), 0);
    sh(rdram, addiu(voice, 0x1A), lbu(rdram, addiu(config, 0x04)));
    sh(rdram, addiu(voice, 0x14), 0);
    sw(rdram, addiu(voice, 0x08), 0);
    sh(rdram, addiu(voice, 0x18), lh(rdram, addiu(config, 0x02)));

    sw(rdram, chosen_word, 0);
    ctx->gpr[a0] = record;
    ctx->gpr[a1] = chosen_word;
    ctx->gpr[a2] = lh(rdram, config);
    func_800D5160(rdram, ctx);
    const int64_t steal = ctx->gpr[v0];
    const int64_t physical = lw(rdram, chosen_word);
    if (physical == 0) {
        ctx->gpr[v0] = 0;
        return;
    }
    const int64_t control = lw(rdram, addiu(physical, 0x0C));
    if (steal == 0) {
        sw(rdram, addiu(physical, 0xD8), 0);
    } else {
        sw(rdram, addiu(physical, 0xD8), kStealOffset);
        sw(rdram, addiu(lw(rdram, addiu(physical, 0x08)), 0x08), 0);
        const int64_t fade = take_param(rdram, ctx);
        if (fade != 0) {
            sh(rdram, addiu(fade, 0x08), 11);
            sw(rdram, addiu(fade, 0x0C), 0);
            sw(rdram, addiu(fade, 0x04), lw(rdram, addiu(record, 0x1C)));
            sw(rdram, addiu(fade, 0x10), addiu(lw(rdram, addiu(physical, 0xD8)), -64));
            post(rdram, ctx, control, fade);
        }
        const int64_t stop = take_param(rdram, ctx);
        if (stop != 0) {
            sh(rdram, addiu(stop, 0x08), 15);
            sw(rdram, stop, 0);
            sw(rdram, addiu(stop, 0x04), addu(lw(rdram, addiu(physical, 0xD8)), lw(rdram, addiu(record, 0x1C))));
            post(rdram, ctx, control, stop);
        }
    }
    sw(rdram, addiu(physical, 0x08), voice);
    sw(rdram, addiu(voice, 0x08), physical);
    ctx->gpr[v0] = 1;
}

// a0 = driver record, a1 = voice: posts a stop (type 15).
void func_800D5390(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 32);
    const int64_t voice = ctx->gpr[a1];
    const int64_t param = begin_update(rdram, ctx, ctx->gpr[a0], voice, 15);
    if (param != 0) {
        finish_update(rdram, ctx, voice, param);
    }
}

// a0 = driver record, a1 = voice, a2 = pan: posts a pan change (type 12).
void func_800D5560(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 32);
    const int64_t voice = ctx->gpr[a1];
    const int64_t pan = ctx->gpr[a2] & 0xFF;
    const int64_t param = begin_update(rdram, ctx, ctx->gpr[a0], voice, 12);
    if (param != 0) {
        sw(rdram, addiu(param, 0x0C), pan);
        finish_update(rdram, ctx, voice, param);
    }
}

// a0 = driver record, a1 = voice, a2 = pitch ratio (single-precision bits): posts type 7.
void func_800D56E0(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 32);
    const int64_t voice = ctx->gpr[a1];
    const int64_t ratio = ctx->gpr[a2];
    const int64_t param = begin_update(rdram, ctx, ctx->gpr[a0], voice, 7);
    if (param != 0) {
        sw(rdram, addiu(param, 0x0C), ratio);
        finish_update(rdram, ctx, voice, param);
    }
}

// a0 = driver record, a1 = voice, a2 = wave table, a3 = pitch ratio bits; sp+16 volume, sp+20
// pan, sp+24 effect mix, sp+28 attack time: posts a start with parameters (type 13).
void func_800D55F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t caller_sp = ctx->gpr[sp];
    const int64_t volume = lw(rdram, addiu(caller_sp, 16));
    const int64_t pan = lw(rdram, addiu(caller_sp, 20));
    const int64_t mix = lw(rdram, addiu(caller_sp, 24));
    const int64_t attack = lw(rdram, addiu(caller_sp, 28));
    synth::Frame frame(rdram, ctx, 32);
    const int64_t record = ctx->gpr[a0];
    const int64_t voice = ctx->gpr[a1];
    const int64_t wave = ctx->gpr[a2];
    const int64_t ratio = ctx->gpr[a3];
    const int64_t param = begin_update(rdram, ctx, record, voice, 13);
    if (param == 0) {
        return;
    }
    sh(rdram, addiu(param, 0x0A), lh(rdram, addiu(voice, 0x1A)));
    sb(rdram, addiu(param, 0x12), pan);
    sb(rdram, addiu(param, 0x13), mix);
    sh(rdram, addiu(param, 0x10), volume);
    sw(rdram, addiu(param, 0x0C), ratio);
    ctx->gpr[a0] = record;
    ctx->gpr[a1] = attack;
    func_800D05A8(rdram, ctx);
    sw(rdram, addiu(param, 0x14), ctx->gpr[v0]);
    sw(rdram, addiu(param, 0x18), wave);
    finish_update(rdram, ctx, voice, param);
}
