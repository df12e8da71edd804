#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/gameplay_drivers/tests/ui_tag_spans.h"
#include "generated/testing/gameplay_bench.h"

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kRelocate = 0x8002CF70;
constexpr uint32_t kDraw = 0x8002D93C;
constexpr uint32_t kStopMusic = 0x8007ACFC;
constexpr uint32_t kMark = 0x8013E474;

struct Bench {
    Bench() : m(false) {
        g_spans.clear();
        // The relocation places the model at its destination, reads its one reference and
        // reports 0x230 bytes.
        stand_ins.set(kRelocate, [this](uint8_t* rdram, recomp_context* ctx) {
            // a2 holds the address of a word, not the reference, so it takes one more read to get
            // the value the caller passed.
            reference = mem_read_u32(rdram, guest_addr(static_cast<uint32_t>(ctx->gpr[reg::a2])));
            // The fifth argument lies on the guest stack at sp + 16, above the four slots kept for
            // a0 to a3; it is the address that receives the size.
            mem_write_u32(rdram, guest_addr(lw(rdram, addiu(ctx->gpr[reg::sp], 16))), 0x230);
            ctx->gpr[reg::v0] = ctx->gpr[reg::a0];
        });
        stand_ins.returns(kDraw, 0);
        stand_ins.set(kStopMusic);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u16(guest_globals::kGameMode, 1);
        m.write_u16(guest_globals::kFrameSteps, 2);
        // The mark is off a 16-byte boundary on purpose: 0x8013E481 has to become 0x8013E490, and
        // a load without rounding would place its model at the odd address.
        m.write_u32(kMark, 0x8013E481);
    }
    GameplayMachine m;
    StandIns stand_ins;
    uint32_t reference = 0;
};

TEST(SceneModels, SceneLoadRoundsTheBufferUp) {
    Bench b;
    b.m.write_u8(guest_globals::kSceneEnabled, 2);
    b.m.run(func_800C3AD8, {0x80456000, 0x80457000});
    EXPECT_EQ(b.stand_ins.calls_of(kRelocate).at(0).a0, 0x8013E490u);
    EXPECT_EQ(b.stand_ins.calls_of(kRelocate).at(0).a1, 0x80456000u);
    EXPECT_EQ(b.reference, 0x80457000u) << "the reference is handed over in a word";
    EXPECT_EQ(b.m.read_u32(guest_globals::kSceneModel), 0x8013E490u);
    EXPECT_EQ(b.m.read_u32(kMark), 0x8013E490u + 0x230);
    EXPECT_EQ(b.m.read_u32(guest_globals::kHeapTop), 0x8013E490u + 0x230);
    EXPECT_EQ(b.m.read_u32(guest_globals::kFinishDelay), 220u) << "game mode 1";
    EXPECT_EQ(b.m.read_u8(guest_globals::kFinishTimerEnable), 0);
    EXPECT_EQ(b.stand_ins.calls_of(kStopMusic).size(), 1u);
    EXPECT_EQ(b.m.read_u16(0x800E23B8), 0) << "the fade target reset first";

    // Here the scene flag is left unwritten and the second argument is 0. Nothing is relocated and
    // the mark keeps its unrounded value, yet the finish timer is still set for two players.
    Bench two;
    two.m.write_u16(guest_globals::kPlayerCount, 2);
    two.m.run(func_800C3AD8, {0x80456000, 0});
    EXPECT_EQ(two.m.read_u8(guest_globals::kFinishTimerEnable), 1);
    EXPECT_EQ(two.m.read_u32(kMark), 0x8013E481u);
    EXPECT_EQ(two.m.read_u32(guest_globals::kSceneModel), 0u);
    EXPECT_TRUE(two.stand_ins.calls_of(kRelocate).empty());
}

