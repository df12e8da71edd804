// Starting values of the per-player records: counter badges, colour bytes, the players' game
// values by mode and player count, colour bands by level and the piece-counter wobble.
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kSetupValuesBadges = 0x80102C54;
constexpr uint32_t kBadgeSize = 52;
constexpr uint32_t kSetupValuesCounterScale = 0x800E2454;   // x[2], then y[2] at 0x800E2458
constexpr uint32_t kSetupValuesCounterWobble = 0x800E245C;  // x[2], then y[2] at 0x800E2460

uint32_t current_badge(const uint8_t* rdram) {
    const uint32_t record = ruw(rdram, kCurrentPlayRecord);
    return kSetupValuesBadges + kBadgeSize * static_cast<uint32_t>(rh(rdram, record + 0x23B2));
}

void setup_values_write_bytes(uint8_t* rdram, uint32_t at, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) {
        wb(rdram, at++, v);
    }
}

void colour_bytes(uint8_t* rdram, uint32_t rec, std::initializer_list<uint32_t> group) {
    setup_values_write_bytes(rdram, rec + 11664, {0, 150, 200, 0, 75, 100});
    setup_values_write_bytes(rdram, rec + 11670, {0, 75, 100, 100, 95, 0, 100, 20, 0});
    setup_values_write_bytes(rdram, rec + 11679, {0, 150, 200, 255, 240, 0, 200, 40, 0});
    wb(rdram, rec + 11688, 0);
    wb(rdram, rec + 11692, 0);
    wb(rdram, rec + 12206, 0);
    for (uint32_t k = 0; k < 15; ++k) {
        setup_values_write_bytes(rdram, rec + 12210 + 4 * k, group);
    }
    ww(rdram, rec + 12272, 0);
    ww(rdram, rec + 12276, 0);
    setup_values_write_bytes(rdram, rec + 12280, {47, 120, 134, 100});
}

struct SetupValuesPosition {
    uint32_t offset;
    int32_t value;
};

void positions(uint8_t* rdram, uint32_t rec, std::initializer_list<SetupValuesPosition> list) {
    for (const SetupValuesPosition& p : list) {
        ww(rdram, rec + p.offset, p.value);
    }
}

void counter_groups(uint8_t* rdram, uint32_t rec) {
    const int32_t count = rh(rdram, rec + 0x2D7E);
    if (count < 1 || count > 4) {
        return;
    }
    wh(rdram, rec + 0x30FC, count);
    for (uint32_t k = 0; k < static_cast<uint32_t>(count); ++k) {
        const uint32_t g = 32 * k;
        ww(rdram, rec + 0x3018 + g, 0);
        wb(rdram, rec + 0x2FFC + g, 0);
        wb(rdram, rec + 0x307C + g, 0);
        for (uint32_t w = 0; w < 4; ++w) {
            ww(rdram, rec + 0x3008 + g + 4 * w, 255);
            ww(rdram, rec + 0x3088 + g + 4 * w, 255);
        }
        ww(rdram, rec + 0x3098 + g, 1536);
    }
    if (count < 4) {
        const uint32_t g = 32 * static_cast<uint32_t>(count);
        ww(rdram, rec + 0x3018 + g, 0);
        wb(rdram, rec + 0x2FFC + g, 0);
        for (uint32_t w = 0; w < 4; ++w) {
            ww(rdram, rec + 0x3008 + g + 4 * w, 0);
        }
    }
}

}  // namespace

// Resets the current player's counter badge to the game's starting scales and clears its levels.
void func_80069620(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const uint32_t badge = current_badge(rdram);
    for (uint32_t k = 0; k < 4; ++k) {
        ww(rdram, badge + 0x10 + 4 * k, ruw(rdram, 0x800EDE8C + 4 * k));
    }
    for (uint32_t off : {0x20u, 0x22u, 0x24u, 0x26u, 0x28u, 0x30u, 0x2Au, 0x2Cu, 0x2Eu}) {
        wh(rdram, badge + off, 0);
    }
    f.call(func_80029760, {0x800EDA40});
}

// Lights the current player's badge level +0x28 with a flash factor of 2.
void func_800698CC(uint8_t* rdram, recomp_context*) {
    const uint32_t badge = current_badge(rdram);
    wh(rdram, badge + 0x28, 255);
    wf(rdram, badge + 0x18, 2.0f);
}

