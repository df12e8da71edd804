// The free camera's mouse control: drags move the view in its plane, along its axis with left
// Ctrl, turn it with left Alt; nothing moves without the middle button, while the interface owns
// the mouse, on a display without area, or when the result has no inverse.
#include <gtest/gtest.h>

#include <cmath>

#include "render/inspector/debugger_record.h"

namespace dravix {
namespace {

// This is 199.8 units, a fifth of the depth range.
constexpr float kStep = (1000.0f - 1.0f) / 5.0f;  // a whole-display drag at near 1, far 1000

// Only the inverse is set here; the cases that expect an unmoved view also rely on viewMatrix
// starting out as identity.
DebuggerCamera enabledCamera() {
    DebuggerCamera camera;
    camera.enabled = 1;
    camera.invViewMatrix = hlsl::float4x4::identity();
    return camera;
}

// Compares entry by entry with a tolerance, since the expected values pass through trigonometry
// and matrix inversion. The label and indices identify the failing case.
void expectNear(const hlsl::float4x4& actual, const hlsl::float4x4& expected, const char* label) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) EXPECT_NEAR(actual[r][c], expected[r][c], 1e-3f) << label << " [" << r << "][" << c << "]";
    }
}

// Translation sits in the last row, the layout for row vectors multiplied from the left.
hlsl::float4x4 translated(float x, float y, float z) {
    hlsl::float4x4 m = hlsl::float4x4::identity();
    m[3] = {x, y, z, 1.0f};
    return m;
}

hlsl::float4x4 turnedAboutY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}, {0, 0, 0, 1}};
}

// The Ctrl case sets both modifier flags and still expects no turn, so Ctrl wins over Alt. Its
// drag covers half the width and half the height, which together make one full kStep along z.
TEST(DebuggerCamera, DragsMoveAndTurnTheView) {
    const MouseVector size{1000, 800, 0, 0};
    struct Case {
        const char* label;
        MouseVector from, to;
        CameraInput input;
        hlsl::float4x4 view;
    } cases[] = {
        {"whole width", {0, 400, 0, 0}, {1000, 400, 0, 0}, {false, true, false, false}, translated(kStep, 0, 0)},
        {"whole height down", {500, 0, 0, 0}, {500, 800, 0, 0}, {false, true, false, false}, translated(0, -kStep, 0)},
        {"left Ctrl: along the view axis", {0, 0, 0, 0}, {500, 400, 0, 0}, {false, true, true, true},
         translated(0, 0, kStep)},
        {"left Alt: five radians about y", {0, 400, 0, 0}, {1000, 400, 0, 0}, {false, true, false, true},
         hlsl::inverse(turnedAboutY(5.0f))},
        {"still mouse", {300, 300, 0, 0}, {300, 300, 0, 0}, {false, true, false, false}, hlsl::float4x4::identity()},
        {"no middle button", {0, 400, 0, 0}, {1000, 400, 0, 0}, {false, false, false, false},
         hlsl::float4x4::identity()},
        {"interface owns the mouse", {0, 400, 0, 0}, {1000, 400, 0, 0}, {true, true, false, false},
         hlsl::float4x4::identity()},
    };
    for (const Case& c : cases) {
        DebuggerCamera camera = enabledCamera();
        MouseVector last = c.from;
        camera.control(last, c.to, size, c.input);
        expectNear(camera.viewMatrix, c.view, c.label);
        expectNear(camera.invViewMatrix, hlsl::inverse(c.view), c.label);
        // The last position must follow the mouse even when the view stays still; otherwise the
        // next accepted drag would start from an old point and make the view jump.
        EXPECT_EQ(last, c.to) << c.label;
    }
}

// A zero width or height would be a zero divisor when the drag is scaled to the display, so the
// view must stay exactly as it was, while the last position is still updated.
TEST(DebuggerCamera, NothingMovesWhenDisabledOrOnADisplayWithoutArea) {
    struct Case {
        const char* label;
        uint8_t enabled;
        MouseVector size;
    } cases[] = {{"disabled", 0, {1000, 800, 0, 0}}, {"minimised", 1, {0, 0, 0, 0}}, {"no height", 1, {1000, 0, 0, 0}}};
    for (const Case& c : cases) {
        DebuggerCamera camera = enabledCamera();
        camera.enabled = c.enabled;
        MouseVector last{0, 0, 0, 0};
        camera.control(last, {640, 480, 0, 0}, c.size, {false, true, false, false});
        expectNear(camera.viewMatrix, hlsl::float4x4::identity(), c.label);
        EXPECT_EQ(last, (MouseVector{640, 480, 0, 0})) << c.label;
    }
}

// In each half the two matrices are deliberately not inverses of each other, so overwriting either
// one would show. The zero matrix goes where the operation starts: the view for move, the inverse
// view for rotate. Both matrices must then survive together.
TEST(DebuggerCamera, ASingularResultKeepsThePreviousMatrices) {
    DebuggerCamera camera = enabledCamera();
    camera.viewMatrix = hlsl::float4x4{};  // a degenerate view from a bad projection
    camera.invViewMatrix = translated(1, 2, 3);
    camera.move({5, 0, 0, 0});
    expectNear(camera.viewMatrix, hlsl::float4x4{}, "move");
    expectNear(camera.invViewMatrix, translated(1, 2, 3), "move");

    camera.viewMatrix = translated(1, 2, 3);
    camera.invViewMatrix = hlsl::float4x4{};
    camera.rotate(0.5f, 0.25f);
    expectNear(camera.viewMatrix, translated(1, 2, 3), "rotate");
    expectNear(camera.invViewMatrix, hlsl::float4x4{}, "rotate");
}

// The first argument is the angle about y, the second about x. With row vectors the left factor
// applies first, so swapping the two turns would give another matrix and fail.
TEST(DebuggerCamera, RotationTurnsAboutXBeforeAndYAfterKeepingThePosition) {
    DebuggerCamera camera = enabledCamera();
    camera.invViewMatrix = translated(7, 8, 9);
    camera.viewMatrix = hlsl::inverse(camera.invViewMatrix);
    camera.rotate(0.5f, 0.25f);
    const float cx = std::cos(0.25f), sx = std::sin(0.25f);
    const hlsl::float4x4 aboutX{{1, 0, 0, 0}, {0, cx, -sx, 0}, {0, sx, cx, 0}, {0, 0, 0, 1}};
    hlsl::float4x4 expected = hlsl::mul(aboutX, turnedAboutY(0.5f));
    // The y turn would also swing the position around the origin, so the expected matrix gets its
    // original position row back after the product.
    expected[3] = {7, 8, 9, 1};
    expectNear(camera.invViewMatrix, expected, "inverse view");
    expectNear(camera.viewMatrix, hlsl::inverse(expected), "view");
}

}  // namespace
}  // namespace dravix
