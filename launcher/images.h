// PNG and JPEG pictures as SDL surfaces (RGBA32), for the window icon and the artwork previews.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace vantorelium::launcher {

inline constexpr std::size_t kImageByteLimit = 0x1000000;  // 16 MiB
inline constexpr int kImageSideLimit = 4096;

struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const noexcept { SDL_FreeSurface(surface); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// Nothing for no bytes, more than 16 MiB, a side of 0 or above 4096 pixels, or undecodable data.
SurfacePtr decode_image(std::span<const uint8_t> bytes);
SurfacePtr load_image_file(const std::filesystem::path& path);

}  // namespace vantorelium::launcher
