/*
 * Keeps the motion of matched objects from one game frame to the next and blends their matrices
 * for the frames in between. A world match first inherits the record of the object it continues,
 * then updates the component flags and the decomposition, and at last writes per-vertex velocities
 * into the current workload. The two decomposition slots alternate, so a record needs one
 * decomposition update per match for the other slot to hold the previous frame. Interpolation only
 * reads the record, and falls back to blending the plain matrices when it cannot use both
 * decompositions.
 */
#include "render/core/transform_interpolation.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "render/core/transform_matcher.h"
#include "render/core/workload.h"

namespace dravix {

namespace {

float length3(const float4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

float dot3(const float4& a, const float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The rotation `q` preceded by a half-turn about `axis`: as a matrix, the half-turn's rows times
// the rotation's, which negates the rotation's rows of the two other axes.
float4 halfTurnBefore(const float4& q, int axis) {
    float4x4 m = composeMatrix(q, float4(1, 1, 1, 0), float4(), float4(0, 0, 0, 1), float4(0, 0, 0, 1));
    // Negating two rows leaves the sign of the determinant as it was, so the result is still a
    // rotation and can be decomposed into a quaternion again.
    for (int row = 0; row < 3; ++row)
        if (row != axis) m[row] = -m[row];
    const DecomposedMatrix d(m);
    // When the decomposition fails, q comes back unchanged; realign then finds it no closer than
    // what it already has and passes over it.
    return d.valid ? d.rotation : q;
}

// Q and D decompose matrices of opposite handedness. The equivalent form of Q whose rotation lies
// closest to D's: the scale then passes through zero on one axis instead of turning the object.
void realign(DecomposedMatrix& q, const DecomposedMatrix& d) {
    // The absolute value is compared because a quaternion and its negative stand for the same
    // rotation.
    float best = std::fabs(hlsl::dot(q.rotation, d.rotation));
    const float4 rotation = q.rotation, scale = q.scale;
    for (int axis = 0; axis < 3; ++axis) {
        const float4 candidate = halfTurnBefore(rotation, axis);
        const float closeness = std::fabs(hlsl::dot(candidate, d.rotation));
        if (closeness > best) {
            best = closeness;
            q.rotation = candidate;
            // The half-turn negates the rotation's rows of the two other axes, so their scales
            // change sign too and each product stays the same. For axis 0 a scale of (2, 3, 4)
            // becomes (2, -3, -4).
            q.scale = -scale;
            q.scale[axis] = scale[axis];
            q.scale.w = scale.w;
        }
    }
}

// Vertices of world transform `index`: [first, first + count).
void vertexRange(const DrawData& d, uint32_t index, uint32_t& first, uint32_t& count) {
    first = d.worldFirstVertices[index];
    // The last transform has no successor in the table, so its range ends with the vertices of the
    // whole workload.
    const size_t next = size_t(index) + 1 < d.worldFirstVertices.size() ? d.worldFirstVertices[index + 1]
                                                                         : d.vertexCount();
    // A table that does not ascend gives an empty range here; the plain subtraction would give a
    // negative or huge count.
    count = next > first ? uint32_t(next - first) : 0;
}

// Compares by bytes, not by value, so 0.0 and -0.0 count as different. The caller checks
// beforehand that the range lies inside the vector.
uint64_t hashFloats(const std::vector<float>& values, size_t start, size_t count) {
    return XXH3_64bits(values.data() + start, count * sizeof(float));
}

}  // namespace

void TransformInterpolation::reset() {
    decomposed[0] = DecomposedMatrix();
    decomposed[1] = DecomposedMatrix();
    velocity = float4();
    currentSlot = 0;
    translation = rotation = scale = skew = perspective = 0;
    decompose = 1;
}

void TransformInterpolation::copyFrom(const TransformInterpolation& other) {
    // These two describe this record's own pairing, not the motion of the object, so they are put
    // back after the whole struct is assigned. A field added to the struct is inherited unless it
    // is saved here as well.
    const uint32_t keptIndex = prevIndex;
    const uint8_t keptMatched = matched;
    *this = other;
    prevIndex = keptIndex;
    matched = keptMatched;
}

void TransformInterpolation::updateTranslation(const float4x4& previous, const float4x4& current, uint8_t setting) {
    // A fixed setting also clears the velocity, so a later automatic decision starts from rest and
    // the matcher expects the object where it last stood.
    if (setting != 2) {
        translation = setting == 1 ? 1 : 0;
        velocity = float4();
        return;
    }
    const float4 step = current[3] - previous[3];
    const float previousLength = length3(velocity);
    const float h = std::max(previousLength, 1e-6f);
    float e = length3(step);
    // Only a previous step gives a direction to keep; from rest the step length alone decides.
    if (previousLength >= 1e-6f) {
        const float cosine = dot3(step / std::max(e, 1e-6f), velocity / h);
        // Dividing by the cosine makes a step count for more the further it turns from the
        // previous one. A right angle or a reversal meets the lower bound, so after a step of 1 a
        // step of 1 straight back counts as about 1000000 and is not interpolated.
        e = e / std::max(cosine, 1e-6f);
    }
    // A step passes when it counts for less than 5 or for less than 10 times the previous one.
    // After a step of 2, a step of 6 in the same direction passes with a ratio of 3; from rest the
    // same 6 is taken for a jump.
    translation = (e < 5.0f || e / h < 10.0f) ? 1 : 0;
    // Stored even when the step was refused, so a second step of the same length and direction
    // passes as a continuation.
    velocity = step;
}

void TransformInterpolation::updateRotation(uint8_t rotationSetting, uint8_t scaleSetting, uint8_t skewSetting) {
    scale = scaleSetting == 1 ? 1 : 0;
    skew = skewSetting == 1 ? 1 : 0;
    // Automatic scale and skew follow an automatic rotation. With rotation at 0 or 1 a scale or
    // skew setting of 2 leaves that component off.
    if (rotationSetting == 2) {
        rotation = 1;
        if (scaleSetting == 2) scale = 1;
        if (skewSetting == 2) skew = 1;
    } else {
        rotation = rotationSetting == 1 ? 1 : 0;
    }
}

// There is no automatic mode for perspective: a setting of 2 turns it off just as 0 does.
void TransformInterpolation::updatePerspective(uint8_t setting) { perspective = setting == 1 ? 1 : 0; }

void TransformInterpolation::updateDecomposition(const float4x4& current, uint8_t setting) {
    const uint8_t slot = currentSlot ^ 1;
    // The slot is overwritten and made current even when the setting is 0, so the slots keep step
    // with the frames and no decomposition from two frames ago is left to blend with.
    decomposed[slot] = setting != 0 ? DecomposedMatrix(current) : DecomposedMatrix();
    currentSlot = slot;
    decompose = setting;
}

namespace {

// Record r's matrices at `count` weights.
void interpolateAt(const TransformInterpolation& r, const float* weights, float4x4* out, int count,
                   const float4x4& previous, const float4x4& current, bool spherical) {
    const DecomposedMatrix& d = r.decomposed[r.currentSlot & 1];
    const DecomposedMatrix& q = r.decomposed[(r.currentSlot & 1) ^ 1];
    // Blending by components needs both frames decomposed. Otherwise the matrices are blended
    // directly, and the scale and skew flags have no part in the result.
    if (r.decompose == 0 || !d.valid || !q.valid) {
        for (int i = 0; i < count; ++i) {
            out[i] = lerpMatrixParts(previous, current, r.translation != 0, r.rotation != 0, r.perspective != 0,
                                     weights[i]);
        }
        return;
    }
    // Only a mirrored pair needs a realigned copy of the previous frame's decomposition.
    std::optional<DecomposedMatrix> realigned;
    const DecomposedMatrix* from = &q;
    if (q.flipped != d.flipped) {
        realign(realigned.emplace(q), d);
        from = &*realigned;
    }
    // The rotation is left out of the component blend and taken from the shared path instead.
    std::optional<RotationPath> path;
    // Built once for all weights, which is the work that interpolatePair shares between its two
    // matrices.
    if (r.rotation != 0) path.emplace(from->rotation, d.rotation, spherical);
    for (int i = 0; i < count; ++i) {
        DecomposedMatrix e = lerpDecomposedMatrix(*from, d, weights[i], r.translation != 0, false, r.scale != 0,
                                                  r.skew != 0, r.perspective != 0, spherical);
        if (path) e.rotation = path->at(weights[i]);
        out[i] = composeMatrix(e.rotation, e.scale, e.skew, e.translation, e.perspective);
    }
}

}  // namespace

float4x4 TransformInterpolation::interpolate(float t, const float4x4& previous, const float4x4& current,
                                             bool spherical) const {
    float4x4 result;
    interpolateAt(*this, &t, &result, 1, previous, current, spherical);
    return result;
}

void TransformInterpolation::interpolatePair(float t0, float t1, const float4x4& previous, const float4x4& current,
                                             bool spherical, float4x4& at0, float4x4& at1) const {
    const float weights[2] = {t0, t1};
    float4x4 out[2];
    interpolateAt(*this, weights, out, 2, previous, current, spherical);
    at0 = out[0];
    at1 = out[1];
}

VertexChanges matchWorldTransform(Workload& current, const Workload& previous, WorkloadMatch& records,
                                  const WorkloadMatch* previousRecords, uint32_t a, uint32_t b) {
    VertexChanges changes;
    DrawData& w = current.drawData;
    const DrawData& v = previous.drawData;
    TransformInterpolation& r = records.worldRecords[a];
    // Has to come before the updates below: updateTranslation compares with the inherited
    // velocity, and updateDecomposition keeps the inherited current slot as the previous frame's.
    // A null or too short record set leaves the record fresh.
    if (previousRecords != nullptr && b < previousRecords->worldRecords.size()) {
        r.copyFrom(previousRecords->worldRecords[b]);
    }
    const float4x4& mp = v.worldTransforms[b];
    const float4x4& mc = w.worldTransforms[a];
    // A transform without an index entry takes group record 0, and default settings when there is
    // no such record.
    const uint32_t groupIndex = a < w.worldGroupIndices.size() ? w.worldGroupIndices[a] : 0;
    const TransformGroup g = groupIndex < w.groupRecords.size() ? w.groupRecords[groupIndex] : TransformGroup{};
    r.updateTranslation(mp, mc, g.positionInterpolation);
    r.updateRotation(g.rotationInterpolation, g.scaleInterpolation, g.skewInterpolation);
    r.updatePerspective(g.perspectiveInterpolation);
    r.updateDecomposition(mc, g.decompose);
    r.prevIndex = b;
    r.matched = 1;
    // Together with the matched flag this lets the matcher's later passes skip both sides of the
    // pair.
    if (b < records.usedPrevWorld.size()) records.usedPrevWorld[b] = true;

    if (a >= w.worldFirstVertices.size() || b >= v.worldFirstVertices.size()) return changes;
    uint32_t first = 0, n = 0, prevFirst = 0, m = 0;
    vertexRange(w, a, first, n);
    vertexRange(v, b, prevFirst, m);
    // Velocities pair the vertices by their place in the range, so ranges of different length get
    // none. The transform itself stays matched.
    if (n != m || n == 0) return changes;
    const size_t end = size_t(first) + n, prevEnd = size_t(prevFirst) + n;

    // Both hashes stay 0 when they are not taken, and the texture-coordinate test below then
    // treats the positions as unchanged.
    uint64_t hc = 0, hp = 0;
    const bool positionsKnown = w.posFloats.size() >= end * 3 && v.posFloats.size() >= prevEnd * 3;
    if (positionsKnown && (g.vertexInterpolation != 0 || g.texcoordInterpolation == 2)) {
        hc = hashFloats(w.posFloats, size_t(first) * 3, size_t(n) * 3);
        hp = hashFloats(v.posFloats, size_t(prevFirst) * 3, size_t(n) * 3);
        if (g.vertexInterpolation != 0 && hc != hp && w.velFloats.size() >= end * 3) {
            for (size_t k = 0; k < size_t(n) * 3; ++k) {
                w.velFloats[size_t(first) * 3 + k] = w.posFloats[size_t(first) * 3 + k] - v.posFloats[size_t(prevFirst) * 3 + k];
            }
            changes.positions = true;
        }
    }

    if (g.texcoordInterpolation != 0) {
        if (w.tcFloats.size() < end * 2 || v.tcFloats.size() < prevEnd * 2 || w.tcVelFloats.size() < end * 2) {
            return changes;
        }
        const uint64_t tc = hashFloats(w.tcFloats, size_t(first) * 2, size_t(n) * 2);
        const uint64_t tp = hashFloats(v.tcFloats, size_t(prevFirst) * 2, size_t(n) * 2);
        // Equal coordinates need no velocity. With setting 2 coordinates are also left alone when
        // the positions changed; setting 1 does not look at the positions.
        if (!((g.texcoordInterpolation == 2 && hc != hp) || tc == tp)) {
            const float wrap[2] = {current.fullSyncParams[0], current.fullSyncParams[1]};
            for (size_t k = 0; k < size_t(n) * 2; ++k) {
                float d = w.tcFloats[size_t(first) * 2 + k] - v.tcFloats[size_t(prevFirst) * 2 + k];
                const float period = wrap[k & 1];
                // Takes the short way round a wrapping coordinate. With a period of 32, going from
                // 31 to 1 gives -30, which is more than half a period, so one period is added back
                // and the step is 2. A period of 0 turns this off.
                if (period != 0.0f && std::fabs(d) > period / 2.0f) d -= float(std::lroundf(d / period)) * period;
                w.tcVelFloats[size_t(first) * 2 + k] = d;
            }
        }
        changes.texcoords = true;
    }
    return changes;
}

bool matchTile(const Workload& current, const Workload& previous, WorkloadMatch& records,
               const WorkloadMatch* previousRecords, uint32_t a, uint32_t b, bool& tilesChanged) {
    const RDPTile& t = current.drawData.rdpTiles[a];
    const RDPTile& u = previous.drawData.rdpTiles[b];
    // Checked before anything is written, so a refused pair leaves both tiles free for another
    // partner.
    if (t.fmt != u.fmt || t.siz != u.siz || t.stride != u.stride || t.masks != u.masks || t.maskt != u.maskt ||
        t.shifts != u.shifts || t.shiftt != u.shiftt || t.cms != u.cms || t.cmt != u.cmt) {
        return false;
    }
    TileInterpolation& r = records.tileRecords[a];
    if (previousRecords != nullptr && b < previousRecords->tileRecords.size()) r = previousRecords->tileRecords[b];
    const float now[4] = {t.uls, t.ult, t.lrs, t.lrt};
    const float before[4] = {u.uls, u.ult, u.lrs, u.lrt};
    for (int i = 0; i < 4; ++i) {
        const float d = now[i] - before[i];
        if (d != 0.0f || std::isnan(d)) tilesChanged = true;
        const uint32_t mask = (i & 1) == 0 ? t.masks : t.maskt;
        const uint32_t clampMirror = (i & 1) == 0 ? t.cms : t.cmt;
        const float old = r.delta[i];
        const long actual = std::lroundf(now[i]);
        const long predicted = std::lroundf(before[i] + old);
        bool wrapped = false;
        if (clampMirror == 0) {
            // A coordinate that neither clamps nor mirrors repeats after this many units. With a
            // mask of 32 the period is 128: from 120 with a known step of 12 the prediction is
            // 132, and a tile now at 4 lies at the same place, so the step stays 12 and the
            // measured -116 is not used.
            const long period = 4L * long(mask);
            if (period != 0) {
                // The remainder of a negative number is negative in C++, so the period is added
                // and the remainder taken again: -8 becomes 120 for a period of 128.
                wrapped = ((actual % period) + period) % period == ((predicted % period) + period) % period;
            } else {
                wrapped = actual == predicted;
            }
        }
        r.start[i] = now[i] - old;
        // A measured step replaces the inherited one only below half a period, 64 for a mask of
        // 32. With a mask of 0 the limit is 0 and the inherited step stays.
        r.delta[i] = (!wrapped && std::fabs(d) < 2.0f * float(mask)) ? d : old;
    }
    r.matched = 1;
    if (b < records.usedPrevTiles.size()) records.usedPrevTiles[b] = true;
    return true;
}

void matchLookAt(const Workload& current, const Workload& previous, WorkloadMatch& records, uint32_t a, uint32_t b,
                 bool& lookAtsChanged) {
    const RSPLookAt& c = current.drawData.rspLookAts[a];
    const RSPLookAt& p = previous.drawData.rspLookAts[b];
    LookAtInterpolation& r = records.lookAtRecords[a];
    r.deltaX = float4(c.x[0] - p.x[0], c.x[1] - p.x[1], c.x[2] - p.x[2], 0.0f);
    r.deltaY = float4(c.y[0] - p.y[0], c.y[1] - p.y[1], c.y[2] - p.y[2], 0.0f);
    r.matched = 1;
    if (b < records.usedPrevLookAts.size()) records.usedPrevLookAts[b] = true;
    // Set without a look at the deltas, so it reports that a look-at was matched, even one that
    // did not turn.
    lookAtsChanged = true;
}

}  // namespace dravix
