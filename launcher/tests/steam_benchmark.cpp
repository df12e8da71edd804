// Reading and editing a 16 MiB shortcuts.vdf of 20,000 entries, and add_to_steam on a temporary
// tree with Steam not running and the artwork staged.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "common/tests/rom_fixtures.h"
#include "common/utf8.h"
#include "launcher/steam_shortcut.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;

// Each entry has its own index, app id and paths, so no two are alike. The filler in the icon
// paths alone gives 20,000 times 590, or 11.8 million bytes, and brings the file near its intended
// size without more entries.
std::vector<uint8_t> large_shortcuts_file() {
    std::vector<uint8_t> file{0x00, 's', 'h', 'o', 'r', 't', 'c', 'u', 't', 's', 0x00};
    const std::string padding(590, 'x');
    for (uint64_t i = 0; i < 20000; ++i) {
        const auto entry = make_shortcut_entry(i, static_cast<uint32_t>(i + 1), "Game " + std::to_string(i),
                                               "\"/games/" + std::to_string(i) + "/game\"", "\"/games\"",
                                               "/icons/" + padding);
        file.insert(file.end(), entry.begin(), entry.end());
    }
    // Two end bytes close the file, one for the shortcuts map and one for the level around it.
    file.push_back(0x08);
    file.push_back(0x08);
    return file;
}

void BM_ReadAndEditShortcuts(benchmark::State& state) {
    const std::vector<uint8_t> file = large_shortcuts_file();
    // The large file uses indexes 0 to 19999, so 20000 is the next free one. File and entry are
    // built before the loop and stay out of the timing.
    const std::vector<uint8_t> entry = make_shortcut_entry(20000, 7, "Carrowdunes", "\"/g/v\"", "\"/g\"", "");
    for (auto _ : state) {
        std::vector<ShortcutEntry> entries;
        std::size_t map_end = 0;
        if (!read_shortcuts(file, entries, map_end)) {
            state.SkipWithError("refused");
            return;
        }
        std::vector<uint8_t> edited;
        // map_end is the offset where the map's own end byte begins: everything before it is
        // copied, the new entry follows, and the end bytes close the file again. Reserving the
        // final size keeps reallocation out of the measurement.
        edited.reserve(file.size() + entry.size());
        edited.insert(edited.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(map_end));
        edited.insert(edited.end(), entry.begin(), entry.end());
        edited.insert(edited.end(), file.begin() + static_cast<std::ptrdiff_t>(map_end), file.end());
        benchmark::DoNotOptimize(edited.data());
    }
    // Throughput counts the bytes of the input file once per iteration, not the bytes written to
    // the edited copy.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}
BENCHMARK(BM_ReadAndEditShortcuts)->Unit(benchmark::kMillisecond);

class FixedRegistry : public SteamRegistry {
public:
    std::string root;
    std::optional<std::string> steam_path() const override { return root; }
};

void BM_AddToSteam(benchmark::State& state) {
    ::unsetenv("ProgramFiles(x86)");
    ::unsetenv("ProgramFiles");
    // An empty home directory keeps a Steam folder of the real user out of the search for roots.
    testkit::TempFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    const ProjectProfile profile = testing::test_profile();
    testkit::TempFolder install;
    testing::make_package_root(install.path(), profile, testing::GameForm::unpacked);
    fs::create_directories((install / profile.rom_cache).parent_path());
    testkit::write_file(install / profile.rom_cache, testkit::make_synthetic_rom());
    testkit::TempFolder steam;
    testing::write_text(steam / "config" / "loginusers.vdf", "\"users\" { \"76561197960265729\" { } }");
    fs::create_directories(steam / "userdata" / "1");
    FixedRegistry registry;
    // The registry and the account below share this one canonical string, so both name the root in
    // the same spelling.
    registry.root = fs::canonical(steam.path()).string();
    SteamEnvironment environment;
    environment.registry = &registry;
    // An empty list is a successful snapshot in which neither Steam nor the game runs, so there is
    // nothing to close or wait for.
    environment.snapshot = [] { return std::vector<ProcessInfo>{}; };
    ArtworkChoice choice;
    choice.images[0] = testing::png_image(600, 900);
    choice.images[2] = testing::jpeg_image(1920, 620);
    // The tree is not reset between iterations: the first adds the shortcut, and the later ones
    // meet a file that already holds it.
    for (auto _ : state) {
        const Result result = add_to_steam(SteamAccount{registry.root, "1", ""}, install.path(), choice, profile,
                                           environment);
        if (!result.ok()) {
            state.SkipWithError(("add_to_steam failed: " + result.detail).c_str());
            return;
        }
    }
}
BENCHMARK(BM_AddToSteam)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace vantorelium::launcher

BENCHMARK_MAIN();
