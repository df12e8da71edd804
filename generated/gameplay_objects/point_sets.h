// The guest halfwords through which every geometry routine passes block corners, layer steps and
// normals to the vertex emitters: one address per component, in no array.
#pragma once

#include <cstdint>

#include "generated/guest_globals.h"

namespace gameplay::points {

struct Triple {
    uint32_t x, y, z;
};

// Corners of the current block; the digits are the offsets along the field's x and y axes.
inline constexpr Triple kTop00{0x8015ED9C, 0x8015EDA4, 0x8015EDAC};
inline constexpr Triple kTop10{0x8015EDB0, 0x8015EDB4, 0x8015EDB8};
inline constexpr Triple kTop01{0x8015F4D2, 0x8015F4DC, 0x8015F4E0};
inline constexpr Triple kTop11{0x8015EDBC, 0x8015EE1A, 0x8015EEC8};
inline constexpr Triple kBottom00{0x8015F4E4, 0x8015F4E8, 0x8015F4EE};
inline constexpr Triple kBottom10{0x8015F4F6, 0x8015F4FE, 0x8015F506};
inline constexpr Triple kBottom01{0x8015F59A, 0x8015F5A0, 0x8015F5A6};
inline constexpr Triple kBottom11{0x8015F536, 0x8015F566, 0x8015F594};

// Layer steps of the corners and of the rest of a 3 x 3 patch.
inline constexpr Triple kStep00{0x8015F7CC, 0x8015F7DC, 0x8015F7EA};
inline constexpr Triple kStep10{0x8015F7D8, 0x8015F7E8, 0x8015F7F6};
inline constexpr Triple kStep01{0x8015F7D0, 0x8015F7E0, 0x8015F7EE};
inline constexpr Triple kStep11{0x8015F7D4, 0x8015F7E4, 0x8015F7F2};
inline constexpr Triple kStep02{0x8015F7FA, 0x8015F80E, 0x8015F822};
inline constexpr Triple kStep12{0x8015F7FE, 0x8015F812, 0x8015F826};
inline constexpr Triple kStep20{0x8015F802, 0x8015F816, 0x8015F82A};
inline constexpr Triple kStep21{0x8015F806, 0x8015F81A, 0x8015F82E};
inline constexpr Triple kStep22{0x8015F80A, 0x8015F81E, 0x8015F832};

// Outer points of the patch.
inline constexpr Triple kPatch02{0x8015F7D2, 0x8015F7D6, 0x8015F7DA};
inline constexpr Triple kPatch12{0x8015F7DE, 0x8015F7E2, 0x8015F7E6};
inline constexpr Triple kPatch20{0x8015F5AC, 0x8015F5B2, 0x8015F5BA};
inline constexpr Triple kPatch21{0x8015F7C2, 0x8015F7C4, 0x8015F7C6};
inline constexpr Triple kPatch22{0x8015F7C8, 0x8015F7CA, 0x8015F7CE};

// Normals of the top corners and of the side faces.
inline constexpr Triple kNormal00{0x8015F7EC, 0x8015F7FC, 0x8015F80C};
inline constexpr Triple kNormal10{0x8015F7F4, 0x8015F804, 0x8015F814};
inline constexpr Triple kNormal01{0x8015F7F0, 0x8015F800, 0x8015F810};
inline constexpr Triple kNormal11{0x8015F7F8, 0x8015F808, 0x8015F818};
inline constexpr Triple kNormalMinusX{0x8015F4D4, 0x8015F4DE, 0x8015F4E2};
inline constexpr Triple kNormalPlusX{0x8015F4E6, 0x8015F4EA, 0x8015F4F2};
inline constexpr Triple kNormalMinusY{0x8015F4F8, 0x8015F500, 0x8015F508};
inline constexpr Triple kNormalPlusY{0x8015F538, 0x8015F568, 0x8015F596};

// Edge directions (first corner to second) and their reversals.
struct Edge {
    Triple from, to, normal, reversed;
};
inline constexpr Edge kEdges[8] = {
    {kTop00, kTop10, {0x8015F88C, 0x8015F89C, 0x8015FA00}, {0x8015F850, 0x8015F860, 0x8015F87C}},
    {kTop01, kTop11, {0x8015F890, 0x8015F8A0, 0x8015FA04}, {0x8015F854, 0x8015F868, 0x8015F880}},
    {kBottom00, kBottom10, {0x8015F894, 0x8015F968, 0x8015FA08}, {0x8015F858, 0x8015F870, 0x8015F884}},
    {kBottom01, kBottom11, {0x8015F898, 0x8015F96E, 0x8015FB30}, {0x8015F85C, 0x8015F878, 0x8015F888}},
    {kTop00, kTop01, {0x8015FB40, 0x8015FDFA, 0x8015FE0E}, {0x80160C1C, 0x80160C2C, 0x80160C4C}},
    {kTop10, kTop11, {0x8015FDEC, 0x8015FE08, 0x80160C14}, {0x80160C22, 0x80160C3C, 0x80160C56}},
    {kBottom00, kBottom01, {0x8015FB46, 0x8015FE00, 0x80160C10}, {0x80160C20, 0x80160C34, 0x80160C54}},
    {kBottom10, kBottom11, {0x8015FDF2, 0x8015FE0C, 0x80160C18}, {0x80160C24, 0x80160C44, 0x80160C58}},
};

inline constexpr uint32_t kCornerLevel = 0x8015F5A2;    // halfword
inline constexpr uint32_t kWalkCellIndex = 0x8015F842;  // halfword
inline constexpr uint32_t kScaleCentre = 0x80160C78;    // three words

// Vertex emission.
inline constexpr uint32_t kDisplayListHead = guest_globals::kDisplayListHead;
inline constexpr uint32_t kVertexCursor = 0x8015F848;      // word
inline constexpr uint32_t kVertexBatchCount = 0x8015F84E;  // unsigned halfword
inline constexpr uint32_t kEmittedVertexCount = 0x800E44F0;  // word
inline constexpr uint32_t kVertexAlpha = 0x8015EDB6;       // halfword
inline constexpr uint32_t kGraphicsPtr = 0x8015EDA8;       // word

}  // namespace gameplay::points

