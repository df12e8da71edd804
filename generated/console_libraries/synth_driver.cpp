// The synthesizer's driver: opening and closing, building the driver and its voice chains, the
// time-to-samples conversion, the client list and the frame builder.
#include "generated/console_libraries/synth_common.h"

using namespace reg;
using synth::ga;

namespace {

// The clients' time unit in seconds: divisors of the time conversion and of the frame builder.
constexpr uint32_t kTimeDivisor = 0x800F1190;
constexpr uint32_t kFrameTimeDivisor = 0x800F1198;
constexpr int64_t kMaxChunk = 160;

// The client due first: the smallest (due time - current time), the earlier client on a tie.
int64_t first_due_client(const uint8_t* rdram, int64_t record) {
    const int64_t now = lw(rdram, addiu(record, 0x20));
    int64_t best = 0x7FFFFFFF;
    int64_t chosen = lw(rdram, record);
    for (int64_t client = lw(rdram, record); client != 0; client = lw(rdram, client)) {
        const int64_t delta = subu(lw(rdram, addiu(client, 0x10)), now);
        if (delta < best) {
            best = delta;
            chosen = client;
        }
    }
    return chosen;
}

// rate x time in single precision, over the divisor at `divisor`, rounded half up and truncated.
int64_t time_to_samples(const uint8_t* rdram, int64_t rate, int64_t time, uint32_t divisor) {
    const float product = static_cast<float>(static_cast<int32_t>(lo32(rate))) *
                          static_cast<float>(static_cast<int32_t>(lo32(time)));
    const double scaled = static_cast<double>(product) / synth::ldc1(rdram, ga(divisor)) + 0.5;
    return trunc_w_s(static_cast<float>(scaled));
}

}  // namespace

// a0 = driver record, a1 = configuration: opens the synthesizer unless one is open.
void func_800D056C(uint8_t* rdram, recomp_context* ctx) {
    if (synth::driver(rdram) != 0) {
        return;
    }
    sw(rdram, ga(guest_globals::kSynthGlobals), ctx->gpr[a0]);
    func_800D0980(rdram, ctx);
}

// a0 = the record to close: empties its client list and forgets the open synthesizer.
void func_800D0534(uint8_t* rdram, recomp_context* ctx) {
    if (synth::driver(rdram) == 0) {
        return;
    }
    func_800D5E70(rdram, ctx);
    sw(rdram, ga(guest_globals::kSynthGlobals), 0);
}

// a0 = driver record, a1 = time in the clients' unit: v0 = samples, a multiple of 16.
void func_800D05A8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t samples = time_to_samples(rdram, lw(rdram, addiu(ctx->gpr[a0], 0x44)), ctx->gpr[a1], kTimeDivisor);
    ctx->gpr[v0] = sx32(lo32(samples) & 0xFFFFFFF0u);
}

// a0 = driver record, a1 = client: puts the client at the head of the client list, due now.
void func_800D5110(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[a0];
    const int64_t client = ctx->gpr[a1];
    ctx->gpr[a0] = 1;
    shared_empty_function(rdram, ctx);
    sw(rdram, addiu(client, 0x10), lw(rdram, addiu(record, 0x20)));
    sw(rdram, client, lw(rdram, record));
    sw(rdram, record, client);
    ctx->gpr[a0] = ctx->gpr[v0];
    shared_empty_function(rdram, ctx);
}

