// Declarations shared by the renderer's shaders. Resources carry both their Vulkan (set, binding)
// and their Direct3D register, which name the same slot: the set is the register space.
#ifndef COMMON_HLSLI
#define COMMON_HLSLI

#define PUSH_CONSTANTS(Type) [[vk::push_constant]] ConstantBuffer<Type> gConstants

// Bit-exact helpers for the console's texel and framebuffer formats.
uint expand3(uint v) { return (v << 5) | (v << 2) | (v >> 1); }
uint expand4(uint v) { return (v << 4) | v; }
uint expand5(uint v) { return (v << 3) | (v >> 2); }

// 16-bit RGBA (5-5-5-1) to 8-bit channels.
uint4 unpackRGBA16(uint v) {
    return uint4(expand5((v >> 11) & 31), expand5((v >> 6) & 31), expand5((v >> 1) & 31), (v & 1) ? 255 : 0);
}

// 8-bit channels to 16-bit RGBA (5-5-5-1).
uint packRGBA16(uint4 c) {
    return ((c.r >> 3) << 11) | ((c.g >> 3) << 6) | ((c.b >> 3) << 1) | (c.a >= 128 ? 1 : 0);
}

uint4 toBytes(float4 c) { return uint4(round(saturate(c) * 255.0)); }
float4 fromBytes(uint4 c) { return float4(c) / 255.0; }

// The console's 4x4 Bayer dither matrix, in 1/8 steps of the 5-bit channel.
static const uint kBayer4[16] = { 0, 4, 1, 5, 6, 2, 7, 3, 1, 5, 0, 4, 7, 3, 6, 2 };

float luminance(float3 c) { return dot(c, float3(0.299, 0.587, 0.114)); }

#endif
