// The assets of a game layout: every archive entry the mode and player count need, in a fixed
// order, into fixed pointer words; the players' colour tables and name copies; the game's fonts.
#include "generated/game_shell/shell_loading.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Fills the pointer words that the in-game drawing reads, picking archive entries by game mode and
// player count. func_80073290 resets the colour tables, loads the interface pictures, then calls
// func_80072A94 for the object data and func_80072F18 for the models; the latter hands two-player
// games to func_80072E10. The heap top is read at the start and again after the loads, so the
// growth can be passed on and the end recorded as the level's mark. Order matters: colour clearing
// reads a picture that has to be loaded first, and later blocks may replace pointers stored by
// earlier ones.
constexpr uint32_t kGameStartHeap = 0x80103354;
constexpr uint32_t kColourTriplets = 0x8010345B;
constexpr uint32_t kColourEntries = 0x2DAE;
constexpr uint32_t kIngameAssetsFirstPlayFlag = 0x800E44AC;
constexpr uint32_t kDemoSceneries = 0x800E23C0;
constexpr uint32_t kNameCopy1 = 0x8010338C;
constexpr uint32_t kNameLength1 = 0x80103395;
constexpr uint32_t kNameCopy2 = 0x80103396;
constexpr uint32_t kNameLength2 = 0x8010339F;
constexpr uint32_t kObjectData = 0x8013EBDC;
constexpr uint32_t kSceneArchive = 0x490B10;
constexpr uint32_t kDataArchive = 0x5921F0;

uint32_t asset(uint32_t offset) { return kIngameAssets + offset; }
uint32_t model_slot(uint32_t offset) { return kIngameModels + offset; }

// Loads front-archive entries into `ingame_assets` offsets.
void load_into(Frame& f, uint8_t* rdram, std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
    // Entries are loaded in list order and each pointer is stored at once, so the order written at
    // the call is the load order, and an offset filled again later keeps the later entry.
    for (const auto& [entry, offset] : list) {
        ww(rdram, asset(offset), load_entry(f, kFrontArchive, entry));
    }
}

// The clear of a player's colour through byte 9 of the picture at +0x14.
void clear_colour(uint8_t* rdram, uint32_t record) {
    // The index comes out of a loaded picture, so slot 0x14 has to be filled before this runs, and
    // the table fill at the start of func_80073290 has to be over or it would overwrite the zero.
    // A byte of 5 clears the halfword at record + 0x2DAE + 10.
    const uint32_t x = rub(rdram, ruw(rdram, asset(0x14)) + 9);
    wh(rdram, record + kColourEntries + 2 * x, 0);
}

void load_block_set(Frame& f, uint8_t* rdram) {
    for (uint32_t j = 0; j < 20; ++j) {
        // Entries 252 to 271 fill offsets 0xE4 to 0x130; the two loads after the loop continue at
        // 0x134 and 0x138, giving 22 consecutive pointer words.
        ww(rdram, asset(0xE4 + 4 * j), load_entry(f, kFrontArchive, 252 + j));
    }
    load_into(f, rdram, {{98, 0x134}, {17, 0x138}});
}

// Copies a player's name (at most 9 bytes with its zero) and its length for the interface.
void copy_name(uint8_t* rdram, uint32_t record, uint32_t to, uint32_t length_at) {
    const uint32_t from = ruw(rdram, record + 0x3108);
    // Nine is the exact room: the copy at 0x8010338C ends where its length byte at 0x80103395
    // begins, and the second pair is laid out the same way. A three-letter name stores its zero at
    // k = 3 and the length 3.
    for (uint32_t k = 0; k < 9; ++k) {
        const uint32_t ch = rub(rdram, from + k);
        wb(rdram, to + k, ch);
        if (ch == 0) {
            wb(rdram, length_at, k);
            break;
        }
    }
}

// Selects each player in turn and resets its per-player tables.
void select_players(Frame& f, uint8_t* rdram) {
    for (int32_t p = 1; p <= rh(rdram, kPlayerCount); ++p) {
        f.call(func_800AF09C, {static_cast<uint32_t>(p)});
        f.call(func_800AE5EC);
        // The record pointer is read again in each pass, after the two calls, so the resets go to
        // whichever record is current by then.
        const uint32_t record = ruw(rdram, kCurrentPlayRecord);
        wh(rdram, record + 9128, 1);
        wh(rdram, record + 9136, 0);
        wh(rdram, record + 9134, 0);
        f.call(func_800B903C);
    }
}

