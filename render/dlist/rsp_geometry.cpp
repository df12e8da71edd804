// Vertex loads, vertex modification, depth branches, triangles and projections of the geometry
// state. Everything is appended to the workload at the ring's write cursor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/dlist/rsp.h"
#include "render/dlist/state.h"
#include "render/dlist/ui_tags.h"

namespace dravix {

namespace {
// Turns guest vertex records into workload vertices, and slot numbers into triangles that refer to
// them. The load methods decode their own record layout into the 16-byte slots and hand over to
// commonLoad, which writes pending state records first, then the per-vertex arrays, then the
// transformed positions. Those arrays run in parallel, so every path that adds a vertex must
// extend all of them. Triangles, branches and edits go through vertexIndices, and the screen
// positions computed at load time serve culling, draw bounds and the depth branch.
int16_t s16At(const uint8_t* record, unsigned k) {
    // Halfwords are swapped within each 32-bit word: offset 0 is found at bytes 2 and 3, offset 2
    // at bytes 0 and 1.
    const uint8_t* p = record + (k ^ 2);
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}
// Bytes are reversed within each word, so offset 12 is read from byte 15.
uint8_t u8At(const uint8_t* record, unsigned k) { return record[k ^ 3]; }
// A load may end exactly at the last slot: 32 vertices fit from slot 224 but not from slot 225.
bool loadFits(uint32_t count, uint32_t first) { return first <= 255 && first + count <= 256; }
}  // namespace

void RSP::setVertex(uint32_t address, uint32_t count, uint32_t first) {
    if (!loadFits(count, first)) return;
    const uint32_t a = fromSegmentedMasked(address);
    // The size is widened to 64 bits before the multiplication so that it cannot wrap. The null
    // test comes before the copy, which leaves the slots untouched when the range cannot be read.
    const uint8_t* src = state->fromRDRAM(a, uint64_t{count} * 16);
    if (src == nullptr) return;
    std::memcpy(vertices[first], src, size_t{count} * 16);
    commonLoad(a, count, first, 16, true);
}

void RSP::setVertexPD(uint32_t address, uint32_t count, uint32_t first) {
    if (!loadFits(count, first)) return;
    uint32_t a = fromSegmentedMasked(address);
    // Without an extended address, the segment is applied here and the result is rounded down to a
    // multiple of 4. With segments[6] at 0x200000, address 0x06001002 becomes 0x201000.
    if (!(state->extended.extendedAddressing && (address & 0x80000000u)))
        a = ((address & 0xFFFFFF) + segments[(address >> 24) & 0xF]) & 0xFFFFFC;
    const RdramView& r = state->rdram;
    if (!r.contains(a, uint64_t{count} * 12)) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = a + i * 12;
        uint8_t* slot = vertices[first + i];
        // Writes a halfword where s16At will look for it, so the 12-byte records end up in the
        // same slot layout as the 16-byte ones. Offset 6 is not filled and keeps its former
        // content; commonLoad does not read it.
        auto putHalf = [&](unsigned k, uint16_t value) {
            slot[k ^ 2] = static_cast<uint8_t>(value);
            slot[(k ^ 2) + 1] = static_cast<uint8_t>(value >> 8);
        };
        putHalf(0, r.half(v + 0));
        putHalf(2, r.half(v + 2));
        putHalf(4, r.half(v + 4));
        putHalf(8, r.half(v + 8));
        putHalf(10, r.half(v + 10));
        // The record holds a byte offset into a separate colour table instead of the colour
        // itself, so vertexColorBase must be set before the load.
        const uint32_t colorAddress = vertexColorBase + r.byte(v + 7);
        for (unsigned k = 0; k < 4; ++k) slot[(12 + k) ^ 3] = r.byte(colorAddress + k);
    }
    commonLoad(a, count, first, 12, true);
}

