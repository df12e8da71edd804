/*
 * Checks the routines that look around a piece on the field, and func_800C84C8, which gathers
 * touching copies of it into a group. Field lays out a one-cell piece and runs a probe at a
 * position; cells stay down for the rest of a test, so later expectations build on earlier ones.
 * Group lays its cells through the game's own store routine, collects a group and reads back the
 * members and the placed entries with their timers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "generated/gameplay_drivers/tests/drivers_test_support.h"

namespace {
namespace probes_and_groups_test {

using namespace vantorelium::testkit;
using namespace gameplay::record;

constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kPiece = 0x80300000;
constexpr int16_t kBase = 10;

// A one-cell piece (value 10) on the real field of player 1, with its neighbour offsets; the
// real presence tests, cell readers and entry search of the gameplay library and objects answer.
struct Field : ::testing::Test {
    Field() : m(false) {
        m.write_u16(kPiece + 0, kBase);
        m.write_u16(kPiece + kPieceId, 100);
        m.write_u16(kPiece + 4, 1);   // one cell: free while the cell above is empty
        m.write_u16(kPiece + 10, 1);  // mask [0][0]
        m.write_u16(kPiece + kPieceWidth, 1);
        m.write_u16(kPiece + kPieceDepth, 1);
        set_offsets({{1, 0}, {-1, 0}, {0, 1}, {0, -1}});
    }
    // Pairs of signed bytes, dx then dy. The probes look at (x - dx, y + dy): {1, 0} from (4, 8)
    // means (3, 8), and {0, -1} from (20, 0) wraps round to (20, 31).
    void set_offsets(std::vector<std::pair<int8_t, int8_t>> offsets) {
        m.write_u16(kPiece + kNeighbourCount, static_cast<uint16_t>(offsets.size()));
        for (size_t k = 0; k < offsets.size(); ++k) {
            m.write_u8(static_cast<uint32_t>(kPiece + kNeighbourOffsets + 2 * k), static_cast<uint8_t>(offsets[k].first));
            m.write_u8(static_cast<uint32_t>(kPiece + kNeighbourOffsets + 2 * k + 1), static_cast<uint8_t>(offsets[k].second));
        }
    }
    void place(int x, int y, int z, uint8_t flags = 0) {
        m.set_cell(x, y, z, kBase);
        m.set_flags(x, y, z, flags);
    }
    uint32_t probe(recomp_func_t fn, int x, int y, int z) {
        return m.run(fn, {kPiece, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)});
    }
    uint32_t line(int x, int y, int z, int n) {
        return m.run(func_800C8E24, {kPiece, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)},
                     {static_cast<uint32_t>(n)});
    }
    GameplayMachine m;
};

// With an empty offset list no neighbour can answer, so the first two results depend on the cell
// below alone.
TEST_F(Field, PresenceBesideOrBelowLooksBelowOnlyAboveLayerOne) {
    set_offsets({});
    place(5, 5, 0);
    EXPECT_EQ(probe(func_800C8854, 5, 5, 1), 0u) << "no offsets, layer 1: the cell below is not looked at";
    place(5, 5, 1);
    EXPECT_EQ(probe(func_800C8854, 5, 5, 2), 1u);

    set_offsets({{-1, 0}});  // dx -1 means x + 1
    place(4, 9, 1);
    EXPECT_EQ(probe(func_800C8854, 5, 9, 1), 0u);
    place(6, 9, 1);
    EXPECT_EQ(probe(func_800C8854, 5, 9, 1), 1u);
    set_offsets({{0, -1}});  // dy -1 means y - 1, and the field wraps
    place(20, 31, 1);
    EXPECT_EQ(probe(func_800C8854, 20, 0, 1), 1u);
}

TEST_F(Field, NeighbourFlagProbes) {
    // The first probe answers to 0x40. The second turns down a neighbour marked 0x20 unless 0x40
    // is set as well: 0x20 gives 0, 0x60 gives 1.
    struct Case { uint8_t flags; uint32_t with_0x40, unmarked; } cases[] = {
        {0x00, 0, 1}, {0x20, 0, 0}, {0x40, 1, 1}, {0x60, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        GameplayMachine fresh(false);
        // The fresh machine drops the last case's cells and the piece with them, so the offsets
        // and piece words must be written again.
        std::swap(m, fresh);
        Field::set_offsets({{1, 0}});
        m.write_u16(kPiece + 0, kBase);
        m.write_u16(kPiece + 4, 1);
        m.write_u16(kPiece + 10, 1);
        place(3, 8, 1, c.flags);  // the neighbour of (4, 8)
        EXPECT_EQ(probe(func_800C8A8C, 4, 8, 1), c.with_0x40);
        EXPECT_EQ(probe(func_800C8C48, 4, 8, 1), c.unmarked);
        place(3, 8, 0, c.flags);
        EXPECT_EQ(probe(func_800C8A8C, 4, 8, 0), 0u) << "layer 0 answers 0";
        EXPECT_EQ(probe(func_800C8C48, 4, 8, 0), 0u);
        place(9, 9, 1, c.flags);  // below (9, 9, 2), no neighbour there
        EXPECT_EQ(probe(func_800C8A8C, 9, 9, 2), c.with_0x40);
        EXPECT_EQ(probe(func_800C8C48, 9, 9, 2), c.unmarked);
    }
}

// A neighbour counts while the cell above it is empty. Covering (6, 5) leaves three free
// neighbours, and the copy below brings the count back to 4.
TEST_F(Field, NeighbourCountCanExceedTheOffsetsByTheCellBelow) {
    for (const auto& [x, y] : {std::pair{5, 5}, {6, 5}, {4, 5}, {5, 6}, {5, 4}}) {
        place(x, y, 2);
    }
    EXPECT_EQ(probe(func_800C9184, 5, 5, 2), 4u);
    place(5, 5, 1);
    EXPECT_EQ(probe(func_800C9184, 5, 5, 2), 5u) << "four free neighbours and the piece below";
    place(6, 5, 3);  // covers the neighbour at x + 1
    EXPECT_EQ(probe(func_800C9184, 5, 5, 2), 4u);
    place(5, 5, 0);
    EXPECT_EQ(probe(func_800C9184, 5, 5, 1), 0u) << "layer 1 never counts the cell below";
}

// The run must be unbroken from the start cell, and both directions add up: one copy on each side
// of (10, 10) makes 3. Copies at y 5 and 6 don't help while 4 is missing. Downwards the run stops
// at layer 1, so the copy on layer 0 adds nothing.
TEST_F(Field, LinesCountUnbrokenRuns) {
    place(10, 10, 1);
    EXPECT_EQ(line(10, 10, 1, 1), 1u);
    EXPECT_EQ(line(11, 10, 1, 1), 0u) << "the piece itself must be there";
    place(9, 10, 1);
    place(11, 10, 1);
    EXPECT_EQ(line(10, 10, 1, 3), 1u) << "one copy on each side";
    EXPECT_EQ(line(10, 10, 1, 4), 0u);

    place(20, 3, 1);
    place(20, 5, 1);
    place(20, 6, 1);
    EXPECT_EQ(line(20, 3, 1, 3), 0u) << "the first step along y is missing";
    place(20, 4, 1);
    EXPECT_EQ(line(20, 3, 1, 4), 1u);

    place(2, 2, 2);
    place(2, 2, 1);
    place(2, 2, 0);
    EXPECT_EQ(line(2, 2, 2, 2), 1u);
    EXPECT_EQ(line(2, 2, 2, 3), 0u) << "on layer 2 a vertical line reaches at most 2";
    place(2, 2, 3);
    EXPECT_EQ(line(2, 2, 3, 3), 1u);
}

// No cells are laid, so the answers come from the placed table. A match also stores the entry's
// index, here 7, in kPlacedHit.
TEST_F(Field, PlacedObjectBesideOrBelow) {
    set_offsets({{1, 0}});
    const uint32_t entry = kRecord + kPlacedTable + 20 * 7;
    m.write_u16(entry, 1);
    m.write_u16(entry + 10, 6);
    m.write_u16(entry + 12, 5);
    m.write_u16(entry + 14, 2);
    EXPECT_EQ(probe(func_800C897C, 5, 5, 2), 0u) << "the neighbour of (5, 5) is (4, 5)";
    EXPECT_EQ(probe(func_800C897C, 7, 5, 2), 1u);
    EXPECT_EQ(m.read_u16(kRecord + kPlacedHit), 7);
    EXPECT_EQ(probe(func_800C897C, 6, 5, 3), 1u) << "below";
    EXPECT_EQ(probe(func_800C897C, 6, 5, 1), 0u);
}

// ---- groups ----------------------------------------------------------------------------

// The registration stores the kind word with 0x400 added for the mark the collection passes.
constexpr int kMarked = 0x400;

// The place() here hides the one in Field, so these tests go through the store routine and can't
// give cell flags.
struct Group : Field {
    Group() { stand_ins.returns(0x800AF318, 5); }
    // Lays a copy through the real store, so the derived grids agree with the cells.
    void place(int x, int y, int z) {
        m.run(func_8008D90C, {kPiece, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)}, {0});
    }
    // The defaults ask for a plain count: no entries are scheduled, no minimum size applies, and
    // the walk stays on the start's layer.
    uint32_t collect(int x, int y, int z, int limit, int schedule = 0, int min_count = 0, int start_flags = 0,
                     int mode = 0) {
        return m.run(func_800C84C8,
                     {kPiece, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)},
                     {static_cast<uint32_t>(limit), static_cast<uint32_t>(schedule), static_cast<uint32_t>(min_count),
                      static_cast<uint32_t>(start_flags), static_cast<uint32_t>(mode)});
    }
    int16_t member(int i, int16_t field) const {
        return static_cast<int16_t>(m.read_u16(kRecord + kGroupList + 16 * i + field));
    }
    // (x, y, layer, kind word, timer) of every in-use placed entry.
    std::vector<std::vector<int>> placed() const {
        std::vector<std::vector<int>> out;
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t e = kRecord + kPlacedTable + 20 * i;
            if (m.read_u16(e) != 0) {
                out.push_back({static_cast<int16_t>(m.read_u16(e + 10)), static_cast<int16_t>(m.read_u16(e + 12)),
                               static_cast<int16_t>(m.read_u16(e + 14)), static_cast<int16_t>(m.read_u16(e + 6)),
                               static_cast<int16_t>(m.read_u16(e + 8))});
            }
        }
        // Sorting by x, y and layer keeps the expected lists independent of which table entries
        // were picked.
        std::sort(out.begin(), out.end());
        return out;
    }
    StandIns stand_ins;
    void lay_row() {  // three copies along x
        place(5, 5, 1);
        place(6, 5, 1);
        place(7, 5, 1);
    }
};

TEST_F(Group, LimitsOutsideOneToSixteenBecomeSixteen) {
    lay_row();
    struct Case { int limit; int16_t stored; uint32_t count; } cases[] = {{0, 16, 3}, {-1, 16, 3}, {17, 16, 3}, {1, 1, 1}, {2, 2, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(collect(5, 5, 1, c.limit), c.count) << "limit " << c.limit;
        EXPECT_EQ(m.read_u16(kRecord + kGroupLimit), static_cast<uint16_t>(c.stored));
    }
}

// All 20 copies are checked, the 16 collected and the 4 left out, so stopping at the limit must
// lose none.
TEST_F(Group, SixteenMembersAtMostFromALargerGroup) {
    for (int x = 0; x < 20; ++x) {
        place(x, 12, 1);
    }
    EXPECT_EQ(collect(0, 12, 1, 99), 16u);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(m.cell(x, 12, 1), kBase) << "every member stored back, x " << x;
    }
}

// The refused ids run from 100 to 200 with both ends included, and 201 passes. The preset limit of
// 5 shows that the refusal comes before the requested 3 is stored.
TEST_F(Group, RefusalsChangeNothingAfterTheLimitIsSet) {
    lay_row();
    m.write_u16(guest_globals::kGroupIdLow, 100);
    m.write_u16(guest_globals::kGroupIdHigh, 200);
    for (const int16_t id : {100, 200}) {
        m.write_u16(kPiece + kPieceId, static_cast<uint16_t>(id));
        m.write_u16(kRecord + kGroupLimit, 5);
        EXPECT_EQ(collect(5, 5, 1, 3), 0u) << "id " << id;
        EXPECT_EQ(m.read_u16(kRecord + kGroupLimit), 5) << "refused before anything is written";
    }
    m.write_u16(kPiece + kPieceId, 201);
    EXPECT_EQ(collect(5, 5, 1, 3), 3u);

    place(20, 20, 1);  // alone: mode 1 finds no guarded neighbour
    EXPECT_EQ(collect(20, 20, 1, 0, 1, 0, 0, 1), 0u);
    EXPECT_EQ(m.read_u16(kRecord + kGroupCount), 0);
    EXPECT_EQ(collect(21, 20, 1, 0), 0u) << "not present at the start";
    EXPECT_EQ(collect(20, 20, 1, 0, 0, 0, 0, 2), 1u) << "other modes skip the neighbour check";
}

TEST_F(Group, SchedulesMembersWithGrowingTimersAndRestoresTheField) {
    lay_row();
    m.snapshot();
    EXPECT_EQ(collect(5, 5, 1, 0), 3u);
    // 12904 bytes is the whole of player 1's record; outside it and the stack nothing may differ,
    // the field's cells included.
    EXPECT_TRUE(m.only_changed({GameplayMachine::stack_range(), {kRecord, kRecord + 12904}})) << "field put back";
    // Three members just meet the minimum of 3. Timers start at 30 and grow by 6 per member.
    EXPECT_EQ(collect(5, 5, 1, 0, 1, 3), 3u);
    EXPECT_EQ(member(0, kMemberX), 5);
    EXPECT_EQ(member(1, kMemberX), 6);
    EXPECT_EQ(member(2, kMemberX), 7);
    EXPECT_EQ(placed(), (std::vector<std::vector<int>>{{5, 5, 1, kMarked | 6, 30}, {6, 5, 1, kMarked | 6, 36}, {7, 5, 1, kMarked | 6, 42}}));
}

// The entry already at (6, 5, 1) keeps its timer of 99 but still uses up a turn, so the third
// member gets 42 and not 36.
TEST_F(Group, AMemberAlreadyPlacedKeepsItsTimerSlot) {
    lay_row();
    const uint32_t entry = kRecord + kPlacedTable + 20 * 40;
    m.write_u16(entry, 1);
    m.write_u16(entry + 8, 99);
    m.write_u16(entry + 10, 6);
    m.write_u16(entry + 12, 5);
    m.write_u16(entry + 14, 1);
    EXPECT_EQ(collect(5, 5, 1, 0, 1, 1), 3u);
    EXPECT_EQ(placed(), (std::vector<std::vector<int>>{{5, 5, 1, kMarked | 6, 30}, {6, 5, 1, 0, 99}, {7, 5, 1, kMarked | 6, 42}}));
}

// The count of 3 is still returned when the minimum of 4 isn't met.
TEST_F(Group, BelowTheMinimumNothingIsScheduled) {
    lay_row();
    EXPECT_EQ(collect(5, 5, 1, 0, 1, 4), 3u);
    EXPECT_TRUE(placed().empty());
}

// Start flag 0x08 lets the walk go down a layer. The member flag 0x10 is added to the kind word, 6
// + 16 = 22. The start keeps the entry from the first call, with 6 and timer 30, and the copy
// below takes the second turn, 36.
TEST_F(Group, MembersFromAboveCarryTheDownwardFlag) {
    place(8, 8, 2);
    place(8, 8, 1);
    EXPECT_EQ(collect(8, 8, 2, 0, 1, 1), 1u) << "no flags: the walk stays on its layer";
    EXPECT_EQ(collect(8, 8, 2, 0, 1, 1, 0x08), 0u + 2u);
    EXPECT_EQ(member(0, kMemberFlags), 0x10);
    EXPECT_EQ(member(1, kMemberFlags), 0x10);
    EXPECT_EQ(member(1, kMemberLayer), 1);
    const auto p = placed();
    ASSERT_EQ(p.size(), 2u) << "the start member was already placed by the first call";
    EXPECT_EQ(p[0], (std::vector<int>{8, 8, 1, kMarked | 22, 36}));
    EXPECT_EQ(p[1], (std::vector<int>{8, 8, 2, kMarked | 6, 30}));
}

// All three copies join the group, but (6, 6) shares neither x 5 nor y 5 with the start, so it
// gets no entry.
TEST_F(Group, PlayOptionTwoSchedulesOnlyTheStartsRowAndColumn) {
    m.write_u16(guest_globals::kPlayOption, 2);
    place(5, 5, 1);
    place(6, 5, 1);
    place(6, 6, 1);  // differs from the start in x and y
    EXPECT_EQ(collect(5, 5, 1, 0, 1, 1), 3u);
    EXPECT_EQ(placed(), (std::vector<std::vector<int>>{{5, 5, 1, kMarked | 6, 30}, {6, 5, 1, kMarked | 6, 36}}));
}

}  // namespace probes_and_groups_test
}  // namespace
