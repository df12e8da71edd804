#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "generated/testing/stand_ins.h"
#include "generated/text_and_menus/tests/text_menus_fixture.h"

using namespace vantorelium::testkit;
using namespace vantorelium::testkit::screen;

namespace entrant_setup_test {

namespace {

constexpr uint32_t kNames = 0x800E0784;
constexpr uint32_t kPorts = 0x800E07CC;
constexpr uint32_t kCharacters = 0x800E07D4;
constexpr uint32_t kNumbers = 0x800E07DC;
constexpr uint32_t kPair = 0x80102D00;
constexpr uint32_t kPhase = 0x800E1222;
constexpr uint32_t kCursor1 = 0x800E1224, kCursor2 = 0x800E1226;
constexpr uint32_t kGridPage = 0x800E13C0;
constexpr uint32_t kFrames = 0x800E1208;
constexpr uint32_t kRows = 0x80140000;

constexpr uint32_t kSave = 0x80065748, kLoadSave = 0x800657FC, kNextScreen = 0x80050BFC, kStats = 0x800905A4;
constexpr uint32_t kEffect = 0x8007D45C;

struct Services {
    StandIns s;
    uint32_t next = 0x80600000;
    Services() {
        auto loaded = [this](uint8_t* rdram, recomp_context* ctx) {
            const uint32_t at = next;
            next += 0x400;
            mem_write_u16(rdram, guest_addr(at), 16);
            mem_write_u16(rdram, guest_addr(at + 2), 16);
            mem_write_u16(rdram, guest_addr(at + 4), 0);
            ctx->gpr[reg::v0] = guest_addr(at);
        };
        for (uint32_t a : {0x8002A8B4u, 0x8002A0C0u, 0x8002A100u}) s.set(a, loaded);
        s.set(0x8002CF70, [this](uint8_t* rdram, recomp_context* ctx) {
            sw(rdram, lw(rdram, addiu(ctx->gpr[reg::sp], 0x10)), 0x100);
            ctx->gpr[reg::v0] = guest_addr(next);
            next += 0x400;
        });
        s.returns(0x8002D93C, 0);
        // The save loader: entrant 1 is called BOB, the others keep their default names.
        s.set(kLoadSave, [](uint8_t* rdram, recomp_context*) {
            for (uint32_t i = 0; i < 8; ++i) {
                std::string name = i == 1 ? "BOB" : "PLAYER " + std::to_string(i + 1);
                for (uint32_t c = 0; c < 9; ++c) {
                    mem_write_u8(rdram, guest_addr(kNames + 9 * i + c), c < name.size() ? name[c] : 0);
                }
            }
        });
        for (uint32_t a : {kSave, kNextScreen, kStats, kEffect, 0x8007F720u, 0x8007ACFCu, 0x8006F894u}) s.set(a);
    }
    std::vector<uint32_t> effects() const {
        std::vector<uint32_t> out;
        for (const auto& c : s.calls_of(kEffect)) out.push_back(c.a2);
        return out;
    }
};

void lay_screen(ListMachine& m, uint32_t entrants) {
    prepare_front_end(m);
    m.write_u32(0x801026B8, 0x80180000);
    m.write_u32(0x800E0B0C, entrants);
    const char* rows[18] = {"ABCDEFG", "HIJKLMN", "OPQRSTU", "VWXYZ", "01234", "56789", "!.,", "ABC", "\"-?)_",
                            "abcdefg", "hijklmn", "opqrstu", "vwxyz", "01234", "56789", "!.,", "abc", "\"-?)_"};
    for (uint32_t r = 0; r < 18; ++r) {
        m.write_cstring(kRows + 0x10 * r, rows[r]);
        m.write_u32(0x800E1160 + 4 * r, kRows + 0x10 * r);
    }
    for (uint32_t i = 0; i < 8; ++i) {
        m.write_u8(kPorts + i, 0xFF);
        m.write_u8(kCharacters + i, static_cast<uint8_t>(i % 7));
        m.write_u32(0x800E08B4 + 4 * i, 0x80150000);
    }
    m.write_cstring(0x80150000, "HERO");
    m.write_u8(kNumbers, 4);
    m.write_u8(kNumbers + 1, 99);
    m.write_u8(kNumbers + 2, 50);
    m.write_u16(0x800E122A, 0xFFFF);
    m.write_u16(0x800E1232, 0xFFFF);
    m.image(0x80500000, 8, 640, 2, 0xFF);  // font slot 0: every glyph 7 wide
    m.set_args({0x80500000});
    m.call(func_80038254);
}

// One frame with the given new presses per port; two retraces a frame.
void frame(ListMachine& m, std::vector<std::pair<int, uint32_t>> presses = {}) {
    for (uint32_t p = 0; p < 4; ++p) m.write_u32(0x800DFDD4 + 4 * p, 0);
    for (const auto& p : presses) m.write_u32(0x800DFDD4 + 4 * p.first, p.second);
    m.call(func_80044000);
    retrace_tick(m);
    retrace_tick(m);
    m.take();
    m.restart();
}

std::string name(ListMachine& m, uint32_t entrant) { return m.read_cstring(kNames + 9 * entrant, 9); }
int16_t cursor(ListMachine& m, uint32_t address) { return static_cast<int16_t>(m.read_u16(address)); }

void settle_in(ListMachine& m) {
    for (int i = 0; i < 60 && !(m.read_u32(kFrames) >= 60 && m.read_u16(kFadeLevel) > 0); ++i) frame(m);
    ASSERT_GT(m.read_u16(kFadeLevel), 0u);
}

}  // namespace

TEST(EntrantSetup, ThreeEntrantsThroughNamesCharactersNumbersAndTheHandOver) {
    Services services;
    ListMachine m;
    lay_screen(m, 3);
    const int64_t sp = m.gpr(reg::sp);
    frame(m);
    // Start-up: default names cleared, BOB kept, the grid's row 8 gap, both cursors at 0x44.
    EXPECT_EQ(name(m, 0), "");
    EXPECT_EQ(name(m, 1), "BOB");
    EXPECT_EQ(name(m, 2), "");
    EXPECT_EQ(m.read_cstring(kRows + 0x80), "\"- )_");
    EXPECT_EQ(m.read_cstring(kRows + 0x110), "\"- )_");
    EXPECT_EQ(m.read_u16(kPhase), 2u);
    EXPECT_EQ(cursor(m, kCursor1), 0x44);
    EXPECT_EQ(services.s.calls_of(0x8002A8B4).size(), 28u);
    settle_in(m);

    // Ports 1 and 2 press at once: the highest claims entrant 0 (and moves its cursor left onto
    // the delete key); next frame port 1 claims entrant 1 (right wraps to column 0).
    frame(m, {{1, 0x0200}, {2, 0x0200}});
    EXPECT_EQ(m.read_u8(kPorts), 2);
    EXPECT_EQ(cursor(m, kCursor1), 0x43);
    frame(m, {{1, 0x0100}});
    EXPECT_EQ(m.read_u8(kPorts + 1), 1);
    EXPECT_EQ(cursor(m, kCursor2), 0x40);

    // Entrant 0: down wraps to row 0 counted from the right (F), types F, left and E, up back to
    // the delete key (the gap is skipped), deletes E, then Start ends the name.
    frame(m, {{2, 0x0400}});
    EXPECT_EQ(cursor(m, kCursor1), 0x05);
    frame(m, {{2, 0x8000}});
    frame(m, {{2, 0x0200}});
    frame(m, {{2, 0x8000}});
    EXPECT_EQ(name(m, 0), "FE");
    frame(m, {{2, 0x0800}});
    EXPECT_EQ(cursor(m, kCursor1), 0x43);
    frame(m, {{2, 0x8000}});
    EXPECT_EQ(name(m, 0), "F");
    frame(m, {{2, 0x1000}});
    EXPECT_EQ(cursor(m, kCursor1), -1);
    // A finished entrant still toggles the grid page.
    m.write_u32(0x800DFDBC, 0x001A);
    m.write_u32(0x800DFDAC, 0);
    frame(m);
    m.write_u32(0x800DFDBC, 0);
    EXPECT_EQ(m.read_u32(kGridPage), 9u);
    // Entrant 1 ends at once: both done, characters next with their characters as cursors.
    frame(m, {{1, 0x1000}});
    EXPECT_EQ(m.read_u16(kPhase), 3u);
    EXPECT_EQ(cursor(m, kCursor1), 0);
    EXPECT_EQ(cursor(m, kCursor2), 1);

    // Characters: up from 0 wraps to 6, then confirm; the lower one moves down to 2.
    frame(m, {{2, 0x0800}});
    EXPECT_EQ(cursor(m, kCursor1), 6);
    frame(m, {{2, 0x8000}, {1, 0x0400}});
    frame(m, {{1, 0x2000}});
    EXPECT_EQ(m.read_u8(kCharacters), 6);
    EXPECT_EQ(m.read_u8(kCharacters + 1), 2);
    EXPECT_EQ(m.read_u16(kPhase), 1u);
    EXPECT_FALSE(services.s.calls_of(kStats).empty());

    // Numbers wrap: 4 - 1 gives 99, 99 + 1 gives 4; both confirm: the next pair's names.
    frame(m, {{2, 0x0200}, {1, 0x0100}});
    EXPECT_EQ(m.read_u8(kNumbers), 99);
    EXPECT_EQ(m.read_u8(kNumbers + 1), 4);
    frame(m, {{2, 0x8000}, {1, 0x8000}});
    EXPECT_EQ(m.read_u32(kPair), 2u);
    EXPECT_EQ(m.read_u16(kPhase), 2u);

    // Entrant 2 has no lower partner. Port 0 claims it; its B goes back to the previous pair's
    // numbers.
    frame(m, {{0, 0x4000}});
    EXPECT_EQ(m.read_u8(kPorts + 2), 0);
    EXPECT_EQ(m.read_u32(kPair), 0u);
    EXPECT_EQ(m.read_u16(kPhase), 1u);
    EXPECT_EQ(cursor(m, kCursor1), 99);
    frame(m, {{2, 0x8000}, {1, 0x8000}});
    EXPECT_EQ(m.read_u32(kPair), 2u);
    // An empty name ended with Start becomes the default name; the pair completes on its own.
    frame(m, {{0, 0x1000}});
    EXPECT_EQ(name(m, 2), "PLAYER 3");
    EXPECT_EQ(m.read_u16(kPhase), 3u);
    frame(m, {{0, 0x8000}});
    EXPECT_EQ(m.read_u16(kPhase), 1u);
    EXPECT_TRUE(services.s.calls_of(kSave).empty());
    frame(m, {{0, 0x8000}});
    // The hand-over: the save is written and the next screen takes over from the next frame.
    EXPECT_EQ(services.s.calls_of(kSave).size(), 1u);
    EXPECT_EQ(m.read_u16(0x800E122A), 0u);
    EXPECT_EQ(m.read_u16(0x800E1232), 0u);
    EXPECT_EQ(m.read_u32(kFrames), 0u);
    frame(m);
    EXPECT_EQ(services.s.calls_of(kNextScreen).size(), 1u);
    EXPECT_EQ(m.gpr(reg::sp), sp);
    // Sounds: the transition's fly-in 0, then moves 2, confirmations 3, back and delete 4.
    const std::vector<uint32_t> e = services.effects();
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0], 0u);
    EXPECT_EQ(e[1], 2u);
    EXPECT_EQ(std::count(e.begin(), e.end(), 4u), 2);
}

