// The emulated graphics state the display lists are interpreted against: owns the geometry and
// raster halves, assembles draw calls into the workload at the ring's write cursor, keeps the
// display-list return stack and the renderer's per-frame extended settings, and closes frames at
// the display processor's full sync.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "render/core/command_list_context.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/render_target.h"
#include "render/core/video_interface.h"
#include "render/core/profiling_timer.h"
#include "render/core/renderer_settings.h"
#include "render/core/workload.h"
#include "render/core/workload_queue.h"
#include "render/dlist/records/draw_call.h"
#include "render/dlist/gbi.h"
#include "render/dlist/materials.h"
#include "render/dlist/rdp.h"
#include "render/dlist/rdram_view.h"
#include "render/dlist/rsp.h"
#include "render/dlist/texture_services.h"
#include "render/inspector/debugger_record.h"
#include "render/inspector/draw_call_library_panel.h"
#include "render/inspector/preset_matcher.h"
#include "render/textures/texture_upload_set.h"

namespace glimra {
class TextureCache;
}  // namespace glimra

namespace dravix {

class Interpreter;
class PresentQueue;

// Where a tile's palette lies in texture memory (bytes), stopping at the end of texture memory.
struct TmemPaletteRange {
    uint16_t offset;
    uint16_t size;
};
TmemPaletteRange tmemPaletteRange(uint8_t siz, uint8_t palette);
// Whether a tile of that size samples more than the usable texture memory (2048 bytes for 32-bit
// RGBA or with a palette, else 4096).
bool tmemOverflowTest(const TileDescriptor& tile, uint32_t width, uint32_t height, uint32_t tlut);

// The blender class of a draw state (0 when standard or unrecognised); `standard` tells whether the
// blender reads the framebuffer in a way the raster pipelines blend by themselves.
uint32_t blenderClass(uint32_t otherModeL, uint32_t otherModeH, bool& standard);

// What the application lends the state. Without a device and the framebuffer context the state
// records frames but renders nothing into guest memory.
struct StateExt {
    Interpreter* interpreter = nullptr;
    glimra::RenderDevice* device = nullptr;
    CommandListContext* framebufferContext = nullptr;
    const glimra::ShaderLibrary* shaderLibrary = nullptr;
    BufferUploader* uploaders[3] = {};
    glimra::ShaderCache* shaderCache = nullptr;
    WorkloadQueue* workloadQueue = nullptr;
    TextureServices* textureCache = nullptr;
    // The texture cache the frame's textures are uploaded to and drawn from; without one the
    // tiles are hashed but nothing is uploaded or bound.
    glimra::TextureCache* textures = nullptr;
    RendererFlags* rendererFlags = nullptr;
    PresentationSettings* presentationSettings = nullptr;
    UserConfiguration* userConfig = nullptr;
    PresentQueue* presentQueue = nullptr;
    // The application's side of the game editor: its flag for an inspector F1 has just made, and
    // its rebuild for a new sample count (the state rebuilds only its own targets without one).
    bool* inspectorCreated = nullptr;
    std::function<void()> updateMultisampling;
};

struct ExtendedSettings {
    float wrapPeriods[4] = {8092.0f, 8092.0f, 0.0f, 0.0f};
    uint16_t refreshRateOverride = 0xFFFF;
    uint8_t renderToRAM = 0xFF;
    uint8_t vertexTestGroupActive = 0;
    float ditherNoiseStrength = 1.0f;
    bool extendedAddressing = false;
};

class State {
public:
    // Limits that keep a malformed list from walking for ever.
    static constexpr size_t kReturnStackLimit = 1024;

    State(uint8_t* rdram, uint64_t rdramSize, uint32_t* miInterrupt, void (*checkInterrupts)());
    ~State();

    void setup(const StateExt& ext);
    // Rebuilds the render targets for the configuration's new sample count.
    void updateMultisampling();

    void spInterrupt();
    void dpInterrupt();
    // False when the stack is at its limit (the walk then ends).
    bool pushReturnAddress(DisplayList* dl);
    DisplayList* popReturnAddress();
    // Pointer to `length` bytes at an image offset, or null when they leave the image.
    uint8_t* fromRDRAM(uint64_t offset, uint64_t length = 1) const { return rdram.at(offset, length); }
    // Cursor at an image offset minus one command (for branches), or null when the target leaves
    // the image.
    DisplayList* branchCursor(uint32_t offset) const;
    // Advances the cursor to the next command and returns it; null (and the walk ends) when it
    // would leave the image.
    DisplayList* nextCommand(DisplayList** dl) const;

