// Direct3D 12 ray tracing: acceleration structures as buffer ranges, their build infos, shader
// binding tables, ray-tracing state objects and the command-list operations that use them.
#include <cstdio>
#include <cstring>
#include <set>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {
namespace {

// A reference without a buffer gives address 0, and its offset is then ignored. D3D12 reads a zero
// GPU address as an absent input, so callers can hand over optional buffers, such as the index
// buffer of a mesh without indices, with no check of their own. A buffer at 0x10000 with offset
// 256 gives 0x10100.
uint64_t addressOf(const RenderBufferReference& reference) {
    return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

// The driver answers with upper bounds for these exact inputs, so the later build must use the
// same type, flags, count and layout. Both sizes are rounded up to 256 bytes, the alignment D3D12
// demands of structure and scratch addresses, which keeps ranges laid end to end in one buffer
// aligned. A result of 1000 bytes becomes 1024.
void fillPrebuildSizes(D3D12Device* device, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& inputs,
                       uint64_t& scratchSize, uint64_t& structureSize) {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info = {};
    device->d3dDevice->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
    scratchSize = d3d12::alignUp(info.ScratchDataSizeInBytes, 256);
    structureSize = d3d12::alignUp(info.ResultDataMaxSizeInBytes, 256);
}

// Working list for fillShaderBindingTableInfo, which refills it on each call that gets past its
// checks, so its contents mean nothing between calls. It keeps its capacity, which spares repeated
// allocations, and being per thread it lets several threads fill tables without overwriting each
// other's arguments.
thread_local std::vector<uint64_t> tlsRootArguments;

}  // namespace

// Nothing is allocated or built here. The range gets its contents only when a recorded build runs
// on the GPU, and its address is worked out from buffer and offset each time a build is recorded,
// so the buffer must still exist then.
D3D12AccelerationStructure::D3D12AccelerationStructure(D3D12Device* device,
                                                       const RenderAccelerationStructureDesc& desc)
    : device(device), buffer(desc.buffer.ref), offset(desc.buffer.offset), size(desc.size), type(desc.type) {}

std::unique_ptr<RenderAccelerationStructure> D3D12Device::createAccelerationStructure(
    const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<D3D12AccelerationStructure>(this, desc);
}

// Prepares what buildBottomLevelAS needs and tells the caller how large the structure and scratch
// ranges must be. The GPU addresses of the index and vertex buffers are written into buildData
// now, so those buffers must already exist and must stay alive until the build has run. If
// requireRaytracing refuses, buildInfo is left as it was.
void D3D12Device::fillBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    if (!requireRaytracing()) {
        return;
    }
    // The bytes are later read as an array of D3D12_RAYTRACING_GEOMETRY_DESC, so
    // kGeometryDescBytes must equal the size of that struct. The count is widened before the
    // multiplication so that the product is not cut to 32 bits.
    buildInfo.buildData.resize(static_cast<size_t>(meshCount) * d3d12::kGeometryDescBytes);
    for (uint32_t i = 0; i < meshCount; i++) {
        d3d12::writeGeometryDesc(buildInfo.buildData.data() + static_cast<size_t>(i) * d3d12::kGeometryDescBytes,
                                 meshes[i], addressOf(meshes[i].indexBuffer), addressOf(meshes[i].vertexBuffer));
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = {};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(
        d3d12::accelerationStructureBuildFlags(preferFastBuild, preferFastTrace));
    inputs.NumDescs = meshCount;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    // The size query reads the geometry descriptions from CPU memory, so they have to be written
    // before fillPrebuildSizes runs. The pointer goes into buildData itself, which must not be
    // resized while inputs is in use.
    inputs.pGeometryDescs = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(buildInfo.buildData.data());
    // The count and both preferences are stored because buildBottomLevelAS derives its inputs from
    // them again. Changing them afterwards would make the sizes computed below wrong for the
    // build.
    buildInfo.meshCount = meshCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    fillPrebuildSizes(this, inputs, buildInfo.scratchSize, buildInfo.accelerationStructureSize);
}

// Works like the bottom-level version, except that the instance descriptions are read by the GPU.
// The caller therefore has to copy instancesBufferData into a buffer and pass that buffer to
// buildTopLevelAS. Each instance stores the address of its bottom-level structure at this moment,
// so moving that structure later requires filling the info again.
void D3D12Device::fillTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    if (!requireRaytracing()) {
        return;
    }
    // Unlike a plain resize, assign also overwrites old bytes, so a build info used a second time
    // carries nothing over from its earlier instances.
    buildInfo.instancesBufferData.assign(d3d12::instanceDataBytes(instanceCount), 0);
    for (uint32_t i = 0; i < instanceCount; i++) {
        d3d12::writeInstanceDesc(buildInfo.instancesBufferData.data() + static_cast<size_t>(i) * d3d12::kInstanceDescBytes,
                                 instances[i], addressOf(instances[i].bottomLevelAS));
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = {};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(
        d3d12::accelerationStructureBuildFlags(preferFastBuild, preferFastTrace));
    // InstanceDescs stays zero for this query. The sizes depend on the number of instances and the
    // flags, not on the instance contents, which have no GPU address yet.
    inputs.NumDescs = instanceCount;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    fillPrebuildSizes(this, inputs, buildInfo.scratchSize, buildInfo.accelerationStructureSize);
}

// Builds the table's bytes in CPU memory: it lays out the four groups, collects one set of root
// arguments, then writes a record for each program. The caller uploads tableBufferData and gives
// the matching groups info to traceRays. Descriptor handles are copied as plain values, so a set
// whose allocation changes later needs a newly filled table. Without ray tracing or a pipeline,
// tableInfo is left untouched.
void D3D12Device::fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet** descriptorSets, uint32_t) {
    if (!requireRaytracing() || pipeline == nullptr) {
        return;
    }
    const auto* raytracingPipeline = static_cast<const D3D12RaytracingPipeline*>(pipeline);
    const D3D12PipelineLayout* layout = raytracingPipeline->pipelineLayout;
    const uint32_t rootCount = layout != nullptr ? layout->rootParameterCount : 0;
    // The root parameter count has to be known first, because each record holds a shader
    // identifier followed by 8 bytes per root parameter, which affects the stride. This call also
    // fills tableInfo.groups with the offsets and strides that writeGroup uses below.
    const uint64_t total = d3d12::layoutShaderBindingGroups(groups, rootCount, tableInfo.groups);
    // Clearing first matters: resize zeroes only the elements it adds, so a reused tableInfo would
    // otherwise keep old bytes in padding and in records that get no identifier.
    tableInfo.tableBufferData.clear();
    tableInfo.tableBufferData.resize(d3d12::alignUp(total, 256), 0);

    std::vector<uint64_t>& arguments = tlsRootArguments;
    // Every argument starts at zero, and a root parameter that no descriptor set fills keeps that
    // value in the records.
    arguments.assign(rootCount, 0);
    // Sets are matched to the layout by position: descriptorSets[i] must belong to set i and the
    // array needs setCount entries. A null entry is allowed and leaves its arguments at zero.
    for (uint32_t i = 0; layout != nullptr && descriptorSets != nullptr && i < layout->setCount; i++) {
        const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSets[i]);
        if (set == nullptr) {
            continue;
        }
        // A set can own a range in the view heap, in the sampler heap, in both or in neither, and
        // each range has its own root parameter. The comparison with rootCount keeps a table index
        // that lies outside the root parameters from writing past the list.
        if (set->viewAllocationCount != 0 && layout->setViewTableIndices[i] < rootCount) {
            arguments[layout->setViewTableIndices[i]] =
                viewHeapAllocator->getGPUHandleAt(static_cast<uint32_t>(set->viewAllocationOffset)).ptr;
        }
        if (set->samplerAllocationCount != 0 && layout->setSamplerTableIndices[i] < rootCount) {
            arguments[layout->setSamplerTableIndices[i]] =
                samplerHeapAllocator->getGPUHandleAt(static_cast<uint32_t>(set->samplerAllocationOffset)).ptr;
        }
    }
    // Every record gets the same root arguments, since they come from the sets and not from the
    // program. With a group offset of 128 and a stride of 64, program k = 2 is written at byte
    // 256.
    auto writeGroup = [&](const RenderShaderBindingGroup& group, const RenderShaderBindingGroupInfo& info) {
        for (uint32_t k = 0; k < group.pipelineProgramCount; k++) {
            const uint32_t program = group.pipelineProgramIndices[k];
            uint8_t* record = tableInfo.tableBufferData.data() + info.offset + static_cast<uint64_t>(k) * info.stride;
            // The index must come from getProgram on this same pipeline. The identifier can be
            // null too, because GetShaderIdentifier returns null for a name it cannot resolve.
            if (program < raytracingPipeline->programShaderIdentifiers.size() &&
                raytracingPipeline->programShaderIdentifiers[program] != nullptr) {
                memcpy(record, raytracingPipeline->programShaderIdentifiers[program], d3d12::kShaderIdentifierBytes);
            } else {
                fprintf(stderr, "Program %u is not in the pipeline; its record stays empty.\n", program);
            }
            // The arguments start directly behind the identifier, where D3D12 expects the local
            // root arguments. Three root parameters take 24 bytes.
            if (rootCount > 0) {
                memcpy(record + d3d12::kShaderIdentifierBytes, arguments.data(), 8ull * rootCount);
            }
        }
    };
    writeGroup(groups.rayGen, tableInfo.groups.rayGen);
    writeGroup(groups.miss, tableInfo.groups.miss);
    writeGroup(groups.hitGroup, tableInfo.groups.hitGroup);
    writeGroup(groups.callable, tableInfo.groups.callable);
}

