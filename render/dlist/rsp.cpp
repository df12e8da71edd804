// The geometry state: addresses, matrices, viewport, lights, modes and their stacks.
#include "render/dlist/rsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/dlist/records/fixed_rect.h"
#include "render/dlist/records/matrix_math.h"
#include "render/dlist/state.h"

namespace dravix {

// Keeps the state that geometry commands build up: stacks of matrices, viewports, modes and
// transform groups, together with lights, fog, look-at vectors and the segment table. Commands
// that load from console memory first turn their address into a physical one, and leave the state
// as it was if the data cannot be read. Most setters write to the top of a stack and raise a
// changed flag, so that derived values such as the combined matrix can be rebuilt later by
// computeModelViewProj. Changes of the other mode are passed on to the rdp at once, and changes of
// the geometry mode mark the draw state dirty.
RSP::RSP(State* s) : state(s) {
    // Every group record gets its defaults here, because reset() rewrites only the lowest one of
    // each stack.
    for (GroupStack* g : {&modelViewGroups, &projectionGroups})
        for (TransformGroup& r : g->records) r = TransformGroup{};
    reset();
}

// A stack size counts the live levels, so 1 leaves just the base level and the top is at size - 1.
// Apart from the model matrices, only the base level is rewritten. That is enough because a push
// fills the new level before it is read.
void RSP::reset() {
    modelMatrixStackSize = projectionMatrixStackSize = viewportStackSize = otherModeStackSize = geometryModeStackSize = 1;
    for (int i = 0; i < kModelStack; ++i) {
        modelMatrixStack[i] = float4x4();
        modelMatrixSegmentedAddressStack[i] = 0;
        modelMatrixPhysicalAddressStack[i] = 0;
    }
    projectionStack[0] = ProjectionLevel{};
    modelViewProjMatrix = float4x4();
    viewportStack[0] = RSPViewport{};
    std::memset(vertices, 0, sizeof(vertices));
    std::memset(vertexIndices, 0, sizeof(vertexIndices));
    usedVertices.reset();
    std::memset(lights, 0, sizeof(lights));
    std::memset(segments, 0, sizeof(segments));
    clipRatio[0] = clipRatio[1] = 1;
    clipRatio[2] = clipRatio[3] = -1;
    projectionIndex = -1;
    curViewProjIndex = curWorldIndex = curFogIndex = curLightIndex = curLookAtIndex = 0;
    curLightCount = 0;
    projectionChanged = invViewProjValid = viewportChanged = modelViewProjChanged = modelViewProjInserted = false;
    lightsChanged = false;
    fogChanged = lookAtChanged = true;
    lightCount = 0;
    fogRecordIndex = lightRecordIndex = lightSetSize = lookAtRecordIndex = 0;
    vertexColorBase = 0;
    fogMul = fogOffset = 0.0f;
    lookAt[0] = lookAt[1] = float3();
    texture = TextureSettings{};
    // The low word comes first in OtherMode, so this starts with low 0 and high 0x00080CFF.
    otherModeStack[0] = OtherMode{0, 0x00080CFF};
    geometryModeStack[0] = 0x00800000;
    resetExtended();
}

// Returns the extended features to neutral. The products are set to identity directly, which
// agrees with the two identity matrices, so recomputeExtendedProduct is not needed here.
void RSP::resetExtended() {
    vertexTestZMode = 0;
    vertexTestZIndex = 0;
    viewportOrigin = 0x800;
    viewportOffsetX = viewportOffsetY = 0;
    viewportOriginStack[0] = 0x800;
    for (GroupStack* g : {&modelViewGroups, &projectionGroups}) {
        g->records[0] = TransformGroup{};
        g->size = 1;
        g->dirty = false;
        g->recordedIndex = 0;
    }
    curModelViewGroupIndex = curProjectionGroupIndex = 0;
    for (int i = 0; i < 2; ++i) {
        extendedMatrix[i] = float4x4::identity();
        invExtendedMatrix[i] = float4x4::identity();
        vertexExtensions[i] = VertexExtension{};
    }
    extendedProduct = float4x4::identity();
    invExtendedProduct = float4x4::identity();
    extendedRotation = float3x3::identity();
    forceBranch = false;
}

// Caches the flag bits of the given GBI, since their values depend on it. applyMatrix tests its
// parameters against these masks, so they must be set before matrix commands are handled.
void RSP::setGBI(const GBI& gbi) {
    noN = gbi.flags.noN != 0;
    cullBothMask = gbi.flag(CullBoth);
    cullFrontMask = gbi.flag(CullFront);
    projectionMask = gbi.flag(MatrixProjection);
    loadMask = gbi.flag(MatrixLoad);
    pushMask = gbi.flag(MatrixPush);
    shadingSmoothMask = gbi.flag(ShadingSmooth);
}

// Bits 24 to 27 pick the segment and the low 24 bits are the offset: with segment 6 at 0x200000,
// 0x06001234 becomes 0x201234. Under extended addressing an address with the top bit set is
// already direct and is returned unchanged, top bit included.
uint32_t RSP::fromSegmented(uint32_t address) const {
    if (state->extended.extendedAddressing && (address & 0x80000000u)) return address;
    return (address & 0xFFFFFF) + segments[(address >> 24) & 0xF];
}

// Gives an offset for reading memory. Extended addresses lose their top bit and keep all other
// bits, while ordinary ones are cut to 24 bits and rounded down to 8 bytes: with segment 6 at
// 0x200000, 0x0600123C becomes 0x201238.
uint32_t RSP::fromSegmentedMasked(uint32_t address) const {
    if (state->extended.extendedAddressing && (address & 0x80000000u)) return address - 0x80000000u;
    const uint32_t r = (address & 0xFFFFFF) + segments[(address >> 24) & 0xF];
    // The segment base may itself be an extended address, so the sum is tested again: base
    // 0x80400000 plus 0x10 gives 0x00400010.
    if (state->extended.extendedAddressing && (r & 0x80000000u)) return r - 0x80000000u;
    return r & 0xFFFFF8;
}

void RSP::setSegment(uint32_t index, uint32_t address) { segments[index & 15] = address; }

// Loads a fixed-point matrix. If its 64 bytes cannot be read, neither the stacks nor the flags
// change.
void RSP::matrix(uint32_t address, uint8_t parameters) {
    const uint8_t* data = state->fromRDRAM(fromSegmentedMasked(address), 64);
    if (data == nullptr) return;
    applyMatrix(FixedMatrix::decode(data), address, parameters);
}

void RSP::matrixFloat(uint32_t address, uint8_t parameters) {
    const uint8_t* data = state->fromRDRAM(fromSegmentedMasked(address), 64);
    if (data == nullptr) return;
    float4x4 m;
    // The data is already sixteen floats, so it is copied as it is instead of going through
    // FixedMatrix.
    std::memcpy(&m, data, 64);
    applyMatrix(m, address, parameters);
}

// Loads or multiplies a matrix into the top of the projection or the model stack, as the parameter
// bits say. In a product the new matrix stands on the left, so it acts before what is already
// there, the same order in which computeModelViewProj puts the model matrix before the projection.
void RSP::applyMatrix(const float4x4& m, uint32_t address, uint8_t parameters) {
    if (parameters & projectionMask) {
        ProjectionLevel& level = projectionTop();
        if (parameters & loadMask) {
            level.viewProjMatrix = m;
            // viewProjMatrix keeps the matrix whole, while the view and projection parts are also
            // held apart because projectionType needs the projection alone. A matrix that needs no
            // split counts as pure projection with an identity view.
            if (needsProjectionSplit(m)) {
                splitProjectionMatrix(m, level.viewMatrix, level.projMatrix);
            } else {
                level.projMatrix = m;
                level.viewMatrix = float4x4::identity();
            }
        } else {
            level.viewProjMatrix = hlsl::mul(m, level.viewProjMatrix);
            // An affine factor is taken as camera movement and goes to the view part. After a
            // plain perspective load, multiplying by a look-at matrix makes that the view and
            // leaves the projection untouched.
            if (isAffineMatrix(m) && !isIdentityMatrix(m))
                level.viewMatrix = hlsl::mul(m, level.viewMatrix);
            else
                level.projMatrix = hlsl::mul(m, level.projMatrix);
        }
        level.segmentedAddress = address;
        level.physicalAddress = fromSegmentedMasked(address);
        projectionChanged = true;
        invViewProjValid = false;
    } else {
        // On a full stack the push is skipped, but the load or multiply below still happens and
        // changes the current top.
        if ((parameters & pushMask) && modelMatrixStackSize < kModelStack) {
            modelMatrixStack[modelMatrixStackSize] = modelTop();
            ++modelMatrixStackSize;
        }
        if (parameters & loadMask)
            modelTop() = m;
        else
            modelTop() = hlsl::mul(m, modelTop());
        // The addresses are kept per level, so after a pop they again belong to the matrix on top.
        modelMatrixSegmentedAddressStack[modelMatrixStackSize - 1] = address;
        modelMatrixPhysicalAddressStack[modelMatrixStackSize - 1] = fromSegmentedMasked(address);
    }
    // Raised for both stacks, as the combined matrix depends on each.
    modelViewProjChanged = true;
}

// Replaces the combined matrix directly, without touching the stacks.
void RSP::forceMatrix(uint32_t address) {
    const uint8_t* data = state->fromRDRAM(fromSegmentedMasked(address), 64);
    if (data == nullptr) return;
    modelViewProjMatrix = FixedMatrix::decode(data);
    // Lowered so that the forced matrix does not count as out of date. A later matrix command
    // raises it again, and computeModelViewProj then overwrites the forced matrix.
    modelViewProjChanged = false;
    modelViewProjInserted = true;
}

// Patches two neighbouring 16-bit halves inside a stored matrix. Adding 128 with 16-bit wrap lines
// up three 64-byte windows: offset 0xFF80 starts the model matrix, 0xFFC0 the view-projection and
// 0 the combined one. Offsets outside them are ignored.
void RSP::insertMatrix(uint16_t offset, uint32_t value) {
    const uint32_t o = (offset + 128u) & 0xFFFF;
    if (o >= 192) return;
    float4x4* target;
    uint32_t b;
    if (o >= 128) {
        target = &modelViewProjMatrix;
        b = o - 128;
        modelViewProjInserted = true;
    } else if (o >= 64) {
        target = &projectionTop().viewProjMatrix;
        b = o - 64;
        projectionChanged = true;
        invViewProjValid = false;
    } else {
        target = &modelTop();
        b = o;
    }
    // The first 32 bytes of a matrix hold the integer halves and the last 32 the fractions, two
    // bytes per element. Offset 0x24 gives b = 36, so it patches the fractions of row 0, columns 2
    // and 3.
    const bool integer = b < 32;
    const uint32_t bb = b % 32;
    const int row = static_cast<int>(bb / 8);
    const int column = static_cast<int>((bb / 2) % 4);
    const uint16_t hi = static_cast<uint16_t>(value >> 16), lo = static_cast<uint16_t>(value);
    if (integer) {
        FixedMatrix::replaceInteger(*target, row, column, hi);
        // When the first half lands in column 3 the second has no place in this row and is
        // dropped.
        if (column + 1 < 4) FixedMatrix::replaceInteger(*target, row, column + 1, lo);
    } else {
        FixedMatrix::replaceFraction(*target, row, column, hi);
        if (column + 1 < 4) FixedMatrix::replaceFraction(*target, row, column + 1, lo);
    }
}

// Stops at the base level, however large the count, and raises the flag only if a level was really
// removed.
void RSP::popMatrix(uint32_t count) {
    for (uint32_t i = 0; i < count && modelMatrixStackSize > 1; ++i) {
        --modelMatrixStackSize;
        modelViewProjChanged = true;
    }
}

// Rebuilds the combined matrix from the two stack tops, discarding anything written by forceMatrix
// or insertMatrix, which is why both flags are lowered.
void RSP::computeModelViewProj() {
    modelViewProjMatrix = hlsl::mul(modelTop(), projectionTop().viewProjMatrix);
    modelViewProjChanged = false;
    modelViewProjInserted = false;
}

// Returns the values of Perspective (1) and Orthographic (2). A perspective matrix has 0 in its
// last element; the test of p[1][1] keeps a matrix without vertical scale, such as all zeros, from
// passing as one.
uint32_t RSP::projectionType() const {
    const float4x4& p = projectionStack[projectionMatrixStackSize - 1].projMatrix;
    return (p[3][3] == 0.0f && std::fabs(p[1][1]) > 1e-6f) ? 1u : 2u;
}

void RSP::setViewport(uint32_t address) { setViewportExtended(address, viewportOrigin, viewportOffsetX, viewportOffsetY); }

// Reads the viewport into the top level. X and y are stored in quarter units, so a raw 640 becomes
// 160, and z is divided by 1024. Nothing changes unless all 16 bytes lie in memory.
void RSP::setViewportExtended(uint32_t address, uint16_t origin, int16_t dx, int16_t dy) {
    const uint32_t a = fromSegmentedMasked(address);
    if (!state->rdram.contains(a, 16)) return;
    const RdramView& r = state->rdram;
    auto s16 = [&](uint32_t k) { return static_cast<int16_t>(r.half(a + k)); };
    RSPViewport& v = viewportTop();
    v.scale[0] = s16(0) * 0.25f;
    v.scale[1] = s16(2) * 0.25f;
    v.scale[2] = s16(4) / 1024.0f;
    // The origin shift and dx are applied to the raw value, so they are in quarter units too: a dx
    // of 4 moves the viewport by 1.
    v.translate[0] = (state->rdp->movedFromOrigin(s16(8), origin) + dx) * 0.25f;
    v.translate[1] = (s16(10) + dy) * 0.25f;
    v.translate[2] = s16(12) / 1024.0f;
    // Stored beside the viewport, so that popViewport brings back both together.
    viewportOriginStack[viewportStackSize - 1] = origin;
    viewportChanged = true;
}

// Leaves the current viewport alone; the values take effect at the next setViewport.
void RSP::setViewportAlign(uint16_t origin, int16_t dx, int16_t dy) {
    viewportOrigin = origin;
    viewportOffsetX = dx;
    viewportOffsetY = dy;
}

// Sets the two positive and the two negative bounds together: 2 gives 2, 2, -2, -2.
// setClipRatioValue changes one of them alone.
void RSP::setClipRatio(int16_t ratio) {
    clipRatio[0] = clipRatio[1] = ratio;
    clipRatio[2] = clipRatio[3] = static_cast<int16_t>(-ratio);
    viewportChanged = true;
}

void RSP::setClipRatioValue(uint8_t index, int16_t value) {
    if (index >= 4) return;
    clipRatio[index] = value;
    viewportChanged = true;
}

void RSP::setFog(int16_t multiplier, int16_t offset) {
    fogMul = multiplier;
    fogOffset = offset;
    fogChanged = true;
}

void RSP::setLight(uint8_t index, uint32_t address) {
    if (index >= kLightSlots) return;
    const uint8_t* data = state->fromRDRAM(fromSegmentedMasked(address), 16);
    if (data == nullptr) return;
    // The record is copied, so later writes to console memory do not alter the light until it is
    // set again.
    std::memcpy(lights[index], data, 16);
    lightsChanged = true;
}

void RSP::setLightColor(uint8_t index, uint32_t color) {
    if (index >= kLightSlots) return;
    // The colour is stored twice in a light record, in bytes 0 to 3 and 4 to 7. Both copies are
    // written, and the direction from byte 8 on is kept.
    std::memcpy(lights[index] + 0, &color, 4);
    std::memcpy(lights[index] + 4, &color, 4);
    lightsChanged = true;
}

void RSP::setLightCount(uint32_t count) {
    // Capped one below the number of slots, so there is still a slot after the counted lights.
    lightCount = std::min<uint32_t>(count & 0xFF, kLightSlots - 1);
    lightsChanged = true;
}

void RSP::setLookAt(uint8_t which, uint32_t address) {
    const uint32_t a = fromSegmentedMasked(address);
    if (!state->rdram.contains(a, 16)) return;
    const RdramView& r = state->rdram;
    float3 v(static_cast<int8_t>(r.byte(a + 8)), static_cast<int8_t>(r.byte(a + 9)), static_cast<int8_t>(r.byte(a + 10)));
    // Scales the signed bytes to unit length, so (0, 127, 0) becomes (0, 1, 0). A zero vector
    // stays zero, since dividing by its length would give NaN.
    if (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f) v = v / hlsl::length(v);
    lookAt[which & 1] = v;
    lookAtChanged = true;
}

// Takes the vectors as they are, without the normalising done in setLookAt, so the caller decides
// their length.
void RSP::setLookAtVectors(const float3& x, const float3& y) {
    lookAt[0] = x;
    lookAt[1] = y;
    lookAtChanged = true;
}

void RSP::setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT) {
    texture.tile = tile;
    // The command gives the highest level, while this field holds a count: level 0 means one
    // level.
    texture.levels = static_cast<uint8_t>(level + 1);
    texture.on = on;
    texture.scaleS = scaleS;
    texture.scaleT = scaleT;
}

