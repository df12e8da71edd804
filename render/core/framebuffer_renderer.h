// Turns the framebuffer pairs of one workload into GPU commands: per draw call an instruction
// (draw, fill clear or vertex depth test) with its screen mapping, the per-draw GPU records the
// raster shaders index, and one resource bundle per pair; the replay records them into the
// caller's command list with redundant state changes filtered out.
//
// Calling order per workload: startWorkload; beginFrame; per pair recordFramebufferPair; prepareTextures; uploadBuffers;
// recordSetup; per pair (after its clears and framebuffer operations) drawFramebufferPair; after
// submission waitForUploaders, and advanceFrame once per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/core/command_list_context.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/render_target.h"
#include "render/core/rsp_passes.h"
#include "render/core/scene_description.h"
#include "render/core/texture_provider.h"
#include "render/core/workload.h"
#include "render/rhi/render_interface.h"
#include "render/shaders/descriptor_sets.h"
#include "render/shaders/multisampling.h"

namespace glimra {
class ShaderCache;
class ShaderLibrary;
}  // namespace glimra

namespace dravix {

struct RenderIndices {
    uint32_t instanceIndex = 0;
    uint32_t faceIndicesStart = 0;
    uint32_t rdpTileIndex = 0;
    uint32_t rdpTileCount = 0;
    uint32_t highlightColor = 0;
};
static_assert(sizeof(RenderIndices) == 20);

struct FrameParams {
    uint32_t frameCount = 0;
    uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
};
static_assert(sizeof(FrameParams) == 12);

// The vertex depth test's push constants. The processed positions keep x and y normalised; the
// test takes the tested vertex to native screen pixels (y down) through `screenScale` and
// `screenOffset`, the viewport and screen mapping its draws get, then to the depth image's pixels
// through `resolutionScale`.
struct RSPVertexTestZCB {
    float resolutionScale[2] = {};
    uint32_t vertexIndex = 0;
    uint32_t srcIndexStart = 0;
    uint32_t dstIndexStart = 0;
    uint32_t indexCount = 0;
    float screenScale[2] = {};
    float screenOffset[2] = {};
};
static_assert(sizeof(RSPVertexTestZCB) == 40);

enum class InstructionType : uint32_t { None = 0, RSPTriangles = 2, RawTriangles = 3, Rectangles = 4, FillClear = 5, VertexTestZ = 6 };

struct DrawInstruction {
    InstructionType type = InstructionType::None;
    ShaderKey shaderKey;
    const glimra::RenderPipeline* pipeline = nullptr;
    glimra::RenderRect clearRect;
    glimra::RenderColor clearValue;
    RSPVertexTestZCB testParams;
    float screenScale[2] = {1.0f, 1.0f};
    float screenOffset[2] = {0.0f, 0.0f};
    glimra::RenderRect scissor;
    uint32_t firstElement = 0;
    uint32_t triangleCount = 0;
    uint8_t flags = 0;  // bit 0 tested indices, bit 1 noise passes, bit 2 noise variant
    // The pair of texture sets the draw samples (only fixed arrays ever need more than one).
    uint32_t textureGroup = 0;
};

struct FramebufferPairParams {
    CommandListContext* context = nullptr;
    RenderFramebufferStorage::Entry* storageEntry = nullptr;
    Workload* workload = nullptr;
    uint32_t pairIndex = 0;
    uint32_t nativeWidth = 0;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    glimra::ShaderCache* shaderCache = nullptr;
    hlsl::float4 resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
    float viAspect = 4.0f / 3.0f;
    float targetAspect = 4.0f / 3.0f;
    float extendedAspect = 0.0f;
    float horizontalMisalignment = 0.0f;
    uint8_t ubershadersOnly = 0;
    uint8_t noisePasses = 0;
    uint8_t noisePassVariant = 0;
    uint32_t drawCallLimit = 0xFFFFFFFFu;
    // The frame's scene values: the transform matcher's for a workload, the defaults when a frame
    // is rendered into guest memory.
    SceneDescription scene;
};

struct FramebufferPairResources {
    std::unique_ptr<glimra::RenderBuffer> paramsBuffer;
    std::unique_ptr<glimra::ConstantsDescriptorSet> depthSet;
    std::unique_ptr<glimra::ConstantsDescriptorSet> dummyDepthSet;
    RenderFramebufferStorage::Entry* storageEntry = nullptr;
    std::vector<std::vector<uint32_t>> instructionLists;
    std::vector<uint32_t> listRefs;
    glimra::RenderViewport viewport;
    // The scene values the pair was recorded with. The raster shaders have no use for them (they
    // light nothing beyond what the display lists computed); they are kept with the pair for
    // whatever draws its scene.
    SceneDescription scene;
};

class FramebufferRenderer {
public:
    FramebufferRenderer(CommandListContext* context, const glimra::ShaderLibrary* shaderLibrary);
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;
    ~FramebufferRenderer();

