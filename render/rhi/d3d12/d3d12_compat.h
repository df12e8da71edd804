// Direct3D 12 declarations that mingw-w64's headers (version 10) do not have yet: the device
// interfaces 2 to 8, graphics command lists 3 and 4, state objects and the ray-tracing records.
// Written from the published interface descriptions, methods in their order; only what the
// backend calls has its full parameter list, the other slots keep their place with plain
// parameters. Each block stands aside when the toolchain's own headers declare it.
#pragma once

// COM methods that return a structure do so through a hidden pointer; mingw's headers follow that
// convention only when asked to.
#ifndef WIDL_EXPLICIT_AGGREGATE_RETURNS
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#endif

#include <windows.h>
#include <d3d12.h>
#include <dxgi1_6.h>

// The type of D3D12SerializeRootSignature, for code that loads it at run time (a repeated typedef
// of the same type is allowed where the toolchain has one).
typedef HRESULT(WINAPI* PFN_D3D12_SERIALIZE_ROOT_SIGNATURE)(const D3D12_ROOT_SIGNATURE_DESC* pRootSignature,
                                                           D3D_ROOT_SIGNATURE_VERSION Version, ID3DBlob** ppBlob,
                                                           ID3DBlob** ppErrorBlob);

#ifndef __ID3D12Device5_INTERFACE_DEFINED__

// Declared but left incomplete, which is enough because the inputs record below only holds
// pointers to it. Taking its size or stepping from one element to the next will not compile, so
// code that builds geometry as bytes has to work out offsets itself and cast the start of the
// buffer.
struct D3D12_RAYTRACING_GEOMETRY_DESC;  // written as bytes by the backend

// Decides how the union in the build inputs is read: a top-level build takes InstanceDescs, a
// bottom-level build takes one of the geometry pointers.
typedef enum D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL = 0,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL = 1,
} D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE;

// Bit values meant to be combined. This block defines no operators for the enum, so in C++ an OR
// of two flags is an int and needs a cast back: ALLOW_UPDATE | PREFER_FAST_TRACE is 0x1 | 0x4 =
// 0x5. PREFER_FAST_TRACE and PREFER_FAST_BUILD exclude each other.
typedef enum D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE = 0,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE = 0x1,
    // Has to be set on the original build if the structure is to be copied in compacted form
    // later.
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_COMPACTION = 0x2,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE = 0x4,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD = 0x8,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_MINIMIZE_MEMORY = 0x10,
    // Turns a build into a refit of an existing structure, which must itself have been built with
    // ALLOW_UPDATE.
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE = 0x20,
} D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS;

// For bottom-level builds, ARRAY selects pGeometryDescs (records back to back) and
// ARRAY_OF_POINTERS selects ppGeometryDescs. For top-level builds InstanceDescs is used either
// way, and the layout says whether that address leads to the instance records or to a list of
// their GPU addresses.
typedef enum D3D12_ELEMENTS_LAYOUT {
    D3D12_ELEMENTS_LAYOUT_ARRAY = 0,
    D3D12_ELEMENTS_LAYOUT_ARRAY_OF_POINTERS = 1,
} D3D12_ELEMENTS_LAYOUT;

// Shared by the size query on the device and by the build on the command list. Use the same type,
// flags, counts and layout for both, otherwise the sizes returned do not apply to the build that
// follows.
typedef struct D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE Type;
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS Flags;
    // Counts instances in a top-level build and geometries in a bottom-level one.
    UINT NumDescs;
    D3D12_ELEMENTS_LAYOUT DescsLayout;
    // The members overlap and nothing here marks the live one; Type and DescsLayout together
    // decide it. InstanceDescs is a GPU address whose data is read when the build executes, while
    // the two pointers are CPU memory. On 64-bit the four 4-byte fields before it put the union at
    // offset 16, and the record is 24 bytes long.
    union {
        D3D12_GPU_VIRTUAL_ADDRESS InstanceDescs;
        const D3D12_RAYTRACING_GEOMETRY_DESC* pGeometryDescs;
        const D3D12_RAYTRACING_GEOMETRY_DESC* const* ppGeometryDescs;
    };
} D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS;