void RSP::setVertexExtended(uint32_t address, uint32_t count, uint32_t first) {
    if (!loadFits(count, first)) return;
    const uint32_t a = fromSegmentedMasked(address);
    const uint8_t* src = state->fromRDRAM(a, uint64_t{count} * 24);
    if (src == nullptr) return;
    DrawData& d = state->workload().drawData;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = src + i * 24;
        // The second position, at offset 16, is subtracted from the current one to get the motion:
        // 100 now and 90 there give 10. These entries are appended in slot order, which matches
        // the positions commonLoad adds afterwards.
        d.velFloats.push_back(static_cast<float>(s16At(rec, 0) - s16At(rec, 16)));
        d.velFloats.push_back(static_cast<float>(s16At(rec, 2) - s16At(rec, 18)));
        d.velFloats.push_back(static_cast<float>(s16At(rec, 4) - s16At(rec, 20)));
        d.tcVelFloats.push_back(0.0f);
        d.tcVelFloats.push_back(0.0f);
        std::memcpy(vertices[first + i], rec, 16);
    }
    // The deltas are already in place, so addDeltas is false; passing true would append a second
    // set and shift all later vertices against their deltas.
    commonLoad(a, count, first, 24, false);
}

void RSP::setVertexExtension(bool enabled, uint32_t slot, uint32_t tableAddress, uint32_t baseAddress) {
    if (slot > 1) return;
    vertexExtensions[slot] = VertexExtension{tableAddress, baseAddress, enabled};
}

