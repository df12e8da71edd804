/*
 * Tests the geometry of a block drawn on a sloped grid: its corner points, its normals, and the
 * display-list commands and vertices that draw its faces. A test writes inputs into guest memory
 * with grid or put, runs the routines, and reads signed points back with get. Corner results
 * depend on state left by an earlier call, so the level routine runs before the corner routine.
 * The emitter tests use EmitBench, whose list head, vertex cursor and batch count live in guest
 * memory and carry over from one emission to the next.
 */
#include <gtest/gtest.h>

#include <bit>

#include "generated/gameplay_objects/point_sets.h"
#include "generated/testing/display_list_decoder.h"
#include "generated/testing/gameplay_bench.h"

using namespace vantorelium::testkit;
using namespace gameplay::points;

namespace {

constexpr uint32_t kGrid = 0x801270F0;  // player 1's vertex grid
constexpr uint32_t kList = 0x80300000;
constexpr uint32_t kVertices = 0x80310000;
constexpr uint32_t kGraphicsWord = 0x80320000;
constexpr uint32_t kGraphics = 0x80320100;

struct V {
    int x, y, z;
    bool operator==(const V&) const = default;
};
std::ostream& operator<<(std::ostream& os, const V& v) { return os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }

// The members of a Triple are guest addresses of separate halfwords. The casts restore the sign,
// so 0xFFE0 reads back as -32; without them negative coordinates would compare as large positive
// ones.
V get(const GuestMachine& m, const Triple& t) {
    return {static_cast<int16_t>(m.read_u16(t.x)), static_cast<int16_t>(m.read_u16(t.y)), static_cast<int16_t>(m.read_u16(t.z))};
}
void put(GuestMachine& m, const Triple& t, const V& v) {
    m.write_u16(t.x, static_cast<uint16_t>(v.x));
    m.write_u16(t.y, static_cast<uint16_t>(v.y));
    m.write_u16(t.z, static_cast<uint16_t>(v.z));
}
// Grid record (gx, gy): base point and layer step, each (x, y, z).
void grid(GuestMachine& m, int gx, int gy, const V& p, const V& d) {
    // A grid column takes 192 bytes, 16 records of 12, so (2, 3) starts 2 * 192 + 3 * 12 = 420
    // bytes in. Memory order is y, x, z, unlike V.
    const uint32_t r = kGrid + 192 * gx + 12 * gy;
    m.write_u16(r + 0, static_cast<uint16_t>(p.y));
    m.write_u16(r + 2, static_cast<uint16_t>(p.x));
    m.write_u16(r + 4, static_cast<uint16_t>(p.z));
    m.write_u16(r + 6, static_cast<uint16_t>(d.y));
    m.write_u16(r + 8, static_cast<uint16_t>(d.x));
    m.write_u16(r + 10, static_cast<uint16_t>(d.z));
}

}  // namespace

TEST(BlockCorners, CornersFollowTheLayerSteps) {
    GameplayMachine m(false);
    grid(m, 2, 3, {10, 20, 30}, {1, 2, 3});
    grid(m, 3, 3, {40, 20, 30}, {0, 0, 5});
    grid(m, 2, 4, {10, 50, 30}, {0, 0, 5});
    grid(m, 3, 4, {40, 50, 30}, {0, -1, 5});
    // Sets level 2 for the corner call that follows. A top corner is base plus level times step
    // and a bottom corner sits one step lower: (10, 20, 30) + 2 * (1, 2, 3) = (12, 24, 36), then
    // (11, 22, 33).
    m.run(func_80097CEC, {2, 0x429A});
    m.run(func_80097E3C, {2, 3});
    EXPECT_EQ(get(m, kTop00), (V{12, 24, 36}));
    EXPECT_EQ(get(m, kBottom00), (V{11, 22, 33}));
    EXPECT_EQ(get(m, kTop11), (V{40, 48, 40}));
    EXPECT_EQ(get(m, kBottom11), (V{40, 49, 35}));
    EXPECT_EQ(get(m, kStep00), (V{1, 2, 3}));
    EXPECT_EQ(get(m, kStep10), (V{0, 0, 5}));
    // The walk index counts halfwords, not bytes: 210 is half the record's byte offset of 420.
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(kWalkCellIndex)), 96 * 2 + 6 * 3);
    m.run(func_80097CEC, {0, 0});
    m.run(func_80097E3C, {2, 3});
    EXPECT_EQ(get(m, kTop00), (V{10, 20, 30})) << "level 0: top corners on the base points";
    EXPECT_EQ(get(m, kBottom00), (V{9, 18, 27}));
}

