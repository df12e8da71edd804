// Applies the display list's vertex modifications to the projected screen positions: each entry
// is (vertex index, component, value), component 0 x and y, 1 z, 2 w.
struct RSPModifyCB {
    uint modifyCount;
};
[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos : register(t1, space0);
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos : register(u2, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.modifyCount) return;
    uint vertexIndex = srcModifyPos[id.x * 3 + 0];
    uint component = srcModifyPos[id.x * 3 + 1];
    uint value = srcModifyPos[id.x * 3 + 2];
    float4 pos = screenPos[vertexIndex];
    if (component == 0) {
        pos.x = float(int(value) >> 16) / 4.0;
        pos.y = float(int(value << 16) >> 16) / 4.0;
    } else if (component == 1) {
        pos.z = float(value >> 16) / 65535.0;
    } else {
        pos.w = float(int(value) >> 16) + float(value & 0xFFFF) / 65536.0;
    }
    screenPos[vertexIndex] = pos;
}