    // Copies the provider's texture table for this workload (none: no texture is bound).
    void startWorkload(TextureProvider* textures);
    void beginFrame(CommandListContext* context, uint32_t viewUbershaders, float ditherNoiseStrength,
                    const glimra::MultisampleSetup& multisampling);
    void releaseDummyTargets();
    void recordFramebufferPair(const FramebufferPairParams& params);
    // Fills the GPU records of `count` draw-call tiles: tile copies of framebuffers from the
    // manager, everything else from the texture provider (marked used in `frameIndex`).
    void prepareTextures(const DrawCallTile* tiles, uint32_t count, GPUTile* gpuTiles,
                         FramebufferManager& framebufferManager, TextureProvider* textures, uint64_t frameIndex);
    void uploadBuffers(CommandListContext* context, Workload& workload);
    // Records the uploaders' copies and, when given, the vertex passes over `workload`'s buffers.
    void recordSetup(CommandListContext* context, const std::vector<BufferUploader*>& uploaders,
                     RSPProcessPass* processPass = nullptr, RSPWorldPass* worldPass = nullptr,
                     Workload* workload = nullptr);
    void drawFramebufferPair(CommandListContext* context, uint32_t pairIndex);
    // Whether every draw of a recorded pair (numbered from `beginFrame`) is a fill; `hash` then
    // stands for its fills in replay order (rectangle and value each). Fills overwrite, so a pair
    // whose fills repeat the last change of its target leaves that target as it was.
    bool fillsOnly(uint32_t pairIndex, uint64_t& hash) const;
    void waitForUploaders();
    void advanceFrame() { ++frameParams.frameCount; }

    const std::vector<DrawInstruction>& getInstructions() const { return instructions; }
    const std::vector<RenderIndices>& getRenderIndices() const { return renderIndices; }
    const std::vector<FramebufferPairResources>& getPairs() const { return pairs; }
    uint32_t getPairCount() const { return pairCount; }
    uint32_t textureSetSize() const { return textureSetEntries; }
    const TextureMapSnapshot& textureSnapshot() const { return snapshot; }
    // The texture set of a group (group 0's is the one of a device with descriptor indexing too).
    const glimra::TextureArrayDescriptorSet* textureArraySet(uint32_t group = 0) const {
        return group == 0 || group >= groups.size() ? textureSet.get() : groups[group].textures;
    }
    const glimra::TextureArrayDescriptorSet* tmemArraySet() const { return tmemSet.get(); }
    // The number of texture-set pairs this workload's draws use (1 unless fixed arrays overflow).
    uint32_t textureGroupCount() const { return groupCount; }

