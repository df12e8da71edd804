// The scene and stage models shown over the field in one-player play: scene files loaded into
// the gameplay buffer and drawn while the scene is enabled, the stage model with its scale and
// place, and the free space of the frame's vertex area.
#include "generated/game_shell/shell_hooks.h"
#include "generated/gameplay_drivers/play_record.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

constexpr uint32_t kSceneModelsSceneModel = guest_globals::kSceneModel;
constexpr uint32_t kSceneDrawn = guest_globals::kFinishTimerEnable;  // the finish timer runs once the scene shows
constexpr uint32_t kSceneTimer = guest_globals::kFinishDelay;
constexpr uint32_t kStageFile = 0x80103450;      // word: image of the stage file
constexpr uint32_t kStageFileReference = 0x8010344C;
constexpr uint32_t kSceneModelsStageModel = 0x80103454;
constexpr uint32_t kSceneModelsStageModelActive = guest_globals::kStageModelActive;
constexpr uint32_t kStageModelX = 0x8013FADA;
constexpr uint32_t kStageXTable = 0x800E9166;
constexpr uint32_t kStageScale = 0x800F1118;
constexpr uint32_t kSceneModelsScaleMatrix = 0x80161540;
constexpr uint32_t kTranslationMatrix = 0x801309A8;
constexpr uint32_t kSceneModelsMusicPlayer2 = 0x80108828;
constexpr uint32_t kSceneModelsVertexAreaBase = 0x8013DCFC;
constexpr uint32_t kPlayer1ModelShown = 0x80110220 + kModelShown;
constexpr int16_t kSceneModelsFinishState = 0x1680;
constexpr int16_t kSceneModelsFinishRate = 0x1688;

uint32_t scene_models_bits(float f) { return std::bit_cast<uint32_t>(f); }
int64_t scene_models_players(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kPlayerCount)); }
int64_t scene_models_mode(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kGameMode)); }

// Relocates the scene file `image` (with its one reference, held in a word of this frame when
// `reference_word` is 0) at the gameplay buffer's top rounded up to 16; returns the model and
// leaves the buffer top and the heap top just past it.
int64_t load_into_buffer(uint8_t* rdram, recomp_context* ctx, int64_t image, int64_t reference, int64_t reference_word) {
    const int64_t d = sx32(lo32(addiu(lw(rdram, g(guest_globals::kLevelHeapMark)), 15)) & ~uint32_t{15});
    sw(rdram, g(guest_globals::kLevelHeapMark), d);
    sw(rdram, g(guest_globals::kHeapTop), d);
    ctx->gpr[reg::sp] = addiu(ctx->gpr[reg::sp], -32);
    const int64_t frame = ctx->gpr[reg::sp];
    const int64_t size_word = addiu(frame, 24);
    if (reference_word == 0) {
        reference_word = addiu(frame, 28);
        sw(rdram, reference_word, reference);
    }
    sw(rdram, size_word, 0);
    sw(rdram, addiu(frame, 16), size_word);
    const int64_t model = call(rdram, ctx, func_8002CF70, d, image, reference_word, 1);
    const int64_t top = addu(lw(rdram, g(guest_globals::kLevelHeapMark)), lw(rdram, size_word));
    ctx->gpr[reg::sp] = addiu(frame, 32);
    sw(rdram, g(guest_globals::kLevelHeapMark), top);
    sw(rdram, g(guest_globals::kHeapTop), top);
    return model;
}

}  // namespace

// Loads the scene file a0 (with its reference a1) in one-player games; two players only mark the
// scene drawn.
void func_800C3AD8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t image = ctx->gpr[reg::a0];
    const int64_t reference = ctx->gpr[reg::a1];
    call(rdram, ctx, func_80071DD8, 0);
    if (scene_models_players(rdram) == 2) {
        sb(rdram, g(kSceneDrawn), 1);
        return;
    }
    if (lbu(rdram, g(guest_globals::kSceneEnabled)) == 2 && scene_models_players(rdram) == 1 && scene_models_mode(rdram) != 4 && scene_models_mode(rdram) != 10) {
        call(rdram, ctx, func_8007ACFC, g(kSceneModelsMusicPlayer2));
    }
    // Scene loads keep no limit of their own; the relocation checks the file.
    sw(rdram, g(kSceneModelsSceneModel), load_into_buffer(rdram, ctx, image, reference, 0));
    sb(rdram, g(kSceneDrawn), 0);
    sw(rdram, g(kSceneTimer), scene_models_mode(rdram) == 1 ? 220 : 150);
}

