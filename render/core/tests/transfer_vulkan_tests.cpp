// Framebuffers travel between guest memory and render targets on the software Vulkan device, with
// the validation layer loaded and silent: images come back byte for byte, compared uploads count
// the pixels the CPU changed, and a multisampled target resolves to what it was cleared to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/core/command_list_context.h"
#include "render/core/tests/software_device.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/render_target.h"
#include "render/shaders/shader_library.h"

namespace dravix {
namespace {

using namespace glimra;

// Runs during static initialization, before a SetUp creates the Vulkan interface, because the
// loader takes its environment into account when the instance is made.
const bool kEnvironmentSet = [] {
    testkit::useSoftwareDeviceWithValidation();
    return true;
}();

// Leaves guest memory on both sides of the image inside the 0x200000 bytes of `rdram`, so tests
// can look at the byte just before it and the byte just after it.
constexpr uint32_t kAddress = 0x100000;
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;

// Gives each test its own interface, device, pipelines and zeroed guest memory. A test records
// between begin() and submit(), and looks at read-back bytes only after submit() has waited for
// the device.
class TransferVulkanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Capture starts before the interface exists, so messages from creating the instance and
        // device fall inside it.
        validation.begin();
        renderInterface = MakeVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice("");
        ASSERT_NE(device, nullptr);
        context = std::make_unique<CommandListContext>(device.get(), "Test", RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, true);
        library->setupCommonPipelines(renderInterface.get(), device.get());
        library->setupMultisamplingPipelines(renderInterface.get(), device.get(), MultisampleSetup());
        rdram.assign(0x200000, 0);
    }
    void TearDown() override {
        // Whatever holds device resources goes first: transfers, pooled temporaries, targets,
        // pipelines and the context. `manager` and `targets` are members that outlive this
        // function, so anything left in them would be released after the device is gone.
        for (auto& entry : manager.framebuffers()) entry.second.transfer.reset();
        manager.targetPool = TemporaryTargetPool();
        targets.destroyAll();
        library.reset();
        context.reset();
        device.reset();
        renderInterface.reset();
        // Comes last so that messages raised while objects are destroyed are still captured.
        validation.end(HasFailure());
    }

    // A framebuffer drawn without dither, so the read-back returns exactly what was uploaded.
    Framebuffer& framebuffer(uint8_t siz) {
        // `siz` 2 means two bytes per pixel, so maxBytes is 240 * 640 = 153600; `siz` 3 means
        // four, which doubles it to 307200.
        Framebuffer& fb = manager.get(kAddress, siz, kWidth, kHeight);
        fb.maxBytes = kHeight * fb.imageRowBytes(kWidth);
        fb.ditherCounters[3] = 1;
        return fb;
    }
    RenderTarget* colorTarget(const Framebuffer& fb, float scale = 1.0f) {
        RenderTarget* target = targets.get({fb.addressStart, fb.width, fb.siz, 1});
        // At scale 2 the 320 x 240 framebuffer gets a 640 x 480 target. The scale is stored on the
        // target as well as applied to its size, so the two must be kept in step.
        target->resize(context.get(), uint32_t(fb.width * scale), uint32_t(fb.height * scale));
        target->resolutionScale = {scale, scale, 0.0f, 0.0f};
        return target;
    }
    void begin() { context->commandList->begin(); }
    void submit() {
        context->commandList->end();
        context->execute();
        context->wait();
    }
    // Uploads the framebuffer's guest bytes into the target and reads its rows [first, end) back
    // into `out` (all rows when `end` is 0), over bytes of `fill`.
    void roundTrip(Framebuffer& fb, RenderTarget* target, std::vector<uint8_t>& out, uint32_t first = 0,
                   uint32_t end = 0, uint8_t fill = 0) {
        if (end == 0) end = fb.height;
        begin();
        // The framebuffer has no earlier upload to compare with here, so the whole image counts as
        // changed and a target with the changes has to come back.
        TemporaryTarget* changes = fb.uploadBytes(context.get(), manager.targetPool, 1, 0, rdram.data() + kAddress,
                                                  rdram.size() - kAddress, fb.height, library.get());
        ASSERT_NE(changes, nullptr);
        target->clearColor(context.get());
        target->writeChanges(context.get(), *changes, fb.width, fb.height, 0, library.get());
        fb.copyTargetToRAM(context.get(), target, fb.width, first, end, 0, 0, library.get());
        submit();
        // The output is filled after the device has finished and before the rows are copied in, so
        // a byte that still holds `fill` was not written by the read-back.
        out.assign(rdram.size(), fill);
        fb.copyReadbackToRAM(out.data(), out.size(), fb.width, first, end);
    }

