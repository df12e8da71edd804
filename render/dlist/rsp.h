// The geometry half of the emulated graphics state: segments, matrix stacks, viewport, lights,
// fog, look-at, texture settings, geometry and other modes, the 256 vertex slots and the
// extended state of the renderer's own commands. Vertex loads and triangles write the workload.
#pragma once

#include <bitset>
#include <cstdint>

#include "platform/hlsl_math.h"
#include "render/dlist/gbi.h"
#include "render/dlist/records/rsp_records.h"

namespace dravix {

// Holds the geometry state that display-list commands change and that vertex loads and triangles
// read back. A load fills entries of vertices, then commonLoad turns whatever the change flags
// mark into new workload records and appends one workload vertex per slot. vertexIndices links a
// slot to that vertex, and drawIndexedTri, modifyVertex and the depth branches look it up there.
// Stacks are fixed arrays with a size that starts at 1 and a top at size - 1, so a size must stay
// between 1 and the capacity.
class State;
using hlsl::float3;
using hlsl::float3x3;
using hlsl::float4;
using hlsl::float4x4;

class RSP {
public:
    static constexpr int kModelStack = 32;
    static constexpr int kStack = 16;
    static constexpr int kGroupStack = 256;
    // Only eight light records exist; larger indices are ignored.
    static constexpr int kLightSlots = 8;

    // The inverse is filled in late: commonLoad computes it when an inserted matrix needs it and
    // then sets invViewProjValid. That flag is kept once for the whole stack, so it speaks for the
    // current top alone.
    struct ProjectionLevel {
        float4x4 viewMatrix, projMatrix, viewProjMatrix, invViewProjMatrix;
        uint32_t segmentedAddress = 0, physicalAddress = 0;
    };
    struct OtherMode {
        uint32_t low = 0, high = 0;
    };
    struct TextureSettings {
        uint8_t tile = 0, levels = 0, on = 0;
        uint16_t scaleS = 0, scaleT = 0;
    };
    // dirty means that the top record is not yet in the workload. The next vertex load or added
    // projection appends it, remembers its index and clears the flag.
    struct GroupStack {
        TransformGroup records[kGroupStack];
        int32_t size = 1;
        bool dirty = false;
        uint32_t recordedIndex = 0;
    };
    // Both addresses are stored unresolved and go through the segment table at every load, so a
    // later segment change moves them. baseAddress is the vertex that entry 0 of the table belongs
    // to.
    struct VertexExtension {
        uint32_t tableAddress = 0, baseAddress = 0;
        bool enabled = false;
    };

    explicit RSP(State* state);

    void reset();
    void resetExtended();
    void setGBI(const GBI& gbi);

    uint32_t fromSegmented(uint32_t address) const;
    uint32_t fromSegmentedMasked(uint32_t address) const;

    void setSegment(uint32_t index, uint32_t address);
    void matrix(uint32_t address, uint8_t parameters);
    void matrixFloat(uint32_t address, uint8_t parameters);
    void applyMatrix(const float4x4& m, uint32_t address, uint8_t parameters);
    void forceMatrix(uint32_t address);
    void insertMatrix(uint16_t offset, uint32_t value);
    void popMatrix(uint32_t count);
    void computeModelViewProj();
    // While this is set, a vertex load recomputes the product and writes a new world transform. It
    // takes precedence over modelViewProjInserted, which is looked at when this flag is clear.
    void setModelViewProjChanged(bool changed) { modelViewProjChanged = changed; }
    uint32_t projectionType() const;
    void setViewport(uint32_t address);
    void setViewportExtended(uint32_t address, uint16_t origin, int16_t dx, int16_t dy);
    void setViewportAlign(uint16_t origin, int16_t dx, int16_t dy);
    void setClipRatio(int16_t ratio);
    void setClipRatioValue(uint8_t index, int16_t value);
    void setFog(int16_t multiplier, int16_t offset);
    void setLight(uint8_t index, uint32_t address);
    void setLightColor(uint8_t index, uint32_t color);
    void setLightCount(uint32_t count);
    void setLookAt(uint8_t which, uint32_t address);
    void setLookAtVectors(const float3& x, const float3& y);
    void setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT);
    void setGeometryMode(uint32_t clearMask, uint32_t setBits);
    void setGeometryModeBits(uint32_t bits);
    void clearGeometryModeBits(uint32_t bits);
    void setOtherMode(uint32_t high, uint32_t low);
    void setOtherModeH(uint32_t length, uint32_t shift, uint32_t data);
    void setOtherModeL(uint32_t length, uint32_t shift, uint32_t data);
    void setObjectRenderMode(uint32_t mode);
    void setNoNearClipping(bool noN);
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setVertexColorBase(uint32_t address);
    void pushViewport();
    void popViewport();
    void pushProjectionMatrix();
    void popProjectionMatrix();
    void pushOtherMode();
    void popOtherMode();
    void pushGeometryMode();
    void popGeometryMode();

    // Vertices.
    void setVertex(uint32_t address, uint32_t count, uint32_t first);
    void setVertexPD(uint32_t address, uint32_t count, uint32_t first);
    void setVertexExtended(uint32_t address, uint32_t count, uint32_t first);
    void setVertexExtension(bool enabled, uint32_t slot, uint32_t tableAddress, uint32_t baseAddress);
    void modifyVertex(uint16_t slot, uint16_t attribute, uint32_t value);
    void branchZ(uint32_t address, uint32_t slot, uint32_t compare, DisplayList** dl);
    void branchW(uint32_t address, uint32_t slot, uint32_t compare, DisplayList** dl);
    void setExtendedMatrix(bool second, uint32_t address);
    void setTransformGroup(uint32_t id, bool push, bool projection, const TransformGroup& settings, bool edit);
    void popTransformGroups(uint8_t count, bool projection);
    void setForceBranch(bool force) { forceBranch = force; }

