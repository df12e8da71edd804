/*
 * Checks how the runtime calls its registered callbacks and what it prints when start-up fails or
 * a mandatory callback is absent. Cases that report an error or end the process run in a child,
 * whose exit code, stdout and stderr are then compared byte for byte. RegisterCopiesEveryRecord
 * registers its fake renderer in the test process itself, so it must put empty renderer callbacks
 * back at its end.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/callbacks.h"
#include "runtime/testing/child_process.h"
#include "runtime/testing/idle_render_context.h"

using namespace vantorelium;
using vantorelium::testkit::run_in_child;

namespace {
// Filled inside the child, so the body prints it to stdout to get it back to the assertions.
std::string g_shown;
void capture_error(const char* text) { g_shown = text; }
}  // namespace

TEST(Callbacks, StartupErrorGoesToStderrAndShowError) {
    const auto r = run_in_child([] {
        ErrorCallbacks errors;
        errors.show_error = capture_error;
        set_error_callbacks(errors);
        report_startup_error("no device");
        std::fputs(("shown=" + g_shown).c_str(), stdout);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    // The stderr line ends in a newline, while the text given to show_error has none.
    EXPECT_EQ(r.err, "An error has been encountered on startup: no device\n");
    EXPECT_EQ(r.out, "shown=An error has been encountered on startup: no device");
}

TEST(Callbacks, FatalExitLineAndStatus) {
    const auto r = run_in_child([] { fatal_exit("events", 293, "task_thread_func", 1); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Exiting with exit status '1'. Function task_thread_func, at file events:293\n");
}

TEST(Callbacks, MissingRenderCallbackIsFatal) {
    const auto r = run_in_child([] {
        set_renderer_callbacks({});
        (void)create_render_context(nullptr, {}, false);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "[Error] The mandatory render callback `create_render_context` was not registered\n"
              "Exiting with exit status '1'. Function create_render_context, at file renderer_context:17\n");
}

TEST(Callbacks, GraphicsApiNames) {
    EXPECT_EQ(graphics_api_display_name(0), "Auto");
    EXPECT_EQ(graphics_api_display_name(1), "D3D12");
    EXPECT_EQ(graphics_api_display_name(2), "Vulkan");
    EXPECT_EQ(graphics_api_display_name(3), "Metal");
    // The values just above and just below the known range 0 to 3 share one fallback name.
    EXPECT_EQ(graphics_api_display_name(4), "[Unknown graphics API]");
    EXPECT_EQ(graphics_api_display_name(-1), "[Unknown graphics API]");
}

namespace {
// Lets the test see the developer flag, which the context made by make_fake does not keep.
bool g_developer_seen = false;
std::unique_ptr<RendererContext> make_fake(uint8_t*, WindowHandle, bool developer) {
    g_developer_seen = developer;
    return std::make_unique<testkit::IdleRenderContext>();
}
}  // namespace

TEST(Callbacks, RegisterCopiesEveryRecord) {
    RendererCallbacks renderer;
    renderer.create_render_context = make_fake;
    register_callbacks({}, renderer, {}, {}, {}, {}, {}, {});
    auto ctx = create_render_context(nullptr, {}, true);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(g_developer_seen);
    EXPECT_EQ(ctx->active_graphics_api(), 2);
    set_renderer_callbacks({});
}
