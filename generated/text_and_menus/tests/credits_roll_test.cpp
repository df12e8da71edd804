#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "generated/testing/stand_ins.h"
#include "generated/text_and_menus/tests/text_menus_fixture.h"

using namespace vantorelium::testkit;
using namespace vantorelium::testkit::screen;

namespace credits_roll_test {

namespace {

constexpr uint32_t kRollLine = 0x800E122E;
constexpr uint32_t kRollStart = 0x800E1214;
constexpr uint32_t kRollEnd = 0x800E1218;
constexpr uint32_t kBlockX = 0x80102B18;
constexpr uint32_t kBlockY = 0x80102B1C;
constexpr uint32_t kFrames = 0x800E1208;
constexpr uint32_t kPlayer1 = 0x80107290;
constexpr uint32_t kPlayer2 = 0x80108828;
constexpr uint32_t kFont = 0x80500000;
constexpr uint32_t kTexts = 0x80120000;

constexpr uint32_t kLoad = 0x8002A8B4, kLoadScene = 0x8002A0C0, kLoadTextures = 0x8002A100;
constexpr uint32_t kBuildModel = 0x8002CF70, kStepModel = 0x8002D93C;
constexpr uint32_t kStartTrack = 0x8007F720, kMusicLevel = 0x80079B80, kPlay = 0x8007ACFC, kStop = 0x8007ADF8;

uint32_t f32(float f) { return std::bit_cast<uint32_t>(f); }

// The synthetic credits: group 1 (two lines), group 2, the centred pair, group 3, the end.
void lay_credits(ListMachine& m) {
    const int16_t groups[] = {1, 1, 2, 99, 99, 3, -1};
    const int16_t lines[] = {2, 0, 1, 2, 0, 1, 0};
    const char* texts[] = {"ABC", "AB", "ABCD", "AB", "ABCDEF", "A", ""};
    m.write_u16(0x800E0510, 0);
    for (uint32_t j = 0; j < 7; ++j) {
        m.write_u16(0x800E0512 + 2 * j, static_cast<uint16_t>(groups[j]));
        m.write_u16(0x800E0618 + 2 * j, static_cast<uint16_t>(lines[j]));
        m.write_cstring(kTexts + 0x20 * j, texts[j]);
        m.write_u32(0x800E031C + 4 * j, kTexts + 0x20 * j);
    }
    for (uint32_t j = 7; j < 125; ++j) m.write_u16(0x800E0512 + 2 * j, static_cast<uint16_t>(-1));
    m.write_u16(0x800E0714, 10);  // two parade models
    m.write_u16(0x800E0716, 11);
    m.write_u16(0x800E0718, 0xFFFF);
    m.write_cstring(0x800ECD9C, "A");
    m.write_cstring(0x800ECDA0, "B");
    m.write_u32(0x800EDCF0, f32(0.0f));
    m.write_u32(0x800EDCF4, f32(0.0f));
    m.write_u32(0x800EDCF8, f32(0.0f));
    m.write_u32(0x800EDCFC, f32(-0.25f));
    m.write_u32(0x800EDD00, f32(0.5f));
    m.write_u32(0x800EDD04, f32(-0.25f));
    // Font slot 0: 8-wide cells whose glyphs measure 7.
    m.image(kFont, 8, 640, 2, 0xFF);
    m.set_args({kFont});
    m.call(func_80038254);
    m.write_u32(0x800E2AA0, 12345);  // the random state
}

// The system layer's loaders and model routines and the sound driver, as recording stand-ins.
struct Services {
    StandIns s;
    uint32_t next = 0x80600000;
    explicit Services() {
        auto loaded = [this](uint8_t* rdram, recomp_context* ctx) {
            // A 40 x 16 picture per entry, 16-byte aligned on a heap of its own.
            const uint32_t at = next;
            next += 0x1000;
            mem_write_u16(rdram, guest_addr(at), 40);
            mem_write_u16(rdram, guest_addr(at + 2), 16);
            mem_write_u16(rdram, guest_addr(at + 4), 0);
            ctx->gpr[reg::v0] = guest_addr(at);
        };
        s.set(kLoad, loaded);
        s.set(kLoadScene, loaded);
        s.set(kLoadTextures, loaded);
        s.set(kBuildModel, [this](uint8_t* rdram, recomp_context* ctx) {
            const uint32_t at = next;
            next += 0x1000;
            const int64_t size_word = lw(rdram, addiu(ctx->gpr[reg::sp], 0x10));
            sw(rdram, size_word, 0x100);
            ctx->gpr[reg::v0] = guest_addr(at);
        });
        // The model step: frames advance the counter, the fade rate moves the factor within 0-1;
        // the animation ends at 30 frames.
        s.set(kStepModel, [](uint8_t* rdram, recomp_context* ctx) {
            const int64_t model = ctx->gpr[reg::a0];
            const int64_t frames = ctx->gpr[reg::a1];
            int64_t counter = lw(rdram, addiu(model, 0x24));
            float factor = std::bit_cast<float>(mem_read_u32(rdram, addiu(model, 0x28)));
            const float rate = std::bit_cast<float>(mem_read_u32(rdram, addiu(model, 0x2C)));
            for (int64_t i = 0; i < frames; ++i) {
                ++counter;
                factor = std::min(1.0f, std::max(0.0f, factor + rate));
            }
            sw(rdram, addiu(model, 0x24), counter);
            mem_write_u32(rdram, addiu(model, 0x28), std::bit_cast<uint32_t>(factor));
            ctx->gpr[reg::v0] = counter >= 30 ? 1 : 0;
        });
        for (uint32_t a : {kStartTrack, kMusicLevel, kPlay, kStop, 0x8006F894u, 0x8007D45Cu}) s.set(a);
    }
};

// One frame of the roll at two retraces a frame; returns the frame's list.
std::vector<Command> roll_frame(ListMachine& m, uint32_t buttons = 0) {
    m.write_u32(0x800DFD98, buttons);
    m.call(func_80048000);
    retrace_tick(m);
    retrace_tick(m);
    std::vector<Command> list = m.take();
    m.restart();
    return list;
}

bool has_rect_at(const std::vector<Command>& list, uint32_t x, uint32_t y) {
    for (const Command& c : list) {
        if ((c.first >> 24) == 0xE4 && ((c.second >> 12) & 0xFFF) == ((x * 4) & 0xFFF) && (c.second & 0xFFF) == ((y * 4) & 0xFFF)) return true;
    }
    return false;
}

void start_roll(ListMachine& m) {
    prepare_front_end(m);
    lay_credits(m);
    m.write_u32(0x801026B8, 0x80180000);  // the heap mark
    m.write_u16(kRollLine, 0);
    m.write_u32(kFrames, 0);
    m.write_u32(kScreenRetraces, 0);
}

}  // namespace

TEST(CreditsRoll, ScriptedRunThroughTheBlocksToTheEnd) {
    Services services;
    ListMachine m;
    start_roll(m);
    const int64_t sp = m.gpr(reg::sp);
    const uint32_t saved_backdrop = m.read_u32(0x800DFEB0);

    roll_frame(m);
    // Start-up: 20 headings and the roll's backdrop, the parade and the intro model.
    EXPECT_EQ(services.s.calls_of(kLoad).size(), 21u);
    EXPECT_EQ(services.s.calls_of(kLoad)[0].a1, 167u);
    EXPECT_EQ(services.s.calls_of(kLoad)[10].a1, 12u);
    EXPECT_EQ(services.s.calls_of(kLoad)[20].a1, 177u);
    EXPECT_EQ(services.s.calls_of(kLoad)[20].a2, 8u);
    EXPECT_EQ(m.read_u32(0x800E1030), saved_backdrop);
    EXPECT_EQ(m.read_u32(0x800DFEB0), m.read_u32(0x800DFEC8));
    EXPECT_EQ(services.s.calls_of(kBuildModel).size(), 3u);
    EXPECT_NE(m.read_u32(0x80102FF4), 0u);
    EXPECT_EQ(m.read_u32(0x80102FF8), 0u);
    ASSERT_EQ(services.s.calls_of(kStartTrack).size(), 2u);
    EXPECT_EQ(services.s.calls_of(kStartTrack)[1].a0, 319u);
    EXPECT_EQ(services.s.calls_of(kStartTrack)[1].a1, kPlayer2);
    EXPECT_EQ(m.read_u16(0x800DFF08), 4u);  // transition in
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(kRollLine)), 10000);
    EXPECT_EQ(m.gpr(reg::sp), sp);

    // The intro: its animation ends at 30 frames; the blocks begin 50 frames later.
    int frame = 1;
    while (m.read_u32(kRollStart) == 0 && frame < 200) {
        roll_frame(m);
        ++frame;
    }
    ASSERT_NE(m.read_u32(kRollStart), 0u);
    EXPECT_EQ(services.s.calls_of(kPlay).back().a0, kPlayer2);  // the credits music
    const uint32_t start = m.read_u32(kRollStart);

    std::vector<int16_t> blocks;
    std::vector<std::pair<uint32_t, uint32_t>> places;
    bool centred_seen = false, prefix_seen = false;
    while (static_cast<int16_t>(m.read_u16(kRollLine)) >= 0 && frame < 3000) {
        const int16_t before = static_cast<int16_t>(m.read_u16(kRollLine));
        const auto list = roll_frame(m);
        ++frame;
        const int16_t line = static_cast<int16_t>(m.read_u16(kRollLine));
        if (line != before && line >= 0 && line < 7) {
            blocks.push_back(line);
            places.emplace_back(m.read_u32(kBlockX), m.read_u32(kBlockY));
        }
        if (line == 3) centred_seen = centred_seen || has_rect_at(list, 160 - 7, 106);  // "AB", 14 wide
        if (line == 0) {
            // Group 1: the prefix "B" left of the first line, at roll_block_x - 7 + 2, y - 5.
            prefix_seen = prefix_seen || has_rect_at(list, m.read_u32(kBlockX) - 7 + 2, m.read_u32(kBlockY) - 5);
        }
    }
    EXPECT_EQ(blocks, (std::vector<int16_t>{0, 2, 3, 5, 6}));
    EXPECT_TRUE(centred_seen);
    EXPECT_TRUE(prefix_seen);
    // Group 1: w = 40 (the heading is wider than "ABC"), n = 2: x in [75, 245 - 50 + 75), y in [40, 142 + 40).
    EXPECT_GE(places[0].first, 75u);
    EXPECT_LT(places[0].first, 270u);
    EXPECT_GE(places[0].second, 40u);
    EXPECT_LT(places[0].second, 182u);
    EXPECT_EQ(places[2], places[1]);  // the centred pair keeps the last place
    // The end: 200 frames after the end of the data, the roll stops.
    EXPECT_NE(m.read_u32(kRollEnd), 0u);
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(kRollLine)), -1);
    EXPECT_EQ(m.read_u32(0x800DFEB0), saved_backdrop);
    ASSERT_FALSE(services.s.calls_of(kStop).empty());
    EXPECT_EQ(services.s.calls_of(kStop).back().a0, kPlayer2);
    EXPECT_EQ(services.s.calls_of(kMusicLevel).back().a0, 0u);  // the end fade reached 0
    EXPECT_EQ(m.read_u32(kFrames), 0u);
    EXPECT_GT(frame - static_cast<int>(start / 2), 4 * 100);  // four block changes of 200 frames (100 calls each)
    EXPECT_EQ(m.gpr(reg::sp), sp);
}

