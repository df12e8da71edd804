// Matrix library of the renderer: decomposition into translation, rotation, scale, skew and
// perspective, interpolation and recomposition, the projection split used by matrix loads, and
// the small helpers of the debugger camera and inspector.
#pragma once

#include <cstdint>

#include "platform/hlsl_math.h"

namespace dravix {

using hlsl::float3x3;
using hlsl::float4;
using hlsl::float4x4;

struct DecomposedMatrix {
    float4 rotation;
    float4 scale;
    float4 skew;
    float4 translation;
    float4 perspective;
    bool flipped = false;
    bool valid = false;

    DecomposedMatrix() = default;
    explicit DecomposedMatrix(const float4x4& m);
};

bool decomposeMatrix(const float4x4& m, float4& rotation, float4& scale, float4& skew, float4& translation,
                     float4& perspective, bool& flipped);
float4x4 composeMatrix(const float4& rotation, const float4& scale, const float4& skew, const float4& translation,
                       const float4& perspective);
float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t);
float4x4 lerpMatrixParts(const float4x4& a, const float4x4& b, bool translation, bool linear, bool wColumn, float t);
DecomposedMatrix lerpDecomposedMatrix(const DecomposedMatrix& a, const DecomposedMatrix& b, float t, bool translation,
                                      bool rotation, bool scale, bool skew, bool perspective, bool spherical);

// The rotation lerpDecomposedMatrix takes from one quaternion to another (the shorter way, linear
// or spherical, normalised), with the angle and its sine worked out once for every weight.
class RotationPath {
public:
    RotationPath(const float4& from, const float4& to, bool spherical);
    float4 at(float t) const;

private:
    float4 from_, to_;
    bool spherical_;
    float theta_ = 0.0f, sine_ = 0.0f;
};
float matrixDifference(const float4x4& a, const float4x4& b);
float projectionFov(const float4x4& proj);
float projectionNearPlane(const float4x4& proj);
float projectionFarPlane(const float4x4& proj);
float4 barycentricCoordinates(const float4& p, const float4& a, const float4& b, const float4& c);
float nextRandomFloat(uint32_t& seed);
float3x3 rotationMatrixX(float angle);
float3x3 rotationMatrixY(float angle);
float4x4 translationMatrix(const float4& v);
float3x3 packFloat3x3(const float4x4& m);
float3x3 normalizeFloat3x3(const float3x3& m);
float matrixTrace(const float3x3& m);
bool isAffineMatrix(const float4x4& m);
bool isIdentityMatrix(const float4x4& m);
bool needsProjectionSplit(const float4x4& m);
void splitProjectionMatrix(const float4x4& m, float4x4& view, float4x4& proj);

}  // namespace dravix