TEST(BlockCorners, SquareAtAFractionalPosition) {
    GameplayMachine m(false);
    for (int gx = 0; gx < 16; ++gx)
        for (int gy = 0; gy < 16; ++gy) grid(m, gx, gy, {64 * gx, 64 * gy, 0}, {0, 0, 0});
    // Positions carry 8 fraction bits and grid points lie 64 apart, so column 3.5, row 5 gives x
    // 224 and y 320. The square spans 64 each way, its centre is (256, 352), and the corners are
    // stored relative to that centre, hence -32 and 32.
    EXPECT_EQ(m.run(func_80098D8C, {3 * 256 + 128, 5 * 256, 0}), 0u);
    EXPECT_EQ(get(m, kTop00), (V{-32, -32, 0}));
    EXPECT_EQ(get(m, kTop11), (V{32, 32, 0}));
    EXPECT_EQ(m.read_u32(kScaleCentre), 256u);
    EXPECT_EQ(m.read_u32(kScaleCentre + 4), 352u);
    EXPECT_EQ(m.run(func_80098D8C, {13 * 256, 0, 0}), 0u) << "column 13 accepted";
    m.snapshot();
    EXPECT_EQ(m.run(func_80098D8C, {14 * 256, 0, 0}), 1u) << "column 14 refused";
    EXPECT_TRUE(m.only_changed({}));
    // A negative position wraps through the window: -256 is column 31, -1 is column 31 with
    // fraction 255; neither lies in the window.
    EXPECT_EQ(m.run(func_80098D8C, {static_cast<uint32_t>(-1), 0, 0}), 1u);
    m.write_u32(0x80110220 + 0x2B20, static_cast<uint32_t>(-2));
    EXPECT_EQ(m.run(func_80098D8C, {static_cast<uint32_t>(-256), 0, 0}), 0u) << "column -1 is window column 1";

    // Interpolation rounds toward minus infinity, and so does the centre.
    GameplayMachine n(false);
    for (int gx = 0; gx < 16; ++gx)
        for (int gy = 0; gy < 16; ++gy) grid(n, gx, gy, {gx == 1 ? -1 : 0, 0, gx == 0 && gy == 1 ? -5 : 0}, {0, 0, 0});
    // Corners at columns 0.5 and 1.5 both lie halfway between 0 and -1, so x is -0.5 at the four
    // corners and rounds down to -1. Rounding toward zero would give a centre of 0.
    n.run(func_80098D8C, {128, 0, 0});
    EXPECT_EQ(static_cast<int32_t>(n.read_u32(kScaleCentre)), -1) << "R = -1 at the half (not 0); sum -4 >> 2";
}