namespace gameplay::points {

// The quadrant walk.
inline constexpr uint32_t kWalkX = 0x8015F836;           // halfword
inline constexpr uint32_t kWalkY = 0x8015F83A;           // halfword
inline constexpr uint32_t kWalkLayer = 0x8015F83E;       // halfword
inline constexpr uint32_t kWalkFirstLayer = 0x8015EDB2;  // halfword
inline constexpr uint32_t kWalkLayerEnd = 0x8015EDAE;    // halfword
inline constexpr uint32_t kCellPtr = 0x8015E990;         // word
inline constexpr uint32_t kFlagsPtr = 0x8015ED98;        // word
inline constexpr uint32_t kCellFlags = 0x8015E588;       // unsigned halfword
inline constexpr uint32_t kCellKind = 0x8015F59C;        // halfword
inline constexpr uint32_t kTopLayerSeen = 0x8015D770;    // byte
inline constexpr uint32_t kVertexNormals = 0x8015EED0;   // entry 16 gx + gy, three halfwords
inline constexpr uint32_t kXLineNormals = 0x8015EDC0;    // entry gx
inline constexpr uint32_t kYLineNormals = 0x8015EE20;    // entry gy

// Material and the special-block queues.
inline constexpr uint32_t kCombineState = 0x8015D97C;   // byte
inline constexpr uint32_t kLateCellList = 0x8015FE10;   // 64 x 56 bytes
inline constexpr uint32_t kLateCellCount = 0x80160C12;  // byte
inline constexpr uint32_t kInsetList = 0x8015FB48;      // 8 x 84 bytes
inline constexpr uint32_t kInsetCount = 0x8015FDEE;     // byte

}  // namespace gameplay::points

namespace gameplay::points {

// The current piece drawing.
inline constexpr uint32_t kPieceWindowX = 0x8015F882;     // halfword
inline constexpr uint32_t kPieceWindowY = 0x8015F886;     // halfword
inline constexpr uint32_t kPieceFieldX = 0x8015F88A;      // halfword
inline constexpr uint32_t kPieceFieldY = 0x8015F88E;      // halfword
inline constexpr uint32_t kPiecePulse = 0x8015F87A;       // halfword
inline constexpr uint32_t kPiecePulseAngle = 0x80160C5C;  // unsigned halfword
inline constexpr uint32_t kPiecePulseSpeed = guest_globals::kFrameSteps;  // halfword
inline constexpr uint32_t kPieceBaseValue = 0x8015F87E;   // halfword
inline constexpr uint32_t kPieceHint = 0x8015D76A;        // byte
inline constexpr uint32_t kPieceHintCopy = 0x8015D97D;    // byte
inline constexpr uint32_t kMarkerImage = 0x8013178C;      // word
inline constexpr uint32_t kMarkerTexcoords = 0x80131790;  // 8 halfwords
inline constexpr uint32_t kCornerScale = 0x8015EDBA;      // halfword
inline constexpr uint32_t kPieceGraphicsEntry = 0x8015EDA0;  // word
inline constexpr uint32_t kCentreSums[3] = {0x8015F864, 0x8015F86C, 0x8015F874};  // words
inline constexpr uint32_t kCentreMarkerImage = 0x80138F8C;      // word
inline constexpr uint32_t kCentreMarkerHintImage = 0x801396F4;  // word

}  // namespace gameplay::points
