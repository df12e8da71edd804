// Lays out synthetic scenes: a SceneFile with its camera, lights and nodes and their keyed tracks,
// and MeshGroup files with their mesh records, materials, textures, geometry blocks and vertices,
// as big-endian bytes (for the cartridge image) or straight into a guest machine (for tests).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scene_writer {

using Bytes = std::vector<uint8_t>;

struct ScalarKey {
    int16_t time;
    int16_t kind;  // non-zero linear, 0 cubic
    float a, b = 0, c = 0;
};
struct ChannelKey {
    uint32_t mask;
    int16_t time;
    int16_t kind;
    std::vector<float> data;  // per set bit: 1 float (linear) or 3 (cubic)
};
struct Track {
    uint32_t mode = 0;
    int16_t length = 0;
    std::vector<ScalarKey> scalar_keys;
    std::vector<ChannelKey> channel_keys;
};
struct Light {
    float angles[3] = {0, 0, 0};
    float level = 1.0f;
    uint8_t colour[3] = {255, 255, 255};
    Track scalar, vector;
};
struct Node {
    uint16_t group = 0, mesh = 0;
    std::vector<uint32_t> children;
    float values[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    float pivot[3] = {0, 0, 0};
    Track scalar, vector;
};
struct Scene {
    float camera[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0};
    Track camera_scalar, camera_vector;
    std::vector<Light> lights;
    std::vector<Node> nodes;
    int32_t length = 100;
    std::string name = "scene";  // what a refusal names
};

// The scene's file, position-independent (every offset is relative). Refuses, naming the scene,
// what the animation and the node passes cannot read as laid out: a key whose data does not match
// its mask and kind, a light key on channels other than 3-5, a keyed track whose length runs past
// its last key, a child index outside the node table.
Bytes scene_bytes(const Scene& scene);

// Mesh groups.
struct Vertex {
    int16_t x, y, z;
    int16_t s = 0, t = 0;                        // texture coordinates, 10.5 fixed point
    std::array<uint8_t, 4> colour = {0, 0, 0, 255};  // colour, or the normal's signed bytes and alpha
};
struct Batch {
    int16_t first;  // index of the first vertex in the group's vertex array
    uint8_t slot;   // first slot of the 16-entry vertex buffer
    uint8_t count;
    uint8_t triangles;
};
struct TexCoordPatch {
    uint8_t batch, slot, triangle;
    int16_t s, t;
};
struct Block {
    std::vector<Batch> batches;
    std::vector<TexCoordPatch> patches;               // in batch order, each batch's in triangle order
    std::vector<std::array<uint8_t, 3>> triangles;  // vertex-buffer slots, across all batches in order
};
struct Texture {
    uint8_t kind = 0;  // 0 RGBA 16-bit, 1 IA 16-bit, 4 I 8-bit
    uint8_t extra_levels = 0;
    uint8_t width = 0, height = 0;
    Bytes texels;  // every level, one after another
};
struct MaterialRecord {
    uint8_t colour[3] = {255, 255, 255};
    uint8_t alpha = 255;
    uint8_t flags = 0;
    uint8_t wrap = 0;
    int16_t period = 1;
    std::vector<int16_t> frames;  // texture-table indices; none: untextured
    std::vector<int16_t> blocks;  // block-table indices
};
struct MeshRecord {
    uint8_t look_at = 0;
    uint8_t second_pass = 0;
    int16_t first_pass_skip = 0;
    float target[3] = {0, 0, 0};
    std::vector<int16_t> materials;
};
struct MeshGroup {
    std::string name = "mesh group";
    std::vector<MeshRecord> meshes;
    std::vector<MaterialRecord> materials;
    std::vector<Texture> textures;
    std::vector<Block> blocks;
    std::vector<Vertex> vertices;
};

// The group's file: a 0x20-byte header (mesh list, material, block, vertex and texture offsets and
// the size at +0x14), the mesh list, the material table and records, the block table and blocks,
// the texture table, the texel data (8-byte aligned) and the vertices (8-byte aligned). Refuses,
// naming the group, what the emitters cannot draw exactly as described: a batch of no vertices or
// past slot 15 or past the vertex array, a triangle slot above 15, triangle or patch counts that do
// not match the batches, an index past its table, a texture whose texels do not match its size or
// kind or that is too big for one block load (2047 texels at most), a frame period of 0, offsets
// beyond their 16-bit fields.
Bytes mesh_group_bytes(const MeshGroup& group);

// A mesh group with only a material table (what the set-up reads).
struct Material {
    uint8_t colour[3];
    uint8_t flags;  // 0x08 lit
};
Bytes material_group_bytes(const std::vector<Material>& materials);

// Tests: the same files written into a guest machine at `address` (16-byte aligned), without the
// checks (tests lay bad data on purpose); each returns the address after the file.
Bytes unchecked_scene_bytes(const Scene& scene);
template <class Machine>
uint32_t lay_bytes(Machine& m, uint32_t address, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) m.write_u8(address + static_cast<uint32_t>(i), bytes[i]);
    return address + static_cast<uint32_t>(bytes.size());
}
template <class Machine>
uint32_t lay_scene(Machine& m, uint32_t address, const Scene& scene) {
    return lay_bytes(m, address, unchecked_scene_bytes(scene));
}
template <class Machine>
uint32_t lay_material_group(Machine& m, uint32_t address, const std::vector<Material>& materials) {
    return lay_bytes(m, address, material_group_bytes(materials));
}

}  // namespace scene_writer
