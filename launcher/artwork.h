// The Steam artwork: the built-in catalogue of community pictures, the check that some bytes are
// a usable PNG or JPEG picture, and the staging of the chosen pictures into a work folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/result.h"

namespace vantorelium::launcher {

inline constexpr int kArtworkCategories = 5;  // cover, wide cover, hero, logo, icon
inline constexpr const char* kArtworkSuffixes[kArtworkCategories] = {"p", "", "_hero", "_logo", "_icon"};
inline constexpr uint64_t kArtworkFileLimit = 0x2000000;  // 32 MiB
inline constexpr int kArtworkSideLimit = 8192;
inline constexpr uint64_t kArtworkPixelLimit = 33554432;

struct ArtworkEntry {
    uint64_t category;
    const char* credit;
    const char* page;
    const char* image_path;
    const char* thumbnail_path;
};

std::span<const ArtworkEntry> artwork_catalogue();

struct ArtworkChoice {
    std::array<std::filesystem::path, kArtworkCategories> files;
    std::array<std::vector<uint8_t>, kArtworkCategories> images;
    std::array<int, kArtworkCategories> catalogue_choice{-1, -1, -1, -1, -1};
};

struct StagedArtwork {
    int category = 0;
    std::string suffix;
    std::string extension;  // ".png" or ".jpg"
    std::filesystem::path file;
};

// ".png" or ".jpg" for a picture that decodes whole within the size limits; nothing otherwise.
std::optional<std::string> check_artwork_image(std::span<const uint8_t> bytes);

// Checks and copies each chosen picture (a download before a file; the package icon when no icon
// was chosen) to "asset<suffix><extension>" in the work folder. Code 16 on the first bad one.
Result stage_artwork(const ArtworkChoice& choice, const std::filesystem::path& fallback_icon,
                     const std::filesystem::path& work_folder, std::vector<StagedArtwork>& staged);

}  // namespace vantorelium::launcher
