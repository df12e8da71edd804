#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "frontend/guest_trace.h"
#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;

namespace {

// The program runs with VANTORELIUM_TRACE_PATH set: every consumption of the controller samples
// is one trace frame.
TEST(ShellTrace, EachSampleConsumptionWritesOneTraceFrame) {
    const char* path = std::getenv("VANTORELIUM_TRACE_PATH");
    ASSERT_NE(path, nullptr);
    vantorelium::register_guest_trace_hooks();  // as the front end does before the game starts
    ShellBench b;
    b.install_services();
    b.stand_ins.set(0x800ACB94);
    b.m.write_u8(kControllerMask, 0b01);
    b.m.write_u16(kPlayRecord1 + 9120, 1);
    b.m.write_u8(kPlayRecord2 + 0x3100, 0xFF);
    b.m.write_u16(kStageModelState, 0xFFFF);
    for (int frame = 0; frame < 2; ++frame) {
        b.m.write_u16(kSampleRead, 0);
        b.m.write_u16(kSampleWrite, 3);
        b.m.call(func_8006E98C);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    size_t frames = 0;
    for (size_t at = all.find("end-canonical-frame"); at != std::string::npos;
         at = all.find("end-canonical-frame", at + 1)) {
        ++frames;
    }
    EXPECT_EQ(frames, 2u) << all;
    // Each frame saw the three samples of port 0 through the input hook.
    EXPECT_NE(all.find("consumed_input.count=0000000000000003"), std::string::npos) << all;
}

}  // namespace
