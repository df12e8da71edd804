// The four interpolation groups of a drawn frame and their uploads.
#include "render/core/interpolation_context.h"

#include <algorithm>
#include <cmath>

#include "render/core/transform_interpolation.h"
#include "render/core/transform_matcher.h"
#include "render/core/workload_queue.h"

namespace dravix {

using hlsl::float4x4;

namespace {

// The transform word a projection must carry to be corrected automatically or taken for a
// split-screen half. A group's explicit aspect setting does not look at it.
constexpr uint16_t kCentredOrigin = 0x800;

// Element 0 of every row: the x terms of a row-vector projection.
float4x4 scaledX(float4x4 m, float factor) {
    // With row vectors, clip x is the sum of each component times its row's x, so this scales clip
    // x alone: a factor of 0.75 narrows the picture about its centre and leaves y, z and w as they
    // were.
    for (int row = 0; row < 4; ++row) m[row].x *= factor;
    return m;
}

// The viewport of a projection transform as a rectangle in 10.2 units.
FixedRect viewportRect(const DrawData& d, uint32_t ti) {
    // Requires hasViewport to hold for ti. Corners are given in units of the viewport scale and
    // subtracted from its translation: translate 160, scale 160 and corners 1 and -1 give x 0 and
    // 320, or 0 and 1280 after the factor of 4. Either corner may come first, hence the min and
    // max below.
    const RSPViewport& vp = d.rspViewports[ti];
    const int16_t* k = &d.viewportCorners[size_t(ti) * 4];
    const long x0 = lroundf((vp.translate[0] - float(k[0]) * vp.scale[0]) * 4.0f);
    const long y0 = lroundf((vp.translate[1] - float(k[1]) * vp.scale[1]) * 4.0f);
    const long x1 = lroundf((vp.translate[0] - float(k[2]) * vp.scale[0]) * 4.0f);
    const long y1 = lroundf((vp.translate[1] - float(k[3]) * vp.scale[1]) * 4.0f);
    return FixedRect(int32_t(std::min(x0, x1)), int32_t(std::min(y0, y1)), int32_t(std::max(x0, x1)),
                     int32_t(std::max(y0, y1)));
}

// Each transform owns four consecutive corner values, so the last of them must exist as well as
// the viewport itself.
bool hasViewport(const DrawData& d, uint32_t ti) {
    return ti < d.rspViewports.size() && size_t(ti) * 4 + 3 < d.viewportCorners.size();
}

// A perspective camera drawing one half of a full 320-pixel screen side by side with another.
bool isSplitScreenHalf(const DrawData& d, const FramebufferPair& pair, const Projection& e, uint16_t origin,
                       float aspectScale) {
    const uint32_t ti = e.transformIndex;
    if (!e.usesRSP() || e.type != Perspective || origin != kCentredOrigin || aspectScale <= 1.01f) return false;
    if (!(pair.scissorRect == FixedRect(0, 0, 1280, 960)) || !hasViewport(d, ti)) return false;
    const FixedRect& s = e.scissorRect;
    if (s.uly != 0 || s.lry != 960) return false;
    const RSPViewport& vp = d.rspViewports[ti];
    // The viewport is as wide as the whole screen and only the scissor cuts it to a half: scale
    // 160 about x 80 spans -80 to 240, of which 0 to 160 is drawn. The right half is the same
    // about x 240. Half a pixel of tolerance absorbs rounding.
    if (vp.scale[0] < 159.5f || vp.scale[0] > 160.5f) return false;
    const float tx = vp.translate[0];
    return (s.ulx == 0 && s.lrx == 640 && tx > 79.5f && tx < 80.5f) ||
           (s.ulx == 640 && s.lrx == 1280 && tx > 239.5f && tx < 240.5f);
}

template <typename T>
BufferUpload wholeVector(const std::vector<T>& values, size_t count, DrawBuffer& target) {
    // The upload refers to the vector's own storage, so the vector must not be resized before the
    // uploader has finished with it. Clamping the count keeps a vector shorter than expected from
    // being read past its end.
    return BufferUpload{values.data(), 0, std::min<uint64_t>(count, values.size()), sizeof(T),
                        glimra::RenderBufferFlag::STORAGE, {}, &target};
}

// Submits the group's list on its uploader; false when there was nothing to hand over.
bool submitGroup(const InterpolationContext& c, InterpolationUploads& group, bool evenWhenEmpty) {
    if (group.uploader == nullptr || (group.uploads.empty() && !evenWhenEmpty)) return false;
    group.uploader->submit(c.context, group.uploads);
    return true;
}

}  // namespace

// Null means the workload is drawn without blending. A caller uses the match's prevWorkloadIndex
// as an index with no further check, so a match may be marked valid only once that index is.
const WorkloadMatch* validMatch(const InterpolationContext& c, uint32_t slot) {
    if (c.previous == nullptr || c.current == nullptr || slot >= c.current->workloadMatches.size()) return nullptr;
    const WorkloadMatch& m = c.current->workloadMatches[slot];
    return m.valid ? &m : nullptr;
}

// Gives the factor for the x terms of a projection, decided in a fixed order: a split-screen half
// first, then the group's aspect setting, then the automatic test. For an aspectScale of 1.333 a
// corrected projection gets 0.75 and the others get 1.
float projectionAspectFactor(const DrawData& d, const FramebufferPair& pair, const Projection& e, float aspectScale) {
    const uint32_t ti = e.transformIndex;
    const uint16_t origin = ti < d.transformWords.size() ? d.transformWords[ti] : 0;
    // Tested first because the corrected results below divide by aspectScale.
    if (aspectScale == 0.0f) return 1.0f;
    // Halves need their own test: each covers only 640 of the 1280 units across, so the automatic
    // test, which wants the full scissor width, would turn them down.
    if (isSplitScreenHalf(d, pair, e, origin, aspectScale)) return 1.0f / aspectScale;
    uint8_t setting = 0;
    if (ti < d.viewGroupIndices.size() && d.viewGroupIndices[ti] < d.groupRecords.size()) {
        setting = d.groupRecords[d.viewGroupIndices[ti]].aspect;
    }
    bool correct = false;
    if (setting != 0) {
        // Setting 2 forces the correction and every other nonzero setting turns it off; 0, also
        // used when the transform has no group record, leaves it to the automatic test.
        correct = setting == 2;
    } else {
        // The automatic test corrects only what reaches both sides of the pair's scissor and is
        // wider than high. A full 1280 by 960 view qualifies, while an inset from 320 to 960 keeps
        // its shape. Cutting by the viewport catches a small view drawn under a full-screen
        // scissor.
        FixedRect r = e.scissorRect;
        if (e.usesRSP() && hasViewport(d, ti)) r = FixedRect::intersection(r, viewportRect(d, ti));
        correct = !r.isEmpty() && origin == kCentredOrigin && r.ulx <= pair.scissorRect.ulx &&
                  r.lrx >= pair.scissorRect.lrx && r.width(false, false) > r.height(false, false);
    }
    return correct ? 1.0f / aspectScale : 1.0f;
}

// Must run before uploadProjections, which sends the products computed here.
void interpolateProjections(const InterpolationContext& c) {
    // All workloads are seeded with their drawn matrices before any group runs. Transforms that no
    // group lists, or that a group skips, thus still have usable values, and no seeding can wipe a
    // group's result.
    for (uint32_t slot : c.current->workloadIndices) {
        DrawData& d = c.queue->workloads[slot].drawData;
        d.interpViewTransforms.assign(d.viewTransforms.begin(), d.viewTransforms.end());
        d.interpProjTransforms.assign(d.projTransforms.begin(), d.projTransforms.end());
        d.interpViewProjTransforms.assign(d.viewProjTransforms.begin(), d.viewProjTransforms.end());
        d.prevViewTransforms.assign(d.viewTransforms.begin(), d.viewTransforms.end());
        d.prevProjTransforms.assign(d.projTransforms.begin(), d.projTransforms.end());
        d.prevViewProjTransforms.assign(d.viewProjTransforms.begin(), d.viewProjTransforms.end());
    }
    const auto& perspective = c.current->perspectiveGroups;
    for (uint32_t j = 0; j < perspective.size(); ++j) interpolateProjectionGroup(c, perspective[j], j);
    // Orthographic groups count from 0 again, so an index alone does not identify a group; the
    // projection type checked with the free camera tells the two kinds apart.
    const auto& orthographic = c.current->orthographicGroups;
    for (uint32_t i = 0; i < orthographic.size(); ++i) interpolateProjectionGroup(c, orthographic[i], i);
}

// Computes view, projection and product for two instants, the interp arrays at currentWeight and
// the prev arrays at previousWeight. A reference that fails the range checks, or has a null
// scissor, is skipped and keeps its seeded matrices.
void interpolateProjectionGroup(const InterpolationContext& c, const std::vector<ProjectionRef>& group,
                                uint32_t groupIndex) {
    for (const ProjectionRef& ref : group) {
        if (ref.workloadIndex >= c.queue->workloads.size()) continue;
        Workload& w = c.queue->workloads[ref.workloadIndex];
        if (ref.fbPairIndex >= w.fbPairs.size() || ref.projectionIndex >= w.fbPairs[ref.fbPairIndex].projections.size()) {
            continue;
        }
        const FramebufferPair& pair = w.fbPairs[ref.fbPairIndex];
        const Projection& e = pair.projections[ref.projectionIndex];
        DrawData& d = w.drawData;
        const uint32_t ti = e.transformIndex;
        if (e.scissorRect.isNull() || ti >= d.viewTransforms.size() || ti >= d.projTransforms.size() ||
            ti >= d.interpViewTransforms.size()) {
            continue;
        }

        // The camera of the previous frame this one continues, when the match found one.
        const TransformInterpolation* record = nullptr;
        float4x4 prevView, prevProj;
        const WorkloadMatch* match = validMatch(c, ref.workloadIndex);
        // A workload under the free camera is never blended, since the previous frame's matrices
        // belong to the game's camera and not to that one.
        if (match != nullptr && !w.camera.enabled && ti < match->projectionRecords.size() &&
            match->projectionRecords[ti].matched) {
            const TransformInterpolation& r = match->projectionRecords[ti];
            // Blending starts from the matrices the previous workload was drawn with, not from its
            // interp arrays, so results do not build on earlier blends.
            const DrawData& p = c.queue->workloads[match->prevWorkloadIndex].drawData;
            if (r.prevIndex < p.viewTransforms.size() && r.prevIndex < p.projTransforms.size()) {
                record = &r;
                prevView = p.viewTransforms[r.prevIndex];
                prevProj = p.projTransforms[r.prevIndex];
            }
        }

        const float factor = projectionAspectFactor(d, pair, e, c.aspectScale);
        // Starting again from the drawn matrices matters when several projections share a
        // transform index: scaling the earlier result once more would turn a factor of 0.75 into
        // 0.5625.
        d.interpViewTransforms[ti] = d.viewTransforms[ti];
        d.interpProjTransforms[ti] = d.projTransforms[ti];
        d.interpViewProjTransforms[ti] = d.viewProjTransforms[ti];
        // The debugger's free camera takes over the perspective projections of its group.
        if (w.camera.enabled && e.type == Perspective && w.camera.flags == groupIndex) {
            d.interpViewTransforms[ti] = w.camera.viewMatrix;
            d.interpProjTransforms[ti] = w.camera.projMatrix;
        }
        // Applied after the camera override, so the free camera's projection gets the same
        // correction as the game's.
        d.interpProjTransforms[ti] = scaledX(d.interpProjTransforms[ti], factor);

        if (record != nullptr) {
            // These are copies because the calls below write into the very elements they are read
            // from.
            const float4x4 currentView = d.interpViewTransforms[ti];
            const float4x4 currentProj = d.interpProjTransforms[ti];
            // The previous projection takes this frame's factor, so both ends of the blend have
            // the same width and the picture does not stretch between them.
            const float4x4 previousProj = scaledX(prevProj, factor);
            record->interpolatePair(c.currentWeight, c.previousWeight, prevView, currentView, true,
                                    d.interpViewTransforms[ti], d.prevViewTransforms[ti]);
            // Without translation or rotation in the record the projection is not blended: both
            // instants use the current one, which interpProjTransforms already holds.
            if (record->translation || record->rotation) {
                d.interpProjTransforms[ti] = lerpMatrix(previousProj, currentProj, c.currentWeight);
                d.prevProjTransforms[ti] = lerpMatrix(previousProj, currentProj, c.previousWeight);
            } else {
                d.prevProjTransforms[ti] = currentProj;
            }
        } else {
            // With no previous camera both instants are the same, so the camera shows no motion.
            // Copying after the scaling also replaces the seeded matrices, which lack the aspect
            // factor.
            d.prevViewTransforms[ti] = d.interpViewTransforms[ti];
            d.prevProjTransforms[ti] = d.interpProjTransforms[ti];
        }
        // The products are rebuilt from the blended parts, view first for row vectors; the seeded
        // ones know nothing of the blend, the free camera or the aspect factor.
        d.interpViewProjTransforms[ti] = hlsl::mul(d.interpViewTransforms[ti], d.interpProjTransforms[ti]);
        d.prevViewProjTransforms[ti] = hlsl::mul(d.prevViewTransforms[ti], d.prevProjTransforms[ti]);
    }
}

// Sends the product for currentWeight only, for matched and unmatched workloads alike. The list is
// submitted even when empty, so false means there is no uploader.
bool uploadProjections(const InterpolationContext& c) {
    InterpolationUploads& group = c.queue->projectionData;
    group.uploads.clear();
    for (uint32_t slot : c.current->workloadIndices) {
        Workload& w = c.queue->workloads[slot];
        const DrawData& d = w.drawData;
        group.uploads.push_back(wholeVector(d.interpViewProjTransforms, d.viewProjTransforms.size(), w.drawBuffers[24]));
    }
    return submitGroup(c, group, true);
}

// Prepares each object's matrix at both weights and the inverse transpose that goes with it. Run
// it before uploadWorldTransforms, with the matches unchanged in between.
void interpolateWorldTransforms(const InterpolationContext& c) {
    for (uint32_t slot : c.current->workloadIndices) {
        DrawData& d = c.queue->workloads[slot].drawData;
        d.interpWorldTransforms.clear();
        d.prevWorldTransforms.clear();
        d.invTransposeWorldTransforms.clear();
        const WorkloadMatch* match = validMatch(c, slot);
        if (match == nullptr) {
            // Without a match the interp and prev arrays stay empty and the upload reads
            // worldTransforms instead, but the inverse transposes are needed either way.
            for (const float4x4& m : d.worldTransforms) d.invTransposeWorldTransforms.push_back(hlsl::inverseTranspose(m));
            continue;
        }
        const DrawData& p = c.queue->workloads[match->prevWorkloadIndex].drawData;
        for (size_t i = 0; i < d.worldTransforms.size(); ++i) {
            const float4x4& current = d.worldTransforms[i];
            const TransformInterpolation* r = i < match->worldRecords.size() ? &match->worldRecords[i] : nullptr;
            // An object with no usable partner in the previous frame takes its current matrix at
            // both instants, so it stands still rather than moving in from an unrelated place.
            // Pushing in both branches keeps the arrays parallel to worldTransforms.
            if (r != nullptr && r->matched && r->prevIndex < p.worldTransforms.size()) {
                const float4x4& previous = p.worldTransforms[r->prevIndex];
                float4x4 now, before;
                r->interpolatePair(c.currentWeight, c.previousWeight, previous, current, true, now, before);
                d.interpWorldTransforms.push_back(now);
                // Taken from the blended matrix, so that it agrees with the geometry drawn at this
                // instant.
                d.invTransposeWorldTransforms.push_back(hlsl::inverseTranspose(now));
                d.prevWorldTransforms.push_back(before);
            } else {
                d.interpWorldTransforms.push_back(current);
                d.prevWorldTransforms.push_back(current);
                d.invTransposeWorldTransforms.push_back(hlsl::inverseTranspose(current));
            }
        }
    }
}

bool uploadWorldTransforms(const InterpolationContext& c) {
    InterpolationUploads& group = c.queue->worldData;
    group.uploads.clear();
    for (uint32_t slot : c.current->workloadIndices) {
        Workload& w = c.queue->workloads[slot];
        const DrawData& d = w.drawData;
        const size_t n = d.worldTransforms.size();
        // Must give the same answer as in interpolateWorldTransforms: if a match became valid in
        // between, the empty interp arrays would be chosen and clamped to zero elements.
        const bool matched = validMatch(c, slot) != nullptr;
        group.uploads.push_back(wholeVector(matched ? d.interpWorldTransforms : d.worldTransforms, n, w.drawBuffers[23]));
        group.uploads.push_back(wholeVector(matched ? d.prevWorldTransforms : d.worldTransforms, n, w.drawBuffers[25]));
        group.uploads.push_back(wholeVector(d.invTransposeWorldTransforms, n, w.drawBuffers[26]));
    }
    return submitGroup(c, group, true);
}

// Blends the tile corners of matched workloads, so that scrolling textures move between frames.
// Other workloads are passed over here and in uploadTiles.
void interpolateTiles(const InterpolationContext& c) {
    for (uint32_t slot : c.current->workloadIndices) {
        const WorkloadMatch* match = validMatch(c, slot);
        if (match == nullptr) continue;
        DrawData& d = c.queue->workloads[slot].drawData;
        d.interpRdpTiles.assign(d.rdpTiles.begin(), d.rdpTiles.end());
        // Tiles beyond the records, like unmatched ones, keep the drawn coordinates copied above.
        const size_t n = std::min(d.interpRdpTiles.size(), match->tileRecords.size());
        for (size_t i = 0; i < n; ++i) {
            const TileInterpolation& r = match->tileRecords[i];
            if (!r.matched) continue;
            RDPTile& t = d.interpRdpTiles[i];
            // The order has to agree with that of the record's start values, as both are indexed
            // by k.
            float* coordinates[4] = {&t.uls, &t.ult, &t.lrs, &t.lrt};
            // Weight 0 gives the start and weight 1 the drawn value: from 10 to 14 at weight 0.25
            // the coordinate is 11.
            for (int k = 0; k < 4; ++k) {
                *coordinates[k] = (*coordinates[k] - r.start[k]) * c.currentWeight + r.start[k];
            }
        }
    }
}

// Nothing is submitted when no workload has a match, and the result is then false.
bool uploadTiles(const InterpolationContext& c) {
    InterpolationUploads& group = c.queue->tileData;
    group.uploads.clear();
    for (uint32_t slot : c.current->workloadIndices) {
        if (validMatch(c, slot) == nullptr) continue;
        Workload& w = c.queue->workloads[slot];
        group.uploads.push_back(wholeVector(w.drawData.interpRdpTiles, w.drawData.rdpTiles.size(), w.drawBuffers[17]));
    }
    return submitGroup(c, group, false);
}

void interpolateLookAts(const InterpolationContext& c) {
    // The records hold differences rather than start values, so the blend works backwards from the
    // drawn vector: at weight 0.25 a component of 0.8 with a delta of 0.4 loses 0.3 and becomes
    // 0.5. At weight 1 nothing is taken off.
    const float remaining = 1.0f - c.currentWeight;
    for (uint32_t slot : c.current->workloadIndices) {
        const WorkloadMatch* match = validMatch(c, slot);
        if (match == nullptr) continue;
        DrawData& d = c.queue->workloads[slot].drawData;
        d.interpLookAts.assign(d.rspLookAts.begin(), d.rspLookAts.end());
        const size_t n = std::min(d.interpLookAts.size(), match->lookAtRecords.size());
        for (size_t i = 0; i < n; ++i) {
            const LookAtInterpolation& r = match->lookAtRecords[i];
            if (!r.matched) continue;
            RSPLookAt& l = d.interpLookAts[i];
            for (int k = 0; k < 3; ++k) {
                l.x[k] -= remaining * r.deltaX[k];
                l.y[k] -= remaining * r.deltaY[k];
            }
        }
    }
}

// Run after interpolateLookAts, which fills the vectors sent here. As with tiles, unmatched
// workloads add no upload and an empty list is not submitted.
bool uploadLookAts(const InterpolationContext& c) {
    InterpolationUploads& group = c.queue->lookAtData;
    group.uploads.clear();
    for (uint32_t slot : c.current->workloadIndices) {
        if (validMatch(c, slot) == nullptr) continue;
        Workload& w = c.queue->workloads[slot];
        group.uploads.push_back(wholeVector(w.drawData.interpLookAts, w.drawData.rspLookAts.size(), w.drawBuffers[22]));
    }
    return submitGroup(c, group, false);
}

}  // namespace dravix
