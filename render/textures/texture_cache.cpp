/*
 * Keeps textures keyed by hash: raw TMEM bytes are uploaded, decoded by a compute shader on
 * request, and swapped for replacement images from registered databases. Callers queue uploads;
 * one upload thread takes them in batches with replacement checks and finished stream results,
 * records a copy list and a direct list, waits for the GPU and only then adds the uploaded
 * textures to the map. Stream workers read replacement files in the background and hand the
 * results to that thread. textureMapMutex guards the map, uploadMutex the upload thread's queues,
 * streamMutex the requests and busy count. Where locks nest, textureMapMutex is taken first.
 */
#include "render/textures/texture_cache.h"

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <string>

#include "render/core/gpu_resources.h"
#include "render/core/system_services.h"
#include "render/shaders/descriptor_sets.h"
#include "render/shaders/shader_library.h"
#include "render/textures/replacement_image.h"
#include "render/textures/tmem_hash.h"

namespace glimra {
namespace {

// These counters only number the debug names of textures. They are shared by every cache in the
// process, hence atomic.
std::atomic<uint64_t> gTmemTextureCounter{0};
std::atomic<uint64_t> gDecodedTextureCounter{0};

// One upload buffer holds the bytes of one job. queueTmemUpload cuts its input to the same
// kTmemBytes, which keeps the copy into the mapped buffer in bounds.
constexpr uint32_t kUploadBufferSize = kTmemBytes;

}  // namespace

// The semaphore, fence and pool are created before the threads start, because a thread may use
// them at once. The contexts and the library are kept as plain pointers, so they must stay valid
// until the destructor has joined the threads.
TextureCache::TextureCache(TextureCommandContext* direct, TextureCommandContext* copy, uint32_t streamWorkerCount,
                           const ShaderLibrary* library)
    : shaderLibrary(library), directContext(direct), copyContext(copy), device(copy->device) {
    copySemaphore = device->createCommandSemaphore();
    // Without a copy queue there is no load list, and loadReplacementFile then refuses a file that
    // is not loaded already.
    if (copyContext->commandQueue != nullptr) loadCommandList = copyContext->commandQueue->createCommandList();
    loadFence = device->createCommandFence();
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.minBlockCount = 0;
    poolDesc.maxBlockCount = 0;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    uploadPool = device->createPool(poolDesc);
    uploadThreadRunning = true;
    uploadThread = std::thread(&TextureCache::uploadThreadLoop, this);
    for (uint32_t i = 0; i < streamWorkerCount; i++) {
        auto worker = std::make_unique<StreamWorker>(device);
        // The raw pointer stays valid when the vector grows, since only the owning unique_ptr
        // moves.
        StreamWorker* raw = worker.get();
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            // A worker counts as busy before its thread exists, because its loop opens by
            // decrementing the count. Without this the count would drop below zero, and
            // waitForStreamThreads could not see a worker that is still starting.
            busyStreamWorkers++;
        }
        streamWorkers.push_back(std::move(worker));
        raw->thread = std::thread(&TextureCache::streamWorkerLoop, this, raw);
    }
}

// Stops the producers before the consumer: stream workers push into streamResults, so they are
// joined first, then the upload thread. GPU objects go last, when no thread of the cache can still
// be recording with them.
TextureCache::~TextureCache() {
    waitForStreamThreads(true);
    for (auto& worker : streamWorkers) {
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            // The flag changes under streamMutex so that a worker cannot test its wait condition,
            // miss the notification and then sleep forever.
            worker->running = false;
        }
        streamRequestsChanged.notify_all();
        if (worker->thread.joinable()) worker->thread.join();
    }
    streamWorkers.clear();
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        // Set under uploadMutex for the same reason: the upload thread tests the flag in its wait
        // condition.
        uploadThreadRunning = false;
    }
    uploadQueueChanged.notify_all();
    if (uploadThread.joinable()) uploadThread.join();
    decodeDescriptorSets.clear();
    // The buffers were allocated from uploadPool, so they are released before it.
    tmemUploadBuffers.clear();
    syncLoadResources.clear();
    uploadPool.reset();
    copySemaphore.reset();
    loadFence.reset();
    loadCommandList.reset();
}

bool TextureCache::useTexture(uint64_t hash, uint64_t frame, uint32_t& index) {
    TextureLookup lookup;
    const bool found = useTextureWithInfo(hash, frame, lookup);
    index = lookup.index;
    return found;
}

bool TextureCache::useTextureWithInfo(uint64_t hash, uint64_t frame, TextureLookup& lookup) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.useTexture(hash, frame, lookup);
}

