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

// What another client does to the window of ours, and what the program then asks of the server.
struct Case {
    const char* label;
    void (*from_outside)(Display* other, Window window);
    void (*then)(Display* ours, Window window);
    const char* expected;  // in what the handler was given
};

TEST(DisplayConnection, TheFailureReachesTheHandlerWithWhatTheServerSaid) {
    const Case cases[] = {
        // The window destroyed from outside, as a window manager or xdotool would, then mapped.
        {"a refused request", [](Display* other, Window window) { XDestroyWindow(other, window); },
         [](Display* ours, Window window) { XMapWindow(ours, window); },
         "lost=0 error=[BadWindow (invalid Window parameter)] code=3 request=[X_MapWindow] request_code=8 minor=0"},
        // The server closes the connection that owns the window, as xkill has it do.
        {"a broken connection", [](Display* other, Window window) { XKillClient(other, window); },
         [](Display*, Window) {}, "lost=1 "},
    };
    for (const Case& c : cases) {
        const auto child = run_in_child([&] {
            vantorelium::watch_display_connection(print_and_end);
            Display* display = XOpenDisplay(nullptr);
            Display* other = XOpenDisplay(nullptr);
            if (display == nullptr || other == nullptr) std::_Exit(2);
            const Window window = make_window(display);
            c.from_outside(other, window);
            XSync(other, False);
            c.then(display, window);
            XSync(display, False);
            std::_Exit(3);  // the failure did not end the program
        });
        ASSERT_TRUE(child.exited) << c.label << ": signal " << child.signal << "\n" << child.err;
        ASSERT_EQ(child.exit_code, kHandled) << c.label << "\n" << child.err;
        EXPECT_NE(child.err.find(c.expected), std::string::npos) << c.label << "\n" << child.err;
    }
}

}  // namespace