    // The texture array on a device without descriptor indexing has a fixed size; every slot is
    // written (free ones with the dummy colour texture) before the set is bound. Its slots are not
    // the texture table's indices: each workload maps the textures its draws use into them, in
    // draw order, and when one pair of sets cannot hold them all the later draws get another pair
    // (a group) and the replay binds it before them.
    uint32_t fixedTextureArraySize = 0;

private:
    // recordFramebufferPair's steps: the pair's bundle, its parameters and targets, the workload's
    // vertex and index streams, the pair's mapping, then per projection its mapping and per draw
    // call one instruction (a fill clear, a vertex depth test or a draw).
    struct PairMapping;
    struct ProjectionMapping;
    struct InstructionCursor;
    FramebufferPairResources& nextPairBundle(glimra::RenderDevice* device);
    static void writeFramebufferParams(FramebufferPairResources& bundle, const FramebufferPairParams& params);
    void bindPairTargets(FramebufferPairResources& bundle, const RenderFramebufferStorage::Entry& storageEntry);
    void bindWorkloadStreams(const FramebufferPairParams& params);
    static PairMapping mapPair(const FramebufferPairParams& params);
    void recordProjection(const Projection& projection, const PairMapping& m, InstructionCursor& cursor,
                          FramebufferPairResources& bundle);
    static ProjectionMapping mapProjection(const Projection& projection, const PairMapping& m, uint32_t count);
    static void buildFillClear(DrawInstruction& in, const DrawCall& call, float s, const PairMapping& m);
    static void buildVertexTest(DrawInstruction& in, const DrawCall& call, uint32_t dst, const PairMapping& m);
    static void buildDraw(DrawInstruction& in, const DrawCall& call, uint32_t k, float s, const Projection& projection,
                          const ProjectionMapping& mapped, const PairMapping& m, InstructionCursor& cursor);
    static const glimra::RenderPipeline* drawPipeline(const DrawCall& call, const PairMapping& m);
    static void placeRectangle(DrawInstruction& in, const DrawCall& call, uint32_t k, float s,
                               const ProjectionMapping& mapped, const PairMapping& m, InstructionCursor& cursor,
                               float& hS, float& oS, bool& tiledScissor);
    static glimra::RenderRect drawScissor(const DrawInstruction& in, const DrawCall& call, float s,
                                          const Projection& projection, const ProjectionMapping& mapped,
                                          const PairMapping& m, float hS, float oS, bool tiledScissor);

    void bindRasterState(CommandListContext* context, const FramebufferPairResources& pair);
    bool selectDepthMode(CommandListContext* context, const FramebufferPairResources& pair, uint32_t mode);
    void replayList(CommandListContext* context, const FramebufferPairResources& pair,
                    const std::vector<uint32_t>& list);
    void bindDrawBuffers(CommandListContext* context, InstructionType type, bool testedIndices);
    void ensureTextureSet(glimra::RenderDevice* device, uint32_t entries);
    // Fixed arrays: gives each drawn tile a slot of its draw's group (setting the records' texture
    // index and the instructions' group).
    void assignFixedSlots(const DrawCallTile* tiles, uint32_t count, GPUTile* gpuTiles);
    void updateTextureDescriptors(glimra::RenderDevice* device);
    void updateFixedGroups(glimra::RenderDevice* device);
    void bindTextureGroup(glimra::RenderCommandList* list, uint32_t group);
    void writeTextureSlot(uint32_t index, glimra::RenderTexture* decoded, glimra::RenderTexture* tmem,
                          const glimra::RenderTextureView* view = nullptr);

