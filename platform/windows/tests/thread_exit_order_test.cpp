// A thread's thread-local objects are destroyed while their storage is still the thread's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_intact{0};
std::atomic<int> g_damaged{0};

struct Canary {
    unsigned char bytes[64];
    Canary() { std::memset(bytes, 0xAB, sizeof bytes); }
    ~Canary() {
        const bool intact = std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b == 0xAB; });
        (intact ? g_intact : g_damaged)++;
    }
};

TEST(ThreadExitOrder, ThreadLocalDestructorsSeeTheirObjectsIntact) {
    constexpr int kThreads = 32;
    for (int i = 0; i < kThreads; i++) {
        std::thread([] {
            thread_local Canary canary;
            thread_local std::vector<int> values(256, 1);  // freed by its destructor at thread exit
            values[0] += canary.bytes[0];
        }).join();
    }
    EXPECT_EQ(g_damaged.load(), 0);
    EXPECT_EQ(g_intact.load(), kThreads);
}

}  // namespace
