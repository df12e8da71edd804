#version 450
// Writes values[i] = i * multiplier + kAdd into the third buffer of the array.
layout(local_size_x = 64) in;
layout(constant_id = 0) const uint kAdd = 0;
layout(set = 0, binding = 0) uniform Params {
    uint multiplier;
} params;
layout(set = 0, binding = 1) buffer Out {
    uint values[];
} outBuffers[3];
layout(push_constant) uniform Push {
    uint count;
} push;
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < push.count) {
        outBuffers[2].values[i] = i * params.multiplier + kAdd;
    }
}
