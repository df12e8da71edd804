// The raster ubershader: shaders that interpret any draw state at run time, their pipeline layout,
// eight pipelines that differ in depth test, depth write and destination-alpha addition, and three
// post-blend noise pipelines. The eight are built on up to eight threads while the renderer goes on
// setting up; pipeline 0 is tried first, alone. waitForPipelineCreation joins them.
//
// A shader, layout or pipeline the device refuses leaves its slot empty with one line on standard
// error. An unknown shader format leaves the whole object empty.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/rhi/render_interface.h"
#include "render/shaders/multisampling.h"

namespace glimra {

class ShaderLibrary;

// One raster pipeline to build (the ubershader's eight and every optimised shader's).
struct UbershaderPipelineCreation {
    RenderDevice* device = nullptr;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    uint8_t dualSourceBlending = 0;
    uint8_t culling = 0;
    uint8_t depthClamp = 0;
    uint8_t depthTest = 0;
    uint8_t depthWrite = 0;
    uint8_t addDestinationAlpha = 0;
    uint8_t highPrecisionColor = 0;
    std::vector<RenderSpecConstant> specConstants;
    MultisampleSetup multisampling;
};

// The description a raster pipeline is created from; createUbershaderPipeline passes it on.
RenderGraphicsPipelineDesc rasterPipelineDesc(const UbershaderPipelineCreation& creation);
std::unique_ptr<RenderPipeline> createUbershaderPipeline(const UbershaderPipelineCreation& creation);

inline uint32_t ubershaderPipelineIndex(bool depthTest, bool depthWrite, bool addDestinationAlpha) {
    return (depthTest ? 1u : 0u) + (depthWrite ? 2u : 0u) + (addDestinationAlpha ? 4u : 0u);
}

// Called, when set, before each creation thread starts; tests throw from it as a failed thread
// start throws std::system_error.
inline void (*ubershaderThreadStartProbe)(uint32_t threadIndex) = nullptr;

class RasterUbershader {
public:
    RasterUbershader(RenderDevice* device, RenderShaderFormat shaderFormat, const MultisampleSetup& multisampling,
                     const ShaderLibrary* shaderLibrary, uint32_t threadCount);
    RasterUbershader(const RasterUbershader&) = delete;
    RasterUbershader& operator=(const RasterUbershader&) = delete;
    ~RasterUbershader();

    RenderPipeline* getPipeline(bool depthTest, bool depthWrite, bool addDestinationAlpha) const {
        return pipelines[ubershaderPipelineIndex(depthTest, depthWrite, addDestinationAlpha)].get();
    }
    void waitForPipelineCreation();

    std::unique_ptr<RenderPipeline> pipelines[8];
    std::unique_ptr<RenderPipeline> postBlendNoiseAddPipeline;
    std::unique_ptr<RenderPipeline> postBlendNoiseSubtractPipeline;
    std::unique_ptr<RenderPipeline> postBlendNoiseSubtractOnlyPipeline;
    std::unique_ptr<RenderPipelineLayout> pipelineLayout;
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    std::vector<std::vector<UbershaderPipelineCreation>> threadCreations;
    std::vector<std::thread> pipelineThreads;
    std::mutex firstPipelineMutex;
    std::condition_variable firstPipelineCondition;
    bool firstPipelineTried = false;  // guarded by firstPipelineMutex
    bool creationJoined = false;

private:
    void pipelineCreationThreadLoop(uint32_t listIndex);
    void joinCreationThreads();
};

}  // namespace glimra
