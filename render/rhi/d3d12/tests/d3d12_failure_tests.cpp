// The Direct3D 12 backend when native calls fail: every object comes back without its native
// member and every later use is safe. The device here is a stand-in COM object whose every method
// fails (E_FAIL) or does nothing, so these run wherever the Windows test program runs.
#include <gtest/gtest.h>

#include <string>

#include "render/rhi/d3d12/d3d12_backend.h"

namespace glimra {
namespace {

// Every slot of the stand-in's table: under the Windows x64 convention the caller owns its
// arguments, so one function can stand for methods of any signature that return a plain value.
HRESULT STDMETHODCALLTYPE failingMethod() { return E_FAIL; }
ULONG STDMETHODCALLTYPE countMethod() { return 1; }

struct FailingComObject {
    void* const* table;
};

const FailingComObject& failingObject() {
    static void* table[256];
    static const FailingComObject object = [] {
        for (void*& slot : table) slot = reinterpret_cast<void*>(&failingMethod);
        table[1] = reinterpret_cast<void*>(&countMethod);  // AddRef
        table[2] = reinterpret_cast<void*>(&countMethod);  // Release
        return FailingComObject{table};
    }();
    return object;
}

template <typename T>
T* failing() {
    return reinterpret_cast<T*>(const_cast<FailingComObject*>(&failingObject()));
}

class D3D12Failures : public testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStderr();
        device = std::make_unique<D3D12Device>(&renderInterface, "");  // no factory: no adapter
        testing::internal::GetCapturedStderr();
        device->d3dDevice = failing<ID3D12Device8>();
        D3D12MA::ALLOCATOR_DESC desc;
        desc.pDevice = device->d3dDevice;
        ASSERT_TRUE(SUCCEEDED(D3D12MA::CreateAllocator(&desc, &device->allocator)));
    }
    void TearDown() override { device.reset(); }

    // Runs the action and returns what it printed.
    template <typename Action>
    std::string printed(Action action) {
        testing::internal::CaptureStderr();
        action();
        return testing::internal::GetCapturedStderr();
    }

    D3D12Interface renderInterface;  // its factory may be null here: only the fields are used
    std::unique_ptr<D3D12Device> device;
};

TEST_F(D3D12Failures, ResourcesWithoutNativeObjectsAreSafeToUse) {
    std::unique_ptr<RenderBuffer> buffer;
    EXPECT_EQ(printed([&] { buffer = device->createBuffer({256, RenderHeapType::UPLOAD, 0, false}); }),
              "CreateResource failed with error code 0x80004005.\n");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->map(), nullptr);
    EXPECT_EQ(buffer->getDeviceAddress(), 0u);
    buffer->unmap();
    buffer->setName("named");

    std::unique_ptr<RenderQueryPool> pool;
    EXPECT_EQ(printed([&] { pool = device->createQueryPool(4); }),
              "CreateQueryHeap failed with error code 0x80004005.\n");
    EXPECT_EQ(pool->getCount(), 0u);
    pool->queryResults();
}

TEST_F(D3D12Failures, FailedFencesAndSemaphoresAreSkippedBySubmissions) {
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderCommandSemaphore> semaphore;
    EXPECT_EQ(printed([&] {
                  fence = device->createCommandFence();
                  semaphore = device->createCommandSemaphore();
              }),
              "CreateFence failed with error code 0x80004005.\n"
              "CreateFence failed with error code 0x80004005.\n");

    std::unique_ptr<RenderCommandQueue> failedQueue;
    EXPECT_EQ(printed([&] { failedQueue = device->createCommandQueue(RenderCommandListType::DIRECT); }),
              "CreateCommandQueue failed with error code 0x80004005.\n");
    EXPECT_NE(printed([&] { failedQueue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get()); }),
              "");

    // A queue whose native calls do nothing: the failed fence and semaphores are passed over.
    D3D12CommandQueue queue(device.get(), RenderCommandListType::UNKNOWN);
    queue.type = RenderCommandListType::DIRECT;
    queue.d3d = failing<ID3D12CommandQueue>();
    RenderCommandSemaphore* semaphores[] = {semaphore.get()};
    EXPECT_EQ(printed([&] { queue.executeCommandLists(nullptr, 0, semaphores, 1, semaphores, 1, fence.get()); }),
              "Wait semaphore 0 has no native fence; it was skipped.\n"
              "Signal semaphore 0 has no native fence; it was skipped.\n"
              "The signal fence has no native fence; it was skipped.\n");
    // Waiting on a fence that nothing armed returns at once.
    queue.waitForCommandFence(fence.get());
    queue.d3d = nullptr;
}

