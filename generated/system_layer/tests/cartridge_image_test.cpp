// The synthetic cartridge image: what its builder refuses (naming the entry), where its values
// land, and whether the renderer's table recognises its graphics microcode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "common/rom_image.h"
#include "common/tests/rom_fixtures.h"
#include "generated/system_layer/tests/cartridge_image.h"
#include "render/dlist/gbi.h"
#include "runtime/testing/child_process.h"

namespace {

using cartridge_image::Archive;
using cartridge_image::Bytes;
using cartridge_image::ImageBuilder;

std::string refusal(const std::function<void(ImageBuilder&)>& step) {
    ImageBuilder b;
    try {
        step(b);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The number big-endian bytes hold.
uint64_t big_endian(const Bytes& bytes) {
    uint64_t value = 0;
    for (const uint8_t b : bytes) value = value << 8 | b;
    return value;
}

TEST(CartridgeImage, RefusesWhatDoesNotFitNamingIt) {
    const struct {
        std::function<void(ImageBuilder&)> step;
        const char* named;
    } cases[] = {
        {[](ImageBuilder& b) { b.lay_exact("segment-1 block", 0xCD570, Bytes(591), 592); }, "segment-1 block: 591 bytes"},
        {[](ImageBuilder& b) { b.lay_exact("audio microcode", 0x7FFFF0, Bytes(0x20), 0x20); }, "audio microcode: 32 bytes"},
        {[](ImageBuilder& b) {
             b.lay_archive({"block graphics", 0x7B55B0, 0x7D4A70, {{Bytes(256, 1), 256}, {Bytes(255, 1), 256}}});
         },
         "block graphics entry 1: 255 bytes where the code reads 256"},
        {[](ImageBuilder& b) { b.lay_archive({"stage entries", 0x7D4A70, 0x7D6C00, {{Bytes(273), 272}}}); },
         "stage entries entry 0: 273 bytes where the code reads 272"},
        {[](ImageBuilder& b) { b.lay_archive({"level files", 0x72A5A0, 0x736C50, {{Bytes(16641), 0, 16640}}}); },
         "level files entry 0: 16641 bytes where the code has room for 16640"},
        {[](ImageBuilder& b) { b.lay_archive({"scenes", 0x490B10, 0x5921F0, {{Bytes{}}}}); }, "scenes entry 0: empty"},
        {[](ImageBuilder& b) { b.lay_archive({"stage entries", 0x7D4A70, 0x7D4A80, {{Bytes(272, 7), 272, 0, ""}}}); },
         "stage entries: 287 bytes do not fit in its room of 16"},
        {[](ImageBuilder& b) { b.set_values({sound_fixture::u32(0x800F2040, 1, "past the data image")}); },
         "past the data image: guest address outside the data image"},
        {[](ImageBuilder& b) { b.set_values({sound_fixture::u32(0x80025C50, 1, "in the code")}); },
         "in the code: guest address outside the data image"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.step).rfind(c.named, 0), 0u) << refusal(c.step) << " / " << c.named;
    }
}

TEST(CartridgeImage, ValuesLandWhereTheBootImageCopiesThemAndTheBuildIsDeterministic) {
    const Bytes image = cartridge_image::build_image();
    ASSERT_EQ(image.size(), 8u << 20);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{0x80, 0x37, 0x12, 0x40}));
    // The boot image copies ROM 0x1000 to guest 0x80025C50: the unblanking word is at ROM 0xBAABC.
    EXPECT_EQ(Bytes(image.begin() + 0xBAABC, image.begin() + 0xBAAC0), (Bytes{0, 0, 0, 1}));
    for (const auto& v : cartridge_image::data_image_values()) {
        const uint32_t rom = cartridge_image::rom_of_guest(v.address);
        EXPECT_EQ(Bytes(image.begin() + rom, image.begin() + rom + v.bytes.size()), v.bytes) << v.what;
    }
    EXPECT_EQ(cartridge_image::build_image(), image);
    const auto d = cartridge_image::digests_of(image);
    EXPECT_EQ(d.audio_microcode_xxh3, vantorelium::testkit::audio_microcode_xxh3(image));
    EXPECT_EQ(d.sha256, vantorelium::sha256_hex(image));
}

