/*
 * Keeps the renderer options of the run and drives the renderer for the game, from building it
 * through graphics tasks and presents to shutting it down. Options sit behind a mutex; the Context
 * constructor takes a copy, combines it with the graphics configuration and sets the application
 * up, while later filter changes wait until the next submit_display_list(). That method patches
 * the task's list in guest memory, hands it over and undoes the patches. A failed setup leaves
 * application_ null: submit_display_list() and present_frame() need a context whose setup
 * succeeded, the other methods cope with null.
 */
#include "port/game_render_context.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>

#include "common/data_folder.h"
#include "frontend/diagnostics_log.h"
#include "frontend/keyboard_bindings.h"
#include "frontend/runtime_callbacks.h"
#include "frontend/shared_state.h"
#include "generated/guest_globals.h"
#include "port/controller_view.h"
#include "port/dl_patches.h"
#include "port/dravix_application.h"
#include "port/menu_translations.h"
#include "port/rescue_snapshots.h"
#include "port/ui_tags.h"
#include "render/core/system_services.h"
#include "runtime/events.h"
#include "runtime/fatal.h"
#include "runtime/guest_memory.h"
#include "runtime/rdram.h"

namespace vantorelium {
namespace {

// Guards the whole of g_renderer_options, including the pending filter values that one side queues
// and submit_display_list() takes.
std::mutex g_renderer_options_mutex;
RendererOptions g_renderer_options;
// Second copy of the refresh_unlimited option, kept atomic so that the renderer's callback can
// read it without taking the options mutex.
std::atomic<bool> g_refresh_unlimited{false};

// Counts tasks whose patches are already undone again. While it is 0 the memory mode still gets
// checked and presents are not counted. Both counters belong to the process, not to one context.
std::atomic<uint64_t> display_list_count{0};
std::atomic<uint64_t> present_count{0};

// The prefixes by which the game's own microcode family (F3D) is recognised: an unknown
// microcode is reported by the digests a maintainer would add for it.
constexpr uint32_t kMicrocodeTextPrefix = 0x1408;
constexpr uint32_t kMicrocodeDataPrefix = 0x800;

// XXH3-64 of `size` bytes of the RDRAM image from the microcode's address (as far as the image
// reaches), in the image's own word order, as the renderer's recognition hashes them.
uint64_t microcode_digest(const uint8_t* rdram, uint32_t address, uint32_t size) {
    // The mask drops the segment bits and rounds down to 8 bytes: 0x80123456 becomes 0x123450. It
    // still lets through offsets up to 0xFFFFF8, hence the bound check on the next line.
    const uint64_t start = address & 0xFFFFF8u;
    // A null image or an address beyond RDRAM gives the digest of zero bytes instead of reading
    // out of range.
    if (rdram == nullptr || start >= kRdramSize) return XXH3_64bits(nullptr, 0);
    return XXH3_64bits(rdram + start, std::min<uint64_t>(size, kRdramSize - start));
}
// Limits the span probe to the first eight tasks that carry interface spans.
std::atomic<uint32_t> ui_tag_task_probes{0};
// Highest number of rotated triangles seen in one task, so the log gets a line only when the
// record is beaten. It is a plain variable, used by submit_display_list() alone.
uint64_t largest_flat_shade_patch = 0;

// Console placeholders handed to the application; nothing else reads them.
alignas(16) uint8_t g_header[64];
alignas(16) uint8_t g_dmem[4096];
alignas(16) uint8_t g_imem[4096];
// The constructor hands out one pointer per entry of the record's register list, so that list must
// not be longer than these nine words.
uint32_t g_registers[9];

void no_interrupt_check() {}

const char* boolean(bool v) { return v ? "true" : "false"; }

// _Exit runs no destructors or exit handlers and need not flush the standard streams, so both are
// flushed first or the fatal line could be lost.
[[noreturn]] void end_with(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// The renderer's per-user folder could not be made: nothing can be kept for the run.
[[noreturn]] void end_for_user_folder(const std::string& error) {
    claim_fatal_report();
    std::fprintf(stderr, "{\"event\":\"fatal_dravix_user_folder\",\"folder\":\"%s\",\"error\":\"%s\"}\n",
                 json_escape(renderer_user_folder()).c_str(), json_escape(error).c_str());
    // Status 74 sets the folder failure apart from the other fatal exits here, which use 70.
    end_with(74);
}

// The front end's controller state as the prompt hooks read it.
void install_frontend_controller_view() {
    ControllerView view;
    view.family = [] { return active_controller_family(); };
    view.faces = [] {
        // One copy serves all four slots, so the faces come from the same set of bindings even if
        // the player rebinds a button meanwhile.
        const ControllerBindings b = controller_bindings();
        return std::array<int32_t, 4>{b.face_for_slot(0), b.face_for_slot(1), b.face_for_slot(2), b.face_for_slot(3)};
    };
    view.magic = [] { return magic_binding(); };
    view.button_label = [](int family, unsigned button) { return button_label(family, button); };
    view.face_button_label = [](int family, int face) { return face_button_label(family, face); };
    set_controller_view(view);
}

}  // namespace

// ---- renderer options ---------------------------------------------------------------------

void publish_renderer_options(const CommandLineOptions& merged) {
    {
        std::lock_guard<std::mutex> lock(g_renderer_options_mutex);
        // Replaces the command-line part alone; the resolution scale, the refresh setting and
        // pending filters keep their values. The lock is released before the calls below.
        g_renderer_options.options = merged;
    }
    // Start-up calls this before the game runs, after the language was read: the prompt hooks
    // read the controller, and the PC pages speak the player's language, from now on.
    install_frontend_controller_view();
    set_menu_language(current_language);
}

// An empty value removes the override, so the configured resolution mode decides again. The number
// is not checked here: validate_graphics_config() refuses it when the configuration is next
// applied.
void set_resolution_scale(std::optional<double> multiplier) {
    std::lock_guard<std::mutex> lock(g_renderer_options_mutex);
    g_renderer_options.resolution_scale = multiplier;
}

void set_refresh_unlimited(bool unlimited) {
    std::lock_guard<std::mutex> lock(g_renderer_options_mutex);
    // Both copies change under the same lock, so two callers at once cannot leave them with
    // different values.
    g_renderer_options.refresh_unlimited = unlimited;
    g_refresh_unlimited.store(unlimited);
}

bool refresh_unlimited() { return g_refresh_unlimited.load(); }

// An empty argument leaves what is already pending, so a filter and a three-point change queued
// separately both reach the next task. Two values for the same setting before that task leave the
// later one.
void queue_filter_change(std::optional<int32_t> presentation_filter, std::optional<bool> three_point) {
    std::lock_guard<std::mutex> lock(g_renderer_options_mutex);
    if (presentation_filter) g_renderer_options.pending_presentation_filter = presentation_filter;
    if (three_point) g_renderer_options.pending_three_point = three_point;
}

// Returns a copy, so the caller can go through the options without holding the lock.
RendererOptions renderer_options() {
    std::lock_guard<std::mutex> lock(g_renderer_options_mutex);
    return g_renderer_options;
}

// Gives the configuration fields fixed positions, which the rest of the code uses as numbers: 0
// resolution, 4 aspect, 6 refresh mode, 8 manual rate, 9 the downsampling factor held in option10.
// An unknown index reads as 0, so two configurations compare equal there.
int32_t graphics_option(const GraphicsConfig& c, int index) {
    switch (index) {
        case 0: return c.resolution_mode;
        case 1: return c.window_mode;
        case 2: return c.option3;
        case 3: return c.option4;
        case 4: return c.aspect_mode;
        case 5: return c.option6;
        case 6: return c.refresh_mode;
        case 7: return c.option8;
        case 8: return c.manual_refresh_rate;
        case 9: return c.option10;
        default: return 0;
    }
}

// Works on a copy and stores it at the very end, so a refused configuration leaves `user`
// untouched. For example resolution mode 1, a scale of 1.5 and option10 at 2 give manual
// resolution, multiplier 1.5 and downsampling 2.
bool validate_graphics_config(const GraphicsConfig& config, RendererUserConfig& user, std::optional<double> scale) {
    const int32_t downsample = graphics_option(config, 9);
    if (downsample < 1 || downsample > 32) return false;
    // The finite test is needed for NaN, for which both range comparisons are false and which
    // would otherwise be accepted.
    if (scale && (!std::isfinite(*scale) || *scale < 1.0 || *scale > 32.0)) return false;
    const int32_t refresh = graphics_option(config, 6), target = graphics_option(config, 8);
    // The manual rate matters in mode 2 alone, so an out-of-range number left over under another
    // mode does not refuse the configuration.
    if (refresh == 2 && (target < 10 || target > 1000)) return false;

    RendererUserConfig copy = user;
    switch (graphics_option(config, 0)) {
        case 0: copy.resolution = RendererUserConfig::kOriginal; break;
        case 1:
            copy.resolution = RendererUserConfig::kManual;
            copy.resolution_multiplier = 2.0;
            break;
        case 2: copy.resolution = RendererUserConfig::kWindowIntegerScale; break;
        default: return false;
    }
    // The scale is applied after the switch, so it overrides each valid mode, but an unknown mode
    // has already been refused.
    if (scale) {
        copy.resolution = RendererUserConfig::kManual;
        copy.resolution_multiplier = *scale;
    }
    switch (graphics_option(config, 4)) {
        case 0: copy.aspect_ratio = copy.ext_aspect_ratio = RendererUserConfig::kAspectOriginal; break;
        case 1: copy.aspect_ratio = copy.ext_aspect_ratio = RendererUserConfig::kAspectExpand; break;
        case 2:
            copy.aspect_ratio = copy.ext_aspect_ratio = RendererUserConfig::kAspectManual;
            // submit_display_list() tests for this same mode 2 and gives the geometry patch its
            // own 16:9 ratio; the two must change together.
            copy.aspect_target = copy.ext_aspect_target = 16.0 / 9.0;
            break;
        default: return false;
    }
    switch (refresh) {
        case 0: copy.refresh_rate = RendererUserConfig::kRefreshOriginal; break;
        case 1: copy.refresh_rate = RendererUserConfig::kRefreshDisplay; break;
        case 2:
            copy.refresh_rate = RendererUserConfig::kRefreshManual;
            copy.refresh_rate_target = target;
            break;
        default: return false;
    }
    copy.downsample_multiplier = downsample;
    user = copy;
    return true;
}

// The lambdas look their targets up at each call. The context calls these services without a test
// except unknown_microcode, which may be left empty.
ContextServices default_context_services() {
    ContextServices s;
    s.current_config = [] { return current_graphics_config(); };
    s.write_error = [](const char* code) { diagnostics_log().write_error(code); };
    s.write_gpu_ready = [](const std::string& device) { diagnostics_log().write_gpu_ready(device); };
    s.run_id = [] { return run_id(); };
    s.unknown_microcode = [](uint64_t text, uint64_t data) { report_unknown_graphics_microcode(text, data); };
    return s;
}

std::string renderer_user_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    // A relative or empty XDG_DATA_HOME is ignored and the HOME default used. With neither
    // variable usable the result is /.local/share/vantorelium-m1, a path from the root.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.local/share";
    }
    // The last part repeats the application id given to the renderer in the constructor; keep both
    // equal, or the fatal message names the wrong folder.
    return base + "/vantorelium-m1";
}