// ---------------------------------------------------------------------------------------------
// Ray-tracing pipelines.

D3D12RaytracingPipeline::D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDesc& desc,
                                                 const RenderPipeline* previousPipeline)
    : D3D12Pipeline(device, RAYTRACING) {
    // Construction gathers all parts as subobjects, creates or extends the state object, then
    // numbers the programs. Each subobject only points at its description, so the local lists and
    // structs must stay in place until that creation call returns. Errors are printed rather than
    // thrown, and the program list and name map then stay empty.
    pipelineLayout = static_cast<const D3D12PipelineLayout*>(desc.pipelineLayout);
    if (!device->requireRaytracing() || pipelineLayout == nullptr) {
        return;
    }
    // Names live in these lists until the state object exists; reserving keeps their addresses.
    std::vector<std::wstring> names;
    // This is the upper limit of calls to wide: two per library symbol and up to four per hit
    // group. Two hit groups and one library with five symbols give 8 + 10 = 18. Another call to
    // wide needs a larger count here.
    size_t nameCount = desc.hitGroupsCount * 4;
    for (uint32_t l = 0; l < desc.librariesCount; l++) nameCount += desc.libraries[l].symbolsCount * 2;
    names.reserve(nameCount);
    auto wide = [&names](const char* text) -> LPCWSTR {
        names.push_back(utf8ToUtf16(text));
        return names.back().c_str();
    };
    // The set holds the names that callers can use in a shader table, and libraryExports holds
    // every library symbol. They differ because a shader used by a hit group is reached through
    // the group and gets no program of its own.
    std::set<std::string> exportedNames;
    std::vector<std::string> libraryExports;
    // The outer lists get their full size at once, since subobjects store addresses of their
    // elements. Each inner export list is finished before its data pointer is taken.
    std::vector<std::vector<D3D12_EXPORT_DESC>> exports(desc.librariesCount);
    std::vector<D3D12_DXIL_LIBRARY_DESC> libraries(desc.librariesCount);
    std::vector<D3D12_HIT_GROUP_DESC> hitGroups(desc.hitGroupsCount);
    std::vector<D3D12_STATE_SUBOBJECT> subobjects;
    // The 8 covers the fixed subobjects added after the libraries and hit groups. The two
    // associations keep a pointer to an element of this list, so it must not reallocate; adding a
    // ninth fixed subobject means raising this number.
    subobjects.reserve(desc.librariesCount + desc.hitGroupsCount + 8);

    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            // A symbol without an export name keeps the name it has in the library. The other
            // names in this constructor, including those in the hit groups, must refer to the
            // exported name.
            const char* exportName = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            exports[l].push_back({wide(exportName), wide(symbol.importName), D3D12_EXPORT_FLAG_NONE});
            exportedNames.insert(exportName);
            libraryExports.push_back(exportName);
        }
        const auto* shader = static_cast<const D3D12Shader*>(library.shader);
        libraries[l].DXILLibrary.pShaderBytecode = shader != nullptr ? shader->code.data() : nullptr;
        libraries[l].DXILLibrary.BytecodeLength = shader != nullptr ? shader->code.size() : 0;
        libraries[l].NumExports = static_cast<UINT>(exports[l].size());
        // With NumExports at 0, D3D12 exports everything the library contains. Names exported that
        // way do not enter exportedNames and so get no program index.
        libraries[l].pExports = exports[l].empty() ? nullptr : exports[l].data();
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &libraries[l]});
    }
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        const RenderHitGroup& group = desc.hitGroups[h];
        hitGroups[h].HitGroupExport = wide(group.name);
        hitGroups[h].Type = D3D12_HIT_GROUP_TYPE_TRIANGLES;
        hitGroups[h].AnyHitShaderImport = group.anyHitName != nullptr ? wide(group.anyHitName) : nullptr;
        hitGroups[h].ClosestHitShaderImport = group.closestHitName != nullptr ? wide(group.closestHitName) : nullptr;
        hitGroups[h].IntersectionShaderImport =
            group.intersectionName != nullptr ? wide(group.intersectionName) : nullptr;
        exportedNames.insert(group.name);
        // This has to follow the library loop, which inserted these names. Two groups may share a
        // shader, as erasing a name that is already gone does nothing.
        for (const char* used : {group.closestHitName, group.anyHitName, group.intersectionName}) {
            if (used != nullptr) exportedNames.erase(used);
        }
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &hitGroups[h]});
    }

    std::vector<std::wstring> exportedWide;
    for (const std::string& name : exportedNames) exportedWide.push_back(utf8ToUtf16(name));
    // Pointers are taken in a second pass because exportedWide can reallocate while it grows, and
    // a short string moves its characters along with it. The library names below follow the same
    // pattern.
    std::vector<LPCWSTR> exportedPointers;
    for (const std::wstring& name : exportedWide) exportedPointers.push_back(name.c_str());
    std::vector<std::wstring> libraryWide;
    for (const std::string& name : libraryExports) libraryWide.push_back(utf8ToUtf16(name));
    std::vector<LPCWSTR> libraryPointers;
    for (const std::wstring& name : libraryWide) libraryPointers.push_back(name.c_str());

    D3D12_RAYTRACING_SHADER_CONFIG shaderConfig = {desc.maxPayloadSize, desc.maxAttributeSize};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig});
    // The association must take the address of the subobject pushed just before it, so these two
    // pushes have to stay next to each other. The same holds for the local root signature pair
    // below.
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION shaderConfigAssociation = {
        &subobjects.back(), static_cast<UINT>(exportedPointers.size()),
        exportedPointers.empty() ? nullptr : exportedPointers.data()};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &shaderConfigAssociation});
    // The pipeline layout serves as a local root signature, so its arguments are read from the
    // shader records. That is why fillShaderBindingTableInfo writes the descriptor handles into
    // each record.
    D3D12_LOCAL_ROOT_SIGNATURE localRoot = {pipelineLayout->rootSignature};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &localRoot});
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION localRootAssociation = {
        &subobjects.back(), static_cast<UINT>(libraryPointers.size()),
        libraryPointers.empty() ? nullptr : libraryPointers.data()};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &localRootAssociation});
    D3D12_GLOBAL_ROOT_SIGNATURE globalRoot = {device->raytracingGlobalLayout->rootSignature};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &globalRoot});
    // This local root signature has no association of its own, which under the DXR rules makes it
    // the default for exports not named by another one. Hit group names are such exports, since
    // libraryPointers lists library symbols only.
    D3D12_LOCAL_ROOT_SIGNATURE emptyLocalRoot = {device->raytracingLocalLayout->rootSignature};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &emptyLocalRoot});
    D3D12_STATE_OBJECT_CONFIG stateConfig = {desc.stateUpdateEnabled ? D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS
                                                                     : D3D12_STATE_OBJECT_FLAG_NONE};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG, &stateConfig});
    D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig = {desc.maxRecursionDepth};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig});

    D3D12_STATE_OBJECT_DESC stateDesc = {D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE,
                                         static_cast<UINT>(subobjects.size()), subobjects.data()};
    const auto* previous = static_cast<const D3D12RaytracingPipeline*>(previousPipeline);
    // Extending needs the additions flag on both the existing and the new description. With
    // updates enabled but no usable previous pipeline, the other branch creates a full state
    // object that carries the flag and can be extended later.
    if (desc.stateUpdateEnabled && previous != nullptr && previous->stateObject != nullptr) {
        const HRESULT result = device->d3dDevice->AddToStateObject(
            &stateDesc, previous->stateObject, __uuidof(ID3D12StateObject), reinterpret_cast<void**>(&stateObject));
        if (FAILED(result)) {
            printD3D12Failure("AddToStateObject", result);
            stateObject = nullptr;
            return;
        }
    } else {
        const HRESULT result = device->d3dDevice->CreateStateObject(&stateDesc, __uuidof(ID3D12StateObject),
                                                                    reinterpret_cast<void**>(&stateObject));
        if (FAILED(result)) {
            printD3D12Failure("CreateStateObject", result);
            stateObject = nullptr;
            return;
        }
    }
    const HRESULT query = stateObject->QueryInterface(__uuidof(ID3D12StateObjectProperties),
                                                      reinterpret_cast<void**>(&stateObjectProperties));
    if (FAILED(query)) {
        printD3D12Failure("QueryInterface", query);
        stateObjectProperties = nullptr;
        return;
    }
    // The set is sorted, so indices follow the order of the names and not the order of
    // declaration. With the library symbols miss, raygen and chit, and a hit group hg that uses
    // chit, the result is hg 0, miss 1 and raygen 2. The identifiers are pointers into memory
    // owned by the state object and are valid only as long as it lives.
    for (const std::string& name : exportedNames) {
        const std::wstring wideName = utf8ToUtf16(name);
        nameProgramMap[name] = RenderPipelineProgram{static_cast<uint32_t>(programShaderIdentifiers.size())};
        programShaderIdentifiers.push_back(stateObjectProperties->GetShaderIdentifier(wideName.c_str()));
    }
}

