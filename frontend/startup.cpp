/*
 * Takes the process from the command line to the running main loop. game_main parses the options,
 * obtains an accepted ROM and hands it to start_game, which lays the boot image into console
 * memory, runs init_frontend and the guest entry, and then enters the loop. init_frontend depends
 * on its order, because later steps use what earlier ones set: the settings decide the window, the
 * window must exist before its handle goes to preinit, and the input state is published before the
 * runtime starts. Failures end the process with an exit status instead of being passed on.
 */
#include "frontend/startup.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/controller_db.h"
#include "common/controller_family.h"
#include "common/data_folder.h"
#include "common/file_dialogs.h"
#include "common/rom_cache.h"
#include "common/rom_constants.h"
#include "common/rom_image.h"
#include "frontend/event_log.h"
#include "frontend/controller_registry.h"
#include "frontend/diagnostics_log.h"
#include "frontend/display_failure.h"
#include "frontend/eeprom_store.h"
#include "frontend/keyboard_bindings.h"
#include "frontend/main_loop.h"
#include "frontend/qa_automation.h"
#include "frontend/rom_sources.h"
#include "frontend/runtime_callbacks.h"
#include "frontend/shared_state.h"
#include "frontend/window_mode.h"
#include "port/pc_menus.h"
#include "runtime/events.h"
#include "runtime/rdram.h"
#include "runtime/recomp_context.h"
#include "runtime/runtime_lifecycle.h"
#include "vantorelium/build_config.h"
#include "vantorelium/guest_functions.h"