// Copies the map's state under one lock, so that indices, versions and slots agree with each
// other. The texture pointers are borrowed: the map keeps ownership, and the snapshot does not
// keep a texture alive.
void TextureCache::snapshotTextures(dravix::TextureMapSnapshot& out) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const uint32_t count = textureMap.size();
    out.versions.assign(textureMap.versions.begin(), textureMap.versions.end());
    // Keeps versions as long as slots, filling with 0 if the map holds fewer entries.
    out.versions.resize(count, 0);
    out.slots.assign(count, dravix::TextureSlot{});
    for (uint32_t i = 0; i < count; ++i) {
        // An index without a texture leaves its decoded and tmem pointers as the default slot has
        // them. A replacement is looked up separately, whether or not the index has a texture.
        if (const CachedTexture* texture = textureMap.textures[i].get()) {
            out.slots[i].decoded = texture->texture.get();
            out.slots[i].tmem = texture->tmemTexture.get();
        }
        if (const CachedTexture* replacement = textureMap.replacements[i]) {
            out.slots[i].replacement = replacement->texture.get();
        }
    }
    out.freeIndices = textureMap.freeIndices;
    out.textureCount = count;
    out.generation = textureMap.generation;
    out.replacementsEnabled = textureMap.replacementsEnabled;
}

bool TextureCache::useTextureInFrame(uint64_t hash, uint64_t frame, dravix::TextureUse& out) {
    return useTextureWithInfo(hash, frame, out);
}

// Returns null for an unknown hash or an emptied slot. The lock ends with the call, so the
// returned pointer is borrowed from the map and is not protected by it afterwards.
RenderTexture* TextureCache::tmemTextureFor(uint64_t hash) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    auto it = textureMap.hashToIndex.find(hash);
    if (it == textureMap.hashToIndex.end() || textureMap.textures[it->second] == nullptr) return nullptr;
    return textureMap.textures[it->second]->tmemTexture.get();
}

const CachedTexture* TextureCache::getTexture(uint32_t index) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    // An index past the end gives null instead of reading out of range, and so does an index whose
    // slot is empty.
    return index < textureMap.size() ? textureMap.textures[index].get() : nullptr;
}

// Compares the hash as given. Unlike checkReplacement, it does not compute the hash that a
// database of an older version would use.
bool TextureCache::hasReplacement(uint64_t hash) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const auto& databases = textureMap.resolvedReplacements;
    for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
        if (it->count(hash) != 0) return true;
    }
    return false;
}

void TextureCache::setReplacementMemoryBudget(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    textureMap.memoryBudget = bytes;
}

// Adds one file to database 0 while the cache is running. It reads and decodes the file on the
// calling thread, writes both the editable map entry and the resolved record, then leaves the
// binding to the upload thread. A true result therefore means the replacement is queued, not that
// it is already visible.
bool TextureCache::loadReplacementFile(uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
    // Both waits come before textureMapMutex is taken. The stream workers and runBatch need that
    // mutex to finish, so waiting while holding it would deadlock.
    waitForStreamThreads(false);
    waitForUploadQueue();
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    // From version 5 on, checkReplacement looks records up by the cache's own hash, which is what
    // the caller passes. Older versions use a hash computed from the TMEM bytes, so a record
    // stored under this one would not match.
    if (!map.singleDirectory || map.hashVersion < 5 || textureMap.fileProviders.empty()) return false;
    FileProvider* files = textureMap.fileProviders[0].get();
    const uint64_t size = files != nullptr ? files->getSize(relativePath) : 0;
    // Zero covers a null provider as well as a size the provider reports as zero.
    if (size == 0) return false;
    std::vector<uint8_t> bytes(size);
    if (!files->load(relativePath, bytes.data(), size)) return false;
    std::string path = relativePath;
    std::replace(path.begin(), path.end(), '\\', '/');

    std::unique_ptr<CachedTexture> decoded;
    // The slashes are normalised before this test, since the path is part of the key: a\b.png and
    // a/b.png must find the same loaded texture.
    const bool loaded = textureMap.loadedTextures.count(TextureMap::loadedTextureKey(0, path)) != 0;
    if (!loaded) {
        if (loadCommandList == nullptr) return false;
        std::unique_ptr<RenderBuffer> uploadBuffer;
        loadCommandList->begin();
        decoded = loadTextureFromBytes(device, loadCommandList.get(), bytes.data(), bytes.size(), uploadBuffer);
        loadCommandList->end();
        if (decoded == nullptr) return false;
        const RenderCommandList* lists[] = {loadCommandList.get()};
        copyContext->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, loadFence.get());
        // The wait lets the local upload buffer be freed on return and the shared load list be
        // recorded again by the next call.
        copyContext->commandQueue->waitForCommandFence(loadFence.get());
    }

    ReplacementTexture entry;
    // The map entry stores the path without its extension, while the resolved record keeps the
    // full path, because that one is used to load the file and to find it in loadedTextures.
    entry.path = removeKnownExtension(path);
    entry.hashText = hashToReplacementName(hash);
    entry.operation = ReplacementOperation::Auto;
    entry.shift = shift;
    map.addReplacement(entry);
    ResolvedReplacement record;
    record.database = 0;
    record.hash = hash;
    record.path = path;
    record.operation = ReplacementOperation::Auto;
    record.resolvedOperation = map.resolveOperation(entry, record.operation);
    record.shift = shift;
    record.resolvedShift = map.resolveShift(entry, shift);
    // Index 0 exists here: addReplacementDatabase grows resolvedReplacements and fileProviders
    // together, and fileProviders was found not to be empty.
    textureMap.resolvedReplacements[0][hash] = record;
    {
        std::lock_guard<std::mutex> uploadLock(uploadMutex);
        if (decoded != nullptr) {
            // A newly decoded texture takes the route of a streamed one. The next batch registers
            // it, finds the record waiting under the same path and turns it into a check. Both
            // entries are made under the locks, so the batch cannot see one without the other.
            streamResults.push_back({std::move(decoded), 0, path});
            textureMap.pendingReplacements[0][path].push_back(record);
        } else {
            // The file is loaded already, so a check is enough: actOnChecks finds the texture and
            // binds it.
            replacementChecks.push_back(record);
        }
    }
    uploadQueueChanged.notify_all();
    return true;
}

