// A refused request and a broken connection reach the watcher's handler, on the display the
// process opened after watching began, with what the server said.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/display_connection.h"
#include "runtime/testing/child_process.h"

namespace {

using vantorelium::DisplayFailure;
using vantorelium::testkit::run_in_child;

constexpr int kHandled = 42;

// Prints what it was given and ends the child as the game's handler ends the game.
void print_and_end(const DisplayFailure& f) {
    std::fprintf(stderr, "lost=%d error=[%s] code=%d request=[%s] request_code=%d minor=%d resource=0x%llx\n",
                 f.connection_lost ? 1 : 0, f.error.c_str(), f.error_code, f.request.c_str(), f.request_code,
                 f.minor_code, static_cast<unsigned long long>(f.resource));
    std::fflush(stderr);
    std::_Exit(kHandled);
}

Window make_window(Display* display) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    XSync(display, False);
    return window;
}

TEST(DisplayConnection, ARefusedRequestReachesTheHandlerWithTheServersError) {
    const auto child = run_in_child([] {
        vantorelium::watch_display_connection(print_and_end);
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) std::_Exit(2);
        // The window is destroyed from another connection, as a window manager or xdotool would.
        const Window window = make_window(display);
        Display* other = XOpenDisplay(nullptr);
        XDestroyWindow(other, window);
        XSync(other, False);
        XMapWindow(display, window);
        XSync(display, False);
        std::_Exit(3);  // the refused request did not end the program
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.err;
    ASSERT_EQ(child.exit_code, kHandled) << child.err;
    EXPECT_NE(child.err.find("lost=0 error=[BadWindow"), std::string::npos) << child.err;
    EXPECT_NE(child.err.find("code=3 request=[X_MapWindow] request_code=8 minor=0"), std::string::npos) << child.err;
}

TEST(DisplayConnection, ABrokenConnectionReachesTheHandler) {
    const auto child = run_in_child([] {
        vantorelium::watch_display_connection(print_and_end);
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) std::_Exit(2);
        // The server closes the connection that owns the window, as xkill has it do.
        const Window window = make_window(display);
        Display* other = XOpenDisplay(nullptr);
        XKillClient(other, window);
        XSync(other, False);
        XSync(display, False);
        std::_Exit(3);
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.err;
    ASSERT_EQ(child.exit_code, kHandled) << child.err;
    EXPECT_NE(child.err.find("lost=1 "), std::string::npos) << child.err;
}

}  // namespace