// The special object's break-up multiplies each quad's lifetime by the image's share for the
// next (truncating), and a lifetime of 0 takes the guest's division trap: from the shortest
// lifetime a break-up stages (45 less a draw below 10) all twelve quads must live.
TEST(CartridgeImage, SpecialObjectBreakUpQuadsAllLive) {
    float share = 0;
    for (const auto& v : cartridge_image::data_image_values()) {
        if (v.address == cartridge_image::kSpecialBreakUpLifeShare) {
            ASSERT_EQ(v.bytes.size(), 4u);
            share = std::bit_cast<float>(static_cast<uint32_t>(big_endian(v.bytes)));
        }
    }
    int32_t life = 36;
    for (int quad = 1; quad < 12; ++quad) {
        life = static_cast<int32_t>(static_cast<float>(life) * share);
        ASSERT_GT(life, 0) << "quad " << quad + 1 << " of 12, share " << share;
    }
}

// The computer player's gauge gate turns every decision into the nearest-drop search while 100
// times the shown gauge level is at or above it: it must lie above the levels the round start and
// the drop give the gauge, or the computer never wanders nor follows its other plans, and at most
// at 100 times the full level, where the drop fires by itself.
TEST(CartridgeImage, TheComputersGaugeGateLiesBetweenTheDropsLevelAndTheFullGauge) {
    std::map<uint32_t, double> doubles;
    for (const auto& v : cartridge_image::data_image_values()) {
        if (v.bytes.size() == 8) doubles[v.address] = std::bit_cast<double>(big_endian(v.bytes));
    }
    ASSERT_TRUE(doubles.count(cartridge_image::kComputerGaugeGate));
    ASSERT_TRUE(doubles.count(cartridge_image::kDropGaugeFull));
    const double gate = doubles[cartridge_image::kComputerGaugeGate];
    // The gauge level the round start (17,050) and the drop (20,150) set.
    for (const int16_t level : {int16_t{17050}, int16_t{20150}}) EXPECT_LT(100.0 * level, gate) << level;
    EXPECT_LE(gate, 100.0 * doubles[cartridge_image::kDropGaugeFull]);
}

// The match screen restarts a player's music (a sound request that waits for the audio thread)
// whenever that player's model animation ends: every scene it loads for any style, drawn game or
// not, must last longer than a frame, or the restarts come every frame.
TEST(CartridgeImage, TheMatchScreensScenesLastLongerThanAFrame) {
    std::map<uint32_t, uint16_t> halves;
    for (const auto& v : cartridge_image::data_image_values()) {
        if (v.bytes.size() == 2) halves[v.address] = static_cast<uint16_t>(big_endian(v.bytes));
    }
    std::vector<Archive> archives = cartridge_image::archives();
    const auto scenes = std::find_if(archives.begin(), archives.end(), [](const Archive& a) {
        return a.rom == cartridge_image::kSceneArchive;
    });
    ASSERT_NE(scenes, archives.end());
    const auto length = [&](uint32_t entry) {
        const Bytes& scene = scenes->entries.at(entry).data;
        return big_endian(Bytes(scene.begin() + 0x0C, scene.begin() + 0x10));  // the word at +0x0C
    };
    EXPECT_GT(length(cartridge_image::kMatchScreenSceneEntry), 1u);
    for (uint32_t table : {cartridge_image::kStyleIdleScenes, cartridge_image::kStyleDrawScenes, cartridge_image::kStyleResultScenes}) {
        for (uint32_t style = 0; style < 8; ++style) {
            const auto entry = halves.find(table + 2 * style);
            ASSERT_NE(entry, halves.end()) << std::hex << table << " style " << style;
            EXPECT_GT(length(entry->second), 1u) << std::hex << table << " style " << style;
        }
    }
}

