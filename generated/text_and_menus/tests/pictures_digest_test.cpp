/*
 * Calls single guest functions on a ListMachine and checks what they leave behind: the graphics
 * commands for full-screen pictures, the controller words worked out from two ports' buttons, and
 * the port given to each entrant. A test seeds registers and memory, makes the call, then reads
 * memory back or takes the command list. What a function remembers between calls sits in the
 * machine's memory, so tests that depend on history keep one machine across frames, while the
 * table tests build a new one for each case.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/text_and_menus/tests/text_menus_fixture.h"

using namespace vantorelium::testkit;

namespace {

constexpr uint32_t kPicture = 0x80300000;

// Stands for one frame: both ports' button words are rewritten before the call, so a button left
// out counts as let go. Repeat timing carries over in the machine, so a run of frames must use the
// same one.
void run_digest(ListMachine& m, uint16_t port0, uint16_t port1 = 0) {
    m.write_u16(0x800DFD68, port0);
    m.write_u16(0x800DFD6C, port1);
    m.call(func_8003E724);
}

}  // namespace

TEST(FullScreenPictures, CommandCountsTilesAndRenderModes) {
    ListMachine m;
    m.snapshot();
    m.set_gpr(reg::a0, kPicture);
    m.call(func_80039854);
    const auto copy = m.take();
    // 460 is 15 opening commands, 40 tiles of 11 and 5 closing ones: the 320 × 240 picture is cut
    // into 5 columns and 8 rows of 64 × 30. The check must stop the test on failure, because the
    // indexing below would run past a shorter list.
    ASSERT_EQ(copy.size(), 460u);
    EXPECT_EQ(copy[1], Command(0xBA001402, 0x00200000));
    // First tile: texels (0, 0)-(63, 29) drawn at (0, 0)-(63.75, 29.75).
    EXPECT_EQ(copy[15], Command(0xFD10013F, kPicture));
    // Coordinates are written in quarters: texel 63 becomes 252 and 29 becomes 116, while the
    // rectangle's edge at 63.75 becomes 255.
    EXPECT_EQ(copy[18], Command(0xF4000000, 0x07000000 | (252u << 12) | 116u));
    EXPECT_EQ(copy[23], Command(0xE4000000 | (255u << 12) | 119u, 0u));
    EXPECT_EQ(copy[25], Command(0xB3000000, 0x10000400));
    // Last tile: (256, 210)-(319, 239) at (256, 210)-(319.75, 239.75).
    EXPECT_EQ(copy[15 + 39 * 11 + 3], Command(0xF4000000 | (1024u << 12) | 840u, 0x07000000 | (1276u << 12) | 956u));
    EXPECT_EQ(copy[15 + 39 * 11 + 8], Command(0xE4000000 | (1279u << 12) | 959u, (1024u << 12) | 840u));
    EXPECT_EQ(copy[456], Command(0xBA001402, 0));
    EXPECT_TRUE(m.only_changed({m.list_range(), {ListMachine::kHead, ListMachine::kHead + 4}}));

    struct Case {
        uint32_t alpha;
        size_t count;
        uint32_t render_mode;
    };
    // Alpha picks the path: 255 and 128 give equally long lists with different render modes, and 0
    // must emit no command at all.
    for (const Case c : {Case{255, 460, 0x0F0A4000}, Case{128, 460, 0x00504240}, Case{0, 0, 0}}) {
        m.set_args({kPicture, 10, 20, 30});
        // The fifth argument goes on the stack at offset 0x10, after the four passed in registers.
        m.set_stack_word(0x10, c.alpha);
        m.call(func_8003A900);
        const auto tinted = m.take();
        ASSERT_EQ(tinted.size(), c.count) << c.alpha;
        if (c.count == 0) continue;
        EXPECT_EQ(tinted[3], Command(0xFA000000, 0x0A141E00 | c.alpha));
        EXPECT_EQ(tinted[4], Command(0xB900031D, c.render_mode));
        EXPECT_EQ(tinted[26], Command(0xB3000000, 0x04000400));
    }

    m.write_u32(0x800DFEFC, 0x80310000);
    m.set_args({255, 255, 255, 200});
    m.call(func_8003A06C);
    const auto doubled = m.take();
    // Ten tiles of 11 commands, 5 across and 2 down, each 32 × 60 texels shown at double size,
    // plus 20 other commands. Row 1 begins at tile 5, so tile (1, 1) is number 6 and starts at 16
    // + 6 × 11 = 82.
    ASSERT_EQ(doubled.size(), 130u);
    EXPECT_EQ(doubled[15], Command(0xF5682000, 0x00080200));
    // Tile (1, 1): texels (32, 60)-(63, 119) at (64, 120)-(127.75, 239.75), steps 0.5.
    const size_t t = 16 + 6 * 11;
    EXPECT_EQ(doubled[t], Command(0xFD68009F, 0x80310000));
    EXPECT_EQ(doubled[t + 3], Command(0xF4000000 | (128u << 12) | 240u, 0x07000000 | (252u << 12) | 476u));
    EXPECT_EQ(doubled[t + 7], Command(0xF2000000, 0x003E0760));
    EXPECT_EQ(doubled[t + 8], Command(0xE4000000 | (511u << 12) | 959u, (256u << 12) | 480u));
    EXPECT_EQ(doubled[t + 10], Command(0xB3000000, 0x02000200));
    m.set_args({255, 255, 255, 0});
    m.call(func_8003A06C);
    EXPECT_TRUE(m.take().empty());
}

TEST(ControllerDigest, HeldDirectionRepeatsAndFlashesItsArrow) {
    ListMachine m;
    std::vector<int> presses, releases, brightness;
    for (int frame = 0; frame < 24; ++frame) {
        run_digest(m, frame < 20 ? 0x0800 : 0);
        if (m.read_u32(0x800DFD98) & 0x0800) presses.push_back(frame);
        if (m.read_u32(0x800DFD94) & 0x0800) releases.push_back(frame);
        brightness.push_back(m.read_u8(0x800E13A8));
        EXPECT_EQ(m.read_u32(0x800DFDD4), m.read_u32(0x800DFD98)) << frame;  // port 0 alone
    }
    // A held direction counts as pressed at once, again after 12 frames, and then every second
    // frame until it is let go at frame 20.
    EXPECT_EQ(presses, (std::vector<int>{0, 12, 14, 16, 18}));
    EXPECT_EQ(releases, (std::vector<int>{20}));
    for (int frame = 0; frame < 24; ++frame) {
        // Each reported press holds the arrow at 140 for four frames, so the press at 0 covers 0
        // to 3. From 12 on the repeats come sooner than that and their spans join; the last, at
        // 18, runs through 21.
        const bool flash = frame <= 3 || (frame >= 12 && frame <= 21);
        EXPECT_EQ(brightness[frame], flash ? 140 : 255) << frame;
    }
    EXPECT_EQ(m.read_u16(0x800DFD48), 5400u);
}

TEST(ControllerDigest, PortsCombineAndOtherButtonsDoNotRepeat) {
    ListMachine m;
    for (int frame = 0; frame < 16; ++frame) {
        run_digest(m, 0x8000 | 0x0100, 0x0100);
        const uint32_t pressed = m.read_u32(0x800DFD98);
        EXPECT_EQ((pressed & 0x8000) != 0, frame == 0) << frame;
        EXPECT_EQ(m.read_u32(0x800DFD90), 0x8100u);
        EXPECT_EQ(m.read_u32(0x800DFDD8) & 0x0100, m.read_u32(0x800DFDD4) & 0x0100) << frame;  // each port repeats alike
    }
    // Port 1's own held word must not pick up the 0x8000 that port 0 adds to the combined word.
    EXPECT_EQ(m.read_u32(0x800DFDB8), 0x0100u);
}

TEST(ControllerDigest, BlinkAlphaFollowsTheWave) {
    struct Case {
        int32_t frames;
        int16_t level;
        uint8_t alpha;
    };
    // The wave has come round again after 32 frames: 47 is 32 + 15, and gives half of 90 just as
    // 15 gives half of 240.
    const Case cases[] = {{0, 240, 240}, {15, 240, 120}, {16, 240, 128}, {31, 240, 240}, {0, 0, 0}, {47, 90, 45}};
    for (const Case& c : cases) {
        ListMachine m;
        m.write_u32(0x800E1208, static_cast<uint32_t>(c.frames));
        m.write_u16(0x800E1202, static_cast<uint16_t>(c.level));
        m.call(func_8003E724);
        EXPECT_EQ(m.read_u8(0x80102698), c.alpha) << c.frames << " " << c.level;
    }
}

TEST(PortAssignment, Table) {
    struct Case {
        const char* name;
        uint8_t mask;
        std::vector<std::pair<int, uint32_t>> presses;  // port, buttons pressed
        recomp_func_t fn;
        std::vector<int8_t> ports;                      // entrant ports after
    };
    const std::vector<Case> cases = {
        {"first player: A on port 1", 0b1110, {{1, 0x8000}}, func_8003E460, {1, 9, 9, 9, 9, 9, 9, 9}},
        {"first player: highest press wins", 0b1111, {{1, 0x1000}, {2, 0x2000}}, func_8003E460, {2, 9, 9, 9, 9, 9, 9, 9}},
        {"first player: lowest present", 0b0001, {}, func_8003E460, {0, 9, 9, 9, 9, 9, 9, 9}},
        {"first player: B does not count", 0b0100, {{3, 0x4000}}, func_8003E460, {2, 9, 9, 9, 9, 9, 9, 9}},
        {"in turn: four ports", 0b1111, {}, func_8003E5F4, {0, 1, 2, 3, 0, 1, 2, 3}},
        {"in turn: ports 1 and 3", 0b1010, {}, func_8003E5F4, {1, 3, 1, 3, 1, 3, 1, 3}},
        {"in turn: one port changes nothing", 0b0100, {}, func_8003E5F4, {9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        ListMachine m;
        // 9 is no port number, so entries the function leaves alone stay recognisable.
        for (uint32_t i = 0; i < 8; ++i) m.write_u8(0x800E07CC + i, 9);
        m.write_u8(0x800DF770, c.mask);
        for (const auto& p : c.presses) m.write_u32(0x800DFDD4 + 4 * p.first, p.second);
        m.call(c.fn);
        std::vector<int8_t> got;
        for (uint32_t i = 0; i < 8; ++i) got.push_back(static_cast<int8_t>(m.read_u8(0x800E07CC + i)));
        EXPECT_EQ(got, c.ports) << c.name;
    }
    for (uint8_t mask : {0, 1, 2, 4, 8, 3, 5, 10, 15}) {
        ListMachine m;
        m.write_u8(0x800DF770, mask);
        m.call(func_8003E590);
        // The result is 1 when at most one port is present, and that includes none.
        EXPECT_EQ(m.gpr(reg::v0), (mask == 0 || mask == 1 || mask == 2 || mask == 4 || mask == 8) ? 1 : 0) << int(mask);
    }
}

TEST(PortAssignment, ConflictMovesToTheNextPresentPort) {
    ListMachine m;
    m.write_u32(0x800E0B10, 0);
    m.write_u32(0x800E0B14, 1);
    m.write_u8(0x800E07CC, 1);
    m.write_u8(0x800E07CD, 1);
    // Ports 0, 1 and 3 are present. Both entrants hold port 1, so the second one moves on, passes
    // the absent port 2 and lands on 3.
    m.write_u8(0x800DF770, 0b1011);
    m.snapshot();
    m.set_gpr(reg::a0, 1);
    m.call(func_8003E698);
    EXPECT_EQ(m.read_u8(0x800E07CD), 3);
    EXPECT_TRUE(m.only_changed({{0x800E07CD, 0x800E07CE}}));
    m.call(func_8003E698);  // now different: nothing
    EXPECT_EQ(m.read_u8(0x800E07CD), 3);
    m.write_u8(0x800E07CD, 1);
    // With no port present the search has nowhere to go; it must still end and leave the conflict
    // as it is.
    m.write_u8(0x800DF770, 0);
    m.call(func_8003E698);
    EXPECT_EQ(m.read_u8(0x800E07CD), 1);
}
