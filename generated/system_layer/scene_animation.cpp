// Scene animation: the instance's fades, then every keyed track of the camera, the lights and the
// nodes evaluated at the instance's frame. Each track kind has a reset, a segment start and a
// frame step handler; the channels keep a value, a velocity and an acceleration (single floats).
#include "generated/system_layer/scene_records.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace scene;

namespace {

// The channel state of one track: values, velocities and accelerations, channel c at +4c.
struct Channels {
    int64_t values, velocities, accelerations;
};

Channels camera_channels(int64_t instance) {
    return {addiu(instance, inst::kCameraValues), addiu(instance, inst::kCameraVelocities),
            addiu(instance, inst::kCameraAccelerations)};
}
int64_t light_entry(const uint8_t* rdram, int64_t instance, int64_t i) {
    return table_entry(rdram, light_table(rdram, lw(rdram, addiu(instance, inst::kScene))), i);
}
int64_t scene_animation_light_state(const uint8_t* rdram, int64_t instance, int64_t i) {
    return addu(lw(rdram, addiu(instance, inst::kLightStates)), kLightStateSize * i);
}
int64_t node_entry(const uint8_t* rdram, int64_t instance, int64_t i) {
    return table_entry(rdram, node_table(rdram, lw(rdram, addiu(instance, inst::kScene))), i);
}
Channels node_channels(const uint8_t* rdram, int64_t instance, int64_t i) {
    const int64_t state = addu(lw(rdram, addiu(instance, inst::kNodeStates)), kNodeStateSize * i);
    return {addiu(state, 0xA8), addiu(state, 0xD0), addiu(state, 0xF8)};
}

void add_to(uint8_t* rdram, int64_t address, float delta) { swf(rdram, address, lwf(rdram, address) + delta); }

// Segment start of channel c from the key data at `data` (velocity, acceleration).
void start_channel(uint8_t* rdram, const Channels& ch, int64_t c, int64_t data) {
    swf(rdram, addu(ch.velocities, 4 * c), lwf(rdram, data));
    swf(rdram, addu(ch.accelerations, 4 * c), lwf(rdram, addiu(data, 4)));
}

// Frame step of channel c with the key data at `data`.
void step_channel(uint8_t* rdram, const Channels& ch, int64_t c, int64_t data, bool linear) {
    const int64_t value = addu(ch.values, 4 * c), velocity = addu(ch.velocities, 4 * c),
                  acceleration = addu(ch.accelerations, 4 * c);
    if (linear) {
        add_to(rdram, value, lwf(rdram, data));
        return;
    }
    swf(rdram, value, lwf(rdram, value) + lwf(rdram, velocity));
    swf(rdram, velocity, lwf(rdram, velocity) + lwf(rdram, acceleration));
    swf(rdram, acceleration, lwf(rdram, acceleration) + lwf(rdram, addiu(data, 8)));
}

// A scalar key: kind at +2, data at +4.
void scalar_start(uint8_t* rdram, int64_t key, const Channels& ch, int64_t c) {
    if (lh(rdram, addiu(key, 2)) == 0) start_channel(rdram, ch, c, addiu(key, 4));
}
void scalar_step(uint8_t* rdram, int64_t key, const Channels& ch, int64_t c) {
    step_channel(rdram, ch, c, addiu(key, 4), lh(rdram, addiu(key, 2)) != 0);
}

// A channel key: mask at +0, kind at +6, per-channel data from +8 (4 or 12 bytes each); the mask
// bits first..last, in ascending order, drive state channels 0.. (bit b drives channel b - first).
void vector_start(uint8_t* rdram, int64_t key, const Channels& ch, int first, int last) {
    if (lh(rdram, addiu(key, 6)) != 0) return;
    const int64_t mask = lw(rdram, key);
    int64_t data = addiu(key, 8);
    for (int b = first; b <= last; ++b) {
        if (((mask >> b) & 1) == 0) continue;
        start_channel(rdram, ch, b - first, data);
        data = addiu(data, 12);
    }
}
void vector_step(uint8_t* rdram, int64_t key, const Channels& ch, int first, int last) {
    const int64_t mask = lw(rdram, key);
    const bool linear = lh(rdram, addiu(key, 6)) != 0;
    int64_t data = addiu(key, 8);
    for (int b = first; b <= last; ++b) {
        if (((mask >> b) & 1) == 0) continue;
        step_channel(rdram, ch, b - first, data, linear);
        data = addiu(data, linear ? 4 : 12);
    }
}

int64_t mask_bits(uint8_t* rdram, recomp_context* ctx, int64_t mask) {
    call(rdram, ctx, func_8002E3B0, lo32(mask));
    return result(ctx);
}

// One track kind's handlers and where its track lies.
struct Track {
    int64_t header;  // the AnimTrack
    bool loops;
    bool channel_keys;
    recomp_func_t reset, start, step;
    bool indexed;  // light and node handlers take the entry index
};

// Evaluates one track at frame t (the handlers take the instance, the key and the index).
void evaluate(uint8_t* rdram, recomp_context* ctx, int64_t instance, int64_t t, const Track& track, int64_t index) {
    const int64_t length = lh(rdram, addiu(track.header, 4));
    if (track.loops && length != 0) {
        if (length < 0) {
            if (t >= length) {
                // Reducing by a negative length would never end.
                fatal_unsupported("func_8002F55C", lo32(track.header), 0x8002F55C, "loop-with-negative-length");
            }
        } else if (t >= length) {
            t %= length;  // the repeated subtraction, in one step
        }
    }
    if (t == 0) {
        if (track.indexed) {
            call(rdram, ctx, track.reset, lo32(instance), lo32(index));
        } else {
            call(rdram, ctx, track.reset, lo32(instance));
        }
        return;
    }
    if (t > length) return;
    const int64_t keys = lh(rdram, addiu(track.header, 6));
    int64_t key = addiu(track.header, 8);
    int64_t previous = 0;
    int64_t k = 0;
    const int16_t time_field = track.channel_keys ? 4 : 0;
    const int16_t kind_field = track.channel_keys ? 6 : 2;
    while (k < keys && lh(rdram, addiu(key, time_field)) < t) {
        previous = lh(rdram, addiu(key, time_field));
        const bool linear = lh(rdram, addiu(key, kind_field)) != 0;
        const int64_t size = track.channel_keys ? 8 + (linear ? 4 : 12) * mask_bits(rdram, ctx, lw(rdram, key))
                                                : (linear ? 8 : 16);
        key = addu(key, size);
        ++k;
    }
    if (t == previous + 1 && k < keys) {
        call(rdram, ctx, track.start, lo32(instance), lo32(key), lo32(index));
    }
    if (keys > 0) {
        call(rdram, ctx, track.step, lo32(instance), lo32(key), lo32(index));
    }
}

constexpr int64_t kLoopMode = 2;

}  // namespace

