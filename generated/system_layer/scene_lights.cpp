// Scene lights: per-draw light directions and the lighting switch, the plain lights coloured from
// their states, and lights tinted by a material's colour; each set loaded with light commands.
#include "generated/system_layer/scene_records.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace scene;

namespace {

// Fills 16-byte light structures from the scene's light states and appends the commands that load
// them. func_80030EB4 runs once per visible draw and writes the direction bytes into the current
// light array. The material emitter then calls func_800305B0 for plain colours in that same array,
// or func_80030964 for a tinted copy in a colour table. The tinted copy takes its directions from
// the light array, so the directions have to be written first.
constexpr uint32_t kMoveMemLight = 0x03000010;
constexpr uint32_t kNumLight = 0xBC000002;
constexpr uint32_t kSceneLightsSetGeometryMode = 0xB7000000;
constexpr uint32_t kSceneLightsClearGeometryMode = 0xB6000000;
constexpr uint32_t kLighting = 0x00020000;

int64_t light_count(const uint8_t* rdram, int64_t instance) {
    return lw(rdram, light_table(rdram, lw(rdram, addiu(instance, inst::kScene))));
}
// Each pair is two pointers indexed by the buffer byte, which func_8002D93C flips before any of
// these functions run in a draw.
int64_t scene_lights_current(const uint8_t* rdram, int64_t instance, int16_t pair) {
    return lw(rdram, addu(addiu(instance, pair), 4 * lbu(rdram, addiu(instance, inst::kBuffer))));
}
int64_t scene_lights_light_state(const uint8_t* rdram, int64_t instance, int64_t i) {
    return addu(lw(rdram, addiu(instance, inst::kLightStates)), kLightStateSize * i);
}
// The smaller of the instance's light limit and the light's level.
float limited_level(const uint8_t* rdram, int64_t instance, int64_t state) {
    const float limit = lwf(rdram, addiu(instance, inst::kLightLimit));
    const float level = lwf(rdram, addiu(state, 4));
    return limit < level ? limit : level;
}
// A colour byte: the truncated value, or 255 when it is negative.
int64_t colour_byte(int32_t value) { return value < 0 ? 0xFF : value & 0xFF; }

// The command carries the structure's address, not its contents, so the structure must keep its
// values until the list is executed. Light 1 uses index 0x88, giving 0x03880010.
void load_light(uint8_t* rdram, int64_t i, int64_t structure) {
    append_command(rdram, kMoveMemLight | static_cast<uint32_t>(((0x86 + 2 * i) & 0xFF) << 16), lo32(structure));
}
// Fast3D encodes the count as 32 x (directional lights + 1), so 3 gives 0x80000060: two
// directional lights, with the last one loaded acting as ambient.
void light_count_command(uint8_t* rdram, int64_t lights) {
    append_command(rdram, kNumLight, lo32(0x80000000u + 32 * static_cast<uint32_t>(lights)));
}

}  // namespace

// Light directions in the current light array, then G_LIGHTING on (lights) or off (none).
// Frame: outgoing arguments at sp+0, the point (x, y, z) at sp+0x20.
void func_80030EB4(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrameSize = 0x38;
    const int64_t frame = enter_frame(rdram, ctx, kFrameSize);
    const int64_t instance = ctx->gpr[a0];
    const int64_t px = addiu(frame, 0x20), py = addiu(frame, 0x24), pz = addiu(frame, 0x28);
    const int64_t lights = light_count(rdram, instance);
    const auto camera = [&](int k) { return lwf(rdram, addiu(instance, static_cast<int16_t>(inst::kCameraValues + 4 * k))); };
    for (int64_t i = 0; i < lights; ++i) {
        const int64_t state = scene_lights_light_state(rdram, instance, i);
        swf(rdram, px, 0.0f);
        swf(rdram, py, 0.0f);
        // The length of 120 keeps each rotated component within a signed byte. As the point starts
        // on the z axis, the first turn about z leaves it unmoved.
        swf(rdram, pz, 120.0f);
        sw(rdram, addiu(frame, 16), py);
        sw(rdram, addiu(frame, 20), pz);
        set_fpr_s(ctx, 12, lwf(rdram, addiu(state, 0x10)));
        set_fpr_s(ctx, 14, lwf(rdram, addiu(state, 0x14)));
        // The two zeros fill a0 and a1, which o32 reserves when the first two arguments are floats
        // in f12 and f14; the third angle therefore goes in a2 as raw bits.
        call(rdram, ctx, func_8002FD9C, 0u, 0u, mem_read_u32(rdram, addiu(state, 0x18)), lo32(px));
        // The pointers are stored again because a callee may overwrite its stack argument slots.
        sw(rdram, addiu(frame, 16), py);
        sw(rdram, addiu(frame, 20), pz);
        // The first two camera angles are negated and the third is passed with its sign unchanged.
        set_fpr_s(ctx, 12, -camera(3));
        set_fpr_s(ctx, 14, -camera(4));
        call(rdram, ctx, func_8002FF08, 0u, 0u, std::bit_cast<uint32_t>(camera(5)), lo32(px));
        const int64_t light = addu(scene_lights_current(rdram, instance, inst::kLights), 16 * i);
        sb(rdram, addiu(light, 8), trunc_w_s(lwf(rdram, px)));
        sb(rdram, addiu(light, 9), trunc_w_s(lwf(rdram, py)));
        // Only z changes sign on storing: with all angles zero the point stays (0, 0, 120) and is
        // written as 0, 0, -120, the last byte being 0x88.
        sb(rdram, addiu(light, 10), trunc_w_s(-lwf(rdram, pz)));
    }
    // This sets the state for the start of the draw; each material that is drawn sets or clears
    // the same bit again from its own flags.
    append_command(rdram, lights == 0 ? kSceneLightsClearGeometryMode : kSceneLightsSetGeometryMode, kLighting);
    leave_frame(rdram, ctx, frame, kFrameSize);
}

