#include "frontend/startup.h"

#include <SDL.h>

#include <cstdio>

#include "common/data_folder.h"
#include "common/file_dialogs.h"
#include "common/rom_cache.h"
#include "common/rom_image.h"
#include "frontend/event_log.h"
#include "frontend/rom_sources.h"

namespace vantorelium {

namespace {

void print_command_line_error(const std::string& message) {
    std::string text = "Error: " + message + "\n\n";
    text += usage_text();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int game_main(int argc, char** argv, std::string_view accepted_rom_sha256) {
    SDL_SetMainReady();

    const CommandLineOptions options = parse_command_line(argc, argv);
    if (!options.ok) {
        print_command_line_error(options.error);
        return kExitCommandLineError;
    }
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
    if (options.rom_path.empty()) {
        sources.package_root = executable_folder();
    }
    const std::string expected(accepted_rom_sha256);
    sources.accept = [expected](std::span<const uint8_t> bytes) { return rom_digest_matches(bytes, expected); };
    sources.chooser = [] { return open_rom_dialog(); };
    sources.reject = [](const std::string& reason) { reject_rom_selection(reason); };
    sources.events = stderr;

    RomAcquisition acquired = acquire_rom(sources);
    switch (acquired.outcome) {
        case RomAcquisition::Outcome::cancelled:
            return 0;
        case RomAcquisition::Outcome::cache_unwritable:
            fatal_rom_validation(acquired.error);
        case RomAcquisition::Outcome::acquired:
            break;
    }

    EventLine("rom_validated").text("rom_id", kRomId).text("run_id", run_id()).text("sha256", expected).write(stdout);

    return start_game(ValidatedRom{std::move(acquired.bytes), expected}, options);
}

int start_game(ValidatedRom rom, const CommandLineOptions& options) {
    // Next: "diagnostic_start", the memory image with the boot code, set_rom_view, init_frontend,
    // the guest entry and the main loop.
    (void)rom;
    (void)options;
    EventLine("startup_incomplete").text("detail", "the game runtime is not wired up yet").write(stderr);
    return kExitStartupIncomplete;
}

}  // namespace vantorelium
