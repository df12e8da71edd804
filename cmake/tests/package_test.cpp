// The package root the build lays out: every file the launcher's profile requires is there, the
// game packed as the launcher accepts it, SHA256SUMS is true for every file, the launcher installs
// the package into a fresh folder, and a missing required file stops the layout with one line
// naming it. And the configure step's digest program on the synthetic cartridge image.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge_fixture_digests.h"
#include "common/rom_constants.h"
#include "common/rom_image.h"
#include "common/tests/rom_fixtures.h"
#include "frontend/runtime_callbacks.h"
#include "launcher/install.h"
#include "launcher/launcher_platform.h"
#include "launcher/rom_check.h"
#include "launcher/tests/launcher_fixtures.h"
#include "runtime/rdram.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;

const fs::path kPackage = VANTORELIUM_TESTED_PACKAGE;

// The digest of a whole file. The file is read in one call into a buffer of its size: the game
// under the sanitizers is some 150 MB, which a byte-at-a-time read takes tens of seconds over.
std::string file_digest(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes(file ? fs::file_size(path) : 0);
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return sha256_hex(bytes);
}

// Runs a shell command; returns its exit status and what it printed on both streams.
std::pair<int, std::string> run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = pipe == nullptr ? -1 : ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(InstallPackage, HoldsTheProfilesFilesAndTrueChecksums) {
    const ProjectProfile profile = make_project_profile();
    // The game is packed alone, as the launcher accepts it.
    GamePackage game;
    EXPECT_TRUE(open_game_package(game, kPackage / profile.package_archive, profile.game_executable));
    EXPECT_EQ(game.entry.size, fs::file_size(VANTORELIUM_BUILT_GAME));
    EXPECT_FALSE(fs::exists(kPackage / profile.game_executable));
    EXPECT_TRUE(required_files_present(kPackage, profile));
    for (const fs::path& entry : profile.required_files) {
        EXPECT_GT(fs::file_size(kPackage / entry), 0u) << entry;
    }
    EXPECT_EQ(testkit::read_file(kPackage / profile.icon), testkit::read_file(fs::path(VANTORELIUM_SOURCE_ICON)));
    EXPECT_NE(fs::status(kPackage / "carrowdunes-launcher").permissions() & fs::perms::owner_exec, fs::perms::none);

    // Every other file of the package has one true line, in order, and nothing else is listed.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(kPackage)) {
        if (entry.is_regular_file()) {
            files.insert(entry.path().lexically_relative(kPackage).generic_string());
        }
    }
    ASSERT_TRUE(files.erase("SHA256SUMS"));
    std::ifstream sums(kPackage / "SHA256SUMS");
    std::set<std::string> listed;
    std::string line;
    while (std::getline(sums, line)) {
        ASSERT_GT(line.size(), 66u) << line;
        ASSERT_EQ(line.substr(64, 2), "  ") << line;
        const std::string name = line.substr(66);
        EXPECT_EQ(line.substr(0, 64), file_digest(kPackage / name)) << name;
        EXPECT_TRUE(listed.insert(name).second) << name;
    }
    EXPECT_EQ(listed, files);

    // The packaged launcher runs from there.
    const auto [status, output] = run(shell_quoted(kPackage / "carrowdunes-launcher") + " --version");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.rfind("Carrowdunes ", 0), 0u) << output;
}

TEST(InstallPackage, InstallsIntoAFreshFolder) {
    const ProjectProfile profile = testing::test_profile();  // the build's files, the synthetic ROM
    testkit::TempFolder user;
    const fs::path target = user / "Games" / "Carrowdunes";
    std::vector<InstallProgress> reports;
    const Result result = install_game(kPackage, target, testing::good_rom_selection(), "de",
                                       [&](const InstallProgress& p) { reports.push_back(p); }, profile);
    ASSERT_TRUE(result.ok()) << result.code << " " << result.detail;
    EXPECT_TRUE(is_installed(target, profile));
    EXPECT_FALSE(reports.empty());
    for (const fs::path& entry : profile.required_files) {
        EXPECT_EQ(file_digest(target / entry), file_digest(kPackage / entry)) << entry;
    }
    EXPECT_EQ(file_digest(target / profile.game_executable), file_digest(VANTORELIUM_BUILT_GAME));
    EXPECT_EQ(testing::read_text(target / "data" / "language.txt"), "de\n");
    EXPECT_TRUE(fs::exists(target / "SHA256SUMS"));  // an optional file of the profile

    // The installed game is a program that runs.
    const auto [status, output] = run(shell_quoted(target / profile.game_executable) + " --help");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.rfind("Usage: vantorelium", 0), 0u) << output;
}

// Runs the layout step on a manifest.
std::pair<int, std::string> assemble(const fs::path& manifest, const fs::path& folder) {
    return run(shell_quoted(VANTORELIUM_CMAKE_COMMAND) + " " + shell_quoted("-DMANIFEST=" + manifest.string()) + " " +
               shell_quoted("-DPACKAGE_DIR=" + folder.string()) + " -P " + shell_quoted(VANTORELIUM_ASSEMBLE_SCRIPT));
}

