// Tests a vertex against the background depth: the index range is copied when the vertex is in
// front of the background and zeroed (degenerate triangles) when it is hidden. The processed
// position keeps x and y normalised; screenScale and screenOffset take it to native screen pixels
// as its draws are mapped, and the resolution scale to the depth image's pixels.
struct RSPVertexTestZCB {
    float2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
    float2 screenScale;
    float2 screenOffset;
};
[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;
[[vk::binding(1, 0)]] StructuredBuffer<float4> screenPos : register(t1, space0);
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcFaceIndices : register(t2, space0);
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> dstFaceIndices : register(u3, space0);
#ifdef MULTISAMPLED
[[vk::binding(2, 1)]] Texture2DMS<float> gBackgroundDepth : register(t2, space1);
#else
[[vk::binding(2, 1)]] Texture2D<float> gBackgroundDepth : register(t2, space1);
#endif

[numthreads(1, 1, 1)]
void CSMain() {
    float4 pos = screenPos[gConstants.vertexIndex];
    float2 native = pos.xy * gConstants.screenScale + gConstants.screenOffset;
    int2 pixel = int2(floor(native * gConstants.resolutionScale));
#ifdef MULTISAMPLED
    uint width, height, samples;
    gBackgroundDepth.GetDimensions(width, height, samples);
    float background = gBackgroundDepth.Load(clamp(pixel, int2(0, 0), int2(width, height) - 1), 0);
#else
    uint width, height;
    gBackgroundDepth.GetDimensions(width, height);
    float background = gBackgroundDepth.Load(int3(clamp(pixel, int2(0, 0), int2(width, height) - 1), 0));
#endif
    bool visible = pos.z <= background;
    for (uint i = 0; i < gConstants.indexCount; i++) {
        dstFaceIndices[gConstants.dstIndexStart + i] = visible ? srcFaceIndices[gConstants.srcIndexStart + i] : 0;
    }
}
