// The scene renderer's emitters: geometry blocks (vertex loads, texture-coordinate patches,
// triangles) and the lights (directions, plain and tinted sets), compared word by word.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "generated/system_layer/scene_records.h"
#include "generated/system_layer/tests/scene_writer.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;
using namespace scene_writer;

namespace {
namespace scene_emit_test {

// Guest addresses, spaced so that the structures stay apart. The block table and vertices sit
// inside the group because its header refers to them by offset from kGroup.
constexpr uint32_t kInstance = 0x80250000;
constexpr uint32_t kSlots = 0x80250400;
constexpr uint32_t kGroup = 0x80210000;
constexpr uint32_t kBlockTable = kGroup + 0x100;
constexpr uint32_t kVertices = kGroup + 0x1000;
constexpr uint32_t kDisplayList = 0x80280000;

using Words = std::vector<std::pair<uint32_t, uint32_t>>;

class EmitTest : public SystemTest {
protected:
    // Builds the pointer chain the geometry emitter follows: instance +0x18 to the slot table,
    // slot 0's second word to the group, then the group's offsets at +0x08 and +0x0C to blocks and
    // vertices. The word at 0x800F22B4 is the display list's write position, which emitting
    // advances.
    EmitTest() {
        m.write_u32(0x800F22B4, kDisplayList);
        m.write_u32(kInstance + 0x18, kSlots);
        m.write_u32(kSlots + 4, kGroup);
        m.write_u32(kGroup + 0x08, kBlockTable - kGroup);
        m.write_u32(kGroup + 0x0C, kVertices - kGroup);
    }
    // Lays block `index` at `offset` from the block table: batches {first, slot, n, triangles,
    // patches}, patches {slot, triangle, word}, and the triangle stream.
    struct Batch {
        int16_t first;
        uint8_t slot, n, triangles, patches;
    };
    struct Patch {
        uint8_t slot, triangle;
        uint32_t word;
    };
    // Batches start at k + 4 and take 6 bytes each, the patches follow at 6 bytes each, and the
    // stream comes last. One batch and one patch therefore put the stream at k + 16. Offsets must
    // leave room for the whole previous block if both are to stay intact.
    void lay_block(int index, uint32_t offset, const std::vector<Batch>& batches, const std::vector<Patch>& patches,
                   const std::vector<uint8_t>& stream) {
        m.write_u16(kBlockTable + 2 * index, static_cast<uint16_t>(offset));
        const uint32_t k = kBlockTable + offset;
        uint32_t at = k + 4;
        for (const Batch& b : batches) {
            m.write_u16(at, static_cast<uint16_t>(b.first));
            m.write_u8(at + 2, b.slot);
            m.write_u8(at + 3, b.n);
            m.write_u8(at + 4, b.triangles);
            m.write_u8(at + 5, b.patches);
            at += 6;
        }
        for (const Patch& p : patches) {
            m.write_u8(at, p.slot);
            m.write_u8(at + 1, p.triangle);
            // Written byte by byte, high byte first, because the word need not be 4-aligned: after
            // one batch the second patch starts at k + 16, so its word is at k + 18.
            for (int s = 0; s < 4; ++s) m.write_u8(at + 2 + s, static_cast<uint8_t>(p.word >> (24 - 8 * s)));
            at += 6;
        }
        // The header goes in last, since the stream's offset is known only once batches and
        // patches are laid.
        m.write_u16(k, static_cast<uint16_t>(batches.size()));
        m.write_u16(k + 2, static_cast<uint16_t>(at - k));
        m.write_bytes(at, stream);
    }
    // Reads from the fixed start up to the current write position, so a test must reset 0x800F22B4
    // before a second emission or it gets the earlier commands as well.
    Words emitted() {
        Words out;
        for (uint32_t at = kDisplayList; at < m.read_u32(0x800F22B4); at += 8) out.emplace_back(m.read_u32(at), m.read_u32(at + 4));
        return out;
    }
    void emit_block(int index) {
        m.set_args({kInstance, 0, static_cast<uint32_t>(index), 99});
        m.call(func_800331B0);
    }
};

TEST_F(EmitTest, GeometryBlockCommands) {
    lay_block(0, 0x40, {{5, 0, 16, 2, 1}}, {{2, 1, 0x00400080}}, {0x01, 0x23, 0x45});
    emit_block(0);
    // The load packs n - 1 = 15 and slot 0 into 0xF0, with length 16 x 16 = 0x100, and starts at
    // vertex 5 (5 x 16 = 80). Stream nibbles are slots times 10: 0, 1, 2 give 00 0A 14. The patch
    // names triangle 1, so it comes between the two triangles; its offset is 40 x 2 + 20 = 0x64.
    EXPECT_EQ(emitted(), (Words{{0x04F00100, kVertices + 80},
                                {0xBF000000, 0x00000A14},
                                {0xBC00640C, 0x00400080},
                                {0xBF000000, 0x001E2832}}));

    // Parity runs across batches: the second batch's triangle takes the low nibble of byte 1.
    m.write_u32(0x800F22B4, kDisplayList);
    // Nibbles 1, 2, 3 serve the first batch and 4, 5, 6 the second. Restarting at a byte boundary
    // for the second batch would read 5, 6 and a nibble past the data.
    lay_block(1, 0x80, {{0, 3, 4, 1, 0}, {4, 0, 2, 1, 0}}, {}, {0x12, 0x34, 0x56});
    emit_block(1);
    EXPECT_EQ(emitted(), (Words{{0x04330040, kVertices},
                                {0xBF000000, 0x000A141E},
                                {0x04100020, kVertices + 64},
                                {0xBF000000, 0x0028323C}}));

    // Three triangles use five stream bytes; several patches before one triangle; N = 0 is empty.
    m.write_u32(0x800F22B4, kDisplayList);
    // Nine nibbles fill four and a half bytes, leaving the last one unused. Both patches name
    // triangle 2, so they follow the first two triangles, in list order.
    lay_block(2, 0xC0, {{0, 0, 3, 3, 2}}, {{0, 2, 1}, {1, 2, 2}}, {0x01, 0x20, 0x12, 0x10, 0x20});
    emit_block(2);
    const Words got = emitted();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[3], std::make_pair(0xBC00140Cu, 1u));
    EXPECT_EQ(got[4], std::make_pair(0xBC003C0Cu, 2u));
    EXPECT_EQ(got[5], std::make_pair(0xBF000000u, 0x000A0014u));  // slots 1, 0, 2 from bytes 3-4
    m.write_u32(0x800F22B4, kDisplayList);
    lay_block(3, 0x100, {}, {}, {});
    emit_block(3);
    EXPECT_TRUE(emitted().empty());
}

// ---- lights ----

class LightTest : public EmitTest {
protected:
    static constexpr uint32_t kScene = 0x80200000;
    // Lays pointers to two plain light buffers (+0x00, +0x04), two tinted ones (+0x08, +0x0C) and
    // the light states (+0x10). The byte at +0x3D selects the second of each pair. It also puts
    // +0x30 back to 1, so a test wanting another value must write it afterwards.
    void set_up(int lights, int groups = 1) {
        Scene s;
        s.lights.resize(static_cast<size_t>(lights));
        lay_scene(m, kScene, s);
        m.write_u32(kInstance + 0x1C, kScene);
        m.write_u32(kInstance + 0x00, 0x80251000);
        m.write_u32(kInstance + 0x04, 0x80251100);
        m.write_u32(kInstance + 0x08, 0x80252000);
        m.write_u32(kInstance + 0x0C, 0x80253000);
        m.write_u32(kInstance + 0x10, 0x80254000);
        m.write_u32(kInstance + 0x20, static_cast<uint32_t>(groups));
        m.write_f32(kInstance + 0x30, 1.0f);
        m.write_u8(kInstance + 0x3D, 1);  // buffer 1 is being built
    }
    // States are 52 bytes apart, with the colour in the first three bytes and a float level at +4.
    void light(int i, float level, uint8_t r, uint8_t g, uint8_t b) {
        const uint32_t state = 0x80254000 + 52 * static_cast<uint32_t>(i);
        m.write_u8(state, r);
        m.write_u8(state + 1, g);
        m.write_u8(state + 2, b);
        m.write_f32(state + 4, level);
    }
};

TEST_F(LightTest, PlainLightsAndTheLightCount) {
    set_up(3);
    m.write_f32(kInstance + 0x30, 0.5f);
    light(0, 1.0f, 255, 128, 0);
    light(1, 0.25f, 200, 4, 1);
    light(2, -1.0f, 10, 0, 0);
    m.set_args({kInstance});
    m.call(func_800305B0);
    // The smaller of the light's level and the value at +0x30 scales the colour: light 0 uses 0.5
    // (255 gives 127), while light 1 keeps 0.25 (200 gives 50). The count word adds 0x20 per
    // light, so three give 0x60.
    EXPECT_EQ(emitted(), (Words{{0x03860010, 0x80251100},
                                {0x03880010, 0x80251110},
                                {0x038A0010, 0x80251120},
                                {0xBC000002, 0x80000060}}));
    // The colour is stored twice, at +0 and +4 of the 16-byte light.
    EXPECT_EQ(m.read_bytes(0x80251100, 7), (std::vector<uint8_t>{127, 64, 0, 0, 127, 64, 0}));
    EXPECT_EQ(m.read_bytes(0x80251110, 3), (std::vector<uint8_t>{50, 1, 0}));
    EXPECT_EQ(m.read_bytes(0x80251120, 3), (std::vector<uint8_t>{0xFF, 0, 0}));  // -10 stores 255, -0.0 gives 0
    EXPECT_EQ(m.read_u8(0x80251000), 0u);  // buffer 0 untouched

    m.write_u32(0x800F22B4, kDisplayList);
    set_up(0);
    m.call(func_800305B0);
    EXPECT_EQ(emitted(), (Words{{0xBC000002, 0x80000000}}));
    m.call(func_80030EB4);
    EXPECT_EQ(emitted().back(), std::make_pair(0xB6000000u, 0x00020000u));
}

TEST_F(LightTest, TintedLightsRepeatPerGroup) {
    set_up(2, 3);
    m.write_f64(0x800EBF38, 255.0);
    m.write_u32(kSlots, 0x80255000);
    m.write_u16(0x80255000 + 2 * 4, 1);  // material 4 uses colour set 1
    light(0, 1.0f, 255, 255, 255);
    light(1, 0.5f, 100, 0, 0);
    // Marks the plain light's direction bytes with their own offsets, so the tinted copy can be
    // recognised below.
    for (int k = 8; k <= 10; ++k) m.write_u8(0x80251100 + k, static_cast<uint8_t>(k));
    m.set_stack_word(16, 51);
    m.set_stack_word(20, 0x1FF);
    m.set_args({kInstance, 0, 4, 0x3FF});
    m.call(func_80030964);
    const Words got = emitted();
    ASSERT_EQ(got.size(), 7u);  // two lights, three times, then the count
    for (int r = 0; r < 3; ++r) {
        // Colour set 1 with two lights per set starts at light 1 x 2 = 2, hence 16 x 2.
        EXPECT_EQ(got[2 * r], std::make_pair(0x03860010u, 0x80253000u + 16 * 2));
        EXPECT_EQ(got[2 * r + 1], std::make_pair(0x03880010u, 0x80253000u + 16 * 3));
    }
    EXPECT_EQ(got[6], std::make_pair(0xBC000002u, 0x80000040u));
    // Green is 255 x 1.0 x 51 / 255 = 51. Bytes 8 to 10 come from the plain light, so directions
    // have to be in place before tinting.
    EXPECT_EQ(m.read_bytes(0x80253020, 11), (std::vector<uint8_t>{255, 51, 255, 0, 255, 51, 255, 0, 8, 9, 10}));
    EXPECT_EQ(m.read_bytes(0x80253030, 3), (std::vector<uint8_t>{50, 0, 0}));  // 100 x 0.5 x 255 / 255
}

TEST_F(LightTest, DirectionsFromTheTwoRotations) {
    set_up(1);
    struct Rotated {
        float x, y, z;
    };
    Rotated next{};
    // The rotations are stood in for by their results, so that the conversion is what is tested.
    replace_routine("func_8002FD9C", [](uint8_t*, recomp_context*) {});
    // Takes the point as the real routine does, x through a3 and y and z through stack words 16
    // and 20. It captures next by reference, so values assigned after this call are still used.
    replace_routine("func_8002FF08", [&](uint8_t* rdram, recomp_context* ctx) {
        const int64_t sp = ctx->gpr[reg::sp];
        scene::swf(rdram, ctx->gpr[reg::a3], next.x);
        scene::swf(rdram, lw(rdram, addiu(sp, 16)), next.y);
        scene::swf(rdram, lw(rdram, addiu(sp, 20)), next.z);
    });
    next = {-0.9f, 60.7f, 103.2f};
    m.write_f32(kInstance + 0x1F8 + 12, 10.0f);
    m.write_f32(kInstance + 0x1F8 + 16, 20.0f);
    m.write_f32(kInstance + 0x1F8 + 20, 30.0f);
    m.set_args({kInstance});
    m.call(func_80030EB4);
    // Truncation goes toward zero, so -0.9 gives 0 and 60.7 gives 60. The z component is also
    // negated: 103.2 becomes -103, stored as 0x99.
    EXPECT_EQ(m.read_bytes(0x80251108, 3), (std::vector<uint8_t>{0, 60, 0x99}));
    EXPECT_EQ(emitted(), (Words{{0xB7000000, 0x00020000}}));
    const auto first = routine_calls("func_8002FD9C").at(0);
    const auto second = routine_calls("func_8002FF08").at(0);
    EXPECT_EQ(first.a3, second.a3);  // the same point
}

}  // namespace scene_emit_test
}  // namespace
