/*
 * Submits GPU work with a fence to wait on, and fills GPU buffers from CPU arrays with the help of
 * a second thread. A batch enters through submit, which sizes the buffers and wakes workerLoop;
 * that thread copies the arrays into the upload buffers while the caller records barriers and GPU
 * copies from the same uploads_ list. Both sides only read uploads_ until wait returns, so the
 * caller records without a lock. The recorded copies must not execute before then, or the GPU
 * could read bytes not yet written.
 */
#include "render/core/command_list_context.h"

#include <cstring>

#include "render/core/system_services.h"

namespace dravix {

using namespace glimra;

CommandListContext::CommandListContext(RenderDevice* owner, std::string contextName, RenderCommandListType type)
    : device(owner), name(std::move(contextName)) {
    commandQueue = device->createCommandQueue(type);
    commandList = commandQueue->createCommandList();
    commandFence = device->createCommandFence();
}

CommandListContext::~CommandListContext() {
    commandFence.reset();
    commandList.reset();
    commandQueue.reset();
}

void CommandListContext::execute() {
    const RenderCommandList* lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void CommandListContext::wait() { commandQueue->waitForCommandFence(commandFence.get()); }

// Scopes on one context must not overlap, since both would record into the same list.
CommandListScope::CommandListScope(CommandListContext* context) : context_(context) {
    context_->commandList->begin();
}

CommandListScope::~CommandListScope() {
    context_->commandList->end();
    context_->execute();
    context_->wait();
}

uint64_t drawBufferCapacityFor(uint64_t bytes) {
    // Rounding up to 256 follows the growth: 1000 bytes grow to 1500 and become 1536, while 170
    // bytes or fewer, even 0, give 256.
    const uint64_t grown = bytes * 3 < 512 ? 256 : bytes * 3 / 2;
    return (grown + 255) & ~uint64_t(255);
}

BufferUploader::BufferUploader(RenderDevice* device) : device_(device) {
    // Set before the thread starts, because workerLoop leaves as soon as it reads 0.
    running_ = 1;
    thread_ = startRendererThread("Dravix Buffer", [this] { workerLoop(); });
}

BufferUploader::~BufferUploader() {
    {
        // Clearing running_ under workMutex_ keeps the wake-up from falling between the worker's
        // check of its condition and its sleep, which would leave join waiting forever.
        std::lock_guard lock(workMutex_);
        running_.exchange(0);
        workCondition_.notify_all();
    }
    thread_.join();
    uploads_.clear();
}

void BufferUploader::submit(CommandListContext* context, const std::vector<BufferUpload>& uploads) {
    {
        std::lock_guard lock(workMutex_);
        // A caller may hand back currentUploads(), which is uploads_ itself. Only the descriptions
        // are copied, so the arrays and targets must stay alive until wait returns.
        if (&uploads != &uploads_) uploads_ = uploads;
        for (BufferUpload& upload : uploads_) {
            DrawBuffer* target = upload.target;
            // Counted from element 0, not from begin, since an element sits at the same offset in
            // the array and in both buffers.
            const uint64_t bytes = upload.end * upload.stride;
            if (target->gpuBuffer && (upload.data == nullptr || upload.begin >= upload.end || target->capacity >= bytes)) {
                continue;
            }
            target->views.clear();
            target->capacity = drawBufferCapacityFor(bytes);
            RenderBufferDesc uploadDesc;
            uploadDesc.size = target->capacity;
            uploadDesc.heapType = RenderHeapType::UPLOAD;
            target->uploadBuffer = context->device->createBuffer(uploadDesc);
            RenderBufferDesc gpuDesc;
            gpuDesc.size = target->capacity;
            gpuDesc.heapType = RenderHeapType::DEFAULT;
            gpuDesc.flags = upload.bufferFlags;
            target->gpuBuffer = context->device->createBuffer(gpuDesc);
            for (RenderFormat format : upload.formats) {
                target->views.push_back(target->gpuBuffer->createBufferFormattedView(format));
            }
            // The new buffer holds nothing of the old contents, so the elements before begin must
            // go up too: begin 50, end 80 and stride 16 reallocate to 2048 bytes and upload all
            // 1280.
            upload.begin = 0;
        }
        hasWork_ = 1;
    }
    workCondition_.notify_all();
}

void BufferUploader::recordBarriers(CommandListContext* context, RenderBarrierStages stages,
                                    RenderBufferAccess access) {
    thread_local std::vector<RenderBufferBarrier> scratch[2];
    std::vector<RenderBufferBarrier>& barriers = scratch[access == RenderBufferAccessBit::WRITE ? 0 : 1];
    barriers.clear();
    for (const BufferUpload& upload : uploads_) {
        if (upload.pending()) barriers.push_back({upload.target->gpuBuffer.get(), access});
    }
    if (!barriers.empty()) {
        context->commandList->barriers(stages, barriers.data(), uint32_t(barriers.size()), nullptr, 0);
    }
}

void BufferUploader::recordBarriersBefore(CommandListContext* context) {
    recordBarriers(context, RenderBarrierStage::COPY, RenderBufferAccessBit::WRITE);
}

void BufferUploader::recordCopies(CommandListContext* context) {
    for (const BufferUpload& upload : uploads_) {
        if (!upload.pending()) continue;
        const uint64_t offset = upload.begin * upload.stride;
        context->commandList->copyBufferRegion({upload.target->gpuBuffer.get(), offset},
                                               {upload.target->uploadBuffer.get(), offset},
                                               (upload.end - upload.begin) * upload.stride);
    }
}

void BufferUploader::recordBarriersAfter(CommandListContext* context) {
    recordBarriers(context, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY,
                   RenderBufferAccessBit::READ);
}

void BufferUploader::wait() {
    std::unique_lock lock(doneMutex_);
    doneCondition_.wait(lock, [this] { return hasWork_ == 0; });
}

void BufferUploader::workerLoop() {
    while (running_) {
        std::unique_lock lock(workMutex_);
        workCondition_.wait(lock, [this] { return running_ == 0 || hasWork_ != 0; });
        // On shutdown a batch not yet started is dropped, not copied.
        if (running_) {
            for (const BufferUpload& upload : uploads_) {
                if (!upload.pending() || !upload.target->uploadBuffer) continue;
                const uint64_t offset = upload.begin * upload.stride;
                const uint64_t length = (upload.end - upload.begin) * upload.stride;
                auto* mapped = static_cast<uint8_t*>(upload.target->uploadBuffer->map(0, nullptr));
                if (mapped != nullptr) {
                    memcpy(mapped + offset, static_cast<const uint8_t*>(upload.data) + offset, length);
                }
                const RenderRange written{offset, offset + length};
                upload.target->uploadBuffer->unmap(0, &written);
            }
        }
        {
            // workMutex_ is still held here, which keeps submit from setting hasWork_ at the same
            // time; doneMutex_ keeps wait from missing the change between its check and its sleep.
            std::lock_guard done(doneMutex_);
            hasWork_ = 0;
        }
        doneCondition_.notify_all();
    }
}

}  // namespace dravix
