// Display lists rendered into guest memory at the full sync on the software Vulkan device, with
// the validation layer loaded and silent; the pictures are read back from guest memory pixel by
// pixel. Fill channels are 0 or full, so the read-back's dither cannot change them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "render/core/command_list_context.h"
#include "render/dlist/tests/dlist_test_kit.h"
#include "render/shaders/shader_library.h"

namespace dravix {
namespace {

using namespace testkit;
using namespace glimra;

const bool kEnvironmentSet = [] {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    return true;
}();

constexpr uint32_t kColorImage = 0x300000;

class RenderToRamTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        renderInterface = MakeVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice("");
        ASSERT_NE(device, nullptr);
        context = std::make_unique<CommandListContext>(device.get(), "Framebuffer Graphics",
                                                       RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, true);
        library->setupCommonPipelines(renderInterface.get(), device.get());
        library->setupMultisamplingPipelines(renderInterface.get(), device.get(), MultisampleSetup());
        for (auto& uploader : uploaders) uploader = std::make_unique<BufferUploader>(device.get());
        harness = std::make_unique<Harness>();
        StateExt ext;
        ext.interpreter = harness->interpreter.get();
        ext.textureCache = &harness->textures;
        ext.workloadQueue = &harness->queue;
        ext.rendererFlags = &harness->flags;
        ext.presentationSettings = &harness->presentation;
        ext.userConfig = &harness->config;
        ext.device = device.get();
        ext.framebufferContext = context.get();
        ext.shaderLibrary = library.get();
        for (int i = 0; i < 3; ++i) ext.uploaders[i] = uploaders[i].get();
        harness->state->setup(ext);
    }
    void TearDown() override {
        harness.reset();
        for (auto& uploader : uploaders) uploader.reset();
        library.reset();
        context.reset();
        device.reset();
        renderInterface.reset();
        const std::string messages = testing::internal::GetCapturedStdout();
        if (HasFailure()) fprintf(stderr, "%s", messages.c_str());
        EXPECT_EQ(messages.find("Validation"), std::string::npos) << messages;
    }
    uint16_t pixel(uint32_t x, uint32_t y, uint32_t width = 320) const {
        const uint32_t a = kColorImage + (y * width + x) * 2;
        return uint16_t(harness->image.byte(a) << 8 | harness->image.byte(a + 1));
    }

    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<CommandListContext> context;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<BufferUploader> uploaders[3];
    std::unique_ptr<Harness> harness;
};

TEST_F(RenderToRamTest, FullScreenFillReachesEveryPixel) {
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x382C30, 0), enc::setFillColor(0xF801F801), enc::fillRectangle(0, 0, 1280, 960),
                  enc::fullSync(), enc::endDisplayList()});
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) wrong += pixel(x, y) != 0xF801;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(harness->image.byte(kColorImage + 320 * 240 * 2), 0);  // nothing past the image
}

TEST_F(RenderToRamTest, PartialFillKeepsWhatGuestMemoryHeld) {
    // The image already holds blue; a red fill covers its left half only.
    for (uint32_t i = 0; i < 320 * 240; ++i) harness->image.putHalf(kColorImage + i * 2, 0x003F);
    harness->run({enc::setColorImage(0, 2, 320, kColorImage), enc::setScissor(0, 0, 0, 1280, 960),
                  enc::setOtherMode(0x382C30, 0), enc::setFillColor(0xF801F801), enc::fillRectangle(0, 0, 636, 956),
                  enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(pixel(0, 0), 0xF801);
    EXPECT_EQ(pixel(159, 239), 0xF801);
    EXPECT_EQ(pixel(160, 0), 0x003F);
    EXPECT_EQ(pixel(319, 239), 0x003F);
}

}  // namespace
}  // namespace dravix
