#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "generated/testing/gameplay_bench.h"

namespace {

using namespace vantorelium::testkit;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kRecord2 = 0x80113488;
constexpr uint32_t kSlots = 0x8013D470;
constexpr uint32_t kNext = 0x8013DCF4;
constexpr uint32_t kMark = 0x8013E474;
constexpr uint32_t kHeapTop = 0x800F22C0;
constexpr uint32_t kHeapEnd = 0x800FC5AC;
constexpr uint32_t kRelocate = 0x8002CF70;
constexpr uint32_t kDraw = 0x8002D93C;
constexpr uint32_t kSurface = 0x80098D8C;
constexpr uint32_t kEffect = 0x8007D45C;
constexpr uint32_t kFadeBack = 0x800AE5EC;
constexpr uint32_t kDisc = 0x800C6474;
constexpr uint32_t kTilt = 0x800B839C;
constexpr uint32_t kSweepStep = 0x800C59A8;
constexpr uint32_t kPlacement = 0x801309A8;
constexpr uint32_t kModel = 0x80240000;

// Byte +32 of a slot holds the owner, with 0 for a free slot; +16 and +20 hold frame and speed as
// 16.16 fixed point.
uint32_t slot(int i) { return kSlots + 36 * static_cast<uint32_t>(i); }

struct Bench {
    Bench() : m(false) {
        // The relocation places the model at its destination and reports 0x1234 bytes.
        stand_ins.set(kRelocate, [](uint8_t* rdram, recomp_context* ctx) {
            // The fifth argument lies on the guest stack above the 16 bytes reserved for the four
            // register arguments, and it points to where the size is returned.
            mem_write_u32(rdram, guest_addr(lw(rdram, addiu(ctx->gpr[reg::sp], 16))), 0x1234);
            ctx->gpr[reg::v0] = ctx->gpr[reg::a0];
        });
        // The drawing advances the model's frame by a1 and reports the end from frame `last` on.
        stand_ins.set(kDraw, [this](uint8_t* rdram, recomp_context* ctx) {
            const uint32_t model = static_cast<uint32_t>(ctx->gpr[reg::a0]);
            const uint32_t frame = mem_read_u32(rdram, guest_addr(model + 36)) + static_cast<uint32_t>(ctx->gpr[reg::a1]);
            mem_write_u32(rdram, guest_addr(model + 36), frame);
            // The value of last is read at each call, so a test can set it after the Bench is
            // built; the default of 1000 keeps figures running.
            ctx->gpr[reg::v0] = static_cast<int32_t>(frame) >= last ? 1 : 0;
        });
        stand_ins.returns(kSurface, 1);
        for (const uint32_t a : {kEffect, kFadeBack, kDisc, kTilt, kSweepStep}) stand_ins.set(a);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u16(guest_globals::kFrameSteps, 1);
        m.write_u16(kRecord + 9138, 1);
        // Unaligned, so a spawn has to round it up to the next multiple of 16, which is
        // 0x80200010.
        m.write_u32(kMark, 0x80200005);
        m.write_u32(kHeapEnd, 0x80300000);
    }
    void spawn(int16_t column, int16_t row, int16_t height, uint8_t kind, int32_t delay = 0, uint8_t variant = 0) {
        // The casts reduce a negative coordinate to its low 16 bits. The fourth argument is the
        // owner, and 0x10000 is a speed of one frame a step in 16.16.
        m.run(func_800B8DF0, {static_cast<uint16_t>(column), static_cast<uint16_t>(row), static_cast<uint16_t>(height), 1},
              {0x80450000, kind, static_cast<uint32_t>(delay), 0x10000, 7, variant});
    }
    // A running figure of `kind` in slot 0 at frame `frame`, advancing `speed` frames a step.
    void running(uint8_t kind, int32_t frame, int32_t speed, uint8_t variant = 0) {
        m.write_u8(slot(0), kind);
        m.write_u32(slot(0) + 16, static_cast<uint32_t>(frame) << 16);
        m.write_u32(slot(0) + 20, static_cast<uint32_t>(speed) << 16);
        m.write_u32(slot(0) + 24, 0);
        m.write_u32(slot(0) + 28, kModel);
        m.write_u8(slot(0) + 32, 1);
        m.write_u8(slot(0) + 33, variant);
        m.write_u32(kModel + 36, static_cast<uint32_t>(frame));
    }
    size_t calls(uint32_t address) const { return stand_ins.calls_of(address).size(); }
    GameplayMachine m;
    StandIns stand_ins;
    int32_t last = 1000;
};

TEST(Figures, SpawnLoadsIntoTheBufferAndFillsTheNextSlot) {
    Bench b;
    // Starting at 3 shows that the stored index chooses the slot.
    b.m.write_u8(kNext, 3);
    b.spawn(0x0540, 0x1F80, 512, 2, 9, 1);
    const uint32_t buffer = 0x80200010;
    const auto relocation = b.stand_ins.calls_of(kRelocate);
    ASSERT_EQ(relocation.size(), 1u);
    EXPECT_EQ(relocation[0].a0, buffer);
    EXPECT_EQ(relocation[0].a1, 0x80450000u);
    EXPECT_EQ(relocation[0].a2, 0x8013EBDCu);
    EXPECT_EQ(relocation[0].a3, 1u);
    // Buffer mark and heap top both move past the reported size, so the next model is placed after
    // this one.
    EXPECT_EQ(b.m.read_u32(kMark), buffer + 0x1234);
    EXPECT_EQ(b.m.read_u32(kHeapTop), buffer + 0x1234);
    EXPECT_EQ(b.m.read_u8(buffer + 72), 1) << "kind 2";
    EXPECT_EQ(b.m.read_u8(buffer + 73), 7);
    EXPECT_EQ(b.m.read_u8(buffer + 74), 1);
    EXPECT_EQ(b.m.read_f32(buffer + 624), 33.0f);

    const uint32_t s = slot(3);
    EXPECT_EQ(b.m.read_u8(s), 2);
    EXPECT_EQ(b.m.read_u16(s + 2), 0x0540);
    EXPECT_EQ(b.m.read_u16(s + 4), 0x1F80);
    EXPECT_EQ(b.m.read_u16(s + 6), 512);
    EXPECT_EQ(b.m.read_u32(s + 20), 0x10000u);
    EXPECT_EQ(b.m.read_u32(s + 24), 9u);
    EXPECT_EQ(b.m.read_u32(s + 28), buffer);
    EXPECT_EQ(b.m.read_u8(s + 32), 1);
    EXPECT_EQ(b.m.read_u8(s + 33), 1);
    EXPECT_EQ(b.m.read_u8(kNext), 4);
}

TEST(Figures, KindSixStartsAboveTheAnchorWithADrift) {
    Bench b;
    b.m.write_u32(kRecord + 11056, 30);
    b.m.write_u32(kRecord + 11060, 2);
    b.m.write_u32(guest_globals::kSurfacePoint, static_cast<uint32_t>(-17));
    b.m.write_u32(guest_globals::kSurfacePoint + 4, 8);
    b.spawn(0x0100, 0x0100, 100, 6);
    EXPECT_EQ(b.m.read_u16(slot(0) + 2), 6 << 8) << "(30 + 8) mod 32";
    EXPECT_EQ(b.m.read_u16(slot(0) + 4), 10 << 8);
    // The height of 100 passed in is not used for this kind.
    EXPECT_EQ(b.m.read_u16(slot(0) + 6), 1024);
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(slot(0) + 8)), -17);
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(slot(0) + 10)), 8);
    EXPECT_EQ(static_cast<int16_t>(b.m.read_u16(slot(0) + 12)), -12) << "(256 - 1024) / 60 toward zero";
    EXPECT_EQ(b.m.read_u8(0x80200010 + 72), 0);
}

