/*
 * Turns encoded picture bytes, from memory or from a file, into an SDL surface that owns its own
 * copy of the pixels.
 */
#include "launcher/images.h"

#include <stb/stb_image.h>

#include <climits>
#include <cstring>

#include "launcher/file_utils.h"

namespace vantorelium::launcher {

SurfacePtr decode_image(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kImageByteLimit) {
        return nullptr;
    }
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    // Reads just the picture's header, so oversized sides are refused before pixel memory is
    // allocated; the largest accepted picture takes 4096 * 4096 * 4 bytes, 64 MiB.
    if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0 || width <= 0 ||
        height <= 0 || width > kImageSideLimit || height > kImageSideLimit) {
        return nullptr;
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        return nullptr;
    }
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
    if (surface) {
        // Copied row by row because the surface's pitch may exceed the 4 bytes per pixel that the
        // decoder packs tightly.
        for (int row = 0; row < height; ++row) {
            std::memcpy(static_cast<uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(row) * surface->pitch,
                        pixels + static_cast<std::ptrdiff_t>(row) * width * 4, static_cast<std::size_t>(width) * 4);
        }
    }
    // Reached without a surface too, so the decoder's buffer is freed either way.
    stbi_image_free(pixels);
    return surface;
}

SurfacePtr load_image_file(const std::filesystem::path& path) {
    if (path.empty()) {
        return nullptr;
    }
    const auto bytes = read_file_limited(path, kImageByteLimit);
    if (!bytes || bytes->empty()) {
        return nullptr;
    }
    return decode_image(*bytes);
}

}  // namespace vantorelium::launcher
