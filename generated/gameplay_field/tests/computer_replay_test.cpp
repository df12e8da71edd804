/*
 * Runs the scripted computer player twice from the same seed and hashes guest memory after fifty
 * decisions, so a difference between the runs fails the test.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <set>

#include "generated/gameplay_field/tests/computer_run.h"

using namespace field_tests;

namespace {

struct Replay {
    uint64_t digest;
    std::set<int> strategies, states;
};

Replay replay() {
    ComputerRun run(400);
    Replay r{};
    for (int n = 0; n < 50; ++n) {
        run.decide();
        r.strategies.insert(run.m.cp(kStrategy));
        r.states.insert(run.m.cp(kState));
    }
    r.digest = XXH3_64bits(run.m.rdram(), 9 * 1024 * 1024);
    // Expects one count per decision; EXPECT is used because ASSERT needs a void function.
    EXPECT_EQ(run.m.play(444), 50);
    return r;
}

TEST(ComputerReplay, FiftyDecisionsTwiceLeaveTheSameImage) {
    const Replay first = replay();
    const Replay second = replay();
    EXPECT_EQ(first.digest, second.digest);
    EXPECT_GE(first.states.size(), 2u);  // the run moves and searches, not only one of them
}

}  // namespace