// clearMask holds the bits to keep, unlike the argument of clearGeometryModeBits, which holds the
// bits to remove. Mode 5 with mask 0xFFFFFFFE and set bits 2 gives 6.
void RSP::setGeometryMode(uint32_t clearMask, uint32_t setBits) {
    uint32_t& top = geometryModeStack[geometryModeStackSize - 1];
    top = (top & clearMask) | setBits;
    state->setDirty(GeometryMode);
}

void RSP::setGeometryModeBits(uint32_t bits) {
    geometryModeStack[geometryModeStackSize - 1] |= bits;
    state->setDirty(GeometryMode);
}

void RSP::clearGeometryModeBits(uint32_t bits) {
    geometryModeStack[geometryModeStackSize - 1] &= ~bits;
    state->setDirty(GeometryMode);
}

// The stack copy lets popOtherMode restore the mode; the rdp gets the same words for current use.
void RSP::setOtherMode(uint32_t high, uint32_t low) {
    otherModeStack[otherModeStackSize - 1] = OtherMode{low, high};
    state->rdp->setOtherMode(high, low);
}

namespace {
// Builds the mask in 64 bits so that a length of 32 works, where a 32-bit shift would be
// undefined. Length 2 at shift 20 gives 0x300000, and length 0 gives an empty mask.
uint32_t fieldMask(uint32_t length, uint32_t shift) {
    const uint64_t m = ((uint64_t{1} << (length & 63)) - 1) << (shift & 31);
    return static_cast<uint32_t>(m);
}
}  // namespace

