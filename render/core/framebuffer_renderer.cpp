/*
 * Turns the draw calls of a workload's framebuffer pairs into a flat list of draw instructions,
 * then replays that list onto a command list. Recording a pair maps its scissors, viewports and
 * rectangles onto the possibly widened target and touches no command list. The instruction list
 * and the render index list grow together, so one number identifies a draw in both and reaches the
 * shaders as a push constant. The code needs this order: start the workload, begin the frame,
 * record the pairs, prepare the textures, upload the buffers, record the setup, then draw the
 * pairs. Texture slots are written from a snapshot of the texture table, and what each slot holds
 * is remembered between workloads so that unchanged ones are skipped.
 */
#include "render/core/framebuffer_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <xxhash.h>

#include "render/core/gpu_resources.h"
#include "render/core/render_target.h"
#include "render/core/screen_mapping.h"
#include "render/shaders/core_descriptor_sets.h"
#include "render/shaders/raster_ubershader.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/shader_library.h"

namespace dravix {

using namespace glimra;

namespace {

// The value of the two-bit cycle field that makes recordProjection build a clear instead of a
// draw.
constexpr uint32_t kCycleFill = 3;
// Takes bits 20 and 21 of the mode word: 0x00300000 gives 3, which is kCycleFill, and 0x00100000
// gives 1.
uint32_t cycleTypeOf(uint32_t otherModeH) { return (otherModeH >> 20) & 3; }

// The constant buffer contents behind FbParams. writeFramebufferParams copies it byte for byte, so
// field order and size must stay as the shaders read them.
struct FramebufferParamsRecord {
    float resolution[2];
    float resolutionScale[2];
    float horizontalMisalignment;
};
// bindPairTargets binds exactly this many bytes, so a compiler that padded the struct would shift
// what the shaders see.
static_assert(sizeof(FramebufferParamsRecord) == 20);

// Push constants for one draw. The three padding words put screenScale at byte 16, and replayList
// fills renderIndex with the instruction's own index.
struct RasterParamsRecord {
    uint32_t renderIndex;
    uint32_t padding[3];
    float screenScale[2];
    float screenOffset[2];
};
// 4 + 12 + 8 + 8 bytes; replayList pushes sizeof of this record, so the size has to agree with the
// range the pipeline layout declares.
static_assert(sizeof(RasterParamsRecord) == 32);

// The raster shaders' per-tile record.
struct GPUTileRecord {
    // For a tile copy this equals tcScale on an axis whose sample flag is set and 1 on the other;
    // for a cached texture it equals tcScale.
    float ulScale[2];
    float tcScale[2];
    // Shift and mask are signed in TileCopy and stored here by their bits, so a mask of -1 arrives
    // as 0xFFFFFFFF, the value cached textures use to keep all coordinate bits.
    uint32_t texelShift[2];
    uint32_t texelMask[2];
    // An index into the whole texture table with descriptor indexing, or a slot inside the draw's
    // texture group with fixed arrays.
    uint32_t textureIndex;
    float textureDimensions[3];
    uint32_t flags;
};
// prepareTextures copies GPUTile words into this record and back with memcpy, so both must be 52
// bytes. uploadBuffers uses the same 52 as the buffer's stride.
static_assert(sizeof(GPUTileRecord) == sizeof(GPUTile));

// GPU tile flags as the raster shaders read them.
constexpr uint32_t kTileCopyDirect = 1u << 0;  // a tile copy sampled without reinterpretation
// Set for replacement images, and for tile copies as well, since neither is the texture decoded
// from TMEM.
constexpr uint32_t kTileReplaced = 1u << 1;
// Set for tile copies only; cached textures have it cleared.
constexpr uint32_t kTileFramebuffer = 1u << 2;
// Set when the tile overflows TMEM and no replacement image exists; a replacement wins over the
// raw path.
constexpr uint32_t kTileRawTmem = 1u << 3;
// Follows the cached texture's hasMipmaps; tile copies have it cleared.
constexpr uint32_t kTileMipmaps = 1u << 4;
constexpr uint32_t kTileShiftedHalf = 1u << 5;

// Edges are half open, so left 10 and right 10 is empty. A rectangle that clamping has turned
// inside out also counts as empty, which lets callers intersect with plain min and max.
bool emptyRect(const RenderRect& r) { return r.left >= r.right || r.top >= r.bottom; }
bool sameRect(const RenderRect& a, const RenderRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Whether the rectangle covers the pair bounds horizontally.
bool coversHorizontally(const FixedRect& rect, const FixedRect& bounds) {
    // Equal edges count as covering, and so does a rectangle that reaches past the bounds on
    // either side.
    return rect.ulx <= bounds.ulx && bounds.lrx <= rect.lrx;
}

}  // namespace

// Sets up what lasts for the renderer's life. Dummy targets wait for beginFrame, which knows the
// multisampling, and placeholders wait for the first descriptor update.
FramebufferRenderer::FramebufferRenderer(CommandListContext* context, const ShaderLibrary* library)
    : shaderLibrary(library) {
    uploader = std::make_unique<BufferUploader>(context->device);
    rasterSet = std::make_unique<RasterDescriptorSet>(library, context->device->getCapabilities().raytracing,
                                                      context->device);
    const RenderDeviceCapabilities& caps = context->device->getCapabilities();
    // Zero means one large descriptor array indexed by table position. Any other value is the size
    // of the small arrays that assignFixedSlots packs textures into, and most texture code below
    // branches on it.
    fixedTextureArraySize = caps.descriptorIndexing ? 0 : textureArraySizeFor(caps);
    // Strides of 16, 8 and 16 bytes for the three vertex streams. The views in bindWorkloadStreams
    // are sized with the same numbers, for RSP and raw vertices alike, so change both together.
    inputSlots[0] = {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};
    inputSlots[1] = {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
    inputSlots[2] = {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA};
}

// Releases in dependency order: the sets that refer to textures and buffers go first, then each
// view before the texture it looks at. Letting a texture go before its view would leave the view
// pointing at freed memory.
FramebufferRenderer::~FramebufferRenderer() {
    pairs.clear();
    vertexTestSet.reset();
    textureSet.reset();
    tmemSet.reset();
    placeholderTextureView.reset();
    placeholderTmemView.reset();
    placeholderTexture.reset();
    placeholderTmem.reset();
    placeholderCopyTextureView.reset();
    placeholderCopyTexture.reset();
    releaseDummyTargets();
    rasterSet.reset();
    placeholderBuffer.reset();
    uploader.reset();
}

// Takes the snapshot of the texture table that the rest of the workload works from and forgets the
// last workload's copy writes. A null provider gives an empty snapshot. It must run before
// prepareTextures, which takes indices out of this snapshot.
void FramebufferRenderer::startWorkload(TextureProvider* textures) {
    if (textures != nullptr) {
        textures->snapshotTextures(snapshot);
    } else {
        snapshot = TextureMapSnapshot{};
    }
    frameTextureWrites.clear();
    textureBarriers.clear();
    for (TextureGroup& group : groups) {
        // The slots just used become the hint for where to place the same textures again, which
        // saves descriptor writes. A group that sat out the last workload had only free slots, so
        // its hint is empty too.
        group.previousUses.swap(group.uses);
        group.uses.assign(fixedTextureArraySize, SlotUse{});
        group.used = 0;
    }
    // Group 0 is open from the start. Later groups keep their objects and hints but count again
    // only once assignFixedSlots reopens them.
    groupCount = 1;
    boundGroup = 0;
}

// Resolves the texture behind each tile, either a framebuffer tile copy or a cached texture, and
// patches the tile's GPU record in place. gpuTiles must hold at least `count` entries. With fixed
// arrays it ends by reading the recorded instructions, so the pairs have to be recorded first;
// beginFrame must also come earlier, because it clears the barriers gathered here.
void FramebufferRenderer::prepareTextures(const DrawCallTile* tiles, uint32_t count, GPUTile* gpuTiles,
                                          FramebufferManager& framebufferManager, TextureProvider* textures,
                                          uint64_t frameIndex) {
    tileSources.assign(count, TileSource{});
    for (uint32_t i = 0; i < count; ++i) {
        const DrawCallTile& tile = tiles[i];
        if (!tile.valid) continue;
        GPUTileRecord record;
        memcpy(&record, gpuTiles[i].words, sizeof(record));
        if (tile.fromFramebuffer) {
            auto found = framebufferManager.tileCopies().find(tile.textureHash);
            // A copy that has been dropped or has no texture yet leaves the record as it came in.
            if (found == framebufferManager.tileCopies().end() || !found->second.texture) continue;
            const TileCopy& copy = found->second;
            // Fixed arrays: the slot is chosen with the draw's others (assignFixedSlots).
            uint32_t index = 0;
            // The copy needs an index that no table texture uses. A free one is reused, else the
            // table grows: with 10 textures and no free index the copy gets 10 and the count
            // becomes 11, which makes updateTextureDescriptors size the set for it.
            if (fixedTextureArraySize == 0) {
                if (!snapshot.freeIndices.empty()) {
                    index = snapshot.freeIndices.back();
                    snapshot.freeIndices.pop_back();
                } else {
                    index = snapshot.textureCount++;
                }
                // Only remembered here. updateTextureDescriptors writes the descriptor later,
                // after the table's own textures, so the copy is what ends up in the slot.
                frameTextureWrites.push_back({copy.texture.get(), index, nullptr});
            }
            tileSources[i] = {copy.texture.get(), 0, true};
            // Ratio of the copy's size to the size the tile expects: a copy 1280 wide for a tile
            // 320 wide gives 4. The zero test avoids a division by zero and falls back to no
            // scaling.
            record.tcScale[0] = tile.copyWidth != 0 ? float(copy.width) / float(tile.copyWidth) : 1.0f;
            record.tcScale[1] = tile.copyHeight != 0 ? float(copy.height) / float(tile.copyHeight) : 1.0f;
            record.ulScale[0] = copy.sampleFlagX ? record.tcScale[0] : 1.0f;
            record.ulScale[1] = copy.sampleFlagY ? record.tcScale[1] : 1.0f;
            for (int k = 0; k < 2; ++k) {
                record.texelShift[k] = uint32_t(copy.sampleOffset[k]);
                record.texelMask[k] = uint32_t(copy.sampleMask[k]);
            }
            // Queued rather than recorded, as there is no command list here; recordSetup issues
            // the batch before the draws sample the copies.
            textureBarriers.push_back({copy.texture.get(), RenderTextureLayout::SHADER_READ});
            record.textureIndex = index;
            // The allocated size, not the copied region's, because the texture can be larger than
            // the part in use.
            record.textureDimensions[0] = float(copy.allocatedWidth);
            record.textureDimensions[1] = float(copy.allocatedHeight);
            record.textureDimensions[2] = 1.0f;
            // Clears the bits decided here before setting them, since the incoming record may
            // carry old ones. The direct bit goes only to a copy that is sampled without
            // reinterpretation.
            record.flags = (record.flags & ~(kTileCopyDirect | kTileReplaced | kTileFramebuffer | kTileRawTmem |
                                             kTileMipmaps)) |
                           (tile.reinterpret ? 0u : kTileCopyDirect) | kTileReplaced | kTileFramebuffer;
        } else {
            TextureUse use;
            // The result is kept in tileSources, but the record below is filled from `use` either
            // way. With fixed arrays a texture that was not found takes no slot.
            const bool found = textures != nullptr && textures->useTextureInFrame(tile.textureHash, frameIndex, use);
            tileSources[i] = {nullptr, use.index, found};
            record.tcScale[0] = use.scale[0];
            record.tcScale[1] = use.scale[1];
            record.ulScale[0] = use.scale[0];
            record.ulScale[1] = use.scale[1];
            // Cached textures need no shift or mask: zero shift and all bits set leave the
            // coordinate unchanged.
            record.texelShift[0] = record.texelShift[1] = 0;
            record.texelMask[0] = record.texelMask[1] = 0xFFFFFFFFu;
            record.textureIndex = use.index;
            std::copy(std::begin(use.dimensions), std::end(use.dimensions), record.textureDimensions);
            record.flags &= ~(kTileCopyDirect | kTileReplaced | kTileFramebuffer | kTileRawTmem | kTileMipmaps |
                              kTileShiftedHalf);
            if (use.replaced) record.flags |= kTileReplaced;
            if (!use.replaced && tile.tmemOverflow) record.flags |= kTileRawTmem;
            if (use.hasMipmaps) record.flags |= kTileMipmaps;
            if (use.shiftedHalf) record.flags |= kTileShiftedHalf;
        }
        memcpy(gpuTiles[i].words, &record, sizeof(record));
    }
    if (fixedTextureArraySize != 0) assignFixedSlots(tiles, count, gpuTiles);
}

// Packs the textures of each draw into arrays of a fixed number of slots. Draws are walked in
// recorded order and share a group until one no longer fits, which keeps descriptor set switches
// during replay few. The chosen group goes into the instruction, for replayList to bind, and the
// slot goes into the tile record.
void FramebufferRenderer::assignFixedSlots(const DrawCallTile* tiles, uint32_t count, GPUTile* gpuTiles) {
    const uint32_t size = fixedTextureArraySize;
    // A group begun in this workload (one used in the last keeps that one's slots as its previous).
    auto beginGroup = [&](uint32_t g) {
        // Resizing can move the groups, so the loop below takes its reference to a group only
        // after this call.
        if (groups.size() <= g) groups.resize(g + 1);
        groups[g].uses.assign(size, SlotUse{});
        groups[g].used = 0;
    };
    // Whether the texture table holds a texture at the slot's index this workload.
    auto tableHolds = [&](uint32_t s) {
        return s < snapshot.slots.size() && (snapshot.slots[s].decoded != nullptr || snapshot.slots[s].tmem != nullptr);
    };
    // Describes a source as slot contents: copies are identified by their texture pointer, cached
    // textures by their table index.
    auto needOf = [](const TileSource& source) {
        return source.copy != nullptr ? SlotUse{SlotUse::Copy, 0, source.copy}
                                      : SlotUse{SlotUse::Cached, source.cacheIndex, nullptr};
    };
    auto same = [](const SlotUse& a, const SlotUse& b) {
        return a.kind == b.kind && (a.kind == SlotUse::Copy ? a.copy == b.copy : a.cacheIndex == b.cacheIndex);
    };
    // A linear scan is enough for arrays this small. It returns -1 when the group does not hold
    // the texture yet.
    auto find = [&](const TextureGroup& group, const SlotUse& need) -> int32_t {
        for (uint32_t s = 0; s < size; ++s) {
            if (same(group.uses[s], need)) return int32_t(s);
        }
        return -1;
    };
    // A table index keeps its own slot when it can, so that with few textures each slot goes on
    // holding images of one format and size (the software device compiles a shader variant for
    // every new combination); other textures take the slot they had in the last workload, else
    // fill free slots from the bottom, tile copies (often of another format) from the top, slots
    // whose index the table does not use first.
    auto place = [&](TextureGroup& group, const SlotUse& need) -> int32_t {
        // Table index 3 goes to slot 3 if the array has one and it is free; an index at or above
        // the array size can have no slot of its own.
        if (need.kind == SlotUse::Cached && need.cacheIndex < size && group.uses[need.cacheIndex].kind == SlotUse::Free) {
            return int32_t(need.cacheIndex);
        }
        // Else the slot it had in the group's last workload, when that is free.
        for (uint32_t s = 0; s < size && s < group.previousUses.size(); ++s) {
            // Both conditions matter: the slot must have held this very texture, and nothing in
            // this workload may have taken it meanwhile.
            if (same(group.previousUses[s], need) && group.uses[s].kind == SlotUse::Free) return int32_t(s);
        }
        const bool fromTop = need.kind == SlotUse::Copy;
        // The first pass skips slots whose table index is in use and the second takes any free
        // slot. With 4 slots and table entries 0 to 2, a copy gets slot 3 in the first pass; the
        // next copy finds nothing there and gets slot 2 in the second, if it is still free.
        for (int pass = 0; pass < 2; ++pass) {
            for (uint32_t k = 0; k < size; ++k) {
                const uint32_t s = fromTop ? size - 1 - k : k;
                if (group.uses[s].kind != SlotUse::Free || (pass == 0 && tableHolds(s))) continue;
                return int32_t(s);
            }
        }
        return -1;
    };
    // startWorkload resets only groups that exist, so the first workload has to create group 0
    // here.
    if (groups.empty()) beginGroup(0);
    uint32_t current = 0;
    std::vector<bool> assigned(count, false);
    std::vector<SlotUse> needs;
    // The two lists are filled in step by recordProjection; taking the shorter length keeps the
    // indexing inside both.
    const size_t drawCount = std::min(instructions.size(), renderIndices.size());
    for (size_t k = 0; k < drawCount; ++k) {
        DrawInstruction& in = instructions[k];
        // Clears, vertex tests and empty instructions sample no tiles and keep their default
        // group.
        if (in.type != InstructionType::RSPTriangles && in.type != InstructionType::RawTriangles &&
            in.type != InstructionType::Rectangles) {
            continue;
        }
        // The draw's tile range is clamped to the tiles given, and the sum is done in 64 bits so
        // that a large start plus count cannot wrap round to a small end.
        const uint32_t first = std::min(renderIndices[k].rdpTileIndex, count);
        const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(first) + renderIndices[k].rdpTileCount, count));
        // Collects each distinct texture once: a draw whose two tiles use the same image needs one
        // slot, not two.
        needs.clear();
        for (uint32_t t = first; t < last; ++t) {
            if (!tiles[t].valid || !tileSources[t].found) continue;
            const SlotUse need = needOf(tileSources[t]);
            if (std::none_of(needs.begin(), needs.end(), [&](const SlotUse& n) { return same(n, need); })) {
                needs.push_back(need);
            }
        }
        uint32_t missing = 0;
        for (const SlotUse& need : needs) missing += find(groups[current], need) < 0 ? 1u : 0u;
        // The draw's textures must all be in one group: when they do not fit, a new one begins.
        if (missing > 0 && groups[current].used + missing > size && groups[current].used > 0) {
            // With 16 slots, 14 in use and 3 textures missing, 17 would be needed, so the draw
            // opens a new group. An empty group is never left, because a draw too big for the
            // whole array would not fit in the next one either.
            current = groupCount++;
            beginGroup(current);
        }
        // Stored even for a draw without textures, so that it stays in the current group and
        // causes no rebinding.
        in.textureGroup = current;
        TextureGroup& group = groups[current];
        for (uint32_t t = first; t < last; ++t) {
            if (!tiles[t].valid || !tileSources[t].found) continue;
            const SlotUse need = needOf(tileSources[t]);
            // An earlier draw, or an earlier tile of this one, may already have placed the
            // texture; only a new one takes a slot and raises `used`.
            int32_t slot = find(group, need);
            if (slot < 0) {
                slot = place(group, need);
                if (slot < 0) continue;  // more textures in one draw than the array holds
                group.uses[uint32_t(slot)] = need;
                group.used++;
            }
            GPUTileRecord record;
            memcpy(&record, gpuTiles[t].words, sizeof(record));
            record.textureIndex = uint32_t(slot);
            memcpy(gpuTiles[t].words, &record, sizeof(record));
            assigned[t] = true;
        }
    }
    // A record no draw reads (or one whose texture found no slot) still indexes inside the array.
    for (uint32_t t = 0; t < count; ++t) {
        // Invalid tiles keep their records untouched, as they did in prepareTextures.
        if (assigned[t] || !tiles[t].valid) continue;
        GPUTileRecord record;
        memcpy(&record, gpuTiles[t].words, sizeof(record));
        record.textureIndex = 0;
        memcpy(gpuTiles[t].words, &record, sizeof(record));
    }
}

// Empties the instruction and index lists and restarts the pair count, but keeps the pairs'
// buffers and sets for reuse. The dummy targets are created on first use and keep the
// multisampling they were made with, so after a change releaseDummyTargets has to run before this.
void FramebufferRenderer::beginFrame(CommandListContext* context, uint32_t viewUbershaders, float ditherNoiseStrength,
                                     const MultisampleSetup& multisampling) {
    instructions.clear();
    renderIndices.clear();
    frameParams.viewUbershaders = viewUbershaders;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    pairCount = 0;
    // Drops barriers for copies of an earlier frame, whose textures may no longer exist. This is
    // why prepareTextures must come later.
    textureBarriers.clear();
    if (!dummyColorTexture) {
        // The dummy stands in for a missing colour target, so it has the format that real colour
        // targets get under the same precision setting.
        const RenderFormat format = colorFormatFor(shaderLibrary->highPrecisionColor != 0);
        dummyColorTexture = createTexture2D(context->device, 4, 4, format, RenderTextureFlag::RENDER_TARGET, multisampling);
        dummyColorTexture->setName("Framebuffer Renderer Color Dummy");
        dummyColorView = createView2D(dummyColorTexture.get(), format);
        // A new texture has no defined layout yet; clearing the flag makes recordSetup issue the
        // transition once.
        dummyColorReady = false;
    }
    if (!dummyDepthTexture) {
        dummyDepthTexture =
            createTexture2D(context->device, 4, 4, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET,
                            multisampling);
        dummyDepthTexture->setName("Framebuffer Renderer Depth Dummy");
        dummyDepthView = createView2D(dummyDepthTexture.get(), RenderFormat::D32_FLOAT);
        dummyDepthReady = false;
    }
}

// Frees the dummies so that the next beginFrame builds them anew. Descriptor sets written by
// bindPairTargets may still refer to them, so pairs recorded earlier must be recorded again before
// they are drawn.
void FramebufferRenderer::releaseDummyTargets() {
    dummyColorView.reset();
    dummyDepthView.reset();
    dummyColorTexture.reset();
    dummyDepthTexture.reset();
}

// What every instruction of one pair is mapped with: the pair's sizes, its stretch and its shaders.
struct FramebufferRenderer::PairMapping {
    // Keeps references only, so the parameters and the workload must outlive the mapping.
    // recordFramebufferPair holds it as a local for one pair.
    PairMapping(const FramebufferPairParams& params, const FramebufferPair& pair, const DrawData& data)
        : params(params), pair(pair), data(data) {}

