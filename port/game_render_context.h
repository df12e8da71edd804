// The game's renderer context, driven by the runtime's graphics thread, and the renderer options
// that the front end hands over before the runtime starts.
//
// `Context` drives the Dravix renderer application through the narrow view of
// port/renderer_application.h: it configures it from the runtime's graphics configuration and
// the player's run options, applies this game's display-list patches around every graphics task,
// collects the task's interface spans and publishes the renderer's latest workload id for the
// snapshot requests.
//
// `make_game_render_context` gives the runtime a `Context` over the Dravix renderer application
// (port/dravix_application.h) on the runtime's window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frontend/command_line.h"
#include "port/renderer_application.h"
#include "runtime/renderer_context.h"

namespace vantorelium {

// ---- renderer options handed over by the front end ------------------------------------------

struct RendererOptions {
    CommandLineOptions options;
    std::optional<double> resolution_scale;
    bool refresh_unlimited = false;
    std::optional<int32_t> pending_presentation_filter;
    std::optional<bool> pending_three_point;
};
void publish_renderer_options(const CommandLineOptions& merged);
void set_resolution_scale(std::optional<double> multiplier);
void set_refresh_unlimited(bool unlimited);
bool refresh_unlimited();
// Stores each value that is present; it applies at the start of the next graphics task.
void queue_filter_change(std::optional<int32_t> presentation_filter, std::optional<bool> three_point);
// A copy of the options as they stand.
RendererOptions renderer_options();

// Checks `config` and, when it passes, translates it into `user` (left untouched otherwise).
bool validate_graphics_config(const GraphicsConfig& config, RendererUserConfig& user, std::optional<double> scale);

// The ten option fields of a graphics configuration by position.
int32_t graphics_option(const GraphicsConfig& config, int index);

// ---- the context ----------------------------------------------------------------------------

// The services of the front end and the runtime that the context reports through.
struct ContextServices {
    std::function<GraphicsConfig()> current_config;
    std::function<void(const char* code)> write_error;
    std::function<void(const std::string& device)> write_gpu_ready;
    std::function<std::string()> run_id;
    // A graphics microcode the renderer does not know, with the XXH3-64 of its text and data
    // prefixes; called once per run.
    std::function<void(uint64_t text_xxh3, uint64_t data_xxh3)> unknown_microcode;
};
// The front end's diagnostics log and run id, the runtime's current configuration.
ContextServices default_context_services();

// The folder the renderer keeps its files in: "vantorelium-m1" under $XDG_DATA_HOME, or under
// ~/.local/share when that is unset.
std::string renderer_user_folder();

class Context final : public RendererContext {
public:
    Context(uint8_t* rdram, WindowHandle window, const ApplicationFactory& factory, ContextServices services);
    ~Context() override;

    bool is_ready() override { return application_ != nullptr; }
    int setup_status() override { return status_; }
    int active_graphics_api() override { return api_; }
    bool apply_graphics_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) override;
    void switch_present_mode() override;
    void submit_display_list(const OSTask& task) override;
    void run_dummy_workload(uint32_t origin) override;
    void present_frame() override;
    void shut_down() override;
    int display_refresh_rate() override;
    float resolution_scale() override { return 1.0f; }

    const GraphicsConfig& config() const { return config_; }
    RendererApplication* application() { return application_.get(); }

private:
    uint8_t* rdram_;
    ContextServices services_;
    int32_t status_ = 0;
    int32_t api_ = 2;
    std::unique_ptr<RendererApplication> application_;
    GraphicsConfig config_;
    bool scene_hint_reported_ = false;
    bool unknown_microcode_reported_ = false;
    bool menu_path_ = true;
    bool trace_menu_medals_ = false;
    uint64_t medal_trace_budget_ = 240;
    bool left_menu_path_ = false;
    bool medal_trace_armed_ = false;
    uint64_t medal_trace_sequence_ = 0;
};

// The counters that only grow during a run (for tests that need a fresh run start a child).
uint64_t submitted_display_list_count();

// The renderer-context factory that start-up registers with the runtime; `developer` installs the
// renderer's inspector.
std::unique_ptr<RendererContext> make_game_render_context(uint8_t* rdram, WindowHandle window, bool developer);

}  // namespace vantorelium
