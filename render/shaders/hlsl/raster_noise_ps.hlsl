// Post-blend noise, drawn over a call a second time: NOISE_ADD adds the noise, the subtract forms
// are drawn with a reverse-subtract blend. SUBTRACT_ONLY uses a pattern of its own, so a call drawn
// with it alone is darkened on average. Each draw call (renderIndex) gets its own noise.
#include "raster_common.hlsli"

[[vk::binding(1, 0)]] cbuffer FrParams : register(b1, space0) { FrameParams gFrame; };

float4 PSMain(float4 position : SV_Position) : SV_Target {
#ifdef SUBTRACT_ONLY
    uint4 bits = noiseBits(position.yx, gFrame.frameCount + gConstants.renderIndex * 131u + 7u);
#else
    uint4 bits = noiseBits(position.xy, gFrame.frameCount + gConstants.renderIndex * 131u);
#endif
    float noise = float(bits.x) / 255.0 * gFrame.ditherNoiseStrength / 32.0;
    return float4(noise, noise, noise, 0.0);
}
