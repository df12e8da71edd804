// Vulkan ray tracing: acceleration structures, their build records, ray-tracing pipelines and
// shader binding tables. Everything here needs the device's raytracing capability; on a device
// without it the operations report that once per call and do nothing (objects come back without
// a native handle).
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "render/rhi/vulkan/vulkan_backend.h"

namespace glimra {
namespace {

// Sizes, creates and records builds of acceleration structures, creates ray-tracing pipelines,
// lays out shader binding tables and records ray dispatches. A fill call on the device comes first
// and returns sizes plus CPU-side data; the caller then provides the buffers, creates the
// structure and passes the filled info to the matching build call on a command list. For tracing,
// the pipeline constructor assigns group indices by name, getProgram looks them up,
// fillShaderBindingTableInfo copies the matching handles into table bytes, and traceRays turns the
// resulting offsets into GPU addresses.
bool requireRaytracing(const VulkanDevice* device) {
    if (!device->capabilities.raytracing) {
        fprintf(stderr, "Ray tracing is not supported by this device.\n");
        return false;
    }
    return true;
}

// Adding multiple - 1 before the integer division rounds up: roundUp(300, 256) is 555 / 256 * 256
// = 512, while 256 stays 256. A multiple of zero returns the value unchanged and so avoids a
// division by zero.
uint64_t roundUp(uint64_t value, uint64_t multiple) {
    return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple;
}

// Shared by the size queries and the recorded builds so that both derive their flags in the same
// way. Vulkan does not allow both preference bits in one build, and both are passed through here,
// so callers should set at most one.
VkBuildAccelerationStructureFlagsKHR buildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    if (preferFastBuild) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (preferFastTrace) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    return flags;
}

// A reference without a buffer gives address 0, and its offset is then ignored.
VkDeviceAddress addressOf(const RenderBufferReference& reference) {
    if (reference.ref == nullptr) {
        return 0;
    }
    return reference.ref->getDeviceAddress() + reference.offset;
}

// Formats outside these three map to the NONE type, which Vulkan reads as geometry without an
// index buffer.
VkIndexType toVkIndexType(RenderFormat format) {
    switch (format) {
        case RenderFormat::R32_UINT: return VK_INDEX_TYPE_UINT32;
        case RenderFormat::R16_UINT: return VK_INDEX_TYPE_UINT16;
        case RenderFormat::R8_UINT: return VK_INDEX_TYPE_UINT8_EXT;
        default: return VK_INDEX_TYPE_NONE_KHR;
    }
}

}  // namespace