TEST(InstallPackage, AMissingOrEmptyRequiredFileStopsWithOneLineNamingIt) {
    testkit::TempFolder work;
    testing::write_text(work / "in" / "game", "game");
    testing::write_text(work / "in" / "empty", "");
    const struct {
        const char* missing_line;
        const char* named;
    } cases[] = {
        {"required|launcher-assets/Inter.ttf|", "launcher-assets/Inter.ttf"},
        {"executable|carrowdunes-launcher|", "carrowdunes-launcher"},
        {"archive|installer/game.zip|", "installer/game.zip"},
    };
    for (const auto& c : cases) {
        for (const fs::path& source : {work / "in" / "none", work / "in" / "empty"}) {
            std::ostringstream manifest;
            manifest << "executable|vantorelium|" << (work / "in" / "game").string() << "\n"
                     << "optional|licenses/JSON-LICENSE.MIT|" << (work / "in" / "none").string() << "\n"
                     << c.missing_line << source.string() << "\n";
            testing::write_text(work / "manifest.txt", manifest.str());
            const auto [status, output] = assemble(work / "manifest.txt", work / "package");
            EXPECT_NE(status, 0) << output;
            const std::string line =
                std::string("package: required file missing: ") + c.named + " (no " + source.string() + ")\n";
            EXPECT_NE(output.find(line), std::string::npos) << output;
            EXPECT_FALSE(fs::exists(work / "package"));  // nothing laid out
        }
    }

    // The same manifest with the file present lays out, leaving the missing optional file out; an
    // archive's entry takes the name its line gives.
    const std::string game = (work / "in" / "game").string();
    testing::write_text(work / "manifest.txt", "executable|vantorelium|" + game + "\n" +
                                                   "optional|licenses/JSON-LICENSE.MIT|" +
                                                   (work / "in" / "none").string() + "\n" +
                                                   "archive|installer/game.zip|" + game + "|vantorelium\n");
    const auto [status, output] = assemble(work / "manifest.txt", work / "package");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(testing::read_text(work / "package" / "vantorelium"), "game");
    EXPECT_FALSE(fs::exists(work / "package" / "licenses"));
    GamePackage packed;
    EXPECT_TRUE(open_game_package(packed, work / "package" / "installer" / "game.zip", "vantorelium"));
    EXPECT_EQ(testing::read_text(work / "package" / "SHA256SUMS"),
              file_digest(work / "package" / "installer" / "game.zip") + "  installer/game.zip\n" +
                  file_digest(work / "in" / "game") + "  vantorelium\n");

    // An entry name on any other line is refused.
    testing::write_text(work / "manifest.txt", "executable|vantorelium|" + game + "|vantorelium\n");
    const auto [refused, refusal] = assemble(work / "manifest.txt", work / "refused");
    EXPECT_NE(refused, 0) << refusal;
    EXPECT_NE(refusal.find("package: malformed manifest line: executable|vantorelium|"), std::string::npos) << refusal;
    EXPECT_FALSE(fs::exists(work / "refused"));
}

// The program the configure step runs on the player's image gives, for the synthetic cartridge
// image, the audio microcode digest the test game is built with, and that is the digest the running
// game computes over the microcode start-up copied into the memory image.
TEST(CartridgeConstants, TheDerivedAudioDigestIsTheOneTheRunningGameComputes) {
    const fs::path image = VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE;
    const auto [status, output] = run(shell_quoted(VANTORELIUM_DERIVE_ROM_CONSTANTS) + " " + shell_quoted(image));
    ASSERT_EQ(status, 0) << output;
    char expected[24];
    std::snprintf(expected, sizeof expected, "%016llx\n", test_rom::kSyntheticAudioUcodeXxh3);
    EXPECT_EQ(output, expected);

    const std::vector<uint8_t> rom = testkit::read_file(image);
    RdramPtr rdram = allocate_rdram();
    ASSERT_TRUE(copy_to_rdram_swizzled(ConstByteSpan{rom.data(), rom.size()}, ByteSpan{rdram.get(), kRdramSize},
                                       rom_constants::kBootImageRomOffset, rom_constants::kBootImageRdramOffset,
                                       rom_constants::kBootImageSize));
    EXPECT_EQ(audio_microcode_digest(rdram.get()), test_rom::kSyntheticAudioUcodeXxh3);
}

TEST(CartridgeConstants, AnImageWithoutTheMicrocodeIsRefusedWithItsReason) {
    testkit::TempFolder work;
    std::vector<uint8_t> rom = testkit::read_file(VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE);
    // One byte short of the microcode's end.
    rom.resize(rom_constants::kAudioMicrocodeRomOffset + rom_constants::kAudioMicrocodeBytes - 1);
    testkit::write_file(work / "short.z64", rom);
    const struct {
        fs::path image;
        std::string line;
    } cases[] = {
        {work / "short.z64", (work / "short.z64").string() + " is too short to hold the audio microcode\n"},
        {work / "none.z64", "cannot read " + (work / "none.z64").string() + "\n"},
        {work.path(), "cannot read " + work.path().string() + "\n"},
    };
    for (const auto& c : cases) {
        const auto [status, output] = run(shell_quoted(VANTORELIUM_DERIVE_ROM_CONSTANTS) + " " + shell_quoted(c.image));
        EXPECT_NE(status, 0) << c.image;
        EXPECT_EQ(output, c.line) << c.image;
    }
}

}  // namespace
}  // namespace vantorelium::launcher