// The order of the stages matters. Groups come before the transforms that store their index, and
// the projection and the light, fog and look-at records come before the vertices stamped with
// them. Position replacement comes before the transform to the screen.
void RSP::commonLoad(uint32_t loadAddress, uint32_t count, uint32_t first, uint32_t stride, bool addDeltas) {
    Workload& w = state->workload();
    DrawData& d = w.drawData;
    const uint32_t gm = geometryMode();

    if (modelViewGroups.dirty) {
        curModelViewGroupIndex = static_cast<uint32_t>(d.groupRecords.size());
        d.groupRecords.push_back(modelViewGroups.records[modelViewGroups.size - 1]);
        modelViewGroups.dirty = false;
    }
    bool newWorld = false;
    // modelViewProjMatrix has to be current before the end of this method, where it transforms the
    // new positions.
    if (modelViewProjChanged) {
        computeModelViewProj();
        curWorldIndex = static_cast<uint16_t>(d.worldTransforms.size());
        d.worldTransforms.push_back(hlsl::mul(modelTop(), extendedProduct));
        newWorld = true;
    } else if (modelViewProjInserted) {
        // An inserted matrix is already the full product, so the world part is recovered by
        // multiplying with the inverse view-projection: M * VP * inverse(VP) gives M. The flag is
        // cleared first, so later loads reuse the same world transform.
        modelViewProjInserted = false;
        ProjectionLevel& level = projectionTop();
        if (!invViewProjValid) {
            level.invViewProjMatrix = hlsl::inverse(level.viewProjMatrix);
            invViewProjValid = true;
        }
        curWorldIndex = static_cast<uint16_t>(d.worldTransforms.size());
        d.worldTransforms.push_back(hlsl::mul(hlsl::mul(modelViewProjMatrix, level.invViewProjMatrix), extendedProduct));
        newWorld = true;
    }
    // These arrays run parallel to worldTransforms and need exactly one entry for each new
    // transform. worldFirstVertices takes the vertex count before this load, which is the first
    // vertex using the transform.
    if (newWorld) {
        const uint32_t transformIndex = static_cast<uint32_t>(d.worldGroupIndices.size());
        d.worldGroupIndices.push_back(curModelViewGroupIndex);
        d.worldSegmentedAddresses.push_back(modelMatrixSegmentedAddressStack[modelMatrixStackSize - 1]);
        d.worldPhysicalAddresses.push_back(modelMatrixPhysicalAddressStack[modelMatrixStackSize - 1]);
        d.worldFirstVertices.push_back(static_cast<uint32_t>(d.worldIndices.size()));
        w.matrixAddressMap.emplace(modelMatrixPhysicalAddressStack[modelMatrixStackSize - 1], transformIndex);
    }

    // Work collected so far is flushed before the new projection is added, since it belongs to the
    // old one. Afterwards curViewProjIndex is right for the stamps below.
    if (projectionIndex < 0 || projectionChanged || viewportChanged) {
        state->flush();
        addCurrentProjection(projectionType());
    }

    uint16_t stampLight = 0;
    uint8_t stampLightCount = 0;
    if (gm & 0x00020000) {
        if (lightsChanged) {
            lightRecordIndex = static_cast<uint32_t>(d.rspLights.size());
            // The set has one record more than lightCount, and the loop below includes that last
            // index: a count of 2 writes records 0, 1 and 2.
            lightSetSize = lightCount + 1;
            const GBI* gbi = state->currentGBI();
            // Point lights need both support in the current GBI and the mode bit. Even then a
            // record with a zero byte at offset 3 is treated as directional.
            const bool pointCapable = gbi != nullptr && gbi->pointLighting && (gm & 0x00400000);
            for (uint32_t i = 0; i <= lightCount && i < static_cast<uint32_t>(kLightSlots); ++i) {
                const uint8_t* l = lights[i];
                RSPLight out;
                if (pointCapable && u8At(l, 3) != 0) {
                    out.posDir[0] = s16At(l, 8);
                    out.posDir[1] = s16At(l, 10);
                    out.posDir[2] = s16At(l, 12);
                    out.kc = u8At(l, 3);
                    out.kl = u8At(l, 7);
                    out.kq = u8At(l, 14);
                } else {
                    // A direction is three signed bytes and is turned by extendedRotation, whereas
                    // a point light's position above is stored as it is.
                    const float3 dir(static_cast<int8_t>(u8At(l, 8)), static_cast<int8_t>(u8At(l, 9)),
                                     static_cast<int8_t>(u8At(l, 10)));
                    const float3 rotated = hlsl::mul(dir, extendedRotation);
                    out.posDir[0] = rotated.x;
                    out.posDir[1] = rotated.y;
                    out.posDir[2] = rotated.z;
                }
                for (int c = 0; c < 3; ++c) {
                    out.col[c] = u8At(l, c) / 255.0f;
                    out.colc[c] = u8At(l, 4 + c) / 255.0f;
                }
                d.rspLights.push_back(out);
            }
            state->setDirty(Lights);
            lightsChanged = false;
        }
        stampLight = static_cast<uint16_t>(lightRecordIndex);
        stampLightCount = static_cast<uint8_t>(lightSetSize);
    }
    uint16_t stampFog = 0;
    if (gm & 0x00010000) {
        if (fogChanged) {
            fogRecordIndex = static_cast<uint32_t>(d.rspFogs.size());
            d.rspFogs.push_back(RSPFog{fogMul, fogOffset});
            fogChanged = false;
        }
        // Stored plus one so that 0 can mean no fog: record 0 is stamped as 1.
        stampFog = static_cast<uint16_t>(fogRecordIndex + 1);
    }
    uint16_t stampLookAt = 0;
    if ((gm & 0x00060000) == 0x00060000) {
        if (lookAtChanged) {
            lookAtRecordIndex = static_cast<uint32_t>(d.rspLookAts.size());
            const float3 x = hlsl::mul(lookAt[0], extendedRotation);
            const float3 y = hlsl::mul(lookAt[1], extendedRotation);
            d.rspLookAts.push_back(RSPLookAt{{x.x, x.y, x.z}, {y.x, y.y, y.z}});
            lookAtChanged = false;
        }
        // Bit 0 marks the stamp as present, bit 1 copies mode bit 19 and the record index starts
        // at bit 2. Record 3 gives 15 with the mode bit set and 13 without it.
        stampLookAt = static_cast<uint16_t>((lookAtRecordIndex << 2) | ((gm >> 18) & 2) | 1);
    }

    // Taken before anything is appended, so slot i maps to base + i - first. With base 100 and
    // first 8, slot 10 becomes vertex 102.
    const uint32_t base = static_cast<uint32_t>(d.worldIndices.size());
    for (uint32_t i = first; i < first + count; ++i) {
        const uint8_t* v = vertices[i];
        d.posFloats.push_back(s16At(v, 0));
        d.posFloats.push_back(s16At(v, 2));
        d.posFloats.push_back(s16At(v, 4));
        for (unsigned k = 12; k < 16; ++k) d.colBytes.push_back(u8At(v, k));
        d.viewProjIndices.push_back(curViewProjIndex);
        d.worldIndices.push_back(curWorldIndex);
        d.fogIndices.push_back(stampFog);
        d.lightIndices.push_back(stampLight);
        d.lightCounts.push_back(stampLightCount);
        d.lookAtIndices.push_back(stampLookAt);
        vertexIndices[i] = base + i - first;
        // The slot now names a fresh vertex that no triangle refers to, so it may be edited in
        // place again.
        usedVertices.reset(i);
        if (addDeltas) {
            d.velFloats.insert(d.velFloats.end(), {0.0f, 0.0f, 0.0f});
            d.tcVelFloats.insert(d.tcVelFloats.end(), {0.0f, 0.0f});
        }
    }

    // Vertex extensions replace positions (slot 0) or position deltas (slot 1) from a table laid
    // out like the vertex array; loads below the base or past the image change nothing.
    for (int slot = 0; slot < 2; ++slot) {
        const VertexExtension& ext = vertexExtensions[slot];
        if (!ext.enabled) continue;
        const uint32_t table = fromSegmentedMasked(ext.tableAddress);
        const uint32_t baseAddress = fromSegmentedMasked(ext.baseAddress);
        if (loadAddress < baseAddress) continue;
        std::vector<float>& target = slot == 0 ? d.posFloats : d.velFloats;
        for (uint32_t k = 0; k < count; ++k) {
            // The distance from the base, counted in vertices, picks the table entry. A load 0x40
            // bytes above the base with stride 16 starts at entry 4, which is 48 bytes into the
            // table.
            const uint64_t entry = uint64_t{(loadAddress - baseAddress) / stride} + k;
            const uint64_t at = table + entry * 12;
            if (!state->rdram.contains(at, 12)) continue;
            for (int c = 0; c < 3; ++c) {
                const uint32_t word = state->rdram.word(at + 4 * c);
                float f;
                // The guest word holds the bits of a float, so they are copied rather than
                // converted.
                std::memcpy(&f, &word, 4);
                target[(size_t{base} + k) * 3 + c] = f;
            }
        }
    }

    const RSPViewport& vp = viewportTop();
    for (uint32_t k = 0; k < count; ++k) {
        const size_t p = (size_t{base} + k) * 3;
        const float4 clip = hlsl::mul(float4(d.posFloats[p], d.posFloats[p + 1], d.posFloats[p + 2], 1.0f), modelViewProjMatrix);
        d.worldPosFloats.push_back(clip);
        const float sx = clip.x / clip.w * vp.scale[0] + vp.translate[0];
        // Dividing by -w flips the vertical axis, as screen y grows downwards. With y / w of 0.5,
        // scale 120 and translate 120 the result is 60.
        const float sy = clip.y / -clip.w * vp.scale[1] + vp.translate[1];
        const float sz = clip.z / clip.w * vp.scale[2] + vp.translate[2];
        d.screenPosFloats.push_back(float4(sx, sy, sz, 0.0f));
    }
    for (uint32_t i = first; i < first + count; ++i) {
        // With both mode bits set, the raw scale is stored in place of coordinates; the look-at
        // stamp written above uses the same condition and tells the two cases apart.
        if ((gm & 0x00060000) == 0x00060000) {
            d.tcFloats.push_back(static_cast<float>(texture.scaleS));
            d.tcFloats.push_back(static_cast<float>(texture.scaleT));
        } else {
            // The factor is 1/32 for the five fraction bits of the coordinate times 1/65536 for
            // the scale. A coordinate of 1024 with scale 0x8000 gives 16.
            constexpr float k = 1.0f / 2097152.0f;
            d.tcFloats.push_back(s16At(vertices[i], 8) * static_cast<float>(texture.scaleS) * k);
            d.tcFloats.push_back(s16At(vertices[i], 10) * static_cast<float>(texture.scaleT) * k);
        }
    }
}