    const FramebufferPairParams& params;
    const FramebufferPair& pair;
    const DrawData& data;
    RasterUbershader* ubershader = nullptr;
    // Target pixels per native pixel. The two axes differ on a widened target, for example 4
    // across and 3 down for 320 x 240 shown at 1280 x 720.
    hlsl::float2 scale;
    float W = 0.0f;  // native width
    float X = 0.0f;  // widened width, W x scale.x
    float A = 0.0f;  // 4:3 width, W x scale.y
    float H = 0.0f;  // target height
    // Half sizes, used to turn target pixels into the -1 to 1 range of clip space.
    float halfW = 0.0f, halfH = 0.0f;
    float extra = 0.0f;  // half of what the widened screen adds to the 4:3 one
    // Half a target pixel right and down in clip space; every mapping of this pair ends with the
    // same nudge.
    float baseOffset[2] = {};
    float e = 0.0f;  // extended aspect weight
    // How much wider the target is than the console picture; 1 when the pair is not a full-screen
    // scene.
    float stretch = 1.0f;
    bool colorPresent = false;
};

// One projection's mapping and which of its draw calls are the tiles of a full-screen background.
struct FramebufferRenderer::ProjectionMapping {
    // Scale and offset applied to normalised x and y. For RSP projections they also contain the
    // game's own viewport.
    float screenScale[2] = {1.0f, 1.0f};
    float screenOffset[2] = {};
    // Horizontal factor for the scissors of RSP draws: 1 when the scene is stretched over the
    // target, 1 / stretch when it keeps the console aspect.
    float hP = 1.0f;
    RenderViewport viewport{};
    // Index within the projection of the first of forty background tiles, or -1 when there is no
    // such background.
    int32_t start40 = -1;
    bool tiled40 = false;
    bool tiled10 = false;
};

// What runs on from one draw call to the next: the draws counted against the limit, the open vertex
// test and the tested indices written so far, the flag bits that carry over.
struct FramebufferRenderer::InstructionCursor {
    uint32_t count = 0;
    // Index of the open vertex test in the instruction list, or -1 when none is open. An index
    // rather than a pointer, because the list reallocates as it grows.
    int32_t test = -1;
    // Next free position in the tested index buffer. It runs on across the tests of one pair, so
    // that their ranges do not overlap.
    uint32_t dst = 0;
    // Bit 1: indices come from the vertex test. Bit 2: noise passes follow the draw. Bit 4: those
    // are the single-pass variant.
    uint8_t flags = 0;
};

// Records one pair as instructions and returns without touching the command list. Pairs take
// bundles in call order, and that position is the index drawFramebufferPair and fillsOnly expect.
// beginFrame has to run first, since the dummy targets bound here come from it. The storage entry
// is kept by pointer and must live until the pair is drawn.
void FramebufferRenderer::recordFramebufferPair(const FramebufferPairParams& params) {
    FramebufferPairResources& bundle = nextPairBundle(params.context->device);
    writeFramebufferParams(bundle, params);
    bindPairTargets(bundle, *params.storageEntry);
    bindWorkloadStreams(params);
    // The bundle may come from an earlier frame, so its old lists would otherwise be replayed
    // again.
    bundle.instructionLists.clear();
    bundle.listRefs.clear();
    bundle.storageEntry = params.storageEntry;
    bundle.scene = params.scene;

    const PairMapping mapping = mapPair(params);
    // The viewport spans the whole widened target. Placement within it is left to each
    // instruction's scale and offset, so replay never has to change the viewport between draws.
    bundle.viewport = RenderViewport{0.0f, 0.0f, mapping.X, mapping.H, 0.0f, 1.0f};
    InstructionCursor cursor;
    const FramebufferPair& pair = mapping.pair;
    // The cursor is new for each pair, so the draw call limit counts within the pair and not
    // across the frame.
    for (uint32_t p = 0; p < pair.projectionCount && cursor.count < params.drawCallLimit; ++p) {
        recordProjection(pair.projections[p], mapping, cursor, bundle);
    }
}

// Hands out the next bundle and creates one only when this frame has more pairs than any before
// it. The list may grow on the next call, so use the reference only while recording this pair.
FramebufferPairResources& FramebufferRenderer::nextPairBundle(RenderDevice* device) {
    ++pairCount;
    while (pairs.size() < pairCount) {
        FramebufferPairResources resources;
        // More room than the 20-byte record needs. It sits on the upload heap so that the CPU can
        // write it directly.
        resources.paramsBuffer = createBuffer(device, 256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
        resources.depthSet = std::make_unique<ConstantsDescriptorSet>(device);
        resources.dummyDepthSet = std::make_unique<ConstantsDescriptorSet>(device);
        pairs.push_back(std::move(resources));
    }
    return pairs[pairCount - 1];
}

// Writes the target size in native pixels: 1280 x 720 at a scale of 4 and 3 gives 320 x 240. The
// scale must not be zero on either axis.
void FramebufferRenderer::writeFramebufferParams(FramebufferPairResources& bundle, const FramebufferPairParams& params) {
    const hlsl::float2 scale(params.resolutionScale.x, params.resolutionScale.y);
    const FramebufferParamsRecord record{{float(params.targetWidth) / scale.x, float(params.targetHeight) / scale.y},
                                         {scale.x, scale.y},
                                         params.horizontalMisalignment};
    // If mapping fails the buffer simply keeps its old contents; the written range tells unmap how
    // much to make visible to the GPU.
    if (void* mapped = bundle.paramsBuffer->map()) {
        memcpy(mapped, &record, sizeof(record));
        const RenderRange written{0, sizeof(record)};
        bundle.paramsBuffer->unmap(0, &written);
    }
}

// Both sets see the pair's parameters and its colour background (the dummy without a colour
// target); the depth set reads the pair's depth target, the other one the dummy depth.
void FramebufferRenderer::bindPairTargets(FramebufferPairResources& bundle,
                                          const RenderFramebufferStorage::Entry& storageEntry) {
    RenderTarget* colorTarget = storageEntry.colorTarget;
    RenderTarget* depthTarget = storageEntry.depthTarget;
    RenderTexture* background = colorTarget != nullptr ? colorTarget->getResolvedTexture() : dummyColorTexture.get();
    RenderTextureView* backgroundView = colorTarget != nullptr ? colorTarget->getResolvedView() : dummyColorView.get();
    // The bundle is reused by other pairs from frame to frame, so its bindings are written again
    // on each recording.
    for (ConstantsDescriptorSet* set : {bundle.depthSet.get(), bundle.dummyDepthSet.get()}) {
        set->get()->setBuffer(set->FbParams, bundle.paramsBuffer.get(), sizeof(FramebufferParamsRecord));
        set->get()->setTexture(set->texture1, background, RenderTextureLayout::SHADER_READ, backgroundView);
    }
    // Without a depth target the depth set's texture stays as it was; drawing with that set bound
    // needs a pair that has one.
    if (depthTarget != nullptr && depthTarget->texture) {
        bundle.depthSet->get()->setTexture(bundle.depthSet->gBackgroundDepth, depthTarget->texture.get(),
                                           RenderTextureLayout::DEPTH_READ, depthTarget->textureView.get());
    }
    bundle.dummyDepthSet->get()->setTexture(bundle.dummyDepthSet->gBackgroundDepth, dummyDepthTexture.get(),
                                            RenderTextureLayout::DEPTH_READ, dummyDepthView.get());
}

// The ubershader's layout and noise pipelines, and the views over the workload's vertex and index
// buffers the replay binds.
void FramebufferRenderer::bindWorkloadStreams(const FramebufferPairParams& params) {
    const Workload& w = *params.workload;
    const DrawData& data = w.drawData;
    // The layout and noise pipelines are left alone when there is no ubershader. While the layout
    // is still null, replayList skips all triangle draws.
    if (RasterUbershader* ubershader = params.shaderCache != nullptr ? params.shaderCache->getUbershader() : nullptr) {
        ubershaderLayout = ubershader->pipelineLayout.get();
        noisePipelines[0] = ubershader->postBlendNoiseAddPipeline.get();
        noisePipelines[1] = ubershader->postBlendNoiseSubtractPipeline.get();
        noisePipelines[2] = ubershader->postBlendNoiseSubtractOnlyPipeline.get();
    }
    // One world index exists per transformed vertex, so this is the vertex count of all three
    // streams. The views are members shared by all pairs, hence the pairs drawn together must come
    // from the same workload.
    const uint64_t vertexCount = data.worldIndices.size();
    const OutputBuffer* out = w.outputBuffers.data();
    rspVertexViews[0] = {{out[0].buffer.get()}, uint32_t(vertexCount * 16)};
    rspVertexViews[1] = {{out[1].buffer.get()}, uint32_t(vertexCount * 8)};
    rspVertexViews[2] = {{out[2].buffer.get()}, uint32_t(vertexCount * 16)};
    // Raw positions have four floats per vertex: 400 floats make 100 vertices and a 1600-byte
    // position view.
    const uint64_t rawCount = data.rawPosFloats.size() / 4;
    rawVertexViews[0] = {{w.drawBuffers[27].gpuBuffer.get()}, uint32_t(rawCount * 16)};
    rawVertexViews[1] = {{w.drawBuffers[28].gpuBuffer.get()}, uint32_t(rawCount * 8)};
    rawVertexViews[2] = {{w.drawBuffers[29].gpuBuffer.get()}, uint32_t(rawCount * 16)};
    faceIndexView = {{w.drawBuffers[11].gpuBuffer.get()}, uint32_t(data.faceIndices.size() * 4), RenderFormat::R32_UINT};
    // A compute shader fills this buffer, so the CPU does not know how much is used and the view
    // covers its whole capacity.
    testedIndexView = {{out[6].buffer.get()}, uint32_t(out[6].capacity), RenderFormat::R32_UINT};
}

// Works out the sizes the pair's instructions share. For 320 x 240 at 1280 x 720 the scale is 4 by
// 3, so X is 1280, A is 960 and extra is 160, the width of the bar on each side.
FramebufferRenderer::PairMapping FramebufferRenderer::mapPair(const FramebufferPairParams& params) {
    const Workload& w = *params.workload;
    PairMapping m(params, w.fbPairs[params.pairIndex], w.drawData);
    m.ubershader = params.shaderCache != nullptr ? params.shaderCache->getUbershader() : nullptr;
    m.scale = hlsl::float2(params.resolutionScale.x, params.resolutionScale.y);
    m.W = float(params.nativeWidth);
    m.X = m.W * m.scale.x;
    m.A = m.W * m.scale.y;
    m.H = float(params.targetHeight);
    // Stretch of full-screen scenes on a wider target.
    const FixedRect& bounds = m.pair.scissorRect;
    const float boundsWidth = float(bounds.right(true) - bounds.left(false));
    const float boundsHeight = float(bounds.bottom(true));
    // A scissor of zero height gives an aspect of 0, which fails the test below and leaves the
    // pair unstretched instead of dividing by zero.
    const float t = boundsHeight > 0.0f ? boundsWidth / boundsHeight : 0.0f;
    // Only a pair whose shape is within a tenth of the screen's counts as full-screen. At a screen
    // aspect of 4:3 on a 16:9 target, 320 x 240 gives a stretch of 1.333, while a 64 x 64 scissor
    // is off by a quarter and stays at 1.
    m.stretch = std::fabs(t / params.viAspect - 1.0f) < 0.1f ? params.targetAspect / params.viAspect : 1.0f;
    m.halfW = m.X / 2.0f;
    m.halfH = m.H / 2.0f;
    m.extra = m.X / 2.0f - m.A / 2.0f;
    // Clip space is 2 units wide, so 1 / X is half a pixel. The vertical one is negative because
    // clip space has y up.
    m.baseOffset[0] = 1.0f / m.X;
    m.baseOffset[1] = -1.0f / m.H;
    m.e = params.extendedAspect;
    m.colorPresent = params.storageEntry->colorTarget != nullptr;
    return m;
}

// Adds one instruction and one render index entry per draw call, in that order, whatever the call
// turns into. Keeping both lists the same length is what lets an instruction's index find its
// render indices. The projection's instructions form one list in the bundle.
void FramebufferRenderer::recordProjection(const Projection& projection, const PairMapping& m,
                                           InstructionCursor& cursor, FramebufferPairResources& bundle) {
    // A projection without a scissor draws nothing, and its calls do not count against the limit.
    if (projection.scissorRect.isNull()) return;
    const ProjectionMapping mapped = mapProjection(projection, m, cursor.count);
    std::vector<uint32_t> list;
    for (uint32_t k = 0; k < projection.drawCallCount && cursor.count < m.params.drawCallLimit; ++k) {
        const DrawCall& call = projection.drawCalls[k];
        // Horizontal shift in target pixels for a draw with an interface tag. Each kind of
        // instruction applies it in its own way, so it is passed on separately.
        const float s = uiShift(call.uiTag, m.stretch, m.X, m.A);
        DrawInstruction in;
        in.screenScale[0] = mapped.screenScale[0];
        in.screenScale[1] = mapped.screenScale[1];
        in.screenOffset[0] = mapped.screenOffset[0];
        in.screenOffset[1] = mapped.screenOffset[1];
        // Converts pixels to clip space: a shift of 64 on a target 1280 wide adds 0.1. Rectangles
        // add their shift in placeRectangle, and raw triangles set their own offset without it.
        if (projection.usesRSP() && m.halfW > 0.0f) in.screenOffset[0] += s / m.halfW;
        // Pushed for clears and tests too, although they read no tiles, to keep the two lists in
        // step.
        renderIndices.push_back(
            {call.drawCallIndex, call.faceIndicesStart, call.tileIndex, call.tileCount, call.highlightColor});

        // The fill test comes first, so a fill inside an open vertex test is still a plain clear
        // and leaves the test open.
        if (cycleTypeOf(call.otherModeH) == kCycleFill) {
            buildFillClear(in, call, s, m);
        } else if (call.vertexTestZMode == 1) {
            buildVertexTest(in, call, cursor.dst, m);
            // The size before the push below is the index this test is about to get.
            cursor.test = int32_t(instructions.size());
        } else if (call.vertexTestZMode == 2) {
            // Closes the test. The empty instruction draws nothing but keeps its place in the
            // list.
            in.type = InstructionType::None;
            cursor.test = -1;
        } else {
            buildDraw(in, call, k, s, projection, mapped, m, cursor);
            // The draw's triangles go through the open vertex test's index range.
            if (projection.usesRSP() && (cursor.flags & 1) != 0) {
                // The test was recorded before its draws were known, so its index count grows as
                // they arrive. Draws of 10 and 4 triangles raise it to 42, and the second one
                // starts 30 indices after the first.
                instructions[size_t(cursor.test)].testParams.indexCount += 3 * call.triangleCount;
                cursor.dst += 3 * call.triangleCount;
            }
        }
        list.push_back(uint32_t(instructions.size()));
        instructions.push_back(in);
        ++cursor.count;
    }
    // Projections that gave no instruction add no list, so replay does not do the per-list setup
    // for them.
    if (!list.empty()) {
        bundle.listRefs.push_back(uint32_t(bundle.instructionLists.size()));
        bundle.instructionLists.push_back(std::move(list));
    }
}

// A full-width scene (or either half of a split screen) is stretched over the widened target; any
// other projection keeps the console aspect, placed by its origin.
FramebufferRenderer::ProjectionMapping FramebufferRenderer::mapProjection(const Projection& projection,
                                                                          const PairMapping& m, uint32_t count) {
    // Starts with the values for rectangles and raw triangles and goes on to the viewport only for
    // RSP projections.
    ProjectionMapping mapped;
    const FixedRect& bounds = m.pair.scissorRect;
    const uint32_t limit = m.params.drawCallLimit;
    mapped.start40 = findTiledBackground(projection, bounds, m.stretch);
    // The background counts only if all forty tiles are within the limit: with 5 draws done and
    // the first tile at 2, the limit must be at least 47. Otherwise half of the tiles would be
    // drawn in a picture cut short. The 64-bit sum cannot wrap.
    mapped.tiled40 = mapped.start40 >= 0 && uint64_t(limit) >= uint64_t(count) + 40 + uint32_t(mapped.start40);
    mapped.tiled10 = uint64_t(limit) >= uint64_t(count) + 10 && isTenTileBackground(projection, bounds, m.stretch);
    mapped.screenOffset[0] = m.baseOffset[0];
    mapped.screenOffset[1] = m.baseOffset[1];
    mapped.hP = 1.0f / m.stretch;
    // The other projection types have no RSP viewport; placeRectangle and buildDraw work out their
    // placement for each draw.
    if (!projection.usesRSP()) return mapped;

    const DrawData& data = m.data;
    // An index past the end uses the last viewport. The list must hold at least one, since size -
    // 1 would wrap for an empty one.
    const uint32_t v = std::min<uint32_t>(projection.transformIndex, uint32_t(data.rspViewports.size() - 1));
    const RSPViewport& viewport = data.rspViewports[v];
    const int16_t* corners = &data.viewportCorners[size_t(v) * 4];
    // A viewport without a transform word is treated as having no origin and may therefore be
    // stretched.
    const uint16_t origin = v < data.transformWords.size() ? data.transformWords[v] : kNoOrigin;
    const FixedRect viewportRect = viewportToFixedRect(viewport, corners);
    // What the projection can actually show is the overlap of its scissor and its viewport, so the
    // full-screen test is made on that and not on either alone.
    FixedRect clipped(std::max(projection.scissorRect.ulx, viewportRect.ulx),
                      std::max(projection.scissorRect.uly, viewportRect.uly),
                      std::min(projection.scissorRect.lrx, viewportRect.lrx),
                      std::min(projection.scissorRect.lry, viewportRect.lry));
    const bool spans = !clipped.isEmpty() && clipped.ulx <= bounds.ulx && bounds.lrx <= clipped.lrx;
    const bool wide = !clipped.isEmpty() && clipped.width(false, true) > clipped.height(false, true);
    // Stretching needs all three: no explicit origin, the full width of the pair, and a shape
    // wider than tall. A tall narrow view across the same bounds keeps the console aspect.
    bool full = origin == kNoOrigin && spans && wide;
    const FixedRect& pb = projection.scissorRect;
    // Rectangles are in quarter pixels, viewports in whole ones: 640 to 1280 is the right half,
    // pixels 160 to 320, with its centre at 240. The half-pixel tolerance allows for fractions in
    // the viewport. Each half is drawn as part of a stretched screen, so it must not be narrowed.
    const bool splitHalf =
        projection.type == Perspective && origin == kNoOrigin && m.stretch > 1.01f && bounds == kFullScreen &&
        pb.uly == 0 && pb.lry == 960 && viewport.scale[0] >= 159.5f && viewport.scale[0] <= 160.5f &&
        ((pb.ulx == 640 && pb.lrx == 1280 && viewport.translate[0] > 239.5f && viewport.translate[0] < 240.5f) ||
         (pb.ulx == 0 && pb.lrx == 640 && viewport.translate[0] > 79.5f && viewport.translate[0] < 80.5f));
    full = full || splitHalf;
    float h;
    if (full) {
        mapped.hP = 1.0f;
        h = 1.0f;
    } else {
        // Narrows the scene to the console width: 960 / 1280 gives 0.75.
        mapped.screenScale[0] = m.A / m.X;
        h = 1.0f / m.stretch;
        // With an extended aspect weight of 1, extra 160 and halfW 640, origin 0 moves the scene
        // by -0.25 to the left edge, 512 leaves it centred and 1024 moves it by 0.25 to the right.
        // With weight 0 the terms cancel and any origin stays centred. The half-pixel nudge is
        // added again, as this replaces the offset set above.
        if (origin < kNoOrigin) {
            mapped.screenOffset[0] =
                ((float(origin) * m.extra / 512.0f * m.e + (1.0f - m.e) * m.extra) - m.extra) / m.halfW + 1.0f / m.X;
        }
    }
    // This viewport does not reach the command list; drawScissor uses it to clamp the scissors of
    // the projection's draws.
    mapped.viewport = convertFixedRectToViewport(viewportRect, m.scale, m.params.nativeWidth, h, m.e, 0.0f, origin,
                                                 origin);
    // The vertex pass leaves x and y normalised (y up); the RSP viewport places them on the native
    // screen (y down), as the console does. Horizontally the native screen then goes through the
    // scene's mapping above; vertically it is scaled onto the target, whose height need not be the
    // whole screen.
    if (m.W > 0.0f && m.H > 0.0f) {
        const float nativeScale = 2.0f * viewport.scale[0] / m.W;
        const float nativeOffset = 2.0f * viewport.translate[0] / m.W - 1.0f;
        // The offset has to use the scale before the next line multiplies it. A viewport with
        // scale 160 and translate 160 on a width of 320 gives factors of 1 and 0, leaving the
        // mapping unchanged.
        mapped.screenOffset[0] += mapped.screenScale[0] * nativeOffset;
        mapped.screenScale[0] *= nativeScale;
        // For a viewport 240 high at 3 times scale on a target 720 high, 2 x 3 x 120 / 720 is 1. A
        // target with fewer rows gets a larger factor, and the picture runs past its lower edge
        // instead of being squeezed.
        mapped.screenScale[1] = 2.0f * m.scale.y * viewport.scale[1] / m.H;
        mapped.screenOffset[1] = 1.0f - 2.0f * m.scale.y * viewport.translate[1] / m.H - 1.0f / m.H;
    }
    return mapped;
}

// Turns a fill rectangle into a clear of target pixels. The colour is chosen first, then the
// horizontal mapping, and last the scissor is applied under that same mapping. The result may be
// empty or reach past the target; replayList clamps it.
void FramebufferRenderer::buildFillClear(DrawInstruction& in, const DrawCall& call, float s, const PairMapping& m) {
    const FixedRect& bounds = m.pair.scissorRect;
    in.type = InstructionType::FillClear;
    // A highlight colour replaces the fill colour, even when the pair has only a depth target.
    if (call.highlightColor != 0) {
        in.clearValue = unpackColorRGBA32(call.highlightColor);
    } else if (m.colorPresent) {
        // Size 3 is a 32-bit colour buffer, which uses the whole fill word; otherwise only the low
        // 16 bits are read as one pixel.
        in.clearValue = m.pair.colorSiz == 3 ? unpackColorRGBA32(call.fillColor)
                                             : unpackColorRGBA16(uint16_t(call.fillColor));
    } else {
        // A pair without a colour target fills depth. The decoded depth travels in the red
        // channel, where replayList picks it up.
        in.clearValue = RenderColor{decodeDepth16(uint16_t(call.fillColor)), 0.0f, 0.0f, 0.0f};
    }
    float h = 1.0f;
    int32_t offset = 0;
    // A fill narrower than the pair is narrowed like the other 2D elements, while one that spans
    // it must still reach both edges of the widened target.
    if (!coversHorizontally(call.rect, bounds)) {
        h = 1.0f / m.stretch;
        offset = int32_t(m.params.horizontalMisalignment);
    }
    // A full-height fill of either half of a split screen follows the stretched scene of that
    // half. Narrowing it to the console aspect would leave the outer part of the half uncleared.
    if (m.colorPresent && m.stretch > 1.01f && call.rectLeftOrigin == kNoOrigin && call.rectRightOrigin == kNoOrigin &&
        bounds == kFullScreen && call.scissorRect == kFullScreen && call.rect.uly == 0 && call.rect.lry == 960 &&
        ((call.rect.ulx == 0 && call.rect.lrx == 639) || (call.rect.ulx == 640 && call.rect.lrx == 1280))) {
        h = 1.0f;
        offset = 0;
    }
    in.clearRect = convertFixedRectToRect(call.rect, m.scale, m.params.nativeWidth, h, m.e, offset,
                                          call.rectLeftOrigin, call.rectRightOrigin);
    // The shift is cut to whole pixels, since a clear rectangle has no fractions; both edges use
    // the same value so the width is kept.
    in.clearRect.left += int32_t(s);
    in.clearRect.right += int32_t(s);
    // The console clips fills to the scissor, mapped like the fill itself. An element moved by its
    // interface tag keeps only the vertical limits, as draws do.
    if (!call.scissorRect.isNull()) {
        const RenderRect clip = convertFixedRectToRect(call.scissorRect, m.scale, m.params.nativeWidth, h, m.e, offset,
                                                       call.scissorLeftOrigin, call.scissorRightOrigin);
        if (s == 0.0f) {
            // An intersection that does not exist ends with left past right, which replayList
            // takes as empty and skips.
            in.clearRect.left = std::max(in.clearRect.left, clip.left);
            in.clearRect.right = std::min(in.clearRect.right, clip.right);
        }
        in.clearRect.top = std::max(in.clearRect.top, clip.top);
        in.clearRect.bottom = std::min(in.clearRect.bottom, clip.bottom);
    }
}

// Records the compute test that decides whether the following draws are visible. Replay runs it
// before those draws, which then read their indices from the range starting at `dst`.
void FramebufferRenderer::buildVertexTest(DrawInstruction& in, const DrawCall& call, uint32_t dst,
                                          const PairMapping& m) {
    in.type = InstructionType::VertexTestZ;
    // The source indices start three after the call's own start, past its first triangle. The
    // count begins at 0 and recordProjection raises it for each draw under the test.
    in.testParams = {{m.scale.x, m.scale.y}, call.vertexTestZIndex, call.faceIndicesStart + 3, dst, 0};
    // The tested vertex goes where its draws put it: their mapping onto the pair's viewport of
    // X x H target pixels, expressed in native pixels so that the resolution scale comes last.
    in.testParams.screenScale[0] = in.screenScale[0] * m.W / 2.0f;
    in.testParams.screenOffset[0] = (in.screenOffset[0] + 1.0f) * m.W / 2.0f;
    // Half the target's height in native rows, 720 / (2 x 3) = 120. The sign of the vertical scale
    // is turned because rows count downwards while clip space has y up.
    const float rows = m.scale.y != 0.0f ? m.H / (2.0f * m.scale.y) : 0.0f;
    in.testParams.screenScale[1] = -in.screenScale[1] * rows;
    in.testParams.screenOffset[1] = (1.0f - in.screenOffset[1]) * rows;
}

// Fills in the pipeline, the vertex range, the placement and the scissor. The scissor comes last
// since it needs the horizontal factor and offset chosen for the draw's type.
void FramebufferRenderer::buildDraw(DrawInstruction& in, const DrawCall& call, uint32_t k, float s,
                                    const Projection& projection, const ProjectionMapping& mapped,
                                    const PairMapping& m, InstructionCursor& cursor) {
    in.shaderKey = call.shaderKey;
    in.pipeline = drawPipeline(call, m);
    in.triangleCount = call.triangleCount;
    // Sets bit 1 afresh from the open test and drops the noise bit of the previous draw. Bit 4 may
    // linger, but replay looks at it only when bit 2 is set.
    cursor.flags = uint8_t((cursor.flags & ~3u) | (cursor.test >= 0 ? 1u : 0u));
    float hS = 1.0f;
    float oS = 0.0f;
    bool tiledScissor = false;
    if (projection.usesRSP()) {
        in.type = InstructionType::RSPTriangles;
        // Under a test the draw reads the indices the compute shader wrote at the cursor;
        // otherwise it reads the original face indices. The cursor moves on only after this draw
        // is built.
        in.firstElement = cursor.test >= 0 ? cursor.dst : call.faceIndicesStart;
        hS = mapped.hP;
    } else if (projection.type == Rectangle) {
        in.type = InstructionType::Rectangles;
        in.firstElement = call.rawVertexStart;
        placeRectangle(in, call, k, s, mapped, m, cursor, hS, oS, tiledScissor);
    } else {
        in.type = InstructionType::RawTriangles;
        in.firstElement = call.rawVertexStart;
        hS = 1.0f / m.stretch;
        // Raw triangles arrive in native screen pixels (y down): kept at the console aspect around
        // the screen centre, like their scissor.
        if (m.W > 0.0f && m.H > 0.0f) {
            // Maps x = 0 to -hS and x = W to hS: at a stretch of 1.333 the picture covers -0.75 to
            // 0.75, with bars at both sides.
            in.screenScale[0] = 2.0f * hS / m.W;
            in.screenOffset[0] = -hS + 1.0f / m.X;
            in.screenScale[1] = -2.0f * m.scale.y / m.H;
            in.screenOffset[1] = 1.0f - 1.0f / m.H;
        }
    }
    // Copied after placeRectangle, which may have added the noise bits to the cursor.
    in.flags = cursor.flags;
    in.scissor = drawScissor(in, call, s, projection, mapped, m, hS, oS, tiledScissor);
}

// The optimised shader of the draw's key when one is ready (and allowed), else the ubershader's
// pipeline for the draw's depth and coverage modes.
const RenderPipeline* FramebufferRenderer::drawPipeline(const DrawCall& call, const PairMapping& m) {
    const RenderPipeline* pipeline = nullptr;
    if (!m.params.ubershadersOnly && m.params.shaderCache != nullptr) {
        // A missing or unfinished shader falls through to the ubershader below, so a draw need not
        // wait for compilation. If neither exists the result is null and replayList skips the
        // draw.
        if (const RasterShader* optimized = m.params.shaderCache->getOptimizedShader(call.shaderKey)) {
            pipeline = optimized->pipeline.get();
        }
    }
    if (pipeline == nullptr && m.ubershader != nullptr) {
        pipeline = m.ubershader->getPipelineFor(call.otherModeL, call.otherModeH);
    }
    return pipeline;
}

// A rectangle's own mapping: stretched unless it samples a framebuffer copy or spans the pair, the
// tiles of a full-screen background drawn edge to edge, moved by its interface tag.
void FramebufferRenderer::placeRectangle(DrawInstruction& in, const DrawCall& call, uint32_t k, float s,
                                         const ProjectionMapping& mapped, const PairMapping& m,
                                         InstructionCursor& cursor, float& hS, float& oS, bool& tiledScissor) {
    const DrawData& data = m.data;
    bool copyTile = false;
    // The range is checked against the tiles that exist. One tile from a framebuffer is enough to
    // treat the whole rectangle as a copy.
    for (uint32_t i = 0; i < call.tileCount && call.tileIndex + i < data.callTiles.size(); ++i) {
        copyTile = copyTile || data.callTiles[call.tileIndex + i].fromFramebuffer;
    }
    const bool fullWidth = call.rectLeftOrigin == kNoOrigin && call.rectRightOrigin == kNoOrigin &&
                           coversHorizontally(call.rect, m.pair.scissorRect);
    float h = 1.0f, offset = 0.0f;
    // Mode 1 never narrows the rectangle by itself and mode 2 does so even for copies and
    // full-width ones; other modes narrow it unless it is either of those.
    if ((!copyTile && !fullWidth && call.rectScaleMode != 1) || call.rectScaleMode == 2) {
        h = 1.0f / m.stretch;
        offset = m.params.horizontalMisalignment;
    }
    RenderViewport vp = convertFixedRectToViewport(call.rect, m.scale, m.params.nativeWidth, h, m.e, offset,
                                                   call.rectLeftOrigin, call.rectRightOrigin);
    int32_t tileIndex = -1;
    // Tiles 0 to 39 count from the background's first draw; draws outside that run keep -1 and
    // their normal placement.
    if (mapped.tiled40 && int32_t(k) >= mapped.start40 && int32_t(k) < mapped.start40 + 40) {
        tileIndex = int32_t(k) - mapped.start40;
    }
    if (mapped.tiled10 && k < 10) tileIndex = int32_t(k);
    if (tileIndex >= 0) {
        // The tiles run in rows of five. The first of a row grows left to the target's edge: x 160
        // and width 192 become x 0 and width 352. The width must be changed before x is cleared.
        if (tileIndex % 5 == 0) {
            vp.width += vp.x;
            vp.x = 0.0f;
        } else if (tileIndex % 5 == 4) {
            // The last tile of a row keeps its left edge and reaches to the right edge of the
            // target. Indices 4 and 9 take this path, 7 does not.
            vp.width = float(m.params.targetWidth) - vp.x;
        }
    }
    // Shifted after the edge tiles are extended, which would otherwise cancel the shift.
    vp.x += s;
    // Expresses the rectangle in clip space by its size and centre: x 320 and width 640 on a
    // target 1280 wide give scale 0.5 and offset 0, plus half a pixel.
    in.screenScale[0] = vp.width / m.X;
    in.screenScale[1] = vp.height / m.H;
    in.screenOffset[0] = (vp.width / 2.0f + vp.x - m.halfW) / m.halfW + 1.0f / m.X;
    in.screenOffset[1] = (m.halfH - (vp.height / 2.0f + vp.y)) / m.halfH - 1.0f / m.H;
    if (m.params.noisePasses) {
        // Noise passes need the field at bits 6 and 7 to be 2 and both 0x30 bits of the other word
        // clear. Replay draws the rectangle again for them.
        const bool noise = ((call.otherModeH >> 6) & 3) == 2 && (call.otherModeL & 0x30) == 0;
        cursor.flags =
            uint8_t((cursor.flags & ~6u) | (noise ? 2u : 0u) | (m.params.noisePassVariant ? 4u : 0u));
    }
    // Handed back so that drawScissor maps the scissor exactly like the rectangle; another factor
    // would cut off its edges.
    hS = h;
    oS = offset;
    tiledScissor = tileIndex >= 0;
}

// The draw's scissor in target pixels, mapped like the draw, clamped to a projection's viewport;
// background tiles and elements moved by their interface tag keep only the vertical limits.
RenderRect FramebufferRenderer::drawScissor(const DrawInstruction& in, const DrawCall& call, float s,
                                            const Projection& projection, const ProjectionMapping& mapped,
                                            const PairMapping& m, float hS, float oS, bool tiledScissor) {
    RenderRect scissor = convertFixedRectToRect(call.scissorRect, m.scale, m.params.nativeWidth, hS, m.e, int32_t(oS),
                                                call.scissorLeftOrigin, call.scissorRightOrigin);
    // The extended edge tiles reach past the console's scissor, so its horizontal limits would cut
    // them off again.
    if (tiledScissor) {
        scissor.left = 0;
        scissor.right = int32_t(m.params.targetWidth);
    }
    if (projection.usesRSP()) {
        const RenderViewport& pv = mapped.viewport;
        // Rounds outwards so that partly covered pixels stay visible: x 10.4 and width 20 give 10
        // to 31.
        scissor.left = std::max(scissor.left, int32_t(std::floor(pv.x)));
        scissor.top = std::max(scissor.top, int32_t(std::floor(pv.y)));
        scissor.right = std::min(scissor.right, int32_t(std::ceil(pv.x + pv.width)));
        scissor.bottom = std::min(scissor.bottom, int32_t(std::ceil(pv.y + pv.height)));
    }
    // Comes after the clamp so that it overrides the viewport's horizontal limits too. Raw
    // triangles are left out because they are not moved by the tag.
    if (in.type != InstructionType::RawTriangles && m.params.targetWidth > 0 && s != 0.0f) {
        scissor.left = 0;
        scissor.right = int32_t(m.params.targetWidth);
    }
    return scissor;
}

// Creates the placeholders once and the two descriptor arrays when they are missing or too small.
// Replacing the arrays loses their contents, so the caller also forgets which versions it had
// written, and the GPU must be done with the old ones. Fixed arrays are built once and never grow.
void FramebufferRenderer::ensureTextureSet(RenderDevice* device, uint32_t entries) {
    if (textureSet && (fixedTextureArraySize != 0 || textureSetEntries > entries)) return;
    if (!placeholderTexture) {
        // Of the decoded textures' format: an empty slot keeps the format of the images it holds.
        const RenderFormat tableFormat =
            slotColorFormat(device->getCapabilities(), shaderLibrary != nullptr && shaderLibrary->highPrecisionColor);
        placeholderTexture = createTexture2D(device, 4, 4, tableFormat, RenderTextureFlag::NONE);
        placeholderTextureView = createView2D(placeholderTexture.get(), tableFormat);
        placeholderTmem = createTexture1D(device, 4, RenderFormat::R8_UINT);
        RenderTextureViewDesc view;
        view.format = RenderFormat::R8_UINT;
        view.dimension = RenderTextureViewDimension::TEXTURE_1D;
        placeholderTmemView = placeholderTmem->createTextureView(view);
        // What a slot a tile copy held gets once the copy is gone: an image of the copies' format.
        const RenderFormat copyFormat =
            colorFormatFor(shaderLibrary != nullptr && shaderLibrary->highPrecisionColor);
        placeholderCopyTexture = createTexture2D(device, 4, 4, copyFormat, RenderTextureFlag::NONE);
        placeholderCopyTextureView = createView2D(placeholderCopyTexture.get(), copyFormat);
        // Makes recordSetup move the new placeholders into a readable layout, so it has to run
        // after this and before any draw.
        placeholdersReady = false;
    }
    // Leaves half as much room again: 100 entries give 151 slots, and 0 still gives 1. Growing by
    // just what is needed would rebuild the sets whenever a texture is added.
    textureSetEntries = fixedTextureArraySize != 0 ? fixedTextureArraySize : (3 * entries + 3) / 2;
    auto makeSet = [&] {
        return fixedTextureArraySize != 0 ? std::make_unique<TextureArrayDescriptorSet>(device, 0, fixedTextureArraySize)
                                          : std::make_unique<TextureArrayDescriptorSet>(device, textureSetEntries);
    };
    textureSet = makeSet();
    tmemSet = makeSet();
    // Every slot holds a valid texture before the sets are first bound: a device without partially
    // bound descriptors does not allow holes.
    for (uint32_t i = 0; i < textureSetEntries; ++i) {
        textureSet->get()->setTexture(textureSet->textures + i, placeholderTexture.get(),
                                      RenderTextureLayout::SHADER_READ, placeholderTextureView.get());
        tmemSet->get()->setTexture(tmemSet->textures + i, placeholderTmem.get(), RenderTextureLayout::SHADER_READ,
                                   placeholderTmemView.get());
    }
}

// Writes the colour and the TMEM array at the same index, because a tile record carries only one.
// A null texture becomes a placeholder of the matching kind, so no slot is left empty or stale.
void FramebufferRenderer::writeTextureSlot(uint32_t index, RenderTexture* decoded, RenderTexture* tmem,
                                           const RenderTextureView* view) {
    // An index outside the arrays is ignored; writing it would go past the descriptor set.
    if (index >= textureSetEntries) return;
    const bool placeholderColor = decoded == nullptr;
    textureSet->get()->setTexture(textureSet->textures + index, placeholderColor ? placeholderTexture.get() : decoded,
                                  RenderTextureLayout::SHADER_READ,
                                  placeholderColor ? placeholderTextureView.get() : view);
    tmemSet->get()->setTexture(tmemSet->textures + index, tmem != nullptr ? tmem : placeholderTmem.get(),
                               RenderTextureLayout::SHADER_READ, tmem != nullptr ? nullptr : placeholderTmemView.get());
}

// Brings the descriptor sets of the groups in use up to date with the slots assignFixedSlots
// chose. Each group remembers what its slots hold, so only differences are written.
void FramebufferRenderer::updateFixedGroups(RenderDevice* device) {
    const uint32_t size = fixedTextureArraySize;
    if (!textureSet) ensureTextureSet(device, 0);  // every slot holds a placeholder
    if (groups.empty()) groups.resize(1);
    // Group 0 borrows the shared arrays, while later groups own theirs and create them on first
    // use.
    groups[0].textures = textureSet.get();
    groups[0].tmem = tmemSet.get();
    for (uint32_t g = 0; g < groupCount && g < groups.size(); ++g) {
        TextureGroup& group = groups[g];
        auto write = [&](uint32_t s, RenderTexture* decoded, RenderTexture* tmem, const RenderTextureView* view) {
            const bool placeholderColor = decoded == nullptr;
            group.textures->get()->setTexture(group.textures->textures + s,
                                              placeholderColor ? placeholderTexture.get() : decoded,
                                              RenderTextureLayout::SHADER_READ,
                                              placeholderColor ? placeholderTextureView.get() : view);
            group.tmem->get()->setTexture(group.tmem->textures + s, tmem != nullptr ? tmem : placeholderTmem.get(),
                                          RenderTextureLayout::SHADER_READ,
                                          tmem != nullptr ? nullptr : placeholderTmemView.get());
        };
        if (group.textures == nullptr) {
            group.ownTextures = std::make_unique<TextureArrayDescriptorSet>(device, 0, size);
            group.ownTmem = std::make_unique<TextureArrayDescriptorSet>(device, 0, size);
            group.textures = group.ownTextures.get();
            group.tmem = group.ownTmem.get();
            group.written.clear();
        }
        if (group.written.size() != size) {
            // A new group starts with placeholders in all slots, because the device may not allow
            // holes. The size of `written` records that this has been done.
            for (uint32_t s = 0; s < size; ++s) write(s, nullptr, nullptr, nullptr);
            group.written.assign(size, SlotContent{});
        }
        // A group that assignFixedSlots did not touch may have no list yet; all slots then count
        // as free.
        if (group.uses.size() != size) group.uses.assign(size, SlotUse{});
        for (uint32_t s = 0; s < size; ++s) {
            const SlotUse& use = group.uses[s];
            SlotContent& held = group.written[s];
            if (use.kind == SlotUse::Copy) {
                // Written on each update: the record of a held copy does not say which texture it
                // was, so there is nothing to compare with.
                write(s, use.copy, nullptr, nullptr);
                held = SlotContent{SlotContent::Copy};
            } else if (use.kind == SlotUse::Cached) {
                const uint32_t i = use.cacheIndex;
                const uint32_t version = i < snapshot.versions.size() ? snapshot.versions[i] : 0;
                // Index, version and the replacement setting together identify an image. Turning
                // replacements on or off changes what the same version shows, so it is part of the
                // comparison.
                const SlotContent wanted{SlotContent::Cached, snapshot.replacementsEnabled, i, version};
                if (held.kind == wanted.kind && held.cacheIndex == i && held.version == version &&
                    held.replacements == wanted.replacements) {
                    continue;
                }
                if (i < snapshot.slots.size()) {
                    const TextureSlot& slot = snapshot.slots[i];
                    // The replacement image is used only while replacements are on; the TMEM
                    // texture is bound in either case.
                    write(s, snapshot.replacementsEnabled && slot.replacement != nullptr ? slot.replacement : slot.decoded,
                          slot.tmem, nullptr);
                } else {
                    write(s, nullptr, nullptr, nullptr);
                }
                held = wanted;
            } else if (held.kind == SlotContent::Copy) {
                // The copy may be gone after its workload: a placeholder of the copies' format.
                write(s, placeholderCopyTexture.get(), nullptr, placeholderCopyTextureView.get());
                held = SlotContent{SlotContent::CopyPlaceholder};
            } else if (held.kind == SlotContent::Cached) {
                // An unused slot may keep a live texture; one the table dropped or changed may be
                // deleted, so it gets the placeholder.
                const uint32_t i = held.cacheIndex;
                // All three must still match for the texture to be alive and the right one; an
                // index past the shortened table counts as dropped.
                const bool current = i < snapshot.versions.size() && snapshot.versions[i] == held.version &&
                                     held.replacements == snapshot.replacementsEnabled;
                if (!current) {
                    write(s, nullptr, nullptr, nullptr);
                    held = SlotContent{};
                }
            }
        }
    }
}

// Binds the colour array as set 1 and the TMEM array as set 2. Groups without sets of their own,
// which includes the case of descriptor indexing, use the shared arrays. The group is remembered
// so that replayList rebinds only on a change.
void FramebufferRenderer::bindTextureGroup(RenderCommandList* list, uint32_t group) {
    TextureArrayDescriptorSet* textures = textureSet.get();
    TextureArrayDescriptorSet* tmem = tmemSet.get();
    if (group < groups.size() && groups[group].textures != nullptr) {
        textures = groups[group].textures;
        tmem = groups[group].tmem;
    }
    list->setGraphicsDescriptorSet(textures->get(), 1);
    list->setGraphicsDescriptorSet(tmem->get(), 2);
    boundGroup = group;
}

// Writes the descriptors that changed since the last workload. The order matters: old copies are
// replaced by placeholders, then table textures are written, then this workload's copies, so a
// reused index ends up with its newest owner.
void FramebufferRenderer::updateTextureDescriptors(RenderDevice* device) {
    if (fixedTextureArraySize != 0) {
        updateFixedGroups(device);
        return;
    }
    const uint32_t count = snapshot.textureCount;
    // New arrays hold only placeholders, so the written versions and the generation are forgotten
    // and the table below is written in full.
    if (!textureSet || (fixedTextureArraySize == 0 && textureSetEntries < count + 1)) {
        ensureTextureSet(device, count);
        writtenVersions.clear();
        writtenGeneration = 0;
        writtenReplacements = snapshot.replacementsEnabled;
        previousFrameSlots.clear();
    } else if (writtenReplacements != snapshot.replacementsEnabled) {
        // The versions do not change when replacements are switched, yet the image to bind does,
        // so all slots are written again.
        writtenVersions.clear();
        writtenGeneration = 0;
        writtenReplacements = snapshot.replacementsEnabled;
    }
    // New entries start at version 0, which stands for a slot that has not been written from the
    // table.
    writtenVersions.resize(count, 0);
    // Tile copies bound by the previous workload may be gone: their slots hold the placeholder
    // until something is written there again.
    for (uint32_t index : previousFrameSlots) {
        writeTextureSlot(index, placeholderCopyTexture.get(), nullptr, placeholderCopyTextureView.get());
        if (index < writtenVersions.size()) writtenVersions[index] = 0;
    }
    previousFrameSlots.clear();
    // An unchanged generation means no table slot changed, and the whole loop is skipped.
    if (snapshot.generation != writtenGeneration) {
        const uint32_t slots = std::min<uint32_t>(uint32_t(snapshot.slots.size()), count);
        for (uint32_t i = 0; i < slots; ++i) {
            const uint32_t version = i < snapshot.versions.size() ? snapshot.versions[i] : 0;
            if (version == writtenVersions[i]) continue;
            writtenVersions[i] = version;
            const TextureSlot& slot = snapshot.slots[i];
            RenderTexture* image = snapshot.replacementsEnabled && slot.replacement != nullptr ? slot.replacement
                                                                                               : slot.decoded;
            // An emptied slot gets the placeholder: nothing may stay bound to a deleted texture.
            writeTextureSlot(i, image, slot.tmem);
        }
        writtenGeneration = snapshot.generation;
    }
    for (const FrameTextureWrite& write : frameTextureWrites) {
        writeTextureSlot(write.index, write.texture, nullptr, write.view);
        // The slot no longer holds the table's texture; resetting the version makes the table
        // write it again when it gets the index back.
        if (write.index < writtenVersions.size()) writtenVersions[write.index] = 0;
        previousFrameSlots.push_back(write.index);
    }
}

// Uploads the render indices and frame parameters and binds all buffers the raster shaders read.
// All pairs must be recorded before this, since the render index list goes up as a whole. The
// copies themselves are recorded by recordSetup.
void FramebufferRenderer::uploadBuffers(CommandListContext* context, Workload& workload) {
    const BufferUpload indices{renderIndices.data(), 0, renderIndices.size(), sizeof(RenderIndices),
                               RenderBufferFlag::STORAGE, {}, &renderIndicesSlot};
    const BufferUpload frame{&frameParams, 0, 1, sizeof(FrameParams), RenderBufferFlag::CONSTANT, {},
                             &frameParamsSlot};
    uploader->submit(context, {indices, frame});

    updateTextureDescriptors(context->device);
    RenderDescriptorSet* set = rasterSet->get();
    set->setBuffer(rasterSet->FrParams, frameParamsSlot.gpuBuffer.get(), sizeof(FrameParams));
    const RenderBufferStructuredView indexView{sizeof(RenderIndices), 0};
    set->setBuffer(rasterSet->instanceRenderIndices, renderIndicesSlot.gpuBuffer.get(), renderIndicesSlot.capacity,
                   &indexView);
    struct Binding {
        // Per row: the shader binding, the position in the workload's drawBuffers, and the bytes
        // per element. The strides must match the structures in the shaders; 52 is the size of
        // GPUTileRecord.
        uint32_t descriptor;
        uint32_t slot;
        uint32_t stride;
    } bindings[] = {{rasterSet->instanceRDPParams, 13, 128},
                    {rasterSet->RDPTiles, 17, 64},
                    {rasterSet->GPUTiles, 18, 52},
                    {rasterSet->DynamicRenderParams, 16, 20}};
    for (const Binding& b : bindings) {
        const DrawBuffer& buffer = workload.drawBuffers[b.slot];
        const RenderBufferStructuredView view{b.stride, 0};
        if (buffer.gpuBuffer) {
            set->setBuffer(b.descriptor, buffer.gpuBuffer.get(), buffer.capacity, &view);
            continue;
        }
        // A workload may lack one of the buffers. A small shared buffer takes its place, so that
        // the set has no empty binding.
        if (!placeholderBuffer) {
            placeholderBuffer = createBuffer(context->device, 256, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
        }
        set->setBuffer(b.descriptor, placeholderBuffer.get(), 256, &view);
    }
    const OutputBuffer& screen = workload.outputBuffers[0];
    const OutputBuffer& tested = workload.outputBuffers[6];
    const DrawBuffer& faces = workload.drawBuffers[11];
    // The vertex test needs all three buffers. If the set has never been created, replayList skips
    // the tests.
    if (screen.buffer && tested.buffer && faces.gpuBuffer) {
        if (!vertexTestSet) vertexTestSet = std::make_unique<FramebufferRendererUploadSet>(context->device);
        const RenderBufferStructuredView position{16, 0}, index{4, 0};
        vertexTestSet->get()->setBuffer(vertexTestSet->screenPos, screen.buffer.get(), screen.capacity, &position);
        vertexTestSet->get()->setBuffer(vertexTestSet->srcFaceIndices, faces.gpuBuffer.get(), faces.capacity, &index);
        vertexTestSet->get()->setBuffer(vertexTestSet->dstFaceIndices, tested.buffer.get(), tested.capacity, &index);
    }
}

// Records everything that must happen before the pairs are drawn, as layout changes and copies
// belong outside the render passes. Uploads run first, then the compute passes that read them,
// then the barriers for sampled tile copies.
void FramebufferRenderer::recordSetup(CommandListContext* context, const std::vector<BufferUploader*>& uploaders,
                                      RSPProcessPass* processPass, RSPWorldPass* worldPass, Workload* workload) {
    RenderCommandList* list = context->commandList.get();
    std::vector<RenderTextureBarrier> dummies;
    // The ready flags are set when the barrier is recorded, not when it runs, so a list recorded
    // here has to be submitted.
    if (!dummyColorReady && dummyColorTexture) {
        dummies.push_back({dummyColorTexture.get(), RenderTextureLayout::SHADER_READ});
        dummyColorReady = true;
    }
    if (!dummyDepthReady && dummyDepthTexture) {
        dummies.push_back({dummyDepthTexture.get(), RenderTextureLayout::DEPTH_READ});
        dummyDepthReady = true;
    }
    if (!placeholdersReady && placeholderTexture) {
        dummies.push_back({placeholderTexture.get(), RenderTextureLayout::SHADER_READ});
        dummies.push_back({placeholderTmem.get(), RenderTextureLayout::SHADER_READ});
        dummies.push_back({placeholderCopyTexture.get(), RenderTextureLayout::SHADER_READ});
        placeholdersReady = true;
    }
    if (!dummies.empty()) {
        list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, dummies.data(),
                       uint32_t(dummies.size()));
    }
    // All barriers before, then all copies, then all barriers after: grouping the uploaders this
    // way gives the GPU few points to wait at instead of one for each uploader.
    for (BufferUploader* u : uploaders) u->recordBarriersBefore(context);
    uploader->recordBarriersBefore(context);
    for (BufferUploader* u : uploaders) u->recordCopies(context);
    uploader->recordCopies(context);
    for (BufferUploader* u : uploaders) u->recordBarriersAfter(context);
    if (workload != nullptr) {
        // These passes read the buffers the uploaders have just filled, so they come after those
        // barriers. They write the transformed vertices the draws use.
        if (processPass != nullptr) processPass->record(context, shaderLibrary, workload->outputBuffers);
        if (worldPass != nullptr) worldPass->record(context, shaderLibrary, workload->outputBuffers);
    }
    uploader->recordBarriersAfter(context);
    // Kept as plain pointers for waitForUploaders, so the uploaders must live until then.
    uploaderList = uploaders;
    if (!textureBarriers.empty()) {
        list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, textureBarriers.data(),
                       uint32_t(textureBarriers.size()));
    }
}

// Waits for this renderer's uploader and for those given to the last recordSetup.
void FramebufferRenderer::waitForUploaders() {
    uploader->wait();
    for (BufferUploader* u : uploaderList) u->wait();
}

// Sets the graphics state shared by a pair's draws and forgets all cached state. It runs at the
// start of each list and again after a vertex test, since the compute work comes between the
// draws.
void FramebufferRenderer::bindRasterState(CommandListContext* context, const FramebufferPairResources& pair) {
    RenderCommandList* list = context->commandList.get();
    cachedType = InstructionType::None;
    cachedIndexChoice = -1;
    cachedPipeline = nullptr;
    scissorCached = false;
    if (ubershaderLayout == nullptr) return;
    list->setGraphicsPipelineLayout(ubershaderLayout);
    list->setGraphicsDescriptorSet(rasterSet->get(), 0);
    bindTextureGroup(list, boundGroup);
    // While depth is being written it cannot be read as a texture, so mode 0 binds the set with
    // the dummy depth and mode 1 the one with the real depth.
    list->setGraphicsDescriptorSet(depthMode == 0 ? pair.dummyDepthSet->get() : pair.depthSet->get(), 3);
    list->setViewports(&pair.viewport, 1);
}

// Switches between writing depth (0) and reading it as a texture (1): barrier first, then the
// framebuffer that matches the new layout. It returns true only on a change, and the caller must
// then bind the fitting descriptor set. A change needs a pair with a depth target.
bool FramebufferRenderer::selectDepthMode(CommandListContext* context, const FramebufferPairResources& pair,
                                          uint32_t mode) {
    if (mode == depthMode) return false;
    RenderCommandList* list = context->commandList.get();
    const RenderTarget* depth = pair.storageEntry->depthTarget;
    const RenderTextureBarrier barrier{depth->texture.get(),
                                       mode == 0 ? RenderTextureLayout::DEPTH_WRITE : RenderTextureLayout::DEPTH_READ};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(mode == 0 ? pair.storageEntry->framebuffer.get()
                                   : pair.storageEntry->framebufferDepthReadOnly.get());
    depthMode = mode;
    return true;
}

// RSP triangles are indexed, from either the original or the tested indices; raw triangles and
// rectangles are not, so their index buffer is removed.
void FramebufferRenderer::bindDrawBuffers(CommandListContext* context, InstructionType type, bool testedIndices) {
    RenderCommandList* list = context->commandList.get();
    if (type == InstructionType::RSPTriangles) {
        list->setVertexBuffers(0, rspVertexViews, 3, inputSlots);
        list->setIndexBuffer(testedIndices ? &testedIndexView : &faceIndexView);
    } else {
        list->setVertexBuffers(0, rawVertexViews, 3, inputSlots);
        list->setIndexBuffer(nullptr);
    }
}

// Replays one projection's instructions in order. Type, index buffer, scissor and pipeline are
// cached so that a run of similar draws sets each only once. With no colour target the raster
// state is not bound at all, and clears then go to the depth target.
void FramebufferRenderer::replayList(CommandListContext* context, const FramebufferPairResources& pair,
                                     const std::vector<uint32_t>& indices) {
    RenderCommandList* list = context->commandList.get();
    RenderTarget* colorTarget = pair.storageEntry->colorTarget;
    RenderTarget* depthTarget = pair.storageEntry->depthTarget;
    if (colorTarget != nullptr) bindRasterState(context, pair);
    for (uint32_t i : indices) {
        const DrawInstruction& in = instructions[i];
        switch (in.type) {
            case InstructionType::RSPTriangles:
            case InstructionType::RawTriangles:
            case InstructionType::Rectangles: {
                // A draw without a pipeline (none could be built) or without its buffers is skipped.
                if (ubershaderLayout == nullptr) break;
                if (in.textureGroup != boundGroup) bindTextureGroup(list, in.textureGroup);
                const bool tested = (in.flags & 1) != 0;
                // The choice of index buffer matters only to RSP triangles, so rectangles with a
                // different tested bit do not cause a rebind.
                if (in.type != cachedType || (in.type == InstructionType::RSPTriangles && int32_t(tested) != cachedIndexChoice)) {
                    bindDrawBuffers(context, in.type, tested);
                    cachedType = in.type;
                    cachedIndexChoice = int32_t(tested);
                }
                // An empty scissor would show nothing, and a null pipeline means that no shader
                // could be found for the draw.
                if (emptyRect(in.scissor) || in.pipeline == nullptr) break;
                const uint32_t L = in.shaderKey.omL;
                // When bits 10 and 11 are both set the shader compares with the depth already
                // drawn and has to read it; bit 0x20 asks for depth writes. A draw with neither
                // keeps the current mode, which avoids a barrier and a framebuffer change.
                if (((L >> 10) & 3) == 3) {
                    if (selectDepthMode(context, pair, 1)) list->setGraphicsDescriptorSet(pair.depthSet->get(), 3);
                } else if ((L & 0x20) != 0) {
                    if (selectDepthMode(context, pair, 0)) {
                        list->setGraphicsDescriptorSet(pair.dummyDepthSet->get(), 3);
                    }
                }
                if (!scissorCached || !sameRect(in.scissor, cachedScissor)) {
                    list->setScissors(&in.scissor, 1);
                    cachedScissor = in.scissor;
                    scissorCached = true;
                }
                if (in.pipeline != cachedPipeline) {
                    list->setPipeline(in.pipeline);
                    cachedPipeline = in.pipeline;
                }
                // The instruction's index doubles as its position in the render index buffer,
                // which is how the shader finds the draw's tiles and parameters.
                const RasterParamsRecord params{i, {0, 0, 0}, {in.screenScale[0], in.screenScale[1]},
                                                {in.screenOffset[0], in.screenOffset[1]}};
                list->setGraphicsPushConstants(0, &params, 0, sizeof(params));
                auto draw = [&] {
                    // firstElement counts indices in the first case and vertices in the second, as
                    // buildDraw set it.
                    if (in.type == InstructionType::RSPTriangles) {
                        list->drawIndexedInstanced(3 * in.triangleCount, 1, in.firstElement, 0, 0);
                    } else {
                        list->drawInstanced(3 * in.triangleCount, 1, in.firstElement, 0);
                    }
                };
                draw();
                if ((in.flags & 2) != 0) {
                    // The normal noise takes two passes, pipelines 0 and 1 (add, then subtract);
                    // the variant takes only pipeline 2. Each draws the same triangles over the
                    // result.
                    const int first = (in.flags & 4) != 0 ? 2 : 0;
                    const int last = (in.flags & 4) != 0 ? 2 : 1;
                    for (int n = first; n <= last; ++n) {
                        if (noisePipelines[n] == nullptr) continue;
                        list->setPipeline(noisePipelines[n]);
                        draw();
                    }
                    // A noise pipeline may be bound now, so the next draw has to set its own
                    // again.
                    cachedPipeline = nullptr;
                }
                break;
            }
            case InstructionType::FillClear: {
                RenderTarget* target = colorTarget != nullptr ? colorTarget : depthTarget;
                const RenderRect whole{0, 0, int32_t(target->width), int32_t(target->height)};
                // A clear may not reach past its target; one that the scissor left empty clears nothing.
                const RenderRect rect{std::max(in.clearRect.left, 0), std::max(in.clearRect.top, 0),
                                      std::min(in.clearRect.right, whole.right),
                                      std::min(in.clearRect.bottom, whole.bottom)};
                if (emptyRect(rect)) break;
                // Clearing the whole target is passed without a rectangle, which lets the driver
                // use a fast full clear.
                const bool everything = sameRect(rect, whole);
                if (colorTarget != nullptr) {
                    list->clearColor(0, in.clearValue, everything ? nullptr : &rect, everything ? 0 : 1);
                } else {
                    // Clears depth but not stencil, with the depth that buildFillClear put in the
                    // red channel.
                    list->clearDepthStencil(true, false, in.clearValue.r, 0, everything ? nullptr : &rect,
                                            everything ? 0 : 1);
                }
                break;
            }
            case InstructionType::VertexTestZ: {
                // The test compares with stored depth, so it needs a depth target as well as the
                // buffers bound in uploadBuffers.
                if (!vertexTestSet || depthTarget == nullptr) break;
                if (selectDepthMode(context, pair, 1)) list->setGraphicsDescriptorSet(pair.depthSet->get(), 3);
                // The index buffer goes to write access for the shader and back to read access
                // before the draws use it. Without the second barrier they could read indices from
                // before the test.
                const RenderBufferBarrier write{testedIndexView.buffer.ref, RenderBufferAccessBit::WRITE};
                list->barriers(RenderBarrierStage::COMPUTE, &write, 1, nullptr, 0);
                const bool multisampled = colorTarget != nullptr && colorTarget->multisampling.sampleCount > 1;
                // Multisampled depth is another texture type in the shader. Pipeline and layout
                // are chosen by the same condition and must stay a pair.
                list->setPipeline(shaderLibrary->pipeline(multisampled ? LibraryPipeline::RspVertexTestZMultisampled
                                                                    : LibraryPipeline::RspVertexTestZ));
                list->setComputePipelineLayout(multisampled ? shaderLibrary->rspVertexTestZMultisampledLayout.get()
                                                            : shaderLibrary->rspVertexTestZLayout.get());
                list->setComputePushConstants(0, &in.testParams, 0, sizeof(in.testParams));
                list->setComputeDescriptorSet(vertexTestSet->get(), 0);
                list->setComputeDescriptorSet(pair.depthSet->get(), 1);
                list->dispatch(1, 1, 1);
                const RenderBufferBarrier read{testedIndexView.buffer.ref, RenderBufferAccessBit::READ};
                list->barriers(RenderBarrierStage::GRAPHICS, &read, 1, nullptr, 0);
                // Binds the graphics state again and clears the caches; the new depth mode is
                // picked up here as well.
                if (colorTarget != nullptr) bindRasterState(context, pair);
                break;
            }
            case InstructionType::None:
                break;
        }
    }
    // Marked even if all draws were skipped, which at worst costs one needless resolve.
    if (colorTarget != nullptr) colorTarget->markNeedsResolve();
    if (depthTarget != nullptr) depthTarget->markNeedsResolve();
}

// Tells whether a recorded pair does nothing but clear, and hashes those clears so that two
// recordings can be compared. The hash stays 0 when the answer is false. A pair with no
// instructions counts as fills only, and its hash then covers just the kind of target.
bool FramebufferRenderer::fillsOnly(uint32_t pairIndex, uint64_t& hash) const {
    hash = 0;
    if (pairIndex >= pairs.size()) return false;
    const FramebufferPairResources& pair = pairs[pairIndex];
    // The target the fills clear (colour when the pair has one), then each fill.
    std::vector<int32_t> words{pair.storageEntry != nullptr && pair.storageEntry->colorTarget != nullptr};
    for (uint32_t ref : pair.listRefs) {
        for (uint32_t i : pair.instructionLists[ref]) {
            const DrawInstruction& in = instructions[i];
            if (in.type == InstructionType::None) continue;  // draws nothing
            if (in.type != InstructionType::FillClear) return false;
            const RenderRect& r = in.clearRect;
            const float value[4] = {in.clearValue.r, in.clearValue.g, in.clearValue.b, in.clearValue.a};
            int32_t bits[4];
            // Hashes the bits of the colour, not its rounded value, so two colours count as equal
            // only if they are exactly the same.
            std::memcpy(bits, value, sizeof(bits));
            words.insert(words.end(), {r.left, r.top, r.right, r.bottom, bits[0], bits[1], bits[2], bits[3]});
        }
    }
    hash = XXH3_64bits(words.data(), words.size() * sizeof(int32_t));
    return true;
}

// Draws a recorded pair into its targets, list by list. recordSetup must have been recorded on the
// same or an earlier list, because the draws use its uploads and layouts.
void FramebufferRenderer::drawFramebufferPair(CommandListContext* context, uint32_t pairIndex) {
    const FramebufferPairResources& pair = pairs[pairIndex];
    RenderCommandList* list = context->commandList.get();
    RenderTarget* colorTarget = pair.storageEntry->colorTarget;
    RenderTarget* depthTarget = pair.storageEntry->depthTarget;
    std::vector<RenderTextureBarrier> barriers;
    if (colorTarget != nullptr) barriers.push_back({colorTarget->texture.get(), RenderTextureLayout::COLOR_WRITE});
    if (depthTarget != nullptr) barriers.push_back({depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE});
    // Both targets are made writable whatever layout earlier work left them in; depthMode is then
    // set to 0 to agree with that.
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    list->setFramebuffer(pair.storageEntry->framebuffer.get());
    depthMode = 0;
    for (uint32_t ref : pair.listRefs) {
        // The previous list may have ended with depth readable. Each list starts in write mode, so
        // the layout and framebuffer are put back before replayList binds the set for mode 0.
        if (depthMode == 1) {
            const RenderTextureBarrier barrier{depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE};
            list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
            list->setFramebuffer(pair.storageEntry->framebuffer.get());
            depthMode = 0;
        }
        replayList(context, pair, pair.instructionLists[ref]);
    }
}

}  // namespace dravix
