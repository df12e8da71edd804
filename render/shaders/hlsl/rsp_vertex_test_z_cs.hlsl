// Tests a vertex against the background depth: the index range is copied when the vertex is in
// front of the background and zeroed (degenerate triangles) when it is hidden.
struct RSPVertexTestZCB {
    float2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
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
    int2 pixel = int2(pos.xy * gConstants.resolutionScale);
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
