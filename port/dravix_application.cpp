/*
 * Forwards the context's calls to the Dravix core and translates settings, so that the code above
 * it sees plain numbers and records instead of core types. Settings pass through one staging copy,
 * view_: user_config() refills it from the core and hands out a reference, the caller edits it,
 * and setup() or update_user_config() writes it back. An edit is lost if user_config() is called
 * again before the write-back. Calls that go through the core's state, interpreter or shared
 * resources test the pointer first, and do nothing or return a neutral value while it is null.
 */
#include "port/dravix_application.h"

#include <mutex>

#include "port/game_render_context.h"
#include "port/rescue_snapshots.h"
#include "port/ui_tags.h"
#include "render/core/app/application.h"
#include "render/core/rescue_snapshot.h"
#include "render/core/shared_queue_resources.h"
#include "render/core/workload_queue.h"
#include "render/dlist/interpreter.h"
#include "render/dlist/rdp.h"
#include "render/dlist/rsp.h"
#include "render/dlist/state.h"
#include "render/dlist/ui_tags.h"
#include "render/core/app/inspector_overlay.h"
#include "runtime/guest_memory.h"

namespace vantorelium {
namespace {

using Core = dravix::UserConfiguration;

// The renderer's configuration record and the context's view of it hold the same fields; the
// view is filled from the record whenever the context asks for it and written back before every
// call that reads it.
void copy_from_core(const Core& in, RendererUserConfig& out) {
    // Enumerators cross as bare numbers in both directions with no range check, so the constants
    // of RendererUserConfig must keep the same values as the core's enumerators.
    out.graphics_api = static_cast<int32_t>(in.graphicsAPI);
    out.resolution = static_cast<int32_t>(in.resolution);
    out.display_buffering = in.displayBuffering;
    out.antialiasing = static_cast<int32_t>(in.antialiasing);
    out.resolution_multiplier = in.resolutionMultiplier;
    out.downsample_multiplier = in.downsampleMultiplier;
    out.filtering = static_cast<int32_t>(in.filtering);
    out.aspect_ratio = static_cast<int32_t>(in.aspectRatio);
    out.aspect_target = in.aspectTarget;
    out.ext_aspect_ratio = static_cast<int32_t>(in.extAspectRatio);
    out.ext_aspect_target = in.extAspectTarget;
    out.upscale_2d = static_cast<int32_t>(in.upscale2D);
    out.three_point_filtering = in.threePointFiltering;
    out.refresh_rate = static_cast<int32_t>(in.refreshRate);
    out.refresh_rate_target = in.refreshRateTarget;
    out.internal_color_format = static_cast<int32_t>(in.internalColorFormat);
    out.hardware_resolve = static_cast<int32_t>(in.hardwareResolve);
    out.idle_work_active = in.idleWorkActive;
    out.developer_mode = in.developerMode;
}

// Must mirror copy_from_core field by field. With a field missing here, the caller's edit would
// stay in view_ without reaching the core, and the next user_config() would overwrite it with the
// old value.
void copy_to_core(const RendererUserConfig& in, Core& out) {
    out.graphicsAPI = static_cast<Core::GraphicsAPI>(in.graphics_api);
    out.resolution = static_cast<Core::Resolution>(in.resolution);
    out.displayBuffering = in.display_buffering;
    out.antialiasing = static_cast<Core::Antialiasing>(in.antialiasing);
    out.resolutionMultiplier = in.resolution_multiplier;
    out.downsampleMultiplier = in.downsample_multiplier;
    out.filtering = static_cast<Core::Filtering>(in.filtering);
    out.aspectRatio = static_cast<Core::AspectRatio>(in.aspect_ratio);
    out.aspectTarget = in.aspect_target;
    out.extAspectRatio = static_cast<Core::AspectRatio>(in.ext_aspect_ratio);
    out.extAspectTarget = in.ext_aspect_target;
    out.upscale2D = static_cast<Core::Upscale2D>(in.upscale_2d);
    out.threePointFiltering = in.three_point_filtering;
    out.refreshRate = static_cast<Core::RefreshRate>(in.refresh_rate);
    out.refreshRateTarget = in.refresh_rate_target;
    out.internalColorFormat = static_cast<Core::InternalColorFormat>(in.internal_color_format);
    out.hardwareResolve = static_cast<Core::HardwareResolve>(in.hardware_resolve);
    out.idleWorkActive = in.idle_work_active;
    out.developerMode = in.developer_mode;
}

// Holds the core by value, so the core is built and destroyed together with this object. The
// settings view lives just as long, which keeps references from user_config() valid between calls.
class DravixApplication final : public RendererApplication {
public:
    // Builds the core but does not start it: setup() has to follow once the caller has adjusted
    // the settings.
    DravixApplication(const ApplicationCoreRecord& core, const ApplicationOptionsRecord& options)
        : app_(bindings_of(core), settings_of(options)) {
        copy_from_core(app_.userConfig, view_);
    }

    dravix::Application& core() { return app_; }

    RendererUserConfig& user_config() override {
        copy_from_core(app_.userConfig, view_);
        return view_;
    }
    // Changes the core's settings record and nothing else; shared resources that already exist get
    // the new mode through push_presentation_settings().
    void set_presentation_mode(int32_t mode) override { app_.presentationSettings.presentationMode = mode; }
    void push_presentation_settings() override {
        if (app_.sharedResources) app_.sharedResources->setPresentationSettings(app_.presentationSettings);
    }
    int setup(uint32_t thread_id) override {
        copy_to_core(view_, app_.userConfig);
        const int status = static_cast<int>(app_.setup(thread_id));
        // The core may settle on other values than it was asked for, so the view is read back. The
        // context compares the result with the request to report an MSAA fallback.
        copy_from_core(app_.userConfig, view_);
        return status;
    }
    std::string device_name() override { return app_.deviceDescription.name; }
    void update_user_config(bool geometry_changed) override {
        copy_to_core(view_, app_.userConfig);
        app_.updateUserConfig(geometry_changed);
    }

