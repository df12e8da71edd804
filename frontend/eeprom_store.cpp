#include "frontend/eeprom_store.h"

#include "frontend/save_container.h"

namespace vantorelium {

namespace {

static_assert(kEepromSize == kSavePayloadSize);

class SaveFileEepromStore final : public EepromStore {
public:
    explicit SaveFileEepromStore(std::filesystem::path path) : file_(std::move(path)) {}
    bool load(std::span<uint8_t, kEepromSize> destination, std::string& error) override {
        return file_.load(destination, error);
    }
    bool store(std::span<const uint8_t, kEepromSize> image, std::string& error) override {
        return file_.store(image, error);
    }

private:
    SaveFile file_;
};

}  // namespace

std::unique_ptr<EepromStore> make_eeprom_save_store(const std::filesystem::path& path) {
    return std::make_unique<SaveFileEepromStore>(path);
}

}  // namespace vantorelium