// Creates the structure inside a range of a buffer supplied by the caller. The structure does not
// own that storage, so the buffer has to outlive it. Vulkan requires the offset to be a multiple
// of 256.
VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* owner,
                                                         const RenderAccelerationStructureDesc& desc)
    : device(owner), type(desc.type) {
    if (!requireRaytracing(device)) {
        return;
    }
    auto info = vkStruct<VkAccelerationStructureCreateInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR);
    info.buffer = desc.buffer.ref != nullptr ? static_cast<const VulkanBuffer*>(desc.buffer.ref)->vk : VK_NULL_HANDLE;
    info.offset = desc.buffer.offset;
    info.size = desc.size;
    info.type = desc.type == RenderAccelerationStructureType::TOP_LEVEL ? VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR
                                                                        : VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    VkResult res = vkCreateAccelerationStructureKHR(device->vk, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateAccelerationStructureKHR", res);
        // The null handle makes the destructor skip the destroy call.
        vk = VK_NULL_HANDLE;
    }
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderAccelerationStructure> VulkanDevice::createAccelerationStructure(
    const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

// Translates the meshes into native geometry records, asks the driver how much memory their build
// needs, and stores both in buildInfo. Without ray tracing support buildInfo is left as it was.
void VulkanDevice::fillBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                              const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                              bool preferFastBuild, bool preferFastTrace) {
    if (!requireRaytracing(this)) {
        return;
    }
    thread_local std::vector<uint32_t> primitiveCounts;
    // The byte vector holds an array of native geometry structs, one per mesh. buildBottomLevelAS
    // later reads the same bytes back as that array, so they must stay unchanged until the build
    // has been recorded.
    buildInfo.buildData.assign(static_cast<size_t>(meshCount) * sizeof(VkAccelerationStructureGeometryKHR), 0);
    primitiveCounts.assign(meshCount, 0);
    auto* geometries = reinterpret_cast<VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    uint32_t total = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        auto geometry = vkStruct<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
        geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        auto& triangles = geometry.geometry.triangles;
        triangles = vkStruct<VkAccelerationStructureGeometryTrianglesDataKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR);
        triangles.vertexFormat = toVkFormat(mesh.vertexFormat);
        // The GPU address is written into the record now, so the vertex and index buffers used
        // here must still be the ones in place when the build runs.
        triangles.vertexData.deviceAddress = addressOf(mesh.vertexBuffer);
        triangles.vertexStride = mesh.vertexStride;
        // Vulkan wants the highest vertex index, not a count: 24 vertices give 23. The test keeps
        // an empty mesh from wrapping around to the largest unsigned value.
        triangles.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
        if (mesh.indexBuffer.ref != nullptr) {
            triangles.indexType = toVkIndexType(mesh.indexFormat);
            triangles.indexData.deviceAddress = addressOf(mesh.indexBuffer);
        } else {
            triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
        }
        // The first flag limits any-hit calls to one per primitive for a given ray. The opaque
        // flag lets traversal skip any-hit shaders for this mesh, unless the ray or instance
        // overrides it.
        geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
        if (mesh.isOpaque) geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
        memcpy(&geometries[i], &geometry, sizeof(geometry));
        // Three indices, or three vertices when there is no index buffer, make one triangle. 36
        // indices give 12 triangles; the division drops an incomplete one, so 10 vertices give 3.
        primitiveCounts[i] = (mesh.indexBuffer.ref != nullptr ? mesh.indexCount : mesh.vertexCount) / 3;
        total += primitiveCounts[i];
    }
    auto geometryInfo = vkStruct<VkAccelerationStructureBuildGeometryInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.geometryCount = meshCount;
    geometryInfo.pGeometries = geometries;
    auto sizes = vkStruct<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    // The driver reads one maximum primitive count per geometry, so primitiveCounts must match the
    // order and length of the geometry array. This is only a size query; nothing is built yet.
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            primitiveCounts.data(), &sizes);
    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = total;
    // The preferences are kept because the build has to use the same flags as this query for the
    // returned sizes to hold.
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = roundUp(sizes.buildScratchSize, 256);
    // Acceleration structures must start at multiples of 256 bytes, so a rounded size lets the
    // next one follow directly in the same buffer. A result of 1000 becomes 1024.
    buildInfo.accelerationStructureSize = roundUp(sizes.accelerationStructureSize, 256);
}

