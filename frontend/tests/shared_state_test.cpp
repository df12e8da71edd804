/*
 * Checks the shared frontend state: when a window mode switch calls its callback and keeps the
 * mode, how the environment overrides the controller family setting, and what the globals hold
 * before anything writes them.
 */
#include "frontend/shared_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace vantorelium {
namespace {

TEST(WindowModeSwitcherTest, SameModeCallsNothingAndFailureKeepsTheMode) {
    std::vector<bool> calls;
    bool succeed = false;
    // The lambda captures by reference, so flipping succeed later changes what the same switcher's
    // next request gets.
    WindowModeSwitcher switcher(false, [&](bool fullscreen) {
        calls.push_back(fullscreen);
        return succeed;
    });
    EXPECT_TRUE(switcher.request(false));
    EXPECT_TRUE(calls.empty());

    EXPECT_FALSE(switcher.request(true));
    EXPECT_EQ(calls, std::vector<bool>{true});
    EXPECT_FALSE(switcher.fullscreen());

    succeed = true;
    EXPECT_TRUE(switcher.request(true));
    EXPECT_TRUE(switcher.fullscreen());
    EXPECT_TRUE(switcher.request(true));
    // Two calls so far: the failed request for true and its successful retry; the repeat matched
    // the current mode and added none.
    EXPECT_EQ(calls.size(), 2u);

    succeed = false;
    EXPECT_FALSE(switcher.request(false));
    EXPECT_TRUE(switcher.fullscreen());
}

TEST(SharedStateTest, FamilyOverrideComesFromTheEnvironmentEvenWhenEmpty) {
    const Settings previous = active_settings;
    active_settings.family_override = "playstation";

    ::unsetenv("VANTORELIUM_CONTROLLER_FAMILY");
    EXPECT_EQ(controller_family_override(), "playstation");

    ::setenv("VANTORELIUM_CONTROLLER_FAMILY", "", 1);
    // A variable set to nothing still beats the "playstation" setting; only an unset one falls
    // back to it.
    EXPECT_EQ(controller_family_override(), "");
    ::setenv("VANTORELIUM_CONTROLLER_FAMILY", "Switch", 1);
    EXPECT_EQ(controller_family_override(), "Switch");

    ::unsetenv("VANTORELIUM_CONTROLLER_FAMILY");
    // active_settings is global, so the old value goes back for later tests in this process.
    active_settings = previous;
    EXPECT_EQ(controller_family_override(), "auto");
}

TEST(SharedStateTest, InitialValues) {
    EXPECT_EQ(active_controller_families[0].load(), 0);
    EXPECT_EQ(active_controller_families[1].load(), 0);
    EXPECT_EQ(saved_settings, Settings{});
    EXPECT_FALSE(qa_active);
    std::lock_guard<std::mutex> lock(input_mutex);
    EXPECT_FALSE(shared_input_snapshot.ports[0].connected);
    EXPECT_EQ(shared_input_snapshot.ports[1].instance_id, -1);
    EXPECT_EQ(shared_input_snapshot.keyboard_buttons, 0);
}

}  // namespace
}  // namespace vantorelium
