// Transforms vertices to world space for the current and the previous frame.
#include "rsp_common.hlsli"
// The CPU writes its matrices row by row; the buffers hold them in that order.
#pragma pack_matrix(row_major)

struct RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};
[[vk::push_constant]] ConstantBuffer<RSPWorldCB> gConstants;
[[vk::binding(1, 0)]] Buffer<float> srcPos : register(t1, space0);
[[vk::binding(2, 0)]] Buffer<float> srcVel : register(t2, space0);
[[vk::binding(3, 0)]] Buffer<int> srcNorm : register(t3, space0);
[[vk::binding(4, 0)]] Buffer<uint> srcIndices : register(t4, space0);
[[vk::binding(5, 0)]] StructuredBuffer<float4x4> worldMats : register(t5, space0);
[[vk::binding(6, 0)]] StructuredBuffer<float4x4> invTWorldMats : register(t6, space0);
[[vk::binding(7, 0)]] StructuredBuffer<float4x4> prevWorldMats : register(t7, space0);
[[vk::binding(8, 0)]] RWStructuredBuffer<float4> dstPos : register(u8, space0);
[[vk::binding(9, 0)]] RWStructuredBuffer<float4> dstNorm : register(u9, space0);
[[vk::binding(10, 0)]] RWStructuredBuffer<float4> dstVel : register(u10, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) return;
    uint v = gConstants.vertexStart + id.x;
    uint matrixIndex = srcIndices[v];
    // The frame drawn and the frame drawn before it lie curFrameWeight and prevFrameWeight of the
    // way from the previous game frame (current minus velocity) to the current one.
    float3 current = float3(srcPos[v * 3], srcPos[v * 3 + 1], srcPos[v * 3 + 2]);
    float3 velocity = float3(srcVel[v * 3], srcVel[v * 3 + 1], srcVel[v * 3 + 2]);
    float3 position = current - velocity * (1.0 - gConstants.curFrameWeight);
    float3 previous = current - velocity * (1.0 - gConstants.prevFrameWeight);
    // Row vectors, as the CPU side; normals are four bytes a vertex, sharing the colour slot.
    float4 world = mul(float4(position, 1.0), worldMats[matrixIndex]);
    float4 prevWorld = mul(float4(previous, 1.0), prevWorldMats[matrixIndex]);
    float3 normal = mul(float3(srcNorm[v * 4], srcNorm[v * 4 + 1], srcNorm[v * 4 + 2]), (float3x3)invTWorldMats[matrixIndex]);
    float len = length(normal);
    dstPos[v] = world;
    dstNorm[v] = float4(len > 0.0 ? normal / len : normal, 0.0);
    dstVel[v] = world - prevWorld;
}
