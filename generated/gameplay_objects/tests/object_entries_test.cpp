#include <gtest/gtest.h>

#include <bit>

#include "generated/testing/gameplay_bench.h"

using namespace vantorelium::testkit;

namespace object_entries_test {

namespace {

constexpr uint32_t kRecord = 0x80110220;
// Entries are 20 bytes each and follow directly on the halfword at 9674 that counts them. Offsets
// 10, 12 and 14 hold column, row and layer; 2 holds the entry's own index.
constexpr uint32_t kEntries = kRecord + 9676;
constexpr uint32_t kSound = 0x8007D45C;
constexpr uint32_t kSlotOfKind = 0x800AF318;
constexpr uint32_t kEffectWithTimer = 0x800B5DBC;
constexpr uint32_t kTimingReset = 0x800ADC44;
constexpr uint32_t kCameraReset = 0x800B850C;

uint32_t u(int v) { return static_cast<uint32_t>(v); }

// The field with the kinds built, and fakes for the services of other subsystems: the slot
// lookup over the piece table, the sound player and the effect routine (which empties the cell).
class Objects : public ::testing::Test {
protected:
    Objects() {
        for (int s = 0; s < 48; ++s) m.write_u32(guest_globals::kObjectTable + 4 * s, m.kind_record(s));
        // Finds the first slot whose record has the wanted kind number at offset 2. Empty slots
        // are skipped, and -1 means the kind has no slot. As slot s is given the record of kind s,
        // kind 2 is found in slot 2.
        stand_ins.set(kSlotOfKind, [](uint8_t* rdram, recomp_context* ctx) {
            for (int s = 0; s < 48; ++s) {
                const uint32_t record = mem_read_u32(rdram, guest_addr(guest_globals::kObjectTable + 4 * s));
                if (record != 0 && static_cast<int16_t>(mem_read_u16(rdram, guest_addr(record + 2))) == ctx->gpr[reg::a0]) {
                    ctx->gpr[reg::v0] = s;
                    return;
                }
            }
            ctx->gpr[reg::v0] = -1;
        });
        stand_ins.set(kSound);
        stand_ins.set(kEffectWithTimer, [](uint8_t* rdram, recomp_context* ctx) { func_8008CA34(rdram, ctx); });
        stand_ins.set(kTimingReset);
        stand_ins.set(kCameraReset);
    }
    std::vector<uint32_t> sounds() const {
        std::vector<uint32_t> out;
        for (const auto& c : stand_ins.calls_of(kSound)) out.push_back(c.a2);
        return out;
    }
    // The first four arguments go in registers and the rest on the guest stack, hence the two
    // lists. Returns 1 when an entry was made and 0 when it was refused.
    uint32_t create(uint32_t piece, int x, int y, int z, int type = 6, int timer = 30, int reapply = 0, int special = 0) {
        return m.run(func_80093C08, {piece, u(x), u(y), u(z)}, {u(type), u(timer), u(reapply), u(special)});
    }
    int16_t count() const { return static_cast<int16_t>(m.read_u16(kRecord + 9674)); }
    int16_t entry(int i, int offset) const { return static_cast<int16_t>(m.read_u16(kEntries + 20 * i + offset)); }
    void place(int kind, int x, int y, int z) { m.run(func_8008B830, {m.kind_record(kind), u(x), u(y), u(z)}); }

