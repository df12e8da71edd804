// A test build's way to look at one frame of the running game as a whole: the test names a frame,
// and the game thread holds at the start of that frame (the frames before it built, no guest code
// running) until the test lets it go. Off unless VANTORELIUM_TEST_FRAME_HOLD names the control
// file and the program was built for tests (the fixture game); a player's build never turns it on.
// The game follows the test only while the test lives: once the test's heartbeat has stopped for
// a while, the game ends by itself (a test that died must not leave its game held, or running).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace vantorelium {

// The control file's one record, shared by the test and the game (native byte order).
struct FrameHoldBlock {
    static constexpr uint32_t kMagic = 0x564E4844;  // written by the game once it follows the file
    std::atomic<uint32_t> magic;
    // Written by the test: hold at the first frame start with at least this many frames built
    // (0: never). Lowering it to 0, or raising it past the frame held, lets the game go on.
    std::atomic<uint32_t> hold_from;
    // Written by the game: the frames built before the start it holds at, plus one (0: running).
    std::atomic<uint32_t> held;
    // Written by the test: counts up every kHeartbeatPeriod for as long as the test lives.
    std::atomic<uint32_t> heartbeat;
};
static_assert(sizeof(FrameHoldBlock) == 16 && std::atomic<uint32_t>::is_always_lock_free);

// How often the test beats, and how long the game waits for a beat before it takes the test for
// gone: it then writes a "test_frame_hold_harness_gone" line and ends with kExitHarnessGone.
inline constexpr std::chrono::milliseconds kHeartbeatPeriod{100};
inline constexpr std::chrono::seconds kHarnessGoneAfter{30};
inline constexpr int kExitHarnessGone = 75;

// Maps the control file `path` (created by the test, at least 16 bytes) and turns on the frame
// hold and the test pacing of retraces; false, with the reason in `error`, when it cannot. The test
// is taken for gone once its heartbeat has stood still for `gone_after`.
bool enable_test_frame_hold(const std::string& path, std::string& error,
                            std::chrono::milliseconds gone_after = kHarnessGoneAfter);

// From VANTORELIUM_TEST_FRAME_HOLD, when set: a failure prints one line and leaves both off.
void enable_test_frame_hold_from_environment();

// Called by the game thread at each frame start; returns at once unless a hold is asked for (or
// the test is gone: it then ends the process).
void frame_hold_point(const uint8_t* rdram);


}  // namespace vantorelium