    const glimra::ShaderLibrary* shaderLibrary;
    std::unique_ptr<BufferUploader> uploader;
    std::unique_ptr<glimra::RasterDescriptorSet> rasterSet;
    // Bound where a workload has no buffer yet (no tiles, say): the raster shaders read every binding.
    std::unique_ptr<glimra::RenderBuffer> placeholderBuffer;
    // Set 1 holds decoded textures (2-D) and set 2 their TMEM images (1-D): Vulkan views are typed,
    // so one set cannot serve both. Free slots hold the single-sample placeholders below.
    std::unique_ptr<glimra::TextureArrayDescriptorSet> textureSet;
    std::unique_ptr<glimra::TextureArrayDescriptorSet> tmemSet;
    uint32_t textureSetEntries = 0;
    // Fixed arrays: per group, its sets (group 0's are textureSet and tmemSet), what each slot
    // holds now and what this workload puts there.
    struct SlotContent {
        enum Kind : uint8_t { Placeholder, Cached, Copy, CopyPlaceholder } kind = Placeholder;
        bool replacements = false;
        uint32_t cacheIndex = 0;
        uint32_t version = 0;
    };
    struct SlotUse {
        enum Kind : uint8_t { Free, Cached, Copy } kind = Free;
        uint32_t cacheIndex = 0;
        glimra::RenderTexture* copy = nullptr;
    };
    struct TextureGroup {
        std::unique_ptr<glimra::TextureArrayDescriptorSet> ownTextures, ownTmem;
        glimra::TextureArrayDescriptorSet* textures = nullptr;
        glimra::TextureArrayDescriptorSet* tmem = nullptr;
        std::vector<SlotContent> written;
        std::vector<SlotUse> uses, previousUses;  // this workload's, the last one's
        uint32_t used = 0;
    };
    std::vector<TextureGroup> groups;
    uint32_t groupCount = 1;
    uint32_t boundGroup = 0;
    std::unique_ptr<glimra::RenderTexture> placeholderTexture, placeholderTmem;
    std::unique_ptr<glimra::RenderTextureView> placeholderTextureView, placeholderTmemView;
    bool placeholdersReady = false;
    // The texture table as this workload sees it, what was last written into the sets, and the
    // tile copies bound for this workload only.
    TextureMapSnapshot snapshot;
    std::vector<uint32_t> writtenVersions;
    uint64_t writtenGeneration = 0;
    bool writtenReplacements = true;
    struct FrameTextureWrite {
        glimra::RenderTexture* texture;
        uint32_t index;
        const glimra::RenderTextureView* view;
    };
    std::vector<FrameTextureWrite> frameTextureWrites;
    std::vector<uint32_t> previousFrameSlots;
    // Per tile of this workload: the texture-table index (or tile copy) its record samples.
    struct TileSource {
        glimra::RenderTexture* copy = nullptr;
        uint32_t cacheIndex = 0;
        bool found = false;
    };
    std::vector<TileSource> tileSources;
    std::unique_ptr<glimra::RenderTexture> placeholderCopyTexture;
    std::unique_ptr<glimra::RenderTextureView> placeholderCopyTextureView;
    std::unique_ptr<glimra::FramebufferRendererUploadSet> vertexTestSet;
    std::unique_ptr<glimra::RenderTexture> dummyColorTexture, dummyDepthTexture;
    std::unique_ptr<glimra::RenderTextureView> dummyColorView, dummyDepthView;
    bool dummyColorReady = false, dummyDepthReady = false;
    const glimra::RenderPipelineLayout* ubershaderLayout = nullptr;
    const glimra::RenderPipeline* noisePipelines[3] = {};

    std::vector<DrawInstruction> instructions;
    std::vector<RenderIndices> renderIndices;
    DrawBuffer renderIndicesSlot, frameParamsSlot;
    FrameParams frameParams;
    std::vector<FramebufferPairResources> pairs;
    uint32_t pairCount = 0;
    std::vector<BufferUploader*> uploaderList;
    std::vector<glimra::RenderTextureBarrier> textureBarriers;

    glimra::RenderInputSlot inputSlots[3];
    glimra::RenderVertexBufferView rspVertexViews[3];
    glimra::RenderVertexBufferView rawVertexViews[3];
    glimra::RenderIndexBufferView faceIndexView;
    glimra::RenderIndexBufferView testedIndexView;

    // Replay caches.
    uint32_t depthMode = 0;
    InstructionType cachedType = InstructionType::None;
    int32_t cachedIndexChoice = -1;
    const glimra::RenderPipeline* cachedPipeline = nullptr;
    glimra::RenderRect cachedScissor{};
    bool scissorCached = false;
};

}  // namespace dravix
