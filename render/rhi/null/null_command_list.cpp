// The null backend's command list: every call is appended to the log; copies and timestamps are
// kept as operations and carried out when the list is executed.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "render/rhi/null/null_backend.h"

namespace glimra {
namespace {

// The text is built in a fixed 256-byte buffer, and vsnprintf cuts anything longer to 255
// characters plus the terminator. The arguments are variadic, so each one must match its specifier
// in width and sign; that is why callers cast enums and 64-bit values first.
std::string format(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    return text;
}

}  // namespace

// Takes the entry by value and moves it into the log, so a temporary from format() is not copied
// again. The new entry is always the last one, which copyTexture relies on.
void NullCommandList::record(std::string entry) { log.push_back(std::move(entry)); }

// Resets the list for a new recording. The pending operations must go together with the log:
// execute() does not remove them, so copies left from an earlier recording would run again.
void NullCommandList::begin() {
    log.clear();
    operations.clear();
    drawCount = 0;
    dispatchCount = 0;
    recording = true;
    // Recorded after the log is cleared, so "begin" is the first entry of each recording.
    record("begin");
}

// Only lowers the flag and logs; the queued operations stay in place for execute().
void NullCommandList::end() {
    recording = false;
    record("end");
}

// Buffer barriers contribute only their count to the log. Texture barriers also update the layout
// stored in the texture, and a null texture is passed over but still counted in the logged total.
void NullCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier*, uint32_t bufferBarriersCount,
                               const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) {
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        if (textureBarriers[i].texture != nullptr) {
            // The layout changes right here during recording, not in execute(). After several
            // barriers on one texture it holds the layout of the last one recorded, even if the
            // list is never executed.
            const_cast<NullTexture*>(static_cast<const NullTexture*>(textureBarriers[i].texture))->layout =
                textureBarriers[i].layout;
        }
    }
    record(format("barriers %u %u %u", stages, bufferBarriersCount, textureBarriersCount));
}

// The counter goes up by one per call, whatever the group counts are. Ray dispatches through
// traceRays do not add to it.
void NullCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    dispatchCount++;
    record(format("dispatch %u %u %u", x, y, z));
}

void NullCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference,
                                const RenderShaderBindingGroupsInfo&) {
    record(format("traceRays %u %u %u", width, height, depth));
}

// One call counts as one draw: drawing 100 instances raises drawCount by 1, not by 100.
void NullCommandList::drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex,
                                    uint32_t startInstance) {
    drawCount++;
    record(format("drawInstanced %u %u %u %u", vertexCount, instanceCount, startVertex, startInstance));
}

// Shares drawCount with drawInstanced. The base vertex is the one signed argument, hence its %d
// among the %u specifiers.
void NullCommandList::drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex,
                                           int32_t baseVertex, uint32_t startInstance) {
    drawCount++;
    record(format("drawIndexedInstanced %u %u %u %d %u", indexCount, instanceCount, startIndex, baseVertex,
                  startInstance));
}

// The cast requires a pipeline made by this backend. A null pipeline is accepted and logged with
// kind 0.
void NullCommandList::setPipeline(const RenderPipeline* pipeline) {
    const uint32_t kind = pipeline != nullptr ? static_cast<uint32_t>(static_cast<const NullPipeline*>(pipeline)->kind) : 0u;
    record(format("setPipeline %u", kind));
}

void NullCommandList::setComputePipelineLayout(const RenderPipelineLayout*) { record("setComputePipelineLayout"); }
void NullCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout*) { record("setGraphicsPipelineLayout"); }
void NullCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout*) {
    record("setRaytracingPipelineLayout");
}

// The data pointer is never read, so the log shows which range, offset and size were set but not
// the values. The same holds for the graphics and raytracing variants.
void NullCommandList::setComputePushConstants(uint32_t rangeIndex, const void*, uint32_t offset, uint32_t size) {
    record(format("setComputePushConstants %u %u %u", rangeIndex, offset, size));
}
void NullCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void*, uint32_t offset, uint32_t size) {
    record(format("setGraphicsPushConstants %u %u %u", rangeIndex, offset, size));
}
void NullCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void*, uint32_t offset, uint32_t size) {
    record(format("setRaytracingPushConstants %u %u %u", rangeIndex, offset, size));
}

