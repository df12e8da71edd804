// Optimised raster shaders built in the background, one per draw state (ShaderKey). The first
// submit of a key queues it; a "Dravix Shader" thread below normal priority builds its shaders (by
// specialising the SPIR-V ubershader modules, or by compiling generated HLSL on the DXIL path)
// and a pipeline, and stores them under the key's hash. Until then the renderer draws with the
// ubershader.
//
// A module the specialiser refuses is marked unusable (one line); keys that need it stay on the
// ubershader. A key whose build fails in any way (specialisation, compiler error, refused object)
// gets no optimised shader and one line on standard error; the thread carries on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "render/shaders/multisampling.h"
#include "render/shaders/raster_ubershader.h"
#include "render/shaders/shader_compiler.h"
#include "render/shaders/shader_key.h"
#include "render/shaders/spirv_constant_baker.h"

namespace glimra {

class ShaderLibrary;

struct RasterShader {
    ShaderKey key;
    RenderDevice* device = nullptr;
    std::unique_ptr<RenderPipeline> pipeline;
};

// The pipeline record of a key's optimised shader: culling, depth state, blending and target
// format follow the key's words as the ubershader pipeline choice does.
UbershaderPipelineCreation optimizedPipelineCreation(const ShaderKey& key, const MultisampleSetup& multisampling);
// Whether the blender reads the framebuffer colour, so the pipeline blends with the second output.
bool keyUsesDualSourceBlending(const ShaderKey& key);

class ShaderCache {
public:
    static constexpr uint32_t kSpecializerSlots = 10;

    // The thread counts the application gives for n hardware threads.
    static uint32_t shaderThreadCountFor(uint32_t n) { return n / 2 > 1 ? n / 2 : 1; }
    static uint32_t ubershaderThreadCountFor(uint32_t n) { return int64_t(n) - 2 > 1 ? n - 2 : 1; }
    // The specialiser slot of a key's vertex or pixel module (0, 1 vertex; 2, 3, 8, 9 pixel).
    static uint32_t vertexSlotFor(const ShaderKey& key);
    static uint32_t pixelSlotFor(const ShaderKey& key, uint32_t sampleCount);

    ShaderCache(uint32_t threadCount, uint32_t ubershaderThreadCount);
    ShaderCache(const ShaderCache&) = delete;
    ShaderCache& operator=(const ShaderCache&) = delete;
    ~ShaderCache();

    void setup(RenderDevice* device, RenderShaderFormat shaderFormat, const ShaderLibrary* shaderLibrary,
               const MultisampleSetup& multisampling);
    void submit(const ShaderKey& key);
    const RasterShader* getOptimizedShader(const ShaderKey& key);
    RasterUbershader* getUbershader() { return ubershader.get(); }
    void clearOptimizedShaders();
    void waitForIdle();

    // Test seam: replaces the build of one key (it may throw, as a compiler error does).
    using Builder = std::unique_ptr<RasterShader> (*)(ShaderCache& cache, const ShaderKey& key);
    void setBuilderForTesting(Builder builder) { testBuilder = builder; }

    RenderDevice* device = nullptr;
    std::unique_ptr<RasterUbershader> ubershader;
    SpirvSpecializer specializers[kSpecializerSlots];
    bool specializerUsable[kSpecializerSlots] = {};
    std::mutex requestMutex;
    std::unordered_map<uint64_t, bool> requestedHashes;
    std::mutex queueMutex;
    std::deque<ShaderKey> queue;
    int32_t busyCount = 0;
    std::condition_variable queueCondition;
    std::condition_variable idleCondition;  // signalled when busyCount drops
    std::mutex shaderMutex;
    std::unordered_map<uint64_t, std::unique_ptr<RasterShader>> optimizedShaders;
    uint32_t threadCount;
    uint32_t ubershaderThreadCount;
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
    std::unique_ptr<ShaderCompiler> compiler;
    MultisampleSetup multisampling;

private:
    struct ShaderWorker {
        ShaderCache* cache;
        std::thread thread;
        std::atomic<bool> running{true};
    };

    void parseSpirvUbershaders();
    void shaderThreadLoop(ShaderWorker* worker);
    std::unique_ptr<RasterShader> buildRasterShader(const ShaderKey& key);
    std::unique_ptr<RasterShader> buildFromSpirv(const ShaderKey& key);
    std::unique_ptr<RasterShader> buildFromDxil(const ShaderKey& key);
    std::unique_ptr<RasterShader> finishRasterShader(const ShaderKey& key, std::unique_ptr<RenderShader> vertex,
                                                     std::unique_ptr<RenderShader> pixel);

    std::list<std::unique_ptr<ShaderWorker>> workers;
    Builder testBuilder = nullptr;
};

}  // namespace glimra
