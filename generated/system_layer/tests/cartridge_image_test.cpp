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

// The image constants play divides by (the camera's eye height, the player's level) are not 0: with
// 0 the eye stands at an infinite height and the lift is not a number, so the field and every
// model placed from the view (the opponent's) draw nothing that can be seen.
TEST(CartridgeImage, PlaysDivisorsAreNotZero) {
    std::map<uint32_t, uint64_t> values;
    for (const auto& v : cartridge_image::data_image_values()) values[v.address] = big_endian(v.bytes);
    for (uint32_t divisor : {0x800F1134u, 0x800F1168u}) {
        ASSERT_EQ(values.count(divisor), 1u) << std::hex << divisor;
        EXPECT_GT(std::bit_cast<float>(static_cast<uint32_t>(values[divisor])), 0.0f) << std::hex << divisor;
    }
    ASSERT_EQ(values.count(0x800F1108), 1u) << "opponent model: depth factor";
}

// Game mode 5's stages (stage entries 192-221) have a theme with which a one-player game loads its
// opponent models (3 or 8), and the opponents' model tables (by size class, and the model that
// follows) name scenes that loop for longer than a frame, so the model moves during play; the
// stage table gives that theme a stage model that plays; the first stage's between-rounds screen
// has models that play.
TEST(CartridgeImage, ModeFiveStagesLoadALoopingOpponentModelAndAStageModel) {
    std::map<uint32_t, uint64_t> values;
    for (const auto& v : cartridge_image::data_image_values()) values[v.address] = big_endian(v.bytes);
    std::vector<Archive> archives = cartridge_image::archives();
    const auto archive = [&](uint32_t rom) {
        return std::find_if(archives.begin(), archives.end(), [rom](const Archive& a) { return a.rom == rom; });
    };
    const auto stages = archive(cartridge_image::kStageArchive);
    const auto scenes = archive(cartridge_image::kSceneArchive);
    ASSERT_NE(stages, archives.end());
    ASSERT_NE(scenes, archives.end());
    // A value of the data image; 0 where the image sets none.
    const auto value = [&](uint32_t address) { return values.count(address) != 0 ? values[address] : 0; };
    for (uint32_t i = 192; i < 222; ++i) {
        const uint32_t index = stages->entries.at(i).data.at(0x0A);
        const uint64_t theme = value(0x800E4520 + 2 * index);
        EXPECT_TRUE(theme == 3 || theme == 8) << "stage entry " << i << ": theme index " << index << ", theme " << theme;
    }
    for (uint32_t table : {0x800E9130u, 0x800E9138u, 0x800E9140u, 0x800E9148u}) {
        for (uint32_t k = 0; k < 8; ++k) {
            ASSERT_EQ(values.count(table + k), 1u) << std::hex << table << " opponent " << k;
            const Bytes& scene = scenes->entries.at(values[table + k]).data;
            EXPECT_GT(big_endian(Bytes(scene.begin() + 0x0C, scene.begin() + 0x10)), 1u) << std::hex << table << " opponent " << k;
        }
    }
    // The stage table (key, scene, mesh group; eleven entries of three halfwords) names the theme of
    // those stages first, with a scene that plays (at a length of 0 the stage model would end in
    // the frame it began) and a mesh group that exists.
    const auto meshes = archive(cartridge_image::kMeshArchive);
    ASSERT_NE(meshes, archives.end());
    bool found = false;
    for (uint32_t i = 0; i < 11 && !found; ++i) {
        if (value(0x800DFE04 + 6 * i) != cartridge_image::kOpponentTheme) continue;
        found = true;
        const Bytes& scene = scenes->entries.at(value(0x800DFE06 + 6 * i)).data;
        EXPECT_GT(big_endian(Bytes(scene.begin() + 0x0C, scene.begin() + 0x10)), 1u) << "stage table entry " << i;
        EXPECT_LT(value(0x800DFE08 + 6 * i), meshes->entries.size()) << "stage table entry " << i;
    }
    EXPECT_TRUE(found) << "no stage table entry for theme " << cartridge_image::kOpponentTheme;
    // The first stage is followed by the between-rounds screen, whose block models play (at a
    // length of 0 the screen would fade out on its first frame) and whose style model is placed
    // through divisors that are not 0.
    EXPECT_EQ(stages->entries.at(192).data.at(0x08), 1) << "stage entry 192: interlude flag";
    for (uint32_t b = 0; b < 7; ++b) {
        const Bytes& scene = scenes->entries.at(value(0x800E0984 + 2 * b)).data;
        EXPECT_GT(big_endian(Bytes(scene.begin() + 0x0C, scene.begin() + 0x10)), 1u) << "block " << b;
    }
    for (uint32_t divisor : {0x800EDCB0u, 0x800EDCC0u, 0x800EDCD0u}) {
        EXPECT_NE(std::bit_cast<double>(value(divisor)), 0.0) << std::hex << divisor;
    }
}

