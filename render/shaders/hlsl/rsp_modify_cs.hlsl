// Applies the display list's vertex modifications to the projected screen positions: each entry
// is two words, (vertex index * 2 + component, value), component 0 screen x and y, 1 screen z.
// Screen x and y arrive in pixels (10.2) and are stored normalised (y up) through the vertex's
// viewport, as the process pass stores them.
#include "rsp_common.hlsli"

struct RSPModifyCB {
    uint modifyCount;
};
[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos : register(t1, space0);
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos : register(u2, space0);
[[vk::binding(3, 0)]] Buffer<uint> srcViewProjIndices : register(t3, space0);
[[vk::binding(4, 0)]] StructuredBuffer<RSPViewport> rspViewportVector : register(t4, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.modifyCount) return;
    uint target = srcModifyPos[id.x * 2];
    uint value = srcModifyPos[id.x * 2 + 1];
    uint vertexIndex = target >> 1;
    float4 pos = screenPos[vertexIndex];
    if ((target & 1) == 0) {
        float2 pixel = float2(float(int(value) >> 16), float(int(value << 16) >> 16)) * 0.25;
        RSPViewport viewport = rspViewportVector[srcViewProjIndices[vertexIndex]];
        pos.x = viewport.scale[0] != 0.0 ? (pixel.x - viewport.translate[0]) / viewport.scale[0] : 0.0;
        pos.y = viewport.scale[1] != 0.0 ? (viewport.translate[1] - pixel.y) / viewport.scale[1] : 0.0;
    } else {
        pos.z = float(int(value)) / 65536.0;
    }
    screenPos[vertexIndex] = pos;
}
