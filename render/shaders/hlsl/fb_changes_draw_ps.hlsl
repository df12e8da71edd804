// Draws the framebuffer texels that changed in emulated memory over a render target: texels whose
// change flag is 0 are discarded. With DEPTH the depth of the change is written instead of colour.
struct FbChangesDrawCommonCB {
    uint2 Resolution;
};
[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
#ifdef DEPTH
[[vk::binding(2, 0)]] Texture2D<float> gDepth : register(t2, space0);
#else
[[vk::binding(1, 0)]] Texture2D<float4> gColor : register(t1, space0);
#endif
[[vk::binding(3, 0)]] Texture2D<uint> gBoolean : register(t3, space0);

#ifdef DEPTH
float PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Depth {
#else
float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
#endif
    int3 texel = int3(min(uint2(uv * float2(gConstants.Resolution)), gConstants.Resolution - 1), 0);
    if (gBoolean.Load(texel) == 0) discard;
#ifdef DEPTH
    return gDepth.Load(texel);
#else
    return gColor.Load(texel);
#endif
}