    void setDirty(uint32_t kind) { changeMask.bits |= 1u << (kind & 31); }
    bool flushIfDirty();
    void flush();
    void updateDrawCall();
    void beginS2DCommand(uint64_t hash);
    void endS2DCommand();
    void movePendingOperations(FramebufferPair& pair);
    void updateFramebuffersFromRAM();
    void fullSync();
    // One screen update: fills and advances the next present slot when the screen must change.
    void updateScreen(const VI& vi, bool forced);
    // At a full sync with presentation driven by full syncs: presents the pair the VI shows.
    void earlyPresent(const Workload& w);
    void submitFramebufferPair(uint32_t reason);
    void startDisplayListTimer() { displayListTimer.start(); }
    void endDisplayListTimer() { displayListTimer.end(); }
    void setHookOpcode(uint8_t opcode);
    void clearHookOpcode();
    // Rendering the frame's framebuffer pairs into guest memory at the full sync.
    // Rows [start, end) of a framebuffer; empty when end <= start.
    struct RowSpan {
        uint32_t start = UINT32_MAX, end = 0;
        void add(uint32_t from, uint32_t to) {
            if (from >= to) return;
            start = std::min(start, from);
            end = std::max(end, to);
        }
        bool empty() const { return end <= start; }
    };
    // A framebuffer's read-back: rows [start, end) encoded on the GPU, rows [start, copyEnd) of
    // them copied into guest memory. Empty: none recorded.
    struct ReadbackRows {
        uint32_t start = 0, end = 0, copyEnd = 0;
        bool empty() const { return end <= start; }
    };
    struct PairRenderSize {
        Framebuffer* color = nullptr;
        Framebuffer* depth = nullptr;
        uint32_t colorHeight = 0, colorWidth = 0;
        uint32_t depthHeight = 0, depthWidth = 0;
        ReadbackRows colorRows, depthRows;  // set when the pair is drawn
    };
    bool pairRenderSize(Workload& w, uint32_t pairIndex, PairRenderSize& out);
    // Completes every draw call of the frame: stream starts, shader keys, per-call records.
    void finishDrawCalls(Workload& w);
    // Scene lights from the light presets, each call's material block and the lights estimated
    // from each perspective projection.
    void applyLightsAndMaterials(Workload& w);
    uint32_t shaderKeyFlags(const Projection& projection, const DrawCall& call, const Workload& w) const;
    // Replays the pair's texture-memory loads up to each of its draw calls and completes the calls'
    // tiles; the cursors advance through the workload's loads and tiles.
    void replayTileLoads(Workload& w, uint32_t pairIndex, uint32_t& loadCursor, uint32_t& tileCursor);
    void resolveCallTile(Workload& w, uint32_t tileIndex, FramebufferPair& pair, const DrawCall& call);
    void evictUnusedTextures();
    // Settles what each tile of the frame samples (framebuffer copy or texture memory, its size)
    // and, in developer mode, warns about tiles that cannot sample as intended.
    void checkCallTiles(Workload& w);
    void renderFramebuffersToRAM(Workload& w, uint32_t loadCursor, uint32_t tileCursor);
    void renderPairsToRAM(Workload& w, uint32_t end);
    // Brings the pair's targets up to guest memory, draws the pair and records its read-back.
    void drawPairToRAM(Workload& w, uint32_t pairIndex, PairRenderSize& size, RenderTarget* color,
                       RenderTarget* depth);
    // The rows of the framebuffer's read-back from `target` after the pair changed `changed` of
    // them, of which those above `copyLimit` (the pair's rendered height) reach guest memory: the
    // rows whose guest words a read-back of every row would change, and those the transfer needs
    // to compare later uploads with. Notes what guest memory will hold once it is copied.
    ReadbackRows readbackRows(Framebuffer& fb, RenderTarget* target, uint8_t fmt, RowSpan changed,
                              uint32_t copyLimit);
    bool renderToRAMActive() const;
    // Gives a closed workload its id, the debugger's limits, weight and camera, and the
    // highlight colours the debugger chose.
    void stampWorkload(Workload& w, uint8_t fixedWeightActive);
    // Developer mode: the "Game editor" window in the inspector's frame and the free camera's
    // mouse control; nothing while the present queue holds no inspector.
    void gameEditor();

