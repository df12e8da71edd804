// The scene drawing entry (checks, buffer flip, frames, camera_byte, the passes it runs) and its
// numeric routines: camera matrix, node alpha, render modes, inverse, point rotations.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "generated/system_layer/tests/cartridge_image.h"
#include "generated/system_layer/tests/scene_writer.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;
using namespace scene_writer;

namespace {
namespace scene_drawing_test {

constexpr uint32_t kScene = 0x80200000;
constexpr uint32_t kBuffer = 0x80250000;
constexpr uint32_t kUsedWord = 0x8021F800;
constexpr uint32_t kMatrix = 0x80260000, kOther = 0x80260100;
constexpr uint32_t kDisplayList = 0x80280000;

// Sine and cosine constants of the data image (values that give accurate results).
void lay_trig_constants(GuestMachine& m) {
    const double poly[4] = {2.605780637968037e-06, -1.980840831726239e-04, 8.333066246082155e-03, -0.16666659550427756};
    for (uint32_t base : {0x800F1240u, 0x800F1290u}) {
        for (int k = 0; k < 4; ++k) m.write_f64(base - 8 * k, poly[k]);
    }
    for (uint32_t base : {0x800F1248u, 0x800F1298u}) {
        m.write_f64(base, 1.0 / M_PI);
        m.write_f64(base + 8, 3.1415926218032837);
        m.write_f64(base + 16, 3.178650954705639e-08);
    }
}

class DrawingTest : public SystemTest {
protected:
    DrawingTest() {
        lay_trig_constants(m);
        m.write_u32(0x800DFD34, 0x80390000);
        replace_routine("func_8002AF20", [this](uint8_t*, recomp_context* ctx) {
            fatal_texts.emplace_back(lo32(ctx->gpr[reg::a0]), lo32(ctx->gpr[reg::a1]));
        });
        m.write_u32(0x800F22B4, kDisplayList);
        m.write_f64(0x800EBEE8, 1.0);
        for (uint32_t k : {0x800EBEF0u, 0x800EBEF8u, 0x800EBF00u}) m.write_f64(k, 255.0);
        for (uint32_t k = 0x800EBF08; k <= 0x800EBF30; k += 8) m.write_f64(k, 1.0);
    }
    // The scene with one mesh group whose only record draws no material.
    void set_up(const Scene& scene) {
        lay_scene(m, kScene, scene);
        constexpr uint32_t kGroup = 0x80210000, kGroupList = 0x8021F000;
        m.write_u32(kGroup, 0x3C);     // mesh list at G + 0x40
        m.write_u32(kGroup + 4, 0x80);  // an empty material table
        m.write_u32(kGroup + 0x14, 0x100);
        m.write_u32(kGroupList, kGroup);
        m.set_stack_word(16, kUsedWord);
        m.set_args({kBuffer, kScene, kGroupList, 1});
        m.call(func_8002CF70);
    }
    uint32_t draw(int32_t frames, uint32_t placement = 0, uint32_t post = 0) {
        m.set_args({kBuffer, static_cast<uint32_t>(frames), placement, post});
        m.call(func_8002D93C);
        return m.v0();
    }
    float camera_work(int r, int c) { return m.read_f32(kBuffer + 0x1B8 + 4 * (4 * r + c)); }
    std::vector<std::pair<uint32_t, uint32_t>> fatal_texts;
};

TEST_F(DrawingTest, FramesBufferAndPasses) {
    Scene s;
    s.length = 4;
    Node n;
    n.scalar = {0, 10, {{10, 1, 1.0f}}, {}};
    n.values[9] = 0.0f;
    s.nodes = {n};
    set_up(s);
    const uint32_t node_scalar = m.read_u32(kBuffer + 0x14) + 0xCC;
    EXPECT_EQ(draw(0), 0u);  // a fresh instance resets and draws frame 0
    EXPECT_EQ(m.read_u32(kBuffer + 0x24), 0u);
    EXPECT_EQ(m.read_u8(kBuffer + 0x3D), 1u);
    EXPECT_EQ(routine_calls("func_8002F55C").size(), 1u);
    EXPECT_EQ(routine_calls("func_80031A98").size(), 1u);
    EXPECT_EQ(m.read_u16(kBuffer + 0x3E), 0xFFFEu);

    EXPECT_EQ(draw(3, kMatrix), 0u);  // frames 0, 1, 2 run; frame ends at 3
    EXPECT_EQ(m.read_u32(kBuffer + 0x24), 3u);
    EXPECT_EQ(m.read_f32(node_scalar), 2.0f);
    EXPECT_EQ(m.read_u8(kBuffer + 0x3D), 0u);
    EXPECT_EQ(routine_calls("func_80031A98").back().a1, kMatrix);
    // A draw starts with the light pass switching lighting off (no lights).
    EXPECT_EQ(m.read_u32(kDisplayList), 0xB6000000u);
    EXPECT_EQ(m.read_u32(kDisplayList + 4), 0x00020000u);

    EXPECT_EQ(draw(0), 0u);  // redraws the same pose
    EXPECT_EQ(routine_calls("func_8002F55C").size(), 4u);
    EXPECT_EQ(draw(-2), 0u);
    EXPECT_EQ(routine_calls("func_8002F55C").size(), 4u);
    EXPECT_EQ(draw(1), 1u);  // frame 4 reaches the length
    m.write_u8(kBuffer + 0x3C, 1);  // hidden: animates, reports, draws nothing
    const size_t drawn = routine_calls("func_80031A98").size();
    EXPECT_EQ(draw(1), 1u);
    EXPECT_EQ(m.read_u32(kBuffer + 0x24), 5u);
    EXPECT_EQ(routine_calls("func_80031A98").size(), drawn);
    EXPECT_TRUE(fatal_texts.empty());
}

TEST_F(DrawingTest, NegativeFramesOnAFreshInstanceAnimateNothing) {
    set_up(Scene{});
    m.write_f32(kBuffer + 0x1F8, 123.0f);
    draw(-1);
    EXPECT_TRUE(routine_calls("func_8002F55C").empty());
    EXPECT_EQ(m.read_f32(kBuffer + 0x1F8), 123.0f);
}

TEST_F(DrawingTest, CameraByteTruncatesAndMarksNegatives) {
    set_up(Scene{});
    const struct {
        float scalar;
        uint8_t expected;
    } cases[] = {{256.0f, 0}, {-0.5f, 0}, {-1.5f, 0xFF}, {77.9f, 77}, {300.0f, 44}};
    for (const auto& c : cases) {
        m.write_u8(kBuffer + 0x3C, 1);
        draw(-1);  // nothing animates, so the scalar stays as laid
        m.write_f32(kBuffer + 0x1F8 + 36, c.scalar);
        draw(-1);
        EXPECT_EQ(m.read_u8(kBuffer + 0x39), c.expected) << c.scalar;
    }
}

TEST_F(DrawingTest, CameraMatrixFromTheChannels) {
    set_up(Scene{});
    const auto camera = [&](std::initializer_list<float> values) {
        int k = 0;
        for (float v : values) m.write_f32(kBuffer + 0x1F8 + 4 * k++, v);
    };
    // All zero: identity, in fixed point too (integer halves first, then fractions).
    camera({0, 0, 0, 0, 0, 0, 0, 0, 0});
    m.set_args({kBuffer, 0, 0});
    m.call(func_8003031C);
    const uint32_t fixed = kBuffer + 0xF8;
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(m.read_u16(fixed + 2 * k), k % 5 == 0 ? 1u : 0u) << k;
        EXPECT_EQ(m.read_u16(fixed + 32 + 2 * k), 0u) << k;
    }
    // Translation, then scale (0, 0, 1) flattening x and y.
    camera({1, 2, 3, 0, 0, 0, 0, 0, 1});
    m.set_args({kBuffer, 0, 0});
    m.call(func_8003031C);
    const float expected[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, -3, 1}};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(camera_work(r, c), expected[r][c]) << r << c;
    }
    // A placement matrix acts first: L = placement x camera_work.
    camera({1, 0, 0, 0, 0, 0, 0, 0, 0});
    for (int k = 0; k < 16; ++k) m.write_f32(kMatrix + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
    m.write_f32(kMatrix + 4 * 12, 5.0f);
    m.write_u8(kBuffer + 0x3D, 1);
    m.set_args({kBuffer, kMatrix, 0});
    m.call(func_8003031C);
    EXPECT_EQ(m.read_u16(kBuffer + 0xF8 + 64 + 2 * 12), 4u);  // 5 - 1 in buffer 1's matrix
}

