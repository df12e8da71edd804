/*
 * Finds, for the cameras, world transforms, tiles and look-at vectors of the current workloads,
 * what they continue from the previous ones. The setup step sorts the projections into groups with
 * the same target and camera and empties the match records; matching comes after it and reads the
 * groups and records of the previous matcher, whose workloads must still be in the ring. Explicit
 * group ids are paired first, then the projection groups and the draw calls in them, and each pass
 * skips what an earlier one has taken. The working vectors belong to the thread, so two matches
 * must not be nested on one thread.
 */
#include "render/core/transform_matcher.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "render/core/command_list_context.h"
#include "render/core/workload.h"

namespace dravix {

namespace {

// Marks a transform without a group id. It is left out of the id map and paired through the draw
// calls that use it.
constexpr uint32_t kNoGroup = 0xFFFFFFFF;
// The two flag bits lie above the 20 bits of the draw call index and the 10 bits of the
// projection's position, which fill the rest of the packed value.
constexpr uint32_t kTileGroupBit = 1u << 31;
constexpr uint32_t kTransformGroupBit = 1u << 30;
constexpr uint32_t kLightingTexgen = 0x20000 | 0x40000;

// One draw call of a group, keyed by its render state.
struct KeyEntry {
    uint64_t hash = 0;
    uint32_t packed = 0;
    uint32_t sequence = 0;  // insertion order among equal hashes
    // Set when a transform of the call asks for automatic tile interpolation; such tiles pair only
    // when their textures agree.
    uint8_t autoTiles = 0;
};

using IndexPair = std::pair<uint32_t, uint32_t>;

// Storage of the matching thread, reused from workload to workload so that a steady stream
// allocates nothing new.
struct MatchScratch {
    std::vector<KeyEntry> currentKeys;
    std::vector<KeyEntry> previousKeys;
    std::vector<IndexPair> transformPairs;
    std::vector<IndexPair> tilePairs;
    std::vector<IndexPair> lookAtPairs;
    std::vector<MatchCandidate> candidates;
    std::vector<MatchCandidate> groupCandidates;
    std::vector<uint8_t> currentGroupTaken;
    std::vector<uint8_t> previousGroupTaken;
    std::vector<BufferUpload> uploads;
    // One entry for each ring slot, 0 to 3. It outlives a single match, so match clears it at the
    // start.
    VertexChanges changedSlots[4];
    std::vector<std::vector<ProjectionRef>> spareGroups;  // emptied groups, kept for their storage
};

MatchScratch& scratch() {
    thread_local MatchScratch s;
    return s;
}

// Sorting key of a score: a NaN sorts last instead of breaking the order.
float sortable(float score) { return std::isnan(score) ? INFINITY : score; }

// Ascending score; equal scores keep the order in which the candidates were appended, which is
// ascending (current, previous) for every candidate list built here.
bool candidateBefore(const MatchCandidate& x, const MatchCandidate& y) {
    const float a = sortable(x.score), b = sortable(y.score);
    if (a != b) return a < b;
    // std::sort does not keep the order of equal elements, so the indices decide and the same
    // input gives the same pairs each time.
    if (x.currentIndex != y.currentIndex) return x.currentIndex < y.currentIndex;
    return x.previousIndex < y.previousIndex;
}

// Several draw calls can propose the same pair. Besides dropping repeats, the sort sets the order
// in which tiles and look-ats are handed out: the lowest current index first, then the lowest
// previous one.
void sortUnique(std::vector<IndexPair>& pairs) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

const TransformGroup& groupOf(const DrawData& d, const std::vector<uint32_t>& groupIndices, uint32_t index) {
    // Static, so that the returned reference stays valid. An index without a group reads as a
    // group with default settings.
    static const TransformGroup none{};
    if (index >= groupIndices.size()) return none;
    const uint32_t g = groupIndices[index];
    return g < d.groupRecords.size() ? d.groupRecords[g] : none;
}

const Projection& projectionOf(const WorkloadRing& ring, const ProjectionRef& ref) {
    return ring[ref.workloadIndex].fbPairs[ref.fbPairIndex].projections[ref.projectionIndex];
}

float4x4 matrixAt(const std::vector<float4x4>& matrices, uint32_t index) {
    // A missing matrix reads as identity, so two missing ones compare as equal.
    return index < matrices.size() ? matrices[index] : float4x4::identity();
}

bool sameProjectionGroup(const WorkloadRing& ring, const ProjectionRef& representative, const ProjectionRef& candidate) {
    const Workload& rw = ring[representative.workloadIndex];
    const Workload& cw = ring[candidate.workloadIndex];
    // Two projections of the same framebuffer pair share their target, so only their cameras have
    // to be compared.
    if (representative.workloadIndex != candidate.workloadIndex || representative.fbPairIndex != candidate.fbPairIndex) {
        const FramebufferPair& a = rw.fbPairs[representative.fbPairIndex];
        const FramebufferPair& b = cw.fbPairs[candidate.fbPairIndex];
        const bool aDepth = a.depthCompare != 0 || a.depthUpdate != 0;
        const bool bDepth = b.depthCompare != 0 || b.depthUpdate != 0;
        // Depth buffers are compared only when both pairs use one, so a pass without depth can
        // join a pass with depth on the same colour buffer.
        if (aDepth && bDepth && a.depthAddress != b.depthAddress) return false;
        if (a.colorAddress != b.colorAddress || a.colorFmt != b.colorFmt || a.colorSiz != b.colorSiz ||
            a.colorWidth != b.colorWidth) {
            return false;
        }
    }
    const uint32_t ri = projectionOf(ring, representative).transformIndex;
    const uint32_t ci = projectionOf(ring, candidate).transformIndex;
    return matrixDifference(matrixAt(rw.drawData.viewTransforms, ri), matrixAt(cw.drawData.viewTransforms, ci)) <=
               1e-6f &&
           matrixDifference(matrixAt(rw.drawData.projTransforms, ri), matrixAt(cw.drawData.projTransforms, ci)) <= 1e-6f;
}

void addToGroups(const WorkloadRing& ring, std::vector<std::vector<ProjectionRef>>& groups, const ProjectionRef& ref) {
    for (std::vector<ProjectionRef>& group : groups) {
        // Only the first member is compared. It stands for the whole group, here and later when
        // groups and transforms are scored.
        if (sameProjectionGroup(ring, group.front(), ref)) {
            group.push_back(ref);
            return;
        }
    }
    std::vector<std::vector<ProjectionRef>>& spare = scratch().spareGroups;
    if (spare.empty()) {
        groups.emplace_back(1, ref);
        return;
    }
    // A spare group was emptied before it was stored, so it brings only its storage along.
    groups.push_back(std::move(spare.back()));
    spare.pop_back();
    groups.back().push_back(ref);
}

void releaseGroups(std::vector<std::vector<ProjectionRef>>& groups) {
    std::vector<std::vector<ProjectionRef>>& spare = scratch().spareGroups;
    for (std::vector<ProjectionRef>& group : groups) {
        group.clear();
        spare.push_back(std::move(group));
    }
    groups.clear();
}

void buildGroupIdMap(Workload& w) {
    w.groupIdMap.clear();
    w.staticTransforms.clear();
    const DrawData& d = w.drawData;
    for (uint32_t i = 0; i < d.worldTransforms.size(); ++i) {
        const TransformGroup& g = groupOf(d, d.worldGroupIndices, i);
        // Transforms without an id, and those whose id has another ordering than 0, go into
        // neither list; pairDrawCalls deals with them.
        if (g.id == kNoGroup) continue;
        if (g.id == 0) {
            w.staticTransforms.push_back(i);
        } else if (g.ordering == 0) {
            // The hint points behind the entries with the same id, so transforms that share an id
            // stay in index order. The walk in match relies on this to pair the first use with the
            // first and the second with the second.
            w.groupIdMap.emplace_hint(w.groupIdMap.upper_bound(g.id), g.id, i);
        }
    }
}

void addDrawCallKeys(const WorkloadRing& ring, const ProjectionRef& ref, uint32_t position, std::vector<KeyEntry>& keys) {
    const DrawData& d = ring[ref.workloadIndex].drawData;
    const Projection& projection = projectionOf(ring, ref);
    // The count says how many draw calls are in use, and the vector's size bounds it, so stored
    // calls past the count are ignored.
    const uint32_t count = std::min<uint32_t>(projection.drawCallCount, uint32_t(projection.drawCalls.size()));
    for (uint32_t index = 0; index < count; ++index) {
        const DrawCall& call = projection.drawCalls[index];
        uint32_t groupHash = 0;
        bool transformGroup = false, tileGroup = false, autoTiles = false;
        for (uint32_t m = call.minModelMatrix; m <= call.maxModelMatrix; ++m) {
            const TransformGroup& g = groupOf(d, d.worldGroupIndices, m);
            // The multiplication makes the order of the ids matter: ids 5 and 6 give 163, ids 6
            // and 5 give 195. Calls that use the same groups in another order therefore get
            // different keys.
            groupHash = g.id ^ (groupHash * 33u);
            // One such transform is enough to set the bit for the whole call; pairDrawCalls tests
            // the transforms one by one again.
            if (g.id == kNoGroup || (g.id != 0 && g.ordering == 1)) transformGroup = true;
            if (g.tileInterpolation != 0) tileGroup = true;
            if (g.tileInterpolation == 2) autoTiles = true;
        }
        DrawCallMatchKey key;
        key.combineL = call.combineL;
        key.combineH = call.combineH;
        key.otherModeL = call.otherModeL;
        key.otherModeH = call.otherModeH;
        key.geometryMode = call.geometryMode;
        key.triangleCount = call.triangleCount;
        key.groupIdHash = groupHash;
        KeyEntry entry;
        // The hash covers the bytes of the struct, so padding inside it would become part of the
        // key.
        entry.hash = XXH3_64bits(&key, sizeof(key));
        // Call 3 of the group's projection 2 packs to 3 * 1024 + 2 = 3074 before the flags. The
        // fields hold positions up to 1023 and call indices up to 1048575.
        entry.packed = (tileGroup ? kTileGroupBit : 0) | (transformGroup ? kTransformGroupBit : 0) |
                       ((index & 0xFFFFF) << 10) | (position & 0x3FF);
        // Counts on across the projections of the group, so equal keys sort in the order in which
        // the group draws them.
        entry.sequence = uint32_t(keys.size());
        entry.autoTiles = autoTiles ? 1 : 0;
        keys.push_back(entry);
    }
}

void sortKeys(std::vector<KeyEntry>& keys) {
    std::sort(keys.begin(), keys.end(), [](const KeyEntry& a, const KeyEntry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.sequence < b.sequence;
    });
}

// The packed value holds a position inside the group, so it must be read with the same group its
// key was built from.
const DrawCall& drawCallOf(const WorkloadRing& ring, const std::vector<ProjectionRef>& group, uint32_t packed) {
    return projectionOf(ring, group[packed & 0x3FF]).drawCalls[(packed >> 10) & 0xFFFFF];
}

// The look-at vector a draw call's first vertex used, or none.
bool lookAtOf(const DrawData& d, const DrawCall& call, uint32_t& index) {
    if (call.faceIndicesStart >= d.faceIndices.size()) return false;
    const uint32_t vertex = d.faceIndices[call.faceIndicesStart];
    if (vertex >= d.lookAtIndices.size()) return false;
    // The index sits above the two lowest bits: 13 gives look-at 3.
    index = d.lookAtIndices[vertex] >> 2;
    return index < d.rspLookAts.size();
}

// A record that continues nothing: reset, no previous transform.
void unmatch(TransformInterpolation& record) {
    // The reset leaves the previous index and the matched flag alone, so they are cleared
    // separately.
    record.reset();
    record.prevIndex = 0;
    record.matched = 0;
}

// Signed, so that a call whose minimum lies above its maximum gives 0 or less, which pairDrawCalls
// turns away.
int32_t transformSpan(const DrawCall& call) { return int32_t(call.maxModelMatrix) - int32_t(call.minModelMatrix) + 1; }

}  // namespace

TransformScore transformMatchScore(const float4x4& currentWorld, const float4x4& currentViewProj,
                                   const float4x4& previousWorld, const float4x4& previousViewProj,
                                   const TransformInterpolation* previousRecord) {
    TransformScore score;
    // A negative product means that one of the matrices mirrors and the other does not; the score
    // then stays invalid and the pair is dropped. A flattened matrix with determinant 0 gets
    // through.
    if (hlsl::determinant(packFloat3x3(previousWorld)) * hlsl::determinant(packFloat3x3(currentWorld)) < 0.0f) {
        return score;
    }
    float4 expected = previousWorld[3];
    // The object is expected to repeat its last step: from x = 10 with a velocity of 2 it should
    // be at 12, and a candidate found there has distance 0.
    if (previousRecord != nullptr) expected += previousRecord->velocity;
    const float4 offset = currentWorld[3] - expected;
    score.distance = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
    float rotationError = 0.0f;
    for (int row = 0; row < 3; ++row) {
        const hlsl::float3 c = currentWorld[row].xyz(), p = previousWorld[row].xyz();
        // Each row adds 0 for the same direction up to 2 for the opposite one. A row of length
        // zero gives NaN, which matchGroupPair leaves out of its sum.
        rotationError += 1.0f - hlsl::dot(c / hlsl::length(c), p / hlsl::length(p));
    }
    score.rotationError = rotationError;
    auto project = [](const float4x4& world, const float4x4& viewProj) {
        float4 v = hlsl::mul(float4(world[3].xyz(), world[3].w), viewProj);
        // Near w = 0 the division would blow the point up, so it is used undivided.
        if (std::fabs(v.w) >= 1e-6f) v = v / v.w;
        return v;
    };
    // Measured from where the object was, without the velocity, so a candidate that stayed put on
    // screen is favoured even if its world position moved with the camera.
    const float4 k = project(previousWorld, previousViewProj), m = project(currentWorld, currentViewProj);
    const float4 screen = m - k;
    score.screenDistance = std::sqrt(screen.x * screen.x + screen.y * screen.y + screen.z * screen.z);
    score.valid = true;
    return score;
}

void TransformMatcher::setup(WorkloadRing& workloads, const uint32_t* slots, uint32_t count) {
    // Until match sets it again, previousRecords treats this matcher as having nothing to inherit
    // from.
    matched = false;
    releaseGroups(perspectiveGroups);
    releaseGroups(orthographicGroups);
    workloadIndices.assign(slots, slots + count);
    for (uint32_t slot : workloadIndices) {
        const Workload& w = workloads[slot];
        for (uint32_t pair = 0; pair < w.fbPairCount && pair < w.fbPairs.size(); ++pair) {
            const FramebufferPair& fb = w.fbPairs[pair];
            const uint32_t projections = std::min<uint32_t>(fb.projectionCount, uint32_t(fb.projections.size()));
            for (uint32_t p = 0; p < projections; ++p) {
                const uint32_t type = fb.projections[p].type;
                if (type == Perspective) {
                    addToGroups(workloads, perspectiveGroups, {slot, pair, p});
                } else if (type == Orthographic) {
                    addToGroups(workloads, orthographicGroups, {slot, pair, p});
                }
            }
        }
    }
    scene = SceneDescription();
    // A workload that is set up again (rendered once more) already holds its scene lights.
    for (uint32_t slot : workloadIndices) {
        Workload& w = workloads[slot];
        if (w.sceneLightsAdded) continue;
        w.sceneLightsAdded = 1;
        // Only perspective projections receive the scene lights, and only those of the workload
        // whose flag has just been set; the others in the group get theirs in their own turn.
        for (const std::vector<ProjectionRef>& group : perspectiveGroups) {
            for (const ProjectionRef& ref : group) {
                if (ref.workloadIndex != slot) continue;
                Projection& projection = w.fbPairs[ref.fbPairIndex].projections[ref.projectionIndex];
                for (const SceneLight& light : w.sceneLights) projection.addLight(light);
            }
        }
    }
    // Emptied rather than destroyed, so their storage serves the next workload.
    workloadMatches.resize(4);
    for (WorkloadMatch& m : workloadMatches) {
        m.projectionRecords.clear();
        m.worldRecords.clear();
        m.tileRecords.clear();
        m.lookAtRecords.clear();
        m.usedPrevWorld.clear();
        m.usedPrevTiles.clear();
        m.usedPrevLookAts.clear();
        m.prevWorkloadIndex = 0;
        // Turned on in match for slots that have a predecessor; the group passes leave the others
        // alone.
        m.valid = false;
    }
}

bool TransformMatcher::usesDebuggerCamera(const WorkloadRing& workloads) const {
    for (uint32_t slot : workloadIndices) {
        if (workloads[slot].camera.enabled != 0) return true;
    }
    return false;
}

namespace {

// One call of `match`: the two matchers, the ring and what changed.
struct MatchRun {
    TransformMatcher& current;
    const TransformMatcher& previous;
    WorkloadRing& ring;
    MatchScratch& s;
    MatchResult result;

