// One stream of GPU work (a queue of one type, its command list and a fence), a scope that records
// a one-off batch and waits for it, and the buffer uploader that copies CPU arrays into GPU buffers
// on its own "Dravix Buffer" thread while the caller records the matching GPU copies.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/rhi/render_interface.h"

namespace dravix {

class CommandListContext {
public:
    CommandListContext(glimra::RenderDevice* device, std::string name, glimra::RenderCommandListType type);
    CommandListContext(const CommandListContext&) = delete;
    CommandListContext& operator=(const CommandListContext&) = delete;
    ~CommandListContext();

    // Executes the one command list, signalling the context's fence.
    void execute();
    void wait();

    glimra::RenderDevice* device;
    std::string name;
    std::unique_ptr<glimra::RenderCommandQueue> commandQueue;
    std::unique_ptr<glimra::RenderCommandList> commandList;
    std::unique_ptr<glimra::RenderCommandFence> commandFence;
};

// Begins the context's list now; ends, executes and waits for it when the scope closes.
class CommandListScope {
public:
    explicit CommandListScope(CommandListContext* context);
    CommandListScope(const CommandListScope&) = delete;
    CommandListScope& operator=(const CommandListScope&) = delete;
    ~CommandListScope();

private:
    CommandListContext* context_;
};

struct DrawBuffer {
    std::unique_ptr<glimra::RenderBuffer> uploadBuffer;
    std::unique_ptr<glimra::RenderBuffer> gpuBuffer;
    std::vector<std::unique_ptr<glimra::RenderBufferFormattedView>> views;
    uint64_t capacity = 0;
};

struct BufferUpload {
    const void* data = nullptr;
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t stride = 0;
    glimra::RenderBufferFlags bufferFlags = 0;
    std::vector<glimra::RenderFormat> formats;
    DrawBuffer* target = nullptr;

    bool pending() const { return data != nullptr && begin < end; }
};

// Buffer capacity for `bytes`: half again as much, at least 256, in 256-byte steps.
uint64_t drawBufferCapacityFor(uint64_t bytes);

// Calling order for one batch: submit, recordBarriersBefore, recordCopies, recordBarriersAfter
// (on the caller's list), wait, then execute the caller's list. One thread uses an uploader.
class BufferUploader {
public:
    explicit BufferUploader(glimra::RenderDevice* device);
    BufferUploader(const BufferUploader&) = delete;
    BufferUploader& operator=(const BufferUploader&) = delete;
    ~BufferUploader();

    void submit(CommandListContext* context, const std::vector<BufferUpload>& uploads);
    void recordBarriersBefore(CommandListContext* context);
    void recordCopies(CommandListContext* context);
    void recordBarriersAfter(CommandListContext* context);
    void wait();

    const std::vector<BufferUpload>& currentUploads() const { return uploads_; }

private:
    void workerLoop();
    void recordBarriers(CommandListContext* context, glimra::RenderBarrierStages stages,
                        glimra::RenderBufferAccess access);

    std::thread thread_;
    std::atomic<uint8_t> running_{0};
    uint8_t hasWork_ = 0;
    std::mutex workMutex_;
    std::mutex doneMutex_;
    std::condition_variable workCondition_;
    std::condition_variable doneCondition_;
    glimra::RenderDevice* device_;
    std::vector<BufferUpload> uploads_;
};

}  // namespace dravix