// Advances a scene instance by one frame: fades, then every track at the instance's frame.
void func_8002F55C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = enter_frame(rdram, ctx, 0x30);
    const int64_t instance = ctx->gpr[a0];
    const auto fade = [&](int16_t value, int16_t step) {
        float v = lwf(rdram, addiu(instance, value)) + lwf(rdram, addiu(instance, step));
        if (v > 1.0f) {
            v = 1.0f;
        } else if (v < 0.0f) {
            v = 0.0f;
        }
        swf(rdram, addiu(instance, value), v);
    };
    fade(inst::kFade, inst::kFadeStep);
    fade(inst::kLightLimit, inst::kLightLimitStep);

    const int64_t file = lw(rdram, addiu(instance, inst::kScene));
    const int64_t t = lw(rdram, addiu(instance, inst::kFrame));
    const int64_t camera = camera_block(rdram, file);
    const int64_t camera_scalar = addiu(camera, 0x2C);
    evaluate(rdram, ctx, instance, t,
             {camera_scalar, lw(rdram, camera_scalar) == kLoopMode, false, func_80030140, func_8002E568, func_8002ECA4,
              false},
             0);
    // The camera's vector track tests the bits of the camera's initial scalar for its loop mode.
    evaluate(rdram, ctx, instance, t,
             {addu(addiu(camera, 0x28), lw(rdram, addiu(camera, 0x28))), lw(rdram, addiu(camera, 0x24)) == kLoopMode,
              true, func_80030078, func_8002E42C, func_8002E8D8, false},
             0);
    const int64_t lights = lw(rdram, light_table(rdram, file));
    for (int64_t i = 0; i < lights; ++i) {
        const int64_t light = light_entry(rdram, instance, i);
        const int64_t scalar = addiu(light, 0x18);
        evaluate(rdram, ctx, instance, t,
                 {scalar, lw(rdram, scalar) == kLoopMode, false, func_800300F8, func_8002E598, func_8002EBF4, true}, i);
        const int64_t vector = addu(addiu(light, 0x14), lw(rdram, addiu(light, 0x14)));
        evaluate(rdram, ctx, instance, t,
                 {vector, lw(rdram, vector) == kLoopMode, true, func_80030164, func_8002E818, func_8002F354, true}, i);
    }
    const int64_t nodes = lw(rdram, node_table(rdram, file));
    for (int64_t i = 0; i < nodes; ++i) {
        const int64_t body = node_body(rdram, node_entry(rdram, instance, i));
        const int64_t scalar = addiu(body, 0x38);
        evaluate(rdram, ctx, instance, t,
                 {scalar, lw(rdram, scalar) == kLoopMode, false, func_800301FC, func_8002E5E0, func_8002ED04, true}, i);
        const int64_t vector = addu(addiu(body, 0x34), lw(rdram, addiu(body, 0x34)));
        evaluate(rdram, ctx, instance, t,
                 {vector, (lw(rdram, vector) & 7) == kLoopMode, true, func_8003024C, func_8002E620, func_8002EDA4, true},
                 i);
    }
    leave_frame(rdram, ctx, frame, 0x30);
}

