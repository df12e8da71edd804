// The two heap layouts of the game: the front end and a game. Each preparation reloads only when
// the layout (or, in a game, the level) changes: drain the frames, place the frame buffers,
// reset the heap and load what the layout needs.
#include "generated/game_shell/shell_loading.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Exclusive upper end of the area that func_8006EAD8 fills downwards; the heap must stop at
// kHeapEnd, below the frame pools and display lists.
constexpr uint32_t kListTop = 0x8029A000;
constexpr uint32_t kRecord0ListStart = 0x800FC5A8;
constexpr uint32_t kRecord1ListStart = 0x800FDEC0;
constexpr uint32_t kRecord1PoolStart = 0x800FDEC4;
constexpr uint32_t kPreparedGameMode = 0x800DFD64;
constexpr uint32_t kPreparedLevel = 0x800DFDA0;
constexpr uint32_t kGameHeapMark = 0x801026BC;
constexpr uint32_t kFrontFont = 0x800E1010;
constexpr uint32_t kPreparationSceneBackground = 0x800E23BC;
constexpr uint32_t kSceneSelect = 0x8013D264;
constexpr uint32_t kSceneFiles = 0x800E2264;
constexpr uint32_t kSceneTextures = 0x800E2298;
constexpr uint32_t kStageTable = 0x800DFE04;
constexpr uint32_t kStageMusic = 0x800DFE48;
constexpr uint32_t kStageExtraEntries = 0x800DFE60;
constexpr uint32_t kStageExtra = 0x80103220;
constexpr uint32_t kPreparationMusicHold = 0x801026C2;
constexpr uint32_t kPreparationStageMusicPlayer = 0x80108828;

// Pairs an archive entry number with the guest address of the global that receives the loaded
// pointer.
struct FrontEntry {
    uint32_t entry;
    uint32_t pointer;
};
// Loaded in this order, so it is also the order of the loads on the heap. The numbers are archive
// entries and not positions: the fourth pointer gets entry 118, not 3.
constexpr FrontEntry kFrontEntries[] = {{0, 0x800DFEFC},   {1, 0x800DFEB0}, {2, 0x800DFEB4},
                                        {118, 0x800DFEB8}, {4, 0x800DFEBC}, {5, 0x800DFEC0},
                                        {6, 0x800DFEC4},   {7, 0x800DFEC8}, {22, kFrontFont}};

void begin_loading(uint8_t* rdram) {
    wh(rdram, kSampleStoreOnly, 10);
    wh(rdram, kLoadingFlag, 1);
}

void end_loading(uint8_t* rdram) {
    wh(rdram, kSampleStoreOnly, 10);
    wh(rdram, kLoadingFlag, 0);
}

// Index of the first stage-table entry whose key is the game variant, -1 for none.
int32_t find_stage(const uint8_t* rdram) {
    // The table has 11 entries of 6 bytes: the key at +0, the scene file at +2 and the texture
    // file at +4. The returned index also selects from kStageMusic and kStageExtraEntries, so the
    // three tables must keep the same order.
    const int16_t variant = rh(rdram, kStageTheme);
    for (uint32_t i = 0; i <= 10; ++i) {
        if (rh(rdram, kStageTable + 6 * i) == variant) return static_cast<int32_t>(i);
    }
    return -1;
}

// Loads a game layout: buffers for the mode, the in-game assets and the level.
void load_game_layout(Frame& f, uint8_t* rdram, bool from_front_end) {
    begin_loading(rdram);
    if (!from_front_end) wh(rdram, kPreparedGameMode, rh(rdram, kGameMode));
    drain_frames(f, rdram);
    const int16_t mode = rh(rdram, kGameMode);
    // Mode 3 is tested before the player count, so it gets its own sizes even with two players.
    // The heap ends at 0x8024E000 for mode 3, at 0x801D6000 for two players and at 0x80246000
    // otherwise.
    if (mode == 3) {
        f.call(func_8006EAD8, {0x18000, 0xE000});
    } else if (rh(rdram, kPlayerCount) == 2) {
        f.call(func_8006EAD8, {0x3E000, 0x24000});
    } else {
        f.call(func_8006EAD8, {0x1C000, 0xE000});
    }
    wh(rdram, kPreparedGameMode, rh(rdram, kGameMode));
    // Moving the top back to the start gives up everything on the heap, the front end's assets
    // included, so the pointers of kFrontEntries must not be used after this.
    ww(rdram, kHeapTop, ruw(rdram, kHeapStart));
    f.call(func_80073290);
    if (from_front_end) {
        f.call(func_8007F3D4, {rh(rdram, kPlayerCount) == 2 ? 0x800E2838u : 0x800E2828u});
    }
    // Taken after the assets that every level of the mode shares and before the level set-up, so
    // that func_8006F52C can drop just the level by returning to this mark.
    ww(rdram, kGameHeapMark, ruw(rdram, kHeapTop));
    f.call(func_8006EE6C);
    ww(rdram, kPreparedLevel, rh(rdram, kRoundLevel));
    wh(rdram, kSampleStoreOnly, 10);
    // Cleared only once the game layout is loaded; from then on func_8006EC00 loads the front end
    // again when it is called.
    if (from_front_end) wh(rdram, kFrontEndGuard, 0);
    wh(rdram, kLoadingFlag, 0);
}

}  // namespace