// Produces the instance records as plain bytes and the sizes for the build. The caller has to copy
// instancesBufferData into a GPU buffer and pass that buffer to buildTopLevelAS, which reads the
// instances by address and not from this vector.
void VulkanDevice::fillTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                           const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                           bool preferFastBuild, bool preferFastTrace) {
    if (!requireRaytracing(this)) {
        return;
    }
    buildInfo.instancesBufferData.assign(static_cast<size_t>(instanceCount) * sizeof(VkAccelerationStructureInstanceKHR),
                                         0);
    auto* records = reinterpret_cast<VkAccelerationStructureInstanceKHR*>(buildInfo.instancesBufferData.data());
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        VkAccelerationStructureInstanceKHR record{};
        // The native matrix is three rows of four floats, so 48 bytes are copied and the source
        // must use the same row-major layout.
        memcpy(record.transform.matrix, instance.transform, sizeof(record.transform.matrix));
        // The native field is 24 bits wide, so higher bits are dropped explicitly: 0x01000002
        // becomes 2. The hit group offset below is cut in the same way.
        record.instanceCustomIndex = instance.instanceID & 0xFFFFFF;
        // An instance is tested only if its mask shares a bit with the cull mask of the ray, so a
        // mask of 0 hides it.
        record.mask = instance.instanceMask;
        record.instanceShaderBindingTableRecordOffset = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
        record.flags = instance.cullDisable ? VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR : 0;
        record.accelerationStructureReference = addressOf(instance.bottomLevelAS);
        memcpy(&records[i], &record, sizeof(record));
    }
    auto geometry = vkStruct<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    // No instance address is set, because the size query depends on the kind and count of the
    // geometry and not on where the data lies.
    geometry.geometry.instances = vkStruct<VkAccelerationStructureGeometryInstancesDataKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR);
    auto geometryInfo = vkStruct<VkAccelerationStructureBuildGeometryInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    auto sizes = vkStruct<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    // A top-level structure has a single geometry whose primitives are the instances, so the
    // address of instanceCount serves as the one-element count array.
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            &instanceCount, &sizes);
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = roundUp(sizes.buildScratchSize, 256);
    buildInfo.accelerationStructureSize = roundUp(sizes.accelerationStructureSize, 256);
}

