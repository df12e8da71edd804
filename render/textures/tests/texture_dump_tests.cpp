// Texture dumps into a temporary folder: the files of one hash, their sizes and JSON, the RDRAM
// ranges outside the image, and dormancy without a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "render/rhi/null/null_backend.h"
#include "render/shaders/shader_library.h"
#include "render/textures/texture_cache.h"
#include "render/textures/texture_dump.h"
#include "render/textures/texture_upload_set.h"

namespace glimra {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder and a source that points into the fixture's own buffers. The
// pointers are taken once in SetUp, so a test may change the contents of tmem, rdram and owners
// but must not resize them.
class TextureDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart and the test name keeps tests apart. Leftovers
        // are removed first, since the tests compare the complete list of files.
        directory = fs::path(testing::TempDir()) / ("dumps-" + std::to_string(getpid()) + "-" +
                                                    testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
        rdram.assign(0x900000, 0);
        // The value is the low byte of the address, so the start of a dumped range can be compared
        // with the image.
        for (size_t i = 0; i < rdram.size(); i++) rdram[i] = uint8_t(i);
        source.directory = directory;
        source.tmem = tmem.data();
        source.rdram = rdram.data();
        source.rdramSize = rdram.size();
        source.loadOwners = owners.data();
    }
    void TearDown() override { fs::remove_all(directory); }

