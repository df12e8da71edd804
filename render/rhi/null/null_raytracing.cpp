// The null backend's ray-tracing objects: build records are sized but hold no native data.
#include "render/rhi/null/null_backend.h"

namespace glimra {

// Fills ray-tracing build records with fixed sizes and collects program names for pipelines. The
// fill functions overwrite the caller's record, so one record can be used again for another build.
// A pipeline lists its ray generation and miss names first and its hit groups after them, and a
// name's position in that list is the index getProgram returns.
std::unique_ptr<RenderAccelerationStructure> NullDevice::createAccelerationStructure(
    const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<NullAccelerationStructure>(desc);
}

void NullDevice::fillBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                            const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                            bool preferFastBuild, bool preferFastTrace) {
    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        // An index buffer makes the index count decide, otherwise the vertex count does. Dividing
        // per mesh drops each mesh's remainder: 36 indices give 12 primitives, and two meshes of 4
        // vertices give 1 + 1, not 8 / 3 = 2 by a shared remainder.
        buildInfo.primitiveCount += (mesh.indexBuffer.ref != nullptr ? mesh.indexCount : mesh.vertexCount) / 3;
    }
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    // Both sizes are constants that don't depend on the meshes, so they are nonzero even for a
    // count of zero.
    buildInfo.scratchSize = 256;
    buildInfo.accelerationStructureSize = 256;
    buildInfo.buildData.clear();
}

void NullDevice::fillTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance*,
                                         uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    // Each instance gets 64 zero bytes, so 3 instances give 192. The cast comes before the
    // multiplication so that it is done in size_t and not in 32 bits.
    buildInfo.instancesBufferData.assign(static_cast<size_t>(instanceCount) * 64, 0);
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = 256;
    buildInfo.accelerationStructureSize = 256;
}

void NullDevice::fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups&,
                                            const RenderPipeline*, RenderDescriptorSet**, uint32_t) {
    tableInfo.tableBufferData.clear();
    tableInfo.groups = RenderShaderBindingGroupsInfo();
}

std::unique_ptr<RenderPipeline> NullDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                     const RenderPipeline*) {
    auto pipeline = std::make_unique<NullPipeline>(NullPipeline::Raytracing);
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            if (symbol.type == RenderRaytracingPipelineLibrarySymbolType::RAYGEN ||
                symbol.type == RenderRaytracingPipelineLibrarySymbolType::MISS) {
                // The export name wins over the import name. If both are null an empty name is
                // still added, because leaving it out would shift the index of every later
                // program.
                const char* name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
                pipeline->programNames.push_back(name != nullptr ? name : "");
            }
        }
    }
    // Hit groups follow the symbols of all libraries: after 1 ray generation and 2 miss symbols,
    // the first hit group has index 3.
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        pipeline->programNames.push_back(desc.hitGroups[h].name != nullptr ? desc.hitGroups[h].name : "");
    }
    return pipeline;
}

}  // namespace glimra
