// The special level of the current record: kept in range, the player's request to use it, the
// banner that shows it (a model in one-player games, a textured square per player in two-player
// games) and the dispatch that starts the stocked action.
#include "generated/gameplay_drivers/play_record.h"
#include "generated/system_layer/system_layer.h"

using namespace gameplay;
using namespace gameplay::record;

namespace {

constexpr uint32_t kStockedActionBannerModelMatrix = 0x80161540;
constexpr uint32_t kStockedActionBannerPlacementMatrix = 0x801309A8;
constexpr uint32_t kBannerCentreX = 0x800E9186;  // s16 per player number, from player 1 at +2
constexpr uint32_t kBannerCentreY = 0x800E918A;
constexpr uint32_t kBannerTexture = 0x801317A0;  // word: 32 x 32 RGBA16 texture of the two-player banner

uint32_t stocked_action_banner_float_bits(float f) { return std::bit_cast<uint32_t>(f); }

int64_t special_level(const uint8_t* rdram) { return lb(rdram, addiu(current_record(rdram), kSpecialLevel)); }
void set_special_level(uint8_t* rdram, int64_t level) { sb(rdram, addiu(current_record(rdram), kSpecialLevel), level); }

// The one-player banner: the level's model, faded by the play fade level.
void draw_banner_model(uint8_t* rdram, recomp_context* ctx, int64_t level) {
    call(rdram, ctx, func_8006FE64, 240, 160, 320, 240);
    const int64_t fade = lh(rdram, g(guest_globals::kPlayFadeLevel));
    if (fade == 0) {
        return;
    }
    const int64_t model = lw(rdram, addu(g(guest_globals::kBannerModels), sll(level, 2)));
    sb(rdram, addiu(model, 0x4A), 1);
    const float shade = fade == 255 ? 0.0f : 1.0f - static_cast<float>(static_cast<int32_t>(fade)) / 255.0f;
    sw(rdram, addiu(model, 0x28), stocked_action_banner_float_bits(shade));
    call(rdram, ctx, func_800D3F00, g(kStockedActionBannerModelMatrix));
    call(rdram, ctx, func_800D4070, g(kStockedActionBannerPlacementMatrix), stocked_action_banner_float_bits(0.0f), stocked_action_banner_float_bits(0.0f), stocked_action_banner_float_bits(-2054.0f));
    if (lh(rdram, g(guest_globals::kGameMode)) == 3) {
        call(rdram, ctx, func_800D4070, g(kStockedActionBannerPlacementMatrix), stocked_action_banner_float_bits(-1068.0f), stocked_action_banner_float_bits(768.0f),
             stocked_action_banner_float_bits(-2054.0f));
    }
    if (call(rdram, ctx, func_8002D93C, model, lh(rdram, g(guest_globals::kFrameSteps)), g(kStockedActionBannerModelMatrix),
             g(kStockedActionBannerPlacementMatrix)) != 0) {
        sw(rdram, addiu(model, 0x24), stocked_action_banner_float_bits(0.0f));
    }
}

}  // namespace

// The special-level pass of the current record: clamps the level, consumes a request, shows
// the level of a running action and draws the banner.
void func_800C78A0(uint8_t* rdram, recomp_context* ctx) {
    if (special_level(rdram) >= 6) {
        set_special_level(rdram, 5);
    }
    if (lh(rdram, g(guest_globals::kGameMode)) == 4) {
        return;
    }
    if (lbu(rdram, addiu(current_record(rdram), kSpecialRequest)) != 0) {
        call(rdram, ctx, func_800C719C);
        sb(rdram, addiu(current_record(rdram), kSpecialRequest), 0);
    }
    const int64_t record = current_record(rdram);
    if (lhu(rdram, addiu(record, kCountdown)) != 0) {
        set_special_level(rdram, 3);
    }
    if (lbu(rdram, addiu(record, kTimedPhaseTimer)) != 0) {
        if (lbu(rdram, addiu(record, kTimedPhaseKind)) == 2) {
            set_special_level(rdram, 0);
        }
        if (lbu(rdram, addiu(record, kTimedPhaseKind)) == 3) {
            set_special_level(rdram, 4);
        }
    }
    const int64_t level = special_level(rdram);
    if (level == -1) {
        return;
    }
    if (lh(rdram, g(guest_globals::kPlayerCount)) == 2) {
        call(rdram, ctx, func_800C7300, 240);
        return;
    }
    draw_banner_model(rdram, ctx, level);
}

// Starts the stocked special action when the player is idle and the clock runs, and empties the
// stock; in two-player games every level starts the timed phase of kind 2.
void func_800C719C(uint8_t* rdram, recomp_context* ctx) {
    if (special_level(rdram) == -1) {
        return;
    }
    if (call(rdram, ctx, func_800B9090) != 0) {
        return;
    }
    const int64_t record = current_record(rdram);
    if (lbu(rdram, addiu(record, kPlayState)) != 0 || lbu(rdram, g(guest_globals::kSceneEnabled)) != 0 ||
        lh(rdram, addiu(record, kClockRunning)) == 0) {
        return;
    }
    if (lh(rdram, g(guest_globals::kPlayerCount)) == 2) {
        call(rdram, ctx, func_800C6B74, 2);
        set_special_level(rdram, -1);
        return;
    }
    switch (special_level(rdram) & 0xFF) {
        case 0: call(rdram, ctx, func_800C6B74, 2); break;
        case 1: call(rdram, ctx, func_800C6BE0); break;
        case 2: call(rdram, ctx, func_800C5CFC, 1); break;
        case 3: call(rdram, ctx, func_800C51F0); break;
        case 4: call(rdram, ctx, func_800C6B74, 3); break;
        case 5: call(rdram, ctx, func_800C5CFC, 3); break;
        default: break;
    }
    set_special_level(rdram, -1);
}

// The two-player banner: a 28-pixel textured square at the player's banner centre, mirrored for
// player 1, faded by the play fade level.
void func_800C7300(uint8_t* rdram, recomp_context*) {
    using system_layer::append_command;
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xFC121824, 0xFF33FFFF);
    append_command(rdram, 0xB900031D, 0x00504240);
    append_command(rdram, 0xB6000000, 0x001F3205);
    append_command(rdram, 0xB7000000, 0x00000004);
    append_command(rdram, 0xFD100000, lo32(lw(rdram, g(kBannerTexture))));
    append_command(rdram, 0xF5100000, 0x07000000);
    append_command(rdram, 0xE6000000, 0);
    append_command(rdram, 0xF3000000, 0x073FF100);
    append_command(rdram, 0xE7000000, 0);
    append_command(rdram, 0xF5101000, 0);
    append_command(rdram, 0xF2000000, 0x0007C07C);

    const int64_t player = lh(rdram, addiu(current_record(rdram), kPlayerNumber));
    const int64_t x = lh(rdram, addu(g(kBannerCentreX), sll(player, 1)));
    const int64_t y = lh(rdram, addu(g(kBannerCentreY), sll(player, 1)));
    const bool first = player == 1;
    const QuadCorner corners[4] = {
        {x - 14, y - 14, 0, first ? 0x800 : 0, 0x800},
        {x + 14, y - 14, 0, first ? 0x800 : 0, 0},
        {x + 14, y + 14, 0, first ? 0 : 0x800, 0},
        {x - 14, y + 14, 0, first ? 0 : 0x800, 0x800},
    };
    emit_quad(rdram, corners, lh(rdram, g(guest_globals::kPlayFadeLevel)) & 0xFF);
}
