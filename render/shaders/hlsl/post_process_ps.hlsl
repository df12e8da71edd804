// Tone mapping of a traced frame by the adapted luminance, with motion blur along the flow.
#include "raytracing_params.hlsli"

[[vk::binding(0, 0)]] cbuffer RtParams : register(b0, space0) { RaytracingParams gParams; };
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
[[vk::binding(2, 0)]] Texture2D<float2> gFlow : register(t2, space0);
[[vk::binding(3, 0)]] Texture2D<float> gLumaAvg : register(t3, space0);
[[vk::binding(4, 0)]] SamplerState gSampler : register(s4, space0);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    float2 flow = gFlow.SampleLevel(gSampler, uv, 0) * gParams.motionBlurStrength;
    uint samples = max(gParams.motionBlurSamples, 1u);
    float4 color = 0;
    for (uint s = 0; s < samples; s++) {
        color += gInput.SampleLevel(gSampler, uv - flow * (float(s) / float(samples)), 0);
    }
    color /= float(samples);
    float exposure = gParams.tonemapExposure / max(gLumaAvg.Load(int3(0, 0, 0)), 1e-4);
    float3 mapped = color.rgb * exposure;
    mapped = (mapped - gParams.tonemapBlack) / max(gParams.tonemapWhite - gParams.tonemapBlack, 1e-4);
    return float4(saturate(mapped), color.a);
}
