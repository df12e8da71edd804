// Node passes (which nodes each pass draws, the frame-wide commands, look-at records) and the node
// hierarchy (local and world matrices, children, cycles).
#include <gtest/gtest.h>

#include <bit>

#include "generated/system_layer/scene_records.h"
#include "generated/system_layer/tests/scene_writer.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;
using namespace scene_writer;
using vantorelium::testkit::run_in_child;

namespace {
namespace scene_node_test {

// Checks how scene nodes become display-list commands and world matrices. set_up() lays a scene
// and has func_8002CF70 build an instance with 288 bytes of state per node; lay_records() supplies
// the mesh records the nodes refer to and has to run first. The pass tests then set node alphas,
// run func_80031A98 or func_800321D4 and read back the commands. The hierarchy tests run
// func_80031964 and convert the resulting matrices to floats. Runs that must fail take place in a
// child process.
constexpr uint32_t kScene = 0x80200000;
constexpr uint32_t kGroup = 0x80210000;
constexpr uint32_t kGroupList = 0x8021F000;
constexpr uint32_t kBuffer = 0x80250000;
constexpr uint32_t kUsedWord = 0x8021F800;
constexpr uint32_t kDisplayList = 0x80280000;

using Words = std::vector<std::pair<uint32_t, uint32_t>>;

// Host-side mesh record. A nonzero look_at adds three floats to the guest layout and so shifts the
// material count.
struct Record {
    uint8_t look_at = 0, second_pass = 0;
    int16_t skip_first = 0;
    int16_t materials = 0;
};

class NodeTest : public SystemTest {
protected:
    NodeTest() {
        m.write_u32(0x800DFD34, 0x80390000);
        m.write_u32(0x800F22B4, kDisplayList);
        m.write_f64(0x800EBF40, 1.0);
        // Near-Taylor coefficients of the sine series, highest power first: the last is close to
        // -1/6 and the one before it to 1/120.
        const double poly[4] = {2.605780637968037e-06, -1.980840831726239e-04, 8.333066246082155e-03,
                                -0.16666659550427756};
        for (uint32_t base : {0x800F1240u, 0x800F1290u}) {
            // The table grows downwards: poly[0] goes at the base address and poly[3] 24 bytes
            // below it.
            for (int k = 0; k < 4; ++k) m.write_f64(base - 8 * k, poly[k]);
        }
        for (uint32_t base : {0x800F1248u, 0x800F1298u}) {
            // Range-reduction constants follow the polynomial: 1/pi, then pi split into a large
            // and a small part whose sum is closer to pi than the first alone.
            m.write_f64(base, 1.0 / M_PI);
            m.write_f64(base + 8, 3.1415926218032837);
            m.write_f64(base + 16, 3.178650954705639e-08);
        }
    }
    // Lays a group whose mesh list holds `records` (materials all 0 of an empty material list).
    void lay_records(const std::vector<Record>& records) {
        m.write_u32(kGroup, 0x40 - 4);   // mesh list at G + 0x40
        m.write_u32(kGroup + 4, 0x400);  // an empty material table
        m.write_u32(kGroup + 0x400, 0);
        uint32_t at = kGroup + 0x40;
        for (const Record& r : records) {
            m.write_u8(at, r.look_at);
            m.write_u8(at + 1, r.second_pass);
            m.write_u16(at + 2, static_cast<uint16_t>(r.skip_first));
            // The material count follows the 4-byte header directly, or follows the three look-at
            // floats at +0x10.
            uint32_t n_at = at + 4;
            if (r.look_at) {
                m.write_f32(at + 4, 0.0f);
                m.write_f32(at + 8, 0.0f);
                m.write_f32(at + 12, -10.0f);
                n_at = at + 0x10;
            }
            m.write_u16(n_at, static_cast<uint16_t>(r.materials));
            // Steps over the count and its indices, padding to a multiple of four bytes. Two
            // materials take 4 + 2 + 4 + 2 = 12 bytes, and three take 4 + 2 + 6 = 12 with no
            // padding.
            at = n_at + 2 + 2 * static_cast<uint32_t>(r.materials) + (r.materials % 2 == 0 ? 2 : 0);
        }
        m.write_u32(kGroup + 0x14, 0x1000);
        m.write_u32(kGroupList, kGroup);
    }
    // Builds the instance from one group. It reads kGroupList, so lay_records() must have stored
    // the group there already.
    void set_up(const Scene& s) {
        lay_scene(m, kScene, s);
        m.set_stack_word(16, kUsedWord);
        m.set_args({kBuffer, kScene, kGroupList, 1});
        m.call(func_8002CF70);
    }
    // Follows the instance's pointer at +0x14, so it is valid only after set_up().
    uint32_t state(int i) { return m.read_u32(kBuffer + 0x14) + 288 * static_cast<uint32_t>(i); }
    // Returns everything since the constructor set the cursor. Nothing rewinds it, so a second
    // drawing call in one test would add to the same list.
    Words emitted() {
        Words out;
        for (uint32_t at = kDisplayList; at < m.read_u32(0x800F22B4); at += 8) out.emplace_back(m.read_u32(at), m.read_u32(at + 4));
        return out;
    }
    // The float form of node i's matrix in buffer 0.
    std::vector<float> world(int i) {
        // Uses the argument registers and overwrites the 64 bytes at 0x80260000, which matters to
        // callers that hold either across this call.
        m.set_args({state(i), 0x80260000});
        m.call(func_800D3FB8);
        std::vector<float> out;
        for (int k = 0; k < 16; ++k) out.push_back(m.read_f32(0x80260000 + 4 * k));
        return out;
    }
};

TEST_F(NodeTest, MeshRecordsAreWalkedBySize) {
    lay_records({{0, 0, 0, 2}, {0, 0, 0, 3}, {1, 0, 0, 1}, {0, 0, 0, 0}});
    Scene s;
    s.nodes.resize(4);
    for (uint16_t i = 0; i < 4; ++i) s.nodes[i].mesh = i;
    set_up(s);
    // The first two records are 12 bytes each. The third has a look-at and one material: 16 + 2 +
    // 2 = 20 = 0x14.
    const uint32_t expected[4] = {kGroup + 0x40, kGroup + 0x40 + 12, kGroup + 0x40 + 24, kGroup + 0x40 + 24 + 0x14};
    for (uint32_t i = 0; i < 4; ++i) {
        m.set_args({kBuffer, i, 0x80260000});
        m.call(func_800310C4);
        EXPECT_EQ(m.v0(), expected[i]) << i;
        EXPECT_EQ(m.read_u16(0x80260000), 0u);
    }
}

TEST_F(NodeTest, PassesPickNodesByAlphaAndRecordFlags) {
    // Node 0: alpha 255, skips the first pass, no second-pass flag -> pass 2 only.
    // Node 1: alpha 255, second-pass flag -> pass 1 only.  Node 2: alpha 0 -> never.
    // Node 3: alpha 128 -> pass 2 only.  Node 4: alpha 255, plain -> pass 1 only.
    lay_records({{0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}});
    Scene s;
    s.nodes.resize(5);
    for (uint16_t i = 0; i < 5; ++i) s.nodes[i].mesh = i;
    set_up(s);
    const uint8_t alphas[5] = {255, 255, 0, 128, 255};
    // Set-up clears the node states, so the alphas have to be written after it.
    for (int i = 0; i < 5; ++i) m.write_u8(state(i) + 0x80, alphas[i]);
    m.set_args({kBuffer, 0});
    m.call(func_80031A98);
    std::vector<int> drawn;
    for (const auto& w : emitted()) {
        // This is the command that loads a node's matrix, one for each node drawn, so its order is
        // the drawing order.
        if (w.first != 0x01000040) continue;
        // Matrix commands carry physical addresses. Subtracting 0x80000000 wraps in 32 bits and
        // restores the guest address; the division by 288 then drops the offset inside the node's
        // state.
        drawn.push_back(static_cast<int>((w.second - 0x80000000u - m.read_u32(kBuffer + 0x14)) / 288));
    }
    // One call makes both passes: nodes 1 and 4 come from the first, nodes 0 and 3 from the
    // second. Node 2, with alpha 0, is absent.
    EXPECT_EQ(drawn, (std::vector<int>{1, 4, 0, 3}));
    EXPECT_EQ(m.read_u8(kBuffer + 0x38), 1u);
}

TEST_F(NodeTest, FrameWideCommandsWithoutNodes) {
    lay_records({});
    set_up(Scene{});
    m.write_u32(kBuffer + 0x68, 0x00112078);
    // A class other than 1 makes the closing check on +0x38 meaningful.
    m.write_u8(kBuffer + 0x38, 4);
    m.set_args({kBuffer, 0});
    m.call(func_80031A98);
    const Words got = emitted();
    ASSERT_EQ(got.size(), 19u);
    EXPECT_EQ(got[0], std::make_pair(0xB6000000u, 0x001D3204u));
    EXPECT_EQ(got[1], std::make_pair(0xB7000000u, 0x00020005u));
    EXPECT_EQ(got[2].first, 0xBC00000Eu);
    // Adding 0x80000000 wraps in 32 bits and gives the physical address, here 0x00250078.
    EXPECT_EQ(got[3], std::make_pair(0x01030040u, kBuffer + 0x78 + 0x80000000u));
    EXPECT_EQ(got[4], std::make_pair(0xE7000000u, 0u));
    EXPECT_EQ(got[17], std::make_pair(0xB9000002u, 1u));
    // The mode word from +0x68 is merged unchanged into the last command.
    EXPECT_EQ(got[18], std::make_pair(0xB900031Du, 0x0C080000u | 0x00112078u));
    EXPECT_EQ(m.read_u8(kBuffer + 0x38), 1u);
}

TEST_F(NodeTest, LookAtCommandsComeBetweenTheMatricesAndTheMaterials) {
    lay_records({{1, 0, 0, 0}});
    Scene s;
    s.nodes.resize(1);
    set_up(s);
    m.write_u8(state(0) + 0x80, 255);
    // An identity camera: k % 5 == 0 picks the diagonal of a 4 x 4 matrix.
    for (int k = 0; k < 16; ++k) m.write_f32(kBuffer + 0x1B8 + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
    // Selects the second of two matrix buffers, which is why both matrix addresses below are 64
    // bytes further on.
    m.write_u8(kBuffer + 0x3D, 1);
    m.set_stack_word(16, 1);
    m.set_stack_word(20, 0);
    m.set_args({kBuffer, 0, kGroup + 0x40, 0});
    m.call(func_800321D4);
    const uint32_t look_at = state(0) + 0x88;
    // The matrix addresses are physical, while the two look-at records keep their guest addresses
    // and lie 16 bytes apart.
    EXPECT_EQ(emitted(), (Words{{0x01020040, kBuffer + 0xF8 + 64 + 0x80000000u},
                                {0x01000040, state(0) + 64 + 0x80000000u},
                                {0x03840010, look_at},
                                {0x03820010, look_at + 0x10}}));
    EXPECT_EQ(m.read_f32(kBuffer + 0x178), 1.0f);  // the inverse of the identity camera
}

TEST_F(NodeTest, WorldMatricesFromChannelsPivotAndParent) {
    lay_records({{0, 0, 0, 0}});
    Scene s;
    Node root, child, scaled;
    root.values[1] = 10.0f;  // translation (0, 10, 0)
    // Bit 0x10 marks a node where the walk starts. The child lacks it and is reached through its
    // parent's list.
    root.vector.mode = 0x10;
    root.children = {1};
    child.values[0] = 3.0f;
    scaled.vector.mode = 0x10;
    for (int k = 6; k < 9; ++k) scaled.values[k] = 2.0f;
    scaled.pivot[0] = 1.0f;
    s.nodes = {root, child, scaled};
    set_up(s);
    // Selects matrix buffer 0, the one world() reads.
    m.write_u8(kBuffer + 0x3D, 0);
    // The channels must be filled before func_80031964 runs, because it builds the local matrices
    // from them.
    m.set_args({kBuffer});
    m.call(func_8002F55C);  // frame 0: the channels take their initial values
    m.set_args({kBuffer});
    m.call(func_80031964);
    // Elements 12 to 14 hold the translation, since vectors multiply from the left.
    const auto expect_row3 = [&](int i, float x, float y, float z) {
        const auto w = world(i);
        EXPECT_EQ(w[12], x) << i;
        EXPECT_EQ(w[13], y) << i;
        EXPECT_EQ(w[14], z) << i;
        EXPECT_EQ(w[15], 1.0f) << i;
    };
    expect_row3(0, 0, 10, 0);
    expect_row3(1, 3, 10, 0);  // the child gains its parent's translation
    // The pivot is subtracted before scaling and not added back: 2 x (0 - 1) = -2.
    expect_row3(2, -2, 0, 0);  // scale 2 about pivot (1, 0, 0)
    EXPECT_EQ(world(2)[0], 2.0f);
    EXPECT_EQ(world(0)[0], 1.0f);

    // Vector times matrix.
    const float v[4] = {1, 2, 3, 1};
    for (int k = 0; k < 4; ++k) m.write_f32(0x80261000 + 4 * k, v[k]);
    m.set_args({0x80260000, 0x80261000});
    world(2);  // leaves node 2's float matrix at 0x80260000
    // world() has just used the argument registers for its own call, so they are set again. The
    // result replaces the input vector; y becomes 2 x 2 = 4.
    m.set_args({0x80260000, 0x80261000});
    m.call(func_80031EB8);
    EXPECT_EQ(m.read_f32(0x80261000), 0.0f);  // (1 x 2) - 2
    EXPECT_EQ(m.read_f32(0x80261004), 4.0f);
    EXPECT_EQ(m.read_f32(0x8026100C), 1.0f);
}

TEST_F(NodeTest, CyclesAndBadChildIndicesEndTheRun) {
    const struct {
        std::vector<std::vector<uint32_t>> children;
        const char* phase;
    } cases[] = {{{{1}, {0}}, "node-tree-cycle"}, {{{5}, {}}, "node-child-index-out-of-range"}};
    // In the first case node 0 leads to node 1 and back to node 0. In the second, child index 5
    // exceeds the two nodes of the scene.
    for (const auto& c : cases) {
        const auto r = run_in_child([&] {
            lay_records({{0, 0, 0, 0}});
            Scene s;
            s.nodes.resize(2);
            // Without a start node the walk would never reach the bad child list.
            s.nodes[0].vector.mode = 0x10;
            for (size_t i = 0; i < 2; ++i) s.nodes[i].children = c.children[i];
            set_up(s);
            m.set_args({kBuffer});
            m.call(func_80031964);
        });
        ASSERT_TRUE(r.exited) << c.phase;
        EXPECT_EQ(r.exit_code, 71) << r.err;
        EXPECT_NE(r.err.find(c.phase), std::string::npos) << r.err;
        // Both failures are reported by func_800312C4, although the test calls func_80031964.
        EXPECT_NE(r.err.find("\"symbol\":\"func_800312C4\""), std::string::npos) << r.err;
    }
}

}  // namespace scene_node_test
}  // namespace