TEST(SceneModels, SceneDrawMarksThePlayerAndSpeedsUpTheFinish) {
    Bench b;
    b.m.write_u32(guest_globals::kSceneModel, 0x80240000);
    // The model pointer is already in place, so the missing scene flag alone holds the draw back.
    b.m.call(func_800C3C10);
    EXPECT_TRUE(b.stand_ins.calls_of(kDraw).empty()) << "scene not enabled";
    b.m.write_u8(guest_globals::kSceneEnabled, 1);
    b.m.write_u8(kRecord + 0x1680, 6);
    b.stand_ins.returns(kDraw, 1);
    b.m.call(func_800C3C10);
    const auto draw = b.stand_ins.calls_of(kDraw);
    ASSERT_EQ(draw.size(), 1u);
    EXPECT_EQ((std::vector<uint32_t>{draw[0].a0, draw[0].a1, draw[0].a2, draw[0].a3}), (std::vector<uint32_t>{0x80240000, 2, 0, 0}));
    EXPECT_EQ(b.m.read_u8(kRecord + 1793), 1);
    EXPECT_EQ(b.m.read_u8(guest_globals::kFinishTimerEnable), 1);
    // 96 is 16 times the 6 written at 0x1680.
    EXPECT_EQ(b.m.read_u8(kRecord + 0x1688), 96);
}

TEST(SceneModels, StageModelLoadAndDraw) {
    struct Case {
        uint16_t mode;
        float y;
        std::vector<std::string> spans;
    };
    for (const Case& c : {Case{1, -285.0f, {"+15808/1", "-15808"}}, Case{2, -350.0f, {"+15808/1", "-15808"}}, Case{3, 0.0f, {}}}) {
        SCOPED_TRACE(c.mode);
        Bench b;
        b.m.write_u16(guest_globals::kGameMode, c.mode);
        // The argument 0x103 counts as a byte, 3, so the halfword at index 3 is the one that must
        // reach 0x8013FADA.
        b.m.write_u16(0x800E9166 + 2 * 3, static_cast<uint16_t>(-40));
        b.m.write_u32(0x80103450, 0x80456000);
        b.m.write_u32(0x8010344C, 0x80458000);
        b.m.write_f32(0x800F1118, 1.5f);
        b.m.run(func_800C3DE4, {0x103});
        if (c.mode == 3) {
            EXPECT_TRUE(b.stand_ins.calls_of(kRelocate).empty()) << "no stage model in game mode 3";
            b.m.write_u8(guest_globals::kStageModelActive, 1);  // even if one were active, mode 3 draws it without a span
        } else {
            EXPECT_EQ(b.m.read_u32(0x80103454), 0x8013E490u);
            EXPECT_EQ(b.reference, 0x80458000u);
            EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(0x8013FADA)), -40);
            EXPECT_EQ(b.m.read_u8(kRecord + 1793), 1);
            EXPECT_EQ(b.m.read_u8(0x8013E490 + 74), 1);
            EXPECT_EQ(b.m.read_f32(0x8013E490 + 0x270), 33.0f);
        }
        // A nonzero result from the draw means the model has ended, which is what clears
        // kStageModelActive below.
        b.stand_ins.returns(kDraw, 1);
        b.m.call(func_800C3CEC);
        EXPECT_EQ(b.m.read_f32(0x80161540), 1.5f);
        if (c.mode != 3) {
            // Byte offsets 48 and 52 are the x and y translation in the last row of a 4x4 float
            // matrix; y depends on the game mode.
            EXPECT_EQ(b.m.read_f32(0x801309A8 + 48), -40.0f);
            EXPECT_EQ(b.m.read_f32(0x801309A8 + 52), c.y);
        }
        EXPECT_EQ(g_spans, (c.mode == 3 ? std::vector<std::string>{"-15808"} : c.spans)) << "the close is always called";
        EXPECT_EQ(b.m.read_u8(guest_globals::kStageModelActive), 0) << "its end retires it";
    }
}

TEST(SceneModels, FreeVerticesOfTheFrameArea) {
    for (const auto& [players, free] : {std::pair{1, 3584u}, std::pair{2, 9216u}}) {
        Bench b;
        b.m.write_u16(guest_globals::kPlayerCount, static_cast<uint16_t>(players));
        // With both words equal, nothing of the area is used and the full capacity comes back.
        b.m.write_u32(0x8013DCFC, 0x80200000);
        b.m.write_u32(0x8013DCF8, 0x80200000);
        EXPECT_EQ(b.m.run(func_800CD350, {}), free);
        // A vertex takes 16 bytes, so moving this word on by 160 bytes uses up 160 / 16 = 10 of
        // them.
        b.m.write_u32(0x8013DCF8, 0x80200000 + 160);
        EXPECT_EQ(b.m.run(func_800CD350, {}), free - 10);
    }
}

}  // namespace