// v0 = the number of set bits among bits 0-8 of a0.
void func_8002E3B0(uint8_t*, recomp_context* ctx) {
    const uint32_t mask = lo32(ctx->gpr[a0]) & 0x1FF;
    ctx->gpr[v0] = std::popcount(mask);
}

// ---- camera scalar ----
// Reset: the camera scalar from its initial value.
void func_80030140(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0];
    const int64_t camera = camera_block(rdram, lw(rdram, addiu(instance, inst::kScene)));
    swf(rdram, addiu(instance, inst::kCameraValues + 36), lwf(rdram, addiu(camera, 0x24)));
}
// Segment start.
void func_8002E568(uint8_t* rdram, recomp_context* ctx) {
    scalar_start(rdram, ctx->gpr[a1], camera_channels(ctx->gpr[a0]), 9);
}
// Frame step.
void func_8002ECA4(uint8_t* rdram, recomp_context* ctx) {
    scalar_step(rdram, ctx->gpr[a1], camera_channels(ctx->gpr[a0]), 9);
}

// ---- camera vector ----
// Reset: camera channels 0-8 from their initial values.
void func_80030078(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0];
    const int64_t camera = camera_block(rdram, lw(rdram, addiu(instance, inst::kScene)));
    for (int c = 0; c < 9; ++c) {
        swf(rdram, addiu(instance, static_cast<int16_t>(inst::kCameraValues + 4 * c)),
            lwf(rdram, addiu(camera, static_cast<int16_t>(4 * c))));
    }
}
// Segment start.
void func_8002E42C(uint8_t* rdram, recomp_context* ctx) {
    vector_start(rdram, ctx->gpr[a1], camera_channels(ctx->gpr[a0]), 0, 8);
}
// Frame step.
void func_8002E8D8(uint8_t* rdram, recomp_context* ctx) {
    vector_step(rdram, ctx->gpr[a1], camera_channels(ctx->gpr[a0]), 0, 8);
}

