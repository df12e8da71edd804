// Copies a render target texel for texel (the target's pixel position addresses the source). With
// SAMPLES the source is multisampled and the sample of the pixel's own index is read; with DEPTH
// the source's colour red channel is written as depth as well (high-precision targets keep it, others
// clamp it to [0, 1]).
#ifdef DEPTH
struct RenderTargetCopyCB {
    uint usesHDR;
};
[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#endif
#ifdef SAMPLES
[[vk::binding(1, 0)]] Texture2DMS<float4, SAMPLES> gInput : register(t1, space0);
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
#endif

struct PSOutput {
    float4 color : SV_Target;
#ifdef DEPTH
    float depth : SV_Depth;
#endif
};

#ifdef SAMPLES
PSOutput PSMain(float4 position : SV_Position, uint sampleIndex : SV_SampleIndex) {
    float4 value = gInput.Load(int2(position.xy), sampleIndex);
#else
PSOutput PSMain(float4 position : SV_Position) {
    float4 value = gInput.Load(int3(int2(position.xy), 0));
#endif
    PSOutput o;
    o.color = value;
#ifdef DEPTH
    o.depth = gConstants.usesHDR != 0 ? value.r : saturate(value.r);
#endif
    return o;
}
