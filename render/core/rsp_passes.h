// The emulated RSP's per-vertex work on the GPU: the process pass (screen positions, texture
// coordinates, colours), the modify pass (the display list's vertex modifications) and the world
// pass (world positions, normals and velocities). Each pass covers the vertices added since its
// output buffers' write offset, 64 vertices per thread group.
#pragma once

#include <cstdint>
#include <memory>

#include "render/core/command_list_context.h"
#include "render/core/workload.h"
#include "render/shaders/core_descriptor_sets.h"
#include "render/shaders/descriptor_sets.h"

namespace glimra {
class ShaderLibrary;
}

namespace dravix {

struct RSPPassInput {
    glimra::RenderDevice* device = nullptr;
    const DrawData* drawData = nullptr;
    std::array<DrawBuffer, kDrawBufferCount>* drawBuffers = nullptr;
    std::array<OutputBuffer, kOutputBufferCount>* outputBuffers = nullptr;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
};

struct RSPProcessCB {
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
};

class RSPProcessPass {
public:
    explicit RSPProcessPass(glimra::RenderDevice* device);
    void prepare(const RSPPassInput& input);
    void record(CommandListContext* context, const glimra::ShaderLibrary* library,
                std::array<OutputBuffer, kOutputBufferCount>& outputBuffers);

    RSPProcessCB constants;
    uint32_t modifyCount = 0;
    std::unique_ptr<glimra::RSPProcessBufferSet> processSet;
    std::unique_ptr<glimra::RSPProcessDescriptorSet> modifySet;
};

class RSPWorldPass {
public:
    explicit RSPWorldPass(glimra::RenderDevice* device);
    void prepare(const RSPPassInput& input);
    void record(CommandListContext* context, const glimra::ShaderLibrary* library,
                std::array<OutputBuffer, kOutputBufferCount>& outputBuffers);

    RSPProcessCB constants;
    std::unique_ptr<glimra::RSPWorldDescriptorSet> worldSet;
};

}  // namespace dravix