// Filled in by GetRaytracingAccelerationStructurePrebuildInfo and used to size the buffers before
// a build is recorded. The result size is an upper bound; the space really needed after compaction
// is only known once the build has run.
typedef struct D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO {
    UINT64 ResultDataMaxSizeInBytes;
    UINT64 ScratchDataSizeInBytes;
    // Scratch space for a PERFORM_UPDATE build, as opposed to the first build. It is 0 when
    // ALLOW_UPDATE was not among the flags.
    UINT64 UpdateScratchDataSizeInBytes;
} D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO;

// The three addresses name memory the caller has already allocated; building allocates nothing.
// Destination and scratch addresses must be multiples of 256, and that memory must stay alive
// until the GPU has finished the build.
typedef struct D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC {
    D3D12_GPU_VIRTUAL_ADDRESS DestAccelerationStructureData;
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS Inputs;
    // Read only for an update, and 0 otherwise. It may equal the destination address, which
    // updates the structure in place.
    D3D12_GPU_VIRTUAL_ADDRESS SourceAccelerationStructureData;
    D3D12_GPU_VIRTUAL_ADDRESS ScratchAccelerationStructureData;
} D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC;

typedef struct D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC {
    D3D12_GPU_VIRTUAL_ADDRESS DestBuffer;
    // A plain UINT holds the place of the enum; both are 4 bytes, so the layout is unchanged.
    UINT InfoType;
} D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC;

// Has no stride, which suits a single record such as the ray generation one below.
typedef struct D3D12_GPU_VIRTUAL_ADDRESS_RANGE {
    D3D12_GPU_VIRTUAL_ADDRESS StartAddress;
    UINT64 SizeInBytes;
} D3D12_GPU_VIRTUAL_ADDRESS_RANGE;

// Describes a table: record i starts at StartAddress + i * StrideInBytes. A range of 96 bytes with
// a stride of 32 holds records 0 to 2.
typedef struct D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE {
    D3D12_GPU_VIRTUAL_ADDRESS StartAddress;
    UINT64 SizeInBytes;
    UINT64 StrideInBytes;
} D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE;

// Points DispatchRays at the shader tables. Each table must start at a multiple of 64 bytes and
// strides must be multiples of 32. A record is a 32-byte shader identifier followed by its local
// root arguments, so one with a single 8-byte address takes 40 bytes and needs a stride of 64.
typedef struct D3D12_DISPATCH_RAYS_DESC {
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE RayGenerationShaderRecord;
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE MissShaderTable;
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE HitGroupTable;
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE CallableShaderTable;
    // The three dimensions multiply to the number of ray generation calls: 1920 x 1080 x 1 gives
    // 2,073,600. Depth is therefore 1, not 0, for a flat image.
    UINT Width;
    UINT Height;
    UINT Depth;
} D3D12_DISPATCH_RAYS_DESC;

// The tag that tells the runtime which record pDesc points to. The values are fixed by the binary
// interface and are not contiguous (3 is followed by 5), so keep them explicit when adding or
// reordering entries.
typedef enum D3D12_STATE_SUBOBJECT_TYPE {
    D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG = 0,
    D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE = 1,
    D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE = 2,
    D3D12_STATE_SUBOBJECT_TYPE_NODE_MASK = 3,
    D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY = 5,
    D3D12_STATE_SUBOBJECT_TYPE_EXISTING_COLLECTION = 6,
    D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION = 7,
    D3D12_STATE_SUBOBJECT_TYPE_DXIL_SUBOBJECT_TO_EXPORTS_ASSOCIATION = 8,
    D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG = 9,
    D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG = 10,
    D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP = 11,
} D3D12_STATE_SUBOBJECT_TYPE;

// One part of a state object. pDesc is untyped, so the compiler cannot catch a record that does
// not match Type. The record it points to has to outlive the CreateStateObject or AddToStateObject
// call.
typedef struct D3D12_STATE_SUBOBJECT {
    D3D12_STATE_SUBOBJECT_TYPE Type;
    const void* pDesc;
} D3D12_STATE_SUBOBJECT;

// The numbers are fixed by the interface, hence the jump from 0 to 3.
typedef enum D3D12_STATE_OBJECT_TYPE {
    D3D12_STATE_OBJECT_TYPE_COLLECTION = 0,
    D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE = 3,
} D3D12_STATE_OBJECT_TYPE;

// pSubobjects is an array of NumSubobjects elements. Association records point at elements of this
// same array, so build it at its final size first: growing a vector afterwards can move the
// elements and leave those pointers dangling.
typedef struct D3D12_STATE_OBJECT_DESC {
    D3D12_STATE_OBJECT_TYPE Type;
    UINT NumSubobjects;
    const D3D12_STATE_SUBOBJECT* pSubobjects;
} D3D12_STATE_OBJECT_DESC;