// The scene and mesh-group builder refuses, naming the file, what the scene renderer would not
// read as laid out.
TEST(CartridgeImage, ModelBuilderRefusesWhatTheRendererCannotReadNamingIt) {
    using namespace scene_writer;
    const auto scene_refusal = [](const std::function<void(Scene&)>& change) {
        Scene s = cartridge_image::model_scene(7);
        change(s);
        try {
            scene_bytes(s);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const auto group_refusal = [](const std::function<void(MeshGroup&)>& change) {
        MeshGroup g = cartridge_image::model_mesh_group(9);
        change(g);
        try {
            mesh_group_bytes(g);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const struct {
        std::string refusal;
        const char* named;
    } cases[] = {
        {scene_refusal([](Scene&) {}), ""},
        {scene_refusal([](Scene& s) { s.nodes[0].vector.channel_keys[1].data.push_back(1.0f); }),
         "scene 7: node 0 vector track: key at 60 has 2 floats for its mask and kind"},
        {scene_refusal([](Scene& s) { s.lights[0].vector = {0, 10, {}, {{1u, 10, 1, {1.0f}}}}; }),
         "scene 7: light 0 vector track: a light key on channels other than 3-5"},
        {scene_refusal([](Scene& s) { s.nodes[0].vector.length = 61; }), "scene 7: node 0 vector track: length 61 runs past its last key at 60"},
        {scene_refusal([](Scene& s) { s.nodes[2].children = {3}; }), "scene 7: node 2 names child 3 of 3"},
        {group_refusal([](MeshGroup&) {}), ""},
        {group_refusal([](MeshGroup& g) { g.blocks[0].batches[0].slot = 5; }), "mesh group 9: block 0 batch 0: slots past the 16-entry vertex buffer"},
        {group_refusal([](MeshGroup& g) { g.blocks[1].batches[0].first = 13; }), "mesh group 9: block 1 batch 0: vertices past the array"},
        {group_refusal([](MeshGroup& g) { g.blocks[0].triangles[5][2] = 12; }), "mesh group 9: block 0 batch 0: triangle slot 12 not loaded"},
        {group_refusal([](MeshGroup& g) { g.blocks[0].triangles.pop_back(); }), "mesh group 9: block 0 batch 0: fewer triangles than the batches draw"},
        {group_refusal([](MeshGroup& g) { g.blocks[0].batches[0].triangles = 5; }), "mesh group 9: block 0: triangles its batches do not draw"},
        {group_refusal([](MeshGroup& g) { g.meshes[1].materials = {2}; }), "mesh group 9: mesh 1 names material 2 of 2"},
        {group_refusal([](MeshGroup& g) { g.materials[0].period = 0; }), "mesh group 9: material 0: texture frame period 0"},
        {group_refusal([](MeshGroup& g) { g.materials[1].blocks = {2}; }), "mesh group 9: material 1: block 2 not in the table"},
        {group_refusal([](MeshGroup& g) { g.textures[1].texels.pop_back(); }), "mesh group 9: texture 1: 639 texel bytes where its levels take 640"},
        {group_refusal([](MeshGroup& g) { g.textures[0] = {0, 0, 64, 64, Bytes(8192)}; }),
         "mesh group 9: texture 0: 4096 texels, more than one block load takes (2047)"},
        {group_refusal([](MeshGroup& g) { g.textures[0] = {4, 0, 4, 4, Bytes(16)}; }), "mesh group 9: texture 0: level 0 of 4 x 4 is not whole 64-bit rows"},
        {group_refusal([](MeshGroup& g) {
             g.blocks[0].batches = {{0, 0, 8, 2}, {8, 8, 4, 4}};
             g.blocks[0].patches = {{0, 1, 1, 0, 0}, {1, 9, 1, 0, 0}};
         }),
         "mesh group 9: block 0 batch 0: the next batch's first patch would be taken by this batch"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.refusal, c.named);
}

// Every scene entry holds the model and keeps the length its screens need (the styles' scene, the
// match screen's and the training games' model 60 frames, the title's and the opponent's following
// model 1200, the others 0: their screens wait for the end); every node draws a mesh of the
// group, and the scene has lights for its lit materials.
TEST(CartridgeImage, EverySceneEntryHoldsTheModelWithItsLength) {
    std::vector<Archive> archives = cartridge_image::archives();
    const auto archive = [&](uint32_t rom) {
        return std::find_if(archives.begin(), archives.end(), [rom](const Archive& a) { return a.rom == rom; });
    };
    const auto scenes = archive(cartridge_image::kSceneArchive), groups = archive(cartridge_image::kMeshArchive);
    ASSERT_NE(scenes, archives.end());
    ASSERT_NE(groups, archives.end());
    ASSERT_EQ(scenes->entries.size(), 512u);
    ASSERT_EQ(groups->entries.size(), 512u);
    const auto word = [](const Bytes& b, uint32_t at) { return static_cast<uint32_t>(big_endian(Bytes(b.begin() + at, b.begin() + at + 4))); };
    for (uint32_t i = 0; i < 512; ++i) {
        const Bytes& scene = scenes->entries[i].data;
        const Bytes& group = groups->entries[i].data;
        const bool long_scene = i == cartridge_image::kStyleSceneEntry || i == cartridge_image::kMatchScreenSceneEntry ||
                                i == cartridge_image::kTrainingModelSceneEntry;
        const bool title_length = i == cartridge_image::kTitleSceneEntry || i == cartridge_image::kOpponentFollowingSceneEntry ||
                                  i == cartridge_image::kModeTwoStageSceneEntry;
        const uint32_t length = title_length ? 1200u : long_scene ? 60u : 0u;
        EXPECT_EQ(word(scene, 0x0C), length) << "scene " << i;
        EXPECT_EQ(word(scene, 0x10), scene.size()) << "scene " << i;
        EXPECT_EQ(word(group, 0x14), group.size()) << "mesh group " << i;
        EXPECT_EQ(scene.size() % 16, 0u);
        EXPECT_EQ(group.size() % 16, 0u);
    }
    const scene_writer::Scene s = cartridge_image::model_scene(0);
    const scene_writer::MeshGroup g = cartridge_image::model_mesh_group(0);
    EXPECT_GE(s.lights.size(), 2u);
    for (const auto& n : s.nodes) {
        EXPECT_EQ(n.group, 0u);  // every screen passes at least one group
        EXPECT_LT(n.mesh, g.meshes.size());
    }
}

// Every frame calls the segment-1 block's two set-up lists: without a viewport the signal
// processor maps every vertex onto one point and no model shows. They load the full-screen
// viewport and set the scissor over the picture, and end.
TEST(CartridgeImage, TheFramesSetUpListsLoadTheViewportAndTheScissor) {
    const Bytes image = cartridge_image::build_image();
    const auto word = [&](uint32_t offset) {
        const auto at = image.begin() + cartridge_image::kSegmentOneRom + offset;
        return static_cast<uint32_t>(big_endian(Bytes(at, at + 4)));
    };
    EXPECT_EQ(word(0x10), 0x03800010u);  // G_MOVEMEM of the viewport
    EXPECT_EQ(word(0x14), 0x01000000u);  // from segment 1, offset 0
    EXPECT_EQ(word(0x18), 0xB8000000u);
    for (uint32_t half : {0u, 8u}) {     // scale, then translation: (640, 480, 511, 0)
        EXPECT_EQ(word(half), 640u << 16 | 480u);
        EXPECT_EQ(word(half + 4), 511u << 16);
    }
    EXPECT_EQ(word(0x30), 0xED000000u);  // G_SETSCISSOR (0, 0) to (320, 240)
    EXPECT_EQ(word(0x34), 0x005003C0u);
    EXPECT_EQ(word(0x38), 0xB8000000u);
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
// game's own loader; a damaged archive table leaves placeholders, says why and ends the output
// with a warning per constant, and never stops the program; a value set by hand wins; an image of
// another digest is refused; how long the decoder takes never changes what is found.
namespace prompt_derivation {

using vantorelium::testkit::run_program;

struct Derivation {
    vantorelium::testkit::ChildResult run;
    std::string header;
    std::string warnings;  // what the build prints again once the game has linked
};

// The header's constant `name` (0 when missing).
uint64_t constant(const std::string& header, const std::string& name) {
    const size_t at = header.find(name + " = 0x");
    return at == std::string::npos ? 0 : std::stoull(header.substr(at + name.size() + 5, 16), nullptr, 16);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Derivation derive(const Bytes& image, const std::vector<std::string>& by_hand = {}, std::string sha256 = "",
                  const std::vector<std::string>& env = {}) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("derive-prompt-digests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "image.z64").string(), header = (folder / "digests.h").string();
    vantorelium::testkit::write_file_if_changed(path, image);
    std::filesystem::remove(header);
    std::filesystem::remove(header + ".warnings");
    if (sha256.empty()) sha256 = vantorelium::sha256_hex(image);
    std::vector<std::string> args = {path, sha256, header};
    args.insert(args.end(), by_hand.begin(), by_hand.end());
    Derivation d{run_program(VANTORELIUM_DERIVE_PROMPT_DIGESTS, args, env), read_text(header),
                 read_text(header + ".warnings")};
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
    EXPECT_EQ(d.run.err, "");
    EXPECT_EQ(d.warnings, "");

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
        // The warning names the constant and what the player loses, and is kept for the build to
        // print again once the game has linked.
        const std::string warning = "derive_prompt_digests: warning: kPromptImageFnv (VANTORELIUM_PROMPT_IMAGE_FNV) was "
                                    "not found in ";
        const size_t at = d.run.err.find(warning);
        ASSERT_NE(at, std::string::npos) << d.run.err;
        EXPECT_NE(d.run.err.find("the menus keep the console's button pictures", at), std::string::npos) << d.run.err;
        EXPECT_EQ(d.run.err.back(), '\n');
        EXPECT_EQ(d.warnings, d.run.err);
    }
}

// A decoder slowed far past the processor time an entry may take (a planted stall of twice that
// time on each picture, sleeping) still gives the digests of the image; a decoder that never ends
// (a planted spin) stops the program, naming the entry, with no header written.
TEST(PromptDigestDerivation, HowLongTheDecoderTakesNeverChangesWhatIsFound) {
    const std::string limit = "DERIVE_PROMPT_DIGESTS_TEST_CPU_LIMIT_MS=250";
    const Derivation slow = derive(fixture(), {}, "", {limit, "DERIVE_PROMPT_DIGESTS_TEST_PICTURES=sleep"});
    ASSERT_TRUE(slow.run.exited && slow.run.exit_code == 0) << slow.run.out << slow.run.err;
    EXPECT_EQ(constant(slow.header, "kPromptImageFnv"), fnv(front_entry(cartridge_image::kPromptImageEntry)));
    EXPECT_EQ(constant(slow.header, "kFontAFnv"), fnv(front_entry(cartridge_image::kNarrowFontEntry)));
    EXPECT_EQ(constant(slow.header, "kFontBFnv"), fnv(front_entry(cartridge_image::kWideFontEntry)));
    EXPECT_EQ(slow.warnings, "");

    const Derivation runaway = derive(fixture(), {}, "", {limit, "DERIVE_PROMPT_DIGESTS_TEST_PICTURES=spin"});
    EXPECT_TRUE(runaway.run.exited && runaway.run.exit_code == 1) << runaway.run.out << runaway.run.err;
    const uint32_t first_picture = std::min({cartridge_image::kPromptImageEntry, cartridge_image::kNarrowFontEntry,
                                             cartridge_image::kWideFontEntry});
    EXPECT_NE(runaway.run.err.find("front-end images archive at 0x736C50: unpacking entry " +
                                   std::to_string(first_picture) + " did not end after 250 ms of processor time"),
              std::string::npos)
        << runaway.run.err;
    EXPECT_EQ(runaway.header, "");
}

}  // namespace prompt_derivation

}  // namespace
