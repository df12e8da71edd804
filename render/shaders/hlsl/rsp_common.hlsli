// Records of the emulated geometry state, as the host lays them out in structured buffers. Three-
// component members sit at the host's offsets, so they are declared as scalar triples.
#ifndef RSP_COMMON_HLSLI
#define RSP_COMMON_HLSLI

struct RSPViewport {
    float scale[3];
    float translate[3];
};

struct RSPFog {
    float mul;
    float offset;
};

struct RSPLight {
    float posDir[3];
    float col[3];
    float colc[3];
    uint kc;
    uint kl;
    uint kq;
};

struct RSPLookAt {
    float x[3];
    float y[3];
};

float3 vec3Of(float v[3]) { return float3(v[0], v[1], v[2]); }

struct RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

#endif