TEST(BlockNormals, FlatNormals) {
    GameplayMachine m(false);
    // A corner normal is bottom minus top, scaled to length 120 with the fraction dropped. For (7,
    // 7, 0) the length is about 9.9, and -7 * 120 / 9.9 is about -84.85, which leaves -84.
    put(m, kTop00, {0, 0, 30});
    put(m, kBottom00, {0, 0, 0});
    put(m, kTop10, {7, 7, 0});
    put(m, kBottom10, {0, 0, 0});
    put(m, kTop01, {5, 0, 9});
    put(m, kBottom01, {5, 0, 9});  // a zero vector
    put(m, kTop11, {0, 3, 0});
    put(m, kBottom11, {0, 0, 0});
    m.call(func_8009849C);
    EXPECT_EQ(get(m, kNormal00), (V{0, 0, -120}));
    EXPECT_EQ(get(m, kNormal10), (V{-84, -84, 0})) << "truncated, not -85";
    EXPECT_EQ(get(m, kNormal01), (V{0, 0, 0})) << "zero vector";
    EXPECT_EQ(get(m, kNormal11), (V{0, -120, 0}));
    const V minus_x = get(m, kNormalMinusX), plus_x = get(m, kNormalPlusX);
    EXPECT_EQ(plus_x, (V{-minus_x.x, -minus_x.y, -minus_x.z}));
    EXPECT_EQ(get(m, kNormalPlusY), (V{-get(m, kNormalMinusY).x, -get(m, kNormalMinusY).y, -get(m, kNormalMinusY).z}));
}

TEST(BlockNormals, SmoothNormals) {
    GameplayMachine m(false);
    // These doubles are added to the length before dividing: 0.001 for corner normals and 0.5 for
    // edge normals. They keep the divisor above zero, at the price of normals slightly shorter
    // than 120.
    m.write_u64(0x800F1000, std::bit_cast<uint64_t>(0.001));
    m.write_u64(0x800F1008, std::bit_cast<uint64_t>(0.5));
    put(m, kTop00, {0, 0, 30});
    put(m, kBottom00, {0, 0, 0});
    put(m, kTop10, {10, 0, 30});
    put(m, kNormal10, {1, 2, 3});
    m.set_args({0});
    m.snapshot();
    m.call(func_80096488);
    EXPECT_EQ(get(m, kNormal10), (V{1, 2, 3})) << "a0 0 leaves the corner normals";
    // top00 to top10: (10, 0, 0) scaled by 120 / (10 + 0.5) -> 114.28...
    EXPECT_EQ(get(m, kEdges[0].normal), (V{114, 0, 0}));
    EXPECT_EQ(get(m, kEdges[0].reversed), (V{-114, 0, 0}));
    m.set_args({0x1F});
    m.call(func_80096488);
    EXPECT_EQ(get(m, kNormal00), (V{0, 0, -119})) << "(0, 0, -30) x 120 / 30.001";
}

namespace {

// A vertex-emission bench: display list and vertex buffer in scratch memory, a graphics entry
// whose s and t halfwords name their own offsets.
struct EmitBench {
    EmitBench() {
        m.write_u32(kDisplayListHead, kList);
        m.write_u32(kVertexCursor, kVertices);
        m.write_u32(kGraphicsPtr, kGraphicsWord);
        m.write_u32(kGraphicsWord, kGraphics);
        // Since a halfword holds its own offset, an emitted coordinate shows where it was read:
        // 0x4E << 6 came from +0x4E.
        for (int k = 0; k < 48; ++k) m.write_u16(kGraphics + 2 * k, static_cast<uint16_t>(2 * k));
        m.write_u16(kVertexAlpha, 0x1CC);
    }
    // The batch count is both input and output: the emitter reads how many vertices are used, adds
    // four, and starts a new load when it finds 16.
    void emit(recomp_func_t fn, int batch) {
        m.write_u16(kVertexBatchCount, static_cast<uint16_t>(batch));
        m.call(fn);
    }
    std::vector<std::pair<uint32_t, uint32_t>> words(uint32_t from = kList) const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t a = from; a < m.read_u32(kDisplayListHead); a += 8) out.push_back({m.read_u32(a), m.read_u32(a + 4)});
        return out;
    }
    GameplayMachine m{false};
};

}  // namespace