// Only the set index reaches the log; two different descriptor sets bound at the same index give
// identical entries.
void NullCommandList::setComputeDescriptorSet(RenderDescriptorSet*, uint32_t setIndex) {
    record(format("setComputeDescriptorSet %u", setIndex));
}
void NullCommandList::setGraphicsDescriptorSet(RenderDescriptorSet*, uint32_t setIndex) {
    record(format("setGraphicsDescriptorSet %u", setIndex));
}
void NullCommandList::setRaytracingDescriptorSet(RenderDescriptorSet*, uint32_t setIndex) {
    record(format("setRaytracingDescriptorSet %u", setIndex));
}

void NullCommandList::setGraphicsRootDescriptor(RenderBufferReference, uint32_t rootDescriptorIndex) {
    record(format("setGraphicsRootDescriptor %u", rootDescriptorIndex));
}

// Null is a valid argument and gets its own entry, so unbinding can be told apart from binding a
// view of size 0.
void NullCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (view == nullptr) {
        record("setIndexBuffer null");
    } else {
        record(format("setIndexBuffer %u %u", view->size, static_cast<uint32_t>(view->format)));
    }
}

// The views and input slots are not dereferenced; only the start slot and the count are kept.
void NullCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView*, uint32_t viewCount,
                                       const RenderInputSlot*) {
    record(format("setVertexBuffers %u %u", startSlot, viewCount));
}

// Logs the count but the rectangle of the first viewport only: two viewports, the first at 0,0
// with size 1920 by 1080, give "setViewports 2 0 0 1920 1080". A null array is logged as zero
// viewports even when the count is not zero.
void NullCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    if (count > 0 && viewports != nullptr) {
        record(format("setViewports %u %g %g %g %g", count, viewports[0].x, viewports[0].y, viewports[0].width,
                      viewports[0].height));
    } else {
        record("setViewports 0");
    }
}

// Follows setViewports, but the four numbers are the edges left, top, right and bottom of the
// first rectangle, not a position and size.
void NullCommandList::setScissors(const RenderRect* rects, uint32_t count) {
    if (count > 0 && rects != nullptr) {
        record(format("setScissors %u %d %d %d %d", count, rects[0].left, rects[0].top, rects[0].right,
                      rects[0].bottom));
    } else {
        record("setScissors 0");
    }
}

void NullCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    record(framebuffer != nullptr ? "setFramebuffer" : "setFramebuffer null");
}

void NullCommandList::setDepthBias(float depthBias, float clamp, float slope) {
    record(format("setDepthBias %g %g %g", depthBias, clamp, slope));
}

// Clears are logged without queuing an operation, so execute() leaves the attachment's bytes as
// they were.
void NullCommandList::clearColor(uint32_t attachmentIndex, RenderColor c, const RenderRect*, uint32_t rectCount) {
    record(format("clearColor %u %g %g %g %g %u", attachmentIndex, c.r, c.g, c.b, c.a, rectCount));
}

// The two bools are promoted to int when passed as variadic arguments, so they are printed with %d
// as 0 or 1.
void NullCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depth, uint32_t stencil,
                                        const RenderRect*, uint32_t rectCount) {
    record(format("clearDepthStencil %d %d %g %u %u", clearDepth, clearStencil, depth, stencil, rectCount));
}

// Queues the copy with raw pointers, so both buffers must stay alive until the list has been
// executed. The bytes are read at that time, not now, and ranges are checked there too.
void NullCommandList::copyBufferRegion(RenderBufferReference dst, RenderBufferReference src, uint64_t size) {
    Operation op{};
    op.kind = Operation::CopyBuffer;
    op.dst = dst.ref;
    op.dstOffset = dst.offset;
    op.src = src.ref;
    op.srcOffset = src.offset;
    op.size = size;
    operations.push_back(op);
    record(format("copyBufferRegion %llu %llu %llu", static_cast<unsigned long long>(dst.offset),
                  static_cast<unsigned long long>(src.offset), static_cast<unsigned long long>(size)));
}

// The size comes from the destination as it is at recording time. If the source holds fewer bytes,
// say 128 against 256, execute() skips the whole copy instead of copying a part. A null
// destination gives size 0 and is also skipped there.
void NullCommandList::copyBuffer(const RenderBuffer* dst, const RenderBuffer* src) {
    Operation op{};
    op.kind = Operation::CopyBuffer;
    op.dst = dst;
    op.src = src;
    op.size = dst != nullptr ? static_cast<const NullBuffer*>(dst)->desc.size : 0;
    operations.push_back(op);
    record("copyBuffer");
}