uint64_t submitted_display_list_count() { return display_list_count.load(); }

// ---- Context --------------------------------------------------------------------------------

Context::Context(uint8_t* rdram, WindowHandle window, const ApplicationFactory& factory, ContextServices services)
    : rdram_(rdram), services_(std::move(services)) {
    const char* trace = std::getenv("VANTORELIUM_TRACE_MENU_MEDALS");
    // Tracing is on for exactly "1"; other values leave it off.
    trace_menu_medals_ = trace != nullptr && std::strcmp(trace, "1") == 0;

    ApplicationCoreRecord core;
    core.window = window.window;
    core.header = g_header;
    core.rdram = rdram;
    core.dmem = g_dmem;
    core.imem = g_imem;
    for (size_t i = 0; i < core.registers.size(); ++i) core.registers[i] = &g_registers[i];
    uint32_t* vi = vi_register_mirror();
    for (size_t i = 0; i < core.vi.size(); ++i) core.vi[i] = vi + i;
    core.check_interrupts = no_interrupt_check;
    ApplicationOptionsRecord options;
    options.application_id = L"vantorelium-m1";
    options.per_user_folder = true;
    options.read_configuration_file = false;
    try {
        // Creating the application is the step that makes the per-user folder, so a failure with a
        // standard exception is reported as a folder failure. The filesystem type is caught first
        // because it derives from std::exception, and its error code gives the shorter message.
        application_ = factory(core, options);
    } catch (const std::filesystem::filesystem_error& e) {
        end_for_user_folder(e.code().message());
    } catch (const std::exception& e) {
        end_for_user_folder(e.what());
    }

    // The view is edited in place until setup() writes it to the core. Calling user_config() again
    // in between would refill it and discard the edits. The values set here are defaults that the
    // command line and then the graphics configuration may replace.
    RendererUserConfig& user = application_->user_config();
    user.graphics_api = RendererUserConfig::kVulkan;
    user.resolution = RendererUserConfig::kWindowIntegerScale;
    user.display_buffering = 1;
    user.aspect_ratio = RendererUserConfig::kAspectOriginal;
    user.developer_mode = false;

    const RendererOptions run = renderer_options();
    if (run.options.msaa) {
        // A sample count other than 0, 2, 4 or 8 leaves the renderer's own antialiasing setting.
        switch (*run.options.msaa) {
            case 0: user.antialiasing = RendererUserConfig::kNone; break;
            case 2: user.antialiasing = RendererUserConfig::kMsaa2x; break;
            case 4: user.antialiasing = RendererUserConfig::kMsaa4x; break;
            case 8: user.antialiasing = RendererUserConfig::kMsaa8x; break;
            default: break;
        }
    }
    // The number is later cast to the core's enumeration without a check, so values outside 0 to 2
    // are dropped here.
    if (run.options.presentation_filter && *run.options.presentation_filter >= 0 && *run.options.presentation_filter <= 2) {
        user.filtering = *run.options.presentation_filter;
    }
    if (run.options.three_point) user.three_point_filtering = *run.options.three_point;

    config_ = services_.current_config();
    // A refused configuration is logged and the run goes on with the defaults from above, since
    // the check leaves `user` as it was.
    if (!validate_graphics_config(config_, user, run.resolution_scale)) {
        services_.write_error("dravix_graphics_config_invalid");
    }

    // A manual rate of 60 still takes mode 0, while 61 takes mode 1. The choice comes before
    // setup(), so no push of the settings is needed.
    const bool fast = run.refresh_unlimited || (graphics_option(config_, 6) == 2 && graphics_option(config_, 8) > 60);
    application_->set_presentation_mode(fast ? 1 : 0);

    const int result = application_->setup(0);
    // Results 1 to 4 are ordinary setup failures, kept in status_ for the caller to see. Anything
    // else is outside the expected range and ends the process.
    if (result < 0 || result > 4) {
        claim_fatal_report();
        std::fprintf(stderr, "{\"event\":\"fatal_dravix_setup_result\",\"result\":%d}\n", result);
        end_with(70);
    }
    status_ = result;

    if (status_ == 0) {
        // Fetched again after setup() to see what the renderer really uses, not what was asked
        // for.
        const RendererUserConfig& effective = application_->user_config();
        if (run.options.msaa) {
            // Option 0 means no multisampling and is compared as one sample. A request for 8 that
            // ends up as 4 samples is reported with both numbers.
            const uint32_t requested = *run.options.msaa == 0 ? 1u : static_cast<uint32_t>(*run.options.msaa);
            if (requested != effective.msaa_sample_count()) {
                std::fprintf(stderr, "{\"event\":\"dravix_msaa_fallback\",\"requested_samples\":%u,\"effective_samples\":%u}\n",
                             requested, effective.msaa_sample_count());
            }
        }
        std::fprintf(stdout,
                     "{\"event\":\"dravix_effective_filters\",\"msaa_samples\":%u,\"presentation_filter\":%d,"
                     "\"three_point_texture_filter\":%s}\n",
                     effective.msaa_sample_count(), effective.filtering, boolean(effective.three_point_filtering));
        std::fflush(stdout);
    }
    api_ = 2;
    if (status_ != 0) {
        services_.write_error("dravix_setup_failed");
        // Dropping the application makes the null tests in the other methods take effect.
        application_.reset();
    } else {
        services_.write_gpu_ready(application_->device_name());
        std::fprintf(stdout, "{\"event\":\"dravix_device_ready\",\"run_id\":\"%s\",\"api\":\"vulkan\"}\n",
                     services_.run_id().c_str());
        std::fflush(stdout);
    }
}