    std::vector<fs::path> files() {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
        // directory_iterator gives no particular order, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Reads in binary mode so that sizes and bytes stay exact. A file that can't be opened yields
    // an empty string, which then fails the caller's comparison.
    std::string read(const std::string& name) {
        std::ifstream file(directory / name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path directory;
    std::vector<uint8_t> tmem = std::vector<uint8_t>(4096, 0x5A);
    std::vector<uint8_t> rdram;
    std::vector<LoadOperation> owners = std::vector<LoadOperation>(kTmemWords);
    TextureDumpSource source;
    // Carries over between calls to dumpTexture within a test, which is how a hash seen before is
    // recognized.
    std::unordered_set<uint64_t> dumped;
};

TEST_F(TextureDumpTest, ATileLoadDumpsItsRowsOnceWithTheDescriptions) {
    LoadOperation load;
    load.type = LoadOperation::Tile;
    load.tile.siz = 2;
    load.tile.lrt = 60;  // rows 0 to 15 of the image
    load.image = {0x80100000u, 0, 2, 320};
    // The owners are indexed by TMEM word. The tile below starts at word 0, so this is the load
    // its texels are traced back to.
    owners[0] = load;
    TileDescriptor tile;
    tile.siz = 2;
    tile.line = 8;
    dumpTexture(source, dumped, 0xABCDEF, tile, 32, 16, 0);
    dumpTexture(source, dumped, 0xABCDEF, tile, 32, 16, 0);
    const std::vector<fs::path> expected = {"0000000000abcdef.v5.rice.json", "0000000000abcdef.v5.rice.rdram",
                                            "0000000000abcdef.v5.tile.json", "0000000000abcdef.v5.tmem"};
    EXPECT_EQ(files(), expected);
    // The dump takes whole image rows: 16 rows of 320 texels at 2 bytes are 10240 bytes, although
    // the tile is just 32 texels wide.
    EXPECT_EQ(fs::file_size(directory / "0000000000abcdef.v5.rice.rdram"), 10240u);
    // The image address 0x80100000 maps to offset 0x100000 of the RDRAM buffer, so the top bits
    // don't count.
    EXPECT_EQ(read("0000000000abcdef.v5.rice.rdram").substr(0, 4), std::string(reinterpret_cast<char*>(&rdram[0x100000]), 4));
    EXPECT_EQ(fs::file_size(directory / "0000000000abcdef.v5.tmem"), 4096u);
    EXPECT_EQ(read("0000000000abcdef.v5.tile.json"),
              "{\n    \"height\": 16,\n    \"tile\": {\n        \"cms\": 0,\n        \"cmt\": 0,\n        \"fmt\": 0,\n"
              "        \"line\": 8,\n        \"lrs\": 0,\n        \"lrt\": 0,\n        \"masks\": 0,\n"
              "        \"maskt\": 0,\n        \"palette\": 0,\n        \"shifts\": 0,\n        \"shiftt\": 0,\n"
              "        \"siz\": 2,\n        \"tmem\": 0,\n        \"uls\": 0,\n        \"ult\": 0\n    },\n"
              "    \"tlut\": \"None\",\n    \"width\": 32\n}\n");
    EXPECT_NE(read("0000000000abcdef.v5.rice.json").find("\"type\": \"Tile\""), std::string::npos);
}

TEST_F(TextureDumpTest, PaletteFilesFollowTheTlutAndTlutOwnersOfHeightZeroWriteNoTexels) {
    LoadOperation palette;
    palette.type = LoadOperation::TLUT;
    // Tile coordinates carry two fraction bits, so 15 << 2 names entry 15, the last of a 16-entry
    // palette.
    palette.tile.lrs = 15 << 2;
    palette.image = {0x00200000u, 0, 2, 16};
    owners[0] = palette;
    // Word 256 is byte 2048, where the palette half of TMEM begins. This owner yields the palette
    // files, while word 0 is where the texels would come from.
    owners[256] = palette;
    TileDescriptor tile;
    tile.fmt = 2;
    tile.siz = 1;
    // With height 0 and a palette load as the owner of the texels there is nothing to write for
    // them, so the list below has palette files but no plain rice files.
    dumpTexture(source, dumped, 1, tile, 8, 0, 0xC000);
    const std::vector<fs::path> expected = {"0000000000000001.v5.rice.palette.json",
                                            "0000000000000001.v5.rice.palette.rdram", "0000000000000001.v5.tile.json",
                                            "0000000000000001.v5.tmem"};
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(fs::file_size(directory / "0000000000000001.v5.rice.palette.rdram"), 128u);
    EXPECT_NE(read("0000000000000001.v5.tile.json").find("\"tlut\": \"IA16\""), std::string::npos);
    EXPECT_NE(read("0000000000000001.v5.rice.palette.json").find("\"type\": \"TLUT\""), std::string::npos);
}

TEST_F(TextureDumpTest, RangesOutsideTheImageAreNotRead) {
    LoadOperation load;
    load.type = LoadOperation::Block;
    load.tile.siz = 2;
    // The last texel is 2047, so the load covers 2048 texels of 2 bytes, 4096 bytes. From offset
    // 0x8FFF00 just 256 bytes are left before the image ends at 0x900000.
    load.tile.lrs = 2047;
    load.image = {0x808FFF00u, 0, 2, 64};  // runs past the 9 MiB image
    owners[0] = load;
    TileDescriptor tile;
    tile.siz = 2;
    tile.line = 16;
    dumpTexture(source, dumped, 2, tile, 64, 32, 0);
    // A range that doesn't fit is left out as a whole and not cut short. The JSON is still
    // written, as it describes the load and needs none of its bytes.
    EXPECT_FALSE(fs::exists(directory / "0000000000000002.v5.rice.rdram"));
    EXPECT_TRUE(fs::exists(directory / "0000000000000002.v5.rice.json"));
}

TEST_F(TextureDumpTest, UploadsDumpOnlyWithAFolderAndASensibleSize) {
    auto renderInterface = MakeNullInterface();
    auto device = renderInterface->createDevice("");
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), device.get());
    TextureCommandContext direct(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    TextureCommandContext copy(device.get(), "Texture Copy", RenderCommandListType::COPY);
    TextureCache cache(&direct, &copy, 1, &library);
    TextureUploadSet set;
    TileDescriptor tile;
    set.uploadTile(tmem.data(), tile, cache, 0, 8, 8, 0);  // no folder: dormant
    EXPECT_TRUE(files().empty());
    // The set starts without a folder. Giving it the fixture's source turns dumping on for the
    // uploads that follow.
    set.dumpSource = source;
    set.uploadTmemRange(tmem.data(), tile, cache, 0, 0, 4096, 4097, 8, 0);  // queued, not dumped
    EXPECT_TRUE(files().empty());
    set.uploadTmemRange(tmem.data(), tile, cache, 0, 2048, 128, 0, 0, 0x8000);  // palette range: never dumped
    EXPECT_TRUE(files().empty());
    cache.waitForUploadQueue();
    // The three uploads differ in size or range and so have three hashes. They are all remembered
    // as uploaded though none was dumped: dumping has no say in what is queued.
    EXPECT_EQ(set.uploadedHashes.size(), 3u);
}

}  // namespace
}  // namespace glimra
