// The material emitter: the full command sequence of a textured material, the render-state and
// light caches, the pass filters, mip levels and masks, texture generation and the divide traps.
#include <gtest/gtest.h>

#include "generated/system_layer/tests/system_test_support.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;
using vantorelium::testkit::run_in_child;

namespace {
namespace scene_material_test {

// Runs func_80032320 on a hand-laid guest memory image and compares the 8-byte display-list
// commands it appends. The fixture's constructor lays an instance, its slot table and a group;
// texture() and material() then fill in records that the group reaches by relative offsets. emit()
// rewinds the display-list cursor, calls the routine and returns the word pairs between the start
// and the new cursor. Instance state such as the class byte at +0x38 and the light key at +0x3E
// survives from one emit() to the next, so the cache tests depend on the order of their calls.
constexpr uint32_t kInstance = 0x80250000;
constexpr uint32_t kSlots = 0x80250400;
constexpr uint32_t kGroup = 0x80210000;
// The offset table starts at +4 and the first material at +0x40, which leaves room for 15
// materials before the table would run into the records.
constexpr uint32_t kMaterials = kGroup + 0x100;
constexpr uint32_t kTextures = kGroup + 0x800;
constexpr uint32_t kDisplayList = 0x80280000;

using Words = std::vector<std::pair<uint32_t, uint32_t>>;

struct Texture {
    uint8_t kind, levels, width, height;
};
// Host-side picture of one guest material, which material() serialises. The period reaches guest
// memory only when there are frames.
struct Material {
    uint8_t colour[3] = {10, 20, 30};
    uint8_t alpha = 255, flags = 0, wrap = 0;
    std::vector<int16_t> frames;  // texture indices; empty = untextured
    int16_t period = 1;
    std::vector<int16_t> blocks;
};

Material make(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha, uint8_t flags, uint8_t wrap,
              std::vector<int16_t> frames, int16_t period = 1, std::vector<int16_t> blocks = {}) {
    Material mat;
    mat.colour[0] = r;
    mat.colour[1] = g;
    mat.colour[2] = b;
    mat.alpha = alpha;
    mat.flags = flags;
    mat.wrap = wrap;
    mat.frames = std::move(frames);
    mat.period = period;
    mat.blocks = std::move(blocks);
    return mat;
}

class MaterialTest : public SystemTest {
protected:
    MaterialTest() {
        // The word at 0x800F22B4 is the write cursor of the display list: the routine stores its
        // commands there and advances it.
        m.write_u32(0x800F22B4, kDisplayList);
        m.write_u32(kInstance + 0x18, kSlots);
        // A slot is a pair of words with the group pointer second, hence the + 4 for slot 0.
        m.write_u32(kSlots + 4, kGroup);
        // The group holds offsets from its own start rather than addresses.
        m.write_u32(kGroup + 0x04, kMaterials - kGroup);
        m.write_u32(kGroup + 0x10, kTextures - kGroup);
        // 1 is the class an opaque material leaves behind, so by default an opaque emit() sends no
        // cycle-type or render-mode command. Tests that want those commands store another value
        // first.
        m.write_u8(kInstance + 0x38, 1);
        m.write_u16(kInstance + 0x3E, 0xFFFF);  // plain lights loaded
        m.write_u8(kInstance + 0x4A, 1);
        // Ten distinct mode words, so that a test can tell which one was picked: +0x54 is k = 2
        // and holds 0x00030008, +0x68 is k = 7 and holds 0x00080008. Bit 3 is set in each, which
        // makes its clearing visible.
        for (uint32_t k = 0; k < 10; ++k) m.write_u32(kInstance + 0x4C + 4 * k, 0x00010000u * (k + 1) | 0x8);
        // Empty bodies keep these callees from adding commands; their calls are still recorded for
        // routine_calls().
        replace_routine("func_800331B0", [](uint8_t*, recomp_context*) {});
        replace_routine("func_800305B0", [](uint8_t*, recomp_context*) {});
        replace_routine("func_80030964", [](uint8_t*, recomp_context*) {});
    }
    // Writes one 8-byte texture entry. The offset counts from kTextures, so 0x400 gives the image
    // address kTextures + 0x400.
    void texture(int index, Texture t, uint32_t offset) {
        const uint32_t e = kTextures + 8 * static_cast<uint32_t>(index);
        m.write_u8(e, t.kind);
        m.write_u8(e + 1, t.levels);
        m.write_u8(e + 2, t.width);
        m.write_u8(e + 3, t.height);
        m.write_u32(e + 4, offset);
    }
    // Writes one variable-length record: colour, alpha, flags, wrap, frame count, period, frames,
    // block count, blocks. Records lie 0x40 bytes apart, so frames and blocks together may number
    // at most 26: 12 + 2 x 26 = 64.
    void material(int index, const Material& mat) {
        const uint32_t at = kMaterials + 0x40 + 0x40 * static_cast<uint32_t>(index);
        m.write_u32(kMaterials + 4 + 4 * static_cast<uint32_t>(index), at - kMaterials);
        for (int c = 0; c < 3; ++c) m.write_u8(at + c, mat.colour[c]);
        m.write_u8(at + 3, mat.alpha);
        m.write_u8(at + 4, mat.flags);
        m.write_u8(at + 5, mat.wrap);
        m.write_u16(at + 6, static_cast<uint16_t>(mat.frames.size()));
        uint32_t p = at + 8;
        if (!mat.frames.empty()) {
            m.write_u16(p, static_cast<uint16_t>(mat.period));
            p += 2;
            // The comma keeps the advance of p inside the loop body.
            for (int16_t f : mat.frames) m.write_u16(p, static_cast<uint16_t>(f)), p += 2;
        } else {
            // With no frames the period's halfword is skipped but still takes up space, so the
            // block count lands at +10.
            p += 2;
        }
        m.write_u16(p, static_cast<uint16_t>(mat.blocks.size()));
        // p still points at the block count here, so it moves on before each store, where the
        // frame loop moves on after it.
        for (int16_t b : mat.blocks) m.write_u16(p += 2, static_cast<uint16_t>(b));
    }
    // Emits one material from slot 0. The pass goes in the stack word at 16, the fifth argument of
    // the calling convention, behind the four register arguments.
    Words emit(int index, int pass = 0, uint32_t node_alpha = 255) {
        m.write_u32(0x800F22B4, kDisplayList);
        m.set_stack_word(16, static_cast<uint32_t>(pass));
        m.set_args({kInstance, 0, static_cast<uint32_t>(index), node_alpha});
        m.call(func_80032320);
        Words out;
        // The cursor is read after the call, so an empty result means the routine emitted nothing
        // at all.
        for (uint32_t at = kDisplayList; at < m.read_u32(0x800F22B4); at += 8) out.emplace_back(m.read_u32(at), m.read_u32(at + 4));
        return out;
    }
    static bool has(const Words& words, uint32_t w0) {
        return std::any_of(words.begin(), words.end(), [&](const auto& w) { return w.first == w0; });
    }
    static uint32_t w1_of(const Words& words, uint32_t w0) {
        for (const auto& w : words) {
            if (w.first == w0) return w.second;
        }
        // A recognisable filler, so that a missing command fails the caller's comparison instead
        // of passing as zero.
        return 0xDEADDEAD;
    }
};

TEST_F(MaterialTest, TexturedRgbaMaterialCommandByCommand) {
    texture(0, {0, 0, 32, 32}, 0x400);
    material(0, make(10, 20, 30, 255, 0x10 | 0x04 | 0x01, 1, {0}, 1, {7, 3}));
    // Any class other than 1 forces the cycle-type and render-mode commands into the expected
    // list.
    m.write_u8(kInstance + 0x38, 2);
    const Words got = emit(0);
    const uint32_t aa_off_68 = (0x00010000u * 8) & 0xFFFFFFF7;  // word +0x68 with bit 3 cleared
    // Some derived words: 0x0A141EFF is 10, 20, 30 and alpha 255; 0x02400000 carries 0x400 = 1024
    // = 32 x 32 texels for tile 2; 0x0207C07C carries 31 x 4 = 0x7C for both edges. The comparison
    // covers the order as well as the contents.
    EXPECT_EQ(got, (Words{{0xB7000000, 0x00000200},
                          {0xB7000000, 0x00002000},
                          {0xB7000000, 0x00020000},
                          {0xB6000000, 0x000C0000},
                          {0xE7000000, 0},
                          {0xFA000000, 0x0A141EFF},
                          {0xBA001402, 0x00100000},
                          {0xB900031D, 0x0C080000 | aa_off_68},
                          {0xFC26A004, 0x1F0C93FF},
                          {0xBB000201, 0x80008000},
                          {0xE7000000, 0},
                          {0xE8000000, 0},
                          {0xFD100000, kTextures + 0x400},
                          {0xF5100000, 0x02000000},
                          {0xF3000000, 0x02400000},
                          {0xF5101000, 0x02014050},  // line 8, tile 2, wrap 0, masks 5 and 5
                          {0xF2000000, 0x0207C07C}}));
    EXPECT_EQ(m.read_u8(kInstance + 0x38), 1u);
    // The blocks run in list order, and a2 carries the number stored in the material.
    const auto blocks = routine_calls("func_800331B0");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].a2, 7u);
    EXPECT_EQ(blocks[1].a2, 3u);
    EXPECT_EQ(blocks[1].a3, 1u);
    // Word +0x5C was seeded with 0x00050008, so finding 0x00030008 proves that the +0x54 word was
    // copied over it.
    EXPECT_EQ(m.read_u32(kInstance + 0x5C), 0x00010000u * 3 | 0x8);  // not antialiased: +0x54

