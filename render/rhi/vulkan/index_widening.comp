#version 450
// Widens 8-bit indices to 16 bits, two per invocation, for devices that cannot read 8-bit index
// buffers. The parameters sit at the head of the destination buffer (written with the copy
// commands), so the caller's push constants are left alone.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) readonly buffer Source { uint words[]; } source;
layout(set = 0, binding = 1) buffer Destination {
    uint byteOffset;
    uint count;
    uint restart;  // 1: the 8-bit restart index 0xFF becomes the 16-bit one
    uint reserved1;
    uint pairs[];
} destination;

uint readIndex(uint i) {
    uint b = destination.byteOffset + i;
    uint index = (source.words[b >> 2] >> ((b & 3u) * 8u)) & 0xFFu;
    return (index == 0xFFu && destination.restart != 0u) ? 0xFFFFu : index;
}

void main() {
    uint pair = gl_GlobalInvocationID.x;
    uint first = pair * 2u;
    uint count = destination.count;
    if (first >= count) {
        return;
    }
    uint low = readIndex(first);
    uint high = (first + 1u < count) ? readIndex(first + 1u) : 0u;
    destination.pairs[pair] = low | (high << 16);
}