// Plain lights: colours from the light states, limited by light_limit, then the light commands.
void func_800305B0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0];
    const int64_t lights = light_count(rdram, instance);
    for (int64_t i = 0; i < lights; ++i) {
        const int64_t state = scene_lights_light_state(rdram, instance, i);
        const float level = limited_level(rdram, instance, state);
        const int64_t light = addu(scene_lights_current(rdram, instance, inst::kLights), 16 * i);
        for (int c = 0; c < 3; ++c) {
            // A state colour of 200 at level 0.5 gives 100.
            sb(rdram, addiu(light, static_cast<int16_t>(c)),
               colour_byte(trunc_w_s(level * static_cast<float>(lbu(rdram, addiu(state, static_cast<int16_t>(c)))))));
        }
        // The light structure holds its colour twice, at bytes 0 to 2 and 4 to 6, and the
        // microcode expects both copies to agree.
        for (int c = 0; c < 3; ++c) sb(rdram, addiu(light, static_cast<int16_t>(4 + c)), lbu(rdram, addiu(light, static_cast<int16_t>(c))));
        load_light(rdram, i, light);
    }
    light_count_command(rdram, lights);
}

// Lights tinted by a material's colour: a0 instance, a1 group slot, a2 material index, a3 red,
// sp+16 green, sp+20 blue; written to the material's set in the current colour table.
void func_80030964(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0];
    const int64_t indices = lw(rdram, addu(lw(rdram, addiu(instance, inst::kGroupSlots)), 8 * ctx->gpr[a1]));
    // The slot's first word points to a halfword table that maps the material index to its set
    // number in the colour table.
    const int64_t set = lh(rdram, addu(indices, 2 * ctx->gpr[a2]));
    const float material[3] = {static_cast<float>(ctx->gpr[a3] & 0xFF),
                               static_cast<float>(lw(rdram, addiu(ctx->gpr[sp], 16)) & 0xFF),
                               static_cast<float>(lw(rdram, addiu(ctx->gpr[sp], 20)) & 0xFF)};
    const int64_t lights = light_count(rdram, instance);
    const double divisor = ldf(rdram, guest_addr(0x800EBF38));
    const int64_t repeats = lw(rdram, addiu(instance, inst::kGroupCount));
    for (int64_t r = 0; r < repeats; ++r) {
        for (int64_t i = 0; i < lights; ++i) {
            const int64_t state = scene_lights_light_state(rdram, instance, i);
            // Sets lie one after another with one entry per light: set 2 with 3 lights puts light
            // 1 at entry 7, offset 112. Each set has its own storage because the load commands
            // refer to it by address, and a shared one would end up with the last material's
            // colour.
            const int64_t d = addu(scene_lights_current(rdram, instance, inst::kColourTables), 16 * (set * lights + i));
            const float level = limited_level(rdram, instance, state);
            const int64_t light = addu(scene_lights_current(rdram, instance, inst::kLights), 16 * i);
            for (int k = 8; k <= 10; ++k) sb(rdram, addiu(d, static_cast<int16_t>(k)), lbu(rdram, addiu(light, static_cast<int16_t>(k))));
            for (int c = 0; c < 3; ++c) {
                // Both multiplications are done in single precision and only the division in
                // double; regrouping them could change the truncated byte.
                const float tinted = static_cast<float>(lbu(rdram, addiu(state, static_cast<int16_t>(c)))) * level * material[c];
                sb(rdram, addiu(d, static_cast<int16_t>(c)), colour_byte(trunc_w_d(static_cast<double>(tinted) / divisor)));
            }
            for (int c = 0; c < 3; ++c) sb(rdram, addiu(d, static_cast<int16_t>(4 + c)), lbu(rdram, addiu(d, static_cast<int16_t>(c))));
            load_light(rdram, i, d);
        }
    }
    light_count_command(rdram, lights);
}
