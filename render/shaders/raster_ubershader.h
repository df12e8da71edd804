// The raster ubershader: shaders that interpret any draw state at run time, their pipeline layout,
// eight pipelines that differ in depth test, depth write and destination-alpha addition, and three
// post-blend noise pipelines. The eight are built on up to eight threads once startPipelineCreation
// is called (the application does so when its first frame is on screen), pipeline 0 first, alone; a
// pipeline that a workload needs before a thread got to it is built by the thread that asks for it
// (waitForPipelines). waitForPipelineCreation builds whatever is left and joins the threads.
//
// A shader, layout or pipeline the device refuses leaves its slot empty with one line on standard
// error. An unknown shader format leaves the whole object empty.
#pragma once

#include <atomic>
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

// The ubershader pipeline the framebuffer renderer draws a call with these other-mode words with
// (not asked for a fill, which draws with no pipeline). Copy mode neither tests nor writes depth; a
// decal depth mode does not test.
inline uint32_t ubershaderPipelineIndexFor(uint32_t otherModeL, uint32_t otherModeH) {
    const bool copy = ((otherModeH >> 20) & 3) == 2;
    const bool depthTest = !copy && (otherModeL & 0x10) != 0 && ((otherModeL >> 10) & 3) != 3;
    const bool depthWrite = !copy && (otherModeL & 0x20) != 0;
    const uint32_t coverage = (otherModeL >> 8) & 3;
    return ubershaderPipelineIndex(depthTest, depthWrite, coverage == 1 || coverage == 3);
}

// The bit (1 << index) of that pipeline; 0 for a fill.
inline uint8_t ubershaderPipelineBitFor(uint32_t otherModeL, uint32_t otherModeH) {
    if (((otherModeH >> 20) & 3) == 3) return 0;
    return uint8_t(1u << ubershaderPipelineIndexFor(otherModeL, otherModeH));
}

// Called, when set, before each creation thread starts (with its list index); tests throw from it
// as a failed thread start throws std::system_error.
inline void (*ubershaderThreadStartProbe)(uint32_t threadIndex) = nullptr;

class RasterUbershader {
public:
    RasterUbershader(RenderDevice* device, RenderShaderFormat shaderFormat, const MultisampleSetup& multisampling,
                     const ShaderLibrary* shaderLibrary, uint32_t threadCount);
    RasterUbershader(const RasterUbershader&) = delete;
    RasterUbershader& operator=(const RasterUbershader&) = delete;
    ~RasterUbershader();

    // No locking and no waiting: only for pipelines that waitForPipelines (or
    // waitForPipelineCreation) has seen built on the reading thread's behalf.
    RenderPipeline* getPipeline(bool depthTest, bool depthWrite, bool addDestinationAlpha) const {
        return pipelines[ubershaderPipelineIndex(depthTest, depthWrite, addDestinationAlpha)].get();
    }
    RenderPipeline* getPipelineFor(uint32_t otherModeL, uint32_t otherModeH) const {
        return pipelines[ubershaderPipelineIndexFor(otherModeL, otherModeH)].get();
    }
    // Starts the creation threads, once. A thread that cannot be started leaves its pipelines to
    // waitForPipelines (one line on standard error).
    void startPipelineCreation();
    // Returns once every pipeline whose bit (1 << index) is set in `mask` has been tried, pipeline
    // 0 first whenever any is asked for: one no creation thread has taken is built on the calling
    // thread, one being built is waited for. Once all eight have been tried it joins the threads
    // and releases the shaders. One caller at a time (the graphics thread).
    void waitForPipelines(uint8_t mask);
    // Starts the creation, waits for all eight pipelines and joins the threads, once; later calls
    // return at once.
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
    bool creationStarted = false;
    bool creationJoined = false;

private:
    enum SlotState : uint8_t { kPending = 0, kBuilding = 1, kTried = 2 };

    const UbershaderPipelineCreation& creationOf(uint32_t index) const;
    bool claim(uint32_t index) { uint8_t expected = kPending; return slotStates[index].compare_exchange_strong(expected, kBuilding); }
    void build(uint32_t index);
    void waitTried(uint32_t index);
    void pipelineCreationThreadLoop(uint32_t listIndex);
    void joinCreationThreads();

    std::atomic<uint8_t> slotStates[8] = {};
    std::atomic<bool> stopping{false};
    std::mutex slotMutex;
    std::condition_variable slotCondition;  // signalled when a pipeline has been tried
};

}  // namespace glimra