// Lays out four regions in the fixed order ray generation, miss, hit, callable, and fills them
// with the pipeline's group handles. If the pipeline is null or the handle query fails, tableInfo
// is not touched.
void VulkanDevice::fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                              const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                              RenderDescriptorSet**, uint32_t) {
    if (!requireRaytracing(this) || pipeline == nullptr) {
        return;
    }
    const auto* rtPipeline = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    const uint32_t handleAlignment = rtPipelineProperties.shaderGroupHandleAlignment;
    const uint32_t baseAlignment = rtPipelineProperties.shaderGroupBaseAlignment;
    thread_local std::vector<uint8_t> handles;
    // The driver writes the handles of the pipeline's groups back to back in group order, so group
    // j starts at byte j * handleSize.
    handles.assign(static_cast<size_t>(handleSize) * rtPipeline->groupCount, 0);
    VkResult res = vkGetRayTracingShaderGroupHandlesKHR(vk, rtPipeline->vk, 0, rtPipeline->groupCount, handles.size(),
                                                        handles.data());
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkGetRayTracingShaderGroupHandlesKHR", res);
        return;
    }
    // Each record is widened to the base alignment, so a region that starts after any number of
    // records is aligned too. With a handle size of 32, a handle alignment of 32 and a base
    // alignment of 64, the stride is 64.
    const uint32_t stride = static_cast<uint32_t>(roundUp(roundUp(handleSize, handleAlignment), baseAlignment));
    const RenderShaderBindingGroup* sources[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    RenderShaderBindingGroupInfo* infos[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                              &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
    uint64_t offset = 0;
    // Regions follow each other without gaps. With a stride of 64, one ray generation, two miss
    // and one hit record start at offsets 0, 64 and 192 and end at 256.
    for (int g = 0; g < 4; g++) {
        const uint32_t count = sources[g]->pipelineProgramCount;
        // An unused region is reset so that no values from an earlier fill remain. traceRays
        // relies on a size of zero to recognise it.
        if (count == 0) {
            *infos[g] = RenderShaderBindingGroupInfo();
            continue;
        }
        infos[g]->offset = offset;
        infos[g]->stride = stride;
        infos[g]->size = static_cast<uint64_t>(stride) * count;
        infos[g]->startIndex = 0;
        offset += infos[g]->size;
    }
    // This must follow the layout loop, which yields the final offset. Zero filling gives defined
    // contents to the padding and to slots that are skipped below.
    tableInfo.tableBufferData.assign(roundUp(offset, 256), 0);
    for (int g = 0; g < 4; g++) {
        for (uint32_t k = 0; k < sources[g]->pipelineProgramCount; k++) {
            const uint32_t j = sources[g]->pipelineProgramIndices[k];
            // An index beyond the pipeline's groups would read past the end of handles; its slot
            // stays zero and the slots after it keep their positions.
            if (j >= rtPipeline->groupCount) {
                continue;
            }
            // The source is packed by handleSize, the target spaced by stride. With sizes 32 and
            // 64, k = 1 and j = 2 copy bytes 64 to 95 of handles to byte 64 of the region.
            memcpy(tableInfo.tableBufferData.data() + infos[g]->offset + static_cast<uint64_t>(k) * stride,
                   handles.data() + static_cast<size_t>(j) * handleSize, handleSize);
        }
    }
}

// Turns library symbols into shader stages, builds the shader groups that refer to them by index,
// and creates the native pipeline from both. Stages and groups are numbered separately, and
// nameProgramMap records group numbers, since those are what a binding table needs.
VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* owner, const RenderRaytracingPipelineDesc& desc,
                                                   const RenderPipeline*)
    : VulkanPipeline(owner, Raytracing) {
    if (!requireRaytracing(device)) {
        return;
    }
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    // Stages hold raw pointers to this specialization data until the pipeline is created. Each
    // piece sits in its own heap allocation, so growth of the outer vectors moves the owning
    // pointers but not the data.
    std::vector<std::unique_ptr<VkSpecializationInfo>> specInfos;
    std::vector<std::unique_ptr<std::vector<VkSpecializationMapEntry>>> specEntries;
    std::vector<std::unique_ptr<std::vector<uint32_t>>> specData;
    std::unordered_map<std::string, uint32_t, StringFnvHash> stageIndices;

    // A general group refers to exactly one stage; the three hit slots must be marked unused
    // explicitly, because 0 would be a valid stage index.
    auto generalGroup = [](uint32_t stageIndex) {
        auto group = vkStruct<VkRayTracingShaderGroupCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR);
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
        group.generalShader = stageIndex;
        group.closestHitShader = VK_SHADER_UNUSED_KHR;
        group.anyHitShader = VK_SHADER_UNUSED_KHR;
        group.intersectionShader = VK_SHADER_UNUSED_KHR;
        return group;
    };

    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        const auto* shader = static_cast<const VulkanShader*>(library.shader);
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            // The export name is the one that hit groups and getProgram use, with the import name
            // as fallback. The shader entry point below is still taken from the import name.
            const std::string name = symbol.exportName != nullptr ? symbol.exportName
                                                                  : (symbol.importName != nullptr ? symbol.importName : "");
            const uint32_t stageIndex = static_cast<uint32_t>(stages.size());
            if (symbol.type == RenderRaytracingPipelineLibrarySymbolType::RAYGEN ||
                symbol.type == RenderRaytracingPipelineLibrarySymbolType::MISS) {
                // The size before the push is the index the new group will get. For a ray
                // generation, a miss and a closest-hit symbol followed by one hit group, the first
                // two get groups 0 and 1; the closest-hit shader is stage 2 without a group of its
                // own, and the hit group becomes group 2.
                nameProgramMap[name] = RenderPipelineProgram{static_cast<uint32_t>(groups.size())};
                groups.push_back(generalGroup(stageIndex));
            }
            auto stage = vkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
            switch (symbol.type) {
                case RenderRaytracingPipelineLibrarySymbolType::RAYGEN: stage.stage = VK_SHADER_STAGE_RAYGEN_BIT_KHR; break;
                case RenderRaytracingPipelineLibrarySymbolType::MISS: stage.stage = VK_SHADER_STAGE_MISS_BIT_KHR; break;
                case RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT:
                    stage.stage = VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
                    break;
                case RenderRaytracingPipelineLibrarySymbolType::ANY_HIT: stage.stage = VK_SHADER_STAGE_ANY_HIT_BIT_KHR; break;
                case RenderRaytracingPipelineLibrarySymbolType::INTERSECTION:
                    stage.stage = VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
                    break;
                case RenderRaytracingPipelineLibrarySymbolType::CALLABLE:
                    stage.stage = VK_SHADER_STAGE_CALLABLE_BIT_KHR;
                    break;
                default: stage.stage = static_cast<VkShaderStageFlagBits>(0); break;
            }
            stage.module = shader != nullptr ? shader->vk : VK_NULL_HANDLE;
            stage.pName = symbol.importName;
            if (symbol.specConstantsCount > 0 && symbol.specConstants != nullptr) {
                auto entries = std::make_unique<std::vector<VkSpecializationMapEntry>>();
                auto data = std::make_unique<std::vector<uint32_t>>();
                for (uint32_t k = 0; k < symbol.specConstantsCount; k++) {
                    // Each constant takes four bytes in the data vector, so the third one (k = 2)
                    // is found at offset 8.
                    entries->push_back({symbol.specConstants[k].index, 4 * k, 4});
                    data->push_back(symbol.specConstants[k].value);
                }
                auto info = std::make_unique<VkSpecializationInfo>();
                // The data pointers are taken after the loop, because a push_back could still have
                // moved the elements.
                info->mapEntryCount = static_cast<uint32_t>(entries->size());
                info->pMapEntries = entries->data();
                info->dataSize = data->size() * sizeof(uint32_t);
                info->pData = data->data();
                stage.pSpecializationInfo = info.get();
                specInfos.push_back(std::move(info));
                specEntries.push_back(std::move(entries));
                specData.push_back(std::move(data));
            }
            // If a name occurs twice, both stages are kept but lookups find the later one.
            stageIndices[name] = stageIndex;
            stages.push_back(stage);
        }
    }
    // Resolves a hit group's shader name to its stage index; a null or unknown name leaves the
    // slot unused. It runs after the library loops have finished, so a hit group can combine
    // shaders from different libraries.
    auto stageOf = [&stageIndices](const char* name) {
        if (name == nullptr) {
            return VK_SHADER_UNUSED_KHR;
        }
        auto it = stageIndices.find(name);
        return it != stageIndices.end() ? it->second : VK_SHADER_UNUSED_KHR;
    };
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        const RenderHitGroup& hitGroup = desc.hitGroups[h];
        auto group = vkStruct<VkRayTracingShaderGroupCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR);
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
        group.generalShader = VK_SHADER_UNUSED_KHR;
        group.closestHitShader = stageOf(hitGroup.closestHitName);
        group.anyHitShader = stageOf(hitGroup.anyHitName);
        group.intersectionShader = stageOf(hitGroup.intersectionName);
        // Hit groups share one map and one numbering with the groups above, so a hit group with
        // the same name as an earlier entry replaces it in the lookup.
        nameProgramMap[hitGroup.name != nullptr ? hitGroup.name : ""] =
            RenderPipelineProgram{static_cast<uint32_t>(groups.size())};
        groups.push_back(group);
    }

    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    auto info = vkStruct<VkRayTracingPipelineCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR);
    info.stageCount = static_cast<uint32_t>(stages.size());
    info.pStages = stages.data();
    info.groupCount = static_cast<uint32_t>(groups.size());
    info.pGroups = groups.data();
    info.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    info.layout = layout != nullptr ? layout->vk : VK_NULL_HANDLE;
    VkResult res = vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        printVulkanFailure("vkCreateRayTracingPipelinesKHR", res);
        vk = VK_NULL_HANDLE;
        return;
    }
    // Set only once creation has succeeded. fillShaderBindingTableInfo sizes its handle query and
    // checks its indices with this count.
    groupCount = static_cast<uint32_t>(groups.size());
}