    // Null when the previous matcher was set up but not run, or when its slot had no predecessor.
    // The match functions then start from fresh records.
    const WorkloadMatch* previousRecords(uint32_t slot) const {
        if (!previous.matched || slot >= previous.workloadMatches.size()) return nullptr;
        const WorkloadMatch& m = previous.workloadMatches[slot];
        return m.valid ? &m : nullptr;
    }

    void noteChanges(uint32_t slot, const VertexChanges& changes) {
        // Accumulates, since many transforms of one workload report here and a single change is
        // enough to cause an upload.
        s.changedSlots[slot & 3].positions |= changes.positions;
        s.changedSlots[slot & 3].texcoords |= changes.texcoords;
    }

    void matchGroups(const std::vector<std::vector<ProjectionRef>>& groups,
                     const std::vector<std::vector<ProjectionRef>>& previousGroups);
    void matchGroupPair(const std::vector<ProjectionRef>& gc, const std::vector<ProjectionRef>& gp);
    void matchCameras(const std::vector<ProjectionRef>& gc, const std::vector<ProjectionRef>& gp, WorkloadMatch& r,
                      const WorkloadMatch* pr);
    void pairDrawCalls(const std::vector<ProjectionRef>& gc, const std::vector<ProjectionRef>& gp);
};

void MatchRun::matchGroups(const std::vector<std::vector<ProjectionRef>>& groups,
                           const std::vector<std::vector<ProjectionRef>>& previousGroups) {
    std::vector<MatchCandidate>& candidates = s.groupCandidates;
    candidates.clear();
    for (uint32_t i = 0; i < groups.size(); ++i) {
        const ProjectionRef& c = groups[i].front();
        const DrawData& cd = ring[c.workloadIndex].drawData;
        const uint32_t ci = projectionOf(ring, c).transformIndex;
        for (uint32_t j = 0; j < previousGroups.size(); ++j) {
            const ProjectionRef& p = previousGroups[j].front();
            const DrawData& pd = ring[p.workloadIndex].drawData;
            const uint32_t pi = projectionOf(ring, p).transformIndex;
            // Projection and view differences weigh the same, and cameras that stood still score
            // 0. The first projection speaks for its group, whose members agree with it within the
            // limit of sameProjectionGroup.
            const float score =
                matrixDifference(matrixAt(cd.projTransforms, ci), matrixAt(pd.projTransforms, pi)) +
                matrixDifference(matrixAt(cd.viewTransforms, ci), matrixAt(pd.viewTransforms, pi));
            candidates.push_back({i, j, score});
        }
    }
    std::sort(candidates.begin(), candidates.end(), candidateBefore);
    s.currentGroupTaken.assign(groups.size(), 0);
    s.previousGroupTaken.assign(previousGroups.size(), 0);
    // Greedy and without a limit: groups pair up while both frames have free ones.
    for (const MatchCandidate& c : candidates) {
        // Candidates come in ascending score, so a group gets the closest partner that is still
        // free when its turn comes. Surplus groups on either side stay unpaired.
        if (s.currentGroupTaken[c.currentIndex] || s.previousGroupTaken[c.previousIndex]) continue;
        s.currentGroupTaken[c.currentIndex] = 1;
        s.previousGroupTaken[c.previousIndex] = 1;
        matchGroupPair(groups[c.currentIndex], previousGroups[c.previousIndex]);
    }
}

// Looks for the first projection of the group with a usable record and gives that record to the
// ones after it, since the group shares one camera. On the way it collects the draw call keys of
// the current group.
void MatchRun::matchCameras(const std::vector<ProjectionRef>& gc, const std::vector<ProjectionRef>& gp,
                            WorkloadMatch& r, const WorkloadMatch* pr) {
    bool haveSource = false;
    uint32_t source = 0;
    for (uint32_t i = 0; i < gc.size(); ++i) {
        const ProjectionRef& c = gc[i];
        // Stands before the early exits below because pairDrawCalls needs the calls of every
        // projection, also of those whose camera finds no match.
        addDrawCallKeys(ring, c, i, s.currentKeys);
        const DrawData& cd = ring[c.workloadIndex].drawData;
        const uint32_t ci = projectionOf(ring, c).transformIndex;
        if (ci >= r.projectionRecords.size()) continue;
        TransformInterpolation& record = r.projectionRecords[ci];
        if (haveSource) {
            // The whole record is copied, with its previous index and matched flag.
            record = r.projectionRecords[source];
            continue;
        }
        if (i >= gp.size()) continue;
        // Another group has already updated this record. A second update would switch the
        // decomposition slot again and lose the previous frame, so the record only serves as the
        // source.
        if (record.matched) {
            haveSource = true;
            source = ci;
            continue;
        }
        const ProjectionRef& p = gp[i];
        const DrawData& pd = ring[p.workloadIndex].drawData;
        const uint32_t pi = projectionOf(ring, p).transformIndex;
        const TransformGroup& g = groupOf(cd, cd.viewGroupIndices, ci);
        bool matches = false;
        TransformGroup settings = g;
        if (g.id == kNoGroup) {
            // A camera without a group id continues its counterpart in any case. Its matrix is
            // blended undecomposed, with translation and rotation on.
            matches = true;
            settings.decompose = 0;
            settings.positionInterpolation = settings.rotationInterpolation = settings.scaleInterpolation =
                settings.skewInterpolation = 1;
        } else if (g.id != 0) {
            // An explicit id must return on the counterpart. Id 0 does not get here, so a camera
            // with it stays unmatched.
            matches = groupOf(pd, pd.viewGroupIndices, pi).id == g.id;
        }
        if (!matches) {
            unmatch(record);
            continue;
        }
        // Inherited before the updates, which need the old velocity and the old current slot.
        if (pr != nullptr && pi < pr->projectionRecords.size()) record.copyFrom(pr->projectionRecords[pi]);
        const float4x4 previousView = matrixAt(pd.viewTransforms, pi), currentView = matrixAt(cd.viewTransforms, ci);
        record.updateTranslation(previousView, currentView, settings.positionInterpolation);
        record.updateRotation(settings.rotationInterpolation, settings.scaleInterpolation, settings.skewInterpolation);
        record.updateDecomposition(currentView, settings.decompose);
        record.prevIndex = pi;
        record.matched = 1;
        haveSource = true;
        source = ci;
    }
}

// Walks both key lists in hash order and collects index pairs from draw calls with the same key.
// Nothing is matched here: the pairs are only proposals, which matchGroupPair scores or hands out
// in order.
void MatchRun::pairDrawCalls(const std::vector<ProjectionRef>& gc, const std::vector<ProjectionRef>& gp) {
    const DrawData& cd = ring[gc.front().workloadIndex].drawData;
    const DrawData& pd = ring[gp.front().workloadIndex].drawData;
    s.transformPairs.clear();
    s.tilePairs.clear();
    s.lookAtPairs.clear();
    sortKeys(s.currentKeys);
    sortKeys(s.previousKeys);
    auto f = s.previousKeys.begin();
    for (auto e = s.currentKeys.begin(); e != s.currentKeys.end();) {
        while (f != s.previousKeys.end() && f->hash < e->hash) ++f;
        // A run of equal hashes is paired in full, each current call with each previous one: 3
        // calls against 2 give 6 combinations. Their order in the frame does not decide, since
        // objects drawn alike may change places.
        auto eEnd = e;
        while (eEnd != s.currentKeys.end() && eEnd->hash == e->hash) ++eEnd;
        auto fEnd = f;
        while (fEnd != s.previousKeys.end() && fEnd->hash == e->hash) ++fEnd;
        for (; e != eEnd; ++e) {
            const DrawCall& dc = drawCallOf(ring, gc, e->packed);
            for (auto g = f; g != fEnd; ++g) {
                const DrawCall& dp = drawCallOf(ring, gp, g->packed);
                const int32_t n = transformSpan(dc);
                // Transforms pair by their offset from the call's first one, so both calls must
                // use the same number of them.
                if (n > 0 && n == transformSpan(dp) && (e->packed & kTransformGroupBit) &&
                    (g->packed & kTransformGroupBit)) {
                    for (int32_t k = 0; k < n; ++k) {
                        const uint32_t a = dc.minModelMatrix + uint32_t(k), b = dp.minModelMatrix + uint32_t(k);
                        const TransformGroup& ga = groupOf(cd, cd.worldGroupIndices, a);
                        const TransformGroup& gb = groupOf(pd, pd.worldGroupIndices, b);
                        // Ids with ordering 0 were already paired through the id map and id 0 is
                        // never matched, so what is left are transforms without an id and those
                        // with ordering 1.
                        if (ga.id == gb.id && (ga.id == kNoGroup || (ga.id != 0 && ga.ordering == 1))) {
                            s.transformPairs.emplace_back(a, b);
                        }
                    }
                }
                if (dc.tileCount == dp.tileCount && (e->packed & kTileGroupBit) && (g->packed & kTileGroupBit)) {
                    for (uint32_t k = 0; k < dc.tileCount; ++k) {
                        const uint32_t a = dc.tileIndex + k, b = dp.tileIndex + k;
                        if (a >= cd.rdpTiles.size() || b >= pd.rdpTiles.size()) continue;
                        const bool sameTexture = a < cd.callTiles.size() && b < pd.callTiles.size() &&
                                                 cd.callTiles[a].textureHash == pd.callTiles[b].textureHash;
                        // When both calls ask for automatic tiles, only tiles with the same
                        // texture pair up, and a tile without a texture entry finds no partner.
                        // Otherwise the offset in the call is enough.
                        if (!(e->autoTiles && g->autoTiles) || sameTexture) s.tilePairs.emplace_back(a, b);
                    }
                }
                uint32_t la = 0, lb = 0;
                // Both bits have to be set on both sides: a call with only one of them proposes no
                // look-at pair.
                if ((dc.geometryMode & kLightingTexgen) == kLightingTexgen &&
                    (dp.geometryMode & kLightingTexgen) == kLightingTexgen && lookAtOf(cd, dc, la) &&
                    lookAtOf(pd, dp, lb)) {
                    s.lookAtPairs.emplace_back(la, lb);
                }
            }
        }
        // The previous run is skipped only now, because each call of the current run had to start
        // at its beginning.
        f = fEnd;
    }
    sortUnique(s.transformPairs);
    sortUnique(s.tilePairs);
    sortUnique(s.lookAtPairs);
}

// Matches what two paired projection groups contain: cameras first, then transforms by score, then
// tiles and look-ats in index order.
void MatchRun::matchGroupPair(const std::vector<ProjectionRef>& gc, const std::vector<ProjectionRef>& gp) {
    const uint32_t slot = gc.front().workloadIndex, prevSlot = gp.front().workloadIndex;
    if (slot >= current.workloadMatches.size()) return;
    WorkloadMatch& r = current.workloadMatches[slot];
    if (!r.valid) return;
    const WorkloadMatch* pr = previousRecords(prevSlot);
    Workload& cw = ring[slot];
    const Workload& pw = ring[prevSlot];

    s.currentKeys.clear();
    s.previousKeys.clear();
    // Fills the current keys as well, so it must run after they are cleared and before
    // pairDrawCalls.
    matchCameras(gc, gp, r, pr);
    for (uint32_t i = 0; i < gp.size(); ++i) addDrawCallKeys(ring, gp[i], i, s.previousKeys);
    pairDrawCalls(gc, gp);

    const float4x4 currentViewProj = matrixAt(cw.drawData.viewProjTransforms, projectionOf(ring, gc.front()).transformIndex);
    const float4x4 previousViewProj = matrixAt(pw.drawData.viewProjTransforms, projectionOf(ring, gp.front()).transformIndex);
    s.candidates.clear();
    for (const IndexPair& pair : s.transformPairs) {
        const uint32_t a = pair.first, b = pair.second;
        if (a >= cw.drawData.worldTransforms.size() || b >= pw.drawData.worldTransforms.size()) continue;
        const TransformInterpolation* previousRecord =
            pr != nullptr && b < pr->worldRecords.size() ? &pr->worldRecords[b] : nullptr;
        const TransformScore score = transformMatchScore(cw.drawData.worldTransforms[a], currentViewProj,
                                                         pw.drawData.worldTransforms[b], previousViewProj, previousRecord);
        if (!score.valid) continue;
        float sum = 0.0f;
        for (float part : {score.distance, score.rotationError, score.screenDistance}) {
            // NaN and infinite parts fail this test and add nothing. A pair with distance 2, an
            // undefined rotation error and a screen distance of 0.5 still gets 2.5 and can
            // compete.
            if (part < FLT_MAX) sum += part;
        }
        s.candidates.push_back({a, b, sum});
    }
    std::sort(s.candidates.begin(), s.candidates.end(), candidateBefore);
    for (const MatchCandidate& c : s.candidates) {
        // Best score first, each side used once. Transforms paired by explicit id are marked
        // already and keep their partner.
        if (r.worldRecords[c.currentIndex].matched || r.usedPrevWorld[c.previousIndex]) continue;
        noteChanges(slot, matchWorldTransform(cw, pw, r, pr, c.currentIndex, c.previousIndex));
    }

    // Tiles have no score. When matchTile refuses a pair for its layout, both tiles stay free and
    // a later pair can still take them.
    for (const IndexPair& pair : s.tilePairs) {
        if (r.tileRecords[pair.first].matched || r.usedPrevTiles[pair.second]) continue;
        matchTile(cw, pw, r, pr, pair.first, pair.second, result.tilesChanged);
    }
    for (const IndexPair& pair : s.lookAtPairs) {
        if (r.lookAtRecords[pair.first].matched || r.usedPrevLookAts[pair.second]) continue;
        matchLookAt(cw, pw, r, pair.first, pair.second, result.lookAtsChanged);
    }
}

}  // namespace

// Pairs the workloads by position, matches explicit ids, then the projection groups, and finally
// uploads the velocity arrays that changed. The previous matcher must have been through its own
// match for its id maps and records to be of use.
MatchResult TransformMatcher::match(CommandListContext* context, WorkloadRing& workloads,
                                    const TransformMatcher& previous, BufferUploader* uploader) {
    matched = true;
    MatchRun run{*this, previous, workloads, scratch(), {}};
    MatchScratch& s = run.s;
    for (VertexChanges& c : s.changedSlots) c = {};
    bool anyChanged = false;

    // Every covered workload gets its id map, also without a predecessor, so that the next
    // workload can pair its explicit ids with this one's.
    for (uint32_t slot : workloadIndices) buildGroupIdMap(workloads[slot]);
    // The workload at position i continues the previous one at position i; those beyond the
    // shorter list stay invalid and unmatched.
    for (size_t i = 0; i < workloadIndices.size() && i < previous.workloadIndices.size(); ++i) {
        const uint32_t slot = workloadIndices[i], prevSlot = previous.workloadIndices[i];
        Workload& w = workloads[slot];
        Workload& pw = workloads[prevSlot];
        WorkloadMatch& r = workloadMatches[slot];
        r.prevWorkloadIndex = prevSlot;
        r.valid = true;
        r.projectionRecords.assign(w.drawData.viewProjTransforms.size(), TransformInterpolation{});
        // Sized to the workload before any matching, since the match functions index the records
        // directly. The used marks take the size of the previous workload instead.
        r.worldRecords.assign(w.drawData.worldTransforms.size(), TransformInterpolation{});
        r.tileRecords.assign(w.drawData.rdpTiles.size(), TileInterpolation{});
        r.lookAtRecords.assign(w.drawData.rspLookAts.size(), LookAtInterpolation{});
        r.usedPrevWorld.assign(pw.drawData.worldTransforms.size(), false);
        r.usedPrevTiles.assign(pw.drawData.rdpTiles.size(), false);
        r.usedPrevLookAts.assign(pw.drawData.rspLookAts.size(), false);

        const WorkloadMatch* pr = run.previousRecords(prevSlot);
        auto c = w.groupIdMap.begin();
        auto p = pw.groupIdMap.begin();
        // Both maps ascend by id, so one pass finds the common ones by moving the side with the
        // smaller id. With id 7 twice in the current map and once in the previous one, the first
        // use is paired and the second passed over.
        while (c != w.groupIdMap.end() && p != pw.groupIdMap.end()) {
            if (c->first < p->first) {
                ++c;
            } else if (c->first > p->first) {
                ++p;
            } else {
                if (c->second < r.worldRecords.size() && p->second < r.usedPrevWorld.size()) {
                    run.noteChanges(slot, matchWorldTransform(w, pw, r, pr, c->second, p->second));
                }
                ++c;
                ++p;
            }
        }
        for (uint32_t index : w.staticTransforms) unmatch(r.worldRecords[index]);
    }

    // Comes after the walk over the ids, so explicit ids take their partners first. Perspective
    // groups go before orthographic ones and have first choice of transforms that both use.
    run.matchGroups(perspectiveGroups, previous.perspectiveGroups);
    run.matchGroups(orthographicGroups, previous.orthographicGroups);

    s.uploads.clear();
    for (uint32_t slot = 0; slot < 4; ++slot) {
        const VertexChanges& changes = s.changedSlots[slot];
        if (!changes.positions && !changes.texcoords) continue;
        anyChanged = true;
        Workload& w = workloads[slot];
        auto add = [&](const std::vector<float>& values, DrawBuffer& target) {
            BufferUpload upload;
            // Points into the workload's own vector without a copy, so that vector must not be
            // resized until the uploader has read it.
            upload.data = values.data();
            upload.begin = 0;
            // Counted in floats, to go with the stride of one float. The whole array goes up, even
            // if a single transform changed.
            upload.end = values.size();
            upload.stride = sizeof(float);
            upload.bufferFlags = glimra::RenderBufferFlag::FORMATTED;
            upload.formats = {glimra::RenderFormat::R32_FLOAT};
            upload.target = &target;
            s.uploads.push_back(std::move(upload));
        };
        // Buffer 1 takes the position velocities and buffer 3 those of the texture coordinates.
        if (changes.positions) add(w.drawData.velFloats, w.drawBuffers[1]);
        if (changes.texcoords) add(w.drawData.tcVelFloats, w.drawBuffers[3]);
    }
    run.result.uploadedVelocities = false;
    // Without a context or an uploader the velocities stay in the workload's vectors and the
    // result says that nothing was uploaded.
    if (anyChanged && uploader != nullptr && context != nullptr) {
        uploader->submit(context, s.uploads);
        run.result.uploadedVelocities = true;
    }
    return run.result;
}

}  // namespace dravix
