// Composes the ray-traced lighting layers into the frame, following the visualisation mode.
#include "raytracing_params.hlsli"

[[vk::binding(25, 0)]] cbuffer RtParams : register(b25, space0) { RaytracingParams gParams; };
[[vk::binding(46, 0)]] RWTexture2D<float4> gShadingPosition : register(u46, space0);
[[vk::binding(47, 0)]] RWTexture2D<float4> gShadingNormal : register(u47, space0);
[[vk::binding(48, 0)]] RWTexture2D<float4> gShadingSpecular : register(u48, space0);
[[vk::binding(49, 0)]] RWTexture2D<float4> gDiffuse : register(u49, space0);
[[vk::binding(50, 0)]] RWTexture2D<int> gInstanceId : register(u50, space0);
[[vk::binding(51, 0)]] RWTexture2D<float4> gDirectLightAccum : register(u51, space0);
[[vk::binding(52, 0)]] RWTexture2D<float4> gIndirectLightAccum : register(u52, space0);
[[vk::binding(53, 0)]] RWTexture2D<float4> gReflection : register(u53, space0);
[[vk::binding(54, 0)]] RWTexture2D<float4> gRefraction : register(u54, space0);
[[vk::binding(55, 0)]] RWTexture2D<float4> gTransparent : register(u55, space0);
[[vk::binding(56, 0)]] RWTexture2D<float4> gFlow : register(u56, space0);
[[vk::binding(57, 0)]] RWTexture2D<float> gReactiveMask : register(u57, space0);
[[vk::binding(58, 0)]] RWTexture2D<float> gLockMask : register(u58, space0);
[[vk::binding(60, 0)]] RWTexture2D<float> gDepth : register(u60, space0);
[[vk::binding(65, 0)]] RWTexture2D<float4> gFilteredDirectLight : register(u65, space0);
[[vk::binding(66, 0)]] RWTexture2D<float4> gFilteredIndirectLight : register(u66, space0);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    uint2 pixel = uint2(position.xy);
    float4 diffuse = gDiffuse[pixel];
    float3 direct = gParams.diReproject != 0 ? gFilteredDirectLight[pixel].rgb : gDirectLightAccum[pixel].rgb;
    float3 indirect = gParams.giReproject != 0 ? gFilteredIndirectLight[pixel].rgb : gIndirectLightAccum[pixel].rgb;
    float3 specular = gShadingSpecular[pixel].rgb;
    float3 color = diffuse.rgb * (direct + indirect * gParams.giDiffuseStrength) + specular;
    color += gReflection[pixel].rgb + gRefraction[pixel].rgb;
    float4 transparent = gTransparent[pixel];
    color = lerp(color, transparent.rgb, transparent.a);
    switch (gParams.visualizationMode) {
    case 1: color = diffuse.rgb; break;
    case 2: color = gShadingNormal[pixel].xyz * 0.5 + 0.5; break;
    case 3: color = frac(gShadingPosition[pixel].xyz); break;
    case 4: color = float3(frac(float(gInstanceId[pixel]) * float3(0.13, 0.37, 0.71))); break;
    case 5: color = float3(abs(gFlow[pixel].xy) * 10.0, 0.0); break;
    case 6: color = float3(gReactiveMask[pixel], gLockMask[pixel], gDepth[pixel]); break;
    default: break;
    }
    return float4(color, diffuse.a);
}