void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    // Only an entry that already exists in a single-directory map can be edited. Anything else is
    // ignored without a report.
    if (!map.singleDirectory || map.hashToTexture.count(hash) == 0) return;
    ReplacementTexture entry = map.getReplacement(hash);
    entry.operation = operation;
    updateReplacement(hash, entry);
}

void TextureCache::setReplacementShift(uint64_t hash, ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.singleDirectory || map.hashToTexture.count(hash) == 0) return;
    ReplacementTexture entry = map.getReplacement(hash);
    entry.shift = shift;
    updateReplacement(hash, entry);
}

// Expects the caller to hold textureMapMutex. The map entry and the resolved record of database 0
// are two copies of the same settings, so both are updated here.
void TextureCache::updateReplacement(uint64_t hash, const ReplacementTexture& entry) {
    ReplacementMap& map = textureMap.replacementMap;
    map.addReplacement(entry);
    if (!textureMap.resolvedReplacements.empty()) {
        auto found = textureMap.resolvedReplacements[0].find(hash);
        if (found != textureMap.resolvedReplacements[0].end()) {
            ResolvedReplacement& record = found->second;
            record.operation = entry.operation;
            record.shift = entry.shift;
            // Resolved against the record's own path, which keeps its extension.
            ReplacementTexture byPath = entry;
            byPath.path = record.path;
            record.resolvedOperation = map.resolveOperation(byPath, record.operation);
            record.resolvedShift = map.resolveShift(byPath, record.shift);
        }
    }
    // Comes last because the checks it queues are copies of the resolved record; queued earlier,
    // they would carry the old operation and shift.
    refreshReplacements(hash);
}

// Queues a new check for each cached texture whose hash in some database equals the filter. The
// caller holds textureMapMutex; uploadMutex is added because checkReplacement appends straight to
// the upload thread's list.
void TextureCache::refreshReplacements(uint64_t filter) {
    {
        std::lock_guard<std::mutex> uploadLock(uploadMutex);
        for (uint32_t index = 0; index < textureMap.size(); index++) {
            const CachedTexture* texture = textureMap.textures[index].get();
            if (texture == nullptr) continue;
            checkReplacement(textureMap.hashes[index], *texture, texture->decodeTMEM, &filter, replacementChecks);
        }
    }
    uploadQueueChanged.notify_all();
}

void TextureCache::setReplacementMap(ReplacementMap map, std::filesystem::path directory) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    textureMap.replacementMap = std::move(map);
    replacementDirectory = std::move(directory);
}

// Reads the three values under one lock, so that they belong to the same setReplacementMap call.
TextureCache::ReplacementPackState TextureCache::replacementPackState() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return {textureMap.replacementMap.singleDirectory, textureMap.replacementMap.hashVersion, replacementDirectory};
}

bool TextureCache::findReplacement(uint64_t hash, ResolvedReplacement& record) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const auto& databases = textureMap.resolvedReplacements;
    // Searches from the last database to the first, so a database added later overrides an earlier
    // one with the same hash. The record is left untouched when nothing is found.
    for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
        auto found = it->find(hash);
        if (found != it->end()) {
            record = found->second;
            return true;
        }
    }
    return false;
}

void TextureCache::addLowMipTexture(const std::string& path, std::unique_ptr<CachedTexture> texture) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    // The false flag says that the texture's move to the shader-read layout has not been recorded
    // yet; actOnChecks does that on first use. A second texture for the same path replaces the
    // first.
    textureMap.lowMipTextures[path] = {std::move(texture), false};
}

size_t TextureCache::pendingDeletions() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.evictedTextures.size();
}

void TextureCache::setReplacementsEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    textureMap.replacementsEnabled = enabled;
}

void TextureCache::incrementLockCounter() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    lockCounter++;
}

// Each call must pair with an incrementLockCounter. Evicted textures are deleted when the count
// returns to zero, so a holder of the lock can go on using pointers to textures evicted meanwhile.
void TextureCache::decrementLockCounter() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    lockCounter--;
    if (lockCounter == 0) textureMap.deleteEvicted();
}

bool TextureCache::evictTextures(uint64_t frame, std::vector<uint64_t>& evictedHashes) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.evict(frame, evictedHashes);
}