// a0 = driver record, a1 = configuration: builds the buses, the output filter, the optional
// effect, the physical voices with their filter chains and the parameter records.
void func_800D0980(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 48);
    const int64_t record = ctx->gpr[a0];
    const int64_t config = ctx->gpr[a1];
    const int64_t heap = lw(rdram, addiu(config, 0x14));

    sw(rdram, record, 0);
    sw(rdram, addiu(record, 0x3C), lw(rdram, addiu(config, 0x04)));
    sw(rdram, addiu(record, 0x20), 0);
    sw(rdram, addiu(record, 0x1C), 0);
    sw(rdram, addiu(record, 0x48), kMaxChunk);
    sw(rdram, addiu(record, 0x44), lw(rdram, addiu(config, 0x18)));
    sw(rdram, addiu(record, 0x24), lw(rdram, addiu(config, 0x10)));
    const int64_t voices = lw(rdram, addiu(record, 0x3C));

    const int64_t output = synth::alloc(rdram, ctx, heap, 1, 28);
    ctx->gpr[a0] = output;
    func_800D5E80(rdram, ctx);
    sw(rdram, addiu(record, 0x38), output);

    const int64_t aux = synth::alloc(rdram, ctx, heap, 1, 76);
    sw(rdram, addiu(record, 0x34), aux);
    sw(rdram, addiu(record, 0x40), 1);
    const int64_t aux_sources = synth::alloc(rdram, ctx, heap, voices, 4);
    ctx->gpr[a0] = aux;
    ctx->gpr[a1] = aux_sources;
    ctx->gpr[a2] = voices;
    func_800D5F18(rdram, ctx);

    const int64_t main = synth::alloc(rdram, ctx, heap, 1, 32);
    sw(rdram, addiu(record, 0x30), main);
    const int64_t main_sources = synth::alloc(rdram, ctx, heap, voices, 4);
    ctx->gpr[a0] = main;
    ctx->gpr[a1] = main_sources;
    ctx->gpr[a2] = voices;
    func_800D5EC4(rdram, ctx);

    if (lbu(rdram, addiu(config, 0x1C)) == 0) {
        ctx->gpr[a0] = main;
        ctx->gpr[a1] = 2;
        ctx->gpr[a2] = aux;
        func_800D66C0(rdram, ctx);
    } else {
        ctx->gpr[a0] = record;
        ctx->gpr[a1] = 0;
        ctx->gpr[a2] = config;
        ctx->gpr[a3] = heap;
        func_800D6620(rdram, ctx);
    }

    for (int16_t offset : {0x04, 0x08, 0x14, 0x18, 0x0C, 0x10}) {
        sw(rdram, addiu(record, offset), 0);
    }

    const int64_t voice_array = synth::alloc(rdram, ctx, heap, voices, 220);
    const int64_t factory = lw(rdram, addiu(record, 0x24));
    for (int64_t i = 0; i < voices; i = addiu(i, 1)) {
        const int64_t voice = addu(voice_array, mult(i, 220).lo);
        ctx->gpr[a0] = voice;
        ctx->gpr[a1] = addiu(record, 0x04);
        func_800D0510(rdram, ctx);
        sw(rdram, addiu(voice, 0x08), 0);

        const int64_t loader = addiu(voice, 0x10);
        ctx->gpr[a0] = loader;
        ctx->gpr[a1] = factory;
        ctx->gpr[a2] = heap;
        func_800D5FF4(rdram, ctx);
        ctx->gpr[a0] = loader;
        ctx->gpr[a1] = 1;
        ctx->gpr[a2] = 0;
        func_80026AF0(rdram, ctx);

        const int64_t resampler = addiu(voice, 0x58);
        ctx->gpr[a0] = resampler;
        ctx->gpr[a1] = heap;
        func_800D5F6C(rdram, ctx);
        ctx->gpr[a0] = resampler;
        ctx->gpr[a1] = 1;
        ctx->gpr[a2] = loader;
        func_800D6810(rdram, ctx);

        const int64_t mixer = addiu(voice, 0x8C);
        ctx->gpr[a0] = mixer;
        ctx->gpr[a1] = heap;
        func_800D609C(rdram, ctx);
        ctx->gpr[a0] = mixer;
        ctx->gpr[a1] = 1;
        ctx->gpr[a2] = resampler;
        func_8002776C(rdram, ctx);

        // The aux bus's parameter entry 0x800D6B10 runs this code.
        ctx->gpr[a0] = aux;
        ctx->gpr[a1] = 2;
        ctx->gpr[a2] = mixer;
        func_800D66C0(rdram, ctx);

        sw(rdram, addiu(voice, 0x0C), mixer);
    }

    ctx->gpr[a0] = output;
    ctx->gpr[a1] = 1;
    ctx->gpr[a2] = main;
    func_800D6C20(rdram, ctx);

    const int64_t param_count = lw(rdram, addiu(config, 0x08));
    const int64_t params = synth::alloc(rdram, ctx, heap, param_count, 28);
    sw(rdram, addiu(record, 0x2C), 0);
    for (int64_t i = 0; i < param_count; i = addiu(i, 1)) {
        const int64_t param = addu(params, mult(i, 28).lo);
        sw(rdram, param, lw(rdram, addiu(record, 0x2C)));
        sw(rdram, addiu(record, 0x2C), param);
    }

    sw(rdram, addiu(record, 0x28), heap);
}

