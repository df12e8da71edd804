// A refused request and a broken connection reach the watcher's handler, on the display the
// process opened after watching began, with what the server said; in a process forked from the
// watching one they end that process alone, and a BadImplementation error ends nothing.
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
struct Way {
    const char* label;
    void (*from_outside)(Display* other, Window window);
    void (*then)(Display* ours, Window window);
    const char* expected;  // in what the handler was given
};

const Way kWays[] = {
    // The window destroyed from outside, as a window manager or xdotool would, then mapped.
    {"a refused request", [](Display* other, Window window) { XDestroyWindow(other, window); },
     [](Display* ours, Window window) { XMapWindow(ours, window); },
     "lost=0 error=[BadWindow (invalid Window parameter)] code=3 request=[X_MapWindow] request_code=8 minor=0"},
    // The server closes the connection that owns the window, as xkill has it do.
    {"a broken connection", [](Display* other, Window window) { XKillClient(other, window); },
     [](Display*, Window) {}, "lost=1 "},
};

// Opens a display, has the failure happen to it and ends with 3 if the program went on.
[[noreturn]] void fail_a_display(const Way& way) {
    Display* display = XOpenDisplay(nullptr);
    Display* other = XOpenDisplay(nullptr);
    if (display == nullptr || other == nullptr) std::_Exit(2);
    const Window window = make_window(display);
    way.from_outside(other, window);
    XSync(other, False);
    way.then(display, window);
    XSync(display, False);
    std::_Exit(3);
}

TEST(DisplayConnection, TheFailureReachesTheHandlerWithWhatTheServerSaid) {
    for (const Way& way : kWays) {
        const auto child = run_in_child([&] {
            vantorelium::watch_display_connection(print_and_end);
            fail_a_display(way);
        });
        ASSERT_TRUE(child.exited) << way.label << ": signal " << child.signal << "\n" << child.err;
        ASSERT_EQ(child.exit_code, kHandled) << way.label << "\n" << child.err;
        EXPECT_NE(child.err.find(way.expected), std::string::npos) << way.label << "\n" << child.err;
    }
}

TEST(DisplayConnection, AForkedProcessEndsAloneWithStatus1AndReportsNothing) {
    for (const Way& way : kWays) {
        // The watching process forks one with a display of its own, as SDL does for a message box.
        const auto child = run_in_child([&] {
            vantorelium::watch_display_connection(print_and_end);
            const auto forked = run_in_child([&] { fail_a_display(way); });
            std::printf("forked: exited=%d code=%d\n", forked.exited ? 1 : 0, forked.exit_code);
            std::printf("forked stderr: [%s]\n", forked.err.c_str());
        });
        ASSERT_TRUE(child.exited) << way.label << ": signal " << child.signal << "\n" << child.err;
        EXPECT_EQ(child.exit_code, 0) << way.label << ": the watching process did not go on\n" << child.out;
        EXPECT_NE(child.out.find("forked: exited=1 code=1\n"), std::string::npos) << way.label << "\n" << child.out;
        EXPECT_NE(child.out.find("forked stderr: []\n"), std::string::npos) << way.label << "\n" << child.out;
    }
}

TEST(DisplayConnection, ABadImplementationErrorIsPrintedAndTheProgramGoesOn) {
    const auto child = run_in_child([] {
        vantorelium::watch_display_connection(print_and_end);
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) std::_Exit(2);
        // The server's error as Xlib hands it to the installed handler.
        const XErrorHandler installed = XSetErrorHandler(nullptr);
        XSetErrorHandler(installed);
        XErrorEvent event{};
        event.type = 0;
        event.display = display;
        event.error_code = BadImplementation;
        event.request_code = 20;  // X_GetProperty
        event.resourceid = DefaultRootWindow(display);
        const int result = installed(display, &event);
        std::printf("went on: %d\n", result);
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.err;
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.out, "went on: 0\n") << child.err;
    EXPECT_NE(child.err.find("BadImplementation (server does not implement operation)"), std::string::npos)
        << child.err;
    EXPECT_EQ(child.err.find("lost="), std::string::npos) << child.err;
}

}  // namespace