// Replaces one field of the high word. The data is ORed in unmasked, so it must already be shifted
// into place and must not reach outside the field.
void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode& top = otherModeStack[otherModeStackSize - 1];
    top.high = (top.high & ~fieldMask(length, shift)) | data;
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data) {
    OtherMode& top = otherModeStack[otherModeStackSize - 1];
    top.low = (top.low & ~fieldMask(length, shift)) | data;
    state->rdp->setOtherMode(top.high, top.low);
}

void RSP::setObjectRenderMode(uint32_t mode) {
    objectRenderMode = mode;
    state->setDirty(ObjRenderMode);
}

void RSP::setNoNearClipping(bool value) {
    if (value == noN) return;
    // Flushing has to come before the assignment, so that pending work is finished under the old
    // setting. An unchanged value returns early and costs no flush.
    state->flush();
    noN = value;
}

// Image addresses use fromSegmented, so the rdp receives them without 8-byte rounding and with the
// top bit of an extended address still set.
void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setColorImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setDepthImage(uint32_t address) { state->rdp->setDepthImage(fromSegmented(address)); }

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setTextureImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setVertexColorBase(uint32_t address) { vertexColorBase = fromSegmentedMasked(address); }

// Copies the top level upwards, so the current viewport is the same afterwards and no flag is
// needed. A push on a full stack is ignored.
void RSP::pushViewport() {
    if (viewportStackSize >= kStack) return;
    viewportStack[viewportStackSize] = viewportStack[viewportStackSize - 1];
    viewportOriginStack[viewportStackSize] = viewportOriginStack[viewportStackSize - 1];
    ++viewportStackSize;
}