Context::~Context() = default;

// Applies what can change while the game runs and returns false for the rest, before anything is
// modified: a change of option3, option4, option6, option8 or the developer flag, or a
// configuration that fails validation.
bool Context::apply_graphics_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) {
    if (application_ == nullptr) return false;
    for (int i : {2, 3, 5, 7}) {
        if (graphics_option(old_config, i) != graphics_option(new_config, i)) return false;
    }
    if (old_config.developer != new_config.developer) return false;
    RendererUserConfig& current = application_->user_config();
    // `current` is the live view, so the validation works on a copy. Starting from the current
    // values also keeps the filters and antialiasing as they are.
    RendererUserConfig copy = current;
    if (!validate_graphics_config(new_config, copy, renderer_options().resolution_scale)) return false;
    const auto differs = [](double a, double b) { return !(a == b); };
    const bool geometry = copy.resolution != current.resolution ||
                          differs(copy.resolution_multiplier, current.resolution_multiplier) ||
                          copy.aspect_ratio != current.aspect_ratio || copy.ext_aspect_ratio != current.ext_aspect_ratio ||
                          differs(copy.aspect_target, current.aspect_target) ||
                          differs(copy.ext_aspect_target, current.ext_aspect_target) ||
                          copy.downsample_multiplier != current.downsample_multiplier;
    const bool refresh = copy.refresh_rate != current.refresh_rate || copy.refresh_rate_target != current.refresh_rate_target;
    // A change that touches neither group, such as the window mode alone, is recorded in config_
    // without a call to the renderer.
    if (geometry || refresh) {
        current = copy;
        application_->update_user_config(geometry);
    }
    // submit_display_list() reads the aspect mode from config_, so the geometry patch follows the
    // new setting from the next task on.
    config_.developer = new_config.developer;
    config_.resolution_mode = new_config.resolution_mode;
    config_.window_mode = new_config.window_mode;
    config_.option3 = new_config.option3;
    config_.option4 = new_config.option4;
    config_.aspect_mode = new_config.aspect_mode;
    config_.option6 = new_config.option6;
    config_.refresh_mode = new_config.refresh_mode;
    config_.option8 = new_config.option8;
    config_.manual_refresh_rate = new_config.manual_refresh_rate;
    config_.option10 = new_config.option10;
    return true;
}

