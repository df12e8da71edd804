// The one-player models of play: the loading of the figure textures and the two opponent models
// chosen by the round and the player's setting, the tinted backdrop plane under the field, and
// the opponent model's placement, animation and hand-over to the model that follows it.
#include "generated/drawing_passes/model_relocation.h"
#include "generated/drawing_passes/pass_kit.h"
#include "runtime/fatal.h"

using namespace gameplay;
using namespace gameplay::passes;

namespace {

constexpr uint32_t kFigureArchive = 0x7D6C00;
constexpr uint32_t kOnePlayerModelsBackdropTextures[4] = {0x80135ACC, 0x80136234, 0x801369E0, 0x80137150};
constexpr uint32_t kOpponentTexture = 0x8013F344;
constexpr uint32_t kOpponentSources[2] = {0x8013FAAC, 0x8013FAB4};
constexpr uint32_t kOpponentModel = 0x8013FAB0;
constexpr uint32_t kOpponentModelNext = 0x8013FAB8;
constexpr uint32_t kOnePlayerModelsSizeClass = 0x8015F4F0;       // byte: 0, 1 or 2
constexpr uint32_t kOnePlayerModelsPlayerSetting = 0x80113322;   // signed byte: player 1's setting
constexpr uint32_t kOnePlayerModelsTextureEntries = 0x800E9128;
constexpr uint32_t kFirstModelEntries[3] = {0x800E9130, 0x800E9138, 0x800E9140};
constexpr uint32_t kSecondModelEntries = 0x800E9148;
constexpr uint32_t kOnePlayerModelsBackdropColours = 0x800E9150;  // 7 x RGB
constexpr uint32_t kOnePlayerModelsModelMatrix = 0x80161540;
constexpr uint32_t kOnePlayerModelsPlacementMatrix = 0x801309A8;
constexpr uint32_t kDepthFactor = 0x800F1108;      // double
constexpr uint32_t kSizeScales = 0x800F1110;       // floats for size classes 1 and 2
constexpr int16_t kViewOffsetZ = 0x2420;
constexpr int16_t kViewZOffset = 0x243C;
constexpr int16_t kOnePlayerModelsFinishState = 5760;
constexpr int16_t kOnePlayerModelsFinishRate = 5768;

uint32_t one_player_models_bits(float f) { return std::bit_cast<uint32_t>(f); }

int64_t size_class(const uint8_t* rdram, const char* routine, uint32_t address) {
    const int64_t c = lbu(rdram, g(kOnePlayerModelsSizeClass));
    if (c > 2) {
        // No game writes another class; its table and scale would be undefined.
        fatal_unsupported(routine, static_cast<uint32_t>(c), address, "opponent-size-class");
    }
    return c;
}

// The opponent index: the round's fifth, one place further from the player's own setting on.
int64_t opponent_index(const uint8_t* rdram) { return div32(lh(rdram, g(guest_globals::kRoundLevel)), 5).lo; }

}  // namespace