namespace {
// Appends a copy of one vertex's values, where per is the number of values each vertex has in that
// array. Pushing an element of the same vector is allowed by the standard even when the vector has
// to grow.
template <typename T>
void duplicate(std::vector<T>& v, size_t index, size_t per) {
    for (size_t k = 0; k < per; ++k) v.push_back(v[index * per + k]);
}
}  // namespace

void RSP::modifyVertex(uint16_t slot, uint16_t attribute, uint32_t value) {
    if (slot >= 256) return;
    DrawData& d = state->workload().drawData;
    // A slot not loaded into this frame names no vertex of it.
    if (vertexIndices[slot] >= d.vertexCount()) return;
    // Triangles already drawn refer to the old vertex and must keep its values, so the slot moves
    // to a copy before the edit. Every per-vertex array has to be duplicated here; missing one
    // would shift it against the others for all later vertices.
    if (usedVertices.test(slot)) {
        const size_t v = vertexIndices[slot];
        duplicate(d.posFloats, v, 3);
        duplicate(d.velFloats, v, 3);
        duplicate(d.tcFloats, v, 2);
        duplicate(d.tcVelFloats, v, 2);
        duplicate(d.colBytes, v, 4);
        duplicate(d.viewProjIndices, v, 1);
        duplicate(d.worldIndices, v, 1);
        duplicate(d.fogIndices, v, 1);
        duplicate(d.lightIndices, v, 1);
        duplicate(d.lightCounts, v, 1);
        duplicate(d.lookAtIndices, v, 1);
        duplicate(d.worldPosFloats, v, 1);
        duplicate(d.screenPosFloats, v, 1);
        vertexIndices[slot] = static_cast<uint32_t>(d.worldIndices.size() - 1);
        usedVertices.reset(slot);
    }
    const uint32_t v = vertexIndices[slot];
    switch (attribute) {
        case 0x10:
            d.colBytes[v * 4 + 0] = static_cast<uint8_t>(value >> 24);
            d.colBytes[v * 4 + 1] = static_cast<uint8_t>(value >> 16);
            d.colBytes[v * 4 + 2] = static_cast<uint8_t>(value >> 8);
            d.colBytes[v * 4 + 3] = static_cast<uint8_t>(value);
            // The new colour replaces the shaded result, so the light and fog stamps are reset to
            // their "none" values.
            d.fogIndices[v] = 0;
            d.lightIndices[v] = 0;
            d.lightCounts[v] = 0;
            break;
        case 0x14:
            // Coordinates have five fraction bits, so 0x0040 becomes 2.0. Clearing the look-at
            // stamp makes these count as plain coordinates.
            d.tcFloats[v * 2 + 0] = static_cast<int16_t>(value >> 16) / 32.0f;
            d.tcFloats[v * 2 + 1] = static_cast<int16_t>(value & 0xFFFF) / 32.0f;
            d.lookAtIndices[v] = 0;
            break;
        case 0x18:
            // The low bit of the first word tells the kind of edit: vertex 7 is recorded as 14 for
            // x and y, and as 15 for z below.
            d.modifyPosUints.insert(d.modifyPosUints.end(), {v * 2, value});
            // Screen x and y come in quarter pixels, so 0x0140 becomes 80.0.
            d.screenPosFloats[v].x = static_cast<int16_t>(value >> 16) * 0.25f;
            d.screenPosFloats[v].y = static_cast<int16_t>(value) * 0.25f;
            break;
        case 0x1C:
            d.modifyPosUints.insert(d.modifyPosUints.end(), {v * 2 + 1, value});
            d.screenPosFloats[v].z = static_cast<int32_t>(value) * (1.0f / 65536.0f);
            break;
        default: break;
    }
}

