// The player data of the save image: packed names, the current and the eight stored names, the
// four five-place rankings and the per-name record slots of five game modes.
#include "generated/game_shell/save_layout.h"
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;
using namespace save_layout;

namespace {

constexpr uint32_t kCurrentNamePointer = 0x80113328;  // PlayRecord 1 +0x3108
constexpr uint32_t kCurrentStyleByte = 0x80113322;    // PlayRecord 1 +0x3102
constexpr uint32_t kNamesRecordsVsListExtra = 0x800E12E4;
constexpr uint32_t kStageCopy = 0x80102666;
constexpr uint32_t kModeFourValue = 0x80112D2C;
constexpr uint32_t kRecordAdvanced = 0x800DFD54;

// Ranking table of a game mode, -1 for none.
int32_t ranking_table(int32_t mode) {
    switch (mode) {
        case 1: return 0;
        case 5: return 1;
        case 4: return 2;
        case 2: return 3;
        default: return -1;
    }
}

// Record index of a game mode, -1 for none.
int32_t record_index(int32_t mode) {
    switch (mode) {
        case 5: return 0;
        case 1: return 1;
        case 4: return 2;
        case 6: return 3;
        case 9: return 4;
        default: return -1;
    }
}

void pack(Frame& f, uint32_t destination, uint32_t text) { f.call(func_800651E4, {destination, text}); }

// Packs the current name into the frame's local words 0-1 and returns its slot, -1 for none.
int32_t find_current_slot(Frame& f, uint8_t* rdram) {
    const uint32_t packed = f.local(0);
    pack(f, packed, ruw(rdram, kCurrentNamePointer));
    for (uint32_t s = 0; s < 8; ++s) {
        bool same = true;
        for (uint32_t k = 0; k < 6 && same; ++k) {
            same = rub(rdram, packed + k) == save_byte(rdram, kSlots + kSlotSize * s + 4 + k);
        }
        if (same) {
            return static_cast<int32_t>(s);
        }
    }
    return -1;
}

void write_save(Frame& f) { f.call(func_80066E6C); }

}  // namespace

// Packs the 8-character name at a1 into the six bytes at a0.
void func_800651E4(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t out = lo32(ctx->gpr[reg::a0]);
    const uint32_t text = lo32(ctx->gpr[reg::a1]);
    uint32_t c[8];
    bool ended = false;
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t ch = rub(rdram, text + k);
        c[k] = ch == 0 ? 63 : (ch - 32) & 0xFF;
        ended = ended || c[k] == 63;
        if (ended) {
            c[k] = 63;
        }
    }
    for (uint32_t h = 0; h < 2; ++h) {
        const uint32_t* q = c + 4 * h;
        wb(rdram, out + 3 * h, q[0] | q[1] << 6);
        wb(rdram, out + 3 * h + 1, ((q[1] >> 2) & 0x0F) | q[2] << 4);
        wb(rdram, out + 3 * h + 2, ((q[2] >> 4) & 3) | q[3] << 2);
    }
}

// Unpacks the six bytes at a1 into the 8-character text at a0 (0 for no character).
void func_800654C8(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t out = lo32(ctx->gpr[reg::a0]);
    const uint32_t packed = lo32(ctx->gpr[reg::a1]);
    for (uint32_t h = 0; h < 2; ++h) {
        const uint32_t b0 = rub(rdram, packed + 3 * h);
        const uint32_t b1 = rub(rdram, packed + 3 * h + 1);
        const uint32_t b2 = rub(rdram, packed + 3 * h + 2);
        const uint32_t ch[4] = {(b0 & 0x3F) + 32, ((b1 << 2 | b0 >> 6) & 0x3F) + 32, ((b2 << 4 | b1 >> 4) & 0x3F) + 32,
                                (b2 >> 2) + 32};
        for (uint32_t k = 0; k < 4; ++k) {
            wb(rdram, out + 4 * h + k, ch[k] == 95 ? 0 : ch[k]);
        }
    }
}

// Stores the current name, style and menu cursor in the image and writes it.
void func_80065660(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    pack(f, kSaveImage + kCurrentName, ruw(rdram, kCurrentNamePointer));
    set_save_byte(rdram, kCurrentStyle, rub(rdram, kPlayerStyles));
    set_save_byte(rdram, kCurrentCursor, ruh(rdram, kMenuListCursors) & 0xFF);
    write_save(f);
}

// Loads the current name, style and menu cursor from the image (no write).
void func_800656C8(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    ww(rdram, kCurrentNamePointer, kPlayerNames);
    f.call(func_800654C8, {kPlayerNames, kSaveImage + kCurrentName});
    wb(rdram, kCurrentStyleByte, save_byte(rdram, kCurrentStyle));
    wb(rdram, kPlayerStyles, rub(rdram, kCurrentStyleByte));
    wh(rdram, kMenuListCursors, save_byte(rdram, kCurrentCursor));
}

