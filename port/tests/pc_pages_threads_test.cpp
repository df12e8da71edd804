// The pages' locks under load: the main thread drives actions, takes requests and reports saves
// while a game thread runs the options hook and draws the open page every frame.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "port/menu_hooks.h"
#include "port/tests/overlay_fixture.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

TEST(PcPagesThreads, MainThreadActionsWhileAGameThreadDraws) {
    close_all_pages();
    std::atomic<bool> done{false};
    std::atomic<int> drawn{0};
    std::thread game([&] {
        OverlayFrame frame;
        for (int i = 0; i < 300; ++i) {
            frame.m.write_u32(guest_globals::kDisplayListHead, OverlayFrame::kFirstCommand);
            frame.m.write_u16(guest_globals::kGameTypeChoice, 4);
            if (!graphics_menu_active() && !controls_view_active()) {
                // Confirming GRAPHICS (or, every third time, CONTROLS) opens a page again.
                frame.m.write_u16(guest_globals::kGameTypeChoice, i % 3 == 0 ? 3 : 4);
                vantorelium_options_menu_hook(frame.m.rdram(), &frame.m.ctx(), 0x8004F680);
                frame.m.write_u16(guest_globals::kGameTypeChoice, 4);
            }
            drawn += frame.draw() ? 1 : 0;
        }
        done = true;
    });
    const int32_t actions[] = {kActionDown, kActionRight, kActionSelect, kActionUp, kActionLeft, kActionBack};
    for (int i = 0; !done; ++i) {
        graphics_menu_action(actions[i % 6]);
        controls_view_action(actions[(i / 6) % 6]);
        controls_view_capture(4 + i % 4, 1);
        if (const auto request = take_graphics_request()) update_graphics_menu(request->settings);
        if (take_controls_request()) report_controls_saved(i % 2 == 0);
        release_graphics_menu_input(false);
        release_controls_view_input(false);
        (void)snapshot_graphics_menu();
        (void)graphics_menu_prompt_family();
        std::this_thread::yield();
    }
    game.join();
    EXPECT_GT(drawn.load(), 0);
    close_all_pages();
}