VulkanRaytracingPipeline::~VulkanRaytracingPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

// Returns the group index stored by the constructor. An unknown name gives 0, which is also the
// index of the first group, so the result alone does not show whether the name was found.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    auto it = nameProgramMap.find(name);
    return it != nameProgramMap.end() ? it->second : RenderPipelineProgram{0};
}

std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline* previousPipeline) {
    return std::make_unique<VulkanRaytracingPipeline>(this, desc, previousPipeline);
}

// Records the build of a structure from data prepared by fillBottomLevelASBuildInfo. The
// destination and the scratch buffer should be at least as large as the sizes reported there.
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dst, RenderBufferReference scratch,
                                           const RenderBottomLevelASBuildInfo& info) {
    if (!requireRaytracing(queue->device) || dst == nullptr) {
        return;
    }
    // Vulkan does not allow acceleration structure builds inside a render pass, so an open one is
    // ended first.
    endActiveRenderPass();
    auto geometryInfo = vkStruct<VkAccelerationStructureBuildGeometryInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = buildFlags(info.preferFastBuild, info.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(dst)->vk;
    geometryInfo.geometryCount = info.meshCount;
    // These are the geometry records written by the fill call, read in place. The driver consumes
    // them while the command is recorded, but the buffers they address must live until the GPU has
    // run it.
    geometryInfo.pGeometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(info.buildData.data());
    geometryInfo.scratchData.deviceAddress = addressOf(scratch);
    VkAccelerationStructureBuildRangeInfoKHR range{};
    range.primitiveCount = info.primitiveCount;
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &ranges);
}