void RSP::branchTo(uint32_t address, DisplayList** dl) {
    *dl = state->branchCursor(fromSegmentedMasked(address));
}

// When the branch is not taken, *dl stays as it is and the list goes on. A slot without a vertex
// in this workload does not branch unless branching is forced.
void RSP::branchZ(uint32_t address, uint32_t slot, uint32_t compare, DisplayList** dl) {
    bool taken = state->presentationSettings().forceBranch || forceBranch;
    if (!taken) {
        const DrawData& d = state->workload().drawData;
        const uint32_t v = vertexIndices[slot & 255];
        // The comparison is strict. With a screen z of 0.5 the limit is 512, so a compare value of
        // 0x02000000 (512.0) does not branch and 0x02010000 (513.0) does.
        if (v < d.screenPosFloats.size()) taken = compare * (1.0f / 65536.0f) > d.screenPosFloats[v].z * 1024.0f;
    }
    if (taken) branchTo(address, dl);
}

void RSP::branchW(uint32_t address, uint32_t slot, uint32_t compare, DisplayList** dl) {
    bool taken = state->presentationSettings().forceBranch || forceBranch;
    if (!taken) {
        const DrawData& d = state->workload().drawData;
        const uint32_t v = vertexIndices[slot & 255];
        // Here the integer is compared directly with clip-space w, with no fixed-point scaling.
        if (v < d.worldPosFloats.size()) taken = static_cast<float>(compare) > d.worldPosFloats[v].w;
    }
    if (taken) branchTo(address, dl);
}