// Lights the current player's badge level +0x30 with a flash factor of 2.
void func_80069940(uint8_t* rdram, recomp_context*) {
    const uint32_t badge = current_badge(rdram);
    wh(rdram, badge + 0x30, 255);
    wf(rdram, badge + 0x1C, 2.0f);
}

// Colour band of record a0 by level a1.
void func_80075698(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t rec = lo32(ctx->gpr[reg::a0]);
    const int32_t level = static_cast<int32_t>(ctx->gpr[reg::a1]);
    wb(rdram, rec + 12206, level);
    if (level < 10) {
        setup_values_write_bytes(rdram, rec + 12207, {137, 160, 214});
    } else if (level < 20) {
        setup_values_write_bytes(rdram, rec + 12207, {210, 100, 160});
    } else if (level < 30) {
        setup_values_write_bytes(rdram, rec + 12207, {150, 255, 200});
    }
}

// Starts the wobble of player a0's piece counter.
void func_80075C60(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t i = static_cast<uint32_t>(static_cast<int16_t>(ctx->gpr[reg::a0]));
    wh(rdram, kSetupValuesCounterWobble + 2 * i, 100);
    wh(rdram, kSetupValuesCounterWobble + 4 + 2 * i, 100);
}

// Resets both players' piece-counter wobble and scales.
void func_80075C90(uint8_t* rdram, recomp_context*) {
    for (uint32_t k = 0; k < 4; ++k) {
        wh(rdram, kSetupValuesCounterWobble + 2 * k, 0);
    }
    for (uint32_t k = 0; k < 4; ++k) {
        wh(rdram, kSetupValuesCounterScale + 2 * k, 1024);
    }
}

// Colour bytes of the play records (player 2 only in two-player games).
void func_800750C8(uint8_t* rdram, recomp_context*) {
    colour_bytes(rdram, kPlayRecord1, {47, 120, 134, 100});
    if (rh(rdram, kPlayerCount) > 1) {
        colour_bytes(rdram, kPlayRecord2, {155, 107, 155, 100});
    }
}

// The players' game values: the shared table copy, positions by mode and player count, the
// piece-counter groups of both records and the cleared counters.
void func_80075350(uint8_t* rdram, recomp_context*) {
    for (uint32_t k = 0; k < 32; ++k) {
        wb(rdram, 0x801039C8 + k, rub(rdram, 0x800E23F8 + k));
    }
    const int32_t mode = rh(rdram, kGameMode);
    const int32_t players = rh(rdram, kPlayerCount);
    if (mode == 3) {
        positions(rdram, kPlayRecord1, {{0x3000, 140}, {0x3004, 205}, {0x3020, 140}, {0x3024, 190}, {0x3040, 140},
                                        {0x3044, 175}});
    } else if (players == 1) {
        const int32_t y = mode == 2 ? 89 : 79;
        positions(rdram, kPlayRecord1, {{0x3000, 35}, {0x3020, 50}, {0x3040, 65}, {0x3004, y}, {0x3024, y},
                                        {0x3044, y}, {0x3080, 283}, {0x30A0, 283}, {0x30C0, 283}, {0x30E0, 283},
                                        {0x3084, 66}, {0x30A4, 88}, {0x30C4, 110}, {0x30E4, 132}});
    } else if (players == 2) {
        positions(rdram, kPlayRecord1, {{0x3000, 120}, {0x3004, 205}, {0x3020, 120}, {0x3024, 190}, {0x3040, 120},
                                        {0x3044, 175}, {0x3080, 114}, {0x3084, 205}, {0x30A0, 97}, {0x30A4, 205},
                                        {0x30C0, 80}, {0x30C4, 205}});
        positions(rdram, kPlayRecord2, {{0x3000, 190}, {0x3004, 205}, {0x3020, 190}, {0x3024, 190}, {0x3040, 190},
                                        {0x3044, 175}, {0x3080, 252}, {0x3084, 205}, {0x30A0, 235}, {0x30A4, 205},
                                        {0x30C0, 218}, {0x30C4, 205}});
    }
    counter_groups(rdram, kPlayRecord1);
    counter_groups(rdram, kPlayRecord2);
    ww(rdram, 0x800E241C, 0);
    ww(rdram, 0x800E2420, 0);
    wh(rdram, 0x800E2424, 0);
    wh(rdram, 0x800E2428, 0);
    wh(rdram, kPlayRecord1 + 0x2AEC, 0);
    wh(rdram, kPlayRecord2 + 0x2AEC, 0);
}
