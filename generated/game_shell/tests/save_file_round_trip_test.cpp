// The save image on its way to the player's save file and back: the save check's fresh image goes
// through the real save request and the runtime's EEPROM calls into "vantorelium-us-rev0.eep",
// and the next start reads it back and takes it as valid.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "frontend/eeprom_store.h"
#include "frontend/save_container.h"
#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "generated/testing/stand_ins.h"
#include "runtime/replacements_cartridge_eeprom.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::GuestMachine;
using vantorelium::testkit::StandIns;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDirtyBlocks = 0x800F2250;  // the save request's 64 "block changed" bytes

// One start of the game on a fresh console: the EEPROM is bound to the save file, the image is
// read as the EEPROM thread reads it, and the save check runs with the real save request; the
// blocks it marks are then written as the EEPROM thread writes them.
class GameStart {
public:
    explicit GameStart(const fs::path& file) {
        std::string error;
        EXPECT_TRUE(vantorelium::load_eeprom_image(vantorelium::make_eeprom_save_store(file), error)) << error;
        for (uint32_t quiet : {0x80029760u, 0x80079BD4u, 0x80079B80u}) stand_ins.set(quiet);
        for (uint32_t row = 0; row < 4; ++row) {  // the default rankings of the game's data
            for (uint32_t j = 0; j < 5; ++j) {
                const uint32_t text = 0x80260000 + 16 * (5 * row + j);
                m.write_cstring(text, std::string(1, static_cast<char>('A' + 5 * row + j)));
                m.write_u32(0x800E1568 + 20 * row + 4 * j, text);
                m.write_u32(0x800E15B8 + 20 * row + 4 * j, 1000 * (j + 1));
            }
        }
        m.write_u16(kMusicTrackLimit, 20);
        for (uint32_t block = 0; block < 64; ++block) {
            eeprom(osEepromRead_recomp, block);
        }
        // The EEPROM thread's shadow starts as what it read.
        m.write_bytes(0x800F2050, m.read_bytes(kSaveImage, 512));
    }

    // Runs the save check; true when it took the image as valid.
    bool check() {
        m.write_u16(kMenuChoice, 0x7777);
        m.call(func_80067434);
        for (uint32_t block = 0; block < 64; ++block) {
            if (m.read_u8(kDirtyBlocks + block) == 1) {
                m.write_u8(kDirtyBlocks + block, 0);
                eeprom(osEepromWrite_recomp, block);
            }
        }
        return m.read_u16(kMenuChoice) == 0;
    }

    std::vector<uint8_t> image() const { return m.read_bytes(kSaveImage, 512); }

private:
    void eeprom(recomp_func_t fn, uint32_t block) {
        m.set_args({0, block, kSaveImage + 8 * block});
        m.call(fn);
        ASSERT_EQ(m.v0(), 0u);
    }

    StandIns stand_ins;
    GuestMachine m;
};

class SaveFileRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vantorelium-shell-save-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / vantorelium::kEepromSaveFileName;
        vantorelium::reset_eeprom_for_tests();
    }
    void TearDown() override {
        vantorelium::reset_eeprom_for_tests();
        fs::remove_all(dir_);
    }
    std::vector<uint8_t> file_bytes() const {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(SaveFileRoundTrip, TheFreshImageReachesTheFileAndPassesTheNextStart) {
    std::mt19937 random(77);
    std::array<uint8_t, 512> noise{};
    for (auto& v : noise) v = static_cast<uint8_t>(random());
    const struct {
        const char* label;
        bool file_present;
        std::array<uint8_t, 512> contents;
    } cases[] = {
        {"no file yet (512 zeros)", false, {}},
        {"erased EEPROM", true, [] { std::array<uint8_t, 512> a; a.fill(0xFF); return a; }()},
        {"random bytes", true, noise},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        vantorelium::reset_eeprom_for_tests();
        if (c.file_present) {
            std::string error;
            ASSERT_TRUE(vantorelium::SaveFile(file_).store(c.contents, error)) << error;
        }
        std::vector<uint8_t> written;
        {
            GameStart first(file_);
            EXPECT_FALSE(first.check());
            written = first.image();
        }
        EXPECT_EQ(std::string(written.begin() + 1, written.begin() + 4), "K7V");
        // The file is the container of the image, byte k of the image at payload offset k.
        const std::vector<uint8_t> file = file_bytes();
        ASSERT_EQ(file.size(), vantorelium::kSaveContainerSize);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + vantorelium::kSaveHeaderSize, file.end()), written);
        vantorelium::SavePayload payload{};
        EXPECT_TRUE(vantorelium::read_save_container(file_, payload));

        // The next start reads the same image and keeps it.
        vantorelium::reset_eeprom_for_tests();
        GameStart second(file_);
        EXPECT_TRUE(second.check());
        EXPECT_EQ(second.image(), written);
        EXPECT_EQ(file_bytes(), file);
    }
}

}  // namespace