TEST_F(DrawingTest, NodeAlphaAndRenderModes) {
    Scene s;
    s.nodes.resize(3);
    set_up(s);
    m.write_f64(0x800EBEF0, 100.0);
    m.write_f64(0x800EBEF8, 50.0);
    m.write_f64(0x800EBF00, 300.0);
    const uint32_t states = m.read_u32(kBuffer + 0x14);
    const auto scalar = [&](int i, float v) { m.write_f32(states + 288 * i + 0xCC, v); };
    const auto alpha = [&](int i) { return m.read_u8(states + 288 * i + 0x80); };
    m.write_f32(kBuffer + 0x28, 0.5f);
    scalar(0, 0.0f);  // alone, fade greater: K at 0x800EBEF0
    scalar(1, 0.25f);
    scalar(2, 1.0f);
    m.set_args({kBuffer});
    m.call(func_8002E0D4);
    EXPECT_EQ(alpha(0), 50u);   // 0.5 x 100 + 0.5
    EXPECT_EQ(alpha(1), 150u);  // 0.5 x 300 + 0.5
    EXPECT_EQ(alpha(2), 0u);
    scalar(0, 0.5f);  // equal: the node scalar, and K at 0x800EBEF8
    m.write_f32(kBuffer + 0x28, 0.0f);
    scalar(1, 0.0f);
    m.call(func_8002E0D4);
    EXPECT_EQ(alpha(0), 25u);
    EXPECT_EQ(alpha(1), 255u);  // 300.5 clamps

    const struct {
        uint8_t depth, xlu;
        uint32_t words[8];
    } cases[] = {
        {0, 1, {0x004041C8, 0x001041C8, 0x00404340, 0x00104340, 0x00443048, 0x00113048, 0x00442048, 0x00112048}},
        {1, 0, {0x004049D8, 0x001049D8, 0x00404B50, 0x00104B50, 0x00443078, 0x00113078, 0x00442078, 0x00112078}},
        {1, 1, {0x004049F8, 0x001049F8, 0x00404B50, 0x00104B50, 0x00443078, 0x00113078, 0x00442078, 0x00112078}},
    };
    for (const auto& c : cases) {
        m.write_u8(kBuffer + 0x49, c.depth);
        m.write_u8(kBuffer + 0x48, c.xlu);
        m.write_u32(kBuffer + 0x5C, 0x12345678);
        m.set_args({kBuffer});
        m.call(func_8002DEA8);
        const uint32_t at[8] = {0x4C, 0x50, 0x54, 0x58, 0x64, 0x68, 0x6C, 0x70};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(m.read_u32(kBuffer + at[k]), c.words[k]) << int(c.depth) << int(c.xlu) << k;
        EXPECT_EQ(m.read_u32(kBuffer + 0x5C), 0x12345678u);
    }
}