    // Triangles and projections.
    void drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool raw = false);
    void addCurrentProjection(uint32_t type);
    void vertexTestZ(uint8_t slot);
    void endVertexTestZ();

    // The index is not checked, so it must lie in 0 to kLightSlots - 1.
    const uint8_t* light(int index) const { return lights[index]; }
    uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }
    const OtherMode& otherMode() const { return otherModeStack[otherModeStackSize - 1]; }
    ProjectionLevel& projectionTop() { return projectionStack[projectionMatrixStackSize - 1]; }
    float4x4& modelTop() { return modelMatrixStack[modelMatrixStackSize - 1]; }
    RSPViewport& viewportTop() { return viewportStack[viewportStackSize - 1]; }

    State* state;
    float4x4 modelMatrixStack[kModelStack];
    uint32_t modelMatrixSegmentedAddressStack[kModelStack] = {};
    uint32_t modelMatrixPhysicalAddressStack[kModelStack] = {};
    int32_t modelMatrixStackSize = 1;
    ProjectionLevel projectionStack[kStack];
    int32_t projectionMatrixStackSize = 1;
    uint16_t curViewProjIndex = 0, curWorldIndex = 0, curFogIndex = 0, curLightIndex = 0, curLookAtIndex = 0;
    uint8_t curLightCount = 0;
    bool projectionChanged = false, invViewProjValid = false, viewportChanged = false;
    float4x4 modelViewProjMatrix;
    bool modelViewProjChanged = false, modelViewProjInserted = false;
    // A negative value means that no projection has been added yet, which makes the next vertex
    // load add one.
    int32_t projectionIndex = -1;
    RSPViewport viewportStack[kStack];
    int32_t viewportStackSize = 1;
    // Order is left, top, right, bottom, each used as translate - ratio * scale. With translate
    // 160 and scale 160, ratio 1 gives a left edge of 0 and ratio -1 a right edge of 320.
    int16_t clipRatio[4] = {1, 1, -1, -1};
    // Records keep the byte order of guest memory as the host stores it, swapped within each
    // 32-bit word, so fields must be read through s16At and u8At.
    uint8_t vertices[256][16] = {};
    uint32_t vertexIndices[256] = {};
    // A bit is set once a triangle has used the slot's current vertex. From then on modifyVertex
    // must edit a copy, and a new load clears the bit.
    std::bitset<256> usedVertices;
    uint8_t lights[kLightSlots][16] = {};
    uint32_t lightCount = 0;
    uint32_t fogRecordIndex = 0, lightRecordIndex = 0, lightSetSize = 0, lookAtRecordIndex = 0;
    uint32_t vertexColorBase = 0;
    // Fog and look-at start as changed, so the first load that needs them writes a record even if
    // no command has set them.
    bool fogChanged = true, lightsChanged = false, lookAtChanged = true;
    float3 lookAt[2];
    OtherMode otherModeStack[kStack];
    int32_t otherModeStackSize = 1;
    uint32_t geometryModeStack[kStack] = {};
    int32_t geometryModeStackSize = 1;
    TextureSettings texture;
    uint32_t objectRenderMode = 0;
    float fogMul = 0.0f, fogOffset = 0.0f;
    bool noN = false;
    // Which mode bits mean culling depends on these masks, so drawIndexedTri compares against them
    // and not against constants. A zero cullBothMask turns culling off.
    uint32_t cullBothMask = 0, cullFrontMask = 0, projectionMask = 0, loadMask = 0, pushMask = 0,
             shadingSmoothMask = 0;
    uint32_t segments[16] = {};
    uint16_t viewportOrigin = 0x800;
    int16_t viewportOffsetX = 0, viewportOffsetY = 0;
    uint16_t viewportOriginStack[kStack] = {};
    // Nonzero just during the two test draws: 1 inside vertexTestZ and 2 inside endVertexTestZ.
    uint8_t vertexTestZMode = 0;
    uint32_t vertexTestZIndex = 0;
    GroupStack modelViewGroups, projectionGroups;
    uint32_t curModelViewGroupIndex = 0, curProjectionGroupIndex = 0;
    // World transforms are multiplied by extendedProduct and view-projections by
    // invExtendedProduct. The two cancel in the full chain as long as they are inverses, so they
    // must be updated together.
    float4x4 extendedMatrix[2];
    float4x4 extendedProduct;
    float3x3 extendedRotation;
    float4x4 invExtendedMatrix[2];
    float4x4 invExtendedProduct;
    VertexExtension vertexExtensions[2];
    bool forceBranch = false;
    // S2DEX: the last object-texture record (as copied from guest memory) and the status words.
    uint8_t objectTexture[256] = {};
    uint32_t objectStatus[4] = {};

private:
    // Callers must have checked the slot range and filled the slots. loadAddress and stride serve
    // to find the entry in the extension tables, and addDeltas is false when the caller has
    // already appended the deltas.
    void commonLoad(uint32_t loadAddress, uint32_t count, uint32_t first, uint32_t stride, bool addDeltas);
    void recomputeExtendedProduct();
    void branchTo(uint32_t address, DisplayList** dl);
};

}  // namespace dravix