    // The same class again: no cycle-type or render-mode command.
    EXPECT_FALSE(has(emit(0), 0xBA001402));
}

TEST_F(MaterialTest, PassFilters) {
    texture(0, {0, 0, 8, 8}, 0x400);
    texture(1, {1, 0, 8, 8}, 0x400);
    const struct {
        Material mat;
        uint32_t node_alpha;
        bool pass1, pass2;
        const char* what;
    } cases[] = {
        {make(1, 2, 3, 255, 0, 0, {0}), 255, true, false, "opaque, clamped"},
        {make(1, 2, 3, 255, 0, 1, {0}), 255, true, true, "opaque, wrapped: drawn in both"},
        {make(1, 2, 3, 255, 0x10, 0, {0}), 255, false, false, "flag 0x10 leaves pass 1"},
        {make(1, 2, 3, 255, 0, 0, {1}), 255, false, true, "IA is always translucent"},
        {make(1, 2, 3, 200, 0, 0, {0}), 255, false, true, "material alpha 200"},
        {make(1, 2, 3, 255, 0, 0, {0}), 100, true, true, "node alpha 100"},
    };
    for (const auto& c : cases) {
        material(0, c.mat);
        // A filtered material leaves the list empty, so emptiness is the whole test. Pass 3
        // applies neither filter and must emit in every case.
        EXPECT_EQ(!emit(0, 1, c.node_alpha).empty(), c.pass1) << c.what;
        const Words second = emit(0, 2, c.node_alpha);
        EXPECT_EQ(!second.empty(), c.pass2) << c.what;
        EXPECT_FALSE(emit(0, 3, c.node_alpha).empty()) << c.what;
    }
    material(0, make(1, 2, 3, 200, 0, 0, {0}));
    // Class 0 differs from the expected 5, so the final check cannot pass on a leftover value.
    // Alpha 200 appears as 0xC8 in the colour word.
    m.write_u8(kInstance + 0x38, 0);
    const Words translucent = emit(0, 2);
    EXPECT_EQ(w1_of(translucent, 0xFA000000), 0x010203C8u);
    EXPECT_EQ(m.read_u8(kInstance + 0x38), 5u);
}

