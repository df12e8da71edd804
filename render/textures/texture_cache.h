// Every GPU texture made from the emulated texture memory. Draws queue uploads of TMEM contents
// by hash (TextureUploadSet); the "Dravix Texture" thread copies each job's TMEM bytes to a 1-D
// texture on the copy queue and decodes the tile's texels into an RGBA texture on the direct queue,
// then publishes both in the TextureMap once the GPU work is done. Lookups by hash mark textures
// used; textures unused for a while are evicted and deleted only when no lock section is open.
//
// The table's indices are not slots of a bound array: on a device without descriptor indexing the
// framebuffer renderer maps the textures each workload draws with into its fixed arrays.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <thread>
#include <vector>

#include "render/core/command_list_context.h"
#include "render/core/texture_provider.h"
#include "render/dlist/texture_services.h"
#include "render/rhi/render_interface.h"
#include "render/textures/texture_map.h"
#include "render/textures/tile_descriptor.h"

namespace glimra {

class ShaderLibrary;
class TextureDecodeDescriptorSet;

// The renderer core's command-list contexts: the cache uses the "Texture Direct" and "Texture Copy"
// ones (not owned) and one of its own per stream worker.
using TextureCommandContext = dravix::CommandListContext;

struct TextureUpload {
    uint64_t hash = 0;
    uint64_t creationFrame = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    TileDescriptor tile;
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;
};

class TextureCache : public dravix::TextureProvider, public dravix::TextureServices {
public:
    TextureCache(TextureCommandContext* directContext, TextureCommandContext* copyContext, uint32_t streamWorkerCount,
                 const ShaderLibrary* shaderLibrary);
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;
    ~TextureCache() override;

    bool useTexture(uint64_t hash, uint64_t frame, uint32_t& index);
    bool useTextureWithInfo(uint64_t hash, uint64_t frame, TextureLookup& lookup);
    // What the framebuffer renderer reads (under the cache's mutex).
    void snapshotTextures(dravix::TextureMapSnapshot& out) override;
    bool useTextureInFrame(uint64_t hash, uint64_t frame, dravix::TextureUse& out) override;
    RenderTexture* tmemTextureFor(uint64_t hash) override;
    const CachedTexture* getTexture(uint32_t index);
    void incrementLockCounter();
    void decrementLockCounter();
    bool evictTextures(uint64_t frame, std::vector<uint64_t>& evictedHashes);
    void waitForUploadQueue();
    void queueTmemUpload(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, uint32_t byteCount,
                         uint32_t width, uint32_t height, uint32_t tlut, const TileDescriptor& tile, bool decode);

    void setReplacementsEnabled(bool enabled);

    // Replacements. The machinery is whole, but nothing in the system reads a texture pack, so
    // no database and no replacement map are ever added outside the tests: hasReplacement then
    // answers false for every hash, uploads find no replacement, and loadReplacementFile (the
    // inspector's "Replace") refuses, since it needs a map loaded as a single directory (hash
    // version 5 or later) and a database 0. addReplacementDatabase and setReplacementMap below
    // are what a pack loader would call.
    bool hasReplacement(uint64_t hash) override;
    void setReplacementMemoryBudget(uint64_t bytes);
    // Loads a file of database 0 now and makes it the replacement of a live texture's hash; false
    // without a single-directory pack, or when the file cannot be read or decoded.
    bool loadReplacementFile(uint64_t hash, const std::string& relativePath, ReplacementShift shift);
    // Change the pack entry of a hash and bind again what its new operation or shift gives.
    void setReplacementOperation(uint64_t hash, ReplacementOperation operation);
    void setReplacementShift(uint64_t hash, ReplacementShift shift);

