/*
 * Feeds hand-made process lists to the classifier and hand-made states to the wait loop, so
 * neither real Steam processes nor real time are involved. A snapshot is reduced to flags for this
 * client, its web helper, another client and a running game, using names, image paths and the
 * chain of parent ids. The wait loop polls such states until the wanted one has held or a limit is
 * reached. On Linux one more test reads the real process list and looks for itself in it.
 */
#include "launcher/steam_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = "/home/p/.steam/steam";
const fs::path kGame = "/games/carrowdunes/vantorelium";

// The default image lies under kRoot, which makes this the client of the tested folder; a test
// passes another path to make it a stranger. The parent id 1 keeps it out of any other chain in
// the list.
ProcessInfo client(uint32_t pid, fs::path image = kRoot / "ubuntu12_32" / "steam") {
    return {pid, 1, "steam", std::move(image)};
}
ProcessInfo helper(uint32_t pid, uint32_t parent, fs::path image = kRoot / "ubuntu12_64" / "steamwebhelper") {
    return {pid, parent, "steamwebhelper", std::move(image)};
}
// Without an image only the name and the parent are left to judge the process by.
ProcessInfo program(uint32_t pid, uint32_t parent, std::string name, fs::path image = {}) {
    return {pid, parent, std::move(name), std::move(image)};
}

TEST(SteamProcesses, ClassifiesOneSnapshot) {
    struct Case {
        const char* label;
        std::vector<ProcessInfo> processes;
        bool client, helper, other, game;
    };
    // A process named steam counts as a client only if its image is called steam too: under kRoot
    // it is this client, while elsewhere or with no image it is another one. A web helper counts
    // by its location or by descent, so 11 is found through 12 and 10 although 12 comes later in
    // the list. Other programs count as the game by name, by image or by descent from the client,
    // except for Steam's own services. Process 40 is its own parent, and the walk must end there
    // instead of looping.
    const Case cases[] = {
        {"nothing", {program(1, 0, "init")}, false, false, false, false},
        {"this client", {client(10)}, true, false, false, false},
        {"client of another folder", {client(10, "/opt/steam/steam")}, false, false, true, false},
        {"client without image", {client(10, "")}, false, false, true, false},
        {"client name, other image name", {client(10, kRoot / "steam-runtime")}, false, false, false, false},
        {"helper alone by location", {helper(11, 1)}, false, true, false, false},
        {"helper from elsewhere under this client", {client(10), helper(11, 12, "/x/steamwebhelper"),
                                                     program(12, 10, "zygote")},
         true, true, false, false},
        {"game by name anywhere", {program(20, 1, "vantorelium", "/elsewhere/vantorelium")}, false, false, false, true},
        {"game by image", {program(20, 1, "renamed", kGame)}, false, false, false, true},
        {"grandchild of the client", {client(10), program(30, 10, "reaper"), program(31, 30, "somegame")},
         true, false, false, true},
        {"same program from the desktop", {client(10), program(31, 2, "somegame")}, true, false, false, false},
        {"steam services under the client", {client(10), program(32, 10, "crashpad_handler"),
                                             program(33, 10, "steam-runtime-launcher-service")},
         true, false, false, false},
        {"own parent ends the walk", {client(10), program(40, 40, "loop")}, true, false, false, false},
    };
    for (const Case& c : cases) {
        const SteamProcessState state = classify_processes(c.processes, kRoot, kGame);
        EXPECT_TRUE(state.snapshot_ok) << c.label;
        EXPECT_EQ(state.client_running, c.client) << c.label;
        EXPECT_EQ(state.web_helper_running, c.helper) << c.label;
        EXPECT_EQ(state.other_client_running, c.other) << c.label;
        EXPECT_EQ(state.game_running, c.game) << c.label;
    }
    // With no snapshot nothing is known, so the state must not pass as clear merely because no
    // flag was raised.
    EXPECT_FALSE(classify_processes(std::nullopt, kRoot, kGame).snapshot_ok);
    EXPECT_FALSE(classify_processes(std::nullopt, kRoot, kGame).clear());

    // A program 64 parents below the client is found; at 65 the walk stops without effect. The
    // processes between are Steam's own, which are never counted themselves.
    for (const auto& [length, found] : {std::pair{64, true}, std::pair{65, false}}) {
        std::vector<ProcessInfo> chain{client(10)};
        uint32_t parent = 10;
        for (int i = 0; i < length; ++i) {
            // Only the last process has a name that can count. With length 64 it has pid 163, and
            // 64 steps up, from 163 to 162 and on through 100, lead to the client at 10.
            chain.push_back(program(100 + static_cast<uint32_t>(i), parent, i + 1 == length ? "p" : "crashpad_handler"));
            parent = 100 + static_cast<uint32_t>(i);
        }
        EXPECT_EQ(classify_processes(chain, kRoot, kGame).game_running, found) << length;
    }
}