    testkit::ValidationCapture validation;
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<CommandListContext> context;
    std::unique_ptr<ShaderLibrary> library;
    std::vector<uint8_t> rdram;
    FramebufferManager manager;
    RenderTargetManager targets;
};

// Deterministic noise: unsigned arithmetic wraps by definition, so each run uploads the same
// words, and neighbouring words differ enough to expose misplaced pixels.
uint32_t pattern(uint32_t i) { return i * 2654435761u ^ (i >> 7) * 40503u; }

TEST_F(TransferVulkanTest, ImagesComeBackByteForByteAtScaleOne) {
    for (uint8_t siz : {uint8_t(2), uint8_t(3)}) {
        SCOPED_TRACE(int(siz));
        Framebuffer& fb = framebuffer(siz);
        for (uint32_t i = 0; i < fb.maxBytes; i += 4) {
            const uint32_t word = pattern(i);
            memcpy(&rdram[kAddress + i], &word, 4);
        }
        std::vector<uint8_t> out;
        roundTrip(fb, colorTarget(fb), out);
        EXPECT_EQ(memcmp(out.data() + kAddress, rdram.data() + kAddress, fb.maxBytes), 0);
        // The bytes touching the image on either side must keep the fill value 0, which catches a
        // copy that starts early or runs long.
        EXPECT_EQ(out[kAddress - 1], 0);
        EXPECT_EQ(out[kAddress + fb.maxBytes], 0);
    }
}

// A range of rows that starts inside the image and ends off the read-back's 32-row blocks comes
// back where those rows live, and the rows outside it are not touched.
TEST_F(TransferVulkanTest, ARangeOfRowsComesBackInPlace) {
    Framebuffer& fb = framebuffer(3);
    for (uint32_t i = 0; i < fb.maxBytes; i += 4) {
        const uint32_t word = pattern(i) | 0xFF;  // opaque, so the target keeps the colour exactly
        memcpy(&rdram[kAddress + i], &word, 4);
    }
    // Row 37 lies inside the block of rows 32 to 63 and row 203 inside 192 to 223, so both ends
    // cut through a block. The copy covers 203 - 37 = 166 rows.
    constexpr uint32_t kFirst = 37, kEnd = 203;
    std::vector<uint8_t> out;
    roundTrip(fb, colorTarget(fb), out, kFirst, kEnd, 0xEE);
    const uint32_t rowBytes = fb.imageRowBytes(fb.width);
    EXPECT_EQ(memcmp(out.data() + kAddress + kFirst * rowBytes, rdram.data() + kAddress + kFirst * rowBytes,
                     (kEnd - kFirst) * rowBytes),
              0);
    // The last byte of row 36 and the first byte of row 203 still hold the fill, which shows that
    // `end` is exclusive.
    EXPECT_EQ(out[kAddress + kFirst * rowBytes - 1], 0xEE);
    EXPECT_EQ(out[kAddress + kEnd * rowBytes], 0xEE);
}

TEST_F(TransferVulkanTest, UniformImageRoundTripsAtScaleTwo) {
    Framebuffer& fb = framebuffer(2);
    for (uint32_t i = 0; i < fb.maxBytes; i += 4) {
        // Each half is 0x07C1: red 0, green 31, blue 0, alpha 1. With a single colour, neither
        // enlarging to 640 x 480 nor shrinking back can blend in a different value, so an exact
        // comparison is possible at scale two.
        const uint32_t word = 0x07C107C1;  // green, opaque
        memcpy(&rdram[kAddress + i], &word, 4);
    }
    std::vector<uint8_t> out;
    roundTrip(fb, colorTarget(fb, 2.0f), out);
    EXPECT_EQ(memcmp(out.data() + kAddress, rdram.data() + kAddress, fb.maxBytes), 0);
}

