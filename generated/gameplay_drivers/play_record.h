// Offsets into a player's PlayRecord (12,904 bytes; player 1 at 0x80110220, player 2 at
// 0x80113488) used by the gameplay drivers, one name per field, and the steps they share.
#pragma once

#include "generated/gameplay_library/gameplay_kit.h"

namespace gameplay::record {

constexpr int16_t kShownGain = 0x734;           // s32: points gathered for the rising number
constexpr int16_t kGainHoldTimer = 0x73C;       // s32
constexpr int16_t kPlayerNumber = 0x23B2;       // s16: 1 or 2; its low byte at +0x23B3
constexpr int16_t kRemovalStreak = 0x24BC;      // s16
constexpr int16_t kGroupCount = 0x24BE;         // s16
constexpr int16_t kGroupList = 0x24C0;          // 16 x 16 bytes
constexpr int16_t kGroupLimit = 0x25C0;         // s16: 1 to 16
constexpr int16_t kPlacedCount = 0x25CA;        // s16
constexpr int16_t kPlacedTable = 0x25CC;        // 64 x 20 bytes
constexpr int16_t kChainLevel = 0x2AE6;         // s16, capped at 9
constexpr int16_t kChainBonus = 0x2AE8;         // s16, capped at 10
constexpr int16_t kScore = 0x2AF8;              // s32
constexpr int16_t kPendingAmount = 0x2AFC;      // s32
constexpr int16_t kPendingShown = 0x2B00;       // s32
constexpr int16_t kPendingBonus = 0x2B04;       // s32
constexpr int16_t kPlayClock = 0x2B0C;          // s32
constexpr int16_t kPlacedHit = 0x2B50;          // s16: index of the last entry found at a position
constexpr int16_t kBestChainAmount = 0x2C70;    // u32
constexpr int16_t kChainSteps = 0x2C76;         // s16
constexpr int16_t kThousandEvents = 0x2C84;     // s16
constexpr int16_t kChainEvents = 0x2C88;        // s16
constexpr int16_t kStageRewarded = 0x323A;      // s16
constexpr int16_t kChainStepFlag = 0x3258;      // s16

// A group-list entry (16 bytes).
constexpr int16_t kMemberPiece = 0;    // u32 object record
constexpr int16_t kMemberX = 4;        // s16
constexpr int16_t kMemberY = 6;        // s16
constexpr int16_t kMemberLayer = 8;    // s16
constexpr int16_t kMemberCell = 10;    // s16: flag byte under the piece, taken before the lift
constexpr int16_t kMemberFlags = 12;   // s16: 0x20/0x40 from the cell or entry, 0x10 from above

// An object record as the probes read it.
constexpr int16_t kPieceId = 2;                 // s16
constexpr int16_t kPieceWidth = 1858;           // s16: step along x between copies
constexpr int16_t kPieceDepth = 1860;           // s16: step along y between copies
constexpr int16_t kNeighbourCount = 1866;       // s16
constexpr int16_t kNeighbourOffsets = 1868;     // pairs of s8 (dx, dy): the neighbour at (x - dx, y + dy)

}  // namespace gameplay::record

namespace gameplay::record {

constexpr int16_t kPhaseDone = 0x23A8;          // s16: 0 while a timed phase runs, 1 once it ended
constexpr int16_t kGroupThreshold = 0x25C2;     // s16: members a drop must reach to count
constexpr int16_t kDropProbeSilent = 0x323C;    // s16: the drop probe plays no sound
constexpr int16_t kThemeClock = 0x3244;         // s16
constexpr int16_t kTheme7X = 0x3246;            // s16 x 3: column, row, layer of the theme-7 event
constexpr int16_t kThemeX = 0x324C;             // s16 x 2: top-left cell of the theme-10/11 area
constexpr int16_t kSweepX = 0x325A;             // s16 x 2: next column of the stale-cell sweep
constexpr int16_t kSweepRewrite = 0x325E;       // s16: the sweep rewrites complete objects on layer 1

// A position record as the cell-owner lookup fills it.
constexpr int16_t kPositionKind = 4;
constexpr int16_t kPositionX = 10;
constexpr int16_t kPositionY = 12;
constexpr int16_t kPositionLayer = 14;

// Owner of the cell (x, y, layer): kind slot and origin, through a position record in a frame.
struct CellOwner {
    int64_t kind;
    int64_t x;
    int64_t y;
};
CellOwner cell_owner(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t layer);

// Runs fn(mask value, column, row) for every occupied cell of the object's 3 x 3 mask placed
// with its origin at (x, y).
template <typename Fn>
void for_each_mask_cell(const uint8_t* rdram, int64_t object, int64_t x, int64_t y, Fn fn) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int64_t m = mask_entry(rdram, object, r, c);
            if (m != 0) {
                fn(m, addiu(x, static_cast<int16_t>(r)), addiu(y, static_cast<int16_t>(c)));
            }
        }
    }
}