typedef enum D3D12_STATE_OBJECT_FLAGS {
    D3D12_STATE_OBJECT_FLAG_NONE = 0,
    D3D12_STATE_OBJECT_FLAG_ALLOW_LOCAL_DEPENDENCIES_ON_EXTERNAL_DEFINITIONS = 0x1,
    D3D12_STATE_OBJECT_FLAG_ALLOW_EXTERNAL_DEPENDENCIES_ON_LOCAL_DEFINITIONS = 0x2,
    // Needed before AddToStateObject can extend a pipeline, both in the existing object and in the
    // addition.
    D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS = 0x4,
} D3D12_STATE_OBJECT_FLAGS;

// Carries the flags into a state object, because D3D12_STATE_OBJECT_DESC has no flags field of its
// own.
typedef struct D3D12_STATE_OBJECT_CONFIG {
    D3D12_STATE_OBJECT_FLAGS Flags;
} D3D12_STATE_OBJECT_CONFIG;

// pDesc must point to this wrapper, not to the root signature itself; the runtime reads the
// interface pointer out of it.
typedef struct D3D12_GLOBAL_ROOT_SIGNATURE {
    ID3D12RootSignature* pGlobalRootSignature;
} D3D12_GLOBAL_ROOT_SIGNATURE;

// The same wrapping as for the global root signature. Its arguments come from the shader record,
// after the identifier, instead of from the command list, so changing it changes the record size
// and the table stride.
typedef struct D3D12_LOCAL_ROOT_SIGNATURE {
    ID3D12RootSignature* pLocalRootSignature;
} D3D12_LOCAL_ROOT_SIGNATURE;

typedef enum D3D12_EXPORT_FLAGS { D3D12_EXPORT_FLAG_NONE = 0 } D3D12_EXPORT_FLAGS;

// With ExportToRename null, Name is looked up in the library as it stands. Otherwise
// ExportToRename is the name in the library and Name is the new one: Name "HitA" with
// ExportToRename "Main" exposes Main as HitA. Renaming lets two libraries with the same entry name
// share one pipeline.
typedef struct D3D12_EXPORT_DESC {
    LPCWSTR Name;
    LPCWSTR ExportToRename;
    D3D12_EXPORT_FLAGS Flags;
} D3D12_EXPORT_DESC;

// With NumExports 0 and pExports null, everything the library contains is exported under its own
// name.
typedef struct D3D12_DXIL_LIBRARY_DESC {
    D3D12_SHADER_BYTECODE DXILLibrary;
    UINT NumExports;
    const D3D12_EXPORT_DESC* pExports;
} D3D12_DXIL_LIBRARY_DESC;

// Ties one subobject, such as a local root signature or shader config, to named exports.
typedef struct D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION {
    // Must be the address of an element in the pSubobjects array being passed, not of a separate
    // copy.
    const D3D12_STATE_SUBOBJECT* pSubobjectToAssociate;
    UINT NumExports;
    // The array elements are not const here, so a const array of names does not convert without a
    // cast.
    LPCWSTR* pExports;
} D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION;

typedef enum D3D12_HIT_GROUP_TYPE {
    D3D12_HIT_GROUP_TYPE_TRIANGLES = 0,
    D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE = 1,
} D3D12_HIT_GROUP_TYPE;

// Joins up to three shaders under one new name. HitGroupExport is the name to pass to
// GetShaderIdentifier for the hit group table; the imports refer to exports of the libraries in
// the same state object, and an unused any-hit or closest-hit import is null.
typedef struct D3D12_HIT_GROUP_DESC {
    LPCWSTR HitGroupExport;
    D3D12_HIT_GROUP_TYPE Type;
    LPCWSTR AnyHitShaderImport;
    LPCWSTR ClosestHitShaderImport;
    // Must be null for TRIANGLES, where the intersection test is built in, and set for
    // PROCEDURAL_PRIMITIVE.
    LPCWSTR IntersectionShaderImport;
} D3D12_HIT_GROUP_DESC;

