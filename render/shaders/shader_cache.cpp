/*
 * Builds a specialised pipeline per draw state in the background, so that draws can leave the
 * slower ubershader. submit queues a key once per hash; a worker takes it, makes its two shaders
 * by specialising SPIR-V or by compiling and linking DXIL, and creates a pipeline on the
 * ubershader's layout. The result goes into a map that getOptimizedShader reads, giving null until
 * it is there. Requests, queue and finished shaders each have their own mutex, and no method holds
 * two of them at once. setup has to run before the first submit.
 */
#include "render/shaders/shader_cache.h"

#include <cstdio>
#include <exception>

#include "render/core/system_services.h"
#include "render/shaders/descriptor_sets.h"
#include "render/shaders/shader_blobs.h"
#include "render/shaders/shader_library.h"

namespace glimra {
namespace {

uint32_t cycleTypeOf(const ShaderKey& key) { return (key.omH >> 20) & 3; }
constexpr uint32_t kCycleOne = 0, kCycleTwo = 1, kCycleCopy = 2, kCycleFill = 3;

// Whether a blender cycle reads memory: P or M selects the memory colour with a non-zero partner.
bool fullMemoryTest(uint32_t omL, uint32_t cycle) {
    // Cycle 0 keeps each selector two bits above cycle 1's: P is in bits 30-31 against 28-29. In
    // cycle 0, omL 0x40000000 has P = 1 and A = 0 and reads memory; 0x4C000000 has A = 3 and does
    // not.
    const uint32_t shift = cycle == 0 ? 2 : 0;
    const uint32_t p = (omL >> (28 + shift)) & 3;
    const uint32_t a = (omL >> (24 + shift)) & 3;
    const uint32_t m = (omL >> (20 + shift)) & 3;
    const uint32_t b = (omL >> (16 + shift)) & 3;
    return (p == 1 && a != 3) || (m == 1 && b != 3);
}

}  // namespace

// With bit 14 set, each active cycle gets the full memory test. Without it the last active cycle
// counts by its P selector alone: cycle 0 in one-cycle mode, cycle 1 in two-cycle mode, where
// cycle 0 still gets the full test.
bool keyUsesDualSourceBlending(const ShaderKey& key) {
    const bool forceBlend = (key.omL >> 14) & 1;
    const uint32_t cycle0P = (key.omL >> 30) & 3;
    const uint32_t cycle1P = (key.omL >> 28) & 3;
    switch (cycleTypeOf(key)) {
        case kCycleOne: return forceBlend ? fullMemoryTest(key.omL, 0) : cycle0P == 1;
        case kCycleTwo:
            return forceBlend ? (fullMemoryTest(key.omL, 1) || fullMemoryTest(key.omL, 0))
                              : (cycle1P == 1 || fullMemoryTest(key.omL, 0));
        default: return false;
    }
}

// Leaves device, layout and shaders null; finishRasterShader fills them in.
UbershaderPipelineCreation optimizedPipelineCreation(const ShaderKey& key, const MultisampleSetup& multisampling) {
    const bool copy = cycleTypeOf(key) == kCycleCopy;
    const uint32_t depthMode = (key.omL >> 10) & 3;
    const uint32_t coverageDestination = (key.omL >> 8) & 3;
    UbershaderPipelineCreation creation;
    creation.dualSourceBlending = keyUsesDualSourceBlending(key);
    creation.culling = (key.flags & ShaderKeyFlag::CullFront) != 0 && !copy;
    creation.depthClamp = (key.flags & ShaderKeyFlag::NoDepthClip) != 0;
    // Depth and coverage must be decoded as in ubershaderPipelineIndexFor, or a draw would change
    // when its optimised pipeline replaces the ubershader. omL 0x30 tests and writes; 0xC30 has
    // depth mode 3 and only writes.
    creation.depthTest = ((key.omL >> 4) & 1) != 0 && depthMode != 3 && !copy;
    creation.depthWrite = ((key.omL >> 5) & 1) != 0 && !copy;
    creation.addDestinationAlpha = coverageDestination == 1 || coverageDestination == 3;
    creation.highPrecisionColor = (key.flags & ShaderKeyFlag::HighPrecisionColor) != 0;
    creation.multisampling = multisampling;
    return creation;
}

uint32_t ShaderCache::vertexSlotFor(const ShaderKey& key) { return (key.flags & ShaderKeyFlag::NoFlatColor) ? 0 : 1; }

// The numbers index specializers and must match the table in parseSpirvUbershaders: four samples
// with flat colour give slot 9, one sample without it slot 2.
uint32_t ShaderCache::pixelSlotFor(const ShaderKey& key, uint32_t sampleCount) {
    const bool multisampled = sampleCount > 1;
    if (key.flags & ShaderKeyFlag::NoFlatColor) return multisampled ? 3 : 2;
    return multisampled ? 9 : 8;
}

// busyCount starts at the thread count because each worker counts itself out when it first waits.
// waitForIdle thus also waits for workers that have not reached their loop yet.
ShaderCache::ShaderCache(uint32_t threads, uint32_t ubershaderThreads)
    : busyCount(static_cast<int32_t>(threads)), threadCount(threads), ubershaderThreadCount(ubershaderThreads) {
    compiler = makeShaderCompiler();
    try {
        for (uint32_t i = 0; i < threadCount; i++) {
            auto worker = std::make_unique<ShaderWorker>();
            worker->cache = this;
            ShaderWorker* raw = worker.get();
            // Stored before the thread starts, so the raw pointer has an owner even if the start
            // throws. The worker itself does not move when the vector grows.
            workers.push_back(std::move(worker));
            raw->thread = std::thread(&ShaderCache::shaderThreadLoop, this, raw);
        }
    } catch (...) {
        // Stop the threads that did start before the error leaves the constructor.
        for (auto& worker : workers) worker->running = false;
        {
            // Passing through the mutex lets a worker that has just seen running as true fall
            // asleep first, so the notification below reaches it.
            std::lock_guard<std::mutex> lock(queueMutex);
        }
        queueCondition.notify_all();
        for (auto& worker : workers) {
            if (worker->thread.joinable()) worker->thread.join();
        }
        // The destructor does not run when a constructor throws, hence the joins above.
        throw;
    }
}

// Each worker finishes the key it is building and is joined before anything builds use is freed.
// Optimised pipelines go before the ubershader, whose layout they were created with.
ShaderCache::~ShaderCache() {
    for (auto& worker : workers) {
        worker->running = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
        }
        queueCondition.notify_all();
        if (worker->thread.joinable()) worker->thread.join();
    }
    workers.clear();
    compiler.reset();
    optimizedShaders.clear();
    requestedHashes.clear();
    queue.clear();
    ubershader.reset();
}

