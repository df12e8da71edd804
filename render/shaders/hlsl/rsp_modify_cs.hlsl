// Applies the display list's vertex modifications to the projected screen positions: each entry
// is two words, (vertex index * 2 + component, value), component 0 screen x and y, 1 screen z.
struct RSPModifyCB {
    uint modifyCount;
};
[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos : register(t1, space0);
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos : register(u2, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.modifyCount) return;
    uint target = srcModifyPos[id.x * 2];
    uint value = srcModifyPos[id.x * 2 + 1];
    uint vertexIndex = target >> 1;
    float4 pos = screenPos[vertexIndex];
    if ((target & 1) == 0) {
        pos.x = float(int(value) >> 16) * 0.25;
        pos.y = float(int(value << 16) >> 16) * 0.25;
    } else {
        pos.z = float(int(value)) / 65536.0;
    }
    screenPos[vertexIndex] = pos;
}
