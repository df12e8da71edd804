// Installation throughput: install_game of a package root of about 100 MiB (large required files,
// a 64 MiB deflated game package, optional files, the 8 MiB ROM cache), syncs included, against
// "cp -r" of the same folder followed by "sync" on the same file system. Beside the time: the bytes
// each wrote to storage (the kernel's count of the process, or of the child processes) per byte of
// the folder it made, and how far the installation raised the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "common/tests/rom_fixtures.h"
#include "common/utf8.h"
#include "launcher/install.h"
#include "launcher/tests/launcher_fixtures.h"

extern char** environ;

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;

// Half random, half repeated bytes: about what program files compress to.
std::vector<uint8_t> file_bytes(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = (i / 4096) % 2 == 0 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i);
    }
    return bytes;
}

uint64_t tree_bytes(const fs::path& root) {
    uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            total += entry.file_size();
        }
    }
    return total;
}

bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Bytes written to storage so far by this process (self) or its waited-for children.
double written_bytes(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_oublock) * 512.0;
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
double status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later); false when refused.
bool reset_peak_rss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

struct PackageRoot {
    testkit::TempFolder source;
    ProjectProfile profile = testing::test_profile();
    PackageRoot() {
        testing::make_package_root(source.path(), profile, testing::GameForm::package);
        uint32_t seed = 1;
        for (const fs::path& file : profile.required_files) {
            testkit::write_file(source / file, file_bytes(seed <= 2 ? 12u << 20 : 1u << 20, seed));
            ++seed;
        }
        for (const char* optional : {"README.md", "licenses/README.md", "docs/CONTROLS.md", "gamecontrollerdb.txt"}) {
            fs::create_directories((source / optional).parent_path());
            testkit::write_file(source / optional, file_bytes(256u << 10, seed++));
        }
        std::vector<uint8_t> game = file_bytes(64u << 20, 99);
        const std::vector<uint8_t> mark = testing::executable_bytes(4);
        std::copy(mark.begin(), mark.end(), game.begin());
        testing::write_package(source / profile.package_archive,
                               {testing::PackageEntry{path_to_utf8(profile.game_executable), game}});
    }
};

PackageRoot& package_root() {
    static PackageRoot root;
    return root;
}

void BM_InstallGame(benchmark::State& state) {
    PackageRoot& root = package_root();
    const RomSelection rom = testing::good_rom_selection();
    uint64_t bytes = 0;
    double written = 0;
    double peak_growth_kib = 0;
    for (auto _ : state) {
        testkit::TempFolder work;
        const bool peak_reset = reset_peak_rss();
        const double rss_before = status_kib("VmRSS");
        const double written_before = written_bytes(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        const Result result = install_game(root.source.path(), work / "game", rom, "en", nullptr, root.profile);
        const auto end = std::chrono::steady_clock::now();
        written += written_bytes(RUSAGE_SELF) - written_before;
        if (peak_reset) peak_growth_kib = std::max(peak_growth_kib, status_kib("VmHWM") - rss_before);
        if (!result.ok()) {
            state.SkipWithError(("install failed: " + result.detail).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        bytes += tree_bytes(work / "game");
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["written_per_byte"] = bytes > 0 ? written / double(bytes) : 0.0;
    state.counters["peak_rss_growth_mib"] = peak_growth_kib / 1024.0;
}
BENCHMARK(BM_InstallGame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CopyAndSync(benchmark::State& state) {
    PackageRoot& root = package_root();
    uint64_t bytes = 0;
    double written = 0;
    for (auto _ : state) {
        testkit::TempFolder work;
        const double written_before = written_bytes(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        const bool copied = run({"cp", "-r", root.source.path().string(), (work / "copy").string()}) && run({"sync"});
        const auto end = std::chrono::steady_clock::now();
        if (!copied) {
            state.SkipWithError("cp -r failed");
            return;
        }
        written += written_bytes(RUSAGE_CHILDREN) - written_before;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        bytes += tree_bytes(work / "copy");
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["written_per_byte"] = bytes > 0 ? written / double(bytes) : 0.0;
}
BENCHMARK(BM_CopyAndSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace vantorelium::launcher

BENCHMARK_MAIN();