TEST(SteamProcesses, PathIsUnderComparesComponents) {
    // Case is ignored, a trailing slash changes nothing, and a folder is under itself. Whole
    // components are compared, so /a/bc is not under /a/b although the text begins the same way.
    EXPECT_TRUE(path_is_under("/a/B/c", "/a/b"));
    EXPECT_TRUE(path_is_under("/a/b", "/a/b"));
    EXPECT_TRUE(path_is_under("/a/b/c", "/a/b/"));
    EXPECT_FALSE(path_is_under("/a/bc", "/a/b"));
    EXPECT_FALSE(path_is_under("", "/a"));
}

// Sleeping only moves now forward, so a wait of many seconds finishes at once and the elapsed time
// can be checked exactly. The returned clock points back to this object, which must outlive it.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    int polls = 0;
    WaitClock clock() {
        return WaitClock{[this] { return now; }, [this](std::chrono::milliseconds d) { now += d; }};
    }
};

TEST(SteamProcesses, WaitsNeedTwoHitsAndHaveLimits) {
    FakeClock fake;
    SteamProcessState down;
    down.snapshot_ok = true;
    // One hit at 0 ms is not enough. The second follows after a single pause of 200 ms, which
    // gives two polls in all.
    EXPECT_TRUE(wait_for_steam([&] { ++fake.polls; return down; }, false, fake.clock()));
    EXPECT_EQ(fake.polls, 2);
    EXPECT_EQ(fake.now.time_since_epoch(), std::chrono::milliseconds(200));

    FakeClock start;
    SteamProcessState up = down;
    up.client_running = true;
    int n = 0;
    // The miss at the second poll throws away the first hit, so the two hits have to follow each
    // other.
    EXPECT_TRUE(wait_for_steam([&] { return ++n == 2 ? down : up; }, true, start.clock()));  // hit, miss, hit, hit
    EXPECT_EQ(n, 4);

    FakeClock never;
    // The client is gone but its web helper is not, so Steam does not count as down and the wait
    // runs to its 20 second limit. Waiting for Steam to come up ends after 15 seconds.
    SteamProcessState helper_left = down;
    helper_left.web_helper_running = true;
    EXPECT_FALSE(wait_for_steam([&] { return helper_left; }, false, never.clock()));
    EXPECT_EQ(never.now.time_since_epoch(), std::chrono::seconds(20));
    FakeClock never_up;
    EXPECT_FALSE(wait_for_steam([&] { return down; }, true, never_up.clock()));
    EXPECT_EQ(never_up.now.time_since_epoch(), std::chrono::seconds(15));

    FakeClock other;
    SteamProcessState stranger = down;
    stranger.other_client_running = true;
    // Another folder's client ends the wait on the first poll, before any time passes, since
    // waiting longer cannot help.
    EXPECT_FALSE(wait_for_steam([&] { return stranger; }, false, other.clock()));
    EXPECT_EQ(other.now.time_since_epoch(), std::chrono::milliseconds(0));
}

#ifdef __linux__
TEST(SteamProcesses, ProcSnapshotSeesThisProcess) {
    const auto processes = snapshot_processes();
    ASSERT_TRUE(processes.has_value());
    const auto self = std::find_if(processes->begin(), processes->end(),
                                   [](const ProcessInfo& p) { return p.pid == static_cast<uint32_t>(getpid()); });
    // Must hold before self is used, because the end iterator cannot be read.
    ASSERT_NE(self, processes->end());
    EXPECT_EQ(self->parent_pid, static_cast<uint32_t>(getppid()));
    EXPECT_EQ(self->image, fs::read_symlink("/proc/self/exe"));
    // Linux cuts the process name to 15 characters, so a longer file name matches only in its
    // first 15.
    EXPECT_EQ(self->name, self->image.filename().string().substr(0, 15));
}
#endif

}  // namespace
}  // namespace vantorelium::launcher