TEST(CreditsRoll, SkipStartsTheTransitionOutAndEndsWhenItIsOver) {
    Services services;
    ListMachine m;
    start_roll(m);
    for (int i = 0; i < 24; ++i) roll_frame(m, 0x8000);  // no skip during the transition in (50 retraces)
    EXPECT_EQ(m.read_u16(0x800E11FC), 0u);
    while (m.read_u32(kFrames) < 50) roll_frame(m);
    ASSERT_EQ(m.read_u32(kRollStart), 0u);
    roll_frame(m, 0x1000);  // Start during the intro
    EXPECT_EQ(m.read_u16(0x800E11FC), 1u);
    EXPECT_EQ(m.read_u16(0x800DFF08), 5u);
    const uint32_t intro = m.read_u32(0x800E1264);
    EXPECT_EQ(m.read_u32(intro + 0x2C), f32(-0.25f));
    int frames = 0;
    while (static_cast<int16_t>(m.read_u16(kRollLine)) >= 0 && frames < 200) {
        roll_frame(m);
        ++frames;
    }
    EXPECT_EQ(static_cast<int16_t>(m.read_u16(kRollLine)), -1);
    EXPECT_GT(frames, 10);
    EXPECT_EQ(services.s.calls_of(kStop).size(), 1u);
}

}  // namespace credits_roll_test
