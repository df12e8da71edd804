// Steps the gameplay frame shares with its per-player update pass: the player switch, the
// player's layout command, vertex steps over the frame's vertex area, and sound handles.
#pragma once

#include "generated/gameplay_drivers/play_record.h"

namespace gameplay::frame {

constexpr uint32_t kViewLayout = 0x8014D262;        // u8: 1 one-player layout, 2 any other
constexpr uint32_t kDrawVertexBase = guest_globals::kVertexCursor;   // first vertex of the draw step
constexpr uint32_t kFrameVertexCursor = guest_globals::kFramePoolTop;  // next free vertex of the frame
constexpr uint32_t kVertexAreaBase = guest_globals::kFramePoolBase;

// The look-at and rotation slots of the frame's matrix block that a player's camera fills.
struct CameraSlots {
    int64_t look_at;
    int64_t rotation;
};

inline int64_t players(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kPlayerCount)); }
inline int64_t mode(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kGameMode)); }
inline int64_t step(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kFrameSteps)); }

inline void select_player(uint8_t* rdram, recomp_context* ctx, int64_t n) { call(rdram, ctx, func_800AF09C, n); }
inline void restore_player(uint8_t* rdram, recomp_context* ctx) { call(rdram, ctx, func_800AF294); }

// Appends player n's layout command and returns the matrix slots of its camera.
CameraSlots append_layout(uint8_t* rdram, int64_t n, int64_t block);

// Ends the run when the frame's vertices have run past the area the frame was given.
void check_vertex_area(const uint8_t* rdram);

// Moves the frame's cursor past the vertices the last draw step reported.
void advance_vertex_cursor(uint8_t* rdram);

// Runs `fn` as a vertex step: its vertices start at the frame's cursor (the count cleared first
// when `reset_count`), and the cursor moves past them afterwards.
void vertex_step(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn, bool reset_count, int64_t a0 = 0);

// Releases the sound handle at record offset `field`: status 3, back to the idle handle.
void release_sound(uint8_t* rdram, int64_t record, int16_t field);
// The status byte of the sound handle at record offset `field`.
int64_t sound_status_address(const uint8_t* rdram, int64_t record, int16_t field);

// Appends the light commands of the current player.
void append_lights(uint8_t* rdram);

// The per-player update pass of the gameplay frame for player n, with the frame's matrix block.
void update_player(uint8_t* rdram, recomp_context* ctx, int64_t n, int64_t block);

}  // namespace gameplay::frame
