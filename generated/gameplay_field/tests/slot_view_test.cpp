#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <memory>
#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;

namespace {
namespace slot_view_test {

// The slot fields are parallel arrays from this base: ten 16-byte positions with alpha at +0x21D8,
// ten angle triples at +0x2278, ten rate triples at +0x22F0, one triple at +0x2368 that changes
// the rates of whichever slot moves, and ten piece halfwords at +0x2374. They adjoin without gaps:
// 0x21D8 + 10 * 16 = 0x2278.
constexpr uint32_t kRec = 0x80110220;
constexpr uint32_t kDisplayListHead = 0x800F22B4;
constexpr uint32_t kList = 0x80700000;
// Address of the next free 16-byte vertex. Code that appends vertices moves this and the count
// together: four vertices add 64 here and 4 to the count.
constexpr uint32_t kVertexCursor = 0x8015F848;
constexpr uint32_t kVertexCount = 0x800E44F0;
constexpr uint32_t kVertices = 0x80780000;
constexpr uint32_t kBlock = 0x80600000;  // the player's matrix block
constexpr uint32_t kPiece = 0x80500000;  // a piece record
constexpr uint32_t kObjectTable = 0x8014CBC8;
constexpr uint32_t kSceneFade = 0x800E23B4;
constexpr uint32_t kGameMode = 0x800E44A8;
constexpr uint32_t kPlayerCount = 0x8015D980;
constexpr uint32_t kPlayOption = 0x800DFD4C;
constexpr uint32_t kCellSize = 0x8013FAE8;
// One byte per slot with the kind of the piece last stepped there. The slot model is chosen by
// this byte and not by the slot's piece index, so it outlives the piece.
constexpr uint32_t kSlotKinds = 0x8014CC88;
constexpr uint32_t kModelKind = 0x801317C2;
constexpr uint32_t kSlotModel = 0x8013FAE4;
constexpr uint32_t kModel = 0x80520000;
constexpr uint32_t kBillboard = 0x80139E5C;
constexpr uint32_t kFadeSteps = 0x8016153C;
constexpr uint32_t kFadeTargets = 0x800E6DA8;
constexpr uint32_t kVertexAlpha = 0x8015EDB6;
constexpr uint32_t kSlotStep = 0x800A3E6C;
constexpr uint32_t kSlotModelDraw = 0x800A4938;
constexpr uint32_t kModelDrawer = 0x8002D93C;
constexpr uint32_t kTopFace = 0x8009C330;
// Listed in the order the cube walk calls them. Flag 0x10 picks the first entry, so entry k does
// not belong to bit k.
constexpr uint32_t kFaces[5] = {0x8009C330, 0x8009CA98, 0x8009CE38, 0x8009D1D4, 0x8009D570};

// x, y and z halfwords of corners C0 to C7.
constexpr uint32_t kCorners[8][3] = {
    {0x8015ED9C, 0x8015EDA4, 0x8015EDAC}, {0x8015F4D2, 0x8015F4DC, 0x8015F4E0}, {0x8015EDBC, 0x8015EE1A, 0x8015EEC8},
    {0x8015EDB0, 0x8015EDB4, 0x8015EDB8}, {0x8015F4E4, 0x8015F4E8, 0x8015F4EE}, {0x8015F59A, 0x8015F5A0, 0x8015F5A6},
    {0x8015F536, 0x8015F566, 0x8015F594}, {0x8015F4F6, 0x8015F4FE, 0x8015F506},
};

// Four floats: x, y, z and, at +12, the alpha on a scale of 0 to 255. The alpha can leave that
// range while a slot fades, so the tests also cover values such as -28.
uint32_t slot(int n) { return kRec + 0x21D8 + 16 * n; }
uint32_t slot_angles(int n) { return kRec + 0x2278 + 12 * n; }
// Index into the object table as a signed halfword; 0xFFFF, that is -1, marks the slot empty.
uint32_t slot_piece(int n) { return kRec + 0x2374 + 2 * n; }

using Command = std::array<uint32_t, 2>;

// Starting state for one player with all slots empty and the scene fully visible. Each test
// changes just the inputs it is about, and builds a new bench per case so that no list, cursor or
// count carries over.
struct SlotBench {
    SlotBench() {
        m.write_u32(kDisplayListHead, kList);
        m.write_u32(kVertexCursor, kVertices);
        m.write_u16(kSceneFade, 255);
        m.write_u16(kGameMode, 1);
        m.write_u16(kPlayerCount, 1);
        m.write_u16(kRec + 9138, 1);
        m.write_u32(0x8013FAEC, kBlock);
        m.write_u16(kModelKind, 300);  // no kind byte matches
        // The fade-in step is 255 divided by this, here 17. It must not be 0, which ends the run.
        m.write_u16(kFadeSteps, 15);
        for (int n = 0; n < 10; ++n) m.write_u16(slot_piece(n), 0xFFFF);
        m.write_u32(kSlotModel, kModel);
        m.write_u32(kBillboard, 0x80530000);
    }
    // Object-table entry 5: a d x w piece of palette 6 whose occupied cells show the given faces.
    void lay_piece(std::array<int16_t, 9> mask, uint8_t faces, uint8_t d = 3, uint8_t w = 3, int16_t kind = 12) {
        // The table holds 4-byte addresses, so entry 5 lies 20 bytes in. The tests put the same 5
        // in a slot's piece halfword to reach this record.
        m.write_u32(kObjectTable + 4 * 5, kPiece);
        m.write_u16(kPiece + 2, static_cast<uint16_t>(kind));
        m.write_u8(kPiece + 6, d);
        m.write_u8(kPiece + 7, w);
        // Just the low four bits reach the tile command as the palette: 0xF6 gives 6, seen as
        // 0x00600000. The set upper bits would show up there if they were not masked off.
        m.write_u8(kPiece + 8, 0xF6);
        for (int i = 0; i < 9; ++i) {
            // A mask value is 0 for an empty cell and otherwise the number of the cell's graphics
            // record, which lies at 24 + 96 * value in the piece; value 1 is at +120.
            m.write_u16(kPiece + 10 + 2 * i, static_cast<uint16_t>(mask[i]));
            m.write_u8(kPiece + 1848 + i, faces);
        }
    }
    // Reads the two-word commands from the given address up to the current list head. Passing a
    // head saved before a call yields the commands of that call alone.
    std::vector<Command> commands(uint32_t from = kList) const {
        std::vector<Command> out;
        for (uint32_t a = from; a < m.read_u32(kDisplayListHead); a += 8) out.push_back({m.read_u32(a), m.read_u32(a + 4)});
        return out;
    }
    bool emitted(uint32_t w0) const {
        for (const Command& c : commands()) {
            if (c[0] == w0) return true;
        }
        return false;
    }
    StandIns stand_ins;
    GameplayMachine m{false};
};

// ---- the slot view --------------------------------------------------------------------------

std::vector<Command> slot_view_set_up() {
    // The commands expected before any slot is drawn. They do not depend on the slots, so a test
    // can append what it expects from its own inputs.
    std::vector<Command> out = {
        {0xBC000002, 0x80000040}, {0x03860010, kRec + 0x21C8}, {0x03880010, kRec + 0x21C0}, {0xE7000000, 0},
        {0xED000000, 0x005003C0}, {0xB900031D, 0x005049D8}, {0xFC121824, 0xFF33FFFF}, {0xBA000E02, 0x00008000},
        {0xF5400000, 0}, {0xFD500000, 0x800E2AD0}, {0xF5500000, 0x07000000}, {0xE6000000, 0},
        {0xF3000000, 0x073FF080}, {0xE7000000, 0}, {0xF5402000, 0}, {0xF2000000, 0x003FC03C},
    };
    // Sixteen palettes of 32 bytes each are loaded one after another; the source address rises by
    // 32 and the tile word by 16 each time. Palette 15 comes from 0x800E3AD8 + 480 with tile word
    // 0xF50001F0.
    for (uint32_t p = 0; p < 16; ++p) {
        const Command palette[6] = {{0xFD100000, 0x800E3AD8 + 32 * p}, {0xE8000000, 0}, {0xF5000100 + 16 * p, 0x07000000},
                                    {0xE6000000, 0},  {0xF0000000, 0x0703C000}, {0xE7000000, 0}};
        out.insert(out.end(), std::begin(palette), std::end(palette));
    }
    out.push_back({0xE6000000, 0});
    out.push_back({0xB6000000, 0x000F3205});
    out.push_back({0xB7000000, 0x00022205});
    return out;
}

// Guest arguments are passed as raw 32-bit words, so a float goes in as its bit pattern; a plain
// conversion would turn 0.5 into 0.
uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }

// With all slots empty the steps add no commands, which leaves the set-up directly followed by the
// field lights. The matrices, angles and stored normals are checked as well, since they are
// written even when nothing is drawn.
TEST(SlotView, EmitsTheSetUpAndTheFourFieldLightsAfterTheSlots) {
    SlotBench b;
    for (int k = 0; k < 3; ++k) {
        b.m.write_f32(slot_angles(0) + 4 * k, 10.0f * k);
        b.m.write_f32(slot_angles(9) + 4 * k, -2.5f);
        // Slot 4 is not among the four the view steps, so its angles must stay at 7 while those of
        // slots 0 and 9 gain 1 on each axis.
        b.m.write_f32(slot_angles(4) + 4 * k, 7.0f);
    }
    b.m.write_u16(0x800E44BC, 0x0123);
    b.m.write_u16(0x800E44C0, 0xFFF0);
    b.m.write_u16(0x800E44C4, 0x8000);
    // The vertex address differs from the one the bench put in the cursor, so the later check
    // proves that the cursor is taken from this argument.
    b.m.set_args({kBlock, kVertices + 0x40});
    b.m.call(func_800A5BB4);

    std::vector<Command> expected = slot_view_set_up();
    // 16 leading commands, 16 palettes of 6 commands and 3 closing ones: 16 + 96 + 3 = 115.
    ASSERT_EQ(expected.size(), 115u);
    expected.push_back({0xBC000002, 0x800000A0});
    // The first two command words, 0x03860010 and 0x03880010, also occur in the set-up with other
    // addresses. The field lights therefore replace the slots' own lights and have to come after
    // the slots.
    for (uint32_t k = 0; k < 4; ++k) expected.push_back({0x03860010 + 0x20000 * k, kRec + 0x2CA0 + 16 * k});
    expected.push_back({0x038E0010, kRec + 0x2C98});
    EXPECT_EQ(b.commands(), expected);

    EXPECT_EQ(b.m.read_u32(kVertexCursor), kVertices + 0x40);
    EXPECT_EQ(b.m.read_u8(0x8013FAF1), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(b.m.read_f32(slot_angles(0) + 4 * k), 10.0f * k + 1.0f);
        EXPECT_EQ(b.m.read_f32(slot_angles(9) + 4 * k), -1.5f);
        EXPECT_EQ(b.m.read_f32(slot_angles(4) + 4 * k), 7.0f);
    }
    EXPECT_EQ(b.m.read_u16(0x8015F80C), 0xFF88);  // the cube normals are stored
    EXPECT_EQ(b.m.read_u16(0x8015F500), 120);

    // The four matrices match the builders run with the view's own values.
    GameplayMachine ref(false);
    // The first four arguments travel in registers and the rest on the stack from offset 16,
    // because the calling convention reserves the 16 bytes below for those registers.
    const auto stack = [&](std::initializer_list<float> words) {
        uint32_t o = 16;
        for (const float w : words) {
            ref.set_stack_word(o, fbits(w));
            o += 4;
        }
    };
    ref.set_args({kBlock + 0x300, fbits(-160), fbits(160), fbits(-120)});
    stack({120.0f, -1024.0f, 1024.0f, 1.0f});
    ref.call(func_800D5094);
    ref.set_args({kBlock + 0x340, 0, 0, fbits(256)});
    stack({0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f});
    ref.call(func_800D5CE8);
    ref.set_args({kBlock + 0x3C0, fbits(0.5f), fbits(0.5f), fbits(0.5f)});
    ref.call(func_800D4564);
    ref.set_args({kBlock + 0x380, fbits(18.0f), fbits(-1.0f), fbits(-2048.0f)});
    ref.call(func_800D4EBC);
    // Each builder fills one 64-byte matrix, at 0x300, 0x340, 0x380 and 0x3C0, so the 0x100 bytes
    // compared hold exactly these four. Both machines use the same address, and comparing bytes
    // avoids any rounding tolerance.
    EXPECT_EQ(b.m.read_bytes(kBlock + 0x300, 0x100), ref.read_bytes(kBlock + 0x300, 0x100));
}

// Either condition makes the view return after storing its two arguments, the player byte and a
// zero vertex count. Later routines can still rely on those four values although nothing is drawn.
TEST(SlotView, NoFadeOrModeFourLeavesOnlyTheFourStores) {
    struct Case {
        const char* label;
        int16_t fade;
        uint16_t mode;
    };
    for (const Case& c : {Case{"scene faded out", 0, 1}, Case{"game mode 4", 255, 4}}) {
        SlotBench b;
        b.m.write_u16(kSceneFade, static_cast<uint16_t>(c.fade));
        b.m.write_u16(kGameMode, c.mode);
        // The halfword is stored as one byte, so 0x0102 must arrive as 2.
        b.m.write_u16(kRec + 9138, 0x0102);
        // A count other than 0 is needed to see that the early return still resets it.
        b.m.write_u32(kVertexCount, 9);
        // The comparison is against this moment, so the snapshot has to follow the last set-up
        // write and precede the call.
        b.m.snapshot();
        b.m.set_args({kBlock + 0x800, kVertices + 0x100});
        b.m.call(func_800A5BB4);
        EXPECT_EQ(b.m.read_u32(0x8013FAEC), kBlock + 0x800) << c.label;
        EXPECT_EQ(b.m.read_u8(0x8013FAF1), 2) << c.label;
        EXPECT_EQ(b.m.read_u32(kVertexCursor), kVertices + 0x100) << c.label;
        EXPECT_EQ(b.m.read_u32(kVertexCount), 0u) << c.label;
        EXPECT_TRUE(b.m.only_changed({{0x8013FAEC, 0x8013FAF0}, {0x8013FAF1, 0x8013FAF2}, {kVertexCursor, kVertexCursor + 4},
                                      {kVertexCount, kVertexCount + 4}}))
            << c.label;
    }
}

// The first slot's cubes grow with its alpha while the other slots have fixed sizes: alpha 170
// gives 30 * 170 / 255 = 20. With two players 30 is divided by 1.5 and 20 by 2. A negative alpha
// does not give a small negative size but 0xFFFF.
TEST(SlotView, CubeSizeOfEachSlotStep) {
    struct Case {
        const char* label;
        uint16_t players;
        float alpha0;
        std::array<uint16_t, 4> sizes;  // slots 0, 1, 2, 9
    };
    const Case cases[] = {
        {"opaque first slot", 1, 255.0f, {30, 20, 20, 30}},
        {"two thirds", 1, 170.0f, {20, 20, 20, 30}},
        {"clear", 1, 0.0f, {0, 20, 20, 30}},
        {"below clear", 1, -100.0f, {0xFFFF, 20, 20, 30}},
        {"two players", 2, 255.0f, {20, 10, 10, 20}},
    };
    for (const Case& c : cases) {
        SlotBench b;
        b.m.write_u16(kPlayerCount, c.players);
        b.m.write_f64(0x800F1010, 1.5);
        b.m.write_f64(0x800F1018, 2.0);
        b.m.write_f32(slot(0) + 12, c.alpha0);
        std::vector<std::pair<uint32_t, uint16_t>> steps;
        // The cell size is one shared halfword that is set again before each step, so it has to be
        // read inside the step. After the view returns, just the last slot's value would be left.
        b.stand_ins.set(kSlotStep, [&](uint8_t* rdram, recomp_context* ctx) {
            steps.push_back({static_cast<uint32_t>(ctx->gpr[reg::a0]), mem_read_u16(rdram, guest_addr(kCellSize))});
        });
        b.stand_ins.set(kSlotModelDraw);
        b.m.set_args({kBlock, kVertices});
        b.m.call(func_800A5BB4);
        // All four steps are expected although the slots are empty: the view does not test for
        // that and leaves it to the step.
        const std::vector<std::pair<uint32_t, uint16_t>> expected = {
            {0, c.sizes[0]}, {1, c.sizes[1]}, {2, c.sizes[2]}, {9, c.sizes[3]}};
        EXPECT_EQ(steps, expected) << c.label;
        std::vector<uint32_t> models;
        for (const auto& call : b.stand_ins.calls_of(kSlotModelDraw)) models.push_back(call.a0);
        EXPECT_EQ(models, (std::vector<uint32_t>{0, 1, 2, 9})) << c.label;
    }
}

// ---- the slot step and its cubes -------------------------------------------------------------

struct CubeCall {
    // Which emitter was called. C0 and C6 are opposite corners, so the two are enough to fix a
    // cube's position and size.
    uint32_t face;
    std::array<int16_t, 3> c0, c6;
    uint32_t graphics;
};

// Records each face emitter call with corners C0 and C6 and the graphics record it was given.
std::vector<CubeCall>* record_faces(SlotBench& b) {
    auto* calls = new std::vector<CubeCall>;
    for (const uint32_t f : kFaces) {
        b.stand_ins.set(f, [calls, f](uint8_t* rdram, recomp_context*) {
            const auto corner = [&](int k) {
                return std::array<int16_t, 3>{static_cast<int16_t>(mem_read_u16(rdram, guest_addr(kCorners[k][0]))),
                                              static_cast<int16_t>(mem_read_u16(rdram, guest_addr(kCorners[k][1]))),
                                              static_cast<int16_t>(mem_read_u16(rdram, guest_addr(kCorners[k][2])))};
            };
            // The emitters reach the graphics record through two steps: this word points at
            // 0x8015EDA0, and that word holds the record's address.
            EXPECT_EQ(mem_read_u32(rdram, guest_addr(0x8015EDA8)), 0x8015EDA0u);
            calls->push_back({f, corner(0), corner(6), mem_read_u32(rdram, guest_addr(0x8015EDA0))});
        });
    }
    return calls;
}

// Flag 0x10 alone yields one emitter call per occupied cell, so the calls list the cells in
// drawing order. In x and y a cube is a full 27 wide, but in z it runs from 13 to -13, since half
// of 27 is cut to 13 on both sides.
TEST(SlotCubes, CornersWalkTheThreeByThreeMask) {
    SlotBench b;
    b.lay_piece({1, 2, 3, 4, 0, 6, 7, 8, 9}, 0x10);
    b.m.write_u16(kCellSize, 27);
    std::unique_ptr<std::vector<CubeCall>> calls(record_faces(b));
    // Only the low byte of the slot argument counts: 0x103 acts as slot 3, which the matrix
    // offsets of 64 * 3 below confirm.
    b.m.set_args({0x103, 5});
    b.m.call(func_800A3894);
    // Cell (c, r) = mask row c, column r; r walks y up from u = -40, c walks x down from X = 41.
    ASSERT_EQ(calls->size(), 8u);
    int i = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The outer loop is the mask column, so the values are visited as 1, 4, 7, 2, 8, 3, 6,
            // 9. The index i moves on for occupied cells alone and thus stays in step with the
            // recorded calls.
            const int value = 1 + 3 * c + r;
            if (value == 5) continue;  // the empty cell draws nothing
            const CubeCall& call = (*calls)[i++];
            EXPECT_EQ(call.c0, (std::array<int16_t, 3>{static_cast<int16_t>(41 - 27 * c), static_cast<int16_t>(-40 + 27 * r), 13}))
                << c << "," << r;
            EXPECT_EQ(call.c6, (std::array<int16_t, 3>{static_cast<int16_t>(14 - 27 * c), static_cast<int16_t>(-13 + 27 * r), -13}))
                << c << "," << r;
            EXPECT_EQ(call.graphics, kPiece + 24 + 96 * value);
        }
    }
    const std::vector<Command> expected = {
        {0xE8000000, 0}, {0xF5402000, 0x00600000}, {0xE7000000, 0}, {0xBA000E02, 0x00008000}, {0xBA000C02, 0x00002000},
        {0x01040040, kBlock + 0x580 + 64 * 3}, {0x01000040, kBlock + 0xA80 + 64 * 3}, {0xBD000000, 0},
    };
    EXPECT_EQ(b.commands(), expected);
    EXPECT_EQ(b.m.read_u16(0x8015F84E), 16);
}

