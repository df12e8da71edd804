// What the debugger window computes from the workload it shows, apart from drawing: highlight
// colours of draw calls, the view settings' limits, frame statistics, warning selection, labels
// and the VI register lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hlsl_math.h"
#include "render/inspector/draw_call_picking.h"
#include "render/inspector/state_names.h"

namespace dravix {

struct DrawCall;
struct Projection;
struct VI;
struct Workload;
struct WorkloadWarning;

// Each channel times 255, clamped to [0, 255], rounded to nearest with an exact half rounded
// down; R in the top byte, then G, B, A.
uint32_t packColorFloat4(const hlsl::float4& color);

namespace highlight {
inline const hlsl::float4 kHovered{1.0f, 0.0f, 1.0f, 0.5f};
inline const hlsl::float4 kAllNative{0.25f, 0.75f, 0.25f, 0.5f};
inline const hlsl::float4 kNoneNative{0.75f, 0.25f, 0.25f, 0.5f};
inline const hlsl::float4 kSomeNative{0.25f, 0.25f, 0.75f, 0.5f};
inline const hlsl::float4 kGrey{0.25f, 0.25f, 0.25f, 0.5f};
}  // namespace highlight

// A draw call's highlight colour (0 for none): by sampler kind of its tiles when that view is on,
// else by the transform group of its minimum model matrix for Perspective and Orthographic
// projections when that view is on.
uint32_t drawCallHighlight(const Workload& workload, const Projection& projection, const DrawCall& call,
                           bool viewNativeSamplers, bool viewTransformGroups);

// The view settings kept within the workload shown: the framebuffer pair at most the last one,
// the draw call at most the last one (-1 when there is none).
void clampDebuggerView(const Workload& workload, int32_t& viewFramebuffer, int32_t& viewDrawCall);

struct FrameStats {
    uint32_t drawCalls = 0;
    uint32_t triangles = 0;
    uint32_t framebufferPairs = 0;
    uint32_t rdramSynchronizations = 0;  // pairs that synchronise, the last one always
};
FrameStats frameStats(const Workload& workload);

// The debugger's one-shot selection.
struct DebuggerSelection {
    int32_t loadOperation = -1;
    int32_t tile = -1;
    uint32_t pair = 0;
    uint32_t projection = 0;
    uint32_t call = 0;
    bool pending = false;
};
// Selects what a warning points at: kind 0 the call whose load range holds the warning's index,
// kind 1 the call whose tile range holds it, kind 2 the call it names. False when nothing is found.
bool selectWarning(const Workload& workload, const WorkloadWarning& warning, DebuggerSelection& selection);

std::string framebufferPairLabel(uint32_t index);
std::string projectionLabel(const Workload& workload, uint32_t pair, uint32_t projection);

// The VI register copy as the debugger lists it; indented lines belong to the heading above them.
std::vector<StateLine> viRegisterLines(const VI& vi);

}  // namespace dravix