// Returns when every queued upload has been through a complete batch, since jobs leave the queue
// only after runBatch. It does not wait for replacement checks or stream results. The caller must
// not hold textureMapMutex, which runBatch needs.
void TextureCache::waitForUploadQueue() {
    std::unique_lock<std::mutex> lock(uploadMutex);
    uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty(); });
}

// Copies everything it needs, so the caller's bytes may be reused as soon as it returns. The
// texture can be found by its hash only after the upload thread has finished the batch.
void TextureCache::queueTmemUpload(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, uint32_t byteCount,
                                   uint32_t width, uint32_t height, uint32_t tlut, const TileDescriptor& tile,
                                   bool decode) {
    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = creationFrame;
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.tile = tile;
    // Bytes past kTmemBytes are dropped. Null or empty input leaves bytesTMEM empty, and the job
    // then gets a minimal TMEM texture without a copy or a decode.
    if (bytes != nullptr && byteCount > 0) upload.bytesTMEM.assign(bytes, bytes + std::min(byteCount, kTmemBytes));
    upload.decodeTMEM = decode;
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        uploadQueue.push_back(std::move(upload));
    }
    uploadQueueChanged.notify_all();
}

// Sleeps until there is work, takes all of it under the lock and runs it as one batch without the
// lock, so that callers can go on queuing while the GPU works.
void TextureCache::uploadThreadLoop() {
    dravix::setCurrentThreadName("Dravix Texture");
    std::vector<TextureUpload> jobs;
    std::vector<ResolvedReplacement> checks;
    std::vector<StreamResult> loaded;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(uploadMutex);
            uploadQueueChanged.wait(lock, [this] {
                return !uploadThreadRunning || !uploadQueue.empty() || !replacementChecks.empty() ||
                       !streamResults.empty();
            });
            // Stopping takes priority over work: what is still queued at this point is not
            // processed.
            if (!uploadThreadRunning) return;
            // The jobs are copied, not moved, because waitForUploadQueue takes an empty queue to
            // mean finished work. The other two lists have no such waiter and are moved out.
            jobs = uploadQueue;
            checks = std::move(replacementChecks);
            replacementChecks.clear();
            loaded = std::move(streamResults);
            streamResults.clear();
        }
        const size_t n = jobs.size();
        runBatch(jobs, checks, loaded);
        {
            std::lock_guard<std::mutex> lock(uploadMutex);
            // Removes just the jobs of this batch. New ones are added at the back, so if 3 were
            // taken and 2 arrived meanwhile, the first 3 of 5 go and the 2 remain for the next
            // round.
            uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + long(n));
            batchCount++;
        }
        jobs.clear();
        checks.clear();
        loaded.clear();
        uploadQueueFinished.notify_all();
    }
}

