// Smooth normals: the sum of the face normals of every triangle a vertex belongs to; a vertex
// whose colour alpha is 0 keeps a zero normal.
struct RSPSmoothNormalCB {
    uint indexStart;
    uint indexCount;
};
[[vk::push_constant]] ConstantBuffer<RSPSmoothNormalCB> gConstants;
[[vk::binding(1, 0)]] StructuredBuffer<float4> srcWorldPos : register(t1, space0);
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcCol : register(t2, space0);
[[vk::binding(3, 0)]] StructuredBuffer<uint> srcFaceIndices : register(t3, space0);
[[vk::binding(4, 0)]] RWStructuredBuffer<float4> dstWorldNorm : register(u4, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.indexCount) return;
    uint vertexIndex = srcFaceIndices[gConstants.indexStart + id.x];
    float3 normal = 0;
    for (uint i = 0; i + 2 < gConstants.indexCount; i += 3) {
        uint a = srcFaceIndices[gConstants.indexStart + i];
        uint b = srcFaceIndices[gConstants.indexStart + i + 1];
        uint c = srcFaceIndices[gConstants.indexStart + i + 2];
        if (a == vertexIndex || b == vertexIndex || c == vertexIndex) {
            float3 pa = srcWorldPos[a].xyz;
            normal += cross(srcWorldPos[b].xyz - pa, srcWorldPos[c].xyz - pa);
        }
    }
    bool excluded = (srcCol[vertexIndex] & 0xFF) == 0;
    float len = length(normal);
    dstWorldNorm[vertexIndex] = float4(excluded || len == 0.0 ? float3(0, 0, 0) : normal / len, 0.0);
}
