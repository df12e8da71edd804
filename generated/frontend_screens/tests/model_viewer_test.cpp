// The model viewer: the speeds following the held D-pad, the label alpha by the angle, the
// recentring after a C button, and the two ways out.
#include "generated/frontend_screens/tests/screens_fixture.h"

using namespace screens_test;

namespace {

constexpr uint32_t kYaw = 0x800E14E8, kPitch = 0x800E14EC, kYawSpeed = 0x800E14F0;

class ModelViewer : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Wrapping at ±180 by 360 for both angles; the labels fade between 20 and 45 degrees.
        b.lay_doubles(0x800EDD50, {-180, 360, -180, 180, 360, 180, -180, 360, -180, 180, 360, 180});
        b.lay_doubles(0x800EDDB0, {-45, 255, 45, 45, 255, -45, 255, 45, 45, 255});
        // Nine label texts lie 8 bytes apart, and each has to fit in 7 characters and its zero.
        for (uint32_t a = 0x800ECEF8; a <= 0x800ECF38; a += 8) b.m.write_cstring(a, "LABEL");
        b.m.write_u16(0x800E1236, 0);
        start(func_80062C3C);
        frame();  // the clocks now one retrace apart
    }
    float speed() { return b.m.read_f32(kYawSpeed); }
    // Finds the label by its x of 242; if several strings share it, the last one drawn counts. The
    // result is -1 when none was drawn, which differs from a label drawn with alpha 0.
    int32_t label_alpha() {
        const Drawn* d = nullptr;
        for (const auto& x : drawn) {
            if (x.x == 242) d = &x;
        }
        return d == nullptr ? -1 : static_cast<int32_t>(d->alpha);
    }
};

TEST_F(ModelViewer, TheYawSpeedFollowsTheHeldDpad) {
    b.m.write_u32(kButtonsHeld, 0x0200);
    // The speed grows by 0.25 per retrace: 10 give 2.5, and 20 would give 5 but stop at the limit
    // of 4.
    frame(0, 10);
    EXPECT_EQ(speed(), 2.5f);
    frame(0, 10);
    EXPECT_EQ(speed(), 4.0f) << "at most 4 degrees a frame";
    b.m.write_u32(kButtonsHeld, 0);
    // After the release the speed falls by 4 / 32 = 0.125 per retrace, so one step is left after
    // 31.
    frame(0, 31);
    EXPECT_EQ(speed(), 0.125f);
    frame(0, 1);
    EXPECT_EQ(speed(), 0.0f) << "at rest 32 retraces after the release";
}

TEST_F(ModelViewer, LabelsAreFullWithinTwentyDegreesAndFadeBeyond) {
    const struct {
        float yaw, pitch;
        int32_t alpha;
    } cases[] = {{0, 0, 255}, {20, -19, 255}, {-20, 5, 255}, {30, 0, 153}, {5, 35, 102}, {50, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaw * 100 + c.pitch);
        b.m.write_f32(kYaw, c.yaw);
        b.m.write_f32(kPitch, c.pitch);
        // With no speed left over, the frame keeps the yaw written above.
        b.m.write_f32(kYawSpeed, 0.0f);
        frame();
        EXPECT_EQ(label_alpha(), c.alpha);
    }
}

TEST_F(ModelViewer, ACButtonRecentresAtTwoDegreesPerRetrace) {
    b.m.write_f32(kYaw, 5.0f);
    b.m.write_f32(kPitch, -3.0f);
    frame(0x0004);
    frame(0, 1);
    EXPECT_EQ(b.m.read_f32(kYaw), 3.0f);
    EXPECT_EQ(b.m.read_f32(kPitch), -1.0f);
    // Two retraces could move each angle by 4, more than the 3 and 1 left, so both must stop at 0
    // without passing it.
    frame(0, 2);
    EXPECT_EQ(b.m.read_f32(kYaw), 0.0f);
    EXPECT_EQ(b.m.read_f32(kPitch), 0.0f);
    // A held direction stops the recentring after one more retrace.
    b.m.write_u16(0x800E14F8, 0);
    b.m.write_f32(kYaw, 5.0f);
    frame(0x0001);
    b.m.write_u32(kButtonsHeld, 0x0800);
    // Only one of the two retraces still moves the yaw: 5 - 2 = 3, not 1.
    frame(0, 2);
    EXPECT_EQ(b.m.read_f32(kYaw), 3.0f);
}

TEST_F(ModelViewer, AEndsAtOnceBThroughTheTransition) {
    frame(0x8000);
    EXPECT_EQ(h(0x800E1236), -1);
    EXPECT_EQ(h(kGameTypeChoice), -1);
    // A closed the viewer in the same frame, so it is opened again before B is tried.
    b.m.write_u16(0x800E1236, 0);
    start(func_80062C3C);
    frame(0x4000);
    EXPECT_EQ(b.stand_ins.calls_of(services::kTransitionOut).size(), 1u);
    // B closes the viewer only when the transition has ended, and marks 0x800E0764 instead of
    // kGameTypeChoice.
    b.m.write_u16(kTransitionState, 0);
    frame();
    EXPECT_EQ(h(0x800E1236), -1);
    EXPECT_EQ(h(0x800E0764), -1);
}

}  // namespace
