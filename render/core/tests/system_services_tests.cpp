/*
 * Checks thread names and priorities, time stamps, precise sleeping, display rates and user paths,
 * using the running Linux system where it can and a scripted clock where the timing must be exact.
 * The thread tests change a short-lived thread, read the result back from the kernel and compare
 * it after the join, so the test runner's own thread keeps its name and priority. The path test
 * changes environment variables of the whole process and has to put them back before it ends.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "render/core/system_services.h"

namespace dravix {
namespace {

// Asks the kernel for the name and not the code under test. getline() drops the newline that ends
// the comm file, and the result is empty if the file cannot be opened.
std::string threadNameInProc(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The kernel's thread id, which /proc and getpriority() expect; std::thread::id is a different
// value.
pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

TEST(ThreadServices, NamesShowInProcAndAreCutToFifteenBytes) {
    struct Case {
        std::string given;
        std::string shown;
    };
    // Linux keeps 15 bytes of a name and a terminator. In the third case 7 + 2 + 2 + 4 bytes end
    // exactly after "sent"; in the last one 14 bytes come before the two-byte letter, whose second
    // half would not fit, so 14 remain.
    const std::vector<Case> cases = {
        {"Dravix Workload", "Dravix Workload"},
        {"Dravix Buffer Uploader", "Dravix Buffer U"},
        // "Dravix Präsenti": the two-byte 'ä' straddling byte 15 is dropped whole.
        {"Dravix Pr\xC3\xA4sentation", "Dravix Pr\xC3\xA4sent"},
        {"Dravix Abcdefg\xC3\xA4", "Dravix Abcdefg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::string seen;
        std::thread t([&] {
            setCurrentThreadName(c.given);
            seen = threadNameInProc(currentTid());
        });
        t.join();
        EXPECT_EQ(seen, c.shown);
    }
}

TEST(ThreadServices, PriorityLevelsMapToNiceValues) {
    EXPECT_EQ(niceValueForPriority(0), 19);
    EXPECT_LT(niceValueForPriority(1), niceValueForPriority(0));
    EXPECT_LT(niceValueForPriority(2), niceValueForPriority(1));
    // Level 3 is the normal one, and levels outside the known range, such as 7 and -1, fall back
    // to the same nice value of 0.
    EXPECT_EQ(niceValueForPriority(3), 0);
    EXPECT_EQ(niceValueForPriority(7), 0);
    EXPECT_EQ(niceValueForPriority(-1), 0);
    EXPECT_LT(niceValueForPriority(5), niceValueForPriority(4));

    // Lies outside the nice range of -20 to 19, so a thread that stored nothing cannot pass for a
    // result.
    int seen = -100;
    std::thread t([&] {
        setCurrentThreadPriority(0);
        errno = 0;
        // On Linux the nice value belongs to the single thread, so its thread id is given in place
        // of a process id.
        seen = getpriority(PRIO_PROCESS, static_cast<id_t>(currentTid()));
    });
    t.join();
    EXPECT_EQ(seen, 19);
}

TEST(ThreadServices, StartedThreadCarriesItsName) {
    std::string seen;
    std::thread t = startRendererThread("Dravix Present", [&] { seen = threadNameInProc(currentTid()); });
    t.join();
    EXPECT_EQ(seen, "Dravix Present");
}

// Threads started inside the scope take its name, the caller gets its own name back after it, and
// a nested scope restores the outer one.
TEST(ThreadServices, ScopedNameCoversThreadsStartedInsideAndIsUndoneAfter) {
    std::string before, inner, outer, innerChild, outerChild, after;
    // The scopes rename the calling thread itself, so the test runs on a thread of its own.
    std::thread t([&] {
        setCurrentThreadName("Gfx Thread");
        const pid_t tid = currentTid();
        before = threadNameInProc(tid);
        {
            ScopedThreadName driver("Gfx Driver");
            // A new thread on Linux starts with the name of the thread that created it. This is
            // how a scope names threads whose creation the caller does not control, such as a
            // driver's.
            std::thread([&] { outerChild = threadNameInProc(currentTid()); }).join();
            {
                ScopedThreadName nested("Gfx Driver Extra Long");
                inner = threadNameInProc(tid);
                std::thread([&] { innerChild = threadNameInProc(currentTid()); }).join();
            }
            outer = threadNameInProc(tid);
        }
        after = threadNameInProc(tid);
    });
    t.join();
    EXPECT_EQ(before, "Gfx Thread");
    EXPECT_EQ(outerChild, "Gfx Driver");
    EXPECT_EQ(inner, "Gfx Driver Extr");
    EXPECT_EQ(innerChild, "Gfx Driver Extr");
    EXPECT_EQ(outer, "Gfx Driver");
    EXPECT_EQ(after, "Gfx Thread");
}

TEST(ThreadServicesDeathTest, EscapingExceptionEndsProcessNamingTheThread) {
    // The threadsafe style runs the test program anew for the child, which avoids forking a
    // process that may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread t = startRendererThread("Dravix Workload", [] {
                // The quotes in the message check the escaping: they must come out as \" for the
                // line to stay valid JSON.
                throw std::runtime_error("queue \"lost\"");
            });
            t.join();
        },
        testing::ExitedWithCode(70),
        R"(\{"event":"fatal_dravix_thread","thread":"Dravix Workload","error":"queue \\"lost\\""\})");
}

TEST(ThreadServices, StampsCountMicrosecondsSince) {
    const int64_t start = timestampNow();
    EXPECT_GE(microsecondsSince(start), 0);
    // 2,500,999 ns is 2500 whole microseconds, the rest being cut off. The upper bound below
    // leaves a full second for a slow machine.
    EXPECT_GE(microsecondsSince(start - 2'500'999), 2500);
    EXPECT_LT(microsecondsSince(start - 2'500'999), 2'500 + 1'000'000);
}

// A clock whose sleeps take a scripted time; each now() advances one nanosecond so spins end.
struct ScriptedClock {
    int64_t time = 1'000'000'000;
    std::vector<int64_t> sleeps;  // how long each sleep takes, repeated last
    size_t sleepCalls = 0;
    int64_t nowCalls = 0;

    // Both callbacks point back to this object, so it must outlive the pacer that receives them.
    SleepPacer::Clock clock() {
        return {[this] {
                    nowCalls++;
                    return time++;
                },
                [this](int64_t) {
                    // Ignores the requested length and adds the scripted one. The index stops at
                    // the last entry, so the list must not be empty: size() - 1 would wrap around.
                    time += sleeps[std::min(sleepCalls, sleeps.size() - 1)];
                    sleepCalls++;
                }};
    }
};

TEST(PreciseSleep, PastDeadlineReturnsWithoutSleeping) {
    ScriptedClock fake;
    fake.sleeps = {100'000};
    SleepPacer pacer(fake.clock());
    pacer.sleepUntil(fake.time - 5);
    EXPECT_EQ(fake.sleepCalls, 0u);
    // A single look at the clock is enough to see that the deadline has passed.
    EXPECT_EQ(fake.nowCalls, 1);
    // The statistics start with a count of 1, so this value means that no sleep was added.
    EXPECT_EQ(pacer.count(), 1u);
}

TEST(PreciseSleep, CoarseSleepsStayOutOfTheStatistics) {
    ScriptedClock fake;
    fake.sleeps = {15'000'000};
    SleepPacer pacer(fake.clock());
    const int64_t deadline = fake.time + 40'000'000;
    pacer.sleepUntil(deadline);
    EXPECT_EQ(fake.sleepCalls, 3u);  // 15 + 15 + 15 ms passes 40 ms
    EXPECT_EQ(pacer.count(), 1u);
    // Still the starting estimate of 0.0001 s, or 0.1 ms. Counting the 15 ms sleeps would have
    // raised it and made later waits spin much longer.
    EXPECT_DOUBLE_EQ(pacer.estimate(), 0.0001);
    EXPECT_GE(fake.time, deadline);
}

TEST(PreciseSleep, LearnsShortSleepsAndSpinsTheRest) {
    ScriptedClock fake;
    fake.sleeps = {150'000, 250'000};  // 0.15 ms then 0.25 ms each
    SleepPacer pacer(fake.clock());
    const int64_t deadline = fake.time + 2'000'000;
    pacer.sleepUntil(deadline);
    EXPECT_GT(pacer.count(), 1u);
    // The samples of 0.00015 s and 0.00025 s both lie above the starting value of 0.0001 s, so the
    // mean has to rise once they are counted.
    EXPECT_GT(pacer.mean(), 0.0001);
    EXPECT_GT(pacer.estimate(), pacer.mean());  // a margin over the mean
    EXPECT_GE(fake.time, deadline);
    // The coarse phase stopped while the estimate still fitted: no sleep overshot the deadline by
    // more than one sleep.
    EXPECT_LT(fake.time - deadline, 250'000 + 1'000);
}

TEST(PreciseSleep, RealClockMeetsTheDeadline) {
    const int64_t deadline = timestampNow() + 3'000'000;
    preciseSleepUntil(deadline);
    // Only the lower bound is checked, because a busy machine may wake the thread late by an
    // unknown amount.
    EXPECT_GE(timestampNow(), deadline);
}

TEST(DisplayModes, RefreshRateRule) {
    struct Case {
        uint32_t frequency;
        bool interlaced;
        uint32_t rate;
    };
    // Rates one short of a multiple of ten go up: 59 becomes 60 and 29 becomes 30. An interlaced
    // 29 is doubled as it is, to 58 and not 60, and 0 stays 0.
    const Case cases[] = {{59, false, 60},  {60, false, 60},  {119, false, 120}, {239, false, 240},
                          {144, false, 144}, {29, true, 58},  {29, false, 30},   {0, false, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(refreshRateOfMode(c.frequency, c.interlaced), c.rate)
            << c.frequency << (c.interlaced ? "i" : "p");
    }
}

TEST(UserFolder, AppDataPathFollowsXdgThenHome) {
    struct Env {
        const char* name;
        // Left empty for a variable that was not set, so that the restore below unsets it and does
        // not give it an empty value.
        std::optional<std::string> saved;
    };
    Env envs[] = {{"XDG_DATA_HOME", {}}, {"HOME", {}}};
    for (Env& e : envs) {
        if (const char* v = std::getenv(e.name)) e.saved = v;
    }

    setenv("XDG_DATA_HOME", "/data/xdg", 1);
    setenv("HOME", "/home/player", 1);
    // The checks use EXPECT and not ASSERT, so a failure does not leave the test before the
    // environment is restored.
    EXPECT_EQ(getAppDataPath("Dravix"), std::filesystem::path("/data/xdg/Dravix"));
    setenv("XDG_DATA_HOME", "relative/xdg", 1);  // not absolute: ignored
    EXPECT_EQ(getAppDataPath("Dravix"), std::filesystem::path("/home/player/.local/share/Dravix"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(getAppDataPath("Dravix"), std::filesystem::path("/home/player/.local/share/Dravix"));
    unsetenv("HOME");
    // With neither variable there is no base folder, and the result is an empty path rather than a
    // relative one.
    EXPECT_TRUE(getAppDataPath("Dravix").empty());

    for (Env& e : envs) {
        if (e.saved) setenv(e.name, e.saved->c_str(), 1);
        else unsetenv(e.name);
    }
}

TEST(UserFolder, ApplicationPathsDeriveFromTheUserFolder) {
    ApplicationPaths paths;
    // An empty user path on a new object derives nothing, so the other paths stay empty too.
    paths.setUserPath("");
    EXPECT_TRUE(paths.configPath.empty());
    paths.setUserPath("/u/Dravix");
    EXPECT_EQ(paths.userFolder, std::filesystem::path("/u/Dravix"));
    EXPECT_EQ(paths.gamesPath, std::filesystem::path("/u/Dravix/games"));
    EXPECT_EQ(paths.configPath, std::filesystem::path("/u/Dravix/dravix.json"));
    EXPECT_EQ(paths.imguiIniPath, std::filesystem::path("/u/Dravix/dravix-imgui.ini"));
    EXPECT_EQ(paths.logPath, std::filesystem::path("/u/Dravix/dravix.log"));
    paths.setUserPath("");  // an empty path keeps the derived ones
    EXPECT_TRUE(paths.userFolder.empty());
    EXPECT_EQ(paths.configPath, std::filesystem::path("/u/Dravix/dravix.json"));
    EXPECT_TRUE(DynamicLibraryLoader());
}

}  // namespace
}  // namespace dravix
