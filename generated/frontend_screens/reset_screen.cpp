// The reset screen after the reset button: the last frame fades to black through the transition,
// then the screen stays black and waits; with the hidden scene flag a model scene plays after
// 300 retraces. It never hands control back. One call per frame while the reset request stands.
#include "generated/game_shell/screen_protocol.h"
#include "runtime/threads.h"

using namespace guest_globals;
using namespace shell;

namespace {

constexpr uint32_t kShownFrames = 0x800E123E;
constexpr uint32_t kSceneFlag = 0x800E12F4;
constexpr uint32_t kTransitionSample = 0x800DFF14;
constexpr uint32_t kResetScreenSceneFile = 0x800E1258;
constexpr uint32_t kResetScreenModel = 0x800E1264;
constexpr uint32_t kResetScreenTextures = 0x800E12B0;  // 9 words
constexpr uint32_t kResetScreenScenePlayer = 0x80109DC0;

bool scene_due(const uint8_t* rdram) { return rw(rdram, kScreenRetraces) >= 300 && rh(rdram, kSceneFlag) != 0; }

// Waits for the scene's time. The retraces are counted by the scheduler's guest thread, so the
// game thread hands the guest CPU back to the runtime on every pass instead of spinning.
void wait_for_scene(uint8_t* rdram) {
    while (!scene_due(rdram)) {
        if (!vantorelium::is_game_thread()) return;  // nothing else could advance the count
        vantorelium::yield_briefly(rdram);
    }
}

void load_scene_once(Frame& f, uint8_t* rdram) {
    wh(rdram, kScreenConfirmed, 1);
    drain_frames(f, rdram);
    ww(rdram, kHeapTop, ruw(rdram, kHeapStart));
    ww(rdram, kResetScreenSceneFile, load_scene(f, 304));
    const uint32_t entries[9] = {123, 0, 1, 49, 3, 4, 5, 6, 34};
    for (uint32_t k = 0; k < 9; ++k) ww(rdram, kResetScreenTextures + 4 * k, load_textures(f, entries[k]));
    ww(rdram, kResetScreenModel, relocate_model(f, rdram, ruw(rdram, kResetScreenSceneFile), kResetScreenTextures, 9));
    f.call(func_8007ADF8, {kResetScreenScenePlayer});
    f.call(func_80079B80, {0x7FFF, kResetScreenScenePlayer});
    wb(rdram, kResetScreenScenePlayer + 0x1581, 1);
    wb(rdram, kResetScreenScenePlayer + 0x1594, 0);
    wb(rdram, kResetScreenScenePlayer + 0x158A, 1);
    wh(rdram, kResetScreenScenePlayer + 0x157C, 0);
    f.call(func_8007F720, {323, kResetScreenScenePlayer});
    f.call(func_8007ACFC, {kResetScreenScenePlayer});
    const uint32_t free_heap = static_cast<uint32_t>(f.call(func_800334D8));
    f.call(func_80029760, {0x800ECD80, free_heap});
}

}  // namespace

// The reset screen, once per frame for good once the reset request is raised.
void func_8005C410(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    if (rw(rdram, kScreenClock) == 0) {
        ww(rdram, kHeapTop, ruw(rdram, kFrontHeapMark));
        drain_frames(f, rdram);
        f.call(func_8006F894);
        wh(rdram, kTransitionState, 4);
        wh(rdram, 0x800DFF10, 0);
        wb(rdram, kTransitionColour + 3, 255);
        wh(rdram, kScreenConfirmed, 0);
        wh(rdram, kShownFrames, 0);
        set_screen_clocks(rdram, 1);
    }
    const int32_t step = sample_screen_clock(rdram);
    const int32_t c = rw(rdram, kTransitionSample);
    const bool black = c > 40;
    wb(rdram, kTransitionColour, black ? 0 : (3120 - 78 * c) / 40);
    wb(rdram, kTransitionColour + 1, black ? 0 : (1600 - 40 * c) / 40);
    wb(rdram, kTransitionColour + 2, black ? 0 : (2160 - 54 * c) / 40);
    if (rh(rdram, kTransitionState) == 1) {
        f.call(func_8006FA28, {0, 0, 319, 239}, {0, 0, 0, 255});
        wh(rdram, kShownFrames, rh(rdram, kShownFrames) + 1);
        if (rh(rdram, kShownFrames) >= 3) wait_for_scene(rdram);
    } else {
        f.call(func_8003B800);
    }
    if (rw(rdram, kScreenClock) <= 300 || rh(rdram, kSceneFlag) == 0) return;
    wb(rdram, 0x800E28D0, 0);
    if (rh(rdram, kScreenConfirmed) == 0) load_scene_once(f, rdram);
    const uint32_t model = ruw(rdram, kResetScreenModel);
    if (f.call(func_8002D93C, {model, static_cast<uint32_t>(step), 0, 0}) != 0) ww(rdram, model + 0x24, 0);
}
