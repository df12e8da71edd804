// A renderer context for runs without a window or a GPU: ready at once, takes every task and
// draws nothing.
#pragma once

#include "runtime/renderer_context.h"

namespace vantorelium::testkit {

class IdleRenderContext : public RendererContext {
public:
    bool is_ready() override { return true; }
    int setup_status() override { return 0; }
    int active_graphics_api() override { return 2; }
    bool apply_graphics_config(const GraphicsConfig&, const GraphicsConfig&) override { return true; }
    void switch_present_mode() override {}
    void submit_display_list(const OSTask&) override {}
    void run_dummy_workload(uint32_t) override {}
    void present_frame() override {}
    void shut_down() override {}
    int display_refresh_rate() override { return 60; }
    float resolution_scale() override { return 1.0f; }
};

}  // namespace vantorelium::testkit