// Upper bounds in bytes that the shaders must stay within. A payload of a float3 and a float needs
// 16, and the built-in triangle attributes, two floats, need 8. Raise the payload value here
// whenever the shader struct grows.
typedef struct D3D12_RAYTRACING_SHADER_CONFIG {
    UINT MaxPayloadSizeInBytes;
    UINT MaxAttributeSizeInBytes;
} D3D12_RAYTRACING_SHADER_CONFIG;

// With a depth of 1 only the ray generation shader may trace; a hit shader that traces a shadow
// ray needs 2. The limit is 31, and going past the declared depth at run time removes the device.
typedef struct D3D12_RAYTRACING_PIPELINE_CONFIG {
    UINT MaxTraceRecursionDepth;
} D3D12_RAYTRACING_PIPELINE_CONFIG;

#endif  // no ID3D12Device5 in the toolchain

#ifndef __ID3D12StateObject_INTERFACE_DEFINED__
#define __ID3D12StateObject_INTERFACE_DEFINED__
// Adds no methods of its own: it is a handle that owns the pipeline. Shader identifiers are
// reached by querying it for ID3D12StateObjectProperties.
MIDL_INTERFACE("47016943-fca8-4594-93ea-af258b55346d")
ID3D12StateObject : public ID3D12Pageable{};
// Makes __uuidof work for the type under mingw. The GUID therefore stands twice and both spellings
// must agree: the last two groups of the string, 93ea-af258b55346d, are split here into eight
// single bytes. A mismatch compiles, but asks the runtime for a different interface.
__CRT_UUID_DECL(ID3D12StateObject, 0x47016943, 0xfca8, 0x4594, 0x93, 0xea, 0xaf, 0x25, 0x8b, 0x55, 0x34, 0x6d)
#endif

#ifndef __ID3D12StateObjectProperties_INTERFACE_DEFINED__
#define __ID3D12StateObjectProperties_INTERFACE_DEFINED__
MIDL_INTERFACE("de5fa827-9bf9-4f26-89ff-d7f56fde3860")
ID3D12StateObjectProperties : public IUnknown {
    virtual void* STDMETHODCALLTYPE GetShaderIdentifier(LPCWSTR pExportName) = 0;
    virtual UINT64 STDMETHODCALLTYPE GetShaderStackSize(LPCWSTR pExportName) = 0;
    virtual UINT64 STDMETHODCALLTYPE GetPipelineStackSize() = 0;
    virtual void STDMETHODCALLTYPE SetPipelineStackSize(UINT64 PipelineStackSizeInBytes) = 0;
};
// GetShaderIdentifier returns a pointer to 32 bytes that belong to the state object, or null for
// an unknown name; copy them into the shader table and do not free them. A hit group is named as a
// whole there, while GetShaderStackSize wants one shader of it, as in "Group::closesthit".
__CRT_UUID_DECL(ID3D12StateObjectProperties, 0xde5fa827, 0x9bf9, 0x4f26, 0x89, 0xff, 0xd7, 0xf5, 0x6f, 0xde, 0x38,
                0x60)
#endif

#ifndef __ID3D12Device2_INTERFACE_DEFINED__
#define __ID3D12Device2_INTERFACE_DEFINED__
MIDL_INTERFACE("30baa41e-b15b-475c-a0bb-1af5c5b64328")
ID3D12Device2 : public ID3D12Device1 {
    virtual HRESULT STDMETHODCALLTYPE CreatePipelineState(const void* pDesc, REFIID riid, void** ppPipelineState) = 0;
};
// Calls go through the position in the method table, and each later device interface inherits this
// slot. Removing or swapping a method would still compile, but would shift those after it, in the
// derived interfaces too, and calls would land in the wrong function.
__CRT_UUID_DECL(ID3D12Device2, 0x30baa41e, 0xb15b, 0x475c, 0xa0, 0xbb, 0x1a, 0xf5, 0xc5, 0xb6, 0x43, 0x28)
#endif

#ifndef __ID3D12Device3_INTERFACE_DEFINED__
#define __ID3D12Device3_INTERFACE_DEFINED__
MIDL_INTERFACE("81dadc15-2bad-4392-93c5-101345c4aa98")
ID3D12Device3 : public ID3D12Device2 {
    virtual HRESULT STDMETHODCALLTYPE OpenExistingHeapFromAddress(const void* pAddress, REFIID riid,
                                                                  void** ppvHeap) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenExistingHeapFromFileMapping(HANDLE hFileMapping, REFIID riid,
                                                                      void** ppvHeap) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnqueueMakeResident(UINT Flags, UINT NumObjects, ID3D12Pageable* const* ppObjects,
                                                          ID3D12Fence* pFenceToSignal, UINT64 FenceValueToSignal) = 0;
};
// EnqueueMakeResident returns before the memory is resident; pFenceToSignal reaches
// FenceValueToSignal once it is, so the GPU work that uses the objects must wait for that value.
__CRT_UUID_DECL(ID3D12Device3, 0x81dadc15, 0x2bad, 0x4392, 0x93, 0xc5, 0x10, 0x13, 0x45, 0xc4, 0xaa, 0x98)
#endif

