// Installing the package beside the launcher (its files plus either the game package
// "installer/game.zip" or an unpacked game executable) and the checked ROM into a folder: the
// installation is assembled and verified in a staging folder beside the target, committed to
// disk and moved into place in one rename. Installing into the package's own folder refreshes
// only the language file and the ROM cache, through publishing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/zip_archive.h"
#include "launcher/file_utils.h"
#include "launcher/profile.h"
#include "launcher/result.h"
#include "launcher/rom_check.h"

namespace vantorelium::launcher {

inline constexpr uint64_t kPackageLimit = 0x10000000;  // 256 MiB, archive and entry
inline constexpr uint64_t kPackageEntryMinimum = 4;
inline constexpr uint32_t kUnixFileTypeBits = 0x70000000;
inline constexpr std::chrono::nanoseconds kProgressInterval{35'000'000};
// The file inside an installation's staging folder that names the target the folder was made
// for and the process making it. An installation of the same target removes such folders once
// their process is gone (left by a kill or a power cut); it leaves any other folder alone.
inline constexpr char kStagingMarkerName[] = "vantorelium-staging.txt";

struct InstallProgress {
    int phase = 0;  // 0 copying, 1 after the copy, 2 and 3 the final steps
    uint64_t done = 0;
    uint64_t total = 0;
    friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};

using ProgressCallback = std::function<void(const InstallProgress&)>;

// The game package, opened and checked: exactly one entry named as the game executable, not a
// folder, not encrypted, a supported method, no Unix file-type bits, 4 bytes to 256 MiB; the
// archive itself 1 byte to 256 MiB.
struct GamePackage {
    std::optional<ZipArchive> archive;
    ZipEntryInfo entry;
    uint64_t file_size = ~uint64_t{0};
};
bool open_game_package(GamePackage& package, const std::filesystem::path& path,
                       const std::filesystem::path& game_executable);

// Streams one file into another in 64 KiB blocks, reporting progress of the shared counter; the
// copy gets the source's permission bits, so programs stay runnable.
struct CopyProgress {
    uint64_t done = 0;
    uint64_t total = 0;
    std::chrono::steady_clock::time_point last_report;
    ProgressCallback progress;

    // Reports {0, done, total} when 35 ms passed since the last report or everything is done.
    void advance(uint64_t bytes);
};
bool copy_file_with_progress(const std::filesystem::path& from, const std::filesystem::path& to,
                             CopyProgress& progress);

Result install_game(const std::filesystem::path& source, const std::filesystem::path& target,
                    const RomSelection& rom, std::string_view language, const ProgressCallback& progress,
                    const ProjectProfile& profile, const FileOperations& operations = default_file_operations());

}  // namespace vantorelium::launcher