    GameplayMachine m;
    StandIns stand_ins;
};

}  // namespace

TEST_F(Objects, SetDownTestAndSetDowns) {
    // A cell holds 9 times the kind plus a variant: 81 is kind 9, 18 is kind 2, 45 is kind 5, and
    // kind 33 starts at 297.
    const uint32_t piece = m.kind_record(33);  // four cells at (0,0), (0,1), (1,0), (1,1)
    // All cells over kind 9: the test passes, both set-downs refuse.
    for (const auto& [x, y] : {std::pair{4, 4}, {4, 5}, {5, 4}, {5, 5}}) m.set_cell(x, y, 2, 81);
    EXPECT_EQ(m.run(func_80093058, {piece, 4, 4, 2}), 4u);
    EXPECT_EQ(m.run(func_80093188, {piece, 4, 4, 2}), 1u);
    EXPECT_EQ(m.run(func_80093648, {piece, 4, 4, 2}, {0}), 0u);
    EXPECT_EQ(m.run(func_80093768, {piece, 4, 4, 2}, {0}), 0u);
    // Over ordinary blocks with one of the kind-5 record's kind: refused.
    for (const auto& [x, y] : {std::pair{10, 10}, {10, 11}, {11, 10}}) m.set_cell(x, y, 2, 18);
    m.set_cell(11, 11, 2, 45);
    EXPECT_EQ(m.run(func_80092ED4, {piece, 10, 10, 2}), 3u);
    EXPECT_EQ(m.run(func_80092CE4, {piece, 10, 10, 2}), 3u);
    EXPECT_EQ(m.run(func_80093188, {piece, 10, 10, 2}), 0u);
    EXPECT_EQ(m.run(func_80093648, {piece, 10, 10, 2}, {0}), 0u);
    // The special kinds 3, 4 and 7 count as ordinary for the test but not for the first count.
    m.set_cell(11, 11, 2, 27);
    EXPECT_EQ(m.run(func_80092CE4, {piece, 10, 10, 2}), 3u);
    EXPECT_EQ(m.run(func_80092ED4, {piece, 10, 10, 2}), 4u);
    // Set down over them: four cleared, sound 24, the piece stored.
    EXPECT_EQ(m.run(func_80093648, {piece, 10, 10, 2}, {0}), 5u);
    // The 5 returned is 1 for the set-down plus the four blocks cleared; on free cells the same
    // routine returns 1.
    EXPECT_EQ(sounds(), std::vector<uint32_t>{24});
    EXPECT_EQ(m.cell(10, 10, 2), 297 + 3);
    EXPECT_EQ(m.cell(11, 11, 2), 297 + 0);
    // On free cells: 1 and no sound; layer 0 gives 0 at once.
    EXPECT_EQ(m.run(func_80093648, {piece, 20, 20, 3}, {0}), 1u);
    EXPECT_EQ(sounds().size(), 1u);
    EXPECT_EQ(m.run(func_80093768, {piece, 20, 20, 4}, {0x40}), 1u);
    EXPECT_EQ(m.flags(20, 20, 4) & 0xE0, 0x40);
    EXPECT_EQ(m.run(func_80093768, {piece, 20, 20, 4}, {0}), 0u) << "occupied now";
    EXPECT_EQ(m.run(func_80093648, {piece, 25, 25, 0}, {0}), 0u);
}

TEST_F(Objects, PieceConversionAndOwnerCentre) {
    EXPECT_EQ(m.run(func_80093400, {7, 7, u(-2), 27}), 0u);
    EXPECT_EQ(m.cell(7, 7, 0), 0) << "kind 3 refused on the floor (the layer taken as 0)";
    EXPECT_EQ(m.run(func_80093400, {7, 7, 3, 27}), 0u);
    EXPECT_EQ(m.cell(7, 7, 3), 27) << "an empty cell takes the value";

    place(31, 10, 10, 2);  // plus at (11, 10), (10, 11), (11, 11), (12, 11), (11, 12)
    EXPECT_EQ(m.run(func_80093400, {12, 11, 2, 27}), 1u);
    for (const auto& [x, y] : {std::pair{11, 10}, {10, 11}, {11, 11}, {12, 11}, {11, 12}}) EXPECT_EQ(m.cell(x, y, 2), 27);

    place(31, 20, 20, 2);
    m.set_cell(21, 20, 2, 9);  // partly overwritten before
    // With one cell already foreign, the cells still belonging to the piece become 36, the foreign
    // 9 stays, and the return is 0 instead of the 1 an intact piece gives.
    EXPECT_EQ(m.run(func_80093400, {21, 21, 2, 36}), 0u);
    EXPECT_EQ(m.cell(21, 20, 2), 9);
    EXPECT_EQ(m.cell(22, 21, 2), 36);

    place(31, 30, 30, 2);  // centre (31, 31); the cell (0, 31) holds variant 0 (entry (2, 1))
    // Column and row are passed by address and updated in place. The plus wraps at 32, so its
    // right arm lies in column 0, and the result is left unwrapped: -1 stands for column 31.
    m.write_u32(0x80300000, 0);
    m.write_u32(0x80300004, 31);
    m.run(func_80093808, {0, 31, 2, 0x80300000}, {0x80300004});
    EXPECT_EQ(m.read_u32(0x80300000), static_cast<uint32_t>(-1)) << "0 - 2 + 1";
    EXPECT_EQ(m.read_u32(0x80300004), 31u);
    // Mask entries hold variant plus one, so variant 8 looks for 9. Without a match the two words
    // keep their values; the call writes just its stack.
    m.set_cell(5, 5, 2, 287);  // kind 31, variant 8: no mask entry holds 9
    m.snapshot();
    m.run(func_80093808, {5, 5, 2, 0x80300000}, {0x80300004});
    EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range()}));
}

