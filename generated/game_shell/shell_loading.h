// Loading steps the shell's preparations and start-up screens share: archive entries, scenes
// made into models on the heap, the frame drain and starting a track on a music player.
#pragma once

#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

namespace shell {

inline constexpr uint32_t kFrontArchive = 0x736C50;
inline constexpr uint32_t kObjectArchive = 0x7D6C00;

// Entry of the archive at ROM `archive` onto the heap; returns its address.
inline uint32_t load_entry(Frame& f, uint32_t archive, uint32_t entry, uint32_t flag = 8) {
    return static_cast<uint32_t>(f.call(func_8002A8B4, {archive, entry, flag}));
}
inline uint32_t load_scene(Frame& f, uint32_t entry) { return static_cast<uint32_t>(f.call(func_8002A0C0, {entry})); }
inline uint32_t load_textures(Frame& f, uint32_t entry) {
    return static_cast<uint32_t>(f.call(func_8002A100, {entry}));
}

// Makes a model of `scene` at the 16-aligned heap top with `count` texture files listed at
// `list`, and moves the heap top past it. Uses the frame's local word 6 for the size.
inline uint32_t make_model(Frame& f, uint8_t* rdram, uint32_t scene, uint32_t list, uint32_t count) {
    const uint32_t top = (ruw(rdram, guest_globals::kHeapTop) + 15) & ~15u;
    ww(rdram, guest_globals::kHeapTop, top);
    const uint32_t size_word = f.local(6);
    const uint32_t model = static_cast<uint32_t>(f.call(func_8002CF70, {top, scene, list, count}, {size_word}));
    ww(rdram, guest_globals::kHeapTop, ruw(rdram, guest_globals::kHeapTop) + ruw(rdram, size_word));
    return model;
}

// Makes a model of `scene` with the one data file `textures`, kept in the frame's local word 5.
inline uint32_t make_model_with(Frame& f, uint8_t* rdram, uint32_t scene, uint32_t textures) {
    ww(rdram, f.local(5), textures);
    return make_model(f, rdram, scene, f.local(5), 1);
}

// Waits until every frame handed to the scheduler has finished.
inline void drain_frames(Frame& f, uint8_t* rdram) {
    while (rw(rdram, guest_globals::kFramesCompleted) < rw(rdram, guest_globals::kFramesSent)) {
        f.call(func_8002A140);
    }
}

// Stops music player `player`, sets it to full volume and starts `track` on it; `resume` also
// sends the resume request.
inline void start_track(Frame& f, uint8_t* rdram, uint32_t player, uint32_t track, bool resume) {
    f.call(func_8007ADF8, {player});
    f.call(func_80079B80, {0x7FFF, player});
    wb(rdram, player + 5505, 1);
    wb(rdram, player + 5524, 0);
    wh(rdram, player + 5500, 0);
    f.call(func_8007F720, {track, player});
    if (resume) {
        f.call(func_8007ACFC, {player});
    }
}

}  // namespace shell
