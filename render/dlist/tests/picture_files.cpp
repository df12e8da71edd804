/*
 * Expands big-endian 16-bit pixels from guest memory into one 8-bit RGBA buffer, then hands that
 * buffer to stb_image_write in a single call. Rows must follow one another without padding.
 */
#include "render/dlist/tests/picture_files.h"

#include <stb/stb_image_write.h>

namespace dravix::testkit {

bool writeFramebufferPng(const GuestImage& image, uint32_t address, uint32_t width, uint32_t height,
                         const std::string& name) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint32_t a = address + i * 2;
        const uint16_t p = uint16_t(image.byte(a) << 8 | image.byte(a + 1));
        const uint32_t channels[3] = {uint32_t(p >> 11) & 31, uint32_t(p >> 6) & 31, uint32_t(p >> 1) & 31};
        // Repeating the top bits below makes the range full: 31 becomes 248 | 7 = 255, and 0 stays
        // 0.
        for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = uint8_t(channels[c] << 3 | channels[c] >> 2);
        rgba[i * 4 + 3] = 255;  // shown opaque whatever the coverage bit
    }
    const std::string path = std::string(VANTORELIUM_PICTURE_DIR) + "/" + name;
    return stbi_write_png(path.c_str(), int(width), int(height), 4, rgba.data(), int(width * 4)) != 0;
}

}  // namespace dravix::testkit
