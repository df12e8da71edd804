// A null device that remembers what the shader library asked of it: the samplers in creation
// order, the code of every shader, the pixel or compute shader code behind each pipeline, and
// that can refuse chosen creations (by creation number or by description) as a failing driver
// would. Safe to call from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_blobs.h"

namespace glimra::testkit {

class RecordingDevice : public NullDevice {
public:
    RecordingDevice() : NullDevice("recording") {}

    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override {
        std::lock_guard<std::mutex> lock(mutex);
        samplers.push_back(desc);
        return NullDevice::createSampler(desc);
    }

    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override {
        std::lock_guard<std::mutex> lock(mutex);
        shaderFormats.push_back(format);
        shaderSizes.push_back(size);
        return NullDevice::createShader(data, size, entryPointName, format);
    }

    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (refusedPipelines.count(pipelineCount++) != 0) return nullptr;
        auto pipeline = NullDevice::createComputePipeline(desc);
        code[pipeline.get()] = static_cast<const NullShader*>(desc.computeShader)->code;
        return pipeline;
    }

    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (refusedPipelines.count(pipelineCount++) != 0) return nullptr;
        if (refuseGraphics && refuseGraphics(desc)) return nullptr;
        auto pipeline = NullDevice::createGraphicsPipeline(desc);
        code[pipeline.get()] = static_cast<const NullShader*>(desc.pixelShader)->code;
        return pipeline;
    }

    // True when `pipeline` was built with the SPIR-V code of `role`.
    bool builtWith(const RenderPipeline* pipeline, ShaderRole role) const {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = code.find(pipeline);
        if (it == code.end()) return false;
        const ShaderBlob& blob = shaderBlob(role);
        const auto* bytes = reinterpret_cast<const uint8_t*>(blob.spirv);
        return it->second == std::vector<uint8_t>(bytes, bytes + blob.spirvSize);
    }

    std::vector<RenderSamplerDesc> samplers;
    std::vector<RenderShaderFormat> shaderFormats;
    std::vector<uint64_t> shaderSizes;
    std::map<const RenderPipeline*, std::vector<uint8_t>> code;
    std::set<uint32_t> refusedPipelines;
    std::function<bool(const RenderGraphicsPipelineDesc&)> refuseGraphics;
    uint32_t pipelineCount = 0;
    mutable std::mutex mutex;
};

}  // namespace glimra::testkit