TEST(SlotCubes, FaceFlagsPickTheEmittersInOrderAndNarrowPiecesShift) {
    SlotBench b;
    // The single occupied cell lies outside the 1 x 2 size, yet it is drawn: the walk visits all
    // nine cells, and the size only moves the starting corner.
    b.lay_piece({0, 0, 0, 0, 0, 0, 0, 0, 1}, 0x1F, 1, 2);
    b.m.write_u16(kCellSize, 20);
    // Player 2 uses the second half of the matrix storage, 1280 bytes further on.
    b.m.write_u8(0x8013FAF1, 2);
    std::unique_ptr<std::vector<CubeCall>> calls(record_faces(b));
    // The piece index is cut to a halfword, so 0x10005 still means entry 5.
    b.m.set_args({9, 0x10005});
    b.m.call(func_800A3894);
    ASSERT_EQ(calls->size(), 5u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ((*calls)[k].face, kFaces[k]);
    // d = 1: X = 60 - 50 = 10; w = 2: u = -20; cell (2, 2) sits two steps on in both.
    EXPECT_EQ((*calls)[0].c0, (std::array<int16_t, 3>{-30, 20, 10}));
    EXPECT_EQ(b.commands()[5], (Command{0x01040040, kBlock + 1280 + 0x580 + 64 * 9}));
}

struct StepCase {
    const char* label;
    int slot;
    float alpha;
    int16_t fade;
    uint16_t players;
    int16_t vertex_alpha;
    bool opaque;
};

// The vertex alpha is the slot's alpha times the scene fade over 255, cut to an integer: 200 * 128
// / 255 = 100. With two players it is tripled and not capped, so 100 becomes 300. From 255 up the
// opaque render mode is chosen; 254.9 stays below it.
TEST(SlotStep, AlphaFadesWithTheSceneAndChoosesTheRenderMode) {
    const StepCase cases[] = {
        {"just below opaque", 0, 254.9f, 255, 1, 254, false},
        {"opaque", 0, 255.0f, 255, 1, 255, true},
        {"scene half faded", 1, 200.0f, 128, 1, 100, false},
        {"two players triple it", 2, 100.0f, 255, 2, 300, true},
    };
    for (const StepCase& c : cases) {
        SlotBench b;
        b.lay_piece({1, 0, 0, 0, 0, 0, 0, 0, 0}, 0x10);
        b.stand_ins.set(kTopFace);
        b.m.write_u16(slot_piece(c.slot), 5);
        b.m.write_f32(slot(c.slot) + 12, c.alpha);
        b.m.write_u16(kSceneFade, static_cast<uint16_t>(c.fade));
        b.m.write_u16(kPlayerCount, c.players);
        // A target below the alpha keeps the fade-in from changing the alpha before it is used.
        b.m.write_u16(kFadeTargets + 2 * c.slot, 0);
        b.m.set_args({static_cast<uint32_t>(c.slot)});
        b.m.call(func_800A3E6C);
        EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kVertexAlpha)), c.vertex_alpha) << c.label;
        const std::vector<Command> list = b.commands();
        ASSERT_GE(list.size(), 2u) << c.label;
        EXPECT_EQ(list[0], (Command{0xE7000000, 0})) << c.label;
        EXPECT_EQ(list[1], (Command{0xB900031D, c.opaque ? 0x00552078u : 0x005049D8u})) << c.label;
        EXPECT_EQ(b.m.read_u8(kSlotKinds + c.slot), 12) << c.label;
        EXPECT_EQ(b.stand_ins.calls_of(kTopFace).size(), 1u) << c.label;
    }
}

