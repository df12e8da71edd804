// Cost of optimised raster shaders per key and per draw call: specialising one key's vertex and
// pixel modules on a warmed thread, and the cache lookup the renderer makes for every draw call.
#include <benchmark/benchmark.h>

#include "render/shaders/shader_blobs.h"
#include "render/shaders/shader_cache.h"
#include "render/shaders/spirv_constant_baker.h"

namespace glimra {
namespace {

void BM_SpecializeKey(benchmark::State& state) {
    SpirvSpecializer vertex, pixel;
    const ShaderBlob& vertexBlob = shaderBlob(ShaderRole::SpecializedVertex);
    const ShaderBlob& pixelBlob = shaderBlob(ShaderRole::SpecializedPixel);
    vertex.parse(vertexBlob.spirv, vertexBlob.spirvSize);
    pixel.parse(pixelBlob.spirv, pixelBlob.spirvSize);
    std::vector<SpirvSpecConstant> constants = {
        {0, {0x00552078u}}, {1, {0x00102000u}}, {2, {0x0F0A7008u}}, {3, {0xFC121824u}}, {4, {0}}};
    std::vector<uint8_t> vertexOut, pixelOut;
    vertex.specialize(constants.data(), 5, vertexOut, true);  // warm the thread's buffers
    pixel.specialize(constants.data(), 5, pixelOut, true);
    for (auto _ : state) {
        vertex.specialize(constants.data(), 5, vertexOut, true);
        pixel.specialize(constants.data(), 5, pixelOut, true);
        benchmark::DoNotOptimize(pixelOut.data());
    }
    state.counters["input words"] = double(vertexBlob.spirvSize + pixelBlob.spirvSize) / 4;
}
BENCHMARK(BM_SpecializeKey)->Unit(benchmark::kMicrosecond);

std::unique_ptr<RasterShader> emptyBuilder(ShaderCache&, const ShaderKey& key) {
    auto shader = std::make_unique<RasterShader>();
    shader->key = key;
    return shader;
}

void BM_GetOptimizedShader(benchmark::State& state) {
    ShaderCache cache(1, 1);
    cache.setBuilderForTesting(emptyBuilder);
    for (uint32_t i = 0; i < 512; i++) cache.submit(ShaderKey{i, 0, 0, 0, 0});
    while (cache.getOptimizedShader(ShaderKey{511, 0, 0, 0, 0}) == nullptr) {
    }
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.getOptimizedShader(ShaderKey{i++ & 1023, 0, 0, 0, 0}));
    }
}
BENCHMARK(BM_GetOptimizedShader);

}  // namespace
}  // namespace glimra

BENCHMARK_MAIN();
