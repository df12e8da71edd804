// Offsets of the scene renderer's records in guest memory: the scene file with its camera, light
// and node tables, the per-use scene instance and its light and node states.
#pragma once

#include <bit>
#include <cstdint>

#include "runtime/recomp.h"

namespace scene {

// SceneFile header.
inline constexpr int16_t kCameraOffset = 0x00;
inline constexpr int16_t kLightTableOffset = 0x04;
inline constexpr int16_t kNodeTableOffset = 0x08;
inline constexpr int16_t kLength = 0x0C;
inline constexpr int16_t kFileSize = 0x10;
// MeshGroup header (what the set-up reads).
inline constexpr int16_t kGroupMaterialTable = 0x04;
inline constexpr int16_t kGroupFileSize = 0x14;

// SceneInstance.
namespace inst {
inline constexpr int16_t kLights = 0x000;
inline constexpr int16_t kColourTables = 0x008;
inline constexpr int16_t kLightStates = 0x010;
inline constexpr int16_t kNodeStates = 0x014;
inline constexpr int16_t kGroupSlots = 0x018;
inline constexpr int16_t kScene = 0x01C;
inline constexpr int16_t kGroupCount = 0x020;
inline constexpr int16_t kFrame = 0x024;
inline constexpr int16_t kFade = 0x028;
inline constexpr int16_t kFadeStep = 0x02C;
inline constexpr int16_t kLightLimit = 0x030;
inline constexpr int16_t kLightLimitStep = 0x034;
inline constexpr int16_t kRenderState = 0x038;
inline constexpr int16_t kCameraByte = 0x039;
inline constexpr int16_t kCullMode = 0x03A;
inline constexpr int16_t kInverseFlag = 0x03B;
inline constexpr int16_t kHidden = 0x03C;
inline constexpr int16_t kBuffer = 0x03D;
inline constexpr int16_t kLastLightSet = 0x03E;
inline constexpr int16_t kNear = 0x040;
inline constexpr int16_t kFar = 0x044;
inline constexpr int16_t kXluDepthUpdate = 0x048;
inline constexpr int16_t kDepthBuffer = 0x049;
inline constexpr int16_t kAntialias = 0x04A;
inline constexpr int16_t kRenderModes = 0x04C;
inline constexpr int16_t kProjection = 0x078;
inline constexpr int16_t kCameraMtx = 0x0F8;
inline constexpr int16_t kCameraInverse = 0x178;
inline constexpr int16_t kCameraWork = 0x1B8;
inline constexpr int16_t kCameraValues = 0x1F8;
inline constexpr int16_t kCameraVelocities = 0x220;
inline constexpr int16_t kCameraAccelerations = 0x248;
inline constexpr int16_t kFov = 0x270;
inline constexpr int16_t kHeaderSize = 0x278;
}  // namespace inst

inline constexpr int64_t kLightStateSize = 52;
inline constexpr int64_t kNodeStateSize = 288;

// The scene core's pointer test: in RDRAM and not strictly inside the program image.
inline bool passes_range_test(int64_t pointer) {
    const uint32_t p = lo32(pointer);
    return p >= 0x80000400u && p <= 0x80400000u && (p <= 0x80025CA0u || p >= 0x800DF5C0u);
}

// Floats in guest words.
inline float lwf(const uint8_t* rdram, int64_t address) { return std::bit_cast<float>(mem_read_u32(rdram, address)); }
inline void swf(uint8_t* rdram, int64_t address, float value) { mem_write_u32(rdram, address, std::bit_cast<uint32_t>(value)); }
inline double ldf(const uint8_t* rdram, int64_t address) { return std::bit_cast<double>(mem_read_u64(rdram, address)); }
// Element [row][column] of a 4 x 4 float matrix.
inline int64_t element(int64_t matrix, int row, int column) { return addiu(matrix, static_cast<int16_t>(4 * (4 * row + column))); }

// Entry `index` of a table of {u32 count, u32 offsets relative to the table}.
inline int64_t table_entry(const uint8_t* rdram, int64_t table, int64_t index) {
    return addu(table, lw(rdram, addu(table, 4 + 4 * index)));
}
inline int64_t light_table(const uint8_t* rdram, int64_t file) { return addu(file, lw(rdram, addiu(file, kLightTableOffset))); }
inline int64_t node_table(const uint8_t* rdram, int64_t file) { return addu(file, lw(rdram, addiu(file, kNodeTableOffset))); }
inline int64_t camera_block(const uint8_t* rdram, int64_t file) { return addu(file, lw(rdram, addiu(file, kCameraOffset))); }
// A node entry's body: after its two halfwords, the child count and the child indices.
inline int64_t node_body(const uint8_t* rdram, int64_t node) { return addu(node, 8 + 4 * lw(rdram, addiu(node, 4))); }

}  // namespace scene
