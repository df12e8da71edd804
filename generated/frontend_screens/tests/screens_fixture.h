// A front-end screen driven frame by frame after its first frame, with its strings, widths
// and sounds recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

namespace screens_test {

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

inline constexpr uint32_t kCountdown = 0x800E0760, kNewPlace = 0x800E0764, kResultPort = 0x801026A4;

struct Drawn {
    int32_t x, y;
    std::string text;
    uint32_t red, alpha;
};

// Reads up to the first zero byte with no length limit, so the text must be terminated; a leading
// zero gives an empty string.
inline std::string text_at(const uint8_t* rdram, int64_t at) {
    std::string s;
    for (int64_t k = 0; mem_read_u8(rdram, at + k) != 0; ++k) s.push_back(static_cast<char>(mem_read_u8(rdram, at + k)));
    return s;
}

// A screen as the caller runs it after its texts have faded in.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        b.install_services();
        b.stand_ins.set(0x8003FC6C, [](uint8_t* rdram, recomp_context*) {
            // start() later replaces the retrace count and the transition state written here, but
            // leaves the clock as the first call left it.
            mem_write_u32(rdram, sx32(kScreenClock), 1);
            mem_write_u32(rdram, sx32(kScreenRetraces), 1);
            mem_write_u16(rdram, sx32(kTransitionState), 4);
        });
        b.stand_ins.set(0x800388BC, [](uint8_t* rdram, recomp_context* ctx) {
            // Seven units a character keep expected positions easy to work out: "GO ON" has five
            // characters and measures 35.
            ctx->gpr[reg::v0] = 7 * static_cast<int64_t>(text_at(rdram, ctx->gpr[reg::a0]).size());
        });
        b.stand_ins.set(services::kString0, [this](uint8_t* rdram, recomp_context* ctx) {
            const int64_t sp = ctx->gpr[reg::sp];
            // The first four arguments come in registers and the later ones on the stack, so sp +
            // 16 is the fifth and sp + 28 the eighth. The text is copied because the screen may
            // reuse its buffer.
            drawn.push_back({static_cast<int32_t>(ctx->gpr[reg::a1]), static_cast<int32_t>(ctx->gpr[reg::a2]),
                             text_at(rdram, ctx->gpr[reg::a3]), mem_read_u32(rdram, sp + 16),
                             mem_read_u32(rdram, sp + 28)});
        });
        b.m.write_u32(kDisplayListHead, 0x80600000);
        b.m.write_u32(kCurrentFrameRecord, kFrameRecords);
        b.m.write_u32(kFrameRecords + 0x1910, 0x80700000);  // its colour buffer
        b.m.write_u32(kHeapTop, 0x80400000);
        b.m.write_u32(kFrontHeapMark, 0x80400000);
        // 0xFFFF is -1 in 16 bits, the value the tests expect of a closed screen.
        for (uint32_t phase : {kInnerScreenPhase, kTextScreenPhase, kScreenPhase}) b.m.write_u16(phase, 0xFFFF);
        b.m.write_u16(kNewPlace, 0xFFFF);
    }
    // The first frame, then the screen with its texts shown.
    void start(recomp_func_t screen) {
        screen_ = screen;
        // The zeros must be in place before the call; a test that wants the first frame again
        // writes them once more.
        b.m.write_u32(kScreenClock, 0);
        b.m.write_u32(kScreenRetraces, 0);
        b.m.call(screen);
        b.m.write_u16(kTransitionState, 1);
        b.m.write_u16(kTextFadeLevel, 255);
        b.m.write_u16(kTextFadeTarget, 255);
        // A later frame() counts from here, so the first one runs at retrace 101 unless the test
        // sets another count.
        b.m.write_u32(kScreenRetraces, 100);
        b.m.write_u8(kPulseAlpha, 200);
    }
    void frame(uint32_t pressed = 0, int32_t retraces = 1) {
        drawn.clear();
        b.stand_ins.forget_calls();
        // Raised before the call, so the screen sees the new count: 299 with the default step runs
        // at 300.
        b.m.write_u32(kScreenRetraces, b.m.read_u32(kScreenRetraces) + retraces);
        b.m.write_u32(kButtonsPressed, pressed);
        // The press also goes to the port named by kResultPort at this moment; words of other
        // ports keep their old value.
        b.m.write_u32(kPortButtonsPressed + 4 * b.m.read_u16(kResultPort), pressed);
        b.m.call(screen_);
    }
    // Gives the first match, or null if the text was not drawn. The pointer dies with the next
    // frame(), which clears the list.
    const Drawn* find(const std::string& text) const {
        for (const auto& d : drawn) {
            if (d.text == text) return &d;
        }
        return nullptr;
    }
    // Signed, so that a stored 0xFFFF compares equal to -1.
    int16_t h(uint32_t a) { return static_cast<int16_t>(b.m.read_u16(a)); }
    std::vector<uint32_t> effects() {
        std::vector<uint32_t> out;
        for (const auto& c : b.stand_ins.calls_of(services::kStartEffect)) out.push_back(c.a2);
        return out;
    }

    ShellBench b;
    std::vector<Drawn> drawn;
    recomp_func_t screen_ = nullptr;
};

}  // namespace screens_test
