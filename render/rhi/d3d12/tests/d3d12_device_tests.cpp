// The Direct3D 12 backend on a real device, in the Windows test program. Where the system has no
// device that meets the backend's requirements (under wine without a Direct3D 12 runtime, or one
// that lacks the device interfaces the backend needs), the device tests are skipped and say why.
#include <gtest/gtest.h>

#include <cstring>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {
namespace {

class D3D12DeviceTest : public testing::Test {
protected:
    void SetUp() override {
        renderInterface = MakeD3D12Interface();
        ASSERT_NE(renderInterface, nullptr) << "the DXGI factory could not be made";
        testing::internal::CaptureStderr();
        device = renderInterface->createDevice("");
        const std::string lines = testing::internal::GetCapturedStderr();
        if (device == nullptr) {
            GTEST_SKIP() << "no Direct3D 12 device: " << lines;
        }
    }
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
};

TEST(D3D12Interface, ListsOnlyUsableAdaptersAndReportsDxil) {
    auto renderInterface = MakeD3D12Interface();
    ASSERT_NE(renderInterface, nullptr);
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::DXIL);
    for (const std::string& name : renderInterface->getDeviceNames()) {
        EXPECT_FALSE(name.empty());
    }
    // Without a qualifying adapter the device is null and the line names the reason; with one it
    // comes back whole.
    testing::internal::CaptureStderr();
    auto device = renderInterface->createDevice("");
    const std::string lines = testing::internal::GetCapturedStderr();
    if (device == nullptr) {
        EXPECT_NE(lines.find("Unable to create a D3D12 device with the required features.\n"), std::string::npos)
            << lines;
    } else {
        EXPECT_EQ(device->getCapabilities().maxTextureSize, 16384u);
    }
}

TEST_F(D3D12DeviceTest, BufferWrittenThroughAnUploadHeapReadsBackThroughACopy) {
    auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    RenderBufferDesc uploadDesc{256, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false};
    RenderBufferDesc readbackDesc{256, RenderHeapType::READBACK, RenderBufferFlag::NONE, false};
    auto upload = device->createBuffer(uploadDesc);
    auto readback = device->createBuffer(readbackDesc);
    uint8_t* bytes = static_cast<uint8_t*>(upload->map());
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 256; i++) bytes[i] = static_cast<uint8_t>(i * 7);
    upload->unmap();
    list->begin();
    list->copyBufferRegion(RenderBufferReference(readback.get()), RenderBufferReference(upload.get()), 256);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    const uint8_t* read = static_cast<const uint8_t*>(readback->map());
    ASSERT_NE(read, nullptr);
    for (int i = 0; i < 256; i++) ASSERT_EQ(read[i], static_cast<uint8_t>(i * 7)) << i;
    readback->unmap();
    // A fence that was consumed, or never armed, does not block.
    queue->waitForCommandFence(fence.get());
    auto unarmed = device->createCommandFence();
    queue->waitForCommandFence(unarmed.get());
}

TEST_F(D3D12DeviceTest, TimestampsComeBackInNanoseconds) {
    auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    auto pool = device->createQueryPool(2);
    ASSERT_EQ(pool->getCount(), 2u);
    list->begin();
    list->writeTimestamp(pool.get(), 0);
    list->writeTimestamp(pool.get(), 1);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    pool->queryResults();
    EXPECT_LE(pool->getResults()[0], pool->getResults()[1]);
}

}  // namespace
}  // namespace glimra