// Stores the eight names with their styles and numbers and writes the image.
void func_80065748(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    for (uint32_t i = 0; i < 8; ++i) {
        pack(f, kSaveImage + kStoredNames + 6 * i, kPlayerNames + 9 * i);
        set_save_byte(rdram, kNameStyles + i, rub(rdram, kPlayerStyles + i));
        set_save_byte(rdram, kNameNumbers + i, rub(rdram, kPlayerNumbers + i));
    }
    write_save(f);
}

// Loads the eight names with their styles and numbers (no write).
void func_800657FC(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    for (uint32_t i = 0; i < 8; ++i) {
        f.call(func_800654C8, {kPlayerNames + 9 * i, kSaveImage + kStoredNames + 6 * i});
        wb(rdram, kPlayerStyles + i, save_byte(rdram, kNameStyles + i));
        wb(rdram, kPlayerNumbers + i, save_byte(rdram, kNameNumbers + i));
    }
}

// Enters the result a2 of name a1 in the ranking of game mode a0; v0 = 1 when it entered.
void func_800658A8(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const int32_t mode = static_cast<int16_t>(ctx->gpr[reg::a0]);
    const uint32_t name = lo32(ctx->gpr[reg::a1]);
    const uint32_t value = lo32(ctx->gpr[reg::a2]);
    ctx->gpr[reg::v0] = 0;
    wh(rdram, kRankingNewPlace, -1);
    const int32_t t = ranking_table(mode);
    if (t < 0) {
        return;
    }
    auto value_at = [&](uint32_t entry) { return kSaveImage + kRankingValues + 4 * entry; };
    auto name_at = [&](uint32_t entry) { return kSaveImage + kRankingNames + 6 * entry; };
    const uint32_t base = 5 * static_cast<uint32_t>(t);
    int32_t place = -1;
    for (uint32_t p = 0; p < 5 && place < 0; ++p) {
        const uint32_t entry = ruw(rdram, value_at(base + p));
        if (t == 2 ? value <= entry : value >= entry) {
            place = static_cast<int32_t>(p);
        }
    }
    if (place < 0) {
        return;
    }
    for (uint32_t i = 4; i > static_cast<uint32_t>(place); --i) {
        for (uint32_t k = 0; k < 6; ++k) {
            wb(rdram, name_at(base + i) + k, rub(rdram, name_at(base + i - 1) + k));
        }
        ww(rdram, value_at(base + i), ruw(rdram, value_at(base + i - 1)));
    }
    pack(f, name_at(base + place), name);
    ww(rdram, value_at(base + place), value);
    wh(rdram, kRankingNewPlace, base + place);
    if (rh(rdram, kSaveWriteEnabled) != 0) {
        write_save(f);
    }
    ctx->gpr[reg::v0] = 1;
}

// Stores the current style and menu cursor in the current name's record slot.
void func_80065D74(uint8_t* rdram, recomp_context* ctx) {
    if (rh(rdram, kGameMode) == 10) {
        return;
    }
    Frame f(rdram, ctx);
    const int32_t s = find_current_slot(f, rdram);
    if (s < 0) {
        return;
    }
    set_save_byte(rdram, kSlotStyles + s, rub(rdram, kPlayerStyles));
    set_save_byte(rdram, kSlotCursors + s, ruh(rdram, kMenuListCursors) & 0xFF);
    write_save(f);
}

// v0 = the current name's completion byte for the current game mode, 0 for none.
void func_80065EDC(uint8_t* rdram, recomp_context* ctx) {
    const int32_t mode = rh(rdram, kGameMode);
    int32_t result = 0;
    if (mode != 10) {
        Frame f(rdram, ctx);
        const int32_t s = find_current_slot(f, rdram);
        const int32_t r = record_index(mode);
        if (s >= 0 && r >= 0) {
            result = static_cast<int32_t>(save_byte(rdram, kCompletion + 5 * s + r));
        }
    }
    ctx->gpr[reg::v0] = result;
}