TEST(Figures, NinthSpawnReusesSlotZeroAndAFullBufferSpawnsNothing) {
    Bench b;
    // The index goes from 7 back to 0 without regard to whether that slot is still in use.
    for (int i = 0; i < 9; ++i) b.spawn(static_cast<int16_t>(0x100 * i), 0, 0, 1);
    EXPECT_EQ(b.m.read_u16(slot(0) + 2), 0x800) << "the ninth figure overwrote the first";
    EXPECT_EQ(b.m.read_u8(kNext), 1);

    Bench full;
    full.m.write_u32(kHeapEnd, 0x80204010);  // 0x80200010 + 0x4000 is not below it
    full.m.snapshot();
    full.spawn(0x100, 0x100, 0, 3);
    EXPECT_EQ(full.calls(kRelocate), 0u);
    EXPECT_EQ(full.calls(kFadeBack), 1u);
    EXPECT_EQ(full.m.read_u16(kRecord + 9122), 1) << "the player's clock restarted";
    // The mark is rounded before the room is tested, so a refused spawn still moves it on from
    // 0x80200005.
    EXPECT_EQ(full.m.read_u32(kMark), 0x80200010u) << "the rounding stays";
    EXPECT_EQ(full.m.read_u8(slot(0)), 0);
    EXPECT_EQ(full.m.read_u8(kNext), 0);
}

