// The video output: samples the frame into the window with the console's gamma. With
// PIXEL_FILTER, texel edges are blended over one window pixel only (sharp scaling without
// uneven texel widths).
struct VideoInterfaceCB {
    float2 videoResolution;
    float2 textureResolution;
    float gamma;
};
[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
[[vk::binding(2, 0)]] SamplerState gSampler : register(s2, space0);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    float2 coords = uv * gConstants.videoResolution / gConstants.textureResolution;
#ifdef PIXEL_FILTER
    float2 texel = coords * gConstants.textureResolution;
    float2 scale = max(fwidth(texel), 1e-5);
    float2 f = frac(texel);
    float2 edge = saturate((f - 0.5) / scale + 0.5);
    coords = (floor(texel) + edge) / gConstants.textureResolution;
#endif
    float4 color = gInput.SampleLevel(gSampler, coords, 0);
    return float4(pow(saturate(color.rgb), gConstants.gamma), 1.0);
}
