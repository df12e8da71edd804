// The narrow view of the Dravix renderer application that the game's renderer context drives:
// exactly the records and calls its steps use. The production side wraps the renderer core's
// Application; tests drive the context with a recording double.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantorelium {

// The renderer's user configuration, the fields in the renderer's own order.
struct RendererUserConfig {
    enum GraphicsApi : int32_t { kD3D12 = 0, kVulkan = 1, kMetal = 2, kAutomatic = 3 };
    enum Resolution : int32_t { kOriginal = 0, kWindowIntegerScale = 1, kManual = 2 };
    enum Antialiasing : int32_t { kNone = 0, kMsaa2x = 1, kMsaa4x = 2, kMsaa8x = 3 };
    enum Filtering : int32_t { kNearest = 0, kLinear = 1, kAntiAliasedPixelScaling = 2 };
    enum Aspect : int32_t { kAspectOriginal = 0, kAspectExpand = 1, kAspectManual = 2 };
    enum Refresh : int32_t { kRefreshOriginal = 0, kRefreshDisplay = 1, kRefreshManual = 2 };

    int32_t graphics_api = kAutomatic;
    int32_t resolution = kWindowIntegerScale;
    int32_t display_buffering = 0;
    int32_t antialiasing = kNone;
    double resolution_multiplier = 2.0;
    int32_t downsample_multiplier = 1;
    int32_t filtering = kAntiAliasedPixelScaling;
    int32_t aspect_ratio = kAspectOriginal;
    double aspect_target = 16.0 / 9.0;
    int32_t ext_aspect_ratio = kAspectOriginal;
    double ext_aspect_target = 16.0 / 9.0;
    int32_t upscale_2d = 1;  // 0 original, 1 scaled only, 2 all
    bool three_point_filtering = true;
    int32_t refresh_rate = kRefreshOriginal;
    int32_t refresh_rate_target = 60;
    int32_t internal_color_format = 2;  // 0 standard, 1 high, 2 automatic
    int32_t hardware_resolve = 2;       // 0 disabled, 1 enabled, 2 automatic
    bool idle_work_active = true;
    bool developer_mode = false;

    // 1, 2, 4 or 8.
    uint32_t msaa_sample_count() const {
        switch (antialiasing) {
            case kMsaa2x: return 2;
            case kMsaa4x: return 4;
            case kMsaa8x: return 8;
            default: return 1;
        }
    }
};

// What the application is created with: the window, the console placeholders, RDRAM, the
// register words it raises interrupts in and the VI registers it reads.
struct ApplicationCoreRecord {
    void* window = nullptr;
    uint8_t* header = nullptr;
    uint8_t* rdram = nullptr;
    uint8_t* dmem = nullptr;
    uint8_t* imem = nullptr;
    std::array<uint32_t*, 9> registers{};  // the interrupt register first
    std::array<uint32_t*, 14> vi{};        // STATUS, ORIGIN, WIDTH, ... X_SCALE, Y_SCALE
    void (*check_interrupts)() = nullptr;
};

struct ApplicationOptionsRecord {
    std::wstring application_id;
    std::wstring data_path;
    bool per_user_folder = false;
    bool read_configuration_file = false;
};

class RendererApplication {
public:
    virtual ~RendererApplication() = default;

    virtual RendererUserConfig& user_config() = 0;
    // Presentation mode (second field of the presentation settings): 0, 1, or 2.
    virtual void set_presentation_mode(int32_t mode) = 0;
    // Pushes the presentation settings to the shared queue resources.
    virtual void push_presentation_settings() = 0;
    // 0 ready, 1 dynamic libraries, 2 API not supported, 3 API failed, 4 no device.
    virtual int setup(uint32_t thread_id) = 0;
    virtual std::string device_name() = 0;
    virtual void update_user_config(bool geometry_changed) = 0;

    // The display-list emulation.
    virtual void reset_geometry_state() = 0;
    virtual void load_microcode(uint32_t ucode, uint32_t ucode_data, bool resetting) = 0;
    // Whether the microcode of the last load was recognised (its lists can be walked).
    virtual bool microcode_recognised() { return true; }
    virtual uint32_t segment_zero() = 0;
    virtual bool extended_addressing() = 0;
    virtual void process_display_lists(uint8_t* rdram, uint32_t start, uint32_t end, bool display_lists) = 0;
    virtual uint64_t latest_workload_id() = 0;

    virtual void update_screen() = 0;
    virtual void end() = 0;
    virtual int32_t display_refresh_rate() = 0;

    // A placeholder frame.
    virtual void start_display_list_timer() = 0;
    virtual void set_color_image(uint32_t format, uint32_t size, uint32_t width, uint32_t address) = 0;
    virtual void set_other_mode(uint32_t high, uint32_t low) = 0;
    virtual void fill_rect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) = 0;
    virtual void full_sync() = 0;
    virtual void end_display_list_timer() = 0;
};

// Creates the application; may throw when the per-user folder cannot be created.
using ApplicationFactory =
    std::function<std::unique_ptr<RendererApplication>(const ApplicationCoreRecord&, const ApplicationOptionsRecord&)>;

}  // namespace vantorelium