// Storing the mode is not enough once the renderer runs; the push hands it to the shared
// resources.
void Context::switch_present_mode() {
    if (application_ == nullptr) return;
    application_->set_presentation_mode(2);
    application_->push_presentation_settings();
}

void Context::submit_display_list(const OSTask& task) {
    RendererApplication& app = *application_;
    RendererUserConfig& user = app.user_config();

    // 1. Filters changed in the graphics page since the last task.
    std::optional<int32_t> filter;
    std::optional<bool> three_point;
    {
        // Both values are taken and cleared under one lock, so a queued change is applied once,
        // and one queued after this point waits for the next task.
        std::lock_guard<std::mutex> lock(g_renderer_options_mutex);
        filter = g_renderer_options.pending_presentation_filter;
        three_point = g_renderer_options.pending_three_point;
        g_renderer_options.pending_presentation_filter.reset();
        g_renderer_options.pending_three_point.reset();
    }
    if (filter || three_point) {
        // Assigning through `user` changes just the view; update_user_config() below sends it on.
        // An out-of-range filter is skipped, and the log line then shows the filter still in use.
        if (filter && *filter >= 0 && *filter <= 2) user.filtering = *filter;
        if (three_point) user.three_point_filtering = *three_point;
        app.update_user_config(false);
        std::fprintf(stdout, "{\"event\":\"pc_filters_applied\",\"filter\":%d,\"three_point\":%s}\n", user.filtering,
                     boolean(user.three_point_filtering));
        std::fflush(stdout);
    }

    // 2. Scene hint.
    const int16_t raw = static_cast<int16_t>(mem_read_u16(rdram_, guest_addr(guest_globals::kMenuChoice)));
    const bool on_menu_path = raw >= 0;
    if (!scene_hint_reported_ || on_menu_path != menu_path_) {
        scene_hint_reported_ = true;
        menu_path_ = on_menu_path;
        const std::string id = services_.run_id();
        std::fprintf(stdout, "{\"event\":\"guest_scene_hint\",\"run_id\":\"%s\",\"raw\":%d,\"menu_path\":%s}\n", id.c_str(),
                     raw, boolean(on_menu_path));
        std::fflush(stdout);
        if (graphics_option(config_, 4) == 2) {
            std::fprintf(stdout, "{\"event\":\"graphics_effective_aspect\",\"run_id\":\"%s\",\"mode\":\"16:9\"}\n", id.c_str());
            std::fflush(stdout);
        }
    }

    // 3, 4. Geometry state and microcode.
    app.reset_geometry_state();
    // The mask turns a guest address into an image offset: 0x80123450 becomes 0x00123450. Loading
    // follows the reset and comes before the recognition test, which looks at the microcode just
    // loaded.
    app.load_microcode(task.ucode & 0x3FFFFFF, task.ucode_data & 0x3FFFFFF, true);
    // A microcode the renderer does not know draws nothing: the player hears of it once, and
    // the game runs on.
    if (!unknown_microcode_reported_ && !app.microcode_recognised()) {
        unknown_microcode_reported_ = true;
        if (services_.unknown_microcode) {
            services_.unknown_microcode(microcode_digest(rdram_, task.ucode, kMicrocodeTextPrefix),
                                        microcode_digest(rdram_, task.ucode_data, kMicrocodeDataPrefix));
        }
    }

    // 5. The renderer must address the whole image with segment 0 at 0.
    if (display_list_count.load() == 0) {
        const uint32_t segment = app.segment_zero();
        const bool extended = app.extended_addressing();
        if (segment != 0 || extended) {
            services_.write_error("dravix_memory_mode_invalid");
            claim_fatal_report();
            std::fprintf(stderr, "{\"event\":\"fatal_dravix_memory_mode\",\"segment_zero\":\"0x%08X\",\"extended\":%s}\n",
                         segment, boolean(extended));
            end_with(70);
        }
        // 9437184 is 0x900000, exactly where the scratch area of the 16:9 patch ends: 0x8C0000
        // plus 0x40000.
        std::fputs("{\"event\":\"dravix_memory_mode\",\"segment_zero\":\"0x00000000\",\"extended\":false,"
                   "\"rdram_backing_bytes\":9437184}\n",
                   stdout);
        std::fflush(stdout);
    }

    // 6. Interface spans of this task.
    {
        UiTagSpanCollection collected;
        {
            // The registry is locked just for the collection; the result is a separate object and
            // is stored after the lock is released.
            std::lock_guard<std::mutex> lock(ui_tag_registry_mutex());
            collected = ui_tag_registry().collect(task.data_ptr & 0xFFFFFF, task.data_size, rdram_, kGuestImageSize);
        }
        set_collected_ui_tag_spans(std::move(collected));
    }

    // 7 to 15: patches around the hand-over; the restores run whatever happens in between.
    MenuMedalPatch medals;
    // Declared outside the try block so that the handler can undo whatever had been patched when
    // the exception came.
    FlatShadePatch flat;
    AspectPatch aspect;
    try {
        medals = patch_menu_medals(rdram_, kGuestImageSize, task.data_ptr, task.data_size);
        flat = patch_flat_shade_triangles(rdram_, kGuestImageSize, task.data_ptr, task.data_size);
        const float ratio = graphics_option(config_, 4) == 2 ? 16.0f / 9.0f : 4.0f / 3.0f;
        // Runs last, so it reads the list with the other two patches already in it. Off the menu
        // path it gets a null image in place of the real one. Only aspect mode 2 gives 16:9; the
        // expanding mode 1 passes 4:3.
        aspect = patch_aspect_geometry(menu_path_ ? rdram_ : nullptr, kGuestImageSize, task.data_ptr, task.data_size, ratio,
                                       kAspectScratchAddress, kAspectScratchSize);

        const UiTagSpanCollection& spans = collected_ui_tag_spans();
        // The empty test comes first, so tasks without spans do not use up one of the eight
        // probes.
        if (!spans.spans.empty() && ui_tag_task_probes.fetch_add(1) < 8) {
            std::fprintf(stderr,
                         "{\"event\":\"dravix_probe_ui_tag_task\",\"first\":%u,\"size\":%u,\"generation\":%llu,\"spans\":%zu}\n",
                         task.data_ptr & 0xFFFFFF, task.data_size, static_cast<unsigned long long>(spans.generation),
                         spans.spans.size());
        }
        // Starts the task without a tag, so its first commands do not inherit the one the previous
        // task ended with.
        set_current_ui_tag(0);

        app.process_display_lists(rdram_, task.data_ptr & 0x3FFFFFF, 0, true);

        // The spans describe this task's list, so they are cleared right after the hand-over, and
        // the tag with them.
        set_collected_ui_tag_spans(UiTagSpanCollection{});
        set_current_ui_tag(0);
        publish_last_workload_id(app.latest_workload_id());

        const size_t count = flat.triangles();
        if (!menu_path_) {
            left_menu_path_ = true;
            medal_trace_armed_ = false;
        } else {
            // Coming back to the menu path arms the trace afresh, so each visit may print up to
            // the budget, counted from 1. The number printed is that of the flat-shade patch.
            if (left_menu_path_) {
                left_menu_path_ = false;
                medal_trace_armed_ = true;
                medal_trace_sequence_ = 0;
            }
            if (trace_menu_medals_ && medal_trace_armed_ && medal_trace_sequence_ < medal_trace_budget_) {
                ++medal_trace_sequence_;
                std::fprintf(stdout, "{\"event\":\"menu_medal_trace\",\"run_id\":\"%s\",\"sequence\":%zu,\"patched_triangles\":%zu}\n",
                             services_.run_id().c_str(), static_cast<size_t>(medal_trace_sequence_), count);
                std::fflush(stdout);
            }
        }
        if (count > largest_flat_shade_patch) {
            largest_flat_shade_patch = count;
            std::fprintf(stdout, "{\"event\":\"f3d_flat_shade_patch\",\"triangles\":%zu,\"list_size\":%u}\n", count,
                         task.data_size);
        }
    } catch (const std::exception& e) {
        // Memory is put back before the process ends with the fatal report, in the same order as
        // on the normal path.
        restore_aspect_geometry(aspect);
        restore_flat_shade_triangles(flat);
        restore_menu_medals(medals);
        set_collected_ui_tag_spans(UiTagSpanCollection{});
        set_current_ui_tag(0);
        claim_fatal_report();
        std::fprintf(stderr, "{\"event\":\"fatal_dravix_display_list\",\"error\":\"%s\"}\n", json_escape(e.what()).c_str());
        end_with(70);
    }
    // Undone with the last patch first: the 16:9 redirection was made on top of a list that
    // already held the other two changes.
    restore_aspect_geometry(aspect);
    restore_flat_shade_triangles(flat);
    restore_menu_medals(medals);

    // 16.
    const uint64_t sequence = display_list_count.fetch_add(1) + 1;
    if (sequence <= 3) {
        std::fprintf(stdout, "{\"event\":\"dravix_display_list\",\"run_id\":\"%s\",\"sequence\":%llu,\"ucode\":\"0x%08X\",\"data\":\"0x%08X\"}\n",
                     services_.run_id().c_str(), static_cast<unsigned long long>(sequence), task.ucode, task.data_ptr);
        std::fflush(stdout);
    }
}

