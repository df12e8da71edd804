// The test frame hold's tie to the test that holds the game: the game follows the control file only
// while the test's heartbeat goes on, so a test that died leaves no game held for good.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "frontend/frame_hold.h"
#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "runtime/testing/child_process.h"

namespace {

using namespace std::chrono_literals;
using vantorelium::FrameHoldBlock;

// How long the test beats before it is gone: twice the silence the game waits for.
constexpr auto kBeating = 2s;

// The control file as a test makes it, mapped shared (a forked child writes through the same pages).
class ControlFile {
public:
    ControlFile() {
        path_ = (std::filesystem::temp_directory_path() / ("vantorelium-frame-hold-" + std::to_string(::getpid()))).string();
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0 && ftruncate(fd, sizeof(FrameHoldBlock)) == 0) {
            void* mapped = mmap(nullptr, sizeof(FrameHoldBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) block_ = static_cast<FrameHoldBlock*>(mapped);
        }
        if (fd >= 0) close(fd);
    }
    ~ControlFile() {
        if (block_ != nullptr) munmap(block_, sizeof(FrameHoldBlock));
        std::remove(path_.c_str());
    }
    FrameHoldBlock* block() const { return block_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    FrameHoldBlock* block_ = nullptr;
};

// Held at a frame start, the game stays held while the test beats (two seconds here, twice the
// silence it waits for), and once the beats stop it ends by itself with its line and status.
TEST(FrameHold, AHeldGameEndsByItselfOnceTheTestsHeartbeatStops) {
    ControlFile control;
    ASSERT_NE(control.block(), nullptr);
    const auto start = std::chrono::steady_clock::now();
    const auto r = vantorelium::testkit::run_in_child([&] {
        vantorelium::testkit::GuestMachine machine;
        machine.write_u32(guest_globals::kFramesSent, 5);
        FrameHoldBlock* block = control.block();
        block->hold_from.store(1);
        std::string error;
        if (!vantorelium::enable_test_frame_hold(control.path(), error, 1000ms)) {
            std::printf("not enabled: %s\n", error.c_str());
            return;
        }
        // The test's side, beating every period for a while, then gone.
        std::thread beats([block] {
            for (auto until = std::chrono::steady_clock::now() + kBeating; std::chrono::steady_clock::now() < until;) {
                block->heartbeat.fetch_add(1);
                std::this_thread::sleep_for(vantorelium::kHeartbeatPeriod);
            }
        });
        beats.detach();
        vantorelium::frame_hold_point(machine.rdram());
        std::printf("the hold returned\n");
    });
    const auto lasted = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, vantorelium::kExitHarnessGone) << r.out << r.err;
    EXPECT_NE(r.err.find("{\"event\":\"test_frame_hold_harness_gone\""), std::string::npos) << r.err;
    EXPECT_EQ(control.block()->held.load(), 6u) << "not held at the frame start with 5 frames built";
    EXPECT_GE(lasted, kBeating) << "ended while the test still beat";
}

}  // namespace