// Must not run while a build is under way: the workers read these members without a lock. The
// ubershader's eight main pipelines are not started here.
void ShaderCache::setup(RenderDevice* newDevice, RenderShaderFormat format, const ShaderLibrary* shaderLibrary,
                        const MultisampleSetup& setup) {
    device = newDevice;
    shaderFormat = format;
    multisampling = setup;
    auto next = std::make_unique<RasterUbershader>(device, shaderFormat, multisampling, shaderLibrary,
                                                   ubershaderThreadCount);
    ubershader = std::move(next);
    if (shaderFormat == RenderShaderFormat::SPIRV) parseSpirvUbershaders();
}

// Slots 0 and 1 name the same vertex role twice, as only the pixel modules differ in reduced form.
// A module that fails to parse disables just its slot, and buildFromSpirv returns null for keys
// that need it.
void ShaderCache::parseSpirvUbershaders() {
    const bool reduced = textureArraySizeFor(device->getCapabilities()) != 0;
    struct Slot {
        uint32_t slot;
        ShaderRole full, reducedRole;
    };
    const Slot slots[6] = {
        {0, ShaderRole::SpecializedVertexNoFlat, ShaderRole::SpecializedVertexNoFlat},
        {1, ShaderRole::SpecializedVertex, ShaderRole::SpecializedVertex},
        {2, ShaderRole::SpecializedPixelNoFlat, ShaderRole::SpecializedPixelNoFlatReduced},
        {3, ShaderRole::SpecializedPixelNoFlatMS, ShaderRole::SpecializedPixelNoFlatMSReduced},
        {8, ShaderRole::SpecializedPixel, ShaderRole::SpecializedPixelReduced},
        {9, ShaderRole::SpecializedPixelMS, ShaderRole::SpecializedPixelMSReduced},
    };
    for (const Slot& s : slots) {
        const ShaderBlob& blob = shaderBlob(reduced ? s.reducedRole : s.full);
        specializerUsable[s.slot] = specializers[s.slot].parse(blob.spirv, blob.spirvSize);
        if (!specializerUsable[s.slot]) {
            fprintf(stderr, "Shader cache: the specialisable module of slot %u cannot be used; its draw states stay on "
                            "the ubershader.\n", s.slot);
        }
    }
}

// A hash stays marked even if its build fails, so a key that cannot be built is not tried again on
// each submit; clearOptimizedShaders lifts the mark.
void ShaderCache::submit(const ShaderKey& key) {
    const uint64_t hash = key.hash();
    {
        std::lock_guard<std::mutex> lock(requestMutex);
        // Indexing inserts false for a new hash, so two callers cannot both find the key
        // unrequested.
        bool& requested = requestedHashes[hash];
        if (requested) return;
        requested = true;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(key);
    }
    queueCondition.notify_all();
}

