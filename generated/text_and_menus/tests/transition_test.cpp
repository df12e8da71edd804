/*
 * Runs the transition and backdrop routines on a simulated guest machine and checks the globals,
 * vertices and display-list commands they leave behind. Screens are opened through func_8003FC6C
 * and closed through func_8003FD78, while repeated calls of func_8003B800 with two clock ticks
 * after each play the animation. Phase changes are recognised by the state halfword and by list
 * length, since the snapshot, the cover and the pieces each add a fixed number of commands. Other
 * cases write the guest globals directly to reach a single point in time without playing up to it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "generated/testing/stand_ins.h"

#include "generated/text_and_menus/tests/text_menus_fixture.h"

using namespace vantorelium::testkit;
using namespace vantorelium::testkit::screen;

namespace {

constexpr uint32_t kSnapshotCopy = 0x8006F894;
constexpr uint32_t kEffect = 0x8007D45C;

// Needs nine colours: four go into the argument registers and five into the stack words at 0x10 to
// 0x20, the layout func_8003FC6C reads.
void start_screen(ListMachine& m, std::vector<uint32_t> colours) {
    m.set_args({colours[0], colours[1], colours[2], colours[3]});
    for (uint32_t i = 0; i < 5; ++i) m.set_stack_word(0x10 + 4 * i, colours[4 + i]);
    m.call(func_8003FC6C);
}

// One frame of a screen at one call per two retraces: the transition's step and drawing.
std::vector<Command> frame(ListMachine& m) {
    // The ticks come after the call, so the next frame sees a clock 2 higher. The list is taken
    // before the restart because restart moves both the head and the mark back.
    m.call(func_8003B800);
    retrace_tick(m);
    retrace_tick(m);
    const std::vector<Command> list = m.take();
    m.restart();
    return list;
}

int count_of(const std::vector<Command>& list, uint32_t w0) {
    int n = 0;
    for (const Command& c : list) n += c.first == w0;
    return n;
}

// Pieces are stored column by column, 7 to a column, so the centre piece k = 4, j = 3 is entry 31.
int32_t depth(ListMachine& m, int k, int j) { return static_cast<int32_t>(m.read_u32(0x800DFF2C + 4 * (7 * k + j))); }

}  // namespace

TEST(ScreenTransition, FlyInCoverFlyOutIdle) {
    StandIns stand_ins;
    stand_ins.set(kSnapshotCopy);
    stand_ins.set(kEffect);
    ListMachine m;
    prepare_front_end(m);
    // An arbitrary old clock value. Leaving state 0 must reset the clock to 1, otherwise the first
    // frame would already be past step 40 and at level 255.
    m.write_u32(kClock, 5000);
    const int64_t sp = m.gpr(reg::sp);
    start_screen(m, {300, 20, 30, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(stand_ins.calls_of(kSnapshotCopy).size(), 1u);
    EXPECT_EQ(m.read_u16(kState), 4u);
    EXPECT_EQ(m.read_u8(0x800DFF0A), 44);  // 300's low byte
    EXPECT_EQ(m.read_u8(0x800DFECF), 0x30);
    EXPECT_EQ(m.read_u8(0x800DFEF7), 0);
    EXPECT_EQ(m.read_u32(0x800E1208), 1u);
    EXPECT_EQ(m.read_u32(kScreenRetraces), 1u);
    EXPECT_EQ(m.read_u16(kFadeTarget), 255u);
    EXPECT_EQ(m.gpr(reg::sp), sp);

    // The first frame restarts the clock: level 0, the snapshot and the pieces; the fly-in sound.
    auto list = frame(m);
    // 460 commands are the snapshot and 443 the pieces: 14 of setup, 7 bands of 61 and 2 at the
    // end. At level 0 the cover adds none.
    EXPECT_EQ(list.size(), 460u + 443u);
    ASSERT_EQ(stand_ins.calls_of(kEffect).size(), 1u);
    EXPECT_EQ(stand_ins.calls_of(kEffect)[0].a0, 0x8010B358u);
    EXPECT_EQ(stand_ins.calls_of(kEffect)[0].a1, 0x800E2818u);
    EXPECT_EQ(stand_ins.calls_of(kEffect)[0].a2, 0u);
    EXPECT_EQ(m.read_u16(kLevel), 0u);
    // The centre piece lands after 20 steps, the corners after 40; then the state is covered.
    int calls = 1;
    while (m.read_u16(kState) == 4 && calls < 60) {
        list = frame(m);
        ++calls;
        if (calls == 21) {
            EXPECT_EQ(depth(m, 4, 3), 0);
            EXPECT_NE(depth(m, 0, 0), 0);
        }
    }
    // The corners use up their 40 steps in calls 1 to 40. Call 41 is the first to find no piece
    // with steps left, and it changes the state.
    EXPECT_EQ(calls, 41);
    EXPECT_EQ(list.size(), 130u + 443u);  // level 255: no snapshot
    list = frame(m);
    EXPECT_EQ(m.read_u16(kState), 1u);
    // Entering state 1 resets the pieces but still draws them, so the length stays at 130 for the
    // cover plus 443.
    EXPECT_EQ(list.size(), 130u + 443u);
    // The pieces' block of band 3, step 8, carries the flat flag.
    EXPECT_EQ(count_of(list, 0xBF000000), 7 * 18);

    m.call(func_8003FD78);
    EXPECT_EQ(m.read_u16(kState), 5u);
    EXPECT_EQ(m.read_u8(0x800DFECF), 0);
    calls = 0;
    while (m.read_u16(kState) == 5 && calls < 60) {
        list = frame(m);
        ++calls;
    }
    // Waiting counts towards a piece's 40 steps on the way out, so this phase too takes 40 calls
    // and a settling one.
    EXPECT_EQ(calls, 41);
    ASSERT_EQ(stand_ins.calls_of(kEffect).size(), 2u);
    EXPECT_EQ(stand_ins.calls_of(kEffect)[1].a2, 1u);
    EXPECT_EQ(list.size(), 460u + 443u);  // the settling call still draws the pieces
    list = frame(m);
    EXPECT_EQ(list.size(), 460u);  // idle: the snapshot only
    EXPECT_EQ(m.gpr(reg::sp), sp);
}

TEST(ScreenTransition, LevelTableAndSilentBlackFlyIn) {
    StandIns stand_ins;
    stand_ins.set(kSnapshotCopy);
    stand_ins.set(kEffect);
    struct Case {
        uint16_t state;
        uint32_t d;
        uint16_t level;
    };
    // With state and last state equal and 0x800DFF20 set to 100, d is exactly the clock's lead
    // over 100. At d = 39 the product 255 * 39 / 40 truncates to 248, and the fly-out gives 255 -
    // 248 = 7.
    for (const Case c : {Case{4, 39, 248}, Case{5, 39, 7}, Case{4, 40, 255}, Case{5, 40, 0}, Case{1, 3, 255}, Case{0, 3, 0}}) {
        ListMachine m;
        prepare_front_end(m);
        m.write_u16(kState, c.state);
        m.write_u16(kLastState, c.state);
        m.write_u32(0x800DFF20, 100);
        m.write_u32(kClock, 100 + c.d);
        m.call(func_8003B800);
        EXPECT_EQ(m.read_u16(kLevel), c.level) << c.state << " " << c.d;
    }
    EXPECT_TRUE(stand_ins.calls_of(kEffect).empty());

    ListMachine m;
    prepare_front_end(m);
    // All three transition colour bytes are 0, which is the condition that keeps the fly-in
    // silent.
    start_screen(m, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    m.call(func_8003B800);
    EXPECT_TRUE(stand_ins.calls_of(kEffect).empty());

    // Missing pictures with the state unchanged: nothing changes, nothing is appended.
    ListMachine idle;
    // The picture pointers stay 0 here because prepare_front_end is not called, so the routine
    // returns before drawing and only its saved return address is written.
    idle.write_u16(kState, 1);
    idle.write_u16(kLastState, 1);
    idle.snapshot();
    idle.call(func_8003B800);
    const uint32_t sp = static_cast<uint32_t>(idle.gpr(reg::sp));
    EXPECT_TRUE(idle.only_changed({{sp - 0x30, sp}}));  // its own stack frame
}

TEST(ScreenTransition, PhaseStartersAndTheVertexGrid) {
    ListMachine m;
    prepare_front_end(m);
    m.call(func_8003DFAC);
    struct Piece {
        int k, j;
        int32_t depth, speed;
        uint16_t frames;
    };
    // The columns are k, j, start depth, speed and steps. A piece with n steps starts at 59 * n(n
    // + 1) / 2: 210 for 20 steps, 276 for 23 and 820 for 40.
    for (const Piece p : {Piece{4, 3, 59 * 210, -59 * 20, 20}, Piece{0, 0, 59 * 820, -59 * 40, 40}, Piece{4, 2, 59 * 276, -59 * 23, 23}}) {
        EXPECT_EQ(depth(m, p.k, p.j), p.depth);
        EXPECT_EQ(static_cast<int32_t>(m.read_u32(0x800E0028 + 4 * (7 * p.k + p.j))), p.speed);
        EXPECT_EQ(m.read_u16(0x800E0220 + 2 * (7 * p.k + p.j)), p.frames);
    }
    m.call(func_8003E1A0);
    const uint16_t delays[] = {20, 17, 14, 11, 9, 6, 3, 0};
    // Walks one piece for each grid distance from 0 to 7. Distance 5, for example, is k = 0, j =
    // 2, which waits (40 - 200 / 7) / 2 = 6 steps.
    for (int d = 0; d <= 7; ++d) {
        // Piece k = 4 - d on band 3 (d <= 4) or k = 0 with j = d - 4 ... the table's distances.
        const int k = d <= 4 ? 4 - d : 0, j = d <= 4 ? 3 : 3 - (d - 4);
        EXPECT_EQ(m.read_u16(0x800E029E + 2 * (7 * k + j)), delays[d]) << d;
        EXPECT_EQ(depth(m, k, j), 0);
        EXPECT_EQ(m.read_u16(0x800E0220 + 2 * (7 * k + j)), 40u);
    }
    m.call(func_8003DE98);
    for (int p = 0; p < 63; ++p) EXPECT_EQ(m.read_u16(0x800E029E + 2 * p), 0u);

    m.snapshot();
    m.call(func_8003D838);
    // Piece 3 of band 2, right-top corner: x = 285 + 89 - 425, y = 190 + 89 - 330, s = 1024 + 959, t = 0.
    const uint32_t v = kVertexScratch + 576 * 2 + 64 * 3 + 16 * 3;
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(v)), -51);
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(v + 2)), -51);
    EXPECT_EQ(m.read_u16(v + 8), 1983u);
    EXPECT_EQ(m.read_u16(v + 10), 0u);
    EXPECT_TRUE(m.only_changed({{kVertexScratch, kVertexScratch + 4032}}));
}

TEST(ScreenColours, ColoursSnapshotBlank) {
    ListMachine m;
    prepare_front_end(m);
    // Marker values in the two alpha bytes, which func_8003FB04 has to leave alone; setting alpha
    // is left to its caller.
    m.write_u8(0x800DFECF, 0x11);
    m.write_u8(0x800DFEF7, 0x22);
    m.set_args({300, 2, 3, 4});
    for (uint32_t i = 0; i < 5; ++i) m.set_stack_word(0x10 + 4 * i, 5 + i);
    m.snapshot();
    m.call(func_8003FB04);
    EXPECT_EQ(m.read_bytes(0x800DFF0A, 4), (std::vector<uint8_t>{44, 2, 3, 255}));
    for (uint32_t base : {0x800DFECCu, 0x800DFEF4u, 0x800DFED4u}) {
        EXPECT_EQ(m.read_u8(base), 4);
        EXPECT_EQ(m.read_u8(base + 1), 5);
        EXPECT_EQ(m.read_u8(base + 2), 6);
        EXPECT_EQ(m.read_u8(base + 4), 7);
        EXPECT_EQ(m.read_u8(base + 6), 9);
    }
    EXPECT_EQ(m.read_u8(0x800DFECF), 0x11);
    EXPECT_EQ(m.read_u8(0x800DFEF7), 0x22);
    const uint32_t sp = static_cast<uint32_t>(m.gpr(reg::sp));
    // The first range spans the target colours and the start colours, which lie next to each
    // other. The last one allows for the five incoming stack words.
    EXPECT_TRUE(m.only_changed({{0x800DFECC, 0x800DFEDC}, {0x800DFEF4, 0x800DFEFC}, {0x800DFF0A, 0x800DFF0E}, {sp + 0x10, sp + 0x24}}));

    m.call(func_8003F8D8);
    // The second FF10013F command carries the address prepare_front_end stored at 0x80270000 +
    // 0x1910, 0x80380000 - 0x40000, so the list does not end with the snapshot buffer still
    // selected.
    EXPECT_EQ(m.take(), (std::vector<Command>{{0xFF10013F, kSnapshot},
                                              {0xBB000000, 0},
                                              {0xBA001402, 0x00300000},
                                              {0xF7000000, 0x00010001},
                                              {0xB900031D, 0},
                                              {0xF64FC3BC, 0},
                                              {0xE7000000, 0},
                                              {0xFF10013F, 0x80340000},
                                              {0xFCFFFFFF, 0xFFFE793C},
                                              {0xBA001402, 0}}));
}

TEST(Backdrop, FadeScrollAndDrawing) {
    ListMachine m;
    prepare_front_end(m);
    // Nothing at all without every texture.
    m.write_u32(0x800DFEC8, 0);
    // With this alpha non-zero, the zeroed seventh texture pointer is what has to stop the
    // routine.
    m.write_u8(0x800DFECF, 0x30);
    m.snapshot();
    m.call(func_80038A88);
    EXPECT_TRUE(m.only_changed({}));
    prepare_front_end(m);

    // A target alpha of 0 arms the fade but draws nothing and leaves the scroll.
    m.write_u8(0x800DFECF, 0x30);
    // One zero alpha out of the two is enough to suppress drawing. The fade is still armed,
    // because the targets differ from the colours in effect, which are all 0.
    m.write_u8(0x800DFED3, 0);
    m.call(func_80038A88);
    EXPECT_EQ(m.read_u32(kBackdropFadeCount), 40u);
    EXPECT_TRUE(m.take().empty());
    EXPECT_EQ(m.read_u32(0x800DFEEC), 0u);

    // Targets equal to the colours in effect: count cleared, start bytes follow.
    for (uint32_t i = 0; i < 8; ++i) {
        m.write_u8(kMenuLightColours + i, static_cast<uint8_t>(0x30 + i));
        m.write_u8(kLightColoursOut + i, static_cast<uint8_t>(0x30 + i));
    }
    m.write_u32(0x800DFEDC, 100);
    m.write_u32(0x800DFEE0, 50);
    m.write_u32(0x800DFEE4, 6);
    m.write_u32(kBackdropClock, 80);
    m.write_u32(0x800DFEEC, 0);
    m.call(func_80038A88);
    EXPECT_EQ(m.read_u32(kBackdropFadeCount), 0u);
    EXPECT_EQ(m.read_u8(kBackdropStart + 5), 0x35);
    const auto list = m.take();
    // 13 commands of setup, 14 tiles of 11 commands each and a closing one. That is why the second
    // tile's commands start at index 24.
    ASSERT_EQ(list.size(), 168u);
    // Scroll: 100 - 80 = 20 and 50 - 80 = -30 run the loop once: 1364, 290, texture 0.
    EXPECT_EQ(m.read_u32(0x800DFEDC), 1364u);
    EXPECT_EQ(m.read_u32(0x800DFEE0), 290u);
    EXPECT_EQ(m.read_u32(0x800DFEE4), 0u);
    // Tile vertices start 4032 bytes into the scratch, right behind the transition's 63 pieces of
    // 64 bytes, so both can be drawn in one frame.
    EXPECT_EQ(list[13], Command(0x04300040, kVertexScratch + 4032));
    EXPECT_EQ(list[14], Command(0xFD10002B, 0x80340000));
    EXPECT_EQ(list[24], Command(0x04300040, kVertexScratch + 4032 + 64));
    EXPECT_EQ(list[25], Command(0xFD10002B, 0x80341000));
    EXPECT_EQ(list[167], Command(0xBB000000, 0));
    // Tile 0 at X = 1364: corner 1 (right-bottom) x = 1364 + 703 - 3200, y = 1920 - 290, and the
    // gradient colour.
    const uint32_t corner = kVertexScratch + 4032 + 16;
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(corner)), 1364 + 703 - 3200);
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(corner + 2)), 1920 - 290);
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(corner + 4)), -4000);
    // Blends red from 0x30 to 0x34 across 6080 units: 48 + 4 * 1364 / 6080 is 48.9, which
    // truncates to 48.
    EXPECT_EQ(m.read_u8(corner + 12), ((6080 - 1364) * 0x30 + 1364 * 0x34) / 6080);

    // A second draw in the same retrace does not move the tiles.
    const auto vertices = m.read_bytes(kVertexScratch + 4032, 896);
    m.call(func_80038A88);
    EXPECT_EQ(m.read_bytes(kVertexScratch + 4032, 896), vertices);
    m.take();
    // An hour later the chain goes on seamlessly.
    m.write_u32(kBackdropClock, 80 + 216000);
    m.call(func_80038A88);
    const int32_t x = static_cast<int32_t>(m.read_u32(0x800DFEDC)), y = static_cast<int32_t>(m.read_u32(0x800DFEE0));
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 6080);
    EXPECT_GE(y, 0);
    EXPECT_LT(y, 320);
    EXPECT_EQ(m.read_u32(0x800DFEE4), (0u + 675) % 7);
}

TEST(Backdrop, ColoursFadeOverFortyRetraces) {
    ListMachine m;
    prepare_front_end(m);
    for (uint32_t i = 0; i < 8; ++i) {
        m.write_u8(kMenuLightColours + i, 0x30);
        m.write_u8(kLightColoursOut + i, 0x30);
    }
    // This first call, with targets and colours equal, copies 0x30 into the start bytes. Without
    // it the fade would begin from 0 and be at 0x40 halfway instead of 0x58.
    m.call(func_80038A88);
    m.write_u8(kMenuLightColours, 0x80);  // colour 1 red changes
    m.call(func_80038A88);
    EXPECT_EQ(m.read_u32(kBackdropFadeCount), 40u);
    for (int r = 0; r < 20; ++r) retrace_tick(m);
    EXPECT_EQ(m.read_u8(kLightColoursOut), (0x80 * 20 + 0x30 * 20) / 40);
    for (int r = 0; r < 20; ++r) retrace_tick(m);
    EXPECT_EQ(m.read_u8(kLightColoursOut), 0x80);
}