TEST_F(MaterialTest, MipLevelsMasksAndTextureGeneration) {
    texture(0, {0, 1, 64, 64}, 0x400);
    texture(1, {0, 0, 64, 32}, 0x400);
    texture(2, {4, 1, 16, 8}, 0x400);
    material(0, make(1, 2, 3, 255, 0xC0, 2, {0}));
    Words got = emit(0);
    EXPECT_EQ(w1_of(got, 0xF3000000), 0x027FF000u);  // 4096 + 1024 capped at 2047
    // Flag 0x80 matters here: 0xC0 gives 0x00040000, while 0x40 alone gives 0x000C0000 in the
    // untextured case below.
    EXPECT_TRUE(std::find(got.begin(), got.end(), std::make_pair(0xB7000000u, 0x00040000u)) != got.end());
    EXPECT_EQ(w1_of(got, 0xBB000A01), (64u << 22) | (64u << 6));  // level field 1, generated scales
    // Level 1: tile 3, line 8, address 1024 words (0 in the 9-bit field), masks 5 and 5, shifts 1,
    // mirror wrap.
    const uint32_t level1 = 3u << 24 | 1u << 18 | 5u << 14 | 1u << 10 | 1u << 8 | 5u << 4 | 1u;
    EXPECT_TRUE(std::find(got.begin(), got.end(), std::make_pair(0xF5100000u | 8u << 9, level1)) != got.end());

    material(0, make(1, 2, 3, 255, 0, 0, {1}));
    got = emit(0);
    const uint32_t tile = w1_of(got, 0xF5102000);  // line 16, address 0
    EXPECT_EQ((tile >> 14) & 0xF, 6u);
    EXPECT_EQ((tile >> 4) & 0xF, 5u);

    // I 8-bit: half the line, and levels advance by (h >> 1) x w words.
    material(0, make(1, 2, 3, 255, 0, 0, {2}));
    got = emit(0);
    EXPECT_EQ(w1_of(got, 0xFD880000), kTextures + 0x400);
    // Sixteen one-byte texels make a row of 2 words. Level 1 is 8 wide, 1 word a row, and starts
    // after 16 x 8 = 128 bytes, which is 16 words.
    EXPECT_TRUE(has(got, 0xF5880000 | 2u << 9));
    EXPECT_TRUE(has(got, 0xF5880000 | 1u << 9 | 16u));

    // Untextured: the plain combiner and no texture commands.
    material(0, make(1, 2, 3, 255, 0x40, 0, {}));
    got = emit(0);
    EXPECT_TRUE(has(got, 0xFC323864));
    EXPECT_FALSE(has(got, 0xBB000201));
    EXPECT_FALSE(has(got, 0xF3000000));
    EXPECT_TRUE(std::find(got.begin(), got.end(), std::make_pair(0xB7000000u, 0x000C0000u)) != got.end());
}