    // Extended settings.
    void setWrapPeriods(int16_t s, int16_t t);
    void setRefreshRateOverride(uint16_t rate) { extended.refreshRateOverride = rate; }
    void setRenderToRAM(uint8_t mode) { extended.renderToRAM = mode; }
    void setDitherNoiseStrength(uint16_t value) { extended.ditherNoiseStrength = value * (1.0f / 1024.0f); }
    void setExtendedAddressing(bool on) { extended.extendedAddressing = on; }

    Workload& workload() { return ext.workloadQueue->writeWorkload(); }
    const RendererFlags& rendererFlags() const { return *ext.rendererFlags; }
    const PresentationSettings& presentationSettings() const { return *ext.presentationSettings; }
    const UserConfiguration& userConfig() const { return *ext.userConfig; }
    const GBI* currentGBI() const;
    bool collectingLights() const { return collectLights; }

    RdramView rdram;
    uint32_t* miInterrupt;
    void (*checkInterrupts)();
    uint32_t rdpHalf1 = 0, rdpHalf2 = 0;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    FramebufferManager framebufferManager;
    uint64_t workloadIdCounter = 0;
    DrawCall drawCall;
    DrawAttributeMask changeMask{kAllAttributesChanged};
    S2DCommand s2dCommand;
    bool collectLights = false;
    std::vector<FramebufferOperation> pendingFramebufferOperations;
    std::vector<uint32_t> pendingEraseAddresses;
    std::vector<DisplayList*> displayListStack;
    std::vector<uint32_t> changedFramebuffers;
    float lightEstimateFactor = 1.5f;
    float lightEstimateDistance = 25000.0f;
    bool lightEstimationEnabled = false;
    bool lightDiffuseMixOverride = false;
    float lightDiffuseMixValue = 1.0f;
    PresetMatcher presetMatcher;
    MaterialLibrary materialPresets;
    LightPresetLibrary lightPresets;
    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    bool rdramCheckPending = true;
    int32_t lastWorkloadCursor = 0;
    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenUpdateTimer{120};
    ProfilingTimer viIntervalTimer{120};
    uint64_t lastWorkloadId = 0;
    uint64_t lastPresentId = 0;
    VI lastVI;
    int32_t viFieldCounter = 0;
    uint64_t lastRamHash = 0;
    VIHistory viHistory;
    DebuggerWindow debugger;
    DrawCallLibraryPanel drawCallLibrary;
    MouseVector lastMousePosition{};
    int32_t sampleCountIndex = 0;
    StateExt ext;
    ExtendedSettings extended;
    size_t rememberedLoadCount = 0;
    RenderTargetManager renderTargetManager;
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<RenderFramebufferStorage> framebufferStorage;
    std::unique_ptr<RenderTarget> spareDepthTarget;
    bool spareDepthNeedsClear = false;  // set when the spare target's texture is new
    std::unique_ptr<RSPProcessPass> rspProcessPass;
    glimra::TextureUploadSet textureUploads;

private:
    struct RenderToRAMProgress {
        uint32_t firstPending = 0;
        uint32_t drawnPairs = 0;
        bool setupUploadsDone = false;
        uint32_t loadCursor = 0;
        uint32_t tileCursor = 0;
        uint32_t firstUnpreparedTile = 0;
    };
    RenderToRAMProgress ramProgress;
    // Framebuffers whose read-backs the current batch recorded and has yet to copy.
    std::vector<Framebuffer*> pendingReadbacks;
    void resizeTargetsToRAM(const std::vector<std::pair<RenderTarget*, RenderTarget*>>& couples);
    void buildTextureTiles(Workload& w);
    // Defaults used before setup and by tests that do not provide their own.
    std::unique_ptr<WorkloadQueue> ownQueue;
    RendererFlags defaultFlags;
    PresentationSettings defaultPresentation;
    UserConfiguration defaultConfig;
};

}  // namespace dravix
