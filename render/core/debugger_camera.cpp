/*
 * Turns middle-button drags into changes of a view matrix and its inverse. The drag is scaled by
 * the display size in control and handed to move or rotate; move edits viewMatrix and derives the
 * inverse, rotate works the other way round. Both replace the pair together or leave it untouched.
 */
#include "render/core/debugger_camera.h"

#include <cmath>

#include "render/dlist/records/matrix_math.h"

namespace dravix {

namespace {

bool isFinite(const hlsl::float4x4& m) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            if (!std::isfinite(m[r][c])) return false;
        }
    }
    return true;
}

}  // namespace

void DebuggerCamera::control(MouseVector& last, const MouseVector& mouse, const MouseVector& displaySize,
                             const CameraInput& input) {
    const bool hasArea = displaySize[0] != 0 && displaySize[1] != 0;
    if (enabled != 0 && !input.interfaceWantsMouse && hasArea && input.middleButtonDown) {
        // A drag across the full display moves a fifth of the plane distance: with planes 1 and
        // 1000, 192 of 1920 pixels give 199.8 x 0.1 = 19.98 units.
        const float step = (farPlane - nearPlane) / 5.0f;
        const float dx = float(mouse[0] - last[0]) / float(displaySize[0]);
        const float dy = float(mouse[1] - last[1]) / float(displaySize[1]);
        if (input.leftCtrl) {
            move({0.0f, 0.0f, step * (dx + dy), 0.0f});
        } else if (input.leftAlt) {
            rotate(5.0f * dx, 5.0f * dy);
        } else {
            move({step * dx, -step * dy, 0.0f, 0.0f});
        }
    }
    last = mouse;
}

void DebuggerCamera::move(const hlsl::float4& translation) {
    const hlsl::float4x4 view = hlsl::mul(viewMatrix, translationMatrix(translation));
    const hlsl::float4x4 inverse = hlsl::inverse(view);
    if (!isFinite(view) || !isFinite(inverse)) return;
    viewMatrix = view;
    invViewMatrix = inverse;
}

void DebuggerCamera::rotate(float a, float b) {
    const hlsl::float3x3 turned = hlsl::mul(hlsl::mul(rotationMatrixX(b), packFloat3x3(invViewMatrix)), rotationMatrixY(a));
    // Only the upper 3x3 is replaced; row 3, the camera's position, stays, so the camera turns in
    // place.
    hlsl::float4x4 inverseView = invViewMatrix;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) inverseView[r][c] = turned[r][c];
    }
    const hlsl::float4x4 view = hlsl::inverse(inverseView);
    if (!isFinite(inverseView) || !isFinite(view)) return;
    invViewMatrix = inverseView;
    viewMatrix = view;
}

}  // namespace dravix