// Adds a projection to the current framebuffer pair. When neither matrix nor viewport has changed,
// for instance when just the type differs, the transforms already written are reused through
// curViewProjIndex.
void RSP::addCurrentProjection(uint32_t type) {
    Workload& w = state->workload();
    DrawData& d = w.drawData;
    if (projectionGroups.dirty) {
        curProjectionGroupIndex = static_cast<uint32_t>(d.groupRecords.size());
        d.groupRecords.push_back(projectionGroups.records[projectionGroups.size - 1]);
        projectionGroups.dirty = false;
    }
    if (projectionChanged || viewportChanged) {
        ProjectionLevel& level = projectionTop();
        curViewProjIndex = static_cast<uint16_t>(d.viewTransforms.size());
        // The size is read before the pushes below, so it is the index the new view entry will
        // get. The arrays that follow receive their entries together and must stay in step.
        w.matrixAddressMap.emplace(level.physicalAddress, static_cast<uint32_t>(d.viewGroupIndices.size()));
        d.viewTransforms.push_back(hlsl::mul(invExtendedMatrix[0], level.viewMatrix));
        d.projTransforms.push_back(hlsl::mul(invExtendedMatrix[1], level.projMatrix));
        d.viewProjTransforms.push_back(hlsl::mul(invExtendedProduct, level.viewProjMatrix));
        d.viewGroupIndices.push_back(curProjectionGroupIndex);
        d.rspViewports.push_back(viewportTop());
        d.transformWords.push_back(viewportOriginStack[viewportStackSize - 1]);
        d.viewportCorners.insert(d.viewportCorners.end(), {clipRatio[0], clipRatio[1], clipRatio[2], clipRatio[3]});
        projectionChanged = false;
        viewportChanged = false;
    }
    projectionIndex = static_cast<int32_t>(w.currentFramebufferPair().addProjection(curViewProjIndex, type));
}