// Updates the current name's record slot (claiming a free one) after a stage; a0 non-zero when
// a full run was completed. v0 = 1 when a slot was used.
void func_800660B8(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t completed = lo32(ctx->gpr[reg::a0]) & 0xFFFF;
    const int32_t mode = rh(rdram, kGameMode);
    if (mode == 10) {
        ctx->gpr[reg::v0] = 0;
        return;
    }
    Frame f(rdram, ctx);
    int32_t s = find_current_slot(f, rdram);
    if (s < 0) {
        for (uint32_t k = 0; k < 8 && s < 0; ++k) {
            if (save_byte(rdram, kSlots + kSlotSize * k + 4) == 0xFF) {
                s = static_cast<int32_t>(k);
            }
        }
        if (s < 0) {
            ctx->gpr[reg::v0] = 0;
            return;
        }
        const uint32_t slot = kSlots + kSlotSize * s;
        wh(rdram, kSaveImage + slot, 0);
        wh(rdram, kSaveImage + slot + 2, 0);
        for (uint32_t k = 10; k < 20; ++k) {
            set_save_byte(rdram, slot + k, 0);
        }
        for (uint32_t r = 0; r < 5; ++r) {
            set_save_byte(rdram, kCompletion + 5 * s + r, 0);
        }
    }
    const uint32_t slot = kSlots + kSlotSize * s;
    const uint32_t style = rub(rdram, kPlayerStyles);
    set_save_byte(rdram, kSlotStyles + s, style);
    set_save_byte(rdram, kSlotCursors + s, ruh(rdram, kMenuListCursors) & 0xFF);
    for (uint32_t k = 0; k < 6; ++k) {
        set_save_byte(rdram, slot + 4 + k, rub(rdram, f.local(0) + k));
    }
    const int32_t r = record_index(mode);
    const int32_t step = rh(rdram, kRoundLevel);
    if (mode == 4) {
        const int32_t best = static_cast<int32_t>(save_byte(rdram, slot + 12));
        if (step >= best) {
            wh(rdram, kRecordAdvanced, 1);
        }
        if (best + 1 == step) {
            f.call(func_80029760, {0x800ED990});
            const uint32_t value = ruw(rdram, kModeFourValue);
            wh(rdram, kSaveImage + slot, value & 0xFFFF);
            wh(rdram, kSaveImage + slot + 2, value >> 16);
            set_save_byte(rdram, slot + 12, static_cast<uint32_t>(step));
        }
    } else if (r >= 0) {
        const int32_t n = f.call(func_80089C9C);
        const uint32_t completion = kCompletion + 5 * s + r;
        const int32_t stage = rh(rdram, kStage);
        if (completed != 0) {
            set_save_byte(rdram, completion, save_byte(rdram, completion) | (1u << style));
            const int32_t m = f.call(func_80089D04);
            set_save_byte(rdram, slot + 10 + r, static_cast<uint32_t>((m - 1) * n));
        } else if ((save_byte(rdram, completion) >> style) & 1) {
            const int32_t m = f.call(func_80089D04);
            const int32_t x = (stage - m) * n + step;
            if (static_cast<int32_t>(save_byte(rdram, slot + 15 + r)) + 1 == x) {
                set_save_byte(rdram, slot + 15 + r, static_cast<uint32_t>(x));
            }
        } else {
            const int32_t x = n * stage + step;
            if (static_cast<int32_t>(save_byte(rdram, slot + 10 + r)) + 1 == x) {
                set_save_byte(rdram, slot + 10 + r, static_cast<uint32_t>(x));
            }
        }
    }
    write_save(f);
    ctx->gpr[reg::v0] = 1;
}

// Restores the current name's stage and step from its record slot; v0 = 1 when it has a slot.
void func_80066854(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const int32_t s = find_current_slot(f, rdram);
    if (s < 0) {
        ctx->gpr[reg::v0] = 0;
        return;
    }
    const uint32_t slot = kSlots + kSlotSize * s;
    wb(rdram, kPlayerStyles, save_byte(rdram, kSlotStyles + s));
    wh(rdram, kMenuListCursors, save_byte(rdram, kSlotCursors + s));
    if (rh(rdram, kNamesRecordsVsListExtra) == 0 && rh(rdram, kMenuListCursors) > 4) {
        wh(rdram, kMenuListCursors, 0);
    }
    const int32_t mode = rh(rdram, kGameMode);
    const int32_t r = record_index(mode);
    ctx->gpr[reg::v0] = 1;
    if (r < 0) {
        wh(rdram, kStage, 0);
        wh(rdram, kRoundLevel, 0);
        wh(rdram, kRoundLevelKept, 0);
        wh(rdram, kStageCopy, 0);
        return;
    }
    if (mode == 4) {
        ww(rdram, kModeFourValue, ruh(rdram, kSaveImage + slot + 2) << 16 | ruh(rdram, kSaveImage + slot));
    }
    const int32_t n = f.call(func_80089C9C);
    if (n == 0) {
        mips_break_trap(0x80066854);
    }
    const uint32_t style = rub(rdram, kPlayerStyles);
    int32_t stage;
    int32_t start;
    if ((save_byte(rdram, kCompletion + 5 * s + r) >> style) & 1) {
        const int32_t p = static_cast<int32_t>(save_byte(rdram, slot + 15 + r));
        start = p % n;
        stage = p / n + f.call(func_80089D04);
    } else {
        const int32_t p = static_cast<int32_t>(save_byte(rdram, slot + 10 + r));
        start = p % n;
        stage = p / n;
    }
    wh(rdram, kRoundLevelKept, start);
    wh(rdram, kStage, stage);
    wh(rdram, kRoundLevel, start);
    wh(rdram, kStageCopy, stage);
    if (mode == 6) {
        wh(rdram, kRoundLevel, 0);
        wh(rdram, kRoundLevelKept, 0);
    }
    ctx->gpr[reg::v0] = 1;
}