D3D12RaytracingPipeline::~D3D12RaytracingPipeline() {
    releaseCom(stateObjectProperties);
    releaseCom(stateObject);
}

// A name that was not exported gives index 0, which is also the index of the first name in sorted
// order.
RenderPipelineProgram D3D12RaytracingPipeline::getProgram(const std::string& name) const {
    const auto found = nameProgramMap.find(name);
    return found != nameProgramMap.end() ? found->second : RenderPipelineProgram{0};
}

std::unique_ptr<RenderPipeline> D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                      const RenderPipeline* previousPipeline) {
    return std::make_unique<D3D12RaytracingPipeline>(this, desc, previousPipeline);
}

// ---------------------------------------------------------------------------------------------
// Command-list operations.

void D3D12CommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                          RenderBufferReference scratchBuffer,
                                          const RenderBottomLevelASBuildInfo& buildInfo) {
    if (d3d4 == nullptr || !queue->device->requireRaytracing() || dstAccelerationStructure == nullptr) {
        return;
    }
    // The inputs repeat those of fillBottomLevelASBuildInfo, so the sizes reported there fit this
    // build. The geometry descriptions are read while the command is recorded, but the buffers
    // they point to and the scratch range must last until the GPU is done. No barrier is recorded
    // here; a UAV barrier is needed before a later command reads the structure.
    const auto* structure = static_cast<const D3D12AccelerationStructure*>(dstAccelerationStructure);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc = {};
    desc.DestAccelerationStructureData = addressOf(RenderBufferReference(structure->buffer, structure->offset));
    desc.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    desc.Inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(
        d3d12::accelerationStructureBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace));
    desc.Inputs.NumDescs = buildInfo.meshCount;
    desc.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    desc.Inputs.pGeometryDescs = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(buildInfo.buildData.data());
    desc.ScratchAccelerationStructureData = addressOf(scratchBuffer);
    d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