TEST_F(TransferVulkanTest, ComparedUploadsCountChangedPixelsAndEraseAQuarter) {
    Framebuffer& fb = framebuffer(2);
    for (uint32_t i = 0; i < fb.maxBytes; i += 4) {
        const uint32_t word = pattern(i);
        memcpy(&rdram[kAddress + i], &word, 4);
    }
    const RdramBytes image{rdram.data(), rdram.size()};
    std::vector<FramebufferOperation> operations;
    std::vector<uint32_t> erase;
    const uint32_t addresses[] = {kAddress};

    begin();
    // Establishes the contents that the following uploads are compared with.
    ASSERT_NE(fb.uploadBytes(context.get(), manager.targetPool, 1, 0, rdram.data() + kAddress, fb.maxBytes,
                             fb.height, library.get()),
              nullptr);
    // Unchanged bytes give a count of 0, yet one WriteChanges operation is still queued, and its
    // id must lead to a target in the pool. The count is checked before submit(), so uploadRAM has
    // to have its result by the time it returns.
    manager.uploadRAM(context.get(), addresses, manager.targetPool, image, true, operations, erase, library.get());
    EXPECT_EQ(fb.bytesChangedByCPU, 0u);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].type, FramebufferOperation::Type::WriteChanges);
    EXPECT_NE(manager.targetPool.find(operations[0].id), nullptr);

    // Guest bytes sit at address ^ 3 within each 32-bit word, so this flips the top bit of a
    // pixel's high byte. Ten different pixels, 31 apart, change by one bit each and count as whole
    // pixels: 10 * 2 = 20 bytes.
    for (uint32_t pixel = 0; pixel < 10; ++pixel) rdram[(kAddress + pixel * 2 * 31) ^ 3] ^= 0x80;
    manager.uploadRAM(context.get(), addresses, manager.targetPool, image, true, operations, erase, library.get());
    EXPECT_EQ(fb.bytesChangedByCPU, 20u);
    EXPECT_EQ(operations.size(), 1u);
    EXPECT_TRUE(erase.empty());

    fb.bytesChangedByCPU = 0;
    // 19200 of the 76800 pixels is exactly a quarter, or 38400 bytes. At that share the call
    // leaves no operation, not even the one from the call before, and lists the framebuffer's
    // address for erasing instead.
    for (uint32_t pixel = 0; pixel < 19200; ++pixel) rdram[(kAddress + pixel * 2) ^ 3] ^= 0x40;
    manager.uploadRAM(context.get(), addresses, manager.targetPool, image, true, operations, erase, library.get());
    submit();
    EXPECT_EQ(fb.bytesChangedByCPU, 38400u);
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(erase, std::vector<uint32_t>{kAddress});
}

TEST_F(TransferVulkanTest, FourSampleTargetResolvesToItsClearColour) {
    MultisampleSetup four;
    four.sampleCount = 4;
    // The pipelines and the target manager must agree on the sample count before the target is
    // made; it then carries a separate resolved texture.
    library->setupMultisamplingPipelines(renderInterface.get(), device.get(), four);
    targets.setMultisampling(four);
    Framebuffer& fb = framebuffer(3);
    RenderTarget* target = colorTarget(fb);
    ASSERT_NE(target->resolvedTexture, nullptr);
    // Filling the memory with a value other than the clear colour means a read-back that copies
    // nothing fails the check below.
    memset(rdram.data() + kAddress, 0x55, fb.maxBytes);
    begin();
    target->clearColor(context.get());
    fb.copyTargetToRAM(context.get(), target, fb.width, 0, fb.height, 0, 0, library.get());
    submit();
    fb.copyReadbackToRAM(rdram.data(), rdram.size(), fb.width, 0, fb.height);
    for (uint32_t i = 0; i < fb.maxBytes; i += 4) {
        uint32_t word;
        memcpy(&word, &rdram[kAddress + i], 4);
        ASSERT_EQ(word, 0x000000FFu) << i;  // black, opaque
    }
}

TEST_F(TransferVulkanTest, ReadBackStopsAtTheImageEnd) {
    Framebuffer& fb = framebuffer(2);
    RenderTarget* target = colorTarget(fb);
    begin();
    target->clearColor(context.get());
    fb.copyTargetToRAM(context.get(), target, fb.width, 0, fb.height, 0, 0, library.get());
    submit();
    // An image that ends 100 rows into the framebuffer takes those rows and nothing past them.
    const uint32_t rowBytes = fb.imageRowBytes(fb.width);
    // Room for 100 full rows of 640 bytes plus 320 bytes. The half row is not filled in part: its
    // first byte and its last byte both keep 0xEE.
    std::vector<uint8_t> small(kAddress + 100 * rowBytes + rowBytes / 2, 0xEE);
    fb.copyReadbackToRAM(small.data(), small.size(), fb.width, 0, fb.height);
    EXPECT_EQ(small[kAddress], 0x01);  // 0x0001 black opaque, low byte at address ^ 3 of the word
    EXPECT_EQ(small[small.size() - 1], 0xEE);
    EXPECT_EQ(small[kAddress + 100 * rowBytes], 0xEE);
}

}  // namespace
}  // namespace dravix
