/*
 * Offers a fixed table of pictures and turns a set of choices into checked files in a work folder.
 * check_artwork_image takes raw bytes through a signature test, a header query and a full decode,
 * and its answer doubles as the file extension. stage_artwork runs that check on each chosen
 * picture before writing it, so the extension of a source file has no influence on the result.
 */
#include "launcher/artwork.h"

#include <stb/stb_image.h>

#include <climits>

#include "common/utf8.h"
#include "launcher/file_utils.h"

namespace vantorelium::launcher {

namespace {

// The service's web pages; the pictures come from its image host.
#define ARTWORK_PAGE(path) "https://www.steamgriddb.com" path

// The first field follows the index order of kArtworkSuffixes, so a 3 belongs to "_logo".
// download_artwork compares these paths as whole strings, and a thumbnail's extension may differ
// from its image's, so one path cannot be derived from the other.
constexpr ArtworkEntry kCatalogue[] = {
    {0, "Dunewalker", ARTWORK_PAGE("/grid/85183"), "/grid/5ee361b42683e661d6187cb6740daf41.png",
     "/thumb/5ee361b42683e661d6187cb6740daf41.jpg"},
    {0, "Pixelherd", ARTWORK_PAGE("/grid/806869"), "/grid/c743289978f5477a7327ff7945abef19.png",
     "/thumb/c743289978f5477a7327ff7945abef19.jpg"},
    {0, "Saltmarsh", ARTWORK_PAGE("/grid/596689"), "/grid/ada54a9604d755df78c3fc6686a30d0b.png",
     "/thumb/ada54a9604d755df78c3fc6686a30d0b.jpg"},
    {0, "Saltmarsh", ARTWORK_PAGE("/grid/596688"), "/grid/a5cafefcb26aabf4cec7777026c2c456.png",
     "/thumb/a5cafefcb26aabf4cec7777026c2c456.jpg"},
    {0, "Tessellate", ARTWORK_PAGE("/grid/477644"), "/grid/73409adc3b4c8657c1f644cbb40309d2.jpg",
     "/thumb/73409adc3b4c8657c1f644cbb40309d2.jpg"},
    {0, "Quarrystone", ARTWORK_PAGE("/grid/318517"), "/grid/b9898ec4127e2ca19eebce9acb624371.jpg",
     "/thumb/b9898ec4127e2ca19eebce9acb624371.jpg"},
    {0, "Blockwright", ARTWORK_PAGE("/grid/228421"), "/grid/581576818fc50d5d9f38d881243119b8.png",
     "/thumb/581576818fc50d5d9f38d881243119b8.jpg"},
    {1, "Pixelherd", ARTWORK_PAGE("/grid/255134"), "/grid/3de16a9f168ac741dcbaf85002629849.png",
     "/thumb/3de16a9f168ac741dcbaf85002629849.jpg"},
    {1, "Dunewalker", ARTWORK_PAGE("/grid/295831"), "/grid/f2589d12847a30799664db4f4bc2b07c.png",
     "/thumb/f2589d12847a30799664db4f4bc2b07c.png"},
    {2, "Tessellate", ARTWORK_PAGE("/hero/12273"), "/hero/befe5b0172188ad14d48c3ebe9cf76bf.png",
     "/hero_thumb/befe5b0172188ad14d48c3ebe9cf76bf.jpg"},
    {2, "Blockwright", ARTWORK_PAGE("/hero/100833"), "/hero/e206c4a26668835639db3d6484ea5029.png",
     "/hero_thumb/e206c4a26668835639db3d6484ea5029.jpg"},
    {3, "Quarrystone", ARTWORK_PAGE("/logo/6148"), "/logo/30c0a496a57bcc2c7c6c481342526729.png",
     "/logo_thumb/30c0a496a57bcc2c7c6c481342526729.png"},
    {4, "Saltmarsh", ARTWORK_PAGE("/icon/22577"), "/icon/3d5ac5d089b2a3265e292f374567eacf.png",
     "/icon_thumb/3d5ac5d089b2a3265e292f374567eacf.png"},
};

#undef ARTWORK_PAGE

bool has_png_signature(std::span<const uint8_t> bytes) {
    static constexpr uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // The length test must come first, because std::equal reads eight bytes without knowing where
    // the span ends.
    return bytes.size() > 7 && std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

bool has_jpeg_signature(std::span<const uint8_t> bytes) {
    return bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

}  // namespace

std::span<const ArtworkEntry> artwork_catalogue() { return kCatalogue; }

std::optional<std::string> check_artwork_image(std::span<const uint8_t> bytes) {
    const bool png = has_png_signature(bytes);
    // stb_image takes an int length, so a larger buffer has to be refused before the cast below.
    if ((!png && !has_jpeg_signature(bytes)) || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    // The header query gives the dimensions without decoding, which bounds the memory the decode
    // can ask for. Both limits matter: 8192 x 8192 passes the side test but its 67108864 pixels
    // exceed 33554432, while 8192 x 4096 meets the limit exactly and passes.
    if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0 || width < 1 ||
        height < 1 || width > kArtworkSideLimit || height > kArtworkSideLimit ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kArtworkPixelLimit) {
        return std::nullopt;
    }
    // A good header says little about the picture data, so the pixels are decoded once as a test
    // and then dropped.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 0);
    if (pixels == nullptr) {
        return std::nullopt;
    }
    stbi_image_free(pixels);
    return std::string(png ? ".png" : ".jpg");
}

Result stage_artwork(const ArtworkChoice& choice, const std::filesystem::path& fallback_icon,
                     const std::filesystem::path& work_folder, std::vector<StagedArtwork>& staged) {
    for (int category = 0; category < kArtworkCategories; ++category) {
        std::filesystem::path file = choice.files[category];
        // With a downloaded icon the path set here goes unused, since the download supplies the
        // bytes.
        if (category == 4 && file.empty()) {
            file = fallback_icon;
        }
        const std::vector<uint8_t>& downloaded = choice.images[category];
        if (file.empty() && downloaded.empty()) {
            continue;
        }
        // A refused download names no file: its detail stays empty.
        const std::string detail = downloaded.empty() ? path_to_utf8(file) : std::string();
        std::vector<uint8_t> bytes = downloaded;
        if (bytes.empty()) {
            bytes = read_file_limited(file, kArtworkFileLimit).value_or(std::vector<uint8_t>());
        }
        // read_file_limited has already bounded files, so the size test matters for downloads. An
        // unreadable file arrives here as an empty vector, fails the signature test and ends in
        // code 16 with its path as the detail.
        const std::optional<std::string> extension =
            bytes.size() > kArtworkFileLimit ? std::nullopt : check_artwork_image(bytes);
        if (!extension) {
            return Result{16, detail};
        }
        const std::string suffix = kArtworkSuffixes[category];
        // Category 0 with a PNG becomes "assetp.png" and category 1 with a JPEG "asset.jpg"; the
        // distinct suffixes keep categories from overwriting each other.
        const std::filesystem::path target = work_folder / ("asset" + suffix + *extension);
        if (!write_whole_file(target, bytes)) {
            return Result{16, detail};
        }
        staged.push_back(StagedArtwork{category, suffix, *extension, target});
    }
    return {};
}

}  // namespace vantorelium::launcher