TEST(EntrantSetup, NameEntryRulesAndTheBackwardExit) {
    Services services;
    ListMachine m;
    lay_screen(m, 2);
    frame(m);
    settle_in(m);
    frame(m, {{0, 0x0400}});  // port 0 claims entrant 0; down to row 0
    ASSERT_EQ(m.read_u8(kPorts), 0);
    EXPECT_EQ(cursor(m, kCursor1), 0x06);  // column 4 of 5 counted from the right of 7
    // Seven characters: the seventh ends the entry; a further A changes nothing.
    for (int i = 0; i < 7; ++i) frame(m, {{0, 0x8000}});
    EXPECT_EQ(name(m, 0), "GGGGGGG");
    EXPECT_EQ(cursor(m, kCursor1), -1);
    // B reopens it; the delete key on an empty name only sounds.
    frame(m, {{0, 0x4000}});
    EXPECT_EQ(cursor(m, kCursor1), 0x44);
    EXPECT_EQ(name(m, 0), "GGGGGGG");
    // B again on the first pair leaves the screen backward once the transition is out.
    frame(m, {{0, 0x4000}});
    EXPECT_EQ(m.read_u16(kState), 5u);
    for (int i = 0; i < 60 && m.read_u16(kPhase) != 0xFFFF; ++i) frame(m);
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(kPhase)), -1);
    EXPECT_EQ(cursor(m, kCursor1), -1);
    EXPECT_EQ(services.s.calls_of(kSave).size(), 1u);
}

}  // namespace entrant_setup_test