TEST(Figures, StartDelayAndOwners) {
    Bench b;
    b.running(1, 0, 1);
    b.m.write_u32(slot(0) + 24, 2);
    b.m.run(func_800B8540, {slot(0)});
    EXPECT_EQ(b.m.read_u32(slot(0) + 24), 1u);
    EXPECT_EQ(b.calls(kDraw), 0u) << "still waiting";
    b.m.write_u32(slot(0) + 24, 0);
    b.m.run(func_800B8540, {slot(0)});
    EXPECT_EQ(b.calls(kDraw), 1u) << "a delay of 0 starts in the same step";
    EXPECT_EQ(b.m.read_u32(slot(0) + 24), 0u);

    // Only the owner's figures run; a figure of this owner marks the record.
    b.stand_ins.forget_calls();
    // A long delay makes each run visible as a countdown without any drawing.
    b.m.write_u32(slot(0) + 24, 50);
    b.m.write_u8(slot(5) + 32, 2);
    b.m.write_u32(slot(5) + 24, 50);
    // The low byte of 0x101 is taken as the owner, so this runs player 1's figure and leaves slot
    // 5 at 50.
    b.m.run(func_800B8D40, {0x101});
    EXPECT_EQ(b.m.read_u32(slot(0) + 24), 49u);
    EXPECT_EQ(b.m.read_u32(slot(5) + 24), 50u);
    EXPECT_EQ(b.m.read_u8(kRecord + 1793), 1);
    b.m.write_u8(slot(0) + 32, 0);
    // The record's byte is rewritten on each run: with no figure of this owner left it falls back
    // to 0.
    b.m.run(func_800B8D40, {1});
    EXPECT_EQ(b.m.read_u8(kRecord + 1793), 0);
}

