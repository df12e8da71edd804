// Texture uploads through the cache on the software Vulkan device with the validation layer: the
// decoded textures equal the CPU reference decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "render/core/tests/software_device.h"
#include "render/rhi/vulkan/tests/vulkan_test_support.h"
#include "render/shaders/shader_library.h"
#include "render/shaders/tests/tmem_reference_decoder.h"
#include "render/textures/texture_cache.h"
#include "render/textures/texture_upload_set.h"

namespace glimra {
namespace {

// A namespace-scope constant is initialized before main runs the tests, so the environment is in
// place before ctx.open() creates a device. The value itself carries nothing.
const bool kEnvironmentSet = [] {
    dravix::testkit::useSoftwareDeviceWithValidation();
    return true;
}();

TEST(TextureDecodeVulkan, UploadedTilesDecodeLikeTheReference) {
    testkit::VulkanContext ctx;
    ASSERT_TRUE(ctx.open());
    // The capture encloses the block below, which destroys the cache, the contexts and the library
    // at its end. Validation messages from their teardown are therefore caught as well.
    testing::internal::CaptureStdout();
    {
        ShaderLibrary library(false, false);
        library.setupCommonPipelines(ctx.renderInterface.get(), ctx.device.get());
        TextureCommandContext direct(ctx.device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        TextureCommandContext copy(ctx.device.get(), "Texture Copy", RenderCommandListType::COPY);
        TextureCache cache(&direct, &copy, 1, &library);

        std::mt19937 random(99);
        std::vector<uint8_t> tmem(4096);
        for (uint8_t& b : tmem) b = uint8_t(random());
        struct Case {
            const char* label;
            TileDescriptor tile;
            uint32_t tlut;
        } cases[2];
        cases[0].label = "CI8 64 x 64 with an RGBA16 palette";
        cases[0].tile.fmt = 2;
        cases[0].tile.siz = 1;
        // 8 words are 64 bytes, one row of 64 one-byte texels, so the 64 rows span all 4096 bytes
        // and the indices overlap the palette.
        cases[0].tile.line = 8;
        cases[0].tlut = 0x8000;
        cases[1].label = "RGBA16 64 x 64";
        cases[1].tile.fmt = 0;
        cases[1].tile.siz = 2;
        cases[1].tile.line = 16;
        // Starts at byte 64 and needs 64 rows of 128 bytes, 8192 in all. That is more than TMEM
        // holds, so the comparison also covers what both decoders do past its end.
        cases[1].tile.tmem = 8;
        cases[1].tlut = 0;

        TextureUploadSet set;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            const uint64_t hash = set.uploadTile(tmem.data(), c.tile, cache, 1, 64, 64, c.tlut);
            cache.waitForUploadQueue();
            uint32_t index = 0;
            ASSERT_TRUE(cache.useTexture(hash, 1, index));
            const CachedTexture* texture = cache.getTexture(index);
            ASSERT_NE(texture->texture, nullptr);
            const std::vector<uint32_t> actual = ctx.readPixels(texture->texture.get(), 64, 64);
            testkit::TmemTile tile{64, 64, c.tile.fmt, c.tile.siz, c.tile.tmem * 8u, c.tile.line * 8u, c.tlut,
                                   c.tile.palette};
            EXPECT_EQ(actual, testkit::decodeTmemReference(tmem.data(), tile));
        }
    }
    const std::string messages = testing::internal::GetCapturedStdout();
    EXPECT_EQ(messages.find("Validation"), std::string::npos) << messages;
}

}  // namespace
}  // namespace glimra
