/*
 * Reduces a draw call to a key, hashes the key, and finds the materials of the enabled presets
 * that accept it. makeDrawCallKey gathers the state words and texture hashes,
 * PresetDrawCall::matches compares them with the preset's own, and PresetMatcher::match runs that
 * comparison on the first request for a hash and keeps the resulting indices. Later requests go
 * straight to the stored list.
 */
#include "render/inspector/preset_matcher.h"

#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "render/core/workload.h"
#include "render/dlist/records/draw_call.h"

namespace dravix {
namespace {

// Fixes the byte order by shifting, so the hash does not depend on the machine: 0x1234 in two
// bytes gives 34, 12.
void putLittleEndian(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out[i] = uint8_t(value >> (8 * i));
}

}  // namespace

uint64_t drawCallKeyHash(const DrawCallKey& key) {
    uint8_t bytes[88] = {};
    for (int i = 0; i < 8; i++) putLittleEndian(bytes + 8 * i, key.tmemHashes[i], 8);
    const uint32_t words[5] = {key.combineL, key.combineH, key.otherModeL, key.otherModeH, key.geometryMode};
    // geometryMode, the last word, lands at 64 + 16 = 80 and ends at byte 83.
    for (int i = 0; i < 5; i++) putLittleEndian(bytes + 64 + 4 * i, words[i], 4);
    return XXH3_64bits(bytes, sizeof(bytes));
}

DrawCallKey makeDrawCallKey(const DrawCall& call, const Workload& workload) {
    DrawCallKey key;
    key.combineL = call.combineL;
    key.combineH = call.combineH;
    key.otherModeL = call.otherModeL;
    key.otherModeH = call.otherModeH;
    key.geometryMode = call.geometryMode;
    const std::vector<DrawCallTile>& tiles = workload.drawData.callTiles;
    for (uint32_t i = 0; i < call.tileCount && i < 8; i++) {
        const size_t index = size_t(call.tileIndex) + i;
        if (index >= tiles.size()) break;
        const DrawCallTile& tile = tiles[index];
        // A slot follows the tile's position: if tile 1 samples a framebuffer, tiles 0 and 2 still
        // fill slots 0 and 2.
        if (!tile.fromFramebuffer && tile.textureHash != 0) key.tmemHashes[i] = tile.textureHash;
    }
    return key;
}

namespace {

// Every non-zero hash of `from` is found in `in` before `in`'s first zero slot.
bool hashesFoundBeforeGap(const uint64_t (&from)[8], const uint64_t (&in)[8]) {
    for (uint64_t hash : from) {
        if (hash == 0) continue;
        bool found = false;
        for (uint64_t candidate : in) {
            if (candidate == 0) break;
            if (candidate == hash) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace

bool PresetDrawCall::matches(const DrawCallKey& tested) const {
    // With no attribute bit set nothing is tested and the preset matches every key.
    const auto tests = [this](uint32_t kind) { return ((mask.attribute >> kind) & 1) != 0; };
    if (tests(kPresetAttributeTexture)) {
        // Checked both ways, so neither side may hold a hash the other lacks. Order and repeats do
        // not count: {5, 7} matches {7, 5, 5} when zeros fill the rest.
        if (!hashesFoundBeforeGap(key.tmemHashes, tested.tmemHashes) ||
            !hashesFoundBeforeGap(tested.tmemHashes, key.tmemHashes)) {
            return false;
        }
    }
    if (tests(kPresetAttributeCombine) && tested.combineL != key.combineL && tested.combineH != key.combineH) {
        return false;
    }
    // Only bits set in the mask are compared: under 0xF0, 0x12 and 0x1F agree, since both reduce
    // to 0x10.
    if (tests(kPresetAttributeOtherMode) &&
        ((tested.otherModeL & mask.otherModeL) != (key.otherModeL & mask.otherModeL) ||
         (tested.otherModeH & mask.otherModeH) != (key.otherModeH & mask.otherModeH))) {
        return false;
    }
    if (tests(kPresetAttributeGeometryMode) &&
        (tested.geometryMode & mask.geometryMode) != (key.geometryMode & mask.geometryMode)) {
        return false;
    }
    return true;
}

const std::vector<uint32_t>& PresetMatcher::match(const DrawCallKey& key, const MaterialLibrary& library) {
    static const std::vector<uint32_t> kNone;
    const uint64_t hash = drawCallKeyHash(key);
    bool& matched = matchedKeyHashes[hash];
    if (!matched) {
        // Marked even when no preset matches, so a hash without materials is not searched again.
        matched = true;
        for (const auto& [name, preset] : drawCallLibrary) {
            if (!preset.enabled || !preset.matches(key)) continue;
            auto material = library.find(preset.materialPresetName);
            if (material == library.end()) continue;
            auto known = materialIndexByName.find(preset.materialPresetName);
            uint32_t index;
            if (known != materialIndexByName.end()) {
                index = known->second;
            } else {
                // The size before the push is the new entry's index; entries are only appended
                // here, so indices already handed out stay valid.
                index = uint32_t(materials.size());
                materials.push_back(material->second);
                materialIndexByName.emplace(preset.materialPresetName, index);
            }
            materialIndicesByKeyHash[hash].push_back(index);
        }
    }
    auto found = materialIndicesByKeyHash.find(hash);
    return found == materialIndicesByKeyHash.end() ? kNone : found->second;
}

}  // namespace dravix