// Draws one rectangle without a game task. Target and mode must be set before the fill, and the
// full sync closes the work before the timer ends. In the RDP's quarter-pixel units 1280 by 960 is
// 320 by 240, which fits the image width of 320.
void Context::run_dummy_workload(uint32_t origin) {
    if (application_ == nullptr) return;
    RendererApplication& app = *application_;
    app.start_display_list_timer();
    app.set_color_image(0, 2, 320, origin);
    app.set_other_mode(0x00382C30, 0);
    app.fill_rect(0, 0, 1280, 960);
    app.full_sync();
    app.end_display_list_timer();
}

void Context::present_frame() {
    application_->update_screen();
    // The screen is updated even before the first task, but such presents are neither counted nor
    // logged.
    if (display_list_count.load() == 0) return;
    const uint64_t sequence = present_count.fetch_add(1) + 1;
    if (sequence <= 3) {
        std::fprintf(stdout, "{\"event\":\"dravix_present\",\"run_id\":\"%s\",\"sequence\":%llu}\n", services_.run_id().c_str(),
                     static_cast<unsigned long long>(sequence));
        std::fflush(stdout);
    }
}

void Context::shut_down() {
    // Ends the renderer but keeps the object, which is released with the context.
    if (application_ != nullptr) application_->end();
}

// 0 means that the rate is unknown, whether the renderer is absent or has no shared resources yet.
int Context::display_refresh_rate() { return application_ != nullptr ? application_->display_refresh_rate() : 0; }

// ---- the factory the runtime calls ------------------------------------------------------------

std::unique_ptr<RendererContext> make_game_render_context(uint8_t* rdram, WindowHandle window, bool developer) {
    // The hooks must be in place before the application exists, because the Context constructor
    // below both creates it and sets it up.
    register_renderer_services();
    const ApplicationFactory factory = [developer](const ApplicationCoreRecord& core, const ApplicationOptionsRecord& options) {
        return make_dravix_application(core, options, developer);
    };
    // The graphics driver starts its own threads while the device is set up (a software device
    // runs its queue and shader workers there): named apart, their processor time does not count
    // as the display-list thread's own.
    const dravix::ScopedThreadName driverThreads("Gfx Driver");
    // Setup happens inside this constructor call, while the thread name above is in force. An
    // ordinary setup failure still returns a context, so the caller has to look at its status.
    return std::make_unique<Context>(rdram, window, factory, default_context_services());
}

}  // namespace vantorelium
