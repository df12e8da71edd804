// Lays synthetic scenes into a guest machine: a SceneFile with its camera, lights and nodes and
// their keyed tracks, and MeshGroup files with their materials.
#pragma once

#include <cstdint>
#include <vector>

#include "generated/testing/guest_machine.h"

namespace scene_writer {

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
};

// Lays the scene at `address` (16-byte aligned); returns the address after it.
uint32_t lay_scene(vantorelium::testkit::GuestMachine& m, uint32_t address, const Scene& scene);

struct Material {
    uint8_t colour[3];
    uint8_t flags;  // 0x08 lit
};
// Lays a mesh group with only a material table (what the set-up reads); returns the end.
uint32_t lay_material_group(vantorelium::testkit::GuestMachine& m, uint32_t address, const std::vector<Material>& materials);

}  // namespace scene_writer
