/*
 * Plays 600 scripted frames from a seed and checks the game as a whole. play() builds a new
 * GameplayRun, decodes the display list after each frame, checks that the vertices stay within
 * their area and gathers totals in an Outcome. Both tests play one configuration twice and compare
 * digests, so state carried over between runs would show as a mismatch.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "generated/gameplay_drivers/tests/gameplay_run.h"
#include "generated/testing/display_list_decoder.h"

namespace {

using namespace drivers_run;

// The script changes its word every 6 frames and repeats after 48, so it is played twelve and a
// half times.
constexpr int kFrames = 600;

struct Outcome {
    uint64_t digest = 0;
    size_t unknown_commands = 0;
    uint32_t worst_vertices = 0;
    size_t computer_presses = 0;
    int landing_frames = 0;
};

Outcome play(const RunConfig& config) {
    GameplayRun run(config);
    Outcome out;
    const uint32_t area = config.players == 2 ? 0x24000 : 0xE000;
    for (int f = 0; f < kFrames; ++f) {
        run.frame();
        const auto commands = vantorelium::testkit::decode_display_list(run.m.rdram(), kListStart, run.list_end());
        out.unknown_commands += static_cast<size_t>(std::count_if(
            commands.begin(), commands.end(), [](const auto& c) { return c.name == "unknown"; }));
        out.worst_vertices = std::max(out.worst_vertices, run.vertex_cursor() - kVertexArea);
        EXPECT_LE(run.vertex_cursor() - kVertexArea, area);
        out.landing_frames += run.m.read_u16(kRecord1 + kLandingCount) != 0;
    }
    out.computer_presses = static_cast<size_t>(std::count_if(run.computer_buttons().begin(), run.computer_buttons().end(),
                                                             [](uint16_t b) { return b != 0; }));
    // Taken last, because digest() zeroes the host-time words and the dead stack in the run's own
    // memory before hashing.
    out.digest = run.digest();
    return out;
}

TEST(GameplayRun, OnePlayerSixHundredFrames) {
    const Outcome first = play({1, 1, 0x1234});
    EXPECT_EQ(first.unknown_commands, 0u);
    EXPECT_GT(first.landing_frames, 0) << "the scripted drops land through the frame";
    const Outcome again = play({1, 1, 0x1234});
    EXPECT_EQ(first.digest, again.digest) << "the same seed and script end in the same image";
}

TEST(GameplayRun, TwoPlayersAgainstTheComputer) {
    const Outcome first = play({2, 1, 0x4321});
    EXPECT_EQ(first.unknown_commands, 0u);
    EXPECT_GT(first.computer_presses, 0u) << "the computer's buttons reach player 2's input step";
    const Outcome again = play({2, 1, 0x4321});
    EXPECT_EQ(first.digest, again.digest);
}

}  // namespace