TEST(Figures, FrameThresholdsAreCrossedOnce) {
    struct Case {
        const char* label;
        uint8_t kind, variant;
        int32_t from, speed;
        uint32_t effect;  // 0: none
        size_t discs;
    };
    // Each case steps twice from its start frame, and the event has to come once. The first goes
    // from 58 to 62, over 60, and its second step to 66 adds nothing. Starting on the threshold
    // counts too: from 100, the steps to 101 and 102 still give one effect. Variants 0, 1 and 2 of
    // kind 5 use effects 2, 3 and 4.
    for (const Case& c : {Case{"58 to 62 crosses 60", 5, 0, 58, 4, 2, 0}, Case{"variant 1 at 80", 5, 1, 79, 1, 3, 0},
                          Case{"variant 2 at 100", 5, 2, 100, 1, 4, 0}, Case{"variant 2 at 150", 5, 2, 149, 2, 0, 1},
                          Case{"kind 6 at 45", 6, 0, 45, 1, 0, 1}, Case{"kind 4 at 137", 4, 1, 137, 1, 0, 1}}) {
        SCOPED_TRACE(c.label);
        Bench b;
        b.m.write_u8(0x800E2AB0, 9);
        b.m.write_u8(0x800E2AB1, 11);
        b.running(c.kind, c.from, c.speed, c.variant);
        b.m.run(func_800B8540, {slot(0)});
        b.m.run(func_800B8540, {slot(0)});
        std::vector<uint32_t> effects;
        for (const auto& e : b.stand_ins.calls_of(kEffect)) effects.push_back(e.a2);
        EXPECT_EQ(effects, c.effect ? std::vector<uint32_t>{c.effect} : std::vector<uint32_t>{});
        EXPECT_EQ(b.calls(kDisc), c.discs);
    }

    Bench b;  // kind 4's disc takes its variant and the variant's radius, then tilts
    b.m.write_u8(0x800E2AB1, 11);
    b.m.write_u16(slot(0) + 2, 0x300);
    // A single step from 136 to 138 passes the threshold at 137.
    b.running(4, 136, 2, 1);
    b.m.run(func_800B8540, {slot(0)});
    const auto disc = b.stand_ins.calls_of(kDisc);
    ASSERT_EQ(disc.size(), 1u);
    EXPECT_EQ(disc[0].a0, 0x300u);
    EXPECT_EQ(disc[0].a3, 1u);
    EXPECT_EQ(b.calls(kFadeBack), 1u);
    EXPECT_EQ(b.calls(kTilt), 1u);
}

TEST(Figures, PlacementFollowsTheSurface) {
    Bench b;
    int call = 0;
    b.stand_ins.set(kSurface, [&](uint8_t* rdram, recomp_context* ctx) {
        // The two queries of a step get these points in turn. Their difference is (3, -4, 12),
        // whose length is the square root of 9 + 16 + 144, or 13. The counter indexes the rows, so
        // it has to be 0 before the step.
        const int32_t p[2][3] = {{10, 20, 30}, {13, 16, 42}};
        for (int k = 0; k < 3; ++k) mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4 * k), static_cast<uint32_t>(p[call][k]));
        ++call;
        ctx->gpr[reg::v0] = 0;
    });
    b.m.write_f64(0x800F1100, 0.5);
    b.m.write_f32(kRecord + 9276, 1.5f);
    b.m.write_f32(kRecord + 9248, 0.5f);
    b.running(5, 0, 1);
    b.m.run(func_800B8540, {slot(0)});
    EXPECT_EQ(static_cast<int32_t>(b.m.read_u32(guest_globals::kDebrisVelocity + 4)), -4);
    EXPECT_EQ(b.m.read_f32(guest_globals::kFigureDistance), 13.0f);
    EXPECT_EQ(b.m.read_f32(kPlacement + 48), 8.0f);
    EXPECT_EQ(b.m.read_f32(kPlacement + 52), -6.5f);
    EXPECT_EQ(b.m.read_f32(kPlacement + 56), 20.0f);
    // The x difference over the length, 3 / 13, acts as a sine, and this is the cosine that
    // belongs to it.
    EXPECT_EQ(b.m.read_f32(kPlacement + 20), std::sqrt(1.0f - (3.0f / 13.0f) * (3.0f / 13.0f))) << "c2";
    EXPECT_EQ(b.m.read_u8(kModel + 60), 0);
    EXPECT_EQ(b.calls(kDraw), 1u);

    call = 0;  // no movement: no direction, nothing drawn
    // Both queries now return the same point, so the length is 0 and there is nothing to divide
    // by; a call count still at 1 shows the drawing was skipped.
    b.stand_ins.set(kSurface, [&](uint8_t* rdram, recomp_context* ctx) {
        for (int k = 0; k < 3; ++k) mem_write_u32(rdram, guest_addr(guest_globals::kSurfacePoint + 4 * k), 5);
        ctx->gpr[reg::v0] = 0;
    });
    b.m.run(func_800B8540, {slot(0)});
    EXPECT_EQ(b.calls(kDraw), 1u);
}

