// The pre-game scene: the letters of its lines with their sound, line feeds, the end of a line,
// the model sequence, and the skip with its fade that closes every menu.
#include <set>

#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {
namespace pregame_scene_test {

constexpr uint32_t kStep = 0x800E123E, kLine = 0x800E1240, kShown = 0x800E1242;

class PregameScene : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        b.model_ends = [this](uint32_t model, uint32_t) { return ending.count(model) != 0; };
        b.stand_ins.set(0x8006FA28, [this](uint8_t* rdram, recomp_context* ctx) {
            black.push_back(mem_read_u32(rdram, ctx->gpr[reg::sp] + 28));
        });
        b.lay_texts(0x800E14B0, 0x80250000, {"AB C\nDEF", "GH", "", "", "", "", ""});
        for (uint32_t line = 0; line < 7; ++line) b.m.write_u16(0x800E14CC + 4 * line, 1000);
        b.m.write_u16(0x800E1234, 0);
        b.m.write_u32(kScreenClock, 0);
        b.m.write_u32(kScreenRetraces, 0);
        screen_ = func_8006224C;
        b.m.call(func_8006224C);
    }
    std::set<uint32_t> ending;
    std::vector<uint32_t> black;
};

TEST_F(PregameScene, LettersAppearOneByOneWithASoundEveryThird) {
    EXPECT_EQ(b.m.read_u32(kScreenClock), 1u);
    std::vector<uint32_t> sounds;
    for (int k = 0; k < 7; ++k) {
        frame();
        for (uint32_t e : effects()) sounds.push_back(static_cast<uint32_t>(k) * 100 + e);
    }
    // "AB C\nDEF": A (on the first frame), B with the space after it, C, the line feed, D, E,
    // F; the sound on the 3rd and the 6th revealed character.
    EXPECT_EQ(sounds, (std::vector<uint32_t>{111, 411}));
    std::vector<std::pair<int32_t, int32_t>> places;
    for (const auto& d : drawn) places.emplace_back(d.x, d.y);
    const std::vector<std::pair<int32_t, int32_t>> expected = {{32, 32}, {39, 32}, {46, 32}, {53, 32},
                                                               {32, 50}, {39, 50}, {46, 50}};
    EXPECT_EQ(places, expected);
    EXPECT_EQ(drawn[2].text, " ");
}

TEST_F(PregameScene, ALineEndsAtItsTime) {
    b.m.write_u16(0x800E14CC, 5);
    b.m.write_u32(kScreenRetraces, 4);
    frame();
    EXPECT_EQ(h(kLine), 0);
    frame();
    EXPECT_EQ(h(kLine), 1);
    EXPECT_EQ(h(kShown), 0);
}

TEST_F(PregameScene, TheModelsPlayInSequence) {
    for (int16_t step = 0; step < 5; ++step) {
        const uint32_t model = b.m.read_u32(step == 0 ? 0x800E1264 : 0x800E1280 + 4 * (step - 1));
        ending = {model};
        frame();
        EXPECT_EQ(h(kStep), step + 1);
    }
    ending = {b.m.read_u32(0x800E127C)};
    frame();
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u) << "the style's scene ends in the fade";
}

TEST_F(PregameScene, ASkipFadesToBlackAndClosesEveryMenu) {
    for (uint32_t phase = 0x800E121C; phase <= 0x800E1236; phase += 2) b.m.write_u16(phase, 0);
    frame(0x2000);
    EXPECT_EQ(b.m.read_u16(kScreenConfirmed), 1u);
    EXPECT_EQ(black, std::vector<uint32_t>{0});
    black.clear();
    frame(0, 30);
    EXPECT_EQ(black, std::vector<uint32_t>{255});
    EXPECT_EQ(h(0x800E1234), 0) << "not yet past full black";
    frame(0, 1);
    for (uint32_t phase = 0x800E121C; phase <= 0x800E1236; phase += 2) {
        EXPECT_EQ(h(phase), phase == 0x800E121E ? 0 : -1) << std::hex << phase;
    }
    EXPECT_EQ(b.m.read_u32(kScreenClock), 33u) << "the clocks are left running";
}

}  // namespace pregame_scene_test
}  // namespace