// Records the build of a top-level structure over instance records already in GPU memory. The
// bottom-level structures they refer to must be built before this runs on the GPU; no barrier is
// recorded here, so that ordering is up to the caller.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dst, RenderBufferReference scratch,
                                        RenderBufferReference instances, const RenderTopLevelASBuildInfo& info) {
    if (!requireRaytracing(queue->device) || dst == nullptr) {
        return;
    }
    endActiveRenderPass();
    auto geometry = vkStruct<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances = vkStruct<VkAccelerationStructureGeometryInstancesDataKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR);
    // The address must point to the uploaded bytes of instancesBufferData, tightly packed in the
    // native record layout.
    geometry.geometry.instances.data.deviceAddress = addressOf(instances);
    auto geometryInfo = vkStruct<VkAccelerationStructureBuildGeometryInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = buildFlags(info.preferFastBuild, info.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(dst)->vk;
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    geometryInfo.scratchData.deviceAddress = addressOf(scratch);
    VkAccelerationStructureBuildRangeInfoKHR range{};
    // For instance geometry one primitive is one instance, so this is the count that the size
    // query was made with.
    range.primitiveCount = info.instanceCount;
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &ranges);
}

// Dispatches width * height * depth rays using the layout from fillShaderBindingTableInfo. The
// group offsets are relative to the table reference, so that address has to meet the device's base
// alignment itself for the regions to be aligned.
void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference table,
                                  const RenderShaderBindingGroupsInfo& groups) {
    if (!requireRaytracing(queue->device)) {
        return;
    }
    endActiveRenderPass();
    const VkDeviceAddress base = addressOf(table);
    auto region = [base](const RenderShaderBindingGroupInfo& group, bool rayGen) {
        VkStridedDeviceAddressRegionKHR result{};
        // A zeroed region tells Vulkan that there are no records of this kind; without the early
        // return it would carry the table's base address.
        if (group.size == 0) {
            return result;
        }
        result.deviceAddress = base + group.offset + static_cast<uint64_t>(group.startIndex) * group.stride;
        result.stride = group.stride;
        // Exactly one ray generation record is used per dispatch, and Vulkan requires that
        // region's size to equal its stride. startIndex picks the record: with offset 0, stride 64
        // and startIndex 1 the region starts at base + 64.
        result.size = rayGen ? group.stride : group.size;
        return result;
    };
    const VkStridedDeviceAddressRegionKHR rayGen = region(groups.rayGen, true);
    const VkStridedDeviceAddressRegionKHR miss = region(groups.miss, false);
    const VkStridedDeviceAddressRegionKHR hit = region(groups.hitGroup, false);
    const VkStridedDeviceAddressRegionKHR callable = region(groups.callable, false);
    vkCmdTraceRaysKHR(vk, &rayGen, &miss, &hit, &callable, width, height, depth);
}

}  // namespace glimra
