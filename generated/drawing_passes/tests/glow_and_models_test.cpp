/*
 * Checks drawing passes by the memory they leave behind: display-list commands, vertices, and the
 * tables that age from frame to frame. Bench points the display-list head and vertex cursor at
 * fixed buffers and fakes the surface lookup, so a test can compare exact words and see how far
 * both cursors moved. Models adds fake loaders and the tables they are fed from, and Opponent adds
 * an animation whose end a test can switch on. The tests cover column glow, one-player models with
 * their backdrop, and light columns. Cases that must stop the program run in a child process,
 * because they end it with exit code 71.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "runtime/testing/child_process.h"

namespace glow_and_models_test {

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kGlow1 = 0x8015E590;
// Each table holds 32 x 32 = 1024 bytes, indexed 32 x row + column. The second starts 1032 bytes
// after the first, so eight bytes lie between them.
constexpr uint32_t kGlow2 = 0x8015E998;
constexpr uint32_t kSurface = 0x80098D8C;
constexpr uint32_t kCornerLayer = 0x80097CEC;
constexpr uint32_t kDisplayList = 0x80320000;
constexpr uint32_t kVertices = 0x80330000;
constexpr uint32_t kC0[3] = {0x8015ED9C, 0x8015EDA4, 0x8015EDAC};
constexpr uint32_t kNormals[8] = {0x8015F7EA, 0x8015F7EE, 0x8015F7F2, 0x8015F7F6, 0x8015F822, 0x8015F826, 0x8015F82A, 0x8015F82E};

struct Bench {
    Bench() : m(false) {
        stand_ins.set(kCornerLayer);
        // A result of 1 means outside the window. By default nothing is drawn, and a test that
        // wants geometry must install its own surface fake.
        stand_ins.returns(kSurface, 1);
        m.write_u16(kRecord + 9138, 1);
        // Decay and animation speeds in the expected values are scaled by this step count of 3.
        m.write_u16(guest_globals::kFrameSteps, 3);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u32(guest_globals::kDisplayListHead, kDisplayList);
        m.write_u32(guest_globals::kVertexCursor, kVertices);
    }
    uint32_t head() const { return m.read_u32(guest_globals::kDisplayListHead); }
    std::vector<uint32_t> words(uint32_t from, uint32_t count) const {
        std::vector<uint32_t> out;
        for (uint32_t k = 0; k < count; ++k) out.push_back(m.read_u32(from + 4 * k));
        return out;
    }
    GameplayMachine m;
    StandIns stand_ins;
};

// ---- column glow -------------------------------------------------------------------------

TEST(ColumnGlow, DecaysEmptyColumnsAndHoldsHeightOne) {
    Bench b;
    b.m.write_u8(kGlow1 + 32 * 2 + 5, 10);   // empty column: decays by the step, drawn (outside the window here)
    b.m.write_u8(kGlow1 + 32 * 2 + 6, 2);    // below the step: 0
    b.m.write_u8(kGlow1 + 32 * 3 + 1, 40);   // height 1: held at 255
    // The byte 0x31 still counts as height 1, so only its low four bits matter here.
    b.m.write_u8(b.m.height_address(1, 3), 0x31);
    b.m.write_u8(kGlow1 + 32 * 4 + 4, 40);   // height 2: kept
    b.m.write_u8(b.m.height_address(4, 4), 2);
    // Listed cells are set to 255 before the decay runs. Cell (9, 31) is empty and ends at 255 - 3
    // = 252, while (4, 4) has height 2 and keeps 255. With the two steps swapped, the first would
    // stay at 255.
    b.m.write_u8(kRecord + 1792, 2);         // two listed cells
    b.m.write_u8(kRecord + 1664, 9);
    b.m.write_u8(kRecord + 1728, 31);
    b.m.write_u8(kRecord + 1665, 4);
    b.m.write_u8(kRecord + 1729, 4);
    b.m.write_u16(kRecord + 9192, 7);
    b.m.write_u32(guest_globals::kVertexCount, 99);
    b.m.call(func_800BE974);

    EXPECT_EQ(b.m.read_u8(kGlow1 + 32 * 2 + 5), 7);
    EXPECT_EQ(b.m.read_u8(kGlow1 + 32 * 2 + 6), 0);
    EXPECT_EQ(b.m.read_u8(kGlow1 + 32 * 3 + 1), 255);
    EXPECT_EQ(b.m.read_u8(kGlow1 + 32 * 4 + 4), 255) << "listed, then kept over a filled column";
    EXPECT_EQ(b.m.read_u8(kGlow1 + 32 * 31 + 9), 252) << "listed, then decayed as an empty column";
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 0u);
    EXPECT_EQ(b.stand_ins.calls_of(kCornerLayer).at(0).a1, 7u);
    EXPECT_EQ(b.words(kDisplayList, 12), (std::vector<uint32_t>{0xE7000000, 0, 0xFCFFFFFF, 0xFFFE793C, 0xB900031D, 0x005049D8,
                                                                 0xB6000000, 0x001F3205, 0xB7000000, 0x00002205, 0xBA000602,
                                                                 0x00000080}));
    // A command is two words, 8 bytes. Six set the pass up and sixteen closing pairs make 32 more,
    // so any box in between would move the head further.
    EXPECT_EQ(b.head(), kDisplayList + (6 + 32) * 8) << "no box drawn; sixteen closing pairs";
    EXPECT_EQ(b.words(b.head() - 16, 4), (std::vector<uint32_t>{0xE7000000, 0, 0xBA000602, 0}));
}

TEST(ColumnGlow, SwitchedOffDrawsAndChangesNothing) {
    Bench b;
    // With this byte set, the routine still zeroes the vertex count but skips both decay and
    // drawing, so the glow value must survive unchanged.
    b.m.write_u8(kRecord + 4724, 1);
    b.m.write_u8(kGlow1 + 40, 10);
    b.m.write_u32(guest_globals::kVertexCount, 5);
    b.m.call(func_800BE974);
    EXPECT_EQ(b.head(), kDisplayList);
    EXPECT_EQ(b.m.read_u8(kGlow1 + 40), 10);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 0u);
}

TEST(ColumnGlow, BoxRisesSixteenPerIntensity) {
    Bench b;
    b.m.write_u8(kGlow1 + 32 * 1 + 2, 200);
    b.m.set_cell(2, 1, 0, 4);
    int call = 0;
    // Gives the surface point a height equal to the requested lift, so the foot and top rings can
    // be told apart by z. Eight direction heights of 1000 add up to the 8000 used in the alpha
    // below.
    b.stand_ins.set(kSurface, [&](uint8_t* rdram, recomp_context* ctx) {
        const int32_t lift = static_cast<int16_t>(ctx->gpr[reg::a2]);
        mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint), 100);
        mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4), 200);
        mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 8), static_cast<uint32_t>(lift));
        for (int k = 0; k < 3; ++k) mem_write_u16(rdram, guest_addr(kC0[k]), static_cast<uint16_t>(k + 1));
        for (const uint32_t n : kNormals) mem_write_u16(rdram, guest_addr(n), 1000);
        ++call;
        ctx->gpr[reg::v0] = 0;
    });
    b.m.call(func_800BE974);
    const auto surface = b.stand_ins.calls_of(kSurface);
    // One lookup for the foot at lift 0, one for the top. The position is cell times 256: column 2
    // gives 512, row 1 gives 256.
    ASSERT_EQ(surface.size(), 2u);
    EXPECT_EQ((std::vector<uint32_t>{surface[0].a0, surface[0].a1, surface[0].a2}), (std::vector<uint32_t>{512, 256, 0}));
    EXPECT_EQ(static_cast<int16_t>(surface[1].a2), 3200) << "16 x intensity";

    // Vertex 0 is C0 plus the surface point; the bottom ring is lit 8000 x 200 / 1785 = 896 -> 255.
    EXPECT_EQ(b.m.read_u16(kVertices), 101);
    EXPECT_EQ(b.m.read_u16(kVertices + 2), 202);
    EXPECT_EQ(b.m.read_u16(kVertices + 4), 3);
    EXPECT_EQ(b.m.read_u32(kVertices + 12), 0xFFFFFFFFu);
    // The second ring starts 4 vertices x 16 bytes further on. Its z is the corner's 3 plus the
    // lift of 3200.
    EXPECT_EQ(b.m.read_u16(kVertices + 64 + 4), 3203);
    EXPECT_EQ(b.m.read_u32(kVertices + 64 + 12), 0xFFFFFF00u) << "the top ring is clear";
    // One vertex load, then eight triangles for the four sides; the box has no lid or floor.
    // Corner numbers are stored times ten: 0x00, 0x0A, 0x32 is the triangle 0, 1, 5, and 0x32,
    // 0x28, 0x00 completes that side with 5, 4, 0.
    EXPECT_EQ(b.words(kDisplayList + 6 * 8, 18),
              (std::vector<uint32_t>{0x04700080, kVertices, 0xBF000000, 0x00000A32, 0xBF000000, 0x05322800, 0xBF000000,
                                     0x02141E46, 0xBF000000, 0x07463C14, 0xBF000000, 0x010A143C, 0xBF000000, 0x063C320A,
                                     0xBF000000, 0x0428461E, 0xBF000000, 0x031E0028}));
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCursor), kVertices + 128);
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 8u);
}

TEST(ColumnGlow, ResetClearsTheCurrentPlayersTable) {
    Bench b;
    b.m.write_u8(kGlow1 + 1023, 9);
    b.m.write_u8(kGlow2, 9);
    // Player 2 is current, so only the second table may be cleared. The last byte of the first
    // table would show a clear that picked the wrong one.
    b.m.write_u16(kRecord + 9138, 2);
    b.m.call(func_800BE110);
    EXPECT_EQ(b.m.read_u8(kGlow2), 0);
    EXPECT_EQ(b.m.read_u8(kGlow1 + 1023), 9);
}

TEST(ColumnGlow, ListedCellOutsideTheTableStops) {
    Bench b;
    b.m.write_u8(kRecord + 1792, 1);
    // 32 x 31 + 40 = 1032 is past the last index, 1023, and would hit the first byte of the second
    // table. The routine must stop and name itself in the error output.
    b.m.write_u8(kRecord + 1664, 40);
    b.m.write_u8(kRecord + 1728, 31);
    const auto result = run_in_child([&] { b.m.call(func_800BE974); });
    EXPECT_EQ(result.exit_code, 71);
    EXPECT_NE(result.err.find("func_800BE974"), std::string::npos) << result.err;
}

// ---- one-player models -------------------------------------------------------------------

constexpr uint32_t kArchive = 0x8002A8B4;
constexpr uint32_t kTextureLoad = 0x8002A100;
constexpr uint32_t kModelLoad = 0x8002A0C0;
constexpr uint32_t kRelocate = 0x8002CF70;
constexpr uint32_t kDraw = 0x8002D93C;
constexpr uint32_t kBusy = 0x800B9090;
constexpr uint32_t kModelA = 0x80240000;
constexpr uint32_t kModelB = 0x80250000;

struct Models : Bench {
    Models() {
        // Each loader returns its own base plus the number it was asked for, so a stored pointer
        // shows both which loader made it and which item was requested.
        stand_ins.set(kArchive, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 0x80400000 + ctx->gpr[reg::a1]; });
        stand_ins.set(kTextureLoad, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 0x80410000 + ctx->gpr[reg::a0]; });
        stand_ins.set(kModelLoad, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 0x80420000 + ctx->gpr[reg::a0]; });
        // The fifth argument, on the stack at sp + 16, points to where the size is stored. Every
        // model reports 0x120 bytes and stays at the address it was given.
        stand_ins.set(kRelocate, [](uint8_t* rdram, recomp_context* ctx) {
            mem_write_u32(rdram, guest_addr(lw(rdram, addiu(ctx->gpr[reg::sp], 16))), 0x120);
            ctx->gpr[reg::v0] = ctx->gpr[reg::a0];
        });
        for (uint32_t k = 0; k < 8; ++k) {
            m.write_u8(0x800E9128 + k, static_cast<uint8_t>(0x10 + k));
            // One table of eight per size class, with values that name their origin: 0x42 is class
            // 1, index 2.
            for (uint32_t t = 0; t < 3; ++t) m.write_u8(0x800E9130 + 8 * t + k, static_cast<uint8_t>(0x20 * (t + 1) + k));
            m.write_u8(0x800E9148 + k, static_cast<uint8_t>(0x80 + k));
        }
        // Deliberately off a 16-byte boundary, so that the first model has to be rounded up to
        // 0x80200010.
        m.write_u32(guest_globals::kHeapTop, 0x80200004);
    }
};

TEST(OnePlayerModels, OpponentIndexByRoundAndSetting) {
    struct Case {
        int16_t round;
        int8_t setting;
        uint32_t k;
    };
    // The expected index is round / 5, plus one once that reaches the setting: 9 / 5 = 1 with
    // setting 1 gives 2. A setting of -1 is reached at once, so round 7 also gives 2.
    for (const Case& c : {Case{0, 3, 0}, Case{4, 0, 1}, Case{5, 3, 1}, Case{9, 1, 2}, Case{7, -1, 2}}) {
        SCOPED_TRACE(testing::Message() << c.round << "/" << int{c.setting});
        Models b;
        b.m.write_u16(guest_globals::kRoundLevel, static_cast<uint16_t>(c.round));
        b.m.write_u8(0x80113322, static_cast<uint8_t>(c.setting));
        b.m.write_u8(0x8015F4F0, 1);
        b.m.call(func_800BA25C);
        EXPECT_EQ(b.stand_ins.calls_of(kTextureLoad).at(0).a0, 0x10 + c.k);
        const auto models = b.stand_ins.calls_of(kModelLoad);
        ASSERT_EQ(models.size(), 2u);
        EXPECT_EQ(models[0].a0, 0x40 + c.k) << "size class 1's table";
        EXPECT_EQ(models[1].a0, 0x80 + c.k);
    }
}

TEST(OnePlayerModels, LoadingFillsTheHeapAndOpensTheBuffer) {
    Models b;
    b.m.write_u32(guest_globals::kFrameSerial, 1);
    b.m.write_u8(guest_globals::kBackdropEnabled, 1);
    b.m.call(func_800BA25C);
    EXPECT_EQ(b.m.read_u8(guest_globals::kBackdropEnabled), 0);
    const uint32_t textures[4] = {0x80135ACC, 0x80136234, 0x801369E0, 0x80137150};
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(b.m.read_u32(textures[k]), 0x80400009 + k);
    const uint32_t first = 0x80200010, second = first + 0x120;
    EXPECT_EQ(b.m.read_u32(0x8013FAB0), first);
    EXPECT_EQ(b.m.read_u32(0x8013FAB8), second) << "the second model follows without rounding";
    EXPECT_EQ(b.m.read_u8(first + 72), 0);
    EXPECT_EQ(b.m.read_u8(second + 72), 1);
    EXPECT_EQ(b.m.read_u8(second + 73), 1);
    EXPECT_EQ(b.m.read_f32(second + 624), 33.0f);
    // Both marks end up behind the second model, at 0x80200010 + 2 x 0x120 = 0x80200250.
    EXPECT_EQ(b.m.read_u32(guest_globals::kLevelHeapMark), second + 0x120);
    EXPECT_EQ(b.m.read_u32(guest_globals::kGameplayBufferBase), second + 0x120);

    Models two;
    two.m.write_u16(guest_globals::kPlayerCount, 2);
    // With two players the load must do nothing, so the snapshot allows changes only in the stack
    // range.
    two.m.snapshot();
    two.m.call(func_800BA25C);
    EXPECT_TRUE(two.m.only_changed({GameplayMachine::stack_range()}));
}

TEST(OnePlayerModels, UnknownSizeClassStopsBothRoutines) {
    for (const auto fn : {func_800BA25C, func_800BA084}) {
        Models b;
        // Classes 0 to 2 have tables, so 3 is the first value that both routines must refuse.
        b.m.write_u8(0x8015F4F0, 3);
        const auto result = run_in_child([&] { b.m.call(fn); });
        EXPECT_EQ(result.exit_code, 71);
        EXPECT_NE(result.err.find("opponent-size-class"), std::string::npos) << result.err;
    }
}

TEST(OnePlayerModels, BackdropColourSkipsAndWraps) {
    struct Case {
        int16_t round;
        int8_t setting;
        uint32_t colour;
    };
    // Seven colours, one step per five rounds, with the setting's own colour skipped. Round 40
    // with setting 1: 40 / 5 = 8, plus one for the skip, less 7 for the wrap, is 2. Unlike the
    // opponent index, a setting of -1 causes no skip here, so round 35 gives 0.
    for (const Case& c : {Case{0, 0, 1}, Case{4, 1, 0}, Case{5, 1, 2}, Case{35, 8, 0}, Case{35, -1, 0}, Case{40, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << c.round << "/" << int{c.setting});
        Bench b;
        for (uint32_t k = 0; k < 21; ++k) b.m.write_u8(0x800E9150 + k, static_cast<uint8_t>(0x10 * (k / 3) + k % 3));
        b.m.write_u8(guest_globals::kBackdropEnabled, 1);
        b.m.write_u16(guest_globals::kRoundLevel, static_cast<uint16_t>(c.round));
        b.m.write_u8(0x80113322, static_cast<uint8_t>(c.setting));
        b.m.call(func_800B9300);
        EXPECT_EQ(b.m.read_u32(kVertices + 12), ((0x10 * c.colour) << 24 | (0x10 * c.colour + 1) << 16 | (0x10 * c.colour + 2) << 8 | 0xFF));
    }
}

TEST(OnePlayerModels, BackdropQuads) {
    Bench b;
    b.m.write_u8(guest_globals::kBackdropEnabled, 1);
    for (const uint32_t t : {0x80135ACC, 0x80136234, 0x801369E0, 0x80137150}) b.m.write_u32(t, t ^ 0x00F00000);
    b.m.call(func_800B9300);
    // Five setup commands, then four quads of ten commands each. The second quad therefore starts
    // at command 15, and its vertex load is command 22.
    EXPECT_EQ(b.head(), kDisplayList + (5 + 40) * 8);
    EXPECT_EQ(b.words(kDisplayList + 5 * 8, 20),
              (std::vector<uint32_t>{0xFD700000, 0x80137150 ^ 0x00F00000, 0xF5700000, 0x07000000, 0xE6000000, 0, 0xF3000000,
                                     0x071FF200, 0xE7000000, 0, 0xF5680800, 0, 0xF2000000, 0x0007C07C, 0x04300040, kVertices,
                                     0xBF000000, 0x00000A14, 0xBF000000, 0x02141E00}));
    EXPECT_EQ(b.m.read_u32(kDisplayList + 15 * 8 + 4), 0x80136234u ^ 0x00F00000);
    EXPECT_EQ(b.m.read_u32(kDisplayList + 22 * 8 + 4), kVertices + 64);
    // Quad 2, vertex 1: (320, -320) with s, t (0, 0).
    EXPECT_EQ(b.words(kVertices + 64 + 16, 3), (std::vector<uint32_t>{0x0140FEC0, 0x00000000, 0}));
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 16u);

    Bench two;
    two.m.write_u8(guest_globals::kBackdropEnabled, 1);
    two.m.write_u16(guest_globals::kPlayerCount, 2);
    two.m.call(func_800B9300);
    EXPECT_EQ(two.head(), kDisplayList);
}

struct Opponent : Models {
    Opponent() {
        // The flag is read when the draw call happens, so a test may set it after the fixture is
        // built.
        stand_ins.set(kDraw, [this](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = ended ? 1 : 0; });
        stand_ins.returns(kBusy, 0);
        m.write_f32(kRecord + 0x2420, 1.5f);
        m.write_f32(kRecord + 0x243C, 0.5f);
        m.write_f64(0x800F1108, 4.0);
        m.write_f32(0x800F1110, 0.75f);
        m.write_f32(0x800F1114, 0.5f);
        m.write_u8(0x8015F4F0, 2);
        m.write_u32(kModelA + 36, 77);
        m.write_u32(kModelB + 36, 88);
    }
    void models(uint32_t shown, uint32_t next) {
        m.write_u32(0x8013FAB0, shown);
        m.write_u32(0x8013FAB8, next);
    }
    bool ended = false;
};

TEST(OnePlayerModels, OpponentPlacementScaleAndSpeed) {
    struct Case {
        const char* label;
        uint32_t shown, next;
        uint8_t state;
        float scale;
        uint32_t frames;
    };
    // The 18 frames equal 3 frame steps x 1.5 x 4.0 from the fixture, while the following model
    // gets the plain 3. Without a model the matrix is still written, but nothing is drawn.
    for (const Case& c : {Case{"no model", 0, kModelB, 4, 1.0f, 0}, Case{"first model, finish state 4", kModelA, kModelB, 4, 1.0f, 18},
                          Case{"following model", kModelB, kModelB, 4, 0.5f, 3}}) {
        SCOPED_TRACE(c.label);
        Opponent b;
        b.models(c.shown, c.next);
        b.m.write_u8(kRecord + 5760, c.state);
        b.m.call(func_800BA084);
        EXPECT_EQ(b.m.read_f32(0x801309A8 + 56), -1032.0f);
        // Offsets 0, 20 and 40 are the diagonal of a 4 x 4 float matrix and 56 is its z
        // translation. Only x and y follow the scale.
        EXPECT_EQ(b.m.read_f32(0x801309A8), c.scale);
        EXPECT_EQ(b.m.read_f32(0x801309A8 + 20), c.scale);
        EXPECT_EQ(b.m.read_f32(0x801309A8 + 40), 1.0f);
        EXPECT_EQ(b.m.read_f32(0x80161540), 1.0f);
        const auto draw = b.stand_ins.calls_of(kDraw);
        ASSERT_EQ(draw.size(), c.frames ? 1u : 0u);
        if (c.frames) {
            EXPECT_EQ(draw[0].a0, c.shown);
            EXPECT_EQ(draw[0].a1, c.frames);
        }
    }
}

TEST(OnePlayerModels, OpponentAnimationEnds) {
    struct Case {
        const char* label;
        uint32_t shown, next;
        uint32_t busy;
        uint8_t state;
        uint32_t after;
    };
    // The switch to the following model needs both busy and state 4; if either is missing, the
    // same model starts over. In both outcomes the word at offset 36 of the model now shown must
    // be back at 0.
    for (const Case& c : {Case{"switch when busy in state 4", kModelA, kModelB, 1, 4, kModelB},
                          Case{"restart when not busy", kModelA, kModelB, 0, 4, kModelA},
                          Case{"restart outside state 4", kModelA, kModelB, 1, 3, kModelA}}) {
        SCOPED_TRACE(c.label);
        Opponent b;
        b.ended = true;
        b.stand_ins.returns(kBusy, c.busy);
        b.models(c.shown, c.next);
        b.m.write_u8(kRecord + 5760, c.state);
        b.m.call(func_800BA084);
        EXPECT_EQ(b.m.read_u32(0x8013FAB0), c.after);
        EXPECT_EQ(b.m.read_u32(c.after + 36), 0u);
        EXPECT_EQ(b.m.read_u8(kRecord + 5768), 0);
    }
    Opponent b;
    b.ended = true;
    b.models(kModelB, kModelB);
    b.m.call(func_800BA084);
    // When the following model itself ends, nothing replaces it: the shown pointer becomes 0, the
    // record byte is set to 48, and the model's word at offset 36 is left alone.
    EXPECT_EQ(b.m.read_u32(0x8013FAB0), 0u);
    EXPECT_EQ(b.m.read_u8(kRecord + 5768), 48);
    EXPECT_EQ(b.m.read_u32(kModelB + 36), 88u);
}

}  // namespace

// ---- light columns ------------------------------------------------------------------------

namespace {

constexpr uint32_t kRing = kRecord + 117;

// Seven bytes per entry: column, row, life, three colour bytes, and a last byte that is 0 for a
// lasting column. The 36 entries take 252 bytes, so the ring index follows at 117 + 252 = 369.
uint32_t light(int i) { return kRing + 7 * static_cast<uint32_t>(i); }

// A surface fake: every position inside the window unless its lift is `outside_lift`; the
// corners sit on the surface point, the direction heights sum to `sum`.
void surface_fake(Bench& b, int32_t sum, int32_t outside_lift = -1) {
    b.stand_ins.set(kSurface, [sum, outside_lift](uint8_t* rdram, recomp_context* ctx) {
        const int32_t lift = static_cast<int16_t>(ctx->gpr[reg::a2]);
        if (lift == outside_lift) {
            ctx->gpr[reg::v0] = 1;
            return;
        }
        mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 8), static_cast<uint32_t>(lift));
        // The whole sum goes into the first direction height, so it must fit in 16 bits.
        for (int k = 0; k < 8; ++k) mem_write_u16(rdram, guest_addr(kNormals[k]), static_cast<uint16_t>(k == 0 ? sum : 0));
        ctx->gpr[reg::v0] = 0;
    });
}

}  // namespace

TEST(LightColumns, RingOfThirtySixWraps) {
    Bench b;
    for (int i = 0; i < 36; ++i) {
        // Columns and rows wrap at 32, so 35 + 32 is stored as 3 and 0x41 as 1. Colours keep their
        // low byte: 0x1FF becomes 0xFF and 0x103 becomes 3.
        b.m.run(func_800BF80C, {static_cast<uint32_t>(i + 32), 0x41, 0x1FF, 2}, {0x103, 1});
    }
    EXPECT_EQ(b.m.read_u8(kRecord + 369), 0) << "the 36th add sets the index back to 0";
    EXPECT_EQ(b.m.read_u8(light(35)), 3);
    EXPECT_EQ(b.m.read_u8(light(35) + 1), 1);
    EXPECT_EQ(b.m.read_bytes(light(35) + 2, 4), (std::vector<uint8_t>{255, 0xFF, 2, 3})) << "life 255, colour from the low bytes";
    EXPECT_EQ(b.m.read_u8(light(35) + 6), 1);
    b.m.run(func_800BF80C, {7, 7, 0, 0}, {0, 0});
    EXPECT_EQ(b.m.read_u8(light(0)), 7) << "the 37th add overwrites the oldest";

    b.m.call(func_800BF7CC);
    EXPECT_EQ(b.m.read_u8(kRecord + 369), 0);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(b.m.read_u8(light(i) + 2), 0);
}

TEST(LightColumns, RoundColourSkipsTheSettingAndWraps) {
    struct Case {
        int16_t round;
        int8_t setting;
        uint8_t colour;
    };
    // Round 30 gives 6; setting 0 has been reached, which makes it 7, and that wraps to 0. Setting
    // 9 is never reached, so the last case keeps 6.
    for (const Case& c : {Case{5, 2, 1}, Case{10, 2, 3}, Case{0, 0, 1}, Case{30, 0, 0}, Case{30, 9, 6}}) {
        SCOPED_TRACE(testing::Message() << c.round << "/" << int{c.setting});
        Bench b;
        for (uint32_t k = 0; k < 21; ++k) b.m.write_u8(0x800E9150 + k, static_cast<uint8_t>(0x10 * (k / 3)));
        // Close to white, the halving rounds down to no change: 254 + ((255 - 254) >> 1) is still
        // 254.
        b.m.write_u8(0x800E9150 + 3 * 6 + 2, 254);
        b.m.write_u16(guest_globals::kRoundLevel, static_cast<uint16_t>(c.round));
        b.m.write_u8(0x80113322, static_cast<uint8_t>(c.setting));
        b.m.run(func_800BEC50, {0x22, 3});
        const uint8_t v = static_cast<uint8_t>(0x10 * c.colour);
        EXPECT_EQ(b.m.read_u8(light(0)), 2);
        EXPECT_EQ(b.m.read_u8(light(0) + 3), v + ((255 - v) >> 1)) << "halfway to white";
        if (c.colour == 6) {
            EXPECT_EQ(b.m.read_u8(light(0) + 5), 254);
        }
        EXPECT_EQ(b.m.read_u8(light(0) + 6), 0);
    }
}

TEST(LightColumns, PassDrawsLiveEntriesAndAgesFadingOnes) {
    Bench b;
    surface_fake(b, 8 * 255);
    b.m.write_bytes(light(0), {4, 5, 255, 10, 20, 30, 1});   // fading: full alpha 510 -> 255, lift 16 x life
    b.m.write_bytes(light(1), {6, 5, 255, 100, 0, 0, 0});    // lasting over a filled column: skipped
    b.m.write_u8(b.m.height_address(6, 5), 3);
    b.m.write_bytes(light(2), {7, 5, 9, 0, 0, 0, 2});        // fading below 4 x step: drawn once more, then 0
    b.m.write_bytes(light(3), {8, 5, 200, 0, 0, 0, 0});      // lasting over an empty column: half alpha, lift 8 x life
    b.m.call(func_800BF8B0);

    const auto surface = b.stand_ins.calls_of(kSurface);
    std::vector<int> lifts;
    // Every column drawn here asks for its foot and then its top, so the odd calls carry the top
    // lifts. The skipped entry 1 makes no call at all.
    for (size_t k = 1; k < surface.size(); k += 2) lifts.push_back(static_cast<int16_t>(surface[k].a2));
    EXPECT_EQ(lifts, (std::vector<int>{16 * 255, 16 * 9, 8 * 200}));
    EXPECT_EQ(b.m.read_u32(kVertices + 12), 0x0A141EFFu) << "foot colour, alpha 510 drawn as 255";
    EXPECT_EQ(b.m.read_u32(kVertices + 64 + 12), 0x7A757000u) << "top: half the complement, clear";
    EXPECT_EQ(b.m.read_u8(kVertices + 128 + 15), 18) << "2040 x 9 / 1020";
    // The cap comes before the halving: 2040 x 200 / 1020 = 400 is cut to 255, then halved to 127.
    // The other order would give 200.
    EXPECT_EQ(b.m.read_u8(kVertices + 2 * 128 + 15), 127) << "a lasting column at half alpha";
    // Fading takes 4 x the step count, 12 per pass, and stops at 0 so that a life of 9 can't wrap
    // around to a large byte.
    EXPECT_EQ(b.m.read_u8(light(0) + 2), 255 - 12);
    EXPECT_EQ(b.m.read_u8(light(2) + 2), 0);
    EXPECT_EQ(b.m.read_u8(light(3) + 2), 200) << "lasting entries keep their life";
    EXPECT_EQ(b.m.read_u32(guest_globals::kVertexCount), 24u);
    EXPECT_EQ(b.head(), kDisplayList + (6 + 3 * 9 + 32) * 8);
    EXPECT_EQ(b.words(kDisplayList + 4 * 8, 2), (std::vector<uint32_t>{0xB7000000, 0x00000205}));
}

TEST(LightColumns, OutsideTheWindowNothingIsEmitted) {
    Bench b;  // the default fake puts every position outside the window
    b.m.write_bytes(light(0), {4, 5, 255, 10, 20, 30, 1});
    b.m.call(func_800BF8B0);
    EXPECT_EQ(b.head(), kDisplayList + (6 + 32) * 8) << "the sixteen closing pairs come anyway";
    EXPECT_EQ(b.m.read_u32(kVertices + 12), 0u);

    Bench top;
    // Only the top, at lift 16 x 255, is reported outside, so the foot has already been built when
    // the column is given up.
    surface_fake(top, 400, 16 * 255);
    top.m.write_bytes(light(0), {4, 5, 255, 10, 20, 30, 1});
    top.m.call(func_800BF8B0);
    EXPECT_EQ(top.head(), kDisplayList + (6 + 32) * 8);
    EXPECT_EQ(top.m.read_u32(kVertices + 48 + 12), 0x0A141E64u) << "the foot's vertices are written: alpha 400 x 255 / 1020";
    // The cursor stays put, so the foot's vertices are never claimed and the next column can write
    // over them.
    EXPECT_EQ(top.m.read_u32(guest_globals::kVertexCursor), kVertices);
}

}  // namespace glow_and_models_test
