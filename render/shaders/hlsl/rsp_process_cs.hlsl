// Transforms, lights and projects the display list's vertices: positions and velocities are
// blended between the previous and the current frame by the push weights.
#include "common.hlsli"
#include "rsp_common.hlsli"
// The CPU writes its matrices row by row; the buffers hold them in that order.
#pragma pack_matrix(row_major)

[[vk::push_constant]] ConstantBuffer<RSPProcessCB> gConstants;
[[vk::binding(1, 0)]] Buffer<float> srcPos : register(t1, space0);
[[vk::binding(2, 0)]] Buffer<float> srcVel : register(t2, space0);
[[vk::binding(3, 0)]] Buffer<float> srcTc : register(t3, space0);
[[vk::binding(4, 0)]] Buffer<float> srcTcVel : register(t4, space0);
// Colours and normals share one slot of four bytes per vertex, read through 8-bit views.
[[vk::binding(5, 0)]] Buffer<uint> srcCol : register(t5, space0);
[[vk::binding(6, 0)]] Buffer<int> srcNorm : register(t6, space0);
[[vk::binding(7, 0)]] Buffer<uint> srcViewProjIndices : register(t7, space0);
[[vk::binding(8, 0)]] Buffer<uint> srcWorldIndices : register(t8, space0);
[[vk::binding(9, 0)]] Buffer<uint> srcFogIndices : register(t9, space0);
[[vk::binding(10, 0)]] Buffer<uint> srcLightIndices : register(t10, space0);
[[vk::binding(11, 0)]] Buffer<uint> srcLightCounts : register(t11, space0);
[[vk::binding(12, 0)]] Buffer<uint> srcLookAtIndices : register(t12, space0);
[[vk::binding(13, 0)]] StructuredBuffer<RSPViewport> rspViewportVector : register(t13, space0);
[[vk::binding(14, 0)]] StructuredBuffer<RSPFog> rspFogVector : register(t14, space0);
[[vk::binding(15, 0)]] StructuredBuffer<RSPLight> rspLightVector : register(t15, space0);
[[vk::binding(16, 0)]] StructuredBuffer<RSPLookAt> rspLookAtVector : register(t16, space0);
[[vk::binding(17, 0)]] StructuredBuffer<float4x4> viewProjTransforms : register(t17, space0);
[[vk::binding(18, 0)]] StructuredBuffer<float4x4> worldTransforms : register(t18, space0);
[[vk::binding(19, 0)]] RWStructuredBuffer<float4> dstPos : register(u19, space0);
[[vk::binding(20, 0)]] RWStructuredBuffer<float2> dstTc : register(u20, space0);
[[vk::binding(21, 0)]] RWStructuredBuffer<float4> dstCol : register(u21, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) return;
    uint v = gConstants.vertexStart + id.x;
    // The previous frame's position is the current one minus the velocity; the frame drawn lies
    // curFrameWeight of the way from it to the current one.
    float3 current = float3(srcPos[v * 3], srcPos[v * 3 + 1], srcPos[v * 3 + 2]);
    float3 velocity = float3(srcVel[v * 3], srcVel[v * 3 + 1], srcVel[v * 3 + 2]);
    float3 position = current - velocity * (1.0 - gConstants.curFrameWeight);
    float4x4 world = worldTransforms[srcWorldIndices[v]];
    float4x4 viewProj = viewProjTransforms[srcViewProjIndices[v]];
    // Row vectors: the world matrix applies first.
    float4 worldPos = mul(float4(position, 1.0), world);
    float4 clip = mul(worldPos, viewProj);

    // x and y stay normalised (y up) and are placed by the draw's viewport; depth takes the RSP
    // viewport's scale and offset.
    RSPViewport viewport = rspViewportVector[srcViewProjIndices[v]];
    float invW = clip.w != 0.0 ? 1.0 / clip.w : 1.0;
    float depth = clip.z * invW * viewport.scale[2] + viewport.translate[2];
    dstPos[v] = float4(clip.xy * invW, depth, clip.w);

    float2 tcCurrent = float2(srcTc[v * 2], srcTc[v * 2 + 1]);
    float2 tcVelocity = float2(srcTcVel[v * 2], srcTcVel[v * 2 + 1]);
    float2 tc = tcCurrent - tcVelocity * (1.0 - gConstants.curFrameWeight);
    float4 color = fromBytes(uint4(srcCol[v * 4], srcCol[v * 4 + 1], srcCol[v * 4 + 2], srcCol[v * 4 + 3]));

    uint lightCount = srcLightCounts[v];
    if (lightCount > 0) {
        float3 normal = normalize(mul(float3(srcNorm[v * 4], srcNorm[v * 4 + 1], srcNorm[v * 4 + 2]), (float3x3)world) + 1e-6);
        uint first = srcLightIndices[v];
        float3 light = vec3Of(rspLightVector[first + lightCount - 1].col);  // ambient comes last
        for (uint l = 0; l + 1 < lightCount; l++) {
            RSPLight entry = rspLightVector[first + l];
            if ((entry.kc | entry.kl | entry.kq) == 0) {
                light += vec3Of(entry.col) * saturate(dot(normal, normalize(vec3Of(entry.posDir) + 1e-6)));
            } else {
                // Point light: attenuated by the constant, linear and quadratic factors.
                float3 toLight = vec3Of(entry.posDir) - worldPos.xyz;
                float d = length(toLight);
                float attenuation = 1.0 / max(float(entry.kc) + float(entry.kl) * d + float(entry.kq) * d * d, 1.0);
                light += vec3Of(entry.colc) * saturate(dot(normal, toLight / max(d, 1e-6))) * attenuation;
            }
        }
        color.rgb = saturate(light);
        // The look-at word holds the record index above two flag bits; bit 0 says it is set.
        uint lookAtWord = srcLookAtIndices[v];
        if ((lookAtWord & 1) != 0) {
            RSPLookAt lookAt = rspLookAtVector[lookAtWord >> 2];
            tc = float2(dot(normal, vec3Of(lookAt.x)), dot(normal, vec3Of(lookAt.y))) * 0.5 + 0.5;
        }
    }
    // Fog index 0 means unfogged (the fog vector may hold nothing at all); otherwise it is the
    // record index plus one.
    uint fogIndex = srcFogIndices[v];
    if (fogIndex != 0) {
        RSPFog fog = rspFogVector[fogIndex - 1];
        if (fog.mul != 0.0) color.a = saturate((clip.z * invW * fog.mul + fog.offset) / 255.0);
    }
    dstTc[v] = tc;
    dstCol[v] = color;
}
