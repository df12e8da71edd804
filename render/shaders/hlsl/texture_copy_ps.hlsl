// Copies a texture to the target with a scroll and a scale of its coordinates, from a single-
// sample texture or, with SAMPLES, averaging the samples of a multisampled one.
struct TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};
[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
#ifdef SAMPLES
[[vk::binding(1, 0)]] Texture2DMS<float4, SAMPLES> gInput : register(t1, space0);
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
#endif

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    float2 coords = uv * gConstants.uvScale + gConstants.uvScroll;
#ifdef SAMPLES
    uint width, height, samples;
    gInput.GetDimensions(width, height, samples);
    int2 texel = int2(coords * float2(width, height));
    float4 sum = 0;
    [unroll] for (int s = 0; s < SAMPLES; s++) sum += gInput.Load(texel, s);
    return sum / float(SAMPLES);
#else
    uint width, height;
    gInput.GetDimensions(width, height);
    return gInput.Load(int3(int2(coords * float2(width, height)), 0));
#endif
}