uint32_t scene_file(Frame& f, uint32_t entry) { return load_scene(f, entry); }
uint32_t data_file(Frame& f, uint32_t entry) { return load_textures(f, entry); }

}  // namespace

// Loads every in-game asset of the current mode and player count.
void func_80073290(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const uint32_t start = ruw(rdram, kHeapTop);
    f.call(func_80029760, {0x800EDF70, static_cast<uint32_t>(f.call(func_800334D8)), start});
    const int16_t players = rh(rdram, kPlayerCount);
    const int16_t mode = rh(rdram, kGameMode);
    // Entries 1 to 200 start with one common colour in two forms. 0x1AD5 is the triplet 30, 95, 87
    // cut to five bits each (3, 11, 10) with the low bit set: 3 << 11 | 11 << 6 | 10 << 1 | 1. A
    // change to one form needs the same change in the other.
    for (uint32_t k = 1; k <= 200; ++k) {
        wh(rdram, kPlayRecord1 + kColourEntries + 2 * k, 0x1AD5);
        if (players >= 2) wh(rdram, kPlayRecord2 + kColourEntries + 2 * k, 0x1AD5);
        wb(rdram, kColourTriplets + 3 * (k - 1), 30);
        wb(rdram, kColourTriplets + 3 * (k - 1) + 1, 95);
        wb(rdram, kColourTriplets + 3 * (k - 1) + 2, 87);
    }
    // The loop above starts at 1, so entry 0 gets its zero here.
    wh(rdram, kPlayRecord1 + kColourEntries, 0);
    if (players == 2) wh(rdram, kPlayRecord2 + kColourEntries, 0);
    // Taken before the first asset load, so it marks where the game's own assets begin.
    ww(rdram, kGameStartHeap, ruw(rdram, kHeapTop));

    load_into(f, rdram, {{22, 0x00}});
    if (mode == 3) {
        load_into(f, rdram, {{194, 0x04}});
    } else {
        // Slots 0x00 and 0x04 are both handed to calls near the end of this function, so both
        // branches have to fill 0x04. Here entry 22 is loaded a second time for it, and entry 194
        // moves on to 0x08.
        load_into(f, rdram, {{22, 0x04}, {194, 0x08}});
        f.call(func_80037F9C, {ruw(rdram, asset(0x08)), 2});
    }
    if (mode != 3 && mode != 4 && players == 1) {
        load_into(f, rdram, {{42, 0x14}});
        clear_colour(rdram, kPlayRecord1);
        load_into(f, rdram, {{44, 0x18}, {43, 0x1C}, {192, 0xE0}, {191, 0xDC}, {39, 0x0C}, {49, 0x40}, {193, 0x4C},
                             {40, 0x13C}, {103, 0x44}});
        for (uint32_t j = 0; j < 15; ++j) {
            // Entry numbers rise while offsets fall: 207 goes to 0x8C and 221 to 0x54.
            ww(rdram, asset(0x8C - 4 * j), load_entry(f, kFrontArchive, 207 + j));
        }
        load_into(f, rdram, {{116, 0xCC}});
        load_block_set(f, rdram);
        switch (mode) {
            case 1: load_into(f, rdram, {{100, 0x10}, {53, 0xD8}}); break;
            case 2: load_into(f, rdram, {{56, 0x10}, {55, 0xD8}}); break;
            case 5:
                load_into(f, rdram, {{rh(rdram, kStageTheme) == 3 ? 138u : 190u, 0xD8}, {204, 0xD0}, {206, 0xD4}});
                break;
            case 10: {
                // The style byte of player 1 picks a halfword entry number from the table; style 3
                // reads the one at 0x800E23C6.
                const uint32_t style = rub(rdram, kPlayRecord1 + 0x3102);
                load_into(f, rdram, {{ruh(rdram, kDemoSceneries + 2 * style), 0x10}, {197, 0xD8}});
                break;
            }
            case 12: load_into(f, rdram, {{161, 0x10}, {162, 0xD8}}); break;
            default: load_into(f, rdram, {{38, 0x10}, {53, 0xD8}}); break;
        }
    }
    if (mode == 3) {
        load_into(f, rdram, {{145, 0x20}, {147, 0x24}, {8, 0x28}, {9, 0x2C}, {10, 0x30}, {11, 0x34}, {146, 0x38},
                             {164, 0x160}, {202, 0x164}, {165, 0x170}, {198, 0x174}, {199, 0x168}, {200, 0x16C},
                             {166, 0x178}});
        // The scene is loaded in a statement of its own, because C++ does not fix the order in
        // which arguments are evaluated and the two loads could otherwise swap.
        const uint32_t scene = load_scene(f, 56);
        // The interface drawing reads this model pointer and the time halfword beside it in mode
        // 3, so both are set up together.
        ww(rdram, 0x801033C0, make_model_with(f, rdram, scene, load_textures(f, 19)));
        wh(rdram, 0x801033C4, 0);
    }
    if (players >= 2 || mode == 3) {
        load_block_set(f, rdram);
        load_into(f, rdram, {{122, 0x44}, {96, 0x4C}, {124, 0x14}, {125, 0x18}, {126, 0xCC}});
        // The two-player header drawing repeats this same test before it draws 0x1C, 0xE0 and
        // 0xD8; the conditions have to stay alike or it would draw other pictures there.
        if (mode == 3 && rh(rdram, kIngameAssetsFirstPlayFlag) == 3) {
            load_into(f, rdram, {{62, 0x1C}, {41, 0xE0}, {63, 0xD8}});
        } else {
            load_into(f, rdram, {{43, 0x1C}, {192, 0xE0}});
        }
        if (mode != 3) {
            load_into(f, rdram, {{45, 0x10}, {46, 0xD8}, {279, 0x13C}, {95, 0x48}, {97, 0x50}});
        }
        for (uint32_t j = 0; j < 10; ++j) ww(rdram, asset(0x78 - 4 * j), load_entry(f, kFrontArchive, 222 + j));
        // Nine entries go from 0xA0 down to 0x80, and entry 246 in the next line carries the same
        // run on to 0x7C.
        for (uint32_t j = 0; j < 9; ++j) ww(rdram, asset(0xA0 - 4 * j), load_entry(f, kFrontArchive, 237 + j));
        load_into(f, rdram, {{246, 0x7C}});
        clear_colour(rdram, kPlayRecord1);
        if (players >= 2) {
            load_into(f, rdram, {{15, 0x140}});
            clear_colour(rdram, kPlayRecord2);
            copy_name(rdram, kPlayRecord1, kNameCopy1, kNameLength1);
            copy_name(rdram, kPlayRecord2, kNameCopy2, kNameLength2);
        }
    } else {
        load_into(f, rdram, {{121, 0x160}, {202, 0x164}});
    }
    if (mode == 4) {
        // Has to follow the blocks above: with two players, 0x54 to 0x64 already hold part of the
        // run from entry 222, and 0x10 and 0xD8 are filled too. The mode-4 panel needs these
        // entries in their place.
        load_into(f, rdram, {{117, 0x10}, {54, 0xD8}, {39, 0x0C}, {104, 0x54}, {105, 0x58}, {99, 0x5C}, {106, 0x60},
                             {107, 0x64}});
        load_block_set(f, rdram);
    } else {
        load_into(f, rdram, {{59, 0x148}, {60, 0x14C}, {61, 0x150}, {65, 0x154}, {68, 0x158}});
    }
    f.call(func_80038254, {ruw(rdram, asset(0x00))});
    f.call(func_80038284, {ruw(rdram, asset(0x04))});
    f.call(func_80029760, {0x800EDFBC, ruw(rdram, kHeapTop) - start});
    f.call(func_80072A94);
    f.call(func_80072F18);
    // Recorded after the object data and the models are in, so both words take the heap top left
    // by the last load.
    ww(rdram, kLevelHeapMark, ruw(rdram, kHeapTop));
    ww(rdram, kGameplayBufferBase, ruw(rdram, kHeapTop));
    f.call(func_80029760, {0x800EDFE4, ruw(rdram, kHeapTop) - start});
    f.call(func_80029760, {0x800EE010, ruw(rdram, kHeapTop) - start});
}