#ifndef __ID3D12Device4_INTERFACE_DEFINED__
#define __ID3D12Device4_INTERFACE_DEFINED__
MIDL_INTERFACE("e865df17-a9ee-46f9-a463-3098315aa2e5")
ID3D12Device4 : public ID3D12Device3 {
    virtual HRESULT STDMETHODCALLTYPE CreateCommandList1(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, UINT flags,
                                                         REFIID riid, void** ppCommandList) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateProtectedResourceSession(const void* pDesc, REFIID riid,
                                                                     void** ppSession) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCommittedResource1(
        const D3D12_HEAP_PROPERTIES* pHeapProperties, D3D12_HEAP_FLAGS HeapFlags, const D3D12_RESOURCE_DESC* pDesc,
        D3D12_RESOURCE_STATES InitialResourceState, const D3D12_CLEAR_VALUE* pOptimizedClearValue,
        IUnknown* pProtectedSession, REFIID riidResource, void** ppvResource) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateHeap1(const D3D12_HEAP_DESC* pDesc, IUnknown* pProtectedSession,
                                                  REFIID riid, void** ppvHeap) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateReservedResource1(const D3D12_RESOURCE_DESC* pDesc,
                                                              D3D12_RESOURCE_STATES InitialState,
                                                              const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                              IUnknown* pProtectedSession, REFIID riid,
                                                              void** ppvResource) = 0;
    virtual D3D12_RESOURCE_ALLOCATION_INFO* STDMETHODCALLTYPE GetResourceAllocationInfo1(
        D3D12_RESOURCE_ALLOCATION_INFO* __ret, UINT visibleMask, UINT numResourceDescs,
        const D3D12_RESOURCE_DESC* pResourceDescs, void* pResourceAllocationInfo1) = 0;
};
// CreateCommandList1 takes no allocator and gives back a closed list, so Reset it with an
// allocator before recording. In GetResourceAllocationInfo1, __ret is the hidden result pointer
// written out: the caller supplies the storage. Dropping it would move visibleMask and the
// arguments after it into the wrong places.
__CRT_UUID_DECL(ID3D12Device4, 0xe865df17, 0xa9ee, 0x46f9, 0xa4, 0x63, 0x30, 0x98, 0x31, 0x5a, 0xa2, 0xe5)
#endif

#ifndef __ID3D12Device5_INTERFACE_DEFINED__
#define __ID3D12Device5_INTERFACE_DEFINED__
MIDL_INTERFACE("8b4f173b-2fea-4b80-8f58-4307191ab95d")
ID3D12Device5 : public ID3D12Device4 {
    virtual HRESULT STDMETHODCALLTYPE CreateLifetimeTracker(IUnknown* pOwner, REFIID riid, void** ppvTracker) = 0;
    virtual void STDMETHODCALLTYPE RemoveDevice() = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumerateMetaCommands(UINT* pNumMetaCommands, void* pDescs) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumerateMetaCommandParameters(REFGUID CommandId, UINT Stage,
                                                                     UINT* pTotalStructureSizeInBytes,
                                                                     UINT* pParameterCount,
                                                                     void* pParameterDescs) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateMetaCommand(REFGUID CommandId, UINT NodeMask,
                                                        const void* pCreationParametersData,
                                                        SIZE_T CreationParametersDataSizeInBytes, REFIID riid,
                                                        void** ppMetaCommand) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateStateObject(const D3D12_STATE_OBJECT_DESC* pDesc, REFIID riid,
                                                        void** ppStateObject) = 0;
    virtual void STDMETHODCALLTYPE GetRaytracingAccelerationStructurePrebuildInfo(
        const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* pDesc,
        D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* pInfo) = 0;
    virtual UINT STDMETHODCALLTYPE CheckDriverMatchingIdentifier(UINT SerializedDataType,
                                                                 const void* pIdentifierToCheck) = 0;
};
// The guard defined for this interface is also the one tested by the block of ray-tracing types at
// the top. Those types must stay ahead of it: with the interface moved above them, the macro would
// already be set, the types would be skipped, and CreateStateObject would have no description type
// to use.
__CRT_UUID_DECL(ID3D12Device5, 0x8b4f173b, 0x2fea, 0x4b80, 0x8f, 0x58, 0x43, 0x07, 0x19, 0x1a, 0xb9, 0x5d)
#endif