// Runs one batch from start to end: register streamed files, create and fill TMEM textures, choose
// replacements, submit the copy list, submit the direct list that decodes, wait, then update the
// map. Index i refers to the same job in jobs, made, decodes, the upload buffers and the
// descriptor sets.
void TextureCache::runBatch(std::vector<TextureUpload>& jobs, std::vector<ResolvedReplacement>& checks,
                            std::vector<StreamResult>& loaded) {
    const size_t n = jobs.size();
    std::vector<RenderTextureBarrier> finalBarriers;
    if (!loaded.empty()) {
        // Register what the stream workers loaded; the records waiting for those files become
        // checks of this batch.
        std::lock_guard<std::mutex> lock(textureMapMutex);
        for (StreamResult& result : loaded) {
            CachedTexture* texture =
                textureMap.registerLoadedReplacement(result.database, result.path, std::move(result.texture));
            // The layout change is needed even if no record waits for this file, which is why the
            // early return below also looks at finalBarriers.
            finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
            auto& pending = textureMap.pendingReplacements[result.database];
            auto it = pending.find(result.path);
            if (it != pending.end()) {
                checks.insert(checks.end(), it->second.begin(), it->second.end());
                pending.erase(it);
            }
        }
    }
    if (n == 0 && checks.empty() && finalBarriers.empty()) return;
    {
        std::lock_guard<std::mutex> lock(uploadResourcesMutex);
        // Buffers and descriptor sets are kept between batches. Reuse is possible because each
        // batch waits for its fence before returning. A failed creation still adds an entry, so
        // that index i goes on matching job i.
        while (tmemUploadBuffers.size() < n) {
            RenderBufferDesc desc;
            desc.size = kUploadBufferSize;
            desc.heapType = RenderHeapType::UPLOAD;
            std::unique_ptr<RenderBuffer> buffer = uploadPool != nullptr ? uploadPool->createBuffer(desc) : nullptr;
            if (buffer == nullptr) fputs("Texture cache: an upload buffer could not be created.\n", stderr);
            tmemUploadBuffers.push_back(std::move(buffer));
        }
        while (decodeDescriptorSets.size() < n) {
            auto set = std::make_unique<TextureDecodeDescriptorSet>(directContext->device);
            if (set->get() == nullptr) fputs("Texture cache: a decode descriptor set could not be created.\n", stderr);
            decodeDescriptorSets.push_back(std::move(set));
        }
    }

    const uint64_t maxSize = device->getCapabilities().maxTextureSize;
    // Images for the raster shaders' fixed slot array get power-of-two sides (see gpu_resources.h).
    const bool padded = dravix::padsSlotTextures(device->getCapabilities());
    // The width of a TMEM image for `bytes` loaded bytes (at least one); padded TMEM holds zeros past
    // them, what a read past the image gives.
    const auto tmemImageWidth = [padded](size_t bytes) {
        const uint32_t width = bytes == 0 ? 1 : uint32_t(bytes);
        return padded ? dravix::slotTextureExtent(width, kUploadBufferSize) : width;
    };
    // Decoded images share the slots with the tile copies: of their format where slots are fixed.
    const RenderFormat decodedFormat =
        dravix::slotColorFormat(device->getCapabilities(), shaderLibrary != nullptr && shaderLibrary->highPrecisionColor);
    const RenderPipeline* decodePipeline =
        shaderLibrary != nullptr ? shaderLibrary->pipeline(LibraryPipeline::TextureDecode) : nullptr;
    const RenderPipelineLayout* decodeLayout =
        shaderLibrary != nullptr ? shaderLibrary->textureDecodeLayout.get() : nullptr;
    std::vector<std::unique_ptr<CachedTexture>> made(n);
    std::vector<bool> decodes(n, false);
    std::vector<RenderTextureBarrier> copyBarriers, decodeBarriers;
    std::vector<Binding> binds;

    RenderCommandList* copyList = copyContext->commandList.get();
    copyList->begin();
    for (size_t i = 0; i < n; i++) {
        TextureUpload& job = jobs[i];
        auto texture = std::make_unique<CachedTexture>();
        texture->creationFrame = job.creationFrame;
        texture->format = RenderFormat::R8_UINT;
        texture->width = job.width;
        texture->height = job.height;
        texture->tlut = job.tlut;
        texture->tile = job.tile;
        texture->bytesTMEM = job.bytesTMEM;
        texture->decodeTMEM = false;

        const uint32_t tmemWidth = tmemImageWidth(job.bytesTMEM.size());
        texture->tmemTexture = dravix::createTexture1D(copyContext->device, tmemWidth, RenderFormat::R8_UINT);
        if (texture->tmemTexture == nullptr) {
            fprintf(stderr, "Texture cache: the TMEM texture of %016llx could not be created.\n",
                    static_cast<unsigned long long>(job.hash));
            continue;  // the whole job is dropped
        }
        texture->tmemTexture->setName("Texture Cache TMEM #" + std::to_string(gTmemTextureCounter++));
        if (!job.bytesTMEM.empty()) {
            if (tmemUploadBuffers[i] == nullptr) {
                fprintf(stderr, "Texture cache: no upload buffer for %016llx.\n",
                        static_cast<unsigned long long>(job.hash));
                // The texture is still local here, so it is freed and made[i] stays null. Later
                // steps skip the job, and its hash is not added to the map.
                continue;
            }
            void* mapped = tmemUploadBuffers[i]->map();
            std::memcpy(mapped, job.bytesTMEM.data(), job.bytesTMEM.size());
            // Buffers are reused, so the padding is cleared to keep an earlier job's bytes out of
            // the image. With 1000 bytes in an image 1024 wide, 24 bytes are zeroed; without
            // padding the count is 0.
            std::memset(static_cast<uint8_t*>(mapped) + job.bytesTMEM.size(), 0, tmemWidth - job.bytesTMEM.size());
            tmemUploadBuffers[i]->unmap();
        }
        copyBarriers.push_back({texture->tmemTexture.get(), RenderTextureLayout::COPY_DEST});
        made[i] = std::move(texture);
    }
    if (!copyBarriers.empty()) {
        copyList->barriers(RenderBarrierStage::COPY, nullptr, 0, copyBarriers.data(), uint32_t(copyBarriers.size()));
    }
    for (size_t i = 0; i < n; i++) {
        CachedTexture* texture = made[i].get();
        if (texture == nullptr) continue;
        const TextureUpload& job = jobs[i];
        if (!job.bytesTMEM.empty()) {
            const uint32_t size = tmemImageWidth(job.bytesTMEM.size());
            copyList->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture->tmemTexture.get()),
                                        RenderTextureCopyLocation::PlacedFootprint(tmemUploadBuffers[i].get(),
                                                                                   RenderFormat::R8_UINT, size, 1, 1,
                                                                                   size));
        }
        decodeBarriers.push_back({texture->tmemTexture.get(), RenderTextureLayout::SHADER_READ});
        // A decode needs bytes, a size the device can hold, the pipeline and a descriptor set.
        const bool sized = job.width > 0 && job.height > 0 && job.width <= maxSize && job.height <= maxSize;
        // A job that fails this test stays in the batch and is cached with its TMEM texture alone,
        // its format still R8_UINT and decodeTMEM false.
        if (!job.decodeTMEM || job.bytesTMEM.empty() || !sized || decodePipeline == nullptr ||
            decodeLayout == nullptr) {
            continue;
        }
        RenderDescriptorSet* set = decodeDescriptorSets[i]->get();
        if (set == nullptr) continue;
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        // The image may be padded; the texture stands for job.width x job.height texels.
        desc.width = padded ? dravix::slotTextureExtent(job.width, maxSize) : job.width;
        desc.height = padded ? dravix::slotTextureExtent(job.height, maxSize) : job.height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = decodedFormat;
        desc.flags = RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;
        texture->texture = directContext->device->createTexture(desc);
        if (texture->texture == nullptr) {
            fprintf(stderr, "Texture cache: the decoded texture of %016llx could not be created.\n",
                    static_cast<unsigned long long>(job.hash));
            continue;
        }
        texture->texture->setName("Texture Cache RGBA32 #" + std::to_string(gDecodedTextureCounter++));
        // Set only once the image exists, so that format and decodeTMEM describe what was really
        // made and not what was asked for.
        texture->format = decodedFormat;
        texture->decodeTMEM = true;
        const TextureDecodeDescriptorSet& decodeSet = *decodeDescriptorSets[i];
        set->setTexture(decodeSet.TMEM, texture->tmemTexture.get(), RenderTextureLayout::SHADER_READ);
        set->setTexture(decodeSet.RGBA32, texture->texture.get(), RenderTextureLayout::GENERAL);
        decodeBarriers.push_back({texture->texture.get(), RenderTextureLayout::GENERAL});
        decodes[i] = true;
    }
    {
        // The lock is limited to this block because actOnChecks takes the same non-recursive mutex
        // itself.
        std::lock_guard<std::mutex> lock(textureMapMutex);
        for (size_t i = 0; i < n; i++) {
            if (made[i] != nullptr) checkReplacement(jobs[i].hash, *made[i], jobs[i].decodeTMEM, nullptr, checks);
        }
    }
    // Has to run before the copy list is closed, since it records the uploads of files that are
    // loaded at once into that list.
    actOnChecks(checks, copyList, binds, finalBarriers);
    copyList->end();
    RenderCommandSemaphore* semaphore = copySemaphore.get();
    const RenderCommandList* copyLists[] = {copyList};
    // Signals the semaphore that the direct queue waits on below, so that no decode reads a TMEM
    // texture before its copy is done.
    copyContext->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, &semaphore, semaphore != nullptr ? 1 : 0,
                                            nullptr);

    RenderCommandList* directList = directContext->commandList.get();
    directList->begin();
    if (!decodeBarriers.empty()) {
        // Makes the TMEM textures readable and the decode targets writable before the first
        // dispatch.
        directList->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0,
                             decodeBarriers.data(), uint32_t(decodeBarriers.size()));
    }
    for (size_t i = 0; i < n; i++) {
        if (!decodes[i]) continue;
        const TextureUpload& job = jobs[i];
        // The order of these values has to match the push constants of the decode shader. The
        // tile's tmem and line are scaled by 8, so a tmem of 256 is passed as 2048. The size is
        // the job's own, not the padded one.
        const uint32_t constants[8] = {job.width,          job.height,         job.tile.fmt, job.tile.siz,
                                       job.tile.tmem * 8u, job.tile.line * 8u, job.tlut,     job.tile.palette};
        directList->setPipeline(decodePipeline);
        directList->setComputePipelineLayout(decodeLayout);
        directList->setComputePushConstants(0, constants);
        directList->setComputeDescriptorSet(decodeDescriptorSets[i]->get(), 0);
        // Rounds up to whole groups of 8 by 8 texels: a 33 x 16 texture takes 5 x 2 groups, where
        // plain division would leave the last column undecoded.
        directList->dispatch((job.width + 7) / 8, (job.height + 7) / 8, 1);
        finalBarriers.push_back({made[i]->texture.get(), RenderTextureLayout::SHADER_READ});
    }
    // Covers the decoded images as well as streamed, directly loaded and low-resolution
    // replacements, so they can all be sampled once this list has run.
    if (!finalBarriers.empty()) {
        directList->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0,
                             finalBarriers.data(), uint32_t(finalBarriers.size()));
    }
    directList->end();
    const RenderCommandList* directLists[] = {directList};
    directContext->commandQueue->executeCommandLists(directLists, 1, &semaphore, semaphore != nullptr ? 1 : 0, nullptr, 0,
                                              directContext->commandFence.get());
    // After this wait the GPU is finished with the batch, so the upload buffers of directly loaded
    // files can be released and the textures shown to other threads.
    directContext->commandQueue->waitForCommandFence(directContext->commandFence.get());
    syncLoadResources.clear();

    std::lock_guard<std::mutex> lock(textureMapMutex);
    for (size_t i = 0; i < n; i++) {
        if (made[i] != nullptr) textureMap.add(jobs[i].hash, jobs[i].creationFrame, std::move(made[i]));
    }
    // Comes after the additions, because a binding may refer to a hash that this same batch has
    // just added. The memory budget is applied last, when the bindings are in place.
    for (const Binding& bind : binds) textureMap.setReplacement(bind.hash, bind.texture, bind.shift, bind.referenced);
    textureMap.enforceReplacementBudget();
}