// With raw set, a, b and c are workload vertex indices; otherwise they are slots. Culled triangles
// are still stored and counted, except when both faces are culled, and merely leave the draw
// rectangles alone.
void RSP::drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool raw) {
    const uint32_t gm = geometryMode();
    if (cullBothMask != 0 && (gm & cullBothMask) == cullBothMask) return;
    Workload& w = state->workload();
    DrawData& d = w.drawData;
    uint32_t idx[3];
    if (raw) {
        idx[0] = a, idx[1] = b, idx[2] = c;
    } else {
        idx[0] = vertexIndices[a & 255], idx[1] = vertexIndices[b & 255], idx[2] = vertexIndices[c & 255];
    }
    // A vertex not loaded into this frame (after a reset or the frame's end) cannot be drawn.
    const size_t vertexCount = d.vertexCount();
    if (idx[0] >= vertexCount || idx[1] >= vertexCount || idx[2] >= vertexCount) return;

    // Has to come first, because the projection test below asks the current framebuffer pair.
    state->rdp->checkFramebufferPair();
    const uint32_t type = projectionType();
    if (!w.currentFramebufferPair().isLastProjection(curViewProjIndex, type)) {
        state->flush();
        addCurrentProjection(type);
    }
    DrawCall& call = state->drawCall;
    const uint32_t tag = currentUiTag();
    // A draw call carries a single tag, so triangles collected under another tag are flushed
    // before the new one is set.
    if (call.triangleCount > 0 && call.uiTag != tag) state->flush();
    call.uiTag = tag;
    if (call.textureOn != texture.on || call.textureTile != texture.tile || call.textureLevels != texture.levels) {
        call.textureOn = texture.on;
        call.textureTile = texture.tile;
        call.textureLevels = texture.levels;
        state->setDirty(Texture);
    }
    if (state->flushIfDirty()) state->updateDrawCall();
    // When front faces alone are culled, swapping two corners reverses the winding, so one sign
    // test further down serves both culling modes.
    if ((gm & cullBothMask) == cullFrontMask && cullFrontMask != 0) std::swap(idx[0], idx[2]);
    if (!raw) {
        // Slots follow the swap of the winding.
        usedVertices.set(a & 255);
        usedVertices.set(b & 255);
        usedVertices.set(c & 255);
    }
    for (uint32_t v : idx) {
        state->rdp->extendCallTileBounds(d.tcFloats[size_t{v} * 2], d.tcFloats[size_t{v} * 2 + 1]);
        d.faceIndices.push_back(v);
        // Tracks the range of world transforms that the call's vertices use.
        call.minModelMatrix = std::min(call.minModelMatrix, d.worldIndices[v]);
        call.maxModelMatrix = std::max(call.maxModelMatrix, d.worldIndices[v]);
    }
    bool visible = true;
    if (gm & cullBothMask) {
        const float4& p0 = d.screenPosFloats[idx[0]];
        const float4& p1 = d.screenPosFloats[idx[1]];
        const float4& p2 = d.screenPosFloats[idx[2]];
        // The sign of this product gives the winding. Corners (0,0), (0,10), (10,0) give 100 and
        // are visible; with the first and last swapped the result is -100. A NaN position compares
        // false and counts as not visible.
        const float cross = (p1.y - p0.y) * (p2.x - p0.x) - (p2.y - p0.y) * (p1.x - p0.x);
        visible = cross >= 0.0f;
    }
    const FixedRect& scissor = state->rdp->scissorTop();
    if (visible && !scissor.isNull()) {
        FramebufferPair& pair = w.currentFramebufferPair();
        pair.scissorRect.merge(scissor);
        FixedRect bounds;
        auto toFixed = [](float v) -> int32_t {
            // A w of zero at load time can leave NaN or infinity in the screen position, and
            // converting those to an integer is undefined. NaN becomes 0 and the rest is clamped
            // to a range that fits.
            if (!(v == v)) return 0;
            const double x = std::clamp(static_cast<double>(v), -536870912.0, 536870911.0);
            return static_cast<int32_t>(x);
        };
        for (uint32_t v : idx) {
            const float4& p = d.screenPosFloats[v];
            // Bounds are in quarter pixels. The upper left is truncated and the lower right is
            // rounded up to a whole pixel first: x of 10.3 gives 41 on the left and 44 on the
            // right.
            bounds.ulx = std::min(bounds.ulx, toFixed(p.x * 4.0f));
            bounds.uly = std::min(bounds.uly, toFixed(p.y * 4.0f));
            bounds.lrx = std::max(bounds.lrx, toFixed(std::ceil(p.x) * 4.0f));
            bounds.lry = std::max(bounds.lry, toFixed(std::ceil(p.y) * 4.0f));
        }
        const RSPViewport& vp = viewportTop();
        auto edge = [&](float t, int16_t ratio, float s) {
            const double v = std::clamp(static_cast<double>((t - ratio * s) * 4.0f), -536870912.0, 536870911.0);
            return static_cast<int32_t>(std::lround(v));
        };
        const int32_t L = edge(vp.translate[0], clipRatio[0], vp.scale[0]);
        const int32_t T = edge(vp.translate[1], clipRatio[1], vp.scale[1]);
        const int32_t R = edge(vp.translate[0], clipRatio[2], vp.scale[0]);
        const int32_t B = edge(vp.translate[1], clipRatio[3], vp.scale[1]);
        // A negative viewport scale swaps the edges, so they are sorted before the rectangle is
        // built.
        const FixedRect box(std::min(L, R), std::min(T, B), std::max(L, R), std::max(T, B));
        const FixedRect r = FixedRect::intersection(box, FixedRect::intersection(scissor, bounds));
        if (!r.isNull()) {
            pair.drawRect.merge(r);
            // Bit 0x20 is the depth-update bit; without it the triangle writes no depth and the
            // depth rectangle need not grow.
            if (otherMode().low & 0x20) pair.depthRect.merge(r);
        }
    }
    ++call.triangleCount;
}

// Draws a triangle with all three corners on one vertex to carry the test. Marking the state dirty
// on both sides keeps the mode to this draw. The workload index is saved so that endVertexTestZ
// finds the same vertex even if the slot is reloaded in between.
void RSP::vertexTestZ(uint8_t slot) {
    vertexTestZMode = 1;
    vertexTestZIndex = vertexIndices[slot];
    state->setDirty(Extended);
    drawIndexedTri(slot, slot, slot);
    vertexTestZMode = 0;
    state->setDirty(Extended);
}

void RSP::endVertexTestZ() {
    vertexTestZMode = 2;
    state->setDirty(Extended);
    // The saved value is a workload index and not a slot, hence raw. It must come from a
    // vertexTestZ call in the same workload.
    drawIndexedTri(vertexTestZIndex, vertexTestZIndex, vertexTestZIndex, true);
    vertexTestZMode = 0;
    state->setDirty(Extended);
}

}  // namespace dravix