TEST(Figures, EndFreesTheSlotAfterTheKindsEnding) {
    struct Case {
        uint8_t kind;
        uint32_t ending;
    };
    for (const Case& c : {Case{7, 0x800C5F94}, Case{5, 0}, Case{4, 0}}) {
        SCOPED_TRACE(int{c.kind});
        Bench b;
        b.stand_ins.set(0x800C5F94);
        // Frame 9 plus 1 reaches 10, so the first step already reports the end.
        b.last = 10;
        b.running(c.kind, 9, 1);
        b.m.write_u8(kRecord + 0x5A4, 1);  // suspended: kind 5's end resumes
        b.m.run(func_800B8540, {slot(0)});
        EXPECT_EQ(b.m.read_u8(slot(0) + 32), 0);
        if (c.ending) {
            EXPECT_EQ(b.calls(c.ending), 1u);
        }
        if (c.kind == 5) {
            EXPECT_EQ(b.m.read_u8(kRecord + 0x5A4), 0);
        }
        if (c.kind == 4) {
            EXPECT_EQ(b.calls(kDisc), 0u) << "one player: no second explosion";
        }
        if (c.kind == 7) {
            EXPECT_EQ(b.calls(kSweepStep), 1u);
        }
    }
}

TEST(Figures, BusyTestsFieldByField) {
    struct Field {
        uint32_t offset;
        bool halfword, player_only;
    };
    const Field fields[] = {{1793, false, false}, {4712, false, false}, {4722, true, false}, {4711, false, false},
                            {4713, false, false}, {4724, false, false}, {5760, false, true},  {5772, false, true}};
    for (const Field& f : fields) {
        SCOPED_TRACE(f.offset);
        Bench b;
        if (f.halfword) {
            // Just the top bit is set, so a test of the low byte, or for a signed value above 0,
            // would miss it.
            b.m.write_u16(kRecord + f.offset, 0x8000);
        } else {
            b.m.write_u8(kRecord + f.offset, 1);
        }
        // The first query skips the two fields marked player_only; the second counts them as well.
        EXPECT_EQ(b.m.run(func_800B9090, {}), f.player_only ? 0u : 1u);
        EXPECT_EQ(b.m.run(func_800B9134, {}), 1u);
    }
    Bench b;
    EXPECT_EQ(b.m.run(func_800B9090, {}), 0u);
    EXPECT_EQ(b.m.run(func_800B9134, {}), 0u);
    b.m.write_u8(kRecord2 + 4724, 1);
    EXPECT_EQ(b.m.run(func_800B9134, {}), 0u) << "player 2 counts only in two-player games";
    b.m.write_u16(guest_globals::kPlayerCount, 2);
    EXPECT_EQ(b.m.run(func_800B9134, {}), 1u);
    // The second record is cleared first, so that the flag set next is the one thing left to find.
    b.m.write_u8(kRecord2 + 4724, 0);
    // This byte counts with one player and is ignored with two, the opposite of the second record.
    b.m.write_u8(0x8014D266, 1);
    EXPECT_EQ(b.m.run(func_800B9134, {}), 0u) << "the one-player flag";
    b.m.write_u16(guest_globals::kPlayerCount, 1);
    EXPECT_EQ(b.m.run(func_800B9134, {}), 1u);

    for (int i = 0; i < 8; ++i) b.m.write_u8(slot(i) + 32, 2);
    b.m.write_u8(kRecord + 1793, 1);
    b.m.write_u8(kRecord2 + 1793, 1);
    b.m.write_u8(kNext, 5);
    // The reset takes no owner: it frees the slots and clears both records' bytes and the index
    // together.
    b.m.call(func_800B903C);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b.m.read_u8(slot(i) + 32), 0);
    EXPECT_EQ(b.m.read_u8(kRecord + 1793), 0);
    EXPECT_EQ(b.m.read_u8(kRecord2 + 1793), 0);
    EXPECT_EQ(b.m.read_u8(kNext), 0);
}

}  // namespace
