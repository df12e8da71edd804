// The Vulkan backend in the Windows build: under wine it reaches the software Vulkan device
// through wine's Vulkan bridge, the path the Windows build takes there.
#include <gtest/gtest.h>

#include "render/rhi/render_interface.h"

namespace glimra {
namespace {

TEST(WindowsVulkan, InterfaceAndDeviceComeUpThroughTheSystemLoader) {
    auto renderInterface = MakeVulkanInterface();
    ASSERT_NE(renderInterface, nullptr);
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    ASSERT_FALSE(renderInterface->getDeviceNames().empty());
    auto device = renderInterface->createDevice("");
    ASSERT_NE(device, nullptr);
    auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto fence = device->createCommandFence();
    RenderBufferDesc desc{256, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false};
    auto buffer = device->createBuffer(desc);
    auto* bytes = static_cast<uint8_t*>(buffer->map());
    ASSERT_NE(bytes, nullptr);
    bytes[0] = 0x5A;
    buffer->unmap();
    auto list = queue->createCommandList();
    list->begin();
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

}  // namespace
}  // namespace glimra