    void reset_geometry_state() override {
        if (app_.state) app_.state->rsp->reset();
    }
    void load_microcode(uint32_t ucode, uint32_t ucode_data, bool resetting) override {
        if (app_.interpreter) app_.interpreter->loadUCodeGBI(ucode, ucode_data, resetting);
    }
    // Without an interpreter the answer is true, so the context does not report a microcode as
    // unknown when none could be looked up.
    bool microcode_recognised() override { return !app_.interpreter || app_.interpreter->currentGBI != nullptr; }
    // Zero is also the value the context demands in its memory-mode check before the first task.
    uint32_t segment_zero() override { return app_.state ? app_.state->rsp->segments[0] : 0; }
    bool extended_addressing() override { return app_.state && app_.state->extended.extendedAddressing; }
    void process_display_lists(uint8_t* rdram, uint32_t start, uint32_t end, bool display_lists) override {
        app_.processDisplayLists(rdram, start, end, display_lists);
    }
    uint64_t latest_workload_id() override { return app_.state ? app_.state->lastWorkloadId : 0; }

    void update_screen() override { app_.updateScreen(); }
    void end() override { app_.end(); }
    int32_t display_refresh_rate() override {
        if (!app_.sharedResources) return 0;
        // The refresh rate is read under the mutex of the shared resources. The 0 returned above
        // means that no rate is known yet.
        std::lock_guard<std::mutex> lock(app_.sharedResources->mutex);
        return static_cast<int32_t>(app_.sharedResources->displayRefreshRate);
    }

    void start_display_list_timer() override {
        if (app_.state) app_.state->startDisplayListTimer();
    }
    void set_color_image(uint32_t format, uint32_t size, uint32_t width, uint32_t address) override {
        if (app_.state) {
            // Format and size are narrowed to 8 bits and the width to 16, so a width of 65536
            // would arrive as 0.
            app_.state->rdp->setColorImage(static_cast<uint8_t>(format), static_cast<uint8_t>(size),
                                           static_cast<uint16_t>(width), address);
        }
    }
    void set_other_mode(uint32_t high, uint32_t low) override {
        if (app_.state) app_.state->rdp->setOtherMode(high, low);
    }
    void fill_rect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) override {
        if (app_.state) app_.state->rdp->fillRect(ulx, uly, lrx, lry);
    }
    void full_sync() override {
        if (app_.state) app_.state->fullSync();
    }
    void end_display_list_timer() override {
        if (app_.state) app_.state->endDisplayListTimer();
    }

private:
    // Static because it runs in the initialiser list, before app_ exists. It passes on pointers,
    // not contents, so the buffers behind the record must outlive the application.
    static dravix::HostBindings bindings_of(const ApplicationCoreRecord& core) {
        dravix::HostBindings b;
        b.window = static_cast<SDL_Window*>(core.window);
        b.header = core.header;
        b.rdram = core.rdram;
        b.dmem = core.dmem;
        b.imem = core.imem;
        b.miInterrupt = core.registers[0];
        // The register block is shifted by one: entry 0 is the interrupt word above, so
        // dpRegisters[0] is registers[1]. The record therefore needs at least one entry more than
        // dpRegisters has.
        for (size_t i = 0; i < b.dpRegisters.size(); ++i) b.dpRegisters[i] = core.registers[i + 1];
        b.viRegisters = core.vi;
        b.checkInterrupts = core.check_interrupts;
        // The whole guest image counts, not just the console's memory, because the 16:9 patch puts
        // rebuilt geometry at image offset 0x8C0000, beyond the first 8 MiB.
        b.rdramSize = kGuestImageSize;
        return b;
    }
    static dravix::ApplicationSettings settings_of(const ApplicationOptionsRecord& options) {
        dravix::ApplicationSettings s;
        s.appId = options.application_id;
        s.userPath = options.data_path;
        s.useLocalAppData = options.per_user_folder;
        s.useConfigurationFile = options.read_configuration_file;
        return s;
    }

    dravix::Application app_;
    RendererUserConfig view_;
};

// Adapts the core's request structure to the four separate outputs of the port's function. The
// matching pop is handed over beside it in register_renderer_services().
bool peek_request(dravix::RescueRequest& out) {
    return peek_rescue_snapshot_request(out.source, out.destination, out.sourceWorkload, out.sequence);
}

}  // namespace

// The core receives plain function pointers, so these hooks cannot carry an object and must find
// their state themselves. make_game_render_context() calls this before it builds the application.
void register_renderer_services() {
    dravix::setRefreshUnlimitedSource(&refresh_unlimited);
    dravix::RescueSnapshotStore::setRequestSource({&peek_request, &pop_rescue_snapshot_request});
    dravix::setUiTagHooks(&select_ui_tag, &current_ui_tag);
}

std::unique_ptr<RendererApplication> make_dravix_application(const ApplicationCoreRecord& core,
                                                             const ApplicationOptionsRecord& options, bool developer) {
    auto application = std::make_unique<DravixApplication>(core, options);
    // The inspector needs the concrete core, so it is installed here, before the object is
    // returned as the narrow view. The context has not called setup() yet at this point.
    if (developer) dravix::installInspector(application->core());
    return application;
}

dravix::Application* core_application(RendererApplication& view) {
    // The pointer form of the cast gives null for another implementation of the view; a reference
    // cast would throw instead.
    auto* ours = dynamic_cast<DravixApplication*>(&view);
    return ours != nullptr ? &ours->core() : nullptr;
}

}  // namespace vantorelium
