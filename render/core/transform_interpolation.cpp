#include "render/core/transform_interpolation.h"

#include "render/core/transform_matcher.h"
#include "render/core/workload.h"

namespace dravix {

void TransformInterpolation::reset() {}
void TransformInterpolation::copyFrom(const TransformInterpolation&) {}
void TransformInterpolation::updateTranslation(const float4x4&, const float4x4&, uint8_t) {}
void TransformInterpolation::updateRotation(uint8_t, uint8_t, uint8_t) {}
void TransformInterpolation::updatePerspective(uint8_t) {}
void TransformInterpolation::updateDecomposition(const float4x4&, uint8_t) {}
float4x4 TransformInterpolation::interpolate(float, const float4x4&, const float4x4& current, bool) const {
    return current;
}

VertexChanges matchWorldTransform(Workload&, const Workload&, WorkloadMatch&, const WorkloadMatch*, uint32_t,
                                  uint32_t) {
    return {};
}
bool matchTile(const Workload&, const Workload&, WorkloadMatch&, const WorkloadMatch*, uint32_t, uint32_t, bool&) {
    return false;
}
void matchLookAt(const Workload&, const Workload&, WorkloadMatch&, uint32_t, uint32_t, bool&) {}

}  // namespace dravix