// Finds the record that applies to one texture and appends at most one copy of it to checks. With
// a filter, only databases in which the texture's hash equals the filter are considered. The
// caller holds textureMapMutex.
void TextureCache::checkReplacement(uint64_t hash, const CachedTexture& texture, bool decodeTMEM,
                                    const uint64_t* filter, std::vector<ResolvedReplacement>& checks) {
    const auto& databases = textureMap.resolvedReplacements;
    if (databases.empty()) return;
    uint64_t hashes[6];
    // The cache's own hash is the default for every version; versions below 5 are replaced below
    // where they can be computed.
    for (uint32_t v = 0; v < 6; v++) hashes[v] = hash;
    for (uint32_t version : textureMap.hashVersions) {
        // An older hash is computed only for a decoded texture with a full set of TMEM bytes.
        // Otherwise the default stays in place.
        if (version < 5 && decodeTMEM && texture.bytesTMEM.size() == kTmemBytes) {
            hashes[version] = computeTmemHash(texture.bytesTMEM.data(), texture.tile, uint16_t(texture.width),
                                              uint16_t(texture.height), texture.tlut, version);
        }
    }
    for (size_t d = databases.size(); d-- > 0;) {
        // Version 5 and everything above share the last entry: a database of version 7 reads
        // hashes[5], one of version 3 reads hashes[3]. The loop runs backwards, so the database
        // added last wins.
        const uint64_t databaseHash = hashes[std::min<uint32_t>(textureMap.databaseHashVersions[d], 5)];
        if (filter != nullptr && *filter != databaseHash) continue;
        auto it = databases[d].find(databaseHash);
        if (it != databases[d].end()) {
            ResolvedReplacement record = it->second;
            // The database may know the texture by an older hash, but setReplacement needs the one
            // the map uses.
            record.hash = hash;  // bound to this texture
            checks.push_back(record);
            return;
        }
    }
}