// The default table knows only real microcode: the fixture's made-up bytes match nothing unless
// the build names their digests, and then they are the first F3D version.
TEST(CartridgeImage, RendererRecognisesTheFixtureMicrocodeOnlyWhenTheBuildNamesIt) {
    const Bytes image = cartridge_image::build_image();
    std::vector<uint8_t> rdram(0x900000, 0);
    for (uint32_t rom = 0x1000; rom < 0x101000; ++rom) rdram[(rom - 0x1000 + 0x25C50) ^ 3] = image[rom];
    const uint32_t text = cartridge_image::kGfxTextRom - 0x1000 + 0x25C50;
    const uint32_t data = cartridge_image::kGfxDataRom - 0x1000 + 0x25C50;
    dravix::GBIManager manager;
    testing::internal::CaptureStderr();
    dravix::GBI* gbi = manager.findGBI({rdram.data(), rdram.size()}, text, data);
    testing::internal::GetCapturedStderr();
#if VANTORELIUM_FIXTURE_GFX_UCODE_TEXT_XXH3_SET
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->ucode, dravix::GBIUcode::F3D);
#else
    EXPECT_EQ(gbi, nullptr);
#endif
}

// The build's derivation of the prompt image and font digests (derive_prompt_digests) over the
// fixture image and over damaged copies of it: the pictures the fixture laid are found by the
// game's own loader; a damaged archive table leaves placeholders and says why, and never stops
// the program; a value set by hand wins; an image of another digest is refused.
namespace prompt_derivation {

using vantorelium::testkit::run_program;

struct Derivation {
    vantorelium::testkit::ChildResult run;
    std::string header;
};

// The header's constant `name` (0 when missing).
uint64_t constant(const std::string& header, const std::string& name) {
    const size_t at = header.find(name + " = 0x");
    return at == std::string::npos ? 0 : std::stoull(header.substr(at + name.size() + 5, 16), nullptr, 16);
}

Derivation derive(const Bytes& image, const std::vector<std::string>& by_hand = {}, std::string sha256 = "") {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("derive-prompt-digests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "image.z64").string(), header = (folder / "digests.h").string();
    vantorelium::testkit::write_file_if_changed(path, image);
    std::filesystem::remove(header);
    if (sha256.empty()) sha256 = vantorelium::sha256_hex(image);
    std::vector<std::string> args = {path, sha256, header};
    args.insert(args.end(), by_hand.begin(), by_hand.end());
    Derivation d{run_program(VANTORELIUM_DERIVE_PROMPT_DIGESTS, args), ""};
    std::ifstream in(header);
    d.header.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    return d;
}

uint64_t fnv(const Bytes& b) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t v : b) h = (h ^ v) * 0x100000001b3ull;
    return h;
}

const Bytes& fixture() {
    static const Bytes image = cartridge_image::build_image();
    return image;
}

// The entry bytes the fixture laid into the front-end archive.
Bytes front_entry(uint32_t index) {
    for (const Archive& a : cartridge_image::archives()) {
        if (a.rom == cartridge_image::kFrontEndArchive) return a.entries.at(index).data;
    }
    return {};
}