TEST_F(Objects, AllocationCreationAndRelease) {
    const uint32_t piece = m.kind_record(2);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(create(piece, i % 32, i / 32, 1 + i % 2), 1u) << i;
    }
    EXPECT_EQ(count(), 64);
    EXPECT_EQ(create(piece, 5, 20, 3), 0u) << "the 65th";
    EXPECT_EQ(count(), 64);
    EXPECT_EQ(entry(63, 2), 63);
    EXPECT_EQ(entry(5, 4), 2) << "slot of kind 2";

    m.run(func_800922A0, {kRecord});
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(m.read_u16(kRecord + 9124), 1);
    EXPECT_EQ(create(piece, 3, 3, 2, 6, 30, 0, 1), 1u);
    EXPECT_EQ(entry(0, 6), 0x406) << "the special flag sets bit 0x400";
    EXPECT_EQ(m.read_u16(kRecord + 11018), 120);
    EXPECT_EQ(create(piece, 3, 3, 2), 0u) << "the same position";
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(create(piece, 3, 3, 3), 1u) << "another layer";
    EXPECT_EQ(create(piece, 3, 3, 0), 0u) << "layer 0";

    // Releasing a free entry changes nothing; the last active one sets the timing flags.
    m.write_u16(kRecord + 9382, 5);
    m.write_u16(kRecord + 11100, 5);
    m.write_u16(kRecord + 9124, 0);
    m.snapshot();
    m.run(func_80092238, {kRecord, 7});
    EXPECT_TRUE(m.only_changed({}));
    m.run(func_80092238, {kRecord, 0});
    EXPECT_EQ(m.read_u16(kRecord + 9124), 0) << "not the last";
    m.run(func_80092238, {kRecord, 1});
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(m.read_u16(kRecord + 9124), 1);
    EXPECT_EQ(m.read_u16(kRecord + 9382), 0);
    EXPECT_EQ(m.read_u16(kRecord + 11100), 0);
}

TEST_F(Objects, CreationMarksCountsAndTarget) {
    const uint32_t piece = m.kind_record(2);
    place(2, 4, 4, 1);
    // Kind 2 placed at (4, 4) occupies (5, 5). The flag byte 0x5F there carries mark 0x40, which
    // creation saves at offset 16 of the entry before the marks are rewritten to 0xE0.
    m.set_flags(5, 5, 1, 0x5F);
    EXPECT_EQ(create(piece, 4, 4, 1, 6, 30, 1, 0), 1u);
    EXPECT_EQ(entry(0, 16), 0x40);
    EXPECT_EQ(m.read_u16(kRecord + 9404), 1);
    EXPECT_EQ(m.flags(5, 5, 1) & 0xE0, 0xE0) << "re-applied marks";

    // The armed target is reached by a matching creation even when the table is full.
    m.write_u16(kRecord + 11092, 1);
    m.write_u16(kRecord + 11098, 2);
    m.write_u16(kRecord + 11106, 9);
    m.write_u16(kRecord + 11108, 9);
    m.write_u16(kRecord + 11110, 2);
    m.write_u16(kRecord + 11104, 1);
    for (int i = 0; i < 64; ++i) m.write_u16(kEntries + 20 * i, 1);
    m.write_u16(kRecord + 9674, 64);
    EXPECT_EQ(create(piece, 9, 9, 2), 0u);
    EXPECT_EQ(m.read_u16(kRecord + 11092), 0);
    EXPECT_EQ(m.read_u16(kRecord + 11100), 1);
    EXPECT_EQ(m.read_u16(kRecord + 11104), 0);
}

