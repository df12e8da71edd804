// The interpolation groups' uploaders on synthetic workloads: each group's copies on its own thread
// frame after frame, and a fault on one of those threads. Run under ThreadSanitizer too.
#include <cstring>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "render/core/gpu_resources.h"
#include "render/core/interpolation_context.h"
#include "render/core/tests/interpolation_fixture.h"
#include "render/core/workload_queue.h"
#include "render/rhi/null/null_backend.h"

namespace dravix {
namespace {

using hlsl::float4;
using hlsl::float4x4;
using testkit::addCamera;
using testkit::Camera;
using testkit::InterpolationTest;
using testkit::perspective;
using testkit::translation;

// The groups' uploaders copy on their own threads while the caller goes on; the copies land in
// the upload buffers of the slots the GPU passes read.
class InterpolationUploaderTest : public InterpolationTest {
protected:
    // The base fixture goes first, then interface, device and context, since each is made from the
    // one before; the uploaders need the device too.
    void SetUp() override {
        InterpolationTest::SetUp();
        renderInterface = glimra::MakeNullInterface();
        device = renderInterface->createDevice("");
        workContext =
            std::make_unique<CommandListContext>(device.get(), "Workload Graphics", glimra::RenderCommandListType::DIRECT);
        // Each group gets its own uploader, so the four copies can overlap and a thread sanitizer
        // can see any state they share.
        for (InterpolationUploads* g : {&queue.projectionData, &queue.tileData, &queue.lookAtData, &queue.worldData}) {
            g->uploader = std::make_unique<BufferUploader>(device.get());
        }
        context.context = workContext.get();
    }
    // Reads back element `index` of the slot's upload buffer, counted in whole `T`s, not bytes.
    // Call it only after the group's `wait()`, as the copy may still be writing before that.
    // `memcpy` avoids any alignment demand on the byte storage.
    template <typename T>
    static T uploaded(const DrawBuffer& b, size_t index) {
        auto* buffer = static_cast<glimra::NullBuffer*>(b.uploadBuffer.get());
        T value;
        std::memcpy(&value, buffer->data.data() + index * sizeof(T), sizeof(T));
        return value;
    }

    // Members are destroyed in reverse order, so the context goes before its device and the device
    // before its interface.
    std::unique_ptr<glimra::RenderInterface> renderInterface;
    std::unique_ptr<glimra::RenderDevice> device;
    std::unique_ptr<CommandListContext> workContext;
};

TEST_F(InterpolationUploaderTest, EveryGroupUploadsOnItsOwnThreadFrameAfterFrame) {
    const uint32_t ti = addCamera(currentWorkload(), Camera{});
    groupEachProjection();
    previousWorkload().drawData.viewTransforms.push_back(translation(-8.0f, 0.0f, 0.0f));
    previousWorkload().drawData.projTransforms.push_back(perspective());
    // Previous y is -8 and the current transform is the identity, so the blend runs from -8 to 0.
    // The pair is checked at index 1, the record matched below.
    previousWorkload().drawData.worldTransforms.push_back(translation(0.0f, -8.0f, 0.0f));
    data().worldTransforms.push_back(float4x4::identity());
    RDPTile tile{};
    tile.uls = 8.0f;
    data().rdpTiles = {tile};
    data().rspLookAts = {RSPLookAt{}};
    validateMatch();
    matchWhole(match().projectionRecords[ti], 1);
    matchWhole(match().worldRecords[1], 1);
    match().tileRecords[0].matched = 1;
    match().lookAtRecords[0].matched = 1;
    match().lookAtRecords[0].deltaX = float4(1.0f, 0.0f, 0.0f, 0.0f);
    // Five weights, 0, 0.25, 0.5, 0.75 and 1, all exact in a float, cover both end poses and make
    // every uploader start again after a finished wait.
    for (int frame = 0; frame <= 4; ++frame) {
        context.currentWeight = float(frame) / 4.0f;
        interpolateProjections(context);
        interpolateWorldTransforms(context);
        interpolateTiles(context);
        interpolateLookAts(context);
        EXPECT_TRUE(uploadProjections(context));
        EXPECT_TRUE(uploadWorldTransforms(context));
        EXPECT_TRUE(uploadTiles(context));
        EXPECT_TRUE(uploadLookAts(context));
        // Commands are recorded while the copies may still be running; only `wait()` makes the
        // reads below free of a race.
        for (InterpolationUploads* g : {&queue.projectionData, &queue.tileData, &queue.lookAtData, &queue.worldData}) {
            g->uploader->recordBarriersBefore(workContext.get());
            g->uploader->recordCopies(workContext.get());
            g->uploader->recordBarriersAfter(workContext.get());
            g->uploader->wait();
        }
        const float t = context.currentWeight;
        const DrawBuffer* b = currentWorkload().drawBuffers.data();
        // The view is blended before the projection is applied: at t = 0.25 the camera sits at x =
        // -8 * 0.75 = -6.
        const float4x4 viewProj = hlsl::mul(translation(-8.0f * (1.0f - t), 0.0f, 0.0f), perspective());
        EXPECT_FLOAT_EQ(uploaded<float4x4>(b[24], ti)[3].x, viewProj[3].x);
        EXPECT_FLOAT_EQ(uploaded<float4x4>(b[23], 1)[3].y, -8.0f * (1.0f - t));
        // The distance left to the current pose: at t = 0.25 the blended y is -6, so 0 - (-6) = 6.
        EXPECT_FLOAT_EQ(uploaded<float4x4>(b[26], 1)[1].w, 8.0f * (1.0f - t));
        EXPECT_FLOAT_EQ(uploaded<RDPTile>(b[17], 0).uls, 8.0f * t);
        // The current x less the unplayed part of `deltaX`: 0 - 1 * 0.75 = -0.75 at t = 0.25.
        EXPECT_FLOAT_EQ(uploaded<RSPLookAt>(b[22], 0).x[0], -(1.0f - t));
    }
}

// A buffer whose mapping fails the way a lost device does.
class FailingBuffer : public glimra::NullBuffer {
public:
    using glimra::NullBuffer::NullBuffer;
    // Throws whatever the arguments; the text must stay equal to the `error` value in the expected
    // fatal line.
    void* map(uint32_t, const glimra::RenderRange*) override { throw std::runtime_error("device lost"); }
};

TEST_F(InterpolationUploaderTest, AnExceptionOnAGroupsUploaderThreadEndsTheProcessWithOneFatalLine) {
    // This style runs the test again in a fresh process up to the death statement. A plain fork
    // would keep only the calling thread and lose those the fixture had started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    data().rspLookAts = {RSPLookAt{}};
    validateMatch();
    glimra::RenderBufferDesc desc;
    desc.size = 256;
    // Slot 22 is where the test above reads its look-ats, so this is the buffer the group's copy
    // has to map.
    DrawBuffer& slot = currentWorkload().drawBuffers[22];
    slot.uploadBuffer = std::make_unique<FailingBuffer>(desc);
    slot.gpuBuffer = std::make_unique<glimra::NullBuffer>(desc);
    slot.capacity = 256;
    interpolateLookAts(context);
    // The statement runs in the child, and `wait()` keeps it alive until the uploader thread
    // faults. An exception escaping a thread would abort by `std::terminate`, so exit code 70
    // shows that it was caught and reported.
    EXPECT_EXIT(
        {
            uploadLookAts(context);
            queue.lookAtData.uploader->wait();
        },
        ::testing::ExitedWithCode(70),
        R"(\{"event":"fatal_dravix_thread","thread":"Dravix Buffer","error":"device lost"\})");
}

}  // namespace
}  // namespace dravix