// ---- light scalar (a1 index for the reset, a2 for the others) ----
// Reset: the light level from its initial value.
void func_800300F8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0], i = ctx->gpr[a1];
    swf(rdram, addiu(scene_animation_light_state(rdram, instance, i), 4), lwf(rdram, addiu(light_entry(rdram, instance, i), 0x0C)));
}
// Segment start.
void func_8002E598(uint8_t* rdram, recomp_context* ctx) {
    const int64_t state = scene_animation_light_state(rdram, ctx->gpr[a0], ctx->gpr[a2]);
    scalar_start(rdram, ctx->gpr[a1], {addiu(state, 4), addiu(state, 8), addiu(state, 12)}, 0);
}
// Frame step.
void func_8002EBF4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t state = scene_animation_light_state(rdram, ctx->gpr[a0], ctx->gpr[a2]);
    scalar_step(rdram, ctx->gpr[a1], {addiu(state, 4), addiu(state, 8), addiu(state, 12)}, 0);
}

// ---- light vector: direction angles from mask bits 3-5 ----
// Reset: the direction angles and the colour from their initial values.
void func_80030164(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0], i = ctx->gpr[a1];
    const int64_t light = light_entry(rdram, instance, i);
    const int64_t state = scene_animation_light_state(rdram, instance, i);
    for (int c = 0; c < 3; ++c) {
        swf(rdram, addiu(state, static_cast<int16_t>(0x10 + 4 * c)), lwf(rdram, addiu(light, static_cast<int16_t>(4 * c))));
    }
    for (int c = 0; c < 3; ++c) sb(rdram, addiu(state, static_cast<int16_t>(c)), lbu(rdram, addiu(light, static_cast<int16_t>(0x10 + c))));
}
// Segment start.
void func_8002E818(uint8_t* rdram, recomp_context* ctx) {
    const int64_t state = scene_animation_light_state(rdram, ctx->gpr[a0], ctx->gpr[a2]);
    vector_start(rdram, ctx->gpr[a1], {addiu(state, 0x10), addiu(state, 0x1C), addiu(state, 0x28)}, 3, 5);
}
// Frame step.
void func_8002F354(uint8_t* rdram, recomp_context* ctx) {
    const int64_t state = scene_animation_light_state(rdram, ctx->gpr[a0], ctx->gpr[a2]);
    vector_step(rdram, ctx->gpr[a1], {addiu(state, 0x10), addiu(state, 0x1C), addiu(state, 0x28)}, 3, 5);
}

// ---- node scalar ----
// Reset: the node scalar from its initial value.
void func_800301FC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0], i = ctx->gpr[a1];
    const int64_t body = node_body(rdram, node_entry(rdram, instance, i));
    swf(rdram, addiu(node_channels(rdram, instance, i).values, 36), lwf(rdram, addiu(body, 0x24)));
}
// Segment start.
void func_8002E5E0(uint8_t* rdram, recomp_context* ctx) {
    scalar_start(rdram, ctx->gpr[a1], node_channels(rdram, ctx->gpr[a0], ctx->gpr[a2]), 9);
}
// Frame step.
void func_8002ED04(uint8_t* rdram, recomp_context* ctx) {
    scalar_step(rdram, ctx->gpr[a1], node_channels(rdram, ctx->gpr[a0], ctx->gpr[a2]), 9);
}

// ---- node vector ----
// Reset: node channels 0-8 from their initial values.
void func_8003024C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0], i = ctx->gpr[a1];
    const int64_t body = node_body(rdram, node_entry(rdram, instance, i));
    const Channels ch = node_channels(rdram, instance, i);
    for (int c = 0; c < 9; ++c) swf(rdram, addu(ch.values, 4 * c), lwf(rdram, addiu(body, static_cast<int16_t>(4 * c))));
}
// Segment start.
void func_8002E620(uint8_t* rdram, recomp_context* ctx) {
    vector_start(rdram, ctx->gpr[a1], node_channels(rdram, ctx->gpr[a0], ctx->gpr[a2]), 0, 8);
}
// Frame step.
void func_8002EDA4(uint8_t* rdram, recomp_context* ctx) {
    vector_step(rdram, ctx->gpr[a1], node_channels(rdram, ctx->gpr[a0], ctx->gpr[a2]), 0, 8);
}