// While the alpha is below its target, a step adds 255 / 15 = 17, capped at 255, and moves the
// slot. The position takes the old rate before the rate changes: x goes from 10 to 12 and the rate
// from 2 to 1.5. At or above the target nothing moves, so a slot never fades back down here.
TEST(SlotStep, FadeInMovesAlongThePathUntilTheTarget) {
    struct Case {
        const char* label;
        float alpha;
        int16_t target;
        float alpha_after;
        bool moves;
    };
    const Case cases[] = {
        {"fading in", 0.0f, 255, 17.0f, true},
        {"capped at 255", 250.0f, 255, 255.0f, true},
        {"at the target", 170.0f, 170, 170.0f, false},
        {"target below", 100.0f, 85, 100.0f, false},
    };
    for (const Case& c : cases) {
        SlotBench b;
        b.lay_piece({0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
        b.m.write_u16(slot_piece(1), 5);
        b.m.write_u16(kFadeTargets + 2, static_cast<uint16_t>(c.target));
        b.m.write_f32(slot(1), 10.0f);
        b.m.write_f32(slot(1) + 12, c.alpha);
        b.m.write_f32(kRec + 0x22F0 + 12, 2.0f);
        b.m.write_f32(kRec + 0x2368, -0.5f);
        b.m.set_args({1});
        b.m.call(func_800A3E6C);
        EXPECT_EQ(b.m.read_f32(slot(1) + 12), c.alpha_after) << c.label;
        EXPECT_EQ(b.m.read_f32(slot(1)), c.moves ? 12.0f : 10.0f) << c.label;
        EXPECT_EQ(b.m.read_f32(kRec + 0x22F0 + 12), c.moves ? 1.5f : 2.0f) << c.label;
    }
    SlotBench four;
    four.lay_piece({0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
    four.m.write_u16(kGameMode, 4);
    four.m.write_u16(slot_piece(2), 5);
    // The ordinary table would let slot 2 fade in to 255. The alpha staying at 0 shows that the
    // mode's own table, whose entry is 0, was read instead.
    four.m.write_u16(kFadeTargets + 4, 255);
    four.m.write_u16(0x800E6DB0 + 4, 0);  // game mode 4 reads its own table
    four.m.set_args({2});
    four.m.call(func_800A3E6C);
    EXPECT_EQ(four.m.read_f32(slot(2) + 12), 0.0f);
}

// Slot 9 loses 64 per step, 100 to 36 to -28, and moves as it does so. Falling below 0 empties it,
// but the piece was already picked up for that step and is drawn once more. The next step finds
// the slot empty and writes no command.
TEST(SlotStep, SlotNineFadesOutAndIsDrawnOnceMoreWhenEmptied) {
    SlotBench b;
    b.lay_piece({1, 0, 0, 0, 0, 0, 0, 0, 0}, 0x10);
    b.stand_ins.set(kTopFace);
    b.m.write_u16(slot_piece(9), 5);
    b.m.write_f32(slot(9) + 12, 100.0f);
    b.m.write_f32(slot(9) + 4, 1.0f);
    b.m.write_f32(kRec + 0x22F0 + 12 * 9 + 4, 3.0f);
    b.m.write_f32(kRec + 0x236C, 1.0f);
    b.m.set_args({9});
    b.m.call(func_800A3E6C);
    EXPECT_EQ(b.m.read_f32(slot(9) + 12), 36.0f);
    EXPECT_EQ(b.m.read_f32(slot(9) + 4), 4.0f);
    EXPECT_EQ(b.m.read_f32(kRec + 0x22F0 + 12 * 9 + 4), 4.0f);
    EXPECT_EQ(b.m.read_u16(slot_piece(9)), 5);

    const uint32_t second = b.m.read_u32(kDisplayListHead);
    b.m.set_args({9});
    b.m.call(func_800A3E6C);
    EXPECT_EQ(b.m.read_f32(slot(9) + 12), -28.0f);
    EXPECT_EQ(b.m.read_u16(slot_piece(9)), 0xFFFF);
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(kVertexAlpha)), 36) << "drawn with the alpha before the loss";
    EXPECT_EQ(b.stand_ins.calls_of(kTopFace).size(), 2u) << "the emptied slot is still drawn this step";
    EXPECT_EQ(b.commands(second).back(), (Command{0xBD000000, 0}));

    const uint32_t third = b.m.read_u32(kDisplayListHead);
    b.m.set_args({9});
    b.m.call(func_800A3E6C);
    EXPECT_EQ(b.m.read_u32(kDisplayListHead), third);
}

TEST(SlotStep, ModelKindAndMenuOptionSkipTheCubes) {
    SlotBench model;
    model.lay_piece({1, 0, 0, 0, 0, 0, 0, 0, 0}, 0x10, 3, 3, 40);
    model.stand_ins.set(kTopFace);
    model.m.write_u16(kModelKind, 40);
    model.m.write_u16(slot_piece(0), 5);
    model.m.set_args({0});
    model.m.call(func_800A3E6C);
    // The sync and the render mode are written before the kind is compared, so these two commands
    // remain. The kind byte is stored as well, because the model drawing depends on it.
    EXPECT_EQ(model.commands().size(), 2u);
    EXPECT_EQ(model.m.read_u8(kSlotKinds), 40);
    EXPECT_TRUE(model.stand_ins.calls_of(kTopFace).empty());

    SlotBench menu;
    menu.lay_piece({1, 0, 0, 0, 0, 0, 0, 0, 0}, 0x10);
    menu.m.write_u16(kPlayOption, 2);
    menu.m.write_u16(slot_piece(0), 5);
    menu.m.snapshot();
    menu.m.set_args({0});
    menu.m.call(func_800A3E6C);
    // The option is tested before anything else has an effect: not even the kind byte is written,
    // although the slot holds a piece.
    EXPECT_TRUE(menu.m.only_changed({}));
}

// Both inputs end the whole process with status 71 and do not return an error, so each call runs
// in a child process. The target of 255 makes the step take the fade-in path, where the step count
// is the divisor.
TEST(SlotStep, ZeroFadeStepsAndAnEmptyTableEntryEndTheRun) {
    struct Case {
        const char* label;
        uint16_t steps;
        bool laid;
    };
    for (const Case& c : {Case{"zero fade steps", 0, true}, Case{"no piece record", 15, false}}) {
        SlotBench b;
        if (c.laid) b.lay_piece({0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
        b.m.write_u16(kFadeSteps, c.steps);
        b.m.write_u16(slot_piece(1), 5);
        b.m.write_u16(kFadeTargets + 2, 255);
        const auto result = run_in_child([&] {
            b.m.set_args({1});
            b.m.call(func_800A3E6C);
        });
        EXPECT_TRUE(result.exited) << c.label;
        EXPECT_EQ(result.exit_code, 71) << c.label << result.err;
    }
}

// ---- the slot model and billboard ------------------------------------------------------------

TEST(SlotModel, DrawnWhileTheKindByteMatchesEvenWhenTheSlotIsEmpty) {
    struct Case {
        const char* label;
        int slot;
        uint16_t players, mode;
        bool drawn;
    };
    const Case cases[] = {
        {"slot 0", 0, 1, 1, true},
        {"slot 9", 9, 1, 1, true},
        {"two players", 0, 2, 1, false},
        {"game mode 3", 9, 1, 3, false},
    };
    for (const Case& c : cases) {
        SlotBench b;
        b.m.write_u16(kModelKind, 40);
        // The drawing needs just this byte to equal the model kind, which is why a slot emptied
        // earlier still shows its model.
        b.m.write_u8(kSlotKinds + c.slot, 40);  // slot index stays -1
        b.m.write_u16(kPlayerCount, c.players);
        b.m.write_u16(kGameMode, c.mode);
        b.m.write_u16(0x80160C64, 3);
        b.m.write_f32(slot(c.slot), 100.0f);
        b.m.write_f32(slot(c.slot) + 12, 51.0f);
        b.m.write_u16(kSceneFade, 128);
        b.m.write_u32(kModel + 0x24, 9);
        // A result of 1 from the drawer reports the end of the animation; the position, set to 9
        // above, must then go back to 0.
        b.stand_ins.returns(kModelDrawer, 1);
        b.m.set_args({static_cast<uint32_t>(c.slot)});
        b.m.call(func_800A4938);
        const auto calls = b.stand_ins.calls_of(kModelDrawer);
        ASSERT_EQ(calls.size(), c.drawn ? 1u : 0u) << c.label;
        if (!c.drawn) continue;
        EXPECT_EQ(calls[0].a0, kModel) << c.label;
        EXPECT_EQ(calls[0].a1, 3u) << c.label;
        EXPECT_EQ(calls[0].a2, 0x801309A8u) << c.label;
        EXPECT_EQ(calls[0].a3, 0x80161540u) << c.label;
        EXPECT_EQ(b.m.read_u32(kModel + 0x24), 0u) << c.label << ": the animation restarts at its end";
        // The model fades opposite to the cubes: a slot alpha of 51 leaves 1 - 51 / 255 = 0.8,
        // which is then scaled by the scene fade of 128 / 255 to about 0.4.
        EXPECT_EQ(b.m.read_f32(kModel + 0x28), (128.0f / 255.0f) * (1.0f - 51.0f / 255.0f)) << c.label;
        EXPECT_EQ(b.m.read_f32(0x80161540 + 48), 75.0f) << c.label;
        EXPECT_EQ(b.m.read_f32(0x801309A8), 0.25f) << c.label;
    }
}

// The 14 set-up commands are written in any case; the vertices follow only when the alpha is above
// 0. Side slots use their alpha directly, capped at 255, while slot 0 uses 255 - 100 / 2 = 205.
TEST(SlotBillboard, FourVerticesFadedWithTheSceneAndNothingWhenClear) {
    struct Case {
        const char* label;
        int slot;
        float alpha;
        int16_t fade;
        int vertex_alpha;  // 0: no vertices
    };
    const Case cases[] = {
        {"side slot", 1, 200.0f, 255, 200},
        {"scene half faded", 2, 200.0f, 128, 100},
        {"first slot: 255 - alpha / 2", 0, 100.0f, 255, 205},
        {"capped", 1, 400.0f, 255, 255},
        {"clear", 1, 0.0f, 255, 0},
        {"below clear", 2, -30.0f, 255, 0},
    };
    for (const Case& c : cases) {
        SlotBench b;
        b.m.write_f32(slot(c.slot), 10.7f);
        b.m.write_f32(slot(c.slot) + 4, -20.2f);
        b.m.write_f32(slot(c.slot) + 8, 5.0f);
        b.m.write_f32(slot(c.slot) + 12, c.alpha);
        b.m.write_u16(kSceneFade, static_cast<uint16_t>(c.fade));
        // Starting at 8 shows that the four vertices are added to the count, giving 12, and do not
        // replace it.
        b.m.write_u32(kVertexCount, 8);
        b.m.snapshot();
        b.m.set_args({static_cast<uint32_t>(c.slot)});
        b.m.call(func_800A43E0);
        std::vector<Command> expected = {
            {0xE7000000, 0}, {0xBA000E02, 0}, {0xED000000, 0x005003C0}, {0xFC121824, 0xFF33FFFF},
            {0xB900031D, 0x00504240}, {0xB6000000, 0x001F3205}, {0xB7000000, 0x00000004}, {0xFD100000, 0x80530000},
            {0xF5100000, 0x07054150}, {0xE6000000, 0}, {0xF3000000, 0x073FF100}, {0xE7000000, 0},
            {0xF5101000, 0x00054150}, {0xF2000000, 0x0007C07C},
        };
        if (c.vertex_alpha == 0) {
            EXPECT_EQ(b.commands(), expected) << c.label;
            EXPECT_EQ(b.m.read_u32(kVertexCursor), kVertices) << c.label;
            EXPECT_TRUE(b.m.only_changed({{kList, kList + 14 * 8}, {kDisplayListHead, kDisplayListHead + 4}})) << c.label;
            continue;
        }
        expected.push_back({0x04300040, kVertices});
        expected.push_back({0xBF000000, 0x00000A14});
        expected.push_back({0xBF000000, 0x02141E00});
        EXPECT_EQ(b.commands(), expected) << c.label;
        // The corners lie 48 either side of the position after it is cut toward zero: 10.7 gives
        // 10 - 48 = -38 and 58, and -20.2 gives -20 - 48 = -68 and 28. Rounding down would make
        // the last pair -69 and 27.
        const int16_t xs[4] = {-38, 58, 58, -38}, ys[4] = {-68, -68, 28, 28};
        const uint16_t ss[4] = {0, 0x800, 0x800, 0}, ts[4] = {0, 0, 0x800, 0x800};
        for (int k = 0; k < 4; ++k) {
            const uint32_t v = kVertices + 16 * k;
            EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(v)), xs[k]) << c.label << k;
            EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(v + 2)), ys[k]) << c.label << k;
            EXPECT_EQ(b.m.read_u16(v + 4), 5) << c.label << k;
            EXPECT_EQ(b.m.read_u16(v + 8), ss[k]) << c.label << k;
            EXPECT_EQ(b.m.read_u16(v + 10), ts[k]) << c.label << k;
            EXPECT_EQ(b.m.read_bytes(v + 12, 4), (std::vector<uint8_t>{255, 255, 255, static_cast<uint8_t>(c.vertex_alpha)}))
                << c.label << k;
        }
        EXPECT_EQ(b.m.read_u32(kVertexCursor), kVertices + 64) << c.label;
        EXPECT_EQ(b.m.read_u32(kVertexCount), 12u) << c.label;
    }
}