// Places the two records' display lists (a0 bytes each) and frame pools (a1 bytes each) below
// the top of usable memory and reopens the current frame's list there.
void func_8006EAD8(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const uint32_t list = lo32(ctx->gpr[reg::a0]);
    const uint32_t pool = lo32(ctx->gpr[reg::a1]);
    // From low to high the order is pool 0, pool 1, list 0, list 1. With the front end's 0x18000
    // and 0x2000 the pools start at 0x80266000 and 0x80268000, the lists at 0x8026A000 and
    // 0x80282000. Pool 0 starts at kHeapEnd itself, so it needs no pointer of its own here.
    ww(rdram, kRecord0ListStart, kListTop - 2 * list);
    ww(rdram, kRecord1ListStart, kListTop - list);
    ww(rdram, kHeapEnd, kListTop - 2 * list - 2 * pool);
    ww(rdram, kRecord1PoolStart, kListTop - 2 * list - pool);
    f.call(func_800CCB78, {ruw(rdram, kCurrentFrameRecord), ruw(rdram, kCurrentGfxRecord)});
    f.call(func_80029760, {0x800EDA60, ruw(rdram, kRecord0ListStart), ruw(rdram, kRecord1ListStart)});
    f.call(func_80029760, {0x800EDA7C, ruw(rdram, kHeapEnd), ruw(rdram, kRecord1PoolStart)});
}

// Front-end preparation: loads the front end's shared assets when a game layout is loaded.
void func_8006EC00(uint8_t* rdram, recomp_context* ctx) {
    // A non-zero guard means the front-end layout is already in place, so repeated calls cost
    // nothing.
    if (ruh(rdram, kFrontEndGuard) != 0) {
        return;
    }
    Frame f(rdram, ctx);
    wh(rdram, kSampleStoreOnly, 10);
    wh(rdram, kFrontEndGuard, 1);
    wh(rdram, kLoadingFlag, 1);
    // No level is prepared while the front end occupies the heap.
    ww(rdram, kPreparedLevel, -1);
    drain_frames(f, rdram);
    f.call(func_8006EAD8, {0x18000, 0x2000});
    ww(rdram, kHeapTop, ruw(rdram, kHeapStart));
    // The snapshot buffer is reserved by hand at the very start of the heap: the top moves 153600
    // bytes on before the first asset is loaded behind it.
    ww(rdram, kSnapshotBuffer, ruw(rdram, kHeapTop));
    ww(rdram, kHeapTop, ruw(rdram, kHeapTop) + 153600);
    for (const FrontEntry& e : kFrontEntries) {
        ww(rdram, e.pointer, load_entry(f, kFrontArchive, e.entry));
    }
    // Needs the pointer that the last table entry has just filled in.
    f.call(func_80038254, {ruw(rdram, kFrontFont)});
    ww(rdram, kFrontHeapMark, ruw(rdram, kHeapTop));
    if (rub(rdram, kControllerMask) != 0) {
        f.call(func_8007F3D4, {0x800E2818});
    }
    end_loading(rdram);
}

// Game preparation: loads the game layout when coming from the front end or another mode, and
// the level set-up when the level changed.
void func_8006F52C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    // Tested first because the front end has replaced the heap: the whole layout is loaded even if
    // mode and level equal those of the previous game.
    if (ruh(rdram, kFrontEndGuard) != 0) {
        load_game_layout(f, rdram, true);
        return;
    }
    if (ruh(rdram, kPreparedGameMode) == ruh(rdram, kGameMode)) {
        if (rh(rdram, kRoundLevel) == rw(rdram, kPreparedLevel)) {
            return;
        }
        begin_loading(rdram);
        // The mode is unchanged, so buffers and shared assets stay and only the level's part of
        // the heap is given up. The frames are drained at the start of func_8006EE6C, before new
        // data is loaded there.
        ww(rdram, kHeapTop, ruw(rdram, kGameHeapMark));
        f.call(func_8006EE6C);
        ww(rdram, kPreparedLevel, rh(rdram, kRoundLevel));
        end_loading(rdram);
        return;
    }
    load_game_layout(f, rdram, false);
}

