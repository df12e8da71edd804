#include "port/game_render_context.h"

#include <cstdio>

namespace vantorelium {

GameRenderContext::GameRenderContext(uint8_t* rdram, WindowHandle window, bool developer)
    : rdram_(rdram), window_(window), developer_(developer) {
    std::fputs("{\"event\":\"renderer_unavailable\",\"detail\":\"no display-list renderer in this build; frames are discarded\"}\n",
               stderr);
    std::fflush(stderr);
}

GameRenderContext::~GameRenderContext() = default;

bool GameRenderContext::apply_graphics_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) {
    // Developer mode cannot change while running.
    return old_config.developer == new_config.developer;
}

void GameRenderContext::submit_display_list(const OSTask&) { ++display_lists_; }

void GameRenderContext::present_frame() { ++frames_; }

void GameRenderContext::shut_down() { shut_down_ = true; }

std::unique_ptr<RendererContext> make_game_render_context(uint8_t* rdram, WindowHandle window, bool developer) {
    return std::make_unique<GameRenderContext>(rdram, window, developer);
}

}  // namespace vantorelium