namespace vantorelium {

namespace {

// The game's initial code and data image.
using rom_constants::kBootImageRomOffset;
using rom_constants::kBootImageRdramOffset;
using rom_constants::kBootImageSize;

// The message and the usage text are joined first, so they go out in one write. The flush matters
// because game_main returns right afterwards.
void print_command_line_error(const std::string& message) {
    std::string text = "Error: " + message + "\n\n";
    text += usage_text();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int game_main(int argc, char** argv, std::string_view accepted_rom_sha256, uint64_t accepted_audio_ucode_xxh3) {
    // SDL_Init expects this call in a program whose entry does not go through SDL's own main
    // wrapper. It has to come before init_frontend, where SDL_Init is called.
    SDL_SetMainReady();
    set_expected_audio_microcode_digest(accepted_audio_ucode_xxh3);

    const CommandLineOptions options = parse_command_line(argc, argv);
    if (!options.ok) {
        print_command_line_error(options.error);
        return kExitCommandLineError;
    }
    // Asking for help is not an error: the text goes to standard output and the status is 0,
    // before any ROM is looked for.
    if (options.help) {
        const std::string_view usage = usage_text();
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        std::fflush(stdout);
        return 0;
    }

    // Built before any ROM is read, so an unknown data folder ends start-up first.
    RomAcquisitionSources sources;
    sources.cache_paths = rom_cache_paths();
    sources.command_line_path = options.rom_path;
    // The executable's folder is offered as a source only when the command line names no ROM.
    if (options.rom_path.empty()) {
        sources.package_root = executable_folder();
    }
    // An owned copy, needed again for the event line and start_game. The acceptance test captures
    // a further copy, so it does not depend on the caller's view.
    const std::string expected(accepted_rom_sha256);
    sources.accept = [expected](std::span<const uint8_t> bytes) { return rom_digest_matches(bytes, expected); };
    // A chooser that cannot be shown is no cancel: start-up ends with the hint to pass the path.
    sources.chooser = [] {
        RomDialogChoice choice = choose_rom_file();
        if (choice.failed) fatal_rom_validation(kRomSelectorUnavailable);
        return std::move(choice.path);
    };
    sources.reject = [](const std::string& reason) { reject_rom_selection(reason); };
    sources.events = stderr;

    RomAcquisition acquired = acquire_rom(sources);
    switch (acquired.outcome) {
        // A cancelled choice ends with status 0, as help does, and nothing is reported here.
        case RomAcquisition::Outcome::cancelled:
            return 0;
        // This case has no break and relies on the call not returning; otherwise control would run
        // on into the acquired case and start the game.
        case RomAcquisition::Outcome::cache_unwritable:
            fatal_rom_validation_with_detail(acquired.error, acquired.detail);
        case RomAcquisition::Outcome::acquired:
            break;
    }

    EventLine("rom_validated").text("rom_id", kRomId).text("run_id", run_id()).text("sha256", expected).write(stdout);
    EventLine("diagnostic_start")
        .text("build_id", build::kBuildId)
        .text("map_id", build::kMapId)
        .text("run_id", run_id())
        .write(stdout);

    // The image is moved, not copied. start_game never returns, so no status follows.
    start_game(ValidatedRom{std::move(acquired.bytes), expected}, options);
}

namespace {

// Ends start-up: the error reaches standard error, the diagnostics log and a message box.
[[noreturn]] void fail_startup(const std::string& text, int status) {
    show_runtime_error(text.c_str());
    exit_process(status);
}

// Wall-clock time rather than a steady clock, because it becomes part of the diagnostics file's
// name.
long long now_ms_since_epoch() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Translates the settings into the numbers the graphics configuration takes. Window mode, aspect
// and refresh depend on the settings; the other values are fixed. For example, refresh 3 gives
// refresh_mode 2 with a manual rate of 120, while refresh 0 gives refresh_mode 0 and still fills
// in 60.
void fill_startup_graphics_config(const Settings& settings, GraphicsConfig& config) {
    const GraphicsSettings& g = settings.graphics;
    config.developer = false;
    config.resolution_mode = 2;
    // Window mode 1 means fullscreen, as in init_frontend; any other value becomes 0.
    config.window_mode = g.window_mode == 1 ? 1 : 0;
    config.option3 = 0;
    config.option4 = 2;
    config.aspect_mode = g.aspect == 1 ? 2 : 0;
    config.option6 = 0;
    config.refresh_mode = g.refresh == 0 ? 0 : 2;
    config.option8 = 0;
    // Refresh 4 also ends at 60 here. What sets it apart is the separate set_refresh_unlimited
    // call in init_frontend.
    config.manual_refresh_rate = g.refresh == 1 ? 30 : (g.refresh == 3 ? 120 : 60);
    config.option10 = 1;
}

void init_frontend(uint8_t* rdram, const std::string& rom_sha256, const CommandLineOptions& options) {
    load_controller_mappings();
    // Before SDL opens the display: its handler of refused X requests passes them on to ours.
    watch_for_display_failure();
    if (SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
        fail_startup(SDL_GetError(), kExitRuntimeFailure);
    }
    const char* data_dir_variable = std::getenv("VANTORELIUM_DATA_DIR");
    // An empty variable counts as unset. The result is kept for the QA check further down, which
    // demands an explicitly chosen data folder.
    const bool data_dir_set = data_dir_variable != nullptr && *data_dir_variable != '\0';

    const std::filesystem::path folder = data_directory();
    if (folder.empty()) {
        fail_startup("Cannot determine the game data directory.", kExitStartupServices);
    }
    const char* language_variable = std::getenv("VANTORELIUM_LANGUAGE");
    current_language = read_language(folder, language_variable != nullptr ? language_variable : "");

    std::string error;
    // A save that cannot be loaded ends start-up here, before any guest code runs.
    if (!load_eeprom_image(make_eeprom_save_store(folder / kEepromSaveFileName), error)) {
        fail_startup(error, kExitStartupServices);
    }

    const std::filesystem::path settings_path = folder / kSettingsFileName;
    if (!read_settings(settings_path, active_settings, error)) {
        fail_startup(error, kExitStartupServices);
    }
    std::error_code status_error;
    // symlink_status looks at the entry itself, so a dangling link counts as present and is not
    // written over. Defaults are written only when the entry is absent; another status error
    // yields a different type and leaves the file alone.
    const auto settings_status = std::filesystem::symlink_status(settings_path, status_error);
    if (settings_status.type() == std::filesystem::file_type::not_found &&
        !write_settings(settings_path, active_settings, error)) {
        fail_startup(error, kExitStartupServices);
    }
    // Copied before the command line is applied, so a window mode given for one run stays out of
    // the saved settings.
    saved_settings = active_settings;
    reset_graphics_menu(saved_settings);
    // The option has three states: unset leaves the settings alone, true forces fullscreen, and a
    // present false forces a window even when the settings say fullscreen.
    if (options.fullscreen) {
        active_settings.graphics.window_mode = *options.fullscreen ? 1 : 0;
    }

    ControllerBindings bindings;
    bindings.faces = active_settings.bindings;
    set_controller_bindings(bindings);
    set_magic_binding(active_settings.magic);
    active_controller_families[0].store(kFamilyKeyboard);

    const std::filesystem::path log_path =
        folder / "diagnostics" / diagnostics_file_name(now_ms_since_epoch(), run_id());
    // Opened only now because the log is given the settings in effect, command-line window mode
    // included.
    if (!diagnostics_log().open(log_path, run_id(), build::kBuildId, rom_sha256, active_settings, error)) {
        fail_startup(error, kExitStartupServices);
    }
    EventLine("diagnostic_file_ready").text("run_id", run_id()).write(stdout);

    SDL_Rect usable{};
    // Fallback size for when SDL cannot tell the usable area of the first display.
    int usable_w = 960;
    int usable_h = 720;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        usable_w = usable.w;
        usable_h = usable.h;
    }
    const auto [width, height] = internal_resolution(active_settings.graphics, usable_w, usable_h);
    // Created as an ordinary window even when fullscreen is wanted; the mode changes only after
    // the windowed rectangle has been remembered.
    game_window = SDL_CreateWindow("Vantorelium", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_VULKAN);
    if (game_window == nullptr) {
        fail_startup(SDL_GetError(), kExitRuntimeFailure);
    }
    // Must come before enter_fullscreen, while the window still has its windowed place and size.
    remember_window_rect();

    const bool fullscreen = active_settings.graphics.window_mode == 1;
    std::string kind = "none";
    if (fullscreen && !enter_fullscreen(kind)) {
        fail_startup(SDL_GetError(), kExitRuntimeFailure);
    }
    print_surface_dimensions(kind);
    // Built once the mode is in force, so the mode it remembers matches the window and a request
    // for that same mode does nothing.
    window_mode_switcher = std::make_unique<WindowModeSwitcher>(fullscreen, set_fullscreen);

    if (const char* qa_value = std::getenv("VANTORELIUM_QA_CONTROLLERS")) {
        // An empty value, or a run without its own data folder, is an error and not a quiet return
        // to ordinary controllers.
        if (*qa_value == '\0' || !data_dir_set) {
            fail_startup("QA controllers require VANTORELIUM_DATA_DIR and an actions file", kExitStartupServices);
        }
        QaControllers& qa = qa_controllers();
        bool ok = qa.init(std::filesystem::path(qa_value), folder, error);
        // The ports are assigned before open_controllers runs. A refusal here brings no text of
        // its own, so the error is cleared and the general message below is shown.
        if (ok && !controller_registry().set_preferred_instances(qa.instance_id(0), qa.instance_id(1))) {
            ok = false;
            error.clear();
        }
        if (!ok) {
            qa.release();
            fail_startup(error.empty() ? "QA controller port assignment failed" : error, kExitStartupServices);
        }
        qa_active = true;
        EventLine("qa_virtual_controllers")
            .text("run_id", run_id())
            .number("p1_instance_id", qa.instance_id(0))
            .number("p2_instance_id", qa.instance_id(1))
            .write(stdout);
    }

    controller_registry().open_controllers();
    const ControllerSnapshots ports = controller_registry().snapshot();
    {
        // Both fields change under one lock, so a game thread holding it never sees new
        // controllers with old keyboard buttons.
        std::lock_guard lock(input_mutex);
        shared_input_snapshot.ports = ports;
        shared_input_snapshot.keyboard_buttons = keyboard_state().buttons();
    }
    for (size_t port = 0; port < ports.size(); ++port) {
        // A port without a controller keeps the family it had, which for port 0 is the keyboard.
        if (ports[port].connected) {
            active_controller_families[port].store(
                controller_family_from_name(ports[port].name.c_str(), controller_family_override().c_str()));
        }
    }
    const int32_t family = active_controller_families[0].load();
    EventLine("native_windows_started")
        .text("run_id", run_id())
        .text("backend", "dravix-vulkan")
        .text("controller_family", controller_family_name(family))
        .text("prompt_confirm", binding_label(family, controller_bindings(), 0))
        .write(stdout);

    // These options, the refresh and scale values and the configuration are handed over before
    // preinit sets up the renderer.
    publish_renderer_options(merge_settings_into_options(options, active_settings.graphics));
    set_refresh_unlimited(active_settings.graphics.refresh == 4);
    set_resolution_scale(resolution_scale_for(active_settings.graphics.resolution));

    GraphicsConfig config;
    fill_startup_graphics_config(active_settings, config);
    push_graphics_config(config);

    register_frontend_callbacks();

    SDL_SysWMinfo info;
    // SDL reads the version from the structure to learn its layout, so it must be filled in before
    // the query.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(game_window, &info) != SDL_TRUE) {
        fail_startup(SDL_GetError(), kExitRuntimeFailure);
    }
    WindowHandle handle;
    handle.window = game_window;
    // This is the thread that later runs the main loop as well, since start_game calls both in
    // turn.
    handle.thread_id = static_cast<uint32_t>(SDL_ThreadID());
    try {
        preinit(rdram, handle);
    } catch (const std::exception&) {
        // The runtime has already shown the cause (the renderer could not be set up).
        exit_process(kExitRuntimeFailure);
    }
}

void start_game(ValidatedRom rom, const CommandLineOptions& options) {
    RdramPtr rdram = allocate_rdram();
    if (!rdram) {
        fail_startup("Cannot allocate the console memory image.", kExitRuntimeFailure);
    }
    const ConstByteSpan rom_bytes{rom.bytes.data(), rom.bytes.size()};
    if (!copy_to_rdram_swizzled(rom_bytes, ByteSpan{rdram.get(), kRdramSize}, kBootImageRomOffset,
                                kBootImageRdramOffset, kBootImageSize)) {
        fatal_rom_validation("initial_image_bounds");
    }
    // The boot image and these globals are in place before init_frontend passes the memory to the
    // runtime.
    write_boot_globals(rdram.get());
    // The view points into rom.bytes. Moving the vector into kept_rom below hands over the same
    // buffer, so the view stays valid.
    set_rom_view(rom_bytes);

    init_frontend(rdram.get(), rom.sha256, options);

    recomp_context ctx{};
    reset_context(&ctx);
    // The guest entry runs on this thread and has to return before the main loop can begin.
    func_80025C50(rdram.get(), &ctx);

    // The ROM and the image live until the process ends.
    static ValidatedRom kept_rom = std::move(rom);
    static RdramPtr kept_rdram = std::move(rdram);
    run_main_loop();
}

}  // namespace vantorelium