// Null means not built yet or failed. The cache owns the result, so the pointer must not be kept
// across clearOptimizedShaders.
const RasterShader* ShaderCache::getOptimizedShader(const ShaderKey& key) {
    const uint64_t hash = key.hash();
    std::lock_guard<std::mutex> lock(shaderMutex);
    auto it = optimizedShaders.find(hash);
    return it == optimizedShaders.end() ? nullptr : it->second.get();
}

// A build under way can still store its shader afterwards; call waitForIdle first if the map must
// stay empty.
void ShaderCache::clearOptimizedShaders() {
    {
        std::lock_guard<std::mutex> lock(shaderMutex);
        optimizedShaders.clear();
    }
    std::lock_guard<std::mutex> lock(requestMutex);
    requestedHashes.clear();
}

// Drops keys not yet begun and waits for those being built. Dropped keys stay marked in
// requestedHashes until clearOptimizedShaders.
void ShaderCache::waitForIdle() {
    std::unique_lock<std::mutex> lock(queueMutex);
    queue.clear();
    // The workers run at idle priority: wait for them to report, never spin against them.
    idleCondition.wait(lock, [this] { return busyCount <= 0; });
}

void ShaderCache::shaderThreadLoop(ShaderWorker* worker) {
    dravix::setCurrentThreadName("Dravix Shader");
    // Below normal, as the texture threads, not idle: until a key's shader is built its draws take
    // the ubershader, which costs the device several times as much a frame. At idle priority a
    // renderer that keeps every core busy (a software device) starved its own builds for seconds
    // and drew all that while with the ubershader.
    dravix::setCurrentThreadPriority(2);
    while (true) {
        ShaderKey key;
        bool taken = false;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            // A worker counts as busy except while it waits here. With two workers the count
            // starts at 2, reaches 0 when both sleep and is 1 while one builds.
            busyCount--;
            idleCondition.notify_all();
            queueCondition.wait(lock, [&] { return !worker->running || !queue.empty(); });
            // Counted before the mutex is released, so waitForIdle cannot see zero when a key has
            // just been taken.
            busyCount++;
            if (!queue.empty() && worker->running) {
                key = queue.front();
                queue.pop_front();
                taken = true;
            }
        }
        if (taken) {
            std::unique_ptr<RasterShader> shader;
            // An exception leaving a thread's function would end the process; caught here, it
            // costs only this key.
            try {
                shader = testBuilder != nullptr ? testBuilder(*this, key) : buildRasterShader(key);
            } catch (const std::exception& e) {
                fprintf(stderr, "Shader cache: building key %016llx failed: %s\n",
                        static_cast<unsigned long long>(key.hash()), e.what());
            } catch (...) {
                fprintf(stderr, "Shader cache: building key %016llx failed.\n",
                        static_cast<unsigned long long>(key.hash()));
            }
            if (shader != nullptr) {
                // Locked for the store, not for the build, so getOptimizedShader does not wait for
                // a compilation.
                std::lock_guard<std::mutex> lock(shaderMutex);
                optimizedShaders[key.hash()] = std::move(shader);
            }
        }
        if (!worker->running) {
            // Balances the increment after the wait, so a worker that has left does not hold up
            // waitForIdle.
            std::lock_guard<std::mutex> lock(queueMutex);
            busyCount--;
            idleCondition.notify_all();
            return;
        }
    }
}

std::unique_ptr<RasterShader> ShaderCache::buildRasterShader(const ShaderKey& key) {
    if (shaderFormat == RenderShaderFormat::SPIRV) return buildFromSpirv(key);
    if (shaderFormat == RenderShaderFormat::DXIL) return buildFromDxil(key);
    return nullptr;
}

std::unique_ptr<RasterShader> ShaderCache::buildFromSpirv(const ShaderKey& key) {
    // Each thread has its own buffers, reused from key to key, so concurrent builds do not share
    // them. The constants keep ids 0 to 4; only their values change.
    thread_local std::vector<SpirvSpecConstant> constants;
    thread_local std::vector<uint8_t> vertexBytes;
    thread_local std::vector<uint8_t> pixelBytes;
    if (constants.empty()) {
        for (uint32_t id = 0; id < 5; id++) constants.push_back({id, {0}});
    }
    constants[0].values[0] = key.omL;
    constants[1].values[0] = key.omH;
    constants[2].values[0] = key.ccL;
    constants[3].values[0] = key.ccH;
    constants[4].values[0] = key.flags;

    const uint32_t vertexSlot = vertexSlotFor(key);
    const uint32_t pixelSlot = pixelSlotFor(key, multisampling.sampleCount);
    // No message is needed: parseSpirvUbershaders has already reported the slot.
    if (!specializerUsable[vertexSlot] || !specializerUsable[pixelSlot]) return nullptr;
    if (!specializers[vertexSlot].specialize(constants.data(), 5, vertexBytes, true) ||
        !specializers[pixelSlot].specialize(constants.data(), 5, pixelBytes, true)) {
        fprintf(stderr, "Shader cache: key %016llx could not be specialised.\n",
                static_cast<unsigned long long>(key.hash()));
        return nullptr;
    }
    std::unique_ptr<RenderShader> vertex =
        device->createShader(vertexBytes.data(), vertexBytes.size(), "VSMain", RenderShaderFormat::SPIRV);
    std::unique_ptr<RenderShader> pixel =
        device->createShader(pixelBytes.data(), pixelBytes.size(), "PSMain", RenderShaderFormat::SPIRV);
    return finishRasterShader(key, std::move(vertex), std::move(pixel));
}