TEST_F(DrawingTest, InverseOfARotationAndScale) {
    // 90 degrees about z, scale 2, translation (3, 4, 5).
    const float source[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 3, 4, 5, 1};
    for (int k = 0; k < 16; ++k) m.write_f32(kMatrix + 4 * k, source[k]);
    m.set_args({kMatrix, kOther});
    m.call(func_8002CDC0);
    const float expected[16] = {0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.5f, 0, -2, 1.5f, -2.5f, 1};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m.read_f32(kOther + 4 * k), expected[k]) << k;
    EXPECT_EQ(m.read_f32(kMatrix + 4), 0.5f);  // the source was divided by s = 4
    // A second call starts from the divided source: s = 1/4 now, so the result differs.
    m.set_args({kMatrix, kOther});
    m.call(func_8002CDC0);
    EXPECT_EQ(m.read_f32(kOther + 4), -2.0f);
    EXPECT_EQ(m.read_f32(kMatrix + 4), 2.0f);
}

TEST_F(DrawingTest, PointRotations) {
    const uint32_t x = kMatrix, y = kMatrix + 4, z = kMatrix + 8;
    const auto rotate = [&](recomp_func_t fn, float a, float b, float c, float px, float py, float pz) {
        m.write_f32(x, px);
        m.write_f32(y, py);
        m.write_f32(z, pz);
        m.set_stack_word(16, y);
        m.set_stack_word(20, z);
        m.set_args({0, 0, std::bit_cast<uint32_t>(c), x});
        m.set_f12(a);
        m.set_f14(b);
        m.call(fn);
        return std::array<float, 3>{m.read_f32(x), m.read_f32(y), m.read_f32(z)};
    };
    const float quarter = static_cast<float>(M_PI / 2);
    // z first: (1, 0, 0) about z by a quarter turn is (0, 1, 0); then x by a quarter turn: (0, 0, 1).
    auto p = rotate(func_8002FD9C, 0, quarter, quarter, 1, 0, 0);
    EXPECT_NEAR(p[0], 0.0f, 1e-5);
    EXPECT_NEAR(p[1], 0.0f, 1e-5);
    EXPECT_NEAR(p[2], 1.0f, 1e-5);
    // y first: (0, 0, 1) about y by a quarter turn is (1, 0, 0); then z by a quarter turn: (0, 1, 0).
    p = rotate(func_8002FF08, quarter, 0, quarter, 0, 0, 1);
    EXPECT_NEAR(p[0], 0.0f, 1e-5);
    EXPECT_NEAR(p[1], 1.0f, 1e-5);
    EXPECT_NEAR(p[2], 0.0f, 1e-5);
}