// The source location alone picks the kind of operation: a placed footprint means the texels come
// from a buffer, anything else is treated as a texture source. Both locations are stored by value,
// but the resources they point to must live until execution.
void NullCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                        const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                        uint32_t dstZ, const RenderBox* srcBox) {
    Operation op{};
    op.kind = (srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT) ? Operation::CopyBufferToTexture
                                                                            : Operation::CopyTextureToTexture;
    op.dstLocation = dstLocation;
    op.srcLocation = srcLocation;
    op.x = dstX;
    op.y = dstY;
    op.z = dstZ;
    // The box is copied because the caller's pointer need not outlive this call; hasBox keeps "no
    // box" distinct from a box of zeros.
    if (srcBox != nullptr) {
        op.box = *srcBox;
        op.hasBox = true;
    }
    operations.push_back(op);
    record(format("copyTextureRegion %u %u %u %u", static_cast<uint32_t>(dstLocation.type),
                  static_cast<uint32_t>(srcLocation.type), dstX, dstY));
}

// Queues a copy between the default subresources at offset zero. If either texture is null,
// nothing is queued and nothing is logged.
void NullCommandList::copyTexture(const RenderTexture* dst, const RenderTexture* src) {
    if (dst != nullptr && src != nullptr) {
        copyTextureRegion(RenderTextureCopyLocation::Subresource(dst), RenderTextureCopyLocation::Subresource(src), 0,
                          0, 0, nullptr);
        // copyTextureRegion has just appended its own entry; overwriting it leaves one entry per
        // call, under this method's name. This depends on that method logging exactly once.
        log.back() = "copyTexture";
    }
}

// Goes through resolveTextureRegion, so the log shows the region form with offsets 0 0 and the
// averaging mode.
void NullCommandList::resolveTexture(const RenderTexture* dst, const RenderTexture* src) {
    resolveTextureRegion(dst, 0, 0, src, nullptr, RenderResolveMode::AVERAGE);
}

void NullCommandList::resolveTextureRegion(const RenderTexture*, uint32_t dstX, uint32_t dstY, const RenderTexture*,
                                           const RenderRect*, RenderResolveMode mode) {
    record(format("resolveTextureRegion %u %u %u", dstX, dstY, static_cast<uint32_t>(mode)));
}

void NullCommandList::buildBottomLevelAS(const RenderAccelerationStructure*, RenderBufferReference,
                                         const RenderBottomLevelASBuildInfo& info) {
    record(format("buildBottomLevelAS %u", info.primitiveCount));
}

void NullCommandList::buildTopLevelAS(const RenderAccelerationStructure*, RenderBufferReference,
                                      RenderBufferReference, const RenderTopLevelASBuildInfo& info) {
    record(format("buildTopLevelAS %u", info.instanceCount));
}

void NullCommandList::discardTexture(const RenderTexture*) { record("discardTexture"); }

void NullCommandList::resetQueryPool(const RenderQueryPool*, uint32_t first, uint32_t count) {
    record(format("resetQueryPool %u %u", first, count));
}

// The query pool travels in the same untyped field that buffer copies use for their destination,
// and the index in x; kind tells execute() how to cast them. The time is taken when the operation
// runs, not when it is recorded.
void NullCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    Operation op{};
    op.kind = Operation::Timestamp;
    op.dst = queryPool;
    op.x = queryIndex;
    operations.push_back(op);
    record(format("writeTimestamp %u", queryIndex));
}

