// The draw calls' completion at the full sync: where their indices and vertices start in the
// uploaded streams, their shader keys (with the raster option flags and the blender class) and
// their per-call GPU records.
#include <algorithm>

#include "render/dlist/state.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"

namespace dravix {

namespace {

// Values of the two-bit cycle type held in bits 20 and 21 of otherModeH.
constexpr uint32_t kCycleOne = 0, kCycleTwo = 1, kCycleCopy = 2, kCycleFill = 3;

// The two-bit selectors of one blender cycle, which mixes input p weighted by a with input m
// weighted by b.
struct BlenderCycle {
    uint32_t p, a, m, b;
};

// Cycle 1's selectors each sit two bits below cycle 0's: p is bits 30 and 31 for cycle 0, bits 28
// and 29 for cycle 1.
BlenderCycle blenderCycle(uint32_t otherModeL, int cycle) {
    if (cycle == 0) {
        return {(otherModeL >> 30) & 3, (otherModeL >> 26) & 3, (otherModeL >> 22) & 3, (otherModeL >> 18) & 3};
    }
    return {(otherModeL >> 28) & 3, (otherModeL >> 24) & 3, (otherModeL >> 20) & 3, (otherModeL >> 16) & 3};
}

}  // namespace

// Returns class 0, 1 or 2 for the shader key and clears `standard` for blends outside the usual
// form. Class 0 is ambiguous on its own, so callers need `standard` to tell an ordinary blend from
// an unclassified odd one. For example, otherModeL 0x00504000 in two-cycle mode decodes to m = 1
// and zero elsewhere in both cycles, giving class 1 with `standard` false.
uint32_t blenderClass(uint32_t otherModeL, uint32_t otherModeH, bool& standard) {
    const uint32_t cycleType = (otherModeH >> 20) & 3;
    const int cycles = cycleType == kCycleTwo ? 2 : (cycleType == kCycleOne ? 1 : 0);
    // Without bit 14 the last cycle is not examined: two-cycle mode keeps only its first cycle and
    // one-cycle mode keeps none. Copy and fill yield 0 or -1 and return below as standard.
    const int examined = (otherModeL & (1u << 14)) != 0 ? cycles : cycles - 1;
    standard = true;
    if (examined <= 0) return 0;
    const BlenderCycle c0 = blenderCycle(otherModeL, 0);
    const BlenderCycle c1 = blenderCycle(otherModeL, 1);
    // A cycle is trivial when a weight selector is 3, or when p and m are the same input and b is
    // 0, since the weights then add up to one and give that input back.
    auto trivial = [](const BlenderCycle& c) { return c.a == 3 || c.b == 3 || (c.p == c.m && c.b == 0); };
    // As b == 3 is already trivial, this leaves b values 1 and 2.
    auto odd = [&](const BlenderCycle& c) { return !trivial(c) && c.b != 0; };
    auto memory = [&](const BlenderCycle& c) { return !trivial(c) && (c.p == 1 || c.m == 1); };
    bool classTest = false;
    if (odd(c0) && memory(c0)) {
        standard = false;
        // Classes 1 and 2 describe pairs of cycles, so a single examined cycle stays in class 0.
        classTest = examined == 2;
    } else if (examined == 2 && ((memory(c0) && !trivial(c0)) || (odd(c1) && memory(c1)))) {
        standard = false;
        classTest = true;
    }
    if (!classTest) return 0;
    if (c0.p == 0 && c0.m == 1 && c0.a == 0 && c0.b == 0 && c1.p == 0 && c1.m == 1 && c1.a == 0 && c1.b == 0) return 1;
    // c0.p cannot be 1 here: with m 1 and b 0 that cycle would be trivial and the class test would
    // not be reached.
    if (c0.m == 1 && c0.b == 0 && c1.p == 0 && c1.m == 1 && c1.b == 0 && (c0.p >= 2 || c0.a != 0 || c1.a != 0)) {
        return 2;
    }
    return 0;
}

// Packs the raster options that select a shader into 32 bits. Each field has a fixed place, so a
// field that grows would run into its neighbour. Tile fields stay zero when the call has no tiles
// in range.
uint32_t State::shaderKeyFlags(const Projection& projection, const DrawCall& call, const Workload& w) const {
    const uint32_t L = call.otherModeL, H = call.otherModeH;
    const uint32_t cycleType = (H >> 20) & 3;
    uint32_t flags = 0;
    const bool rsp = projection.usesRSP();
    if (projection.type == Rectangle) flags |= 1u << 0;
    if (!rsp || (call.noN & 1)) flags |= 1u << 1;
    if (rsp && (call.cullBothMask & call.geometryMode) != 0) flags |= 1u << 2;
    if (!rsp || (call.shadingSmoothMask & call.geometryMode) != 0) flags |= 1u << 3;
    const uint32_t filter = (H >> 12) & 3;
    const uint32_t forced = (call.rdpExtendedFlags >> 1) & 3;
    // A forced value of 2 applies to each filter mode, while 1 applies only when the filter field
    // is 2. Even then the test below leaves the flag clear for filter 0 and for the copy cycle.
    const bool rdpForcesLinear = forced == 2 || (forced == 1 && (H & 0x3000) == 0x2000);
    if ((!userConfig().threePointFiltering || rdpForcesLinear) && filter != 0 && cycleType != kCycleCopy) {
        flags |= 1u << 4;
    }
    bool standard = true;
    // The class is at most 2 and fits bits 5 and 6. `standard` is dropped here; finishDrawCalls
    // asks for it again for its warning.
    flags |= blenderClass(L, H, standard) << 5;

    const DrawData& d = w.drawData;
    // The count is cut to the tiles that exist. A tileIndex at or past the end gives 0 rather than
    // a wrapped subtraction.
    const uint32_t tileCount =
        uint32_t(std::min<uint64_t>(call.tileCount, d.rdpTiles.size() > call.tileIndex ? d.rdpTiles.size() - call.tileIndex : 0));
    if (tileCount > 0) {
        const RDPTile* tiles = &d.rdpTiles[call.tileIndex];
        const bool lod = call.textureLevels > 0 && ((H >> 16) & 1) != 0;
        bool differ = false;
        for (uint32_t i = 1; i < tileCount; ++i) {
            differ = differ || tiles[i].cms != tiles[0].cms || tiles[i].cmt != tiles[0].cmt ||
                     tiles[i].fmt != tiles[0].fmt || tiles[i].siz != tiles[0].siz;
        }
        // With LOD over differing tiles, one pair of addressing modes cannot describe them, so bit
        // 7 is set and bits 9 to 16 and 19 to 26 stay zero.
        const bool bit7 = lod && tileCount >= 2 && differ;
        if (bit7) flags |= 1u << 7;
        for (uint32_t i = 0; i < tileCount && call.tileIndex + i < d.callTiles.size(); ++i) {
            if (d.callTiles[call.tileIndex + i].tmemOverflow) flags |= 1u << 8;
        }
        const bool oneCycle = cycleType == kCycleOne;
        const uint64_t otherMode = (uint64_t(H) << 32) | L;
        if (combinerUsesTexel(call.combineL, call.combineH, otherMode, 0, oneCycle)) flags |= 1u << 17;
        if (combinerUsesTexel(call.combineL, call.combineH, otherMode, 1, oneCycle)) flags |= 1u << 18;
        if (!bit7) {
            const RDPTile& first = tiles[0];
            // With LOD or a single tile, the second slot repeats tile 0, so equal setups share one
            // key.
            const RDPTile& second = (tileCount >= 2 && !lod) ? tiles[1] : tiles[0];
            flags |= (first.cms & 3) << 9 | (first.cmt & 3) << 11 | (second.cms & 3) << 13 | (second.cmt & 3) << 15;
            flags |= (first.nativeSampler & 15) << 19 | (second.nativeSampler & 15) << 23;
        }
    }
    const UserConfiguration::Upscale2D upscale = userConfig().upscale2D;
    // Clear only for rectangles that no setting or call flag upscales; under ScaledOnly, those
    // drawn at one texel per pixel stay clear.
    if (projection.type != Rectangle || upscale == UserConfiguration::Upscale2D::All ||
        (call.rdpExtendedFlags & 1) != 0 ||
        (upscale == UserConfiguration::Upscale2D::ScaledOnly && !isUnitTexelStep(call))) {
        flags |= 1u << 27;
    }
    if (((H >> 16) & 1) != 0 && (presentationSettings().textureLOD != 0 || (call.rdpExtendedFlags & 8) != 0)) {
        flags |= 1u << 28;
    }
    if (ext.shaderLibrary != nullptr && ext.shaderLibrary->highPrecisionColor) flags |= 1u << 29;
    flags |= uint32_t(sampleCountIndex & 3) << 30;
    return flags;
}

// Walks pairs, projections and calls in order, giving each call its stream start. The cursors must
// advance in the order the streams were filled, and drawRanges must be set beforehand.
void State::finishDrawCalls(Workload& w) {
    DrawData& d = w.drawData;
    uint32_t faceCursor = uint32_t(w.drawRanges[11].start);
    // The range counts four elements per vertex: a start of 48 is vertex 12, and a call of two
    // triangles moves the cursor to 18.
    uint32_t rawCursor = uint32_t(w.drawRanges[26].start / 4);
    for (uint32_t pi = 0; pi < w.fbPairCount; ++pi) {
        FramebufferPair& pair = w.fbPairs[pi];
        for (uint32_t j = 0; j < pair.projectionCount; ++j) {
            Projection& projection = pair.projections[j];
            for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
                DrawCall& call = projection.drawCalls[k];
                // A default that applyLightsAndMaterials can replace from a preset; running this
                // afterwards would undo the preset's choice.
                call.interpolationEnabled = 1;
                call.highlightColor = 0;
                if (projection.usesRSP()) {
                    call.faceIndicesStart = faceCursor;
                    faceCursor += 3 * call.triangleCount;
                } else {
                    call.rawVertexStart = rawCursor;
                    rawCursor += 3 * call.triangleCount;
                }
                call.shaderKey = {call.combineL, call.combineH, call.otherModeL, call.otherModeH,
                                  shaderKeyFlags(projection, call, w)};
                if (userConfig().developerMode) {
                    bool standard = true;
                    // Only odd blends that fit neither class are reported.
                    if (blenderClass(call.otherModeL, call.otherModeH, standard) == 0 && !standard) {
                        WorkloadWarning warning;
                        warning.kind = 2;
                        warning.message = "Unable to provide a fast rendering path for blender with non-standard "
                                          "behavior. The render mode might not be intentional.";
                        warning.index[0] = pi;
                        warning.index[1] = j;
                        warning.index[2] = k;
                        w.warnings.push_back(std::move(warning));
                    }
                }
                for (uint32_t t = 0; t < call.tileCount && call.tileIndex + t < d.callTiles.size(); ++t) {
                    const DrawCallTile& tile = d.callTiles[call.tileIndex + t];
                    // renderFramebuffersToRAM finishes the earlier pairs before one marked this
                    // way, so the flag must be set before it runs.
                    if (tile.framebufferHit && !tile.fromFramebuffer) pair.syncNeeded = 1;
                }
                // Fill-cycle calls submit no shader, but their key is still stored below to keep
                // the records aligned.
                if (((call.otherModeH >> 20) & 3) != kCycleFill && ext.shaderCache != nullptr) {
                    ext.shaderCache->submit(call.shaderKey);
                }
                // Draw calls are numbered in this order, so their records land at their index.
                if (d.rdpParams.size() <= call.drawCallIndex) d.rdpParams.resize(call.drawCallIndex + 1);
                d.rdpParams[call.drawCallIndex] = call.rdpParams;
                if (d.shaderKeys.size() <= call.drawCallIndex) d.shaderKeys.resize(call.drawCallIndex + 1);
                d.shaderKeys[call.drawCallIndex] = call.shaderKey;
            }
        }
    }
}

}  // namespace dravix