TEST(FaceEmitters, TrianglesAndLoads) {
    using W = std::vector<std::pair<uint32_t, uint32_t>>;
    {
        EmitBench b;
        b.emit(func_8009C330, 16);
        // The load covers 16 vertices of 16 bytes, 0x100 in all, though this face writes four;
        // later faces fill the rest. Triangle indices are stored times 10, so 1E 0A means vertices
        // 3 and 1.
        EXPECT_EQ(b.words(), (W{{0x04F00100, kVertices}, {0xBF000000, 0x00001E0A}, {0xBF000000, 0x031E0014}}));
        EXPECT_EQ(b.m.read_u16(kVertexBatchCount), 4);
        EXPECT_EQ(b.m.read_u32(kVertexCursor), kVertices + 64);
        EXPECT_EQ(b.m.read_u32(kEmittedVertexCount), 4u);
        const auto decoded = decode_display_list(b.m.rdram(), kList, b.m.read_u32(kDisplayListHead));
        ASSERT_EQ(decoded.size(), 3u);
        EXPECT_EQ(decoded[0].name, "G_VTX");
        EXPECT_EQ(decoded[1].name, "G_TRI1");
        b.emit(func_8009C330, 4);
        // Skips the three 8-byte commands above. Indices now start at 4: 28 46 32 is 40, 70, 50,
        // so vertices 4, 7, 5.
        EXPECT_EQ(b.words(kList + 24), (W{{0xBF000000, 0x04284632}, {0xBF000000, 0x0746283C}}));
        EXPECT_EQ(b.m.read_u16(kVertexBatchCount), 8);
    }
    struct Case {
        recomp_func_t fn;
        uint32_t first, second;
    } cases[] = {
        {func_8009CA98, 0x000A1E00, 0x031E0A14}, {func_8009CE38, 0x0000140A, 0x0214001E},
        {func_8009D1D4, 0x0000140A, 0x0214001E}, {func_8009D570, 0x00000A14, 0x02141E00},
        {func_8009C6D4, 0x00000A1E, 0x031E1400},
    };
    for (const auto& c : cases) {
        EmitBench b;
        b.emit(c.fn, 0);
        EXPECT_EQ(b.words(), (W{{0xBF000000, c.first}, {0xBF000000, c.second}}));
    }
}

TEST(FaceEmitters, VertexBytes) {
    EmitBench b;
    put(b.m, kTop00, {1, 2, 3});
    put(b.m, kBottom00, {4, 5, 6});
    put(b.m, kNormal00, {120, -120, 7});
    b.m.write_u16(kGraphics + 0x4C, 512);  // top face texture of vertex 0: 512 texels
    b.m.write_u16(kVertices + 6, 0xABCD);
    b.emit(func_8009C330, 16);
    EXPECT_EQ(b.m.read_u16(kVertices + 0), 1);
    EXPECT_EQ(b.m.read_u16(kVertices + 4), 3);
    EXPECT_EQ(b.m.read_u16(kVertices + 6), 0xABCD) << "bytes 6-7 left alone";
    // Coordinates are shifted left by 6 in 16 bits, so 512 becomes 0x8000, which is -32768 when
    // read as signed.
    EXPECT_EQ(b.m.read_u16(kVertices + 8), 0x8000);
    EXPECT_EQ(b.m.read_u16(kVertices + 10), 0x4E << 6);
    EXPECT_EQ(b.m.read_u8(kVertices + 12), 0x78);
    EXPECT_EQ(b.m.read_u8(kVertices + 13), 0x88);
    EXPECT_EQ(b.m.read_u8(kVertices + 14), 7);
    // The alpha halfword 0x1CC loses its high byte.
    EXPECT_EQ(b.m.read_u8(kVertices + 15), 0xCC);
    EXPECT_EQ(b.m.read_u16(kVertices + 16 + 8), 0x48 << 6) << "vertex 1 takes the pair at +0x48";

    b.m.write_u32(kVertexCursor, kVertices + 0x1000);
    b.emit(func_8009C6D4, 16);
    EXPECT_EQ(b.m.read_u8(kVertices + 0x1000 + 12), 0x88) << "bottom face negates the normals";
    EXPECT_EQ(b.m.read_u8(kVertices + 0x1000 + 13), 0x78);
    EXPECT_EQ(b.m.read_u16(kVertices + 0x1000 + 0), 4);
}