// Index of the in-use placed-object entry at (x, y, layer), found through a probe entry in a
// frame (the search also leaves it in `placed_hit`), or -1.
int64_t placed_index_at(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t layer);

}  // namespace gameplay::record

namespace gameplay::record {

constexpr int16_t kCellCounters = 0x1280;       // 1024 s8, index row x 32 + column
constexpr int16_t kViewColumn = 0x2B20;         // s32
constexpr int16_t kViewRow = 0x2B24;            // s32

}  // namespace gameplay::record

namespace gameplay::record {

constexpr int16_t kSweepKind = 0x1269;          // u8
constexpr int16_t kSweepStarted = 0x126A;       // u8
constexpr int16_t kSweepClock = 0x126C;         // s32
constexpr int16_t kSweepSteps = 0x1270;         // s16
constexpr int16_t kCameraEye = 0x2418;          // 3 x f32
constexpr int16_t kCameraTarget = 0x2424;       // 3 x f32

}  // namespace gameplay::record

namespace gameplay::record {

// The special actions, the blast and the banner.
constexpr int16_t kModelShown = 0x701;          // u8
constexpr int16_t kSpecialLevel = 0x702;        // s8: -1 none, 0 to 5
constexpr int16_t kSpecialRequest = 0x703;      // u8
constexpr int16_t kTimedPhaseKind = 0x1267;     // u8: 2 or 3, 0 none
constexpr int16_t kTimedPhaseTimer = 0x1268;    // u8
constexpr int16_t kCountdown = 0x1272;          // u16: retraces before the blast
constexpr int16_t kBlastActive = 0x1274;        // u8
constexpr int16_t kBlastClock = 0x1278;         // s32
constexpr int16_t kBlastSweepPos = 0x127C;      // s16
constexpr int16_t kBlastMark = 0x127E;          // u8: cleared at blast start
constexpr int16_t kBlastPalette = 0x127F;       // u8: 0 to 2
constexpr int16_t kPlayState = 0x1680;          // u8
constexpr int16_t kClockRunning = 0x23A2;       // s16
constexpr int16_t kPhaseRunning = 0x23AE;       // s16
constexpr int16_t kPhaseRunning2 = 0x23B0;      // s16
constexpr int16_t kOwnerByte = 0x23B3;          // u8: low byte of the player number
constexpr int16_t kFocusX = 0x2B48;             // s32, 1/256 cell
constexpr int16_t kFocusY = 0x2B4C;             // s32, 1/256 cell
constexpr int16_t kColourFades = 0x2CE0;        // 4 x 30 bytes
constexpr int16_t kColourFadeSize = 30;
constexpr int16_t kBlastSound = 0x2D8C;         // u32: sound handle, the dummy handle when idle

}  // namespace gameplay::record

namespace gameplay::record {

// Loads a scene model through the scene-model loader: position (x, y in 1/256 cell), owner byte,
// the scene file named by the table word at guest address `file_word`, kind and the four model
// parameters.
void load_scene_model(uint8_t* rdram, recomp_context* ctx, int64_t x, int64_t y, int64_t z, int64_t owner,
                      int64_t file_word, int64_t kind, int64_t p7, int64_t p8, int64_t p9, int64_t p10);

// One textured square: corner positions and texture coordinates of its four vertices.
struct QuadCorner {
    int64_t x, y, z, s, t;
};

// Writes the four vertices (white unless coloured, alpha `alpha`) at `vertex_cursor`, appends
// their load and the two triangles (0, 1, 2) and (2, 3, 0), then moves the cursor and the vertex
// count on by four. The vertices' flag halfword is left as it is.
void emit_quad(uint8_t* rdram, const QuadCorner (&corners)[4], int64_t alpha, int64_t red = 255, int64_t green = 255,
               int64_t blue = 255);

}  // namespace gameplay::record