void RSP::popViewport() {
    if (viewportStackSize <= 1) return;
    --viewportStackSize;
    viewportChanged = true;
}

void RSP::pushProjectionMatrix() {
    if (projectionMatrixStackSize >= kStack) return;
    projectionStack[projectionMatrixStackSize] = projectionStack[projectionMatrixStackSize - 1];
    ++projectionMatrixStackSize;
}

void RSP::popProjectionMatrix() {
    if (projectionMatrixStackSize <= 1) return;
    --projectionMatrixStackSize;
    // The combined matrix is built from the projection top, so it goes out of date along with the
    // projection and its inverse.
    modelViewProjChanged = projectionChanged = true;
    invViewProjValid = false;
}

void RSP::pushOtherMode() {
    if (otherModeStackSize >= kStack) return;
    otherModeStack[otherModeStackSize] = otherModeStack[otherModeStackSize - 1];
    ++otherModeStackSize;
}

void RSP::popOtherMode() {
    if (otherModeStackSize <= 1) return;
    --otherModeStackSize;
    // The rdp was given the mode of the level just removed, so the restored one must be sent
    // again. A push keeps the mode and needs no such call.
    state->rdp->setOtherMode(otherMode().high, otherMode().low);
}

void RSP::pushGeometryMode() {
    if (geometryModeStackSize >= kStack) return;
    geometryModeStack[geometryModeStackSize] = geometryModeStack[geometryModeStackSize - 1];
    ++geometryModeStackSize;
}

