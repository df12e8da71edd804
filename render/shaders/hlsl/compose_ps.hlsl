// Composition of the shading layers of a traced frame into one colour.
[[vk::binding(0, 0)]] SamplerState gSampler : register(s0, space0);
[[vk::binding(2, 0)]] Texture2D<float4> gDiffuse : register(t2, space0);
[[vk::binding(3, 0)]] Texture2D<float4> gDirectLight : register(t3, space0);
[[vk::binding(4, 0)]] Texture2D<float4> gIndirectLight : register(t4, space0);
[[vk::binding(5, 0)]] Texture2D<float4> gReflection : register(t5, space0);
[[vk::binding(6, 0)]] Texture2D<float4> gRefraction : register(t6, space0);
[[vk::binding(7, 0)]] Texture2D<float4> gTransparent : register(t7, space0);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    float4 diffuse = gDiffuse.SampleLevel(gSampler, uv, 0);
    float3 light = gDirectLight.SampleLevel(gSampler, uv, 0).rgb + gIndirectLight.SampleLevel(gSampler, uv, 0).rgb;
    float3 color = diffuse.rgb * light;
    color += gReflection.SampleLevel(gSampler, uv, 0).rgb;
    color += gRefraction.SampleLevel(gSampler, uv, 0).rgb;
    float4 transparent = gTransparent.SampleLevel(gSampler, uv, 0);
    color = lerp(color, transparent.rgb, transparent.a);
    return float4(color, diffuse.a);
}