#ifndef __ID3D12Device6_INTERFACE_DEFINED__
#define __ID3D12Device6_INTERFACE_DEFINED__
MIDL_INTERFACE("c70b221b-40e4-4a17-89af-025a0727a6dc")
ID3D12Device6 : public ID3D12Device5 {
    virtual HRESULT STDMETHODCALLTYPE SetBackgroundProcessingMode(UINT Mode, UINT MeasurementsAction,
                                                                  HANDLE hEventToSignalUponCompletion,
                                                                  BOOL* pbFurtherMeasurementsDesired) = 0;
};
// Its single slot also sits in front of the methods of ID3D12Device7 and ID3D12Device8, so it must
// stay even if nothing calls it.
__CRT_UUID_DECL(ID3D12Device6, 0xc70b221b, 0x40e4, 0x4a17, 0x89, 0xaf, 0x02, 0x5a, 0x07, 0x27, 0xa6, 0xdc)
#endif

#ifndef __ID3D12Device7_INTERFACE_DEFINED__
#define __ID3D12Device7_INTERFACE_DEFINED__
MIDL_INTERFACE("5c014b53-68a1-4b9b-8bd1-dd6046b9358b")
ID3D12Device7 : public ID3D12Device6 {
    virtual HRESULT STDMETHODCALLTYPE AddToStateObject(const D3D12_STATE_OBJECT_DESC* pAddition,
                                                       ID3D12StateObject* pStateObjectToGrowFrom, REFIID riid,
                                                       void** ppNewStateObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateProtectedResourceSession1(const void* pDesc, REFIID riid,
                                                                      void** ppSession) = 0;
};
// AddToStateObject leaves pStateObjectToGrowFrom as it is and returns a new object holding the old
// and added parts. Shader identifiers from the old object remain valid with the new one, so
// existing table records can be kept.
__CRT_UUID_DECL(ID3D12Device7, 0x5c014b53, 0x68a1, 0x4b9b, 0x8b, 0xd1, 0xdd, 0x60, 0x46, 0xb9, 0x35, 0x8b)
#endif

#ifndef __ID3D12Device8_INTERFACE_DEFINED__
#define __ID3D12Device8_INTERFACE_DEFINED__
MIDL_INTERFACE("9218e6bb-f944-4f7e-a75c-b1b2c7b701f3")
ID3D12Device8 : public ID3D12Device7 {
    virtual D3D12_RESOURCE_ALLOCATION_INFO* STDMETHODCALLTYPE GetResourceAllocationInfo2(
        D3D12_RESOURCE_ALLOCATION_INFO* __ret, UINT visibleMask, UINT numResourceDescs, const void* pResourceDescs,
        void* pResourceAllocationInfo1) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCommittedResource2(const D3D12_HEAP_PROPERTIES* pHeapProperties,
                                                               D3D12_HEAP_FLAGS HeapFlags, const void* pDesc,
                                                               D3D12_RESOURCE_STATES InitialResourceState,
                                                               const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                               IUnknown* pProtectedSession, REFIID riidResource,
                                                               void** ppvResource) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePlacedResource1(ID3D12Heap* pHeap, UINT64 HeapOffset, const void* pDesc,
                                                            D3D12_RESOURCE_STATES InitialState,
                                                            const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                            REFIID riid, void** ppvResource) = 0;
    virtual void STDMETHODCALLTYPE CreateSamplerFeedbackUnorderedAccessView(
        ID3D12Resource* pTargetedResource, ID3D12Resource* pFeedbackResource,
        D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) = 0;
    virtual void STDMETHODCALLTYPE GetCopyableFootprints1(const void* pResourceDesc, UINT FirstSubresource,
                                                          UINT NumSubresources, UINT64 BaseOffset,
                                                          D3D12_PLACED_SUBRESOURCE_FOOTPRINT* pLayouts,
                                                          UINT* pNumRows, UINT64* pRowSizeInBytes,
                                                          UINT64* pTotalBytes) = 0;
};
// The untyped resource descriptions stand for the newer D3D12_RESOURCE_DESC1, which is longer than
// D3D12_RESOURCE_DESC. The compiler accepts either through const void*, so callers must pass the
// longer record, with its extra fields zeroed when unused.
__CRT_UUID_DECL(ID3D12Device8, 0x9218e6bb, 0xf944, 0x4f7e, 0xa7, 0x5c, 0xb1, 0xb2, 0xc7, 0xb7, 0x01, 0xf3)
#endif

#ifndef __ID3D12GraphicsCommandList3_INTERFACE_DEFINED__
#define __ID3D12GraphicsCommandList3_INTERFACE_DEFINED__
MIDL_INTERFACE("6fda83a7-b84c-4e38-9ac8-c7bd22016b3d")
ID3D12GraphicsCommandList3 : public ID3D12GraphicsCommandList2 {
    virtual void STDMETHODCALLTYPE SetProtectedResourceSession(IUnknown* pProtectedResourceSession) = 0;
};
// Declared for its place in the chain as well: ID3D12GraphicsCommandList4 derives from it, so its
// one slot comes before BeginRenderPass. Passing null leaves protected mode.
__CRT_UUID_DECL(ID3D12GraphicsCommandList3, 0x6fda83a7, 0xb84c, 0x4e38, 0x9a, 0xc8, 0xc7, 0xbd, 0x22, 0x01, 0x6b,
                0x3d)
#endif

#ifndef __ID3D12GraphicsCommandList4_INTERFACE_DEFINED__
#define __ID3D12GraphicsCommandList4_INTERFACE_DEFINED__
MIDL_INTERFACE("8754318e-d3a9-4541-98cf-645b50dc4874")
ID3D12GraphicsCommandList4 : public ID3D12GraphicsCommandList3 {
    virtual void STDMETHODCALLTYPE BeginRenderPass(UINT NumRenderTargets, const void* pRenderTargets,
                                                   const void* pDepthStencil, UINT Flags) = 0;
    virtual void STDMETHODCALLTYPE EndRenderPass() = 0;
    virtual void STDMETHODCALLTYPE InitializeMetaCommand(IUnknown* pMetaCommand,
                                                         const void* pInitializationParametersData,
                                                         SIZE_T InitializationParametersDataSizeInBytes) = 0;
    virtual void STDMETHODCALLTYPE ExecuteMetaCommand(IUnknown* pMetaCommand, const void* pExecutionParametersData,
                                                      SIZE_T ExecutionParametersDataSizeInBytes) = 0;
    virtual void STDMETHODCALLTYPE BuildRaytracingAccelerationStructure(
        const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* pDesc, UINT NumPostbuildInfoDescs,
        const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* pPostbuildInfoDescs) = 0;
    virtual void STDMETHODCALLTYPE EmitRaytracingAccelerationStructurePostbuildInfo(
        const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* pDesc,
        UINT NumSourceAccelerationStructures, const D3D12_GPU_VIRTUAL_ADDRESS* pSourceAccelerationStructureData) = 0;
    virtual void STDMETHODCALLTYPE CopyRaytracingAccelerationStructure(
        D3D12_GPU_VIRTUAL_ADDRESS DestAccelerationStructureData,
        D3D12_GPU_VIRTUAL_ADDRESS SourceAccelerationStructureData, UINT Mode) = 0;
    virtual void STDMETHODCALLTYPE SetPipelineState1(ID3D12StateObject* pStateObject) = 0;
    virtual void STDMETHODCALLTYPE DispatchRays(const D3D12_DISPATCH_RAYS_DESC* pDesc) = 0;
};
// Record SetPipelineState1 before DispatchRays, with the global root signature and its arguments
// set through the compute root calls. Bottom-level builds need an unordered-access barrier before
// a top-level build reads them. To compact, build with ALLOW_COMPACTION, emit the compacted size,
// wait for the GPU and read it back, then allocate and copy. Render passes come in Begin and End
// pairs.
__CRT_UUID_DECL(ID3D12GraphicsCommandList4, 0x8754318e, 0xd3a9, 0x4541, 0x98, 0xcf, 0x64, 0x5b, 0x50, 0xdc, 0x48,
                0x74)
#endif