void RSP::popGeometryMode() {
    if (geometryModeStackSize <= 1) return;
    --geometryModeStackSize;
    state->setDirty(GeometryMode);
}

// Must follow each change of extendedMatrix, as the product, its upper 3x3 part and its inverse
// are all derived from the pair. The first matrix acts before the second.
void RSP::recomputeExtendedProduct() {
    extendedProduct = hlsl::mul(extendedMatrix[0], extendedMatrix[1]);
    extendedRotation = float3x3(float3(extendedProduct[0][0], extendedProduct[0][1], extendedProduct[0][2]),
                                float3(extendedProduct[1][0], extendedProduct[1][1], extendedProduct[1][2]),
                                float3(extendedProduct[2][0], extendedProduct[2][1], extendedProduct[2][2]));
    invExtendedProduct = hlsl::inverse(extendedProduct);
}

void RSP::setExtendedMatrix(bool second, uint32_t address) {
    const uint8_t* data = state->fromRDRAM(fromSegmentedMasked(address), 64);
    if (data == nullptr) return;
    const int i = second ? 1 : 0;
    std::memcpy(&extendedMatrix[i], data, 64);
    invExtendedMatrix[i] = hlsl::inverse(extendedMatrix[i]);
    recomputeExtendedProduct();
    // Raised once the product is rebuilt, so that values based on the old one count as out of
    // date, lights and look-at vectors included.
    projectionChanged = modelViewProjChanged = lightsChanged = lookAtChanged = true;
}

