// Where the raster shaders take the draw state from: the per-draw-call buffer (ubershader) or
// specialization constants (specialisable forms). Constants are copied into a variable first, so
// that nothing is computed from specialization constants alone.
#ifndef RASTER_PARAMS_HLSLI
#define RASTER_PARAMS_HLSLI
#include "raster_common.hlsli"

#ifdef SPECIALIZED
[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
#ifdef PIXEL_STAGE
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0;
#endif
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;

RenderParams loadRenderParams(uint instanceIndex) {
    RenderParams rp;
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
#ifdef PIXEL_STAGE
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
#else
    rp.ccL = 0;
    rp.ccH = 0;
#endif
    rp.flags = rpFlagsValue;
    return rp;
}
#else
[[vk::binding(6, 0)]] StructuredBuffer<RenderParams> DynamicRenderParams : register(t6, space0);

RenderParams loadRenderParams(uint instanceIndex) { return DynamicRenderParams[instanceIndex]; }
#endif

#endif
