#include <gtest/gtest.h>

#include "port/game_render_context.h"
#include "runtime/testing/child_process.h"

using namespace vantorelium;

TEST(GameRenderContext, AcceptsWorkAndSaysItDiscardsFrames) {
    const auto r = vantorelium::testkit::run_in_child([] {
        auto ctx = make_game_render_context(nullptr, {}, false);
        if (!ctx->is_ready() || ctx->setup_status() != 0) std::_Exit(3);
        OSTask task{};
        task.type = 1;
        ctx->submit_display_list(task);
        ctx->present_frame();
        auto* game = static_cast<GameRenderContext*>(ctx.get());
        if (game->display_lists_seen() != 1 || game->frames_presented() != 1) std::_Exit(4);
        GraphicsConfig a, b;
        if (!ctx->apply_graphics_config(a, b)) std::_Exit(5);
        b.developer = true;
        if (ctx->apply_graphics_config(a, b)) std::_Exit(6);
        ctx->shut_down();
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "{\"event\":\"renderer_unavailable\",\"detail\":\"no display-list renderer in this build; frames are discarded\"}\n");
}