// Works in two ways. Without edit, id names the group and the settings go to the top of the chosen
// stack, after an optional push. With edit, id is the address of a matrix, and the groups already
// recorded for it in the current workload are changed instead; the stacks stay as they are.
void RSP::setTransformGroup(uint32_t id, bool push, bool projection, const TransformGroup& settings, bool edit) {
    if (!edit) {
        GroupStack& g = projection ? projectionGroups : modelViewGroups;
        // On a full stack the size stays put and the record below replaces the current top.
        if (push && g.size < kGroupStack) ++g.size;
        TransformGroup record = settings;
        record.id = id;
        g.records[g.size - 1] = record;
        g.dirty = true;
        return;
    }
    Workload& w = state->workload();
    const uint32_t address = fromSegmentedMasked(id);
    // One address can map to several recorded matrices, and each is looked at in turn.
    auto range = w.matrixAddressMap.equal_range(address);
    for (auto it = range.first; it != range.second; ++it) {
        const uint32_t n = it->second;
        uint32_t recordIndex;
        if (projection && n < w.drawData.viewGroupIndices.size())
            recordIndex = w.drawData.viewGroupIndices[n];
        else if (n < w.drawData.worldGroupIndices.size())
            recordIndex = w.drawData.worldGroupIndices[n];
        else
            continue;
        if (recordIndex >= w.drawData.groupRecords.size()) continue;
        TransformGroup& r = w.drawData.groupRecords[recordIndex];
        // Only groups recorded as editable may change. The new settings replace this field too, so
        // they decide whether a further edit is accepted.
        if (r.editable != 1) continue;
        // The id is saved across the copy because the one passed in is an address here, not a
        // group id.
        const uint32_t keepId = r.id;
        r = settings;
        r.id = keepId;
    }
}

// Removes up to count levels but never the base one. The stack is marked dirty only when a level
// goes.
void RSP::popTransformGroups(uint8_t count, bool projection) {
    GroupStack& g = projection ? projectionGroups : modelViewGroups;
    for (uint32_t i = 0; i < count; ++i) {
        if (g.size <= 1) break;
        --g.size;
        g.dirty = true;
    }
}

}  // namespace dravix
