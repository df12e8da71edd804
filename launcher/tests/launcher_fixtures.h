// Fixtures for the launcher's tests: a profile that accepts the synthetic ROM, a package root
// laid out like the launcher's own folder, and game packages built with libzip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/file_dialogs.h"
#include "launcher/profile.h"
#include "launcher/rom_check.h"

namespace vantorelium::launcher::testing {

// The build's profile with the synthetic 8 MiB image as the accepted ROM.
ProjectProfile test_profile();

// A selection holding the synthetic image, as a successful ROM check leaves it.
RomSelection good_rom_selection();

// Bytes the platform's executable check accepts, `size` long.
std::vector<uint8_t> executable_bytes(std::size_t size = 64, uint8_t fill = 0x11);

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

struct PackageEntry {
    std::string name;
    std::vector<uint8_t> data;
    bool deflate = true;
    uint32_t external_attributes = 0;  // Unix file-type bits in the upper half
};

// A ZIP archive written by libzip.
void write_package(const std::filesystem::path& path, const std::vector<PackageEntry>& entries);

enum class GameForm { package, unpacked, both };

// The launcher's folder: the required files, a non-empty and an empty optional file, and the
// game as a package, an unpacked executable or both.
void make_package_root(const std::filesystem::path& root, const ProjectProfile& profile, GameForm form);

// A picture of the given size, encoded by stb_image_write.
std::vector<uint8_t> png_image(int width, int height);
std::vector<uint8_t> jpeg_image(int width, int height);

// Sets (or, without a value, removes) a variable of this process's environment, where both the C
// library and the system's own calls see it.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// Removes the named variables for the life of the object and then puts their values back.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::initializer_list<const char*> names);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// File dialogs that answer as a player would: this image to open, this folder to install into.
class ScriptedDialogs : public FileDialogBackend {
public:
    ScriptedDialogs(std::filesystem::path file, std::filesystem::path folder)
        : file_(std::move(file)), folder_(std::move(folder)) {}
    std::optional<std::filesystem::path> open(std::span<const FileDialogFilterItem>) override { return file_; }
    std::optional<std::filesystem::path> save(std::span<const FileDialogFilterItem>) override { return std::nullopt; }
    std::optional<std::filesystem::path> pick_folder() override { return folder_; }

private:
    std::filesystem::path file_;
    std::filesystem::path folder_;
};

// Names in `folder` that start with `prefix`.
std::vector<std::string> entries_with_prefix(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace vantorelium::launcher::testing