// Loads, in one-player games, the four backdrop textures and the two opponent models of the
// round, then opens the gameplay buffer behind them.
void func_800BA25C(uint8_t* rdram, recomp_context* ctx) {
    if (lh(rdram, g(guest_globals::kPlayerCount)) != 1) {
        return;
    }
    if (lw(rdram, g(guest_globals::kFrameSerial)) == 1) {
        call(rdram, ctx, func_80029760, g(0x800F0B54));
        sb(rdram, g(guest_globals::kBackdropEnabled), 0);
    }
    call(rdram, ctx, func_80029760, g(0x800F0B7C));
    for (int k = 0; k < 4; ++k) {
        sw(rdram, g(kOnePlayerModelsBackdropTextures[k]), call(rdram, ctx, func_8002A8B4, kFigureArchive, 9 + k, 0));
    }
    int64_t k = opponent_index(rdram) & 0xFF;
    // The setting byte compares signed here (the backdrop plane compares it unsigned).
    if (k >= lb(rdram, g(kOnePlayerModelsPlayerSetting))) {
        k = addiu(k, 1);
    }
    const uint32_t first_entries = kFirstModelEntries[size_class(rdram, "func_800BA25C", 0x800BA25C)];
    align_heap_top(rdram);
    sw(rdram, g(kOpponentTexture), call(rdram, ctx, func_8002A100, lbu(rdram, addu(g(kOnePlayerModelsTextureEntries), k))));
    align_heap_top(rdram);
    sw(rdram, g(kOpponentSources[0]), call(rdram, ctx, func_8002A0C0, lbu(rdram, addu(g(first_entries), k))));
    align_heap_top(rdram);
    sw(rdram, g(kOpponentSources[1]), call(rdram, ctx, func_8002A0C0, lbu(rdram, addu(g(kSecondModelEntries), k))));
    const uint32_t models[2] = {kOpponentModel, kOpponentModelNext};
    for (int n = 0; n < 2; ++n) {
        const int64_t top = n == 0 ? align_heap_top(rdram) : lw(rdram, g(guest_globals::kHeapTop));
        const Relocated loaded = relocate_model(rdram, ctx, top, lw(rdram, g(kOpponentSources[n])), g(kOpponentTexture));
        sw(rdram, g(models[n]), loaded.model);
        sw(rdram, g(guest_globals::kHeapTop), addu(lw(rdram, g(guest_globals::kHeapTop)), loaded.size));
    }
    reset_model(rdram, lw(rdram, g(kOpponentModel)), 0, 0);
    reset_model(rdram, lw(rdram, g(kOpponentModelNext)), 1, 1);
    const int64_t top = lw(rdram, g(guest_globals::kHeapTop));
    sw(rdram, g(guest_globals::kLevelHeapMark), top);
    sw(rdram, g(guest_globals::kGameplayBufferBase), top);
    call(rdram, ctx, func_80029760, g(0x800F0BA8), g(kOpponentModelNext), 1, g(guest_globals::kLevelHeapMark));
}

// The backdrop plane of one-player games: four textured 320 x 320 quads around the origin,
// tinted with the opponent's colour.
void func_800B9300(uint8_t* rdram, recomp_context*) {
    if (lbu(rdram, g(guest_globals::kBackdropEnabled)) == 0 || lh(rdram, g(guest_globals::kPlayerCount)) != 1) {
        return;
    }
    int64_t v = opponent_index(rdram);
    // The setting byte compares unsigned here: a negative setting never skips.
    if (lo32(v) >= lo32(lb(rdram, g(kOnePlayerModelsPlayerSetting)))) {
        v = addiu(v, 1);
    }
    const int64_t colour = addu(g(kOnePlayerModelsBackdropColours), mult(divu(v, 7).hi, 3).lo);
    const int64_t r = lbu(rdram, colour), gr = lbu(rdram, addiu(colour, 1)), b = lbu(rdram, addiu(colour, 2));
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xFC121824, 0xFF33FFFF);
    append_command(rdram, 0xB900031D, 0x00504240);
    append_command(rdram, 0xB6000000, 0x001F3205);
    append_command(rdram, 0xB7000000, 0x00000004);

    struct Quad {
        uint32_t texture;
        int16_t corner[4][4];  // x, y, s, t
    };
    static constexpr Quad kQuads[4] = {
        {0x80137150, {{-320, -320, 0, 2048}, {0, -320, 2048, 2048}, {0, 0, 2048, 0}, {-320, 0, 0, 0}}},
        {0x80136234, {{0, -320, 0, 2048}, {320, -320, 0, 0}, {320, 0, 2048, 0}, {0, 0, 2048, 2048}}},
        {0x801369E0, {{-320, 0, 0, 2048}, {0, 0, 0, 0}, {0, 320, 2048, 0}, {-320, 320, 2048, 2048}}},
        {0x80135ACC, {{0, 0, 0, 2048}, {320, 0, 2048, 2048}, {320, 320, 2048, 0}, {0, 320, 0, 0}}},
    };
    for (const Quad& q : kQuads) {
        append_command(rdram, 0xFD700000, lo32(lw(rdram, g(q.texture))));
        append_command(rdram, 0xF5700000, 0x07000000);
        append_command(rdram, 0xE6000000, 0);
        append_command(rdram, 0xF3000000, 0x071FF200);
        append_command(rdram, 0xE7000000, 0);
        append_command(rdram, 0xF5680800, 0);
        append_command(rdram, 0xF2000000, 0x0007C07C);
        const int64_t base = vertex_cursor(rdram);
        append_command(rdram, 0x04300040, lo32(base));
        append_command(rdram, 0xBF000000, 0x00000A14);
        append_command(rdram, 0xBF000000, 0x02141E00);
        for (int k = 0; k < 4; ++k) {
            put_vertex(rdram, addiu(base, static_cast<int16_t>(16 * k)), q.corner[k][0], q.corner[k][1], 0, q.corner[k][2],
                       q.corner[k][3], r, gr, b, 255);
        }
        advance_vertices(rdram, 4);
    }
}