// Draws the scene model in one-player games while the scene is enabled; its end in finish
// state 6 speeds the finish up.
void func_800C3C10(uint8_t* rdram, recomp_context* ctx) {
    if (scene_models_players(rdram) != 1 || scene_models_mode(rdram) == 4 || lbu(rdram, g(guest_globals::kSceneEnabled)) == 0) {
        return;
    }
    sb(rdram, addiu(current_record(rdram), kModelShown), 1);
    sb(rdram, g(kSceneDrawn), 1);
    const int64_t done = call(rdram, ctx, func_8002D93C, lw(rdram, g(kSceneModelsSceneModel)), lh(rdram, g(guest_globals::kFrameSteps)), 0, 0);
    if (done != 0 && lbu(rdram, addiu(current_record(rdram), kSceneModelsFinishState)) == 6) {
        sb(rdram, addiu(current_record(rdram), kSceneModelsFinishRate), 96);
    }
}

// Loads stage model a0 (low byte) in one-player games outside game mode 3.
void func_800C3DE4(uint8_t* rdram, recomp_context* ctx) {
    if (scene_models_players(rdram) != 1 || scene_models_mode(rdram) == 3) {
        return;
    }
    sh(rdram, g(kStageModelX), lh(rdram, addu(g(kStageXTable), sll(ctx->gpr[reg::a0] & 0xFF, 1))));
    sb(rdram, g(kPlayer1ModelShown), 1);
    sb(rdram, g(kSceneModelsStageModelActive), 1);
    const int64_t model = load_into_buffer(rdram, ctx, lw(rdram, g(kStageFile)), 0, g(kStageFileReference));
    sw(rdram, g(kSceneModelsStageModel), model);
    sb(rdram, addiu(model, 72), 0);
    sb(rdram, addiu(model, 73), 0);
    sb(rdram, addiu(model, 74), 1);
    sw(rdram, addiu(model, 0x24), 0);
    sw(rdram, addiu(model, 0x28), 0);
    sw(rdram, addiu(model, 0x2C), 0);
    sw(rdram, addiu(model, 0x270), scene_models_bits(33.0f));
}

// Draws the stage model, scaled and placed, inside its interface span; its end retires it.
void func_800C3CEC(uint8_t* rdram, recomp_context* ctx) {
    if (scene_models_players(rdram) != 1 || lbu(rdram, g(kSceneModelsStageModelActive)) == 0) {
        return;
    }
    const int64_t s = lw(rdram, g(kStageScale));
    sb(rdram, g(kPlayer1ModelShown), 1);
    call(rdram, ctx, func_800D4510, g(kSceneModelsScaleMatrix), s, s, s);
    const uint32_t x = scene_models_bits(static_cast<float>(static_cast<int32_t>(lh(rdram, g(kStageModelX)))));
    call(rdram, ctx, func_800D4070, g(kTranslationMatrix), x, scene_models_bits(-285.0f), scene_models_bits(0.0f));
    if (scene_models_mode(rdram) == 2) {
        call(rdram, ctx, func_800D4070, g(kTranslationMatrix), x, scene_models_bits(-350.0f), scene_models_bits(0.0f));
    }
    if (scene_models_mode(rdram) != 3) {
        shell::ui_tag_begin_hook_site(rdram, ctx, 0x800C3DC0, 1);
    }
    const int64_t done = call(rdram, ctx, func_8002D93C, lw(rdram, g(kSceneModelsStageModel)), lh(rdram, g(guest_globals::kFrameSteps)),
                              g(kSceneModelsScaleMatrix), g(kTranslationMatrix));
    shell::ui_tag_end_hook_site(rdram, ctx, 0x800C3DC0);  // closed even where none was opened
    if (done != 0) {
        sb(rdram, g(kSceneModelsStageModelActive), 0);
    }
}

// v0 = free 16-byte vertices left in the frame's vertex area.
void func_800CD350(uint8_t* rdram, recomp_context* ctx) {
    const int64_t size = scene_models_players(rdram) == 2 ? 0x24000 : 0xE000;
    set_v0(ctx, sra(addu(subu(lw(rdram, g(kSceneModelsVertexAreaBase)), lw(rdram, g(guest_globals::kFramePoolTop))), size), 4));
}
