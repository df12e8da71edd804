#include "render/core/transform_matcher.h"

#include "render/core/workload.h"

namespace dravix {

void TransformMatcher::setup(WorkloadRing&, const uint32_t* slots, uint32_t count) {
    matched = false;
    workloadIndices.assign(slots, slots + count);
    workloadMatches.assign(4, WorkloadMatch{});
}
MatchResult TransformMatcher::match(CommandListContext*, WorkloadRing&, const TransformMatcher&, BufferUploader*) {
    matched = true;
    return {};
}
bool TransformMatcher::usesDebuggerCamera(const WorkloadRing&) const { return false; }

TransformScore transformMatchScore(const float4x4&, const float4x4&, const float4x4&, const float4x4&,
                                   const TransformInterpolation*) {
    return {};
}

}  // namespace dravix
