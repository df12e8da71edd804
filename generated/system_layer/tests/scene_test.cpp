// Scene set-up (instance layout, range checks, the lit-colour table) and scene animation (resets,
// loops, play-once, linear and cubic keys, fades, the light direction channels).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "generated/system_layer/tests/scene_writer.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;
using namespace scene_writer;
using vantorelium::testkit::run_in_child;

namespace {

// Exercises scene set-up and scene animation on one guest instance. set_up() serialises a
// host-side scene and its material groups, then calls func_8002CF70, which lays out the instance's
// regions and stores their addresses in its header. animate() writes a frame number and calls
// func_8002F55C, which resets channels at the start of a loop and otherwise adds to the values
// already held. Frames therefore have to run in sequence from 0, and pointers read through field()
// are valid only after set_up().
constexpr uint32_t kScene = 0x80200000;
constexpr uint32_t kGroups = 0x80210000;
constexpr uint32_t kGroupList = 0x8021F000;
constexpr uint32_t kBuffer = 0x80250000;
constexpr uint32_t kUsedWord = 0x8021F800;

class SceneTest : public SystemTest {
protected:
    SceneTest() {
        m.write_u32(0x800DFD34, 0x80390000);
        // Records the two text addresses of a report and returns, so set-up carries on and a test
        // can inspect what was reported.
        replace_routine("func_8002AF20", [this](uint8_t*, recomp_context* ctx) {
            fatal_texts.emplace_back(lo32(ctx->gpr[reg::a0]), lo32(ctx->gpr[reg::a1]));
        });
    }
    // Sets up an instance in `buffer` for `scene` and the groups; returns the bytes used.
    uint32_t set_up(const Scene& scene, const std::vector<std::vector<Material>>& groups = {},
                    uint32_t buffer = kBuffer) {
        lay_scene(m, kScene, scene);
        uint32_t at = kGroups;
        for (size_t i = 0; i < groups.size(); ++i) {
            // Groups are laid end to end; the writer returns the address where the next one
            // starts.
            m.write_u32(kGroupList + 4 * static_cast<uint32_t>(i), at);
            at = lay_material_group(m, at, groups[i]);
        }
        // The fifth argument names the word that receives the number of bytes used.
        m.set_stack_word(16, kUsedWord);
        m.set_args({buffer, kScene, kGroupList, static_cast<uint32_t>(groups.size())});
        m.call(func_8002CF70);
        EXPECT_EQ(m.v0(), buffer);
        return m.read_u32(kUsedWord);
    }
    // Always reads the instance at kBuffer, so it does not follow a set_up() given another buffer.
    uint32_t field(uint32_t offset) { return m.read_u32(kBuffer + offset); }
    float value(uint32_t address) { return m.read_f32(address); }
    void animate(int32_t frame) {
        m.write_u32(kBuffer + 0x24, static_cast<uint32_t>(frame));
        m.set_args({kBuffer});
        m.call(func_8002F55C);
    }
    // Gives the guest address of a channel, not its value. Channels are floats starting at +0xA8
    // in the node's 288-byte state.
    uint32_t node_value(int node, int channel) {
        return field(0x14) + 288 * static_cast<uint32_t>(node) + 0xA8 + 4 * static_cast<uint32_t>(channel);
    }
    std::vector<std::pair<uint32_t, uint32_t>> fatal_texts;
};

TEST_F(SceneTest, InstanceLayoutAndSetUpValues) {
    Scene s;
    s.nodes.resize(2);
    // A nonzero pattern shows which bytes set-up writes and which it leaves alone, such as +0x3B
    // and the camera channels.
    m.fill(kBuffer, 0x800, 0xAB);
    const uint32_t used = set_up(s, {{{{1, 2, 3}, 0}, {{4, 5, 6}, 0}, {{7, 8, 9}, 0}}});
    EXPECT_EQ(field(0x00), kBuffer + 0x280);  // no lights: empty light regions
    EXPECT_EQ(field(0x04), kBuffer + 0x280);
    EXPECT_EQ(field(0x10), kBuffer + 0x280);
    EXPECT_EQ(field(0x14), kBuffer + 0x280);  // node_states first
    EXPECT_EQ(field(0x18), kBuffer + 0x280 + 2 * 288);
    // The single group's 8-byte slot is rounded up to 16 bytes before the index list starts.
    const uint32_t indices = kBuffer + 0x280 + 2 * 288 + 16;
    EXPECT_EQ(m.read_u32(field(0x18)), indices);
    EXPECT_EQ(m.read_u32(field(0x18) + 4), kGroups);
    EXPECT_EQ(field(0x08), indices + 16);  // three halfwords, rounded up
    EXPECT_EQ(field(0x0C), field(0x08));   // no lit material: both tables empty
    // In numbers: 640 for the header, 576 for two node states, 16 for the slot and 16 for the
    // indices, 1248 bytes in total.
    EXPECT_EQ(used, indices + 16 - kBuffer);
    const auto states = m.read_bytes(kBuffer + 0x280, 2 * 288);
    EXPECT_EQ(std::count(states.begin(), states.end(), 0), 2 * 288);
    EXPECT_EQ(field(0x1C), kScene);
    EXPECT_EQ(field(0x20), 1u);
    EXPECT_EQ(field(0x24), 0u);
    const struct {
        uint32_t offset;
        float expected;
    } floats[] = {{0x28, 0.0f}, {0x2C, 0.0f}, {0x30, 1.0f}, {0x34, 0.0f}, {0x40, 16.0f}, {0x44, 16384.0f}, {0x270, 40.0f}};
    for (const auto& f : floats) EXPECT_EQ(m.read_f32(kBuffer + f.offset), f.expected) << f.offset;
    const struct {
        uint32_t offset;
        uint8_t expected;
    } bytes[] = {{0x38, 2}, {0x39, 0}, {0x3A, 0}, {0x3C, 0}, {0x3D, 0}, {0x48, 1}, {0x49, 1}, {0x4A, 1}, {0x3B, 0xAB}};
    for (const auto& b : bytes) EXPECT_EQ(m.read_u8(kBuffer + b.offset), b.expected) << b.offset;
    EXPECT_EQ(m.read_u32(kBuffer + 0x1F8), 0xABABABABu);  // the camera channels wait for frame 0
    EXPECT_TRUE(fatal_texts.empty());
}

TEST_F(SceneTest, RangeTestOfTheBuffer) {
    const struct {
        uint32_t buffer;
        bool passes;
    } cases[] = {{0x80025CA0, true}, {0x800DF5C0, true}, {0x80400000, true}, {0x80400010, false}, {0x80025CB0, false}};
    for (const auto& c : cases) {
        fatal_texts.clear();
        set_up(Scene{}, {}, c.buffer);
        // Searches the whole list for this pair, since other checks may add reports of their own.
        const bool reported =
            std::find(fatal_texts.begin(), fatal_texts.end(), std::make_pair(0x800EBBE0u, 0x800EBBF4u)) != fatal_texts.end();
        EXPECT_EQ(reported, !c.passes) << std::hex << c.buffer;
    }
    // A buffer inside the scene file, and a misaligned group, are reported and the set-up goes on.
    fatal_texts.clear();
    // The buffer starts 0x20 bytes into the scene file, and this overlap must be the first report.
    set_up(Scene{}, {}, kScene + 0x20);
    EXPECT_EQ(fatal_texts.at(0), std::make_pair(0x800EBA80u, 0x800EBAA0u));
}

TEST_F(SceneTest, LitMaterialsShareColourEntriesFirstMetDeciding) {
    Scene s;
    s.lights.resize(2);
    const Material red{{200, 0, 0}, 0x08}, green{{0, 200, 0}, 0x08}, unlit{{0, 0, 200}, 0};
    m.fill(kBuffer, 0x1000, 0xAB);
    // Five materials, four of them lit, yield two entries: red is met first and gets index 0,
    // green gets index 1. The red of the second group reuses entry 0.
    const uint32_t used = set_up(s, {{red, unlit, red}, {green, red}});
    const uint32_t slots = field(0x18);
    const uint32_t first = m.read_u32(slots), second = m.read_u32(slots + 8);
    EXPECT_EQ(m.read_u16(first), 0u);
    EXPECT_EQ(m.read_u16(first + 2), 0xABABu);  // unlit: left unwritten
    EXPECT_EQ(m.read_u16(first + 4), 0u);
    EXPECT_EQ(m.read_u16(second), 1u);
    EXPECT_EQ(m.read_u16(second + 2), 0u);
    const uint32_t table0 = field(0x08), table1 = field(0x0C);
    // Entries take 16 bytes, so two colours and two lights fill 64 bytes, and the second table
    // follows with the same contents.
    EXPECT_EQ(table1, table0 + 2 * 2 * 16);  // two colours x two lights
    EXPECT_EQ(m.read_bytes(table0, 3), (std::vector<uint8_t>{200, 0, 0}));
    EXPECT_EQ(m.read_bytes(table0 + 16, 3), (std::vector<uint8_t>{0, 200, 0}));
    EXPECT_EQ(m.read_bytes(table1, 64), m.read_bytes(table0, 64));
    EXPECT_EQ(used, table1 + 64 - kBuffer);

    // The search: the first a1 entries only; none for a count of 0.
    m.set_stack_word(16, 0);
    m.set_args({kBuffer, 2, 0, 200});
    m.call(func_8002DFA0);
    EXPECT_EQ(m.v0(), 1u);
    // Green sits at index 1, so a count of 1 stops before it and the search returns -1.
    m.set_args({kBuffer, 1, 0, 200});
    m.call(func_8002DFA0);
    EXPECT_EQ(m.v0(), 0xFFFFFFFFu);
    // Entry 0 is this very red, so the miss is due to the zero count alone.
    m.set_args({kBuffer, 0, 200, 0});
    m.call(func_8002DFA0);
    EXPECT_EQ(m.v0(), 0xFFFFFFFFu);
}

TEST_F(SceneTest, LitMaterialsWithoutLightsEndTheRun) {
    // Flag 0x08 makes the material lit while the scene has no lights. The run ends during set-up,
    // hence the child process.
    const auto r = run_in_child([&] { set_up(Scene{}, {{{{1, 2, 3}, 0x08}}}); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_NE(r.err.find("\"symbol\":\"func_8002CF70\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lit-material-without-lights"), std::string::npos) << r.err;
}

// ---- animation ----

TEST_F(SceneTest, FrameZeroResetsValuesAndKeepsVelocities) {
    Scene s;
    s.camera[0] = 5.0f;
    s.camera[9] = 0.5f;
    Node n;
    n.values[2] = -3.0f;
    n.values[9] = 0.75f;
    s.nodes = {n};
    Light l;
    l.angles[1] = 45.0f;
    l.level = 0.8f;
    l.colour[0] = 9;
    s.lights = {l};
    set_up(s);
    // The ten camera values fill 40 bytes from +0x1F8, so +0x220 is the velocity of channel 0. It
    // must survive the reset.
    m.write_f32(kBuffer + 0x220, 7.0f);  // a camera velocity
    animate(0);
    EXPECT_EQ(value(kBuffer + 0x1F8), 5.0f);
    EXPECT_EQ(value(kBuffer + 0x1F8 + 36), 0.5f);
    EXPECT_EQ(value(kBuffer + 0x1F8 + 24), 1.0f);
    EXPECT_EQ(value(kBuffer + 0x220), 7.0f);
    EXPECT_EQ(value(node_value(0, 2)), -3.0f);
    EXPECT_EQ(value(node_value(0, 9)), 0.75f);
    // In the light record the colour starts at +0, the level is at +4 and the angles start at
    // +0x10.
    const uint32_t light = field(0x10);
    EXPECT_EQ(value(light + 4), 0.8f);
    EXPECT_EQ(value(light + 0x14), 45.0f);
    EXPECT_EQ(m.read_u8(light), 9u);
}

// Values of node channel 9 over frames 0..n-1 for a node scalar track.
std::vector<float> run_node_scalar(SceneTest* t, GuestMachine& m, const Track& track, int frames,
                                   const std::function<void(int32_t)>& animate, uint32_t address) {
    (void)t;
    (void)track;
    std::vector<float> out;
    // The value is read after every frame because the next call updates it in place.
    for (int f = 0; f < frames; ++f) {
        animate(f);
        out.push_back(m.read_f32(address));
    }
    return out;
}

TEST_F(SceneTest, LoopsPlayOnceLinearAndCubicKeys) {
    // A track is a mode, a length and keys; a key gives its end frame, a linear flag and its
    // coefficients. In the cubic case the step grows by 3 a frame (2, 5, 8, 11, 14), so frame 5
    // gives 10 + 5 x 2 + 3 x 10 = 50. In the two-segment case the key ending at frame 2 adds 1 for
    // frames 1 and 2, then the next subtracts 1 up to frame 6.
    const struct {
        Track track;
        int frames;
        std::vector<float> expected;
        const char* what;
    } cases[] = {
        {{2, 4, {{4, 0, 1.0f, 0.0f, 0.0f}}, {}}, 10, {10, 11, 12, 13, 10, 11, 12, 13, 10, 11}, "loop of 4"},
        {{0, 3, {{3, 1, 2.0f}}, {}}, 6, {10, 12, 14, 16, 16, 16}, "play once holds after its length"},
        {{0, 6, {{6, 0, 2.0f, 3.0f, 0.0f}}, {}}, 6, {10, 12, 17, 25, 36, 50}, "cubic: k V + A k(k-1)/2"},
        {{0, 6, {{2, 1, 1.0f}, {6, 1, -1.0f}}, {}}, 7, {10, 11, 12, 11, 10, 9, 8}, "two linear segments"},
        {{2, 5, {}, {}}, 3, {10, 10, 10}, "no keys: resets only"},
    };
    for (const auto& c : cases) {
        GuestMachine g;
        Scene s;
        Node n;
        n.values[9] = 10.0f;
        n.scalar = c.track;
        s.nodes = {n};
        // Each case runs on a fresh machine, so no channel or velocity carries over from the case
        // before.
        std::swap(m, g);
        set_up(s);
        // node_value() follows the instance's pointer, so it has to be evaluated after this case's
        // set_up().
        const auto got = run_node_scalar(this, m, c.track, c.frames, [this](int32_t f) { animate(f); }, node_value(0, 9));
        EXPECT_EQ(got, c.expected) << c.what;
        // Puts the fixture's own machine back before g goes out of scope.
        std::swap(m, g);
    }
}

TEST_F(SceneTest, VectorTracksByMaskAndTheLightDirections) {
    Scene s;
    Node n;
    // Channels 0 and 7 move linearly; the node's mode word has the root bit and loops by its low bits.
    n.vector = {0x12, 3, {}, {{(1u << 0) | (1u << 7) | (1u << 12), 3, 1, {1.5f, -0.25f}}}};
    s.nodes = {n};
    Light l;
    // Direction angles from bits 3-5 only; bit 4 clear.
    l.vector = {0, 2, {}, {{(1u << 3) | (1u << 5), 2, 0, {1.0f, 0.5f, 0.0f, 2.0f, 0.0f, 0.0f}}}};
    s.lights = {l};
    set_up(s);
    for (int f = 0; f < 3; ++f) animate(f);
    // Two steps of 1.5 from 0 after the reset at frame 0. Channel 7 likewise makes two steps of
    // -0.25 and ends at 0.5.
    EXPECT_EQ(value(node_value(0, 0)), 3.0f);
    EXPECT_EQ(value(node_value(0, 7)), 0.5f);
    EXPECT_EQ(value(node_value(0, 1)), 0.0f);
    animate(3);  // 3 % 3 = 0: reset
    EXPECT_EQ(value(node_value(0, 0)), 0.0f);
    animate(4);
    EXPECT_EQ(value(node_value(0, 0)), 1.5f);
    const uint32_t light = field(0x10);
    // The light's track plays once with length 2, so frames 3 and 4 leave the result of frame 2
    // standing.
    EXPECT_EQ(value(light + 0x10), 0.0f + 1.0f + 1.5f);  // 1 + (1 + 0.5)
    EXPECT_EQ(value(light + 0x14), 0.0f);
    EXPECT_EQ(value(light + 0x18), 2.0f + 2.0f);

    // Counts the set bits among the low nine: 0xFFFFFE05 has only bits 0 and 2 there. The count
    // tells how many coefficients a mask uses.
    m.set_args({0xFFFFFE05});
    m.call(func_8002E3B0);
    EXPECT_EQ(m.v0(), 2u);
    m.set_args({0x1FF});
    m.call(func_8002E3B0);
    EXPECT_EQ(m.v0(), 9u);
}

TEST_F(SceneTest, FadesSaturateAndTheCameraVectorLoopsByTheScalarBits) {
    Scene s;
    s.camera_vector = {2, 2, {}, {{1u, 2, 1, {1.0f}}}};
    set_up(s);
    // The steps are written after set_up(), which zeroes them. The value at +0x28 rises from 0 and
    // stops at 1, the one at +0x30 falls from 1 and stops at 0, and the first step already applies
    // at frame 0.
    m.write_f32(kBuffer + 0x2C, 0.25f);
    m.write_f32(kBuffer + 0x34, -0.5f);
    std::vector<float> fades, limits;
    for (int f = 0; f < 5; ++f) {
        animate(f);
        fades.push_back(value(kBuffer + 0x28));
        limits.push_back(value(kBuffer + 0x30));
    }
    EXPECT_EQ(fades, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.0f}));
    EXPECT_EQ(limits, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, 0.0f}));
    // The camera scalar is 0.0: the vector track plays once despite its mode word 2.
    EXPECT_EQ(value(kBuffer + 0x1F8), 2.0f);

    Scene looping;
    // The loop mode comes from the raw bits of camera channel 9, so the integer 2 is stored as a
    // bit pattern and not converted to 2.0f.
    looping.camera[9] = std::bit_cast<float>(2u);
    looping.camera_vector = s.camera_vector;
    set_up(looping);
    for (int f = 0; f < 5; ++f) animate(f);
    EXPECT_EQ(value(kBuffer + 0x1F8), 0.0f);  // frame 4 = 0 of the loop: reset
}

TEST_F(SceneTest, NegativeLoopLengthEndsTheRun) {
    const auto r = run_in_child([&] {
        Scene s;
        Node n;
        // Mode 2 loops, which brings the length of -3 into use at frame 5. The run must end with a
        // named report.
        n.scalar = {2, -3, {}, {}};
        s.nodes = {n};
        set_up(s);
        animate(5);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_NE(r.err.find("\"symbol\":\"func_8002F55C\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("loop-with-negative-length"), std::string::npos) << r.err;
}

}  // namespace
