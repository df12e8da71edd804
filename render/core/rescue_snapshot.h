// Rescue snapshots. The game copies its 320 x 240 16-bit frame into another buffer with the CPU
// and later draws that copy back as 40 rectangles of 64 x 30. On a picture wider than 4:3 the
// copy in guest memory only carries the 4:3 part, so the workload thread keeps the high-resolution
// image instead: it copies the source framebuffer's target into 40 tile copies when the port
// reports such a copy, and points the matching draw calls of later workloads at those tiles.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/dlist/records/draw_call.h"

namespace glimra {
class ShaderLibrary;
}

namespace dravix {

class CommandListContext;
class FramebufferManager;
class RenderTargetManager;
struct Workload;

inline constexpr uint32_t kRescueTileCount = 40;
inline constexpr uint32_t kRescueTileColumns = 5;
inline constexpr uint32_t kRescueTileWidth = 64;
inline constexpr uint32_t kRescueTileHeight = 30;

// Id of tile `index` of the snapshot made for request `sequence`: bit 63 set, bit 62 clear, the
// low 56 bits of the sequence in bits 6 to 61, the tile in bits 0 to 5.
uint64_t rescueTileId(uint64_t sequence, uint32_t index);

struct RescueRequest {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint64_t sourceWorkload = 0;
    uint64_t sequence = 0;
};

// Where requests come from: the port's guarded queue. Without a source there are no requests.
struct RescueRequestSource {
    std::function<bool(RescueRequest&)> peek;
    std::function<void(uint64_t sequence)> pop;
};

struct RescueSnapshotStore {
    struct SavedTile {
        uint32_t index = 0;
        DrawCallTile tile;
    };
    struct Writer {
        uint64_t workloadId = 0;
    };
    struct RescueFlag {
        uint8_t flag = 0;
    };
    struct Retired {
        uint64_t workloadId = 0;
        std::array<uint64_t, kRescueTileCount> tileIds{};
    };

    uint32_t destination = 0;
    uint64_t generation = 0;
    std::array<uint64_t, kRescueTileCount> tileIds{};
    std::unordered_map<uint64_t, std::vector<SavedTile>> appliedTiles;
    std::unordered_map<uint32_t, Writer> writers;
    std::unordered_map<uint32_t, RescueFlag> rescueFlags;
    std::deque<Retired> retired;
    uint64_t lastUse = 0;
    uint8_t valid = 0;

    static RescueSnapshotStore& instance();
    static void setRequestSource(RescueRequestSource source);
    static RescueRequestSource requestSource();
};

namespace RescueSnapshot {

// What one capture works with. `submissionMutex` guards the workload context while the tiles are
// recorded and executed.
struct CaptureContext {
    Workload* workload = nullptr;
    RescueSnapshotStore* store = nullptr;
    float aspectScale = 1.0f;
    std::mutex* submissionMutex = nullptr;
    FramebufferManager* framebuffers = nullptr;
    RenderTargetManager* targets = nullptr;
    CommandListContext* context = nullptr;
    const glimra::ShaderLibrary* shaderLibrary = nullptr;
};

// Takes the pending requests this workload can answer: before its recording those of earlier
// workloads, after its submission those of itself.
void capture(const CaptureContext& c, bool afterSubmission);
bool copyTiles(const CaptureContext& c, uint32_t source, uint32_t destination, uint64_t sequence);
// Restores the workload's own call tiles when it is rendered again, then points the draw calls
// that draw the snapshot's destination at the stored tiles. False when nothing was patched.
bool apply(RescueSnapshotStore& store, Workload& w, FramebufferManager& framebuffers, float aspectScale);
void retire(RescueSnapshotStore& store);
// The draw calls of the workload that draw one 64 x 30 tile of `destination`, as (call-tile
// index, tile number). False when none matched or one call tile would stand for two tiles.
bool scanTiles(const Workload& w, uint32_t destination, std::vector<std::pair<uint32_t, uint32_t>>& out);
// After a workload's submission: which workload last drew each address and whether it drew the
// rescue rectangle, the requests of this workload, and the release of retired tile copies.
void afterSubmission(const CaptureContext& c);

}  // namespace RescueSnapshot

}  // namespace dravix