// Runs the operations in recorded order, so a copy from A to B followed by B to C carries A's
// bytes to C. The list itself is not changed: executing it twice does the work twice. The casts
// that drop const are needed because destinations are stored as const pointers.
void NullCommandList::execute() const {
    for (const Operation& op : operations) {
        switch (op.kind) {
            case Operation::CopyBuffer: {
                auto* dst = const_cast<NullBuffer*>(static_cast<const NullBuffer*>(op.dst));
                auto* src = static_cast<const NullBuffer*>(op.src);
                // A copy must fit completely in both buffers or it is dropped as a whole. With a
                // 256-byte destination, offset 156 and size 100 end exactly at 256 and pass;
                // offset 200 ends at 300 and is skipped with a message.
                if (dst == nullptr || src == nullptr || op.dstOffset + op.size > dst->data.size() ||
                    op.srcOffset + op.size > src->data.size()) {
                    fprintf(stderr, "A buffer copy outside its buffers was skipped.\n");
                    break;
                }
                // memmove, because source and destination may be the same buffer with overlapping
                // ranges.
                memmove(dst->data.data() + op.dstOffset, src->data.data() + op.srcOffset, op.size);
                break;
            }
            case Operation::CopyBufferToTexture: {
                auto* dst = const_cast<NullTexture*>(static_cast<const NullTexture*>(op.dstLocation.texture));
                auto* src = static_cast<const NullBuffer*>(op.srcLocation.buffer);
                if (dst == nullptr || src == nullptr) {
                    break;
                }
                const auto& fp = op.srcLocation.placedFootprint;
                // From here on the copy works in blocks rather than texels, with b as the block
                // size on both axes. Divisions round up so a partial block counts: a width of 10
                // with b = 4 gives (10 + 3) / 4 = 3 columns.
                const uint32_t b = RenderFormatBlockWidth(dst->desc.format);
                const uint32_t bytes = RenderFormatBlockBytes(dst->desc.format);
                const uint32_t level = op.dstLocation.subresource.mipLevel;
                const uint64_t base = dst->subresourceOffset(level, op.dstLocation.subresource.arrayIndex);
                // The row stride in the buffer follows rowWidth, not the copied width. With
                // rowWidth 256, b = 4 and 16 bytes per block it is 64 * 16 = 1024 bytes.
                const uint64_t srcPitch = static_cast<uint64_t>((fp.rowWidth + b - 1) / b) * bytes;
                const uint32_t rows = (fp.height + b - 1) / b;
                const uint32_t cols = (fp.width + b - 1) / b;
                const uint32_t levelRows = (dst->levelHeight(level) + b - 1) / b;
                const uint32_t levelCols = (dst->levelWidth(level) + b - 1) / b;
                // A footprint depth of 0 is treated as one slice.
                for (uint32_t z = 0; z < std::max(1u, fp.depth); z++) {
                    for (uint32_t row = 0; row < rows; row++) {
                        const uint32_t dy = op.y / b + row;
                        const uint32_t dx = op.x / b;
                        // Rows that start outside the mip level are skipped. The test on dx also
                        // keeps the subtraction below from wrapping around.
                        if (dy >= levelRows || dx >= levelCols) {
                            continue;
                        }
                        // Clips the row at the right edge of the level: 16 columns, dx = 12 and
                        // cols = 8 leave n = 4. The source still advances by its full stride, so
                        // the clipped blocks do not shift later rows.
                        const uint32_t n = std::min(cols, levelCols - dx);
                        // Slices follow each other in the buffer without a gap: with 4 rows per
                        // slice and a stride of 1024, slice 1 row 2 starts (4 + 2) * 1024 = 6144
                        // bytes after the footprint's offset.
                        const uint64_t from = fp.offset + (static_cast<uint64_t>(z) * rows + row) * srcPitch;
                        // The texture side uses the level's full row count and pitch as its slice
                        // stride, since the copied region may be smaller than the level.
                        const uint64_t to = base + (static_cast<uint64_t>(op.z + z) * levelRows + dy) *
                                                       dst->rowPitch(level) +
                                            static_cast<uint64_t>(dx) * bytes;
                        // Both byte ranges are checked against the actual storage. Unlike a buffer
                        // copy, only the failing row is dropped, without a message.
                        if (from + static_cast<uint64_t>(n) * bytes > src->data.size() ||
                            to + static_cast<uint64_t>(n) * bytes > dst->data.size()) {
                            continue;
                        }
                        memcpy(dst->data.data() + to, src->data.data() + from, static_cast<size_t>(n) * bytes);
                    }
                }
                break;
            }
            case Operation::CopyTextureToTexture: {
                auto* dst = const_cast<NullTexture*>(static_cast<const NullTexture*>(op.dstLocation.texture));
                auto* src = static_cast<const NullTexture*>(op.srcLocation.texture);
                if (dst == nullptr || src == nullptr) {
                    break;
                }
                // Only whole contents are copied: no box, no destination offset and equal storage
                // sizes. Any other request leaves the destination unchanged.
                if (!op.hasBox && dst->data.size() == src->data.size() && op.x == 0 && op.y == 0 && op.z == 0) {
                    dst->data = src->data;
                }
                break;
            }
            case Operation::Timestamp: {
                auto* pool = const_cast<NullQueryPool*>(static_cast<const NullQueryPool*>(op.dst));
                // An index beyond the pool is ignored, as is a null pool.
                if (pool != nullptr && op.x < pool->ticks.size()) {
                    // The steady clock never runs backwards, so the difference of two ticks is
                    // host time in nanoseconds. A single tick has no relation to the calendar
                    // time.
                    pool->ticks[op.x] = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                                  .count());
                }
                break;
            }
        }
    }
}

}  // namespace glimra