TEST_F(Objects, SearchesPlacementAtAnEntryAndNeighbours) {
    const uint32_t piece = m.kind_record(2);
    create(piece, 6, 6, 2, 6, 44);
    create(piece, 8, 8, 3, 6, 12);
    EXPECT_EQ(m.run(func_80093914, {8, 8, 3}), 12u);
    EXPECT_EQ(m.run(func_80093914, {8, 8, 2}), 0u);
    // A scratch entry with the table's own layout serves as the query. Its layer 1 matches neither
    // active entry, so a search that compares layers finds none. 0 means found and 1 not found.
    m.write_u16(0x80300000 + 10, 8);
    m.write_u16(0x80300000 + 12, 8);
    m.write_u16(0x80300000 + 14, 1);
    EXPECT_EQ(m.run(func_80092300, {0x80300000, u(-1)}), 0u) << "column and row on any layer";
    EXPECT_EQ(m.read_u16(kRecord + 11088), 1);
    EXPECT_EQ(m.run(func_80092300, {0x80300000, 1}), 1u) << "the index skipped";
    EXPECT_EQ(m.run(func_800923A0, {0x80300000, u(-1)}), 1u);

    EXPECT_EQ(m.run(func_80092454, {piece, 6, 6, 2}), 1u);
    EXPECT_EQ(m.cell(7, 7, 2), 18);
    // Placing the piece at its entry uses the entry up: the count drops from 2 to 1, and a repeat
    // finds nothing and returns 0.
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(m.run(func_80092454, {piece, 6, 6, 2}), 0u);

    // Kind 33's offsets (-2, 0), (2, 0), (0, -2), (0, 2): uncovered pieces of the kind there.
    const uint32_t square = m.kind_record(33);
    m.run(func_800922A0, {kRecord});
    m.run(func_8008B830, {square, 12, 10, 2});  // at x - dx for dx = -2
    m.run(func_8008B830, {square, 10, 12, 2});  // at y + dy for dy = 2
    m.run(func_8008B830, {square, 10, 10, 1});  // below
    // Entries are made for the neighbours first and for the piece below last. The one below gets
    // 22, which is 6 with bit 0x10 added, and 65 where 50 was passed, 15 more.
    m.run(func_80093E50, {square, 10, 10, 2}, {50, 1, 0, 0});
    ASSERT_EQ(count(), 3);
    EXPECT_EQ(entry(0, 10), 12);
    EXPECT_EQ(entry(1, 12), 12);
    EXPECT_EQ(entry(2, 14), 1);
    EXPECT_EQ(entry(2, 6), 22);
    EXPECT_EQ(entry(2, 8), 65);
    EXPECT_EQ(entry(0, 6), 6);
}