    // What a pack loader supplies (none exists in this system): a database, the pack's
    // description and the low-resolution substitutes drawn while a streamed file loads.
    void addReplacementDatabase(std::shared_ptr<FileProvider> files, uint32_t hashVersion,
                                std::unordered_map<uint64_t, TextureMap::ResolvedReplacement> replacements);
    void setReplacementMap(ReplacementMap map, std::filesystem::path directory = {});
    // What the inspector shows: the pack's shape, and a hash's record from the last database
    // that has one (its path, and the operation and shift as declared).
    struct ReplacementPackState {
        bool singleDirectory = false;
        uint32_t hashVersion = 0;
        std::filesystem::path directory;
    };
    ReplacementPackState replacementPackState();
    bool findReplacement(uint64_t hash, TextureMap::ResolvedReplacement& record);
    void addLowMipTexture(const std::string& path, std::unique_ptr<CachedTexture> texture);
    // With clear set, drops queued stream requests; then waits until no stream worker is busy.
    void waitForStreamThreads(bool clear);

    // Evicted textures not deleted yet (they wait for the lock counter to drop to 0).
    size_t pendingDeletions();

    // Number of upload batches run.
    std::atomic<uint64_t> batchCount{0};

    // Stream requests not taken yet (tests).
    size_t queuedStreamRequests();

private:
    using ResolvedReplacement = TextureMap::ResolvedReplacement;
    struct StreamRequest {
        uint32_t database;
        std::string path;
    };
    struct StreamResult {
        std::unique_ptr<CachedTexture> texture;
        uint32_t database;
        std::string path;
    };
    struct StreamWorker {
        StreamWorker(RenderDevice* device) : context(device, "Texture Stream", RenderCommandListType::COPY) {}
        TextureCommandContext context;
        std::thread thread;
        std::atomic<bool> running{true};
        std::unique_ptr<RenderBuffer> uploadBuffer;
    };
    struct Binding {
        uint64_t hash;
        CachedTexture* texture;
        ReplacementShift shift;
        bool referenced;
    };

    void uploadThreadLoop();
    void runBatch(std::vector<TextureUpload>& jobs, std::vector<ResolvedReplacement>& checks,
                  std::vector<StreamResult>& loaded);
    // Appends the record of the first database (last to first) replacing the texture; with a
    // filter, only a database hash equal to it counts. textureMapMutex held.
    void checkReplacement(uint64_t hash, const CachedTexture& texture, bool decodeTMEM, const uint64_t* filter,
                          std::vector<ResolvedReplacement>& checks);
    // Checks every live texture again against the filter hash (textureMapMutex held).
    void refreshReplacements(uint64_t filter);
    void updateReplacement(uint64_t hash, const ReplacementTexture& entry);
    void actOnChecks(std::vector<ResolvedReplacement>& checks, RenderCommandList* copyList,
                     std::vector<Binding>& binds, std::vector<RenderTextureBarrier>& finalBarriers);
    void streamWorkerLoop(StreamWorker* worker);

    const ShaderLibrary* shaderLibrary;
    TextureCommandContext* directContext;
    TextureCommandContext* copyContext;
    RenderDevice* device;
    std::unique_ptr<RenderCommandSemaphore> copySemaphore;
    std::unique_ptr<RenderCommandList> loadCommandList;  // loadReplacementFile's, on the copy queue
    std::unique_ptr<RenderCommandFence> loadFence;
    std::filesystem::path replacementDirectory;  // guarded by textureMapMutex
    std::unique_ptr<RenderPool> uploadPool;

    std::mutex uploadMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    std::vector<TextureUpload> uploadQueue;
    std::vector<ResolvedReplacement> replacementChecks;  // guarded by uploadMutex
    std::vector<StreamResult> streamResults;             // guarded by uploadMutex
    std::vector<std::unique_ptr<RenderBuffer>> syncLoadResources;
    std::mutex streamMutex;
    std::condition_variable streamRequestsChanged;
    std::vector<StreamRequest> streamRequests;  // a stack: the last pushed is taken first
    int32_t busyStreamWorkers = 0;
    std::vector<std::unique_ptr<StreamWorker>> streamWorkers;
    std::mutex uploadResourcesMutex;
    std::vector<std::unique_ptr<RenderBuffer>> tmemUploadBuffers;
    std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets;
    std::mutex textureMapMutex;
    TextureMap textureMap;
    int32_t lockCounter = 0;
    std::atomic<bool> uploadThreadRunning{false};
    std::thread uploadThread;
};

}  // namespace glimra
