/*
 * Preserves a 320-pixel-wide framebuffer as a grid of GPU tile copies, then makes draws that load
 * the copied image sample those tiles instead. After a workload is submitted, afterSubmission
 * records which colour addresses it drew and runs capture, which takes queued requests and has
 * copyTiles fill the grid and publish its ids in the store. For a later workload, apply uses
 * scanTiles to find matching loads and redirects their call tiles. The store holds one current
 * snapshot; replaced ids wait in its retired queue until afterSubmission erases their copies.
 */
#include "render/core/rescue_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/core/command_list_context.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/render_target.h"
#include "render/core/target_sizing.h"
#include "render/core/workload.h"

namespace dravix {

namespace {

// Exactly "1" enables a switch; an unset variable or "true" does not. The environment is read on
// each call.
bool environmentIsOne(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

struct SourceHolder {
    std::mutex mutex;
    RescueRequestSource source;
};

// A function-local static is built on first use, so installing a source does not depend on static
// initialisation order.
SourceHolder& sourceHolder() {
    static SourceHolder holder;
    return holder;
}

// The rectangle the game draws when it shows the copied frame, in 10.2 units.
constexpr FixedRect kRescueRectangle(108, 72, 387, 183);

void eraseTileCopies(FramebufferManager& framebuffers, const std::array<uint64_t, kRescueTileCount>& ids) {
    for (uint64_t id : ids) framebuffers.tileCopies().erase(id);
}

}  // namespace

// Packs the low 56 bits of the sequence above a 6-bit index, with the top bit set, so index must
// stay below 64. Sequence 5, index 3 gives 0x8000000000000143.
uint64_t rescueTileId(uint64_t sequence, uint32_t index) {
    const uint64_t tagged = (sequence & 0x00FFFFFFFFFFFFFFull) | 0xFE00000000000000ull;
    return (tagged << 6) + index;
}

RescueSnapshotStore& RescueSnapshotStore::instance() {
    static RescueSnapshotStore store;
    return store;
}

void RescueSnapshotStore::setRequestSource(RescueRequestSource source) {
    SourceHolder& h = sourceHolder();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.source = std::move(source);
}

// Returns a copy made under the lock, so capture runs the callbacks without holding this mutex,
// and a replaced source takes effect at the next capture.
RescueRequestSource RescueSnapshotStore::requestSource() {
    SourceHolder& h = sourceHolder();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.source;
}

namespace RescueSnapshot {

// Queues the ids instead of erasing the copies, because recent workloads may still refer to them.
// Clearing valid makes a second call harmless.
void retire(RescueSnapshotStore& store) {
    if (store.valid) store.retired.push_back({store.lastUse, store.tileIds});
    store.valid = 0;
}

// Drains the queue from its head. A request is peeked first and popped once settled, so returning
// early leaves it for a later call.
void capture(const CaptureContext& c, bool afterSubmission) {
    const RescueRequestSource source = RescueSnapshotStore::requestSource();
    if (!source.peek || !source.pop || c.workload == nullptr || c.store == nullptr) return;
    RescueSnapshotStore& store = *c.store;
    const uint64_t workloadId = c.workload->workloadId;
    RescueRequest request;
    while (source.peek(request)) {
        // Zero matches no workload here; dropping it keeps it from blocking the requests behind
        // it.
        if (request.sourceWorkload == 0) {
            source.pop(request.sequence);
            continue;
        }
        // With workload 12, the call after submission accepts a request for 12 alone, while the
        // other call accepts 11 and leaves 12 queued. Returning rather than skipping preserves
        // request order.
        if (afterSubmission ? request.sourceWorkload != workloadId : request.sourceWorkload >= workloadId) return;
        if (environmentIsOne("VANTORELIUM_DISABLE_RESCUE_SNAPSHOT")) {
            source.pop(request.sequence);
            continue;
        }
        const auto writer = store.writers.find(request.source);
        // The address must still hold the requested image: once a later workload has drawn there,
        // the recorded writer no longer matches.
        const bool writerMatch = writer != store.writers.end() && writer->second.workloadId == request.sourceWorkload;
        const auto flag = store.rescueFlags.find(request.source);
        // Feeds the probe output alone; it does not decide whether a capture happens.
        const bool sourceRescue = flag != store.rescueFlags.end() && flag->second.flag != 0;
        bool captured = false;
        if (writerMatch && c.aspectScale > 1.01f) {
            if (c.submissionMutex != nullptr) {
                // copyTiles executes and waits on the context, so the lock spans the whole copy.
                std::lock_guard<std::mutex> submission(*c.submissionMutex);
                captured = copyTiles(c, request.source, request.destination, request.sequence);
            } else {
                captured = copyTiles(c, request.source, request.destination, request.sequence);
            }
            // copyTiles retires the previous snapshot only on success. After a failure it must go
            // here, or apply would keep showing the older frame.
            if (!captured) retire(store);
        } else {
            retire(store);
        }
        source.pop(request.sequence);
        if (environmentIsOne("VANTORELIUM_DRAVIX_PROBE")) {
            std::fprintf(stderr,
                         "{\"event\":\"dravix_probe_rescue_snapshot_capture\",\"source\":%u,\"destination\":%u,"
                         "\"source_workload\":%llu,\"render_workload\":%llu,\"generation\":%llu,"
                         "\"writer_match\":%s,\"source_rescue\":%s,\"captured\":%s}\n",
                         request.source, request.destination, (unsigned long long)request.sourceWorkload,
                         (unsigned long long)workloadId, (unsigned long long)request.sequence,
                         writerMatch ? "true" : "false", sourceRescue ? "true" : "false",
                         captured ? "true" : "false");
        }
    }
}

// Leaves the store untouched on every failure; the new ids are published after the GPU has
// finished.
bool copyTiles(const CaptureContext& c, uint32_t source, uint32_t destination, uint64_t sequence) {
    if (c.framebuffers == nullptr || c.targets == nullptr || c.workload == nullptr || c.store == nullptr) {
        return false;
    }
    FramebufferManager& framebuffers = *c.framebuffers;
    Framebuffer* fb = framebuffers.find(source);
    if (fb == nullptr || fb->width != 320 || fb->height < 240 || fb->siz != 2 || fb->drawnUsage != 1) return false;
    RenderTarget* target = c.targets->get({source, 320, 2, 1});
    if (target == nullptr || target->isEmpty() || c.context == nullptr) return false;
    const float sx = target->resolutionScale.x, sy = target->resolutionScale.y;
    // The horizontal scale must exceed the vertical by over 1%: 2.67 by 2 passes, 2 by 2 does not.
    // The negated form also rejects NaN.
    if (!(sx > 1.01f * sy) || sy < 1.0f) return false;
    const ScaledTargetSize needed = computeScaledTargetSize(320, fb->height, {sx, sy});
    if (target->width < needed.width || target->height < needed.height) return false;

    std::array<uint64_t, kRescueTileCount> ids{};
    std::vector<FramebufferOperation> operations;
    operations.reserve(kRescueTileCount);
    for (uint32_t i = 0; i < kRescueTileCount; ++i) {
        ids[i] = rescueTileId(sequence, i);
        // An existing id means this sequence already has copies. Refusing here also ensures that
        // the cleanup below erases nothing made by an earlier capture.
        if (framebuffers.tileCopies().count(ids[i]) != 0) return false;
        FramebufferTile tile;
        tile.address = source;
        tile.siz = fb->siz;
        tile.fmt = fb->fmt;
        // Row-major numbering, which scanTiles must reproduce to pick the right copy.
        tile.left = (i % kRescueTileColumns) * kRescueTileWidth;
        tile.top = (i / kRescueTileColumns) * kRescueTileHeight;
        tile.right = tile.left + kRescueTileWidth;
        tile.bottom = tile.top + kRescueTileHeight;
        tile.lineWidth = 320;
        operations.push_back(FramebufferOperation::createTileCopy(ids[i], tile));
    }

    std::vector<RenderTarget*> resized;
    framebuffers.prepareOperations(c.context, operations, {sx, sy}, *c.targets, resized, c.targets->highPrecision);
    // A resized target abandons the capture, as does any tile without a usable texture.
    bool ready = resized.empty();
    for (uint64_t id : ids) {
        if (!ready) break;
        const auto found = framebuffers.tileCopies().find(id);
        ready = found != framebuffers.tileCopies().end() && found->second.texture != nullptr &&
                !found->second.colorResized && !found->second.depthResized && !found->second.failed;
    }
    if (!ready) {
        // Removes the partial set, which would otherwise make a retry of this sequence fail the
        // duplicate check.
        eraseTileCopies(framebuffers, ids);
        return false;
    }

    glimra::RenderCommandList* list = c.context->commandList.get();
    list->begin();
    framebuffers.recordOperations(c.context, c.workload->targetPool, operations, *c.targets, c.shaderLibrary);
    list->end();
    c.context->execute();
    c.context->wait();

    RescueSnapshotStore& store = *c.store;
    // Must precede the assignments below, or the old ids would be overwritten and their copies
    // never queued for erasing.
    retire(store);
    store.destination = destination;
    store.generation = sequence;
    store.tileIds = ids;
    store.valid = 1;
    // Zero means no workload has used this snapshot yet.
    store.lastUse = 0;
    return true;
}

// Fills out with pairs of call tile index and grid tile number. A false result means no match or a
// conflict, and out may then be partly filled.
bool scanTiles(const Workload& w, uint32_t destination, std::vector<std::pair<uint32_t, uint32_t>>& out) {
    out.clear();
    const std::vector<DrawCallTile>& callTiles = w.drawData.callTiles;
    const std::vector<LoadOperation>& loads = w.drawData.loadOperations;
    const uint32_t pairCount = std::min<uint32_t>(w.fbPairCount, uint32_t(w.fbPairs.size()));
    for (uint32_t p = 0; p < pairCount; ++p) {
        const FramebufferPair& pair = w.fbPairs[p];
        const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
        for (uint32_t j = 0; j < projectionCount; ++j) {
            const Projection& projection = pair.projections[j];
            const uint32_t callCount =
                std::min<uint32_t>(projection.drawCallCount, uint32_t(projection.drawCalls.size()));
            for (uint32_t k = 0; k < callCount; ++k) {
                const DrawCall& call = projection.drawCalls[k];
                if (call.tileCount != 1 || call.loadCount != 1) continue;
                if (call.tileIndex >= callTiles.size() || call.loadIndex >= loads.size()) continue;
                const LoadOperation& load = loads[call.loadIndex];
                if (load.type != LoadOperation::Tile || load.image.address != destination || load.image.fmt != 0 ||
                    load.image.siz != 2 || load.image.width != 320) {
                    continue;
                }
                // Coordinates are in quarter pixels: steps of 256 and 120 are 64 by 30 pixels, and
                // the limits 1280 and 960 are 320 by 240. The far corner is inclusive, so 252 is
                // pixel 63.
                const bool onGrid = load.uls % 256 == 0 && load.uls < 1280 && load.ult % 120 == 0 && load.ult < 960 &&
                                    load.lrs == load.uls + 252 && load.lrt == load.ult + 116;
                const TileDescriptor& copied = load.tile;
                if (!onGrid || copied.uls != load.uls || copied.ult != load.ult || copied.lrs != load.lrs ||
                    copied.lrt != load.lrt) {
                    continue;
                }
                // A copy holds just its own tile's pixels, so a draw sampling beyond them cannot
                // use it.
                const int32_t* area = callTiles[call.tileIndex].sampledArea;
                if (area[0] < 0 || area[1] < 0 || area[2] > int32_t(kRescueTileWidth) ||
                    area[3] > int32_t(kRescueTileHeight)) {
                    continue;
                }
                // For example, uls 512 and ult 240 give column 2 of row 2.
                const uint32_t tile = (load.ult / 120u) * kRescueTileColumns + load.uls / 256u;
                bool listed = false;
                for (const auto& [index, number] : out) {
                    if (index != call.tileIndex) continue;
                    // Draws may share a call tile, but it can point at one copy only, so differing
                    // numbers reject the whole scan.
                    if (number != tile) return false;
                    listed = true;
                }
                if (!listed) out.emplace_back(call.tileIndex, tile);
            }
        }
    }
    return !out.empty();
}

bool apply(RescueSnapshotStore& store, Workload& w, FramebufferManager& framebuffers, float aspectScale) {
    std::vector<DrawCallTile>& callTiles = w.drawData.callTiles;
    const uint64_t workloadId = w.workloadId;
    const auto saved = store.appliedTiles.find(workloadId);
    // Puts back the tiles saved by an earlier run on this workload, so a repeat scans the
    // originals and a rejected snapshot leaves no redirection behind.
    if (saved != store.appliedTiles.end()) {
        for (const RescueSnapshotStore::SavedTile& s : saved->second) {
            if (s.index < callTiles.size()) callTiles[s.index] = s.tile;
        }
    }
    if (!store.valid || aspectScale <= 1.01f || framebuffers.tileCopies().count(store.tileIds[0]) == 0) {
        retire(store);
        return false;
    }
    std::vector<std::pair<uint32_t, uint32_t>> matched;
    // Finding no match keeps the snapshot valid for later workloads.
    if (!scanTiles(w, store.destination, matched)) return false;
    std::vector<RescueSnapshotStore::SavedTile>& copies = store.appliedTiles[workloadId];
    if (copies.empty()) {
        for (const auto& [index, number] : matched) copies.push_back({index, callTiles[index]});
    }
    for (const auto& [index, number] : matched) {
        DrawCallTile& tile = callTiles[index];
        tile.fromFramebuffer = 1;
        // The hash field carries the tile copy's id, matching the key used in tileCopies().
        tile.textureHash = store.tileIds[number];
        tile.copyWidth = kRescueTileWidth;
        tile.copyHeight = kRescueTileHeight;
        tile.framebufferHit = 0;
        tile.tmemOverflow = 0;
    }
    store.lastUse = workloadId;
    if (environmentIsOne("VANTORELIUM_DRAVIX_PROBE")) {
        std::fprintf(stderr, "{\"event\":\"dravix_probe_rescue_snapshot_apply\",\"workload\":%llu,\"generation\":%llu,"
                             "\"tiles\":%zu}\n",
                     (unsigned long long)workloadId, (unsigned long long)store.generation, matched.size());
    }
    // Saved tiles last 16 workloads: at workload 100, entry 83 goes and 84 stays.
    std::erase_if(store.appliedTiles, [&](const auto& entry) { return entry.first + 16 < workloadId; });
    return true;
}

void afterSubmission(const CaptureContext& c) {
    if (c.workload == nullptr || c.store == nullptr) return;
    RescueSnapshotStore& store = *c.store;
    const Workload& w = *c.workload;
    const uint64_t workloadId = w.workloadId;
    const uint32_t pairCount = std::min<uint32_t>(w.fbPairCount, uint32_t(w.fbPairs.size()));
    for (uint32_t p = 0; p < pairCount; ++p) {
        const FramebufferPair& pair = w.fbPairs[p];
        if (pair.drawRect.isEmpty()) continue;
        RescueSnapshotStore::Writer& writer = store.writers[pair.colorAddress];
        // The first drawn pair of a new workload clears the address's old flag; further pairs of
        // the same workload keep what has been set.
        if (writer.workloadId != workloadId) {
            writer.workloadId = workloadId;
            store.rescueFlags.erase(pair.colorAddress);
        }
        const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
        for (uint32_t j = 0; j < projectionCount; ++j) {
            const Projection& projection = pair.projections[j];
            if (projection.type != Rectangle) continue;
            const uint32_t callCount =
                std::min<uint32_t>(projection.drawCallCount, uint32_t(projection.drawCalls.size()));
            for (uint32_t k = 0; k < callCount; ++k) {
                const DrawCall& call = projection.drawCalls[k];
                if (call.uiTag == 1 && call.rect == kRescueRectangle) store.rescueFlags[pair.colorAddress].flag = 1;
            }
        }
    }
    // Runs after the writers are updated, since capture compares requests against them.
    capture(c, true);
    // Copies outlive their last use by four workloads: last used in 10, they survive 14 and go at
    // 15. Checking stops at the first entry still too recent.
    while (!store.retired.empty() && store.retired.front().workloadId + 4 < workloadId) {
        if (c.framebuffers != nullptr) eraseTileCopies(*c.framebuffers, store.retired.front().tileIds);
        store.retired.pop_front();
    }
}

}  // namespace RescueSnapshot

}  // namespace dravix