// Turns each check into a binding, a stream request or an immediate load. Bindings are only
// collected here, and runBatch applies them after the GPU wait. Must be called without
// textureMapMutex, while the copy list is open.
void TextureCache::actOnChecks(std::vector<ResolvedReplacement>& checks, RenderCommandList* copyList,
                               std::vector<Binding>& binds, std::vector<RenderTextureBarrier>& finalBarriers) {
    for (const ResolvedReplacement& record : checks) {
        const bool referenced = record.resolvedOperation != ReplacementOperation::Preload;
        std::shared_ptr<FileProvider> files;
        {
            std::lock_guard<std::mutex> lock(textureMapMutex);
            // Looked up again for each record, so two records naming the same file in one batch
            // cause a single load: the first registers the texture, the second finds it here.
            auto found = textureMap.loadedTextures.find(TextureMap::loadedTextureKey(record.database, record.path));
            if (found != textureMap.loadedTextures.end()) {
                binds.push_back({record.hash, found->second.texture.get(), record.resolvedShift, referenced});
                continue;
            }
            if (record.resolvedOperation == ReplacementOperation::Stream) {
                // A low-resolution substitute, if the pack has one, is drawn until the file is in.
                auto lowMip = textureMap.lowMipTextures.find(record.path);
                if (lowMip != textureMap.lowMipTextures.end() && lowMip->second.texture != nullptr) {
                    TextureMap::LowMipTexture& substitute = lowMip->second;
                    // The texture changes layout once. Later batches find the flag set and bind it
                    // without another barrier.
                    if (!substitute.barrierRecorded && substitute.texture->texture != nullptr) {
                        finalBarriers.push_back({substitute.texture->texture.get(), RenderTextureLayout::SHADER_READ});
                        substitute.barrierRecorded = true;
                    }
                    binds.push_back({record.hash, substitute.texture.get(), record.resolvedShift, false});
                }
                auto& queued = textureMap.queuedStreamPaths[record.database];
                // insert reports false for a path that was requested before, so a file wanted by
                // several textures is sent to the workers once.
                if (queued.insert(record.path).second) {
                    {
                        std::lock_guard<std::mutex> streamLock(streamMutex);
                        streamRequests.push_back({record.database, record.path});
                    }
                    streamRequestsChanged.notify_all();
                }
                // Each record waits here, also those that sent no request. The batch that
                // registers the file runs on this same thread, so the record is in place by then,
                // however fast the worker is.
                textureMap.pendingReplacements[record.database][record.path].push_back(record);
                continue;
            }
            // Holding a shared_ptr lets the file be read after the lock is released, so that
            // texture lookups are not blocked by disk access.
            files = textureMap.fileProviders[record.database];
        }
        // Preload and Stall: loaded at once, on this batch's copy list.
        const uint64_t size = files != nullptr ? files->getSize(record.path) : 0;
        if (size == 0) continue;
        std::vector<uint8_t> bytes(size);
        if (!files->load(record.path, bytes.data(), size)) continue;
        // The upload buffer must outlive the copy recorded from it, so it is kept in the cache
        // until the batch has waited for its fence.
        syncLoadResources.emplace_back();
        std::unique_ptr<CachedTexture> texture =
            loadTextureFromBytes(copyContext->device, copyList, bytes.data(), bytes.size(), syncLoadResources.back());
        if (texture == nullptr) continue;
        CachedTexture* registered;
        {
            std::lock_guard<std::mutex> lock(textureMapMutex);
            registered = textureMap.registerLoadedReplacement(record.database, record.path, std::move(texture));
        }
        finalBarriers.push_back({registered->texture.get(), RenderTextureLayout::SHADER_READ});
        binds.push_back({record.hash, registered, record.resolvedShift, referenced});
    }
}