// The synthetic cartridge's model, as its scene and mesh-group entries hold it, set up and drawn by
// the scene renderer with the image's own constants: lit by its two lights, textured, its three
// nodes drawn through their hierarchy, the root turning as the animation runs.
TEST_F(DrawingTest, TheCartridgeImagesModelDrawsLitTexturedAndTurning) {
    for (const auto& v : cartridge_image::data_image_values()) {
        for (size_t i = 0; i < v.bytes.size(); ++i) m.write_u8(v.address + static_cast<uint32_t>(i), v.bytes[i]);
    }
    m.write_u32(0x800F22B4, kDisplayList);
    constexpr uint32_t kGroup = 0x80210000, kGroupList = 0x8021F000;
    lay_bytes(m, kScene, scene_bytes(cartridge_image::model_scene(cartridge_image::kStyleSceneEntry)));
    lay_bytes(m, kGroup, mesh_group_bytes(cartridge_image::model_mesh_group(0)));
    m.write_u32(kGroupList, kGroup);
    m.set_stack_word(16, kUsedWord);
    m.set_args({kBuffer, kScene, kGroupList, 1});
    m.call(func_8002CF70);
    const uint32_t vertices = kGroup + m.read_u32(kGroup + 0x0C);
    const uint32_t textures = kGroup + m.read_u32(kGroup + 0x10);
    const uint32_t states = m.read_u32(kBuffer + 0x14);
    // A display-list matrix element: integer halves, then fractions.
    const auto element = [&](uint32_t mtx, int r, int c) {
        const uint32_t at = mtx + 8 * r + 2 * c;
        return static_cast<float>(static_cast<int32_t>(m.read_u16(at) << 16 | m.read_u16(at + 32))) / 65536.0f;
    };
    const auto origin = [&](int node, int buffer) {
        const uint32_t mtx = states + 288 * node + 64 * buffer;
        return std::array<float, 3>{element(mtx, 3, 0), element(mtx, 3, 1), element(mtx, 3, 2)};
    };
    const auto distance = [](std::array<float, 3> a, std::array<float, 3> b) {
        return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    };

    struct Drawn {
        int triangles = 0, loads = 0;
        std::vector<uint32_t> images;
        uint32_t light_count = 0;
        std::vector<uint32_t> suns;  // the directional light's structures, in list order
    };
    const auto draw_and_read = [&](int32_t frames) {
        m.write_u32(0x800F22B4, kDisplayList);
        draw(frames);
        Drawn d;
        for (uint32_t at = kDisplayList; at < m.read_u32(0x800F22B4); at += 8) {
            const uint32_t w0 = m.read_u32(at), w1 = m.read_u32(at + 4);
            switch (w0 >> 24) {
            case 0xBF: ++d.triangles; break;
            case 0x04:
                ++d.loads;
                EXPECT_TRUE(w1 == vertices || w1 == vertices + 16 * 12) << std::hex << w1;
                break;
            case 0xFD: d.images.push_back(w1); break;
            case 0x03:
                if (w0 == 0x03860010) d.suns.push_back(w1);
                break;
            case 0xBC:
                if (w0 == 0xBC000002) d.light_count = w1;
                break;
            }
        }
        return d;
    };
    const Drawn first = draw_and_read(0);
    EXPECT_TRUE(fatal_texts.empty());
    // Three nodes: two whole cubes (12 triangles, two vertex loads each) and a half (6, one).
    EXPECT_EQ(first.triangles, 30);
    EXPECT_EQ(first.loads, 5);
    EXPECT_EQ(first.light_count, 0x80000040u);  // two lights, the last one ambient
    // The tinted sun light: for the white material the light's own colour, for the plain one the
    // light's colour times the material's; both with a direction.
    ASSERT_GE(first.suns.size(), 2u);
    const uint32_t white = first.suns.front(), plain = first.suns.back();
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(m.read_u8(white + c), cartridge_image::kModelLightColour[c]) << c;
        EXPECT_EQ(m.read_u8(plain + c), cartridge_image::kModelLightColour[c] * cartridge_image::kModelSolidColour[c] / 255) << c;
    }
    EXPECT_NE(m.read_u8(white + 8) | m.read_u8(white + 9) | m.read_u8(white + 10), 0u);
    // Each whole cube loads the first texture frame's texels.
    ASSERT_EQ(first.images.size(), 2u);
    EXPECT_EQ(first.images[0], textures + m.read_u32(textures + 4));
    // The hierarchy: the arm's origin 70 from the root's whatever the turn, the tip's 90 x 0.5
    // from the arm's.
    const auto root0 = origin(0, 1), arm0 = origin(1, 1), tip0 = origin(2, 1);
    EXPECT_NEAR(distance(root0, arm0), 70.0f, 0.01f);
    EXPECT_NEAR(distance(arm0, tip0), 45.0f, 0.01f);

    // Half a swing later (frame 0 again, then 1-30) the arm has turned about the root's y axis by
    // the swing's angle, and the texture has changed to its second frame.
    const Drawn later = draw_and_read(cartridge_image::kModelSwingFrames / 2 + 1);
    EXPECT_EQ(later.triangles, 30);
    ASSERT_EQ(later.images.size(), 2u);
    EXPECT_EQ(later.images[0], textures + m.read_u32(textures + 8 + 4));
    const auto arm1 = origin(1, 0);
    const float turned = std::acos((arm0[0] * arm1[0] + arm0[2] * arm1[2]) /
                                   (std::hypot(arm0[0], arm0[2]) * std::hypot(arm1[0], arm1[2]))) * 180.0f / static_cast<float>(M_PI);
    EXPECT_NEAR(turned, cartridge_image::kModelSwingDegrees, 0.1f);
    EXPECT_NEAR(arm1[1], arm0[1], 0.05f);
    // And back at the end of the swing.
    draw_and_read(cartridge_image::kModelSwingFrames / 2);  // frames 31-59, then 60 starts the loop again
    const auto arm2 = origin(1, 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(arm2[k], arm0[k], 0.05f) << k;
}

}  // namespace scene_drawing_test
}  // namespace