TEST(ModeFourSlot, OwnAlphaWithoutTheSceneFade) {
    for (const float alpha : {255.0f, 128.0f}) {
        SlotBench b;
        b.lay_piece({1, 0, 0, 0, 0, 0, 0, 0, 0}, 0x10);
        b.stand_ins.set(kTopFace);
        // With a scene fade of 0 a scaled alpha would be 0 too. The full 255 and 128 arriving at
        // the vertices show that this routine leaves the fade out.
        b.m.write_u16(kSceneFade, 0);
        b.m.write_u16(slot_piece(6), 5);
        b.m.write_f32(slot(6) + 12, alpha);
        b.m.set_args({6});
        b.m.call(func_800A4AF0);
        EXPECT_EQ(b.m.read_u16(kVertexAlpha), static_cast<uint16_t>(alpha));
        EXPECT_EQ(b.commands()[1], (Command{0xB900031D, alpha == 255.0f ? 0x00552078u : 0x005049D8u}));
        EXPECT_EQ(b.stand_ins.calls_of(kTopFace).size(), 1u);
    }
    SlotBench empty;
    empty.m.snapshot();
    empty.m.set_args({6});
    empty.m.call(func_800A4AF0);
    EXPECT_TRUE(empty.m.only_changed({}));
}

}  // namespace slot_view_test
}  // namespace
