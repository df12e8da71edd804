/*
 * Lets a test stop the game at a frame start through a small block of shared memory. Enabling maps
 * the control file and follow publishes the block; from then on each frame start passes through
 * frame_hold_point, which checks the test's heartbeat, compares the frames built with the frame
 * asked for, and polls until released. A heartbeat that stands still too long ends the process,
 * held or not.
 */
#include "frontend/frame_hold.h"

#include "frontend/event_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "generated/guest_globals.h"
#include "runtime/callbacks.h"
#include "runtime/guest_memory.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/vi.h"

namespace vantorelium {

namespace {

// Null while the hold is off, which makes frame_hold_point return at once.
std::atomic<FrameHoldBlock*> g_block{nullptr};
std::chrono::milliseconds g_gone_after = kHarnessGoneAfter;

// The test's heartbeat as the game thread last saw it change, by the game's own clock (the test's
// count, not its clock: under wine the two clocks do not share an epoch).
uint32_t g_last_beat = 0;
std::chrono::steady_clock::time_point g_last_beat_change;

// Ends the process once the test's heartbeat has stood still for too long.
void end_if_harness_gone(FrameHoldBlock* block) {
    const auto now = std::chrono::steady_clock::now();
    const uint32_t beat = block->heartbeat.load();
    // Tested for change, not for growth, so a counter that wraps to 0 still counts as a beat.
    if (beat != g_last_beat) {
        g_last_beat = beat;
        g_last_beat_change = now;
        return;
    }
    if (now - g_last_beat_change < g_gone_after) return;
    EventLine("test_frame_hold_harness_gone")
        .unsigned_number("silent_ms", static_cast<uint64_t>(
                                          std::chrono::duration_cast<std::chrono::milliseconds>(now - g_last_beat_change).count()))
        .write(stderr);
    exit_process(kExitHarnessGone);
}

void follow(FrameHoldBlock* block, std::chrono::milliseconds gone_after) {
    g_gone_after = gone_after;
    // The count found now is the baseline, so the test has the full gone_after from here to make
    // its first beat.
    g_last_beat = block->heartbeat.load();
    g_last_beat_change = std::chrono::steady_clock::now();
    // A value left in the file is cleared before the magic tells the test that the game follows
    // it.
    block->held.store(0);
    block->magic.store(FrameHoldBlock::kMagic);
    g_block.store(block);
    set_retraces_wait_for_graphics(true);
}

}  // namespace

bool enable_test_frame_hold(const std::string& path, std::string& error, std::chrono::milliseconds gone_after) {
#ifdef _WIN32
    // Under wine the view shares the file's pages with the test's own mapping of it.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = path + ": cannot be opened (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, sizeof(FrameHoldBlock), nullptr);
    // The mapping keeps the file open by itself, and further down the view does the same for the
    // mapping, so neither handle is needed later.
    CloseHandle(file);
    void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(FrameHoldBlock)) : nullptr;
    if (mapping != nullptr) CloseHandle(mapping);
    if (view == nullptr) {
        error = path + ": cannot be mapped (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    follow(static_cast<FrameHoldBlock*>(view), gone_after);
    return true;
#else
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    void* mapped = mmap(nullptr, sizeof(FrameHoldBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved before close, which may change errno.
    const int mapped_errno = errno;
    close(fd);
    if (mapped == MAP_FAILED) {
        error = path + ": " + std::strerror(mapped_errno);
        return false;
    }
    follow(static_cast<FrameHoldBlock*>(mapped), gone_after);
    return true;
#endif
}

void enable_test_frame_hold_from_environment() {
    const char* path = std::getenv("VANTORELIUM_TEST_FRAME_HOLD");
    // A variable set to nothing counts as not set.
    if (path == nullptr || *path == '\0') return;
    std::string error;
    if (!enable_test_frame_hold(path, error)) {
        EventLine("test_frame_hold_unavailable").text("detail", error).write(stderr);
    }
}

void frame_hold_point(const uint8_t* rdram) {
    FrameHoldBlock* block = g_block.load(std::memory_order_relaxed);
    if (block == nullptr) return;
    // Checked before the hold test so that a running game, too, ends once its test is gone.
    end_if_harness_gone(block);
    uint32_t from = block->hold_from.load();
    const uint32_t built = mem_read_u32(rdram, guest_addr(guest_globals::kFramesSent));
    // With hold_from at 100, a start with 99 frames built passes and one with 100 holds, reporting
    // held as 101.
    if (from == 0 || built < from) return;
    block->held.store(built + 1);
    // No guest code runs meanwhile: this is the thread that holds the guest's processor.
    while ((from = block->hold_from.load()) != 0 && built >= from && !exit_requested.load()) {
        // Without this check a test that died during the hold would leave the game here for good.
        end_if_harness_gone(block);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    block->held.store(0);
}

}  // namespace vantorelium