// Level set-up: the scenery of one-player games, the stage model of modes 2 and 5, the stage
// music.
void func_8006EE6C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    wb(rdram, kPreparationMusicHold, 1);
    drain_frames(f, rdram);
    // Cleared so that the check near the end can tell whether this set-up made a stage model; a
    // pointer left from the previous level would pass for a new one.
    ww(rdram, kShellStageModel, 0);
    wb(rdram, kPreparationMusicHold, 1);
    wh(rdram, 0x801033AA, 0);
    const int16_t mode = rh(rdram, kGameMode);
    const int16_t players = rh(rdram, kPlayerCount);
    if (players != 2) {
        // A non-zero selection counts from 1 and is remembered: 3 gives index 2 in both scene
        // tables. Zero uses the remembered index again.
        int32_t kind = rh(rdram, kSceneSelect);
        if (kind != 0) {
            kind -= 1;
            wh(rdram, kPreparationSceneBackground, kind);
        } else {
            kind = rh(rdram, kPreparationSceneBackground);
        }
        const uint32_t k = static_cast<uint32_t>(kind);
        const uint32_t scene = load_scene(f, ruh(rdram, kSceneFiles + 2 * k));
        const uint32_t textures = load_textures(f, ruh(rdram, kSceneTextures + 2 * k));
        const uint32_t model = make_model_with(f, rdram, scene, textures);
        ww(rdram, kSceneryModel, model);
        wb(rdram, model + 0x49, 0);
    }
    if (mode == 5) {
        const int32_t i = find_stage(rdram);
        if (i >= 0) {
            ww(rdram, kStageExtra, load_entry(f, kFrontArchive, ruh(rdram, kStageExtraEntries + 2 * i)));
        }
    }
    wb(rdram, kStageFlagByte, 0);
    const int16_t variant = rh(rdram, kStageTheme);
    if ((variant == 8 || variant == 3) && players == 1 && mode != 12) {
        wb(rdram, kStageFlagByte, 1);
        f.call(func_800BA25C);
    }
    // Taken after the scenery and the mode 5 extra but before the stage model, which therefore is
    // not covered by the mark.
    ww(rdram, kLevelHeapMark, ruw(rdram, kHeapTop));
    ww(rdram, kGameplayBufferBase, ruw(rdram, kHeapTop));
    // A negative state skips the stage model and its music altogether.
    if (rh(rdram, kStageModelState) >= 0) {
        const bool first_level_of_mode2 = mode == 2 && rh(rdram, kRoundLevel) == 0;
        if (first_level_of_mode2) {
            const uint32_t scene = load_scene(f, 205);
            const uint32_t textures = load_textures(f, 69);
            ww(rdram, kShellStageModel, make_model_with(f, rdram, scene, textures));
            wb(rdram, kPreparationMusicHold, 0);
            start_track(f, rdram, kPreparationStageMusicPlayer, 324, true);
        } else if (mode == 5) {
            const int32_t i = find_stage(rdram);
            if (i >= 0) {
                // Index 2, for example, reads its scene file at +14 and its texture file at +16 of
                // the table.
                const uint32_t entry = kStageTable + 6 * static_cast<uint32_t>(i);
                const uint32_t scene = load_scene(f, ruh(rdram, entry + 2));
                const uint32_t textures = load_textures(f, ruh(rdram, entry + 4));
                ww(rdram, kShellStageModel, make_model_with(f, rdram, scene, textures));
                const uint32_t track = ruh(rdram, kStageMusic + 2 * static_cast<uint32_t>(i));
                // Track 0 means no music for this stage: the model is still made, but the music
                // hold stays at 1.
                if (track != 0) {
                    wb(rdram, kPreparationMusicHold, 0);
                    start_track(f, rdram, kPreparationStageMusicPlayer, track, true);
                }
            }
        }
        if (first_level_of_mode2 || mode == 5) {
            if (rw(rdram, kFrameSerial) == 0) wh(rdram, kStageModelState, 0);
            f.call(func_80071DD8, {0});
        } else {
            wh(rdram, kStageModelState, -1);
        }
    }
    // Also catches mode 5 when no table entry matches the variant, so a state of 0 or more is not
    // left standing without a model.
    if (ruw(rdram, kShellStageModel) == 0) {
        wh(rdram, kStageModelState, -1);
    }
    // Relies on the state settled above. One-player mode 2 at level 1 got -1 there and so starts
    // track 320, while a level whose stage model is in use keeps the track chosen with it.
    if (rh(rdram, kStageModelState) < 0 && players == 1 && mode != 4 && mode != 10 && mode != 3) {
        start_track(f, rdram, kPreparationStageMusicPlayer, 320, false);
    }
    wh(rdram, 0x801039EC, rh(rdram, 0x80112D06) + rh(rdram, 0x80112D08));
}