// The play-field object data.
void func_80072A94(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    auto load = [&](uint32_t entry, uint32_t pointer) { ww(rdram, pointer, load_entry(f, kObjectArchive, entry, 0)); };
    const bool two = rh(rdram, kPlayerCount) == 2;
    load(0, 0x801326DC);
    load(1, 0x80132E48);
    load(2, 0x801335B8);
    load(3, 0x80133D24);
    load(4, 0x8013448C);
    load(5, 0x80134BF4);
    load(6, 0x8013178C);
    load(7, 0x8013535C);
    load(8, 0x80135360);
    load(17, 0x80131F28);
    // Entries 18 to 36 follow entry 17 in consecutive words, ending at 0x80131F74.
    for (uint32_t j = 0; j <= 18; ++j) load(18 + j, 0x80131F2C + 4 * j);
    load(37, 0x80137900);
    // These five words are written for exactly two players; in other games they keep what they
    // held.
    if (two) {
        load(38, 0x801380B0);
        load(39, 0x801380B4);
        load(40, 0x801380B8);
        load(41, 0x801380BC);
        load(42, 0x80138824);
    }
    load(43, 0x80138F8C);
    load(44, 0x801396F4);
    load(45, 0x80139E5C);
}

// The player models and effects of one-player games (two-player games load theirs instead).
void func_80072F18(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rh(rdram, kPlayerCount) == 2) {
        f.call(func_80072E10);
        return;
    }
    const int16_t mode = rh(rdram, kGameMode);
    ww(rdram, 0x8013FADC, data_file(f, 67));
    ww(rdram, 0x8013FAE0, scene_file(f, 196));
    // make_model is given the address of the word that holds the textures, not the textures
    // themselves, which is why 0x8013FADC is filled first.
    const uint32_t effect = make_model(f, rdram, ruw(rdram, 0x8013FAE0), 0x8013FADC, 1);
    ww(rdram, 0x8013FAE4, effect);
    wb(rdram, effect + 0x48, 0);
    wb(rdram, effect + 0x49, 1);
    ww(rdram, effect + 0x24, 0);
    wf(rdram, effect + 0x2C, 0.0f);
    wf(rdram, effect + 0x28, 0.0f);
    wf(rdram, effect + 0x270, 33.0f);
    select_players(f, rdram);
    ww(rdram, kObjectData, data_file(f, 20));
    const uint32_t files[][2] = {{0x20, mode == 3 ? 306u : 130u}, {0x24, 145}, {0x28, 73}, {0x2C, 74}, {0x30, 75},
                                 {0x34, 146}, {0x38, 98}, {0x3C, 73}};
    for (const auto& fl : files) ww(rdram, model_slot(fl[0]), scene_file(f, fl[1]));
    const uint32_t shared = scene_file(f, 76);
    // One loaded scene serves both slots, so a change made through one pointer shows through the
    // other. Scene 73 in the list above is instead loaded twice, for 0x28 and 0x3C.
    ww(rdram, model_slot(0x40), shared);
    ww(rdram, model_slot(0x44), shared);
    const uint32_t more[][2] = {{0x48, 85}, {0x4C, 147}, {0x50, 57}, {0x54, mode == 3 ? 305u : 210u},
                                {0x58, 211}, {0x5C, 212}, {0x60, 213}, {0x64, 214}, {0x68, 215}};
    for (const auto& fl : more) ww(rdram, model_slot(fl[0]), scene_file(f, fl[1]));
    for (uint32_t j = 0; j < 6; ++j) {
        // Builds slots 0x6C to 0x80 from the scenes in 0x54 to 0x68, a fixed 0x18 apart, so it has
        // to run after the second list is loaded and after kObjectData is set.
        const uint32_t model = make_model(f, rdram, ruw(rdram, model_slot(0x54 + 4 * j)), kObjectData, 1);
        ww(rdram, model_slot(0x6C + 4 * j), model);
        wf(rdram, model + 0x40, 256.0f);
        wf(rdram, model + 0x44, 2048.0f);
    }
    ww(rdram, model_slot(0x94), data_file(f, 93));
    ww(rdram, model_slot(0x98), scene_file(f, 113));
    if (mode != 4) {
        ww(rdram, model_slot(0x88), data_file(f, 73));
        ww(rdram, model_slot(0x84), scene_file(f, 209));
        ww(rdram, model_slot(0x90), data_file(f, 71));
        ww(rdram, model_slot(0x8C), scene_file(f, 207));
    }
}

// The player models and effects of two-player games.
void func_80072E10(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    select_players(f, rdram);
    ww(rdram, kObjectData, data_file(f, 94));
    const uint32_t first = scene_file(f, 114);
    // Three pointer words share each of the two scenes, so six words cost two loads.
    for (uint32_t at : {0x801033D4u, 0x801033D8u, 0x801033DCu}) ww(rdram, at, first);
    const uint32_t second = scene_file(f, 115);
    for (uint32_t at : {0x801033E0u, 0x801033E4u, 0x801033E8u}) ww(rdram, at, second);
    ww(rdram, 0x801317A0, load_entry(f, kObjectArchive, 46, 0));
}