TEST_F(Objects, RecordRoutines) {
    // Re-marking the top piece: nothing on an empty column; both flags: sounds 35 then 1.
    m.run(func_80093A00, {3, 3, 0, 1}, {1});
    EXPECT_TRUE(sounds().empty());
    m.run(func_8008B830, {m.kind_record(32), 2, 2, 3});  // cells (2..4, 3)
    m.run(func_80093A00, {3, 3, 0, 0}, {0});
    EXPECT_TRUE(sounds().empty());
    m.run(func_80093A00, {3, 3, 0, 1}, {1});
    EXPECT_EQ(sounds(), (std::vector<uint32_t>{35, 1}));
    EXPECT_EQ(m.flags(4, 3, 3) & 0xE0, 0x20) << "the 0x20 rewrite ran last";
    EXPECT_EQ(m.run(func_80093B84, {4, 3, 3}), 1u);
    m.set_cell(2, 3, 3, 9);
    EXPECT_EQ(m.run(func_80093B84, {4, 3, 3}), 0u) << "no longer intact";
    EXPECT_EQ(m.run(func_80093B84, {9, 9, 3}), 0u);

    // Counter exchange with and without a partner.
    constexpr uint32_t kRecord2 = 0x80113488;
    m.write_u32(0x800E4470 + 4, kRecord2);
    // 0xFFFF, -1 as a signed halfword, means no partner, so the 5 is simply added. With partner 1
    // the gain of 4 still counts in full, 5 + 4 = 9, while the partner's 3 ends at 0, not -1.
    m.write_u16(kRecord + 9144, 0xFFFF);
    m.run(func_8009398C, {5});
    EXPECT_EQ(m.read_u16(kRecord + 10978), 5);
    m.write_u16(kRecord + 9144, 1);
    m.write_u16(kRecord2 + 10978, 3);
    m.run(func_8009398C, {4});
    EXPECT_EQ(m.read_u16(kRecord + 10978), 9);
    EXPECT_EQ(m.read_u16(kRecord2 + 10978), 0);

    // Delay: 21 + 6 per count, 69 past the bound.
    m.write_u64(0x800F0FF8, std::bit_cast<uint64_t>(60.0));
    // Counts up to 6 follow the formula, 21 + 6 * 6 = 57; 7 gives 69 instead of 63. The flag in
    // style 1 gives 0, and in style 2 with count 7 the delay is 21.
    struct Case {
        int count, flag, style;
        uint32_t delay;
    } cases[] = {{0, 0, 1, 21}, {3, 0, 1, 39}, {6, 0, 1, 57}, {7, 0, 1, 69}, {3, 1, 1, 0}, {7, 1, 2, 21}};
    for (const auto& c : cases) {
        m.write_u16(kRecord + 9404, static_cast<uint16_t>(c.count));
        m.write_u16(0x800DFD4C, static_cast<uint16_t>(c.style));
        EXPECT_EQ(m.run(func_80094030, {u(c.flag)}), c.delay) << c.count;
    }

    // Threshold 0 fires on every call.
    for (int i = 0; i < 3; ++i) m.run(func_800941B8, {2});
    EXPECT_EQ(m.read_u8(kRecord + 1794), 3);
    EXPECT_EQ(m.read_u16(kRecord + 10988), 0);
    // With threshold 5 the first 3 is only accumulated at 10988; the second makes 6, which fires
    // and raises the byte at 1794 to 4.
    m.write_u16(kRecord + 10990, 5);
    m.run(func_800941B8, {3});
    EXPECT_EQ(m.read_u16(kRecord + 10988), 3);
    m.run(func_800941B8, {3});
    EXPECT_EQ(m.read_u8(kRecord + 1794), 4);

    m.write_u16(kRecord + 9400, 10);
    m.write_u16(kRecord + 11646, 1);
    m.run(func_800940F0, {kRecord});
    EXPECT_EQ(m.read_u16(kRecord + 9400), 140);
    EXPECT_EQ(m.read_u16(kRecord + 9184), 135);
    EXPECT_EQ(m.read_u16(kRecord + 11646), 0);
    // 255 is -1 in a byte, replacing the 4 firings counted above.
    EXPECT_EQ(m.read_u8(kRecord + 1794), 255);
    EXPECT_EQ(stand_ins.calls_of(kTimingReset).size(), 1u);
    EXPECT_EQ(stand_ins.calls_of(kCameraReset)[0].a0, kRecord);
    EXPECT_EQ(sounds().back(), 40u);
}

}  // namespace object_entries_test