// Compiles the source generated for the key into one library per stage, then links each with the
// embedded library of that stage into a complete vs_6_3 or ps_6_3 shader. A failure in either step
// gives null.
std::unique_ptr<RasterShader> ShaderCache::buildFromDxil(const ShaderKey& key) {
    const auto [vertexSource, pixelSource] = generateRasterShaderSource(key);
    const ShaderBlob& vertexLibraryBlob = shaderBlob(ShaderRole::RasterVertex);
    const ShaderBlob& pixelLibraryBlob =
        shaderBlob(multisampling.sampleCount > 1 ? ShaderRole::RasterPixelMS : ShaderRole::RasterPixel);
    const ShaderBytes vertexLibrary(vertexLibraryBlob.dxil, vertexLibraryBlob.dxil + vertexLibraryBlob.dxilSize);
    const ShaderBytes pixelLibrary(pixelLibraryBlob.dxil, pixelLibraryBlob.dxil + pixelLibraryBlob.dxilSize);
    ShaderBytes vertexEntry, pixelEntry, vertexLinked, pixelLinked;
    if (!compiler->compile(vertexSource, L"VSMain", L"lib_6_3", shaderFormat, vertexEntry) ||
        !compiler->compile(pixelSource, L"PSMain", L"lib_6_3", shaderFormat, pixelEntry)) {
        return nullptr;
    }
    const ShaderBytes* vertexLibraries[2] = {&vertexEntry, &vertexLibrary};
    const std::wstring vertexNames[2] = {L"RasterVSEntry", L"RasterVSLibrary"};
    const ShaderBytes* pixelLibraries[2] = {&pixelEntry, &pixelLibrary};
    const std::wstring pixelNames[2] = {L"RasterPSEntry", L"RasterPSLibrary"};
    if (!compiler->link(L"VSMain", L"vs_6_3", vertexLibraries, vertexNames, 2, vertexLinked) ||
        !compiler->link(L"PSMain", L"ps_6_3", pixelLibraries, pixelNames, 2, pixelLinked)) {
        return nullptr;
    }
    std::unique_ptr<RenderShader> vertex =
        device->createShader(vertexLinked.data(), vertexLinked.size(), "VSMain", shaderFormat);
    std::unique_ptr<RenderShader> pixel =
        device->createShader(pixelLinked.data(), pixelLinked.size(), "PSMain", shaderFormat);
    return finishRasterShader(key, std::move(vertex), std::move(pixel));
}

// Takes ownership of both shaders and releases them on return: the finished RasterShader is given
// only key, device and pipeline.
std::unique_ptr<RasterShader> ShaderCache::finishRasterShader(const ShaderKey& key,
                                                              std::unique_ptr<RenderShader> vertex,
                                                              std::unique_ptr<RenderShader> pixel) {
    const unsigned long long hash = key.hash();
    if (vertex == nullptr || pixel == nullptr) {
        fprintf(stderr, "Shader cache: the device refused the %s shader of key %016llx.\n",
                vertex == nullptr ? "vertex" : "pixel", hash);
        return nullptr;
    }
    UbershaderPipelineCreation creation = optimizedPipelineCreation(key, multisampling);
    creation.device = device;
    // With the ubershader's layout, a draw can switch between the two pipelines and keep its
    // descriptor sets and push constants. Without a layout createUbershaderPipeline returns null.
    creation.pipelineLayout = ubershader != nullptr ? ubershader->pipelineLayout.get() : nullptr;
    creation.vertexShader = vertex.get();
    creation.pixelShader = pixel.get();
    auto shader = std::make_unique<RasterShader>();
    shader->key = key;
    shader->device = device;
    shader->pipeline = createUbershaderPipeline(creation);
    if (shader->pipeline == nullptr) {
        fprintf(stderr, "Shader cache: the pipeline of key %016llx was not created.\n", hash);
        return nullptr;
    }
    return shader;
}

}  // namespace glimra
