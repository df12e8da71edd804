/*
 * Keeps the EEPROM image in a save file, but passes an image on only when its last word matches
 * the checksum of the words before it. Loading goes straight to the save file.
 */
#include "frontend/eeprom_store.h"

#include "frontend/save_container.h"

namespace vantorelium {

namespace {

static_assert(kEepromSize == kSavePayloadSize);

// For a 512-byte image this is 508: words 0 to 126 are summed and word 127 holds the result.
constexpr std::size_t kChecksumOffset = kEepromSize - 4;

uint32_t big_endian_word(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

class SaveFileEepromStore final : public EepromStore {
public:
    explicit SaveFileEepromStore(std::filesystem::path path) : file_(std::move(path)) {}
    bool load(std::span<uint8_t, kEepromSize> destination, std::string& error) override {
        return file_.load(destination, error);
    }
    // An image caught part-way through the game's write sequence stays in memory; the file keeps
    // the last whole one.
    bool store(std::span<const uint8_t, kEepromSize> image, std::string& error) override {
        error.clear();
        if (!save_image_whole(image)) {
            // Success, although nothing was written: a partial image is a normal state, not an
            // error.
            return true;
        }
        return file_.store(image, error);
    }

private:
    SaveFile file_;
};

}  // namespace

uint32_t save_image_checksum(std::span<const uint8_t, kEepromSize> image) {
    uint32_t sum = 37;
    for (std::size_t offset = 0; offset < kChecksumOffset; offset += 4) {
        // Rotate, then add, modulo 2^32. With a first word of 1, 37 rotates to 296 and the sum
        // becomes 297.
        sum = big_endian_word(image.data() + offset) + ((sum << 3) | (sum >> 29));
    }
    return sum;
}

bool save_image_whole(std::span<const uint8_t, kEepromSize> image) {
    return big_endian_word(image.data() + kChecksumOffset) == save_image_checksum(image);
}

std::unique_ptr<EepromStore> make_eeprom_save_store(const std::filesystem::path& path) {
    return std::make_unique<SaveFileEepromStore>(path);
}

}  // namespace vantorelium