TEST_F(D3D12Failures, CommandListWithoutNativeListRecordsNothing) {
    D3D12CommandQueue queue(device.get(), RenderCommandListType::UNKNOWN);
    queue.type = RenderCommandListType::DIRECT;
    std::unique_ptr<RenderCommandList> list;
    EXPECT_EQ(printed([&] { list = queue.createCommandList(); }),
              "CreateCommandAllocator failed with error code 0x80004005.\n");
    list->begin();
    // A draw without a graphics pipeline bound since begin is refused before it reaches the list.
    EXPECT_EQ(printed([&] { list->drawInstanced(3, 1, 0, 0); }),
              "A draw needs a graphics pipeline bound since begin; it was not recorded.\n");
    list->end();
}

TEST_F(D3D12Failures, SwapChainWithoutNativeSwapChainIsEmptyAndDoesNotPresent) {
    D3D12CommandQueue queue(device.get(), RenderCommandListType::UNKNOWN);
    queue.type = RenderCommandListType::DIRECT;
    queue.d3d = failing<ID3D12CommandQueue>();
    IDXGIFactory4* factory = renderInterface.dxgiFactory;
    renderInterface.dxgiFactory = failing<IDXGIFactory4>();
    RenderSwapChainDesc desc;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 2;
    std::unique_ptr<RenderSwapChain> swapChain;
    EXPECT_EQ(printed([&] { swapChain = queue.createSwapChain(desc); }),
              "CreateSwapChainForHwnd failed with error code 0x80004005.\n");
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->present(0, nullptr, 0));
    EXPECT_FALSE(swapChain->resize());
    uint32_t index = 7;
    EXPECT_FALSE(swapChain->acquireTexture(nullptr, &index));
    EXPECT_EQ(swapChain->getRefreshRate(), 0u);
    swapChain.reset();
    renderInterface.dxgiFactory = factory;
    queue.d3d = nullptr;
}

TEST_F(D3D12Failures, AFailedResizeLeavesTheSwapChainEmptyAndSilent) {
    HWND window = CreateWindowExW(0, L"STATIC", L"swap chain", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr,
                                  nullptr, nullptr);
    if (window == nullptr) {
        GTEST_SKIP() << "no window station to make a window in";
    }
    D3D12CommandQueue queue(device.get(), RenderCommandListType::UNKNOWN);
    RenderSwapChainDesc desc;
    desc.window.nativeHandle = window;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    std::unique_ptr<RenderSwapChain> created;
    printed([&] { created = queue.createSwapChain(desc); });
    auto* swapChain = static_cast<D3D12SwapChain*>(created.get());
    // As if creation had worked on a window of another size, with a swap chain that cannot resize.
    swapChain->swapChain = failing<IDXGISwapChain3>();
    swapChain->width = 1;
    swapChain->height = 1;
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_EQ(printed([&] { EXPECT_FALSE(swapChain->resize()); }),
              "ResizeBuffers failed with error code 0x80004005.\n");
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->present(0, nullptr, 0));
    created.reset();
    DestroyWindow(window);
}

TEST_F(D3D12Failures, DescriptorSetsWithoutHeapRangesWriteNothing) {
    EXPECT_EQ(printed([&] {
                  device->viewHeapAllocator = std::make_unique<D3D12DescriptorHeapAllocator>(
                      device.get(), 64, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
              }),
              "CreateDescriptorHeap failed with error code 0x80004005.\n");
    const RenderDescriptorRange range{RenderDescriptorRangeType::CONSTANT_BUFFER, 2, 0, nullptr};
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = &range;
    desc.descriptorRangesCount = 1;
    std::unique_ptr<RenderDescriptorSet> set;
    EXPECT_EQ(printed([&] { set = device->createDescriptorSet(desc); }),
              "Allocator was unable to find free space for the set.");
    std::unique_ptr<RenderBuffer> buffer;
    printed([&] { buffer = device->createBuffer({256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false}); });
    EXPECT_EQ(printed([&] { set->setBuffer(1, buffer.get()); }),
              "Descriptor index 1 has no heap range to write into; nothing was written.\n");
    EXPECT_EQ(printed([&] { set->setBuffer(2, buffer.get()); }),
              "Descriptor index 2 is outside the set's 2 descriptors.\n");
    set.reset();
    device->viewHeapAllocator.reset();
}

}  // namespace
}  // namespace glimra
