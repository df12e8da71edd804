// The screen update at every video interrupt: whether the screen must be presented again, and the
// next present slot filled with the VI state, the RDRAM image the VI shows and the changes the CPU
// made to a framebuffer the GPU draws; also the early present of a full sync.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "render/core/present_queue.h"
#include "render/dlist/state.h"

namespace dravix {

namespace {

// The result has exactly `size` bytes whatever the address, and an address at or past the end of
// guest memory gives all zeros.
void copyShownImage(std::vector<uint8_t>& out, RdramView rdram, uint32_t address, uint64_t size) {
    out.assign(size, 0);
    // An image reaching past the end of guest memory is copied up to it; the rest stays zero.
    if (address < rdram.size) {
        const uint64_t available = std::min<uint64_t>(size, rdram.size - address);
        std::memcpy(out.data(), rdram.base + address, available);
    }
}

}  // namespace

// The next slot is filled in place and published only if something changed or the call is forced.
// An unchanged update leaves the write cursor alone, so its slot is cleared and filled again
// later.
void State::updateScreen(const VI& vi, bool forced) {
    PresentQueue* presents = ext.presentQueue;
    WorkloadQueue* queue = ext.workloadQueue;
    if (presents == nullptr || queue == nullptr) return;
    if (debugger.paused && !forced) {
        if (userConfig().developerMode) gameEditor();
        // Both queues must be idle before the last workload and present are rewritten in place and
        // queued again.
        queue->waitForWorkloadId(lastWorkloadId);
        presents->waitForPresentId(lastPresentId);
        queue->waitForIdle();
        presents->waitForIdle();
        stampWorkload(queue->workloads[queue->previousWriteCursor()], 1);
        Present& repeat = presents->slots[presents->previousWriteCursor()];
        // The repeated present gets a fresh id but keeps the id of the last workload, since
        // nothing new was drawn.
        repeat.presentId = ++lastPresentId;
        repeat.workloadId = lastWorkloadId;
        repeat.repeat = 1;
        repeat.overrideAddress = debugger.selectedFramebufferAddress;
        repeat.hasOverride = debugger.selectedFramebufferIndex >= 0 ? 1 : 0;
        queue->requeueLastWorkload();
        presents->requeueLastPresent();
        return;
    }
    Present& slot = presents->writePresent();
    slot.framebufferOperations.clear();
    slot.ramCopy.clear();
    // In this mode presents come from earlyPresent at the full sync, so an unforced call only
    // updates the VI history and returns.
    const bool early = !presents->showRDRAMDirectly.load() && presentationSettings().presentationMode == 2;
    const uint32_t address = vi.framebufferAddress();
    const auto rect = vi.outputRect();
    const uint32_t width = rect[0], height = rect[1];
    const uint8_t siz = vi.framebufferSiz();
    const bool visible = vi.visible();
    bool viChanged = false, fbChanged = false, ramChanged = false;
    // earlyPresent forces a VI taken from the history, which must not replace lastVI or be counted
    // as a field.
    if (!forced) {
        viChanged = vi.differs(lastVI);
        lastVI = vi;
        if (visible) {
            if (viChanged) {
                viIntervalTimer.markFrame();
                viHistory.push(vi, width);
                // The counter holds the unchanged interrupts since the last push, so the current
                // one is added. A change, one repeat and another change give 1 + 1 = 2 fields.
                viHistory.pushFieldCount(uint32_t(viFieldCounter + 1));
                viFieldCounter = 0;
            } else {
                ++viFieldCounter;
            }
        }
        if (early) return;
    }
    screenUpdateTimer.start();
    if (visible) {
        Framebuffer* fb = framebufferManager.find(address);
        if (fb != nullptr && fb->width == width && fb->siz == siz && ext.framebufferContext != nullptr) {
            const RdramBytes bytes{rdram.base, rdram.size};
            const uint64_t h = hashRdramRange(bytes, fb->addressStart, fb->maxBytes);
            // A different hash means the CPU wrote to the framebuffer's memory since ramHash was
            // taken.
            if (h != fb->ramHash) {
                static thread_local std::vector<uint32_t> eraseList;
                {
                    // The lock covers both the upload and the recording, as both use the present
                    // queue's target pool.
                    std::lock_guard<std::mutex> operations(presents->operationsMutex);
                    CommandListScope scope(ext.framebufferContext);
                    const uint32_t addresses[] = {fb->addressStart};
                    framebufferManager.uploadRAM(ext.framebufferContext, addresses, presents->operationsTargetPool,
                                                 bytes, false, slot.framebufferOperations, eraseList,
                                                 ext.shaderLibrary);
                    eraseList.clear();
                    framebufferManager.recordOperations(ext.framebufferContext, presents->operationsTargetPool,
                                                        slot.framebufferOperations, renderTargetManager,
                                                        ext.shaderLibrary);
                }
                if (!slot.framebufferOperations.empty() &&
                    slot.framebufferOperations.front().type == FramebufferOperation::Type::WriteChanges) {
                    // The hash is taken over only once a change is recorded. Otherwise ramHash
                    // stays stale and the next update compares again.
                    fb->ramHash = h;
                    fbChanged = true;
                } else {
                    slot.framebufferOperations.clear();
                }
            }
        }
        if (siz >= 2) {
            // Size 2 takes two bytes a pixel and size 3 four: 320x240 at size 2 is 76800 << 1 =
            // 153600 bytes. Smaller sizes leave ramCopy empty.
            const uint64_t n = (uint64_t(width) * height) << (siz - 1);
            copyShownImage(slot.ramCopy, rdram, address, n);
            // Hashing the copy instead of guest memory ties lastRamHash to the very bytes the slot
            // carries.
            const uint64_t h = hashRdramRange(RdramBytes{slot.ramCopy.data(), slot.ramCopy.size()}, 0, uint32_t(slot.ramCopy.size()));
            ramChanged = h != lastRamHash;
            lastRamHash = h;
        }
    }
    if (forced || viChanged || fbChanged || ramChanged) {
        slot.vi = vi;
        slot.presentId = ++lastPresentId;
        slot.workloadId = lastWorkloadId;
        slot.repeat = 0;
        slot.overrideAddress = debugger.selectedFramebufferAddress;
        slot.hasOverride = debugger.selectedFramebufferIndex >= 0 ? 1 : 0;
        // The cursor moves last, once every field of the slot is set.
        presents->advanceWriteCursor();
        if (ramChanged && !forced && !viChanged && !fbChanged) {
            // No 1 is added here, because this interrupt was already counted above as one without
            // a VI change.
            viHistory.pushFieldCount(uint32_t(viFieldCounter));
            viFieldCounter = 0;
        }
    }
    screenUpdateTimer.end();
}

// At most one present is made for a workload: the first match ends the search.
void State::earlyPresent(const Workload& w) {
    PresentQueue* presents = ext.presentQueue;
    if (presents == nullptr || presents->showRDRAMDirectly.load() || presentationSettings().presentationMode != 2 ||
        w.fbPairCount == 0) {
        return;
    }
    static thread_local std::unordered_set<uint32_t> seen;
    seen.clear();
    // Walking backwards meets the latest pair drawn to each address first.
    for (int32_t i = int32_t(w.fbPairCount) - 1; i >= 0; --i) {
        const FramebufferPair& pair = w.fbPairs[i];
        // The address is marked as seen even if the pair has no scan rectangles, so older pairs
        // with the same address are skipped too.
        if (!seen.insert(pair.colorAddress).second || !pair.scanRectangles()) continue;
        for (int e = 0; e < 3; ++e) {
            const VIHistory::Entry& entry = viHistory.entry(e);
            // Address, width and pixel size must all match one of three history entries, which
            // shows that the VI has displayed this image before.
            if (entry.vi.framebufferAddress() == pair.colorAddress && entry.vi.outputRect()[0] == pair.colorWidth &&
                entry.vi.framebufferSiz() == pair.colorSiz) {
                const VI shown = entry.vi;
                updateScreen(shown, true);
                return;
            }
        }
    }
}

}  // namespace dravix