void D3D12CommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                       RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                       const RenderTopLevelASBuildInfo& buildInfo) {
    if (d3d4 == nullptr || !queue->device->requireRaytracing() || dstAccelerationStructure == nullptr) {
        return;
    }
    const auto* structure = static_cast<const D3D12AccelerationStructure*>(dstAccelerationStructure);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc = {};
    desc.DestAccelerationStructureData = addressOf(RenderBufferReference(structure->buffer, structure->offset));
    desc.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    desc.Inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(
        d3d12::accelerationStructureBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace));
    desc.Inputs.NumDescs = buildInfo.instanceCount;
    desc.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    // The address must point at a GPU copy of instancesBufferData that is in place when the build
    // executes. The bottom-level structures it names must be finished by then, which calls for a
    // barrier between their builds and this one.
    desc.Inputs.InstanceDescs = addressOf(instancesBuffer);
    desc.ScratchAccelerationStructureData = addressOf(scratchBuffer);
    d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

void D3D12CommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                 RenderBufferReference shaderBindingTable,
                                 const RenderShaderBindingGroupsInfo& groups) {
    if (d3d4 == nullptr || !queue->device->requireRaytracing()) {
        return;
    }
    // Group offsets are relative to the start of the table, so base must be the place where
    // tableBufferData was uploaded. The groups must come from the same fill as those bytes, and
    // the matching ray-tracing pipeline must already be set on this list.
    const uint64_t base = addressOf(shaderBindingTable);
    D3D12_DISPATCH_RAYS_DESC desc = {};
    const d3d12::DispatchRange rayGen = d3d12::dispatchRange(base, groups.rayGen);
    // Ray generation takes a single record, so D3D12 wants no stride for it, unlike the three
    // tables that are indexed during tracing.
    desc.RayGenerationShaderRecord = {rayGen.address, rayGen.size};
    const d3d12::DispatchRange miss = d3d12::dispatchRange(base, groups.miss);
    desc.MissShaderTable = {miss.address, miss.size, miss.stride};
    const d3d12::DispatchRange hit = d3d12::dispatchRange(base, groups.hitGroup);
    desc.HitGroupTable = {hit.address, hit.size, hit.stride};
    const d3d12::DispatchRange callable = d3d12::dispatchRange(base, groups.callable);
    desc.CallableShaderTable = {callable.address, callable.size, callable.stride};
    desc.Width = width;
    desc.Height = height;
    desc.Depth = depth;
    d3d4->DispatchRays(&desc);
}

}  // namespace glimra
