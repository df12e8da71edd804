// A whole scene drawn through the drawing entry: two nodes of one untextured material with one
// triangle, drawn twice, compared word by word; the second draw uses the other buffer.
#include <gtest/gtest.h>

#include "generated/system_layer/tests/scene_writer.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;
using namespace scene_writer;

namespace {
namespace scene_frame_test {

constexpr uint32_t kScene = 0x80200000;
constexpr uint32_t kGroup = 0x80210000;
constexpr uint32_t kGroupList = 0x8021F000;
constexpr uint32_t kBuffer = 0x80250000;
constexpr uint32_t kDisplayList = 0x80280000;

using Words = std::vector<std::pair<uint32_t, uint32_t>>;

// One group: record 0 draws material 0 (untextured, unlit, colour 9 8 7), whose block 0 loads
// vertex 0 into slot 0 and draws triangle (0, 1, 2).
void lay_group(GuestMachine& m) {
    m.write_u32(kGroup + 0x00, 0x3C);   // mesh list at G + 0x40
    m.write_u32(kGroup + 0x04, 0x80);   // material table
    m.write_u32(kGroup + 0x08, 0x100);  // block table
    m.write_u32(kGroup + 0x0C, 0x200);  // vertices
    m.write_u32(kGroup + 0x14, 0x400);
    m.write_u16(kGroup + 0x44, 1);  // record: no target, one material, index 0, no padding (n odd)
    m.write_u16(kGroup + 0x46, 0);
    m.write_u32(kGroup + 0x80, 1);
    m.write_u32(kGroup + 0x84, 0x10);
    const uint32_t mat = kGroup + 0x90;
    m.write_bytes(mat, {9, 8, 7, 255, 0x02, 0, 0, 0});
    m.write_u16(mat + 8, 0);   // no frames; not read
    m.write_u16(mat + 10, 1);  // one block
    m.write_u16(mat + 12, 0);
    m.write_u16(kGroup + 0x100, 0x10);
    const uint32_t block = kGroup + 0x110;
    m.write_u16(block, 1);
    m.write_u16(block + 2, 10);
    m.write_bytes(block + 4, {0, 0, 0, 3, 1, 0});
    m.write_bytes(block + 10, {0x01, 0x20});
    m.write_u32(kGroupList, kGroup);
}

class SceneFrameTest : public SystemTest {
protected:
    SceneFrameTest() {
        m.write_u32(0x800DFD34, 0x80390000);
        m.write_f64(0x800EBEE8, 1.0);
        for (uint32_t k : {0x800EBEF0u, 0x800EBEF8u, 0x800EBF00u}) m.write_f64(k, 255.0);
        m.write_f64(0x800EBF40, 1.0);
        const double poly[4] = {2.605780637968037e-06, -1.980840831726239e-04, 8.333066246082155e-03,
                                -0.16666659550427756};
        for (uint32_t base : {0x800F1240u, 0x800F1290u}) {
            for (int k = 0; k < 4; ++k) m.write_f64(base - 8 * k, poly[k]);
        }
        for (uint32_t base : {0x800F1248u, 0x800F1298u}) {
            m.write_f64(base, 1.0 / M_PI);
            m.write_f64(base + 8, 3.1415926218032837);
            m.write_f64(base + 16, 3.178650954705639e-08);
        }
        lay_group(m);
        Scene s;
        Node a, b;
        a.values[9] = b.values[9] = 0.0f;  // fully shown
        a.vector.mode = 0x10;
        a.children = {1};
        b.values[0] = 5.0f;
        s.nodes = {a, b};
        lay_scene(m, kScene, s);
        m.set_stack_word(16, 0x8021F800);
        m.set_args({kBuffer, kScene, kGroupList, 1});
        m.call(func_8002CF70);
    }
    Words draw() {
        m.write_u32(0x800F22B4, kDisplayList);
        m.set_args({kBuffer, 0, 0, 0});
        m.call(func_8002D93C);
        Words out;
        for (uint32_t at = kDisplayList; at < m.read_u32(0x800F22B4); at += 8) out.emplace_back(m.read_u32(at), m.read_u32(at + 4));
        return out;
    }
};

TEST_F(SceneFrameTest, TwoNodesDrawnTwice) {
    const Words first = draw();
    const uint32_t nodes = m.read_u32(kBuffer + 0x14);
    const uint32_t phys = 0x80000000;
    const auto node_mtx = [&](int i, int buffer) { return nodes + 288 * i + 64 * buffer + phys; };
    const uint32_t norm = first.at(3).second;
    const uint32_t render_word = 0x00113078;  // +0x68 as the render-mode selection wrote it
    const Words material = {{0xB6000000, 0x00000200}, {0xB6000000, 0x00002000}, {0xB6000000, 0x00020000},
                            {0xB6000000, 0x000C0000}, {0xE7000000, 0},          {0xFA000000, 0x090807FF}};
    Words expected = {{0xB6000000, 0x00020000},  // no lights
                      {0xB6000000, 0x001D3204}, {0xB7000000, 0x00020005}, {0xBC00000E, norm},
                      {0x01030040, kBuffer + 0x78 + 64 + phys}, {0xE7000000, 0}, {0xBA001402, 0x00100000},
                      {0xBA001701, 0x00800000}, {0xBA000602, 0}, {0xBA000402, 0x00000030}, {0xFA000000, 0xFFFFFFFF},
                      {0xF9000000, 0}, {0xBA001301, 0x00080000}, {0xBA001102, 0}, {0xBA001001, 0x00010000},
                      {0xBA000E02, 0}, {0xBA000C02, 0x00002000}, {0xFC26A004, 0x1F0C93FF}, {0xB9000002, 1},
                      {0xB900031D, 0x0C080000 | render_word}};
    for (int node = 0; node < 2; ++node) {
        expected.push_back({0x01020040, kBuffer + 0xF8 + 64 + phys});
        expected.push_back({0x01000040, node_mtx(node, 1)});
        if (node == 0) expected.push_back({0xBC000002, 0x80000000});  // the draw's first material loads lights
        expected.insert(expected.end(), material.begin(), material.end());
        if (node == 0) {
            expected.push_back({0xBA001402, 0});
            expected.push_back({0xB900031D, m.read_u32(kBuffer + 0x6C) | m.read_u32(kBuffer + 0x70)});
        }
        expected.push_back({0xFC323864, 0xFF73FFFF});
        expected.push_back({0x04200030, kGroup + 0x200});
        expected.push_back({0xBF000000, 0x00000A14});
    }
    for (int node = 0; node < 2; ++node) {  // pass 2 loads the matrices; the opaque material stays out
        expected.push_back({0x01020040, kBuffer + 0xF8 + 64 + phys});
        expected.push_back({0x01000040, node_mtx(node, 1)});
    }
    for (size_t k = 0; k < std::max(first.size(), expected.size()); ++k) {
        if (k >= first.size() || k >= expected.size() || first[k] != expected[k]) {
            ADD_FAILURE() << "first difference at command " << k << " of " << first.size() << "/" << expected.size()
                          << ": " << std::hex << (k < first.size() ? first[k].first : 0) << " "
                          << (k < first.size() ? first[k].second : 0);
            break;
        }
    }
    // Node 1 sits at x = 5 under node 0.
    EXPECT_EQ(m.read_u16(node_mtx(1, 1) - phys + 2 * 12), 5u);

    // The second draw writes buffer 0: the same words with the other matrices.
    const Words second = draw();
    ASSERT_EQ(second.size(), first.size());
    for (size_t k = 0; k < first.size(); ++k) {
        const bool matrix = first[k].first == 0x01030040 || first[k].first == 0x01020040 || first[k].first == 0x01000040;
        EXPECT_EQ(second[k].first, first[k].first) << k;
        EXPECT_EQ(second[k].second, matrix ? first[k].second - 64 : first[k].second) << k;
    }
}

}  // namespace scene_frame_test
}  // namespace