// a0 = command buffer, a1 = address of the command-count word, a2 = output buffer, a3 = output
// sample frames: runs the clients that are due within the frame, then pulls the output filter in
// runs of at most 160 frames. v0 = the address after the last command.
void func_800D06E8(uint8_t* rdram, recomp_context* ctx) {
    synth::Frame frame(rdram, ctx, 48);
    const int64_t buffer_halfword = frame.at(0x2A);
    const int64_t commands = ctx->gpr[a0];
    const int64_t count_word = ctx->gpr[a1];
    int64_t output = ctx->gpr[a2];
    const int64_t frames = ctx->gpr[a3];
    const int64_t record = synth::driver(rdram);
    sh(rdram, buffer_halfword, 0);

    if (lw(rdram, record) == 0) {
        sw(rdram, count_word, 0);
        ctx->gpr[v0] = commands;
        return;
    }

    int64_t client = first_due_client(rdram, record);
    sw(rdram, addiu(record, 0x1C), lw(rdram, addiu(client, 0x10)));
    while (subu(lw(rdram, addiu(record, 0x1C)), lw(rdram, addiu(record, 0x20))) < sx32(frames)) {
        sw(rdram, addiu(record, 0x1C), lw(rdram, addiu(record, 0x1C)) & ~int64_t{15});
        ctx->gpr[a0] = client;
        call_indirect(rdram, ctx, lw(rdram, addiu(client, 0x08)));
        const int64_t samples =
            time_to_samples(rdram, lw(rdram, addiu(record, 0x44)), ctx->gpr[v0], kFrameTimeDivisor);
        sw(rdram, addiu(client, 0x10), addu(lw(rdram, addiu(client, 0x10)), samples));
        client = first_due_client(rdram, record);
        sw(rdram, addiu(record, 0x1C), lw(rdram, addiu(client, 0x10)));
    }
    sw(rdram, addiu(record, 0x1C), lw(rdram, addiu(record, 0x1C)) & ~int64_t{15});

    int64_t cmd = commands;
    for (int64_t remaining = sx32(frames); remaining > 0;) {
        const int64_t chunk = lw(rdram, addiu(record, 0x48));
        const int64_t n = chunk < remaining ? chunk : remaining;
        cmd = synth::emit(rdram, cmd, 0x07000000, 0);
        const int64_t out_filter = lw(rdram, addiu(record, 0x38));
        synth::set_param(rdram, ctx, out_filter, 6, output);
        cmd = synth::pull(rdram, ctx, out_filter, buffer_halfword, n, lw(rdram, addiu(record, 0x20)), cmd);
        remaining = subu(remaining, n);
        sw(rdram, addiu(record, 0x20), addu(lw(rdram, addiu(record, 0x20)), n));
        output = addu(output, sll(n, 2));
    }

    sw(rdram, count_word, sra(subu(cmd, commands), 3));
    ctx->gpr[a0] = record;
    func_800D0638(rdram, ctx);
    ctx->gpr[v0] = cmd;
}
