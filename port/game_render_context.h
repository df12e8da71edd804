// The game's renderer context, driven by the runtime's graphics thread.
//
// The display-list renderer is not part of this build yet. This context opens no device: it
// reports itself ready so that the game can run, accepts every display list and screen update
// and discards them, and says so once on standard error.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/renderer_context.h"

namespace vantorelium {

class GameRenderContext final : public RendererContext {
public:
    GameRenderContext(uint8_t* rdram, WindowHandle window, bool developer);
    ~GameRenderContext() override;

    bool is_ready() override { return true; }
    int setup_status() override { return static_cast<int>(RendererSetupStatus::Ok); }
    // No graphics API is in use: 0 ("Auto") rather than a device that was never opened.
    int active_graphics_api() override { return 0; }
    bool apply_graphics_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) override;
    void switch_present_mode() override {}
    void submit_display_list(const OSTask& task) override;
    void run_dummy_workload(uint32_t) override {}
    void present_frame() override;
    void shut_down() override;
    int display_refresh_rate() override { return 60; }
    float resolution_scale() override { return 1.0f; }

    uint64_t display_lists_seen() const { return display_lists_; }
    uint64_t frames_presented() const { return frames_; }
    bool was_shut_down() const { return shut_down_; }

private:
    uint8_t* rdram_;
    WindowHandle window_;
    bool developer_;
    uint64_t display_lists_ = 0;
    uint64_t frames_ = 0;
    bool shut_down_ = false;
};

// The renderer-context factory that start-up registers with the runtime.
std::unique_ptr<RendererContext> make_game_render_context(uint8_t* rdram, WindowHandle window, bool developer);

}  // namespace vantorelium