void put_be32(Bytes& image, uint32_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) image[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

TEST(PromptDigestDerivation, FindsTheFixturesPromptImageAndFontsWithTheGamesLoader) {
    const Derivation d = derive(fixture());
    ASSERT_TRUE(d.run.exited && d.run.exit_code == 0) << d.run.out << d.run.err;
    EXPECT_EQ(constant(d.header, "kPromptImageFnv"), fnv(front_entry(cartridge_image::kPromptImageEntry))) << d.run.out;
    EXPECT_EQ(constant(d.header, "kFontAFnv"), fnv(front_entry(cartridge_image::kNarrowFontEntry))) << d.run.out;
    EXPECT_EQ(constant(d.header, "kFontBFnv"), fnv(front_entry(cartridge_image::kWideFontEntry))) << d.run.out;
    EXPECT_NE(d.run.out.find("VANTORELIUM_PROMPT_IMAGE_FNV "), std::string::npos) << d.run.out;
    EXPECT_NE(d.run.out.find("entry 71)"), std::string::npos) << d.run.out;

    // A value set by hand wins; zeros leave the image's.
    const Derivation by_hand = derive(fixture(), {"00000000000000aa", "0000000000000000", "00000000000000BB"});
    ASSERT_TRUE(by_hand.run.exited && by_hand.run.exit_code == 0) << by_hand.run.err;
    EXPECT_EQ(constant(by_hand.header, "kPromptImageFnv"), 0xAAu);
    EXPECT_EQ(constant(by_hand.header, "kFontAFnv"), constant(d.header, "kFontAFnv"));
    EXPECT_EQ(constant(by_hand.header, "kFontBFnv"), 0xBBu);
    EXPECT_NE(by_hand.run.out.find("VANTORELIUM_PROMPT_IMAGE_FNV 00000000000000aa (set in the CMake cache"),
              std::string::npos) << by_hand.run.out;

    // Another image than the digest names is refused, and nothing is written.
    const Derivation other = derive(fixture(), {}, std::string(64, 'a'));
    EXPECT_TRUE(other.run.exited && other.run.exit_code == 1) << other.run.err;
    EXPECT_NE(other.run.err.find("is not the canonical image of SHA-256 aaaa"), std::string::npos) << other.run.err;
    EXPECT_TRUE(other.header.empty());
}

TEST(PromptDigestDerivation, ADamagedArchiveTableLeavesPlaceholdersAndSaysWhy) {
    const uint32_t front = cartridge_image::kFrontEndArchive;
    const auto offset_word = [&](uint32_t i) { return front + 2 + 4 * i; };
    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* says;
    } cases[] = {
        // The first offset cuts the table after ten entries: the pictures lie beyond it.
        {"truncated table", [&](Bytes& b) { put_be32(b, offset_word(0), 2 + 4 * 11); }, "no 788-byte image"},
        // A table that claims more entries than any archive holds.
        {"oversized table", [&](Bytes& b) { put_be32(b, offset_word(0), 0x7FFFFFF2); }, "no valid offset table"},
        // The pictures' bounds overwritten: one entry far larger than the staging area (its load
        // stops the loader), one reversed, one pointing into another entry's packed bytes (the
        // decoder meets garbage), one past the image.
        {"corrupted entries",
         [&](Bytes& b) {
             const uint32_t at = [&] {
                 uint32_t v = 0;
                 for (int k = 0; k < 4; ++k) v = v << 8 | b[offset_word(cartridge_image::kPromptImageEntry) + k];
                 return v;
             }();
             put_be32(b, offset_word(cartridge_image::kPromptImageEntry + 1), at + 0x300000);
             put_be32(b, offset_word(cartridge_image::kNarrowFontEntry + 1), 4);
             put_be32(b, offset_word(cartridge_image::kWideFontEntry), at + 3);
             put_be32(b, offset_word(cartridge_image::kWideFontEntry + 1), 0x00FFFFF0);
         },
         "could not be unpacked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = fixture();
        c.damage(image);
        const Derivation d = derive(image);
        ASSERT_TRUE(d.run.exited && d.run.exit_code == 0) << d.run.out << d.run.err;
        EXPECT_EQ(constant(d.header, "kPromptImageFnv"), 0u) << d.run.out;
        EXPECT_NE(d.header.find("kFontAFnv = 0x"), std::string::npos) << d.header;
        EXPECT_NE(d.run.out.find("VANTORELIUM_PROMPT_IMAGE_FNV 0000000000000000 (placeholder, not found"), std::string::npos)
            << d.run.out;
        EXPECT_NE(d.run.out.find(c.says), std::string::npos) << d.run.out;
    }
}

}  // namespace prompt_derivation

}  // namespace
