// The raster vertex stage: screen-space vertices to clip space, with the smooth colour and, unless
// NO_FLAT_COLOR, the flat colour as a separate interpolant. The texture-array indices of the draw
// call's two tiles travel as a flat interpolant: a pixel stage that loaded them from the tile
// records itself would pick its texture by a value that devices running pixels in blocks of more
// than one primitive (the software device) leave undefined in the pixels the primitive does not cover.
#include "raster_common.hlsli"
#include "raster_params.hlsli"

[[vk::binding(2, 0)]] StructuredBuffer<RDPParams> instanceRDPParams : register(t2, space0);
[[vk::binding(4, 0)]] StructuredBuffer<GPUTile> GPUTiles : register(t4, space0);
[[vk::binding(5, 0)]] StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5, space0);

struct VSOutput {
    float4 position : SV_Position;
    float2 uv : TEXCOORD;
    float4 smoothColor : COLOR0;
#ifndef NO_FLAT_COLOR
    nointerpolation float4 flatColor : COLOR1;
#endif
    nointerpolation uint2 textureIndices : TEXTUREINDICES;
};

VSOutput VSMain(float4 iPosition : POSITION, float2 iUV : TEXCOORD, float4 iColor : COLOR) {
    RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
    RenderParams rp = loadRenderParams(indices.instanceIndex);
    RDPParams rdp = instanceRDPParams[indices.instanceIndex];

    // Screen coordinates to normalised device coordinates, keeping w for perspective. The draw's
    // mapping holds the whole placement: the host puts rectangles on the widened image's grid of
    // native pixels already, and the other vertices follow no grid.
    float2 ndc = iPosition.xy * gConstants.screenScale + gConstants.screenOffset;
    // The depth source: the primitive's depth (other-mode bit 2) or the vertex's own.
    float depth = ((rp.omL >> 2) & 1) != 0 ? rdp.primDepth.x : iPosition.z;

    VSOutput o;
    o.position = float4(ndc * iPosition.w, depth * iPosition.w, iPosition.w);
    o.uv = iUV;
    // Copy and fill rectangles take no shade.
    float4 color = cycleType(rp) >= 2 ? float4(1.0, 1.0, 1.0, 1.0) : iColor;
    o.smoothColor = color;
#ifndef NO_FLAT_COLOR
    o.flatColor = color;
#endif
    uint first = indices.rdpTileCount > 0 ? GPUTiles[indices.rdpTileIndex].textureIndex : 0;
    o.textureIndices = uint2(first, indices.rdpTileCount > 1 ? GPUTiles[indices.rdpTileIndex + 1].textureIndex : first);
    return o;
}
