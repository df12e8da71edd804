#include <gtest/gtest.h>

#include <array>

#include "generated/gameplay_field/tests/field_test_support.h"
#include "generated/testing/guest_machine.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;


namespace {

constexpr uint32_t kDebugPrint = 0x80029760;

// Pointer word, player 1 value, player 2 value, saved copy.
struct Pointer {
    uint32_t word, player1, player2, saved;
};
constexpr std::array<Pointer, 8> kPointers = {{
    {0x8013DD00, 0x80110220, 0x80113488, 0x8013DD04},
    {0x800E44E4, 0x801270F0, 0x8015D988, 0x800E44E8},
    {0x800E44D0, 0x80116BF0, 0x8014D268, 0x8015D76C},
    {0x800E44D4, 0x8011B4F0, 0x8015AD68, 0x8015D774},
    {0x800E44C8, 0x801166F0, 0x8014CD58, 0x8014D258},
    {0x800E44CC, 0x80116770, 0x8014CDD8, 0x8014D25C},
    {0x800E44D8, 0x8011D9F0, 0x80151B68, 0x8015D978},
    {0x800E44DC, 0x80126BF0, 0x8015D268, 0x800E44E0},
}};

// Each save word is listed on its own because some lie far from their pointer: 0x800E44D0 is saved
// at 0x8015D76C.
std::vector<GuestRange> pointer_and_save_words() {
    std::vector<GuestRange> out;
    for (const auto& p : kPointers) {
        out.push_back({p.word, p.word + 4});
        out.push_back({p.saved, p.saved + 4});
    }
    return out;
}

struct SwitchBench {
    SwitchBench() {
        stand_ins.set(kDebugPrint);
        for (const auto& p : kPointers) {
            m.write_u32(p.word, p.player1);
            // Junk in the save words, so expect_saved can pass only after a select has written
            // them.
            m.write_u32(p.saved, 0xDEADBEEF);
        }
    }
    void select(uint32_t a0) {
        m.set_args({a0});
        m.call(func_800AF09C);
    }
    void restore() { m.call(func_800AF294); }
    void expect_current(int player) const {
        for (const auto& p : kPointers) {
            EXPECT_EQ(m.read_u32(p.word), player == 1 ? p.player1 : p.player2) << std::hex << p.word;
        }
    }
    void expect_saved(int player) const {
        for (const auto& p : kPointers) {
            EXPECT_EQ(m.read_u32(p.saved), player == 1 ? p.player1 : p.player2) << std::hex << p.saved;
        }
    }
    ::testing::AssertionResult only_switch_words_changed() const {
        return field_tests::changes_within(m, pointer_and_save_words());
    }

    GuestMachine m;
    StandIns stand_ins;
};

TEST(PlayerSwitch, SelectTwoThenRestoreGoesBackToPlayerOne) {
    SwitchBench b;
    b.m.snapshot();
    b.select(2);
    b.expect_current(2);
    b.expect_saved(1);
    b.restore();
    b.expect_current(1);
    b.expect_saved(1);
    EXPECT_TRUE(b.only_switch_words_changed());
    EXPECT_TRUE(b.stand_ins.calls_of(kDebugPrint).empty());
}

TEST(PlayerSwitch, PlayerValueIsTheSignedLowHalfword) {
    struct Case {
        const char* label;
        uint32_t a0;
        int start;
        int expected;  // player current afterwards
        bool prints;
    };
    // An argument of -1 installs player 1 and prints a message. 0 and 3 leave the pointers alone
    // without printing, yet still overwrite the saves.
    const Case cases[] = {
        {"0x00010002 is 2", 0x00010002, 1, 2, false},
        {"0x0000FFFF is -1, read as 1", 0x0000FFFF, 2, 1, true},
        {"0 selects nothing", 0, 2, 2, false},
        {"3 selects nothing", 3, 1, 1, false},
        {"0x00020001 is 1", 0x00020001, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SwitchBench b;
        // The bench starts with player 1 current, so the cases that start from 2 need the pointers
        // rewritten before the select.
        for (const auto& p : kPointers) b.m.write_u32(p.word, c.start == 1 ? p.player1 : p.player2);
        b.select(c.a0);
        b.expect_current(c.expected);
        // The save set is always overwritten with the set that was current.
        b.expect_saved(c.start);
        const auto prints = b.stand_ins.calls_of(kDebugPrint);
        ASSERT_EQ(prints.size(), c.prints ? 1u : 0u);
        if (c.prints) {
            EXPECT_EQ(prints[0].a0, 0x800F0830u);
        }
    }
}

TEST(PlayerSwitch, SelectionsDoNotNest) {
    SwitchBench b;
    b.select(2);
    b.select(1);  // saves player 2's set over player 1's
    b.restore();
    b.expect_current(2);
    // A restore leaves the save words as they are, so a second one installs the same set again.
    b.restore();
    b.expect_current(2);
    b.expect_saved(2);
}

TEST(PlayerSwitch, RestoreReinstallsWhatTheLastSelectSaved) {
    SwitchBench b;
    b.select(2);
    b.restore();
    // Player 1 is current again after the restore, so this select saves player 1's set once more.
    b.select(2);
    b.expect_current(2);
    // Another routine switches pointers by hand; a restore still brings back the saved set.
    b.m.write_u32(kPointers[0].word, 0x80000400);
    b.restore();
    // 0x80000400 belongs to neither player, so the first pointer matches here only if the restore
    // rewrote it.
    b.expect_current(1);
}

}  // namespace