// The opponent model: placed behind the field along the view, scaled by its size class, its
// animation advanced and drawn; at its end it loops, hands over to the next model or stops.
void func_800BA084(uint8_t* rdram, recomp_context* ctx) {
    call(rdram, ctx, func_800D3F00, g(kOnePlayerModelsModelMatrix));
    int64_t record = current_record(rdram);
    const float offsets = std::bit_cast<float>(lo32(lw(rdram, addiu(record, kViewZOffset)))) +
                          std::bit_cast<float>(lo32(lw(rdram, addiu(record, kViewOffsetZ))));
    const double depth = std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, g(kDepthFactor))));
    const float z = static_cast<float>(-1024.0 - static_cast<double>(offsets) * depth);
    call(rdram, ctx, func_800D4070, g(kOnePlayerModelsPlacementMatrix), 0, 0, one_player_models_bits(z));

    const int64_t model = lw(rdram, g(kOpponentModel));
    const int64_t next = lw(rdram, g(kOpponentModelNext));
    const int64_t cls = size_class(rdram, "func_800BA084", 0x800BA084);
    uint32_t scale = cls == 0 ? one_player_models_bits(1.0f) : lo32(lw(rdram, g(kSizeScales + 4 * static_cast<uint32_t>(cls - 1))));
    if (next != model) {
        scale = one_player_models_bits(1.0f);
    }
    sw(rdram, g(kOnePlayerModelsPlacementMatrix), scale);
    sw(rdram, g(kOnePlayerModelsPlacementMatrix + 20), scale);
    sw(rdram, g(kOnePlayerModelsPlacementMatrix + 40), one_player_models_bits(1.0f));

    int64_t frames = lh(rdram, g(guest_globals::kFrameSteps));
    if (lbu(rdram, addiu(current_record(rdram), kOnePlayerModelsFinishState)) == 4 && next != model) {
        frames = mult(frames, 6).lo;
    }
    if (model == 0) {
        return;
    }
    if (call(rdram, ctx, func_8002D93C, model, frames, g(kOnePlayerModelsModelMatrix), g(kOnePlayerModelsPlacementMatrix)) == 0) {
        return;
    }
    record = current_record(rdram);
    if (lw(rdram, g(kOpponentModelNext)) == lw(rdram, g(kOpponentModel))) {
        sb(rdram, addiu(record, kOnePlayerModelsFinishRate), 48);
        sw(rdram, g(kOpponentModel), 0);
        return;
    }
    if (call(rdram, ctx, func_800B9090) != 0 && lbu(rdram, addiu(current_record(rdram), kOnePlayerModelsFinishState)) == 4) {
        sw(rdram, g(kOpponentModel), lw(rdram, g(kOpponentModelNext)));
    }
    sw(rdram, addiu(lw(rdram, g(kOpponentModel)), 36), 0);
}