TEST_F(MaterialTest, LightCacheByMaterialIndex) {
    material(0, make(1, 2, 3, 255, 0, 0, {}));
    material(1, make(40, 50, 60, 255, 0x08, 0, {}));
    // The constructor's 0xFFFF would count as plain lights already loaded and hide the first load.
    m.write_u16(kInstance + 0x3E, 0xFFFE);  // a draw's first material loads lights
    emit(0);
    emit(0);
    EXPECT_EQ(routine_calls("func_800305B0").size(), 1u);
    emit(1);
    emit(1);
    // Flag 0x08 sends material 1 through the tinted loader, with its index in a2 and its red value
    // in a3. The repeated emit(1) adds no call because the index is now the cached key.
    const auto tinted = routine_calls("func_80030964");
    ASSERT_EQ(tinted.size(), 1u);
    EXPECT_EQ(tinted[0].a2, 1u);
    EXPECT_EQ(tinted[0].a3, 40u);
    EXPECT_EQ(m.read_u16(kInstance + 0x3E), 1u);
    emit(0);
    // The recorded calls accumulate over the test: one from the start and one because material 1
    // displaced the plain lights.
    EXPECT_EQ(routine_calls("func_800305B0").size(), 2u);
}

TEST_F(MaterialTest, TextureFrameDivisionTraps) {
    texture(0, {0, 0, 8, 8}, 0x400);
    texture(1, {1, 0, 8, 8}, 0x400);
    material(0, make(1, 2, 3, 255, 0, 0, {0, 1}, 3));
    m.write_u32(kInstance + 0x24, 7);  // (7 / 3) mod 2 = 0
    EXPECT_TRUE(has(emit(0), 0xFD100000));
    m.write_u32(kInstance + 0x24, 3);  // (3 / 3) mod 2 = 1: the IA frame
    EXPECT_TRUE(has(emit(0), 0xFD700000));

    // The trap ends the process, so it is provoked in a child. One frame with period 0 leaves the
    // period as the zero divisor.
    const auto r = run_in_child([&] {
        material(0, make(1, 2, 3, 255, 0, 0, {0}, 0));
        emit(0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_NE(r.err.find("\"address\":\"0x800323A0\""), std::string::npos) << r.err;
}

}  // namespace scene_material_test
}  // namespace
