// The runtime's view of the renderer: the abstract context that the graphics thread owns, the
// graphics configuration it is handed, and the window record it is created for.
#pragma once

#include <cstdint>

#include "runtime/os_types.h"

namespace vantorelium {

// The window the renderer draws into: the native window (an SDL_Window* on this platform) and
// the id of the thread that owns it.
struct WindowHandle {
    void* window = nullptr;
    uint32_t thread_id = 0;
};
static_assert(sizeof(WindowHandle) == 16);

// Graphics settings pushed by the front end. The runtime copies the ten option fields as a block;
// their meaning belongs to the front end and the renderer context.
class GraphicsConfig {
public:
    virtual ~GraphicsConfig() = default;

    bool developer = false;
    int32_t resolution_mode = 0;      // 2: multiplier from set_resolution_scale
    int32_t window_mode = 0;          // 1 fullscreen, 0 windowed
    int32_t option3 = 0;
    int32_t option4 = 0;
    int32_t aspect_mode = 0;          // 0 the console's 4:3, 2 16:9
    int32_t option6 = 0;
    int32_t refresh_mode = 0;         // 0 the game's own pacing, 2 manual rate
    int32_t option8 = 0;
    int32_t manual_refresh_rate = 0;  // Hz
    int32_t option10 = 0;

    bool operator==(const GraphicsConfig& o) const {
        return developer == o.developer && resolution_mode == o.resolution_mode &&
               window_mode == o.window_mode && option3 == o.option3 && option4 == o.option4 &&
               aspect_mode == o.aspect_mode && option6 == o.option6 && refresh_mode == o.refresh_mode &&
               option8 == o.option8 && manual_refresh_rate == o.manual_refresh_rate && option10 == o.option10;
    }
};

// Setup results reported by setup_status().
enum class RendererSetupStatus : int {
    Ok = 0,
    DynamicLibrariesFailed = 1,
    GraphicsApiNotSupported = 2,
    GraphicsApiFailedToInitialize = 3,
    NoCompatibleDevice = 4,
};

// Only the graphics thread calls these, in this slot order.
class RendererContext {
public:
    virtual ~RendererContext() = default;
    virtual bool is_ready() = 0;
    virtual int setup_status() = 0;
    virtual int active_graphics_api() = 0;
    virtual bool apply_graphics_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
    virtual void switch_present_mode() = 0;
    virtual void submit_display_list(const OSTask& task) = 0;
    virtual void run_dummy_workload(uint32_t framebuffer_origin) = 0;
    virtual void present_frame() = 0;
    virtual void shut_down() = 0;
    virtual int display_refresh_rate() = 0;
    virtual float resolution_scale() = 0;
};

}  // namespace vantorelium