// A database is identified by its position: the third one added gets index 2 in its records. The
// per-database vectors must therefore grow together, in this one place. Textures that are already
// cached are not checked against the new database here.
void TextureCache::addReplacementDatabase(std::shared_ptr<FileProvider> files, uint32_t hashVersion,
                                          std::unordered_map<uint64_t, ResolvedReplacement> replacements) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const uint32_t database = uint32_t(textureMap.resolvedReplacements.size());
    for (auto& [hash, record] : replacements) record.database = database;
    textureMap.resolvedReplacements.push_back(std::move(replacements));
    textureMap.fileProviders.push_back(std::move(files));
    textureMap.databaseHashVersions.push_back(hashVersion);
    // hashVersions lists each version once, so checkReplacement computes a hash once even if
    // several databases share its version.
    if (std::find(textureMap.hashVersions.begin(), textureMap.hashVersions.end(), hashVersion) ==
        textureMap.hashVersions.end()) {
        textureMap.hashVersions.push_back(hashVersion);
    }
    textureMap.queuedStreamPaths.emplace_back();
    textureMap.pendingReplacements.emplace_back();
}

size_t TextureCache::queuedStreamRequests() {
    std::lock_guard<std::mutex> lock(streamMutex);
    return streamRequests.size();
}

// Waits until no worker counts as busy. With clear set, requests not yet taken are dropped first.
// The caller must not hold textureMapMutex, which a working thread needs to get on.
void TextureCache::waitForStreamThreads(bool clear) {
    if (clear) {
        std::lock_guard<std::mutex> lock(streamMutex);
        streamRequests.clear();
    }
    while (true) {
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            if (busyStreamWorkers <= 0) return;
        }
        // No condition variable signals a change of the busy count, so it is polled.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Takes one request at a time, loads and uploads the file on the worker's own command list, and
// passes the texture to the upload thread. Each early continue leads back to the top, where the
// worker reports itself idle again.
void TextureCache::streamWorkerLoop(StreamWorker* worker) {
    dravix::setCurrentThreadName("Dravix Stream");
    dravix::setCurrentThreadPriority(2);  // below normal
    std::vector<uint8_t> bytes;
    while (worker->running) {
        StreamRequest request;
        bool taken = false;
        std::shared_ptr<FileProvider> files;
        {
            std::unique_lock<std::mutex> lock(streamMutex);
            // The count changes under the same lock as the wait, so a worker is idle exactly while
            // it is waiting for a request.
            busyStreamWorkers--;
            streamRequestsChanged.wait(lock, [&] { return !worker->running || !streamRequests.empty(); });
            busyStreamWorkers++;
            if (!streamRequests.empty() && worker->running) {
                // Takes the newest request first. With A, B and C queued in that order, C is
                // loaded before B and A.
                request = std::move(streamRequests.back());
                streamRequests.pop_back();
                taken = true;
            }
        }
        if (!taken) continue;
        {
            std::lock_guard<std::mutex> lock(textureMapMutex);
            if (request.database < textureMap.fileProviders.size()) files = textureMap.fileProviders[request.database];
        }
        const uint64_t size = files != nullptr ? files->getSize(request.path) : 0;
        if (size == 0) continue;
        bytes.resize(size);
        if (!files->load(request.path, bytes.data(), size)) continue;
        RenderCommandList* list = worker->context.commandList.get();
        list->begin();
        std::unique_ptr<CachedTexture> texture =
            loadTextureFromBytes(worker->context.device, list, bytes.data(), bytes.size(), worker->uploadBuffer);
        list->end();
        if (texture == nullptr) continue;
        const RenderCommandList* lists[] = {list};
        worker->context.commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, worker->context.commandFence.get());
        // The worker's list and upload buffer are used again for the next request, and the texture
        // must be complete before another queue touches it, so the result is handed over only
        // after this wait.
        worker->context.commandQueue->waitForCommandFence(worker->context.commandFence.get());
        {
            std::lock_guard<std::mutex> lock(uploadMutex);
            streamResults.push_back({std::move(texture), request.database, request.path});
        }
        uploadQueueChanged.notify_all();
    }
    std::lock_guard<std::mutex> lock(streamMutex);
    // Balances the increment made after the last wait, so that a worker that has left its loop no
    // longer counts as busy.
    busyStreamWorkers--;
}

}  // namespace glimra
