/*
 * Turns a workload and the VI registers into the packed colours, counts, selections and text lines
 * that the debugger window displays. The functions keep no state between calls: everything comes
 * in through the parameters and leaves as a return value or through a reference. Walks over pairs,
 * projections and calls stop at the smaller of the recorded count and the vector's length, because
 * the two are stored separately. The register listing is built from small helpers that each append
 * indented lines under a heading.
 */
#include "render/inspector/debugger_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "render/core/video_interface.h"
#include "render/core/workload.h"
#include "render/dlist/records/matrix_math.h"

namespace dravix {
namespace {

// Clamping comes before rounding so that channels outside 0 to 1 still fit one byte. 0.25 scales
// to 63.75 and packs to 64, while 0.5 scales to 127.5 and packs to 127.
uint32_t packChannel(float value) {
    const float scaled = std::clamp(value * 255.0f, 0.0f, 255.0f);
    // Nearest, with an exact half going down.
    return uint32_t(std::ceil(scaled - 0.5f));
}

// The attribute makes the compiler check the arguments against the pattern, as it does for printf
// itself.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    // vsnprintf cuts the text at 255 characters plus the terminator, so patterns used here must
    // stay short.
    char text[256];
    va_list arguments;
    va_start(arguments, pattern);
    vsnprintf(text, sizeof(text), pattern, arguments);
    va_end(arguments);
    return text;
}

StateLine line(std::string text, bool indented = false) { return StateLine{std::move(text), std::string(), indented}; }

StateLine named(const char* label, const char* value, bool indented) {
    return StateLine{label, value, indented};
}

// Serves both the burst and the vBurst register, which are unpacked with the same layout: two
// 8-bit fields, then 4 bits, then 10 bits.
void burstLines(std::vector<StateLine>& lines, uint32_t burst) {
    lines.push_back(line(format("H Sync Width: %u", burst & 0xFF), true));
    lines.push_back(line(format("Color Width: %u", (burst >> 8) & 0xFF), true));
    lines.push_back(line(format("V Sync Width: %u", (burst >> 16) & 0xF), true));
    lines.push_back(line(format("Color Start: %u", (burst >> 20) & 0x3FF), true));
}

// The low 12 bits are the scale with 10 fraction bits, shown as its reciprocal: 0x200 gives 1024 /
// 512 = 2.0 and 0x400 gives 1.0. The division is in doubles, so a scale of 0 prints as infinity.
// The offset sits in bits 16 to 27.
void transformLines(std::vector<StateLine>& lines, uint32_t word, const char* scale, const char* offset) {
    const uint32_t scaleBits = word & 0xFFF;
    lines.push_back(line(format("%s: %f", scale, 1024.0 / double(scaleBits)), true));
    lines.push_back(line(format("%s: %f", offset, double((word >> 16) & 0xFFF) / 1024.0), true));
}

}  // namespace

uint32_t packColorFloat4(const hlsl::float4& color) {
    return (packChannel(color.x) << 24) | (packChannel(color.y) << 16) | (packChannel(color.z) << 8) |
           packChannel(color.w);
}

uint32_t drawCallHighlight(const Workload& workload, const Projection& projection, const DrawCall& call,
                           bool viewNativeSamplers, bool viewTransformGroups) {
    const DrawData& data = workload.drawData;
    if (viewNativeSamplers) {
        // Only tiles present in rdpTiles are counted, so a call that names three tiles of which
        // two exist, both native, still gets the all-native colour. A call with no tile at all
        // gets grey and never reaches the transform group view.
        uint32_t native = 0, counted = 0;
        for (uint32_t i = 0; i < call.tileCount; i++) {
            const size_t index = size_t(call.tileIndex) + i;
            if (index >= data.rdpTiles.size()) break;
            counted++;
            if (data.rdpTiles[index].nativeSampler != 0) native++;
        }
        if (counted == 0) return packColorFloat4(highlight::kGrey);
        if (native == counted) return packColorFloat4(highlight::kAllNative);
        return packColorFloat4(native == 0 ? highlight::kNoneNative : highlight::kSomeNative);
    }
    if (viewTransformGroups && projection.usesRSP()) {
        const uint32_t matrix = call.minModelMatrix;
        uint32_t id = 0xFFFFFFFFu;  // a matrix without a group record counts as ungrouped
        if (matrix < data.worldGroupIndices.size() && data.worldGroupIndices[matrix] < data.groupRecords.size()) {
            id = data.groupRecords[data.worldGroupIndices[matrix]].id;
        }
        if (id == 0) return packColorFloat4(highlight::kGrey);
        // Seeding from the group id gives calls of one group the same colour; ungrouped calls are
        // seeded from their matrix index instead. Grouped colours have no blue and ungrouped ones
        // no red, which keeps the two kinds apart on screen.
        uint32_t seed = id == 0xFFFFFFFFu ? matrix : id;
        const float r1 = nextRandomFloat(seed);
        const float r2 = nextRandomFloat(seed);
        if (id == 0xFFFFFFFFu) return packColorFloat4({0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f});
        return packColorFloat4({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f});
    }
    return 0;
}

void clampDebuggerView(const Workload& workload, int32_t& viewFramebuffer, int32_t& viewDrawCall) {
    // The count is converted to signed before 1 is taken off, so an empty workload gives an upper
    // limit of -1. That equals the lower limit, and std::clamp needs the lower one not to exceed
    // the upper.
    viewFramebuffer = std::clamp(viewFramebuffer, -1, int32_t(workload.fbPairCount) - 1);
    viewDrawCall = std::clamp(viewDrawCall, -1, int32_t(workload.drawCallCount) - 1);
}

FrameStats frameStats(const Workload& workload) {
    FrameStats stats;
    const uint32_t pairs = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    stats.framebufferPairs = workload.fbPairCount;
    for (uint32_t f = 0; f < pairs; f++) {
        const FramebufferPair& pair = workload.fbPairs[f];
        // With three pairs of which only the first has syncNeeded, this counts two: the first and
        // the last.
        if (pair.syncNeeded || f + 1 == pairs) stats.rdramSynchronizations++;
        for (uint32_t j = 0; j < pair.projectionCount && j < pair.projections.size(); j++) {
            const Projection& projection = pair.projections[j];
            stats.drawCalls += projection.drawCallCount;
            for (uint32_t k = 0; k < projection.drawCallCount && k < projection.drawCalls.size(); k++) {
                stats.triangles += projection.drawCalls[k].triangleCount;
            }
        }
    }
    return stats;
}

bool selectWarning(const Workload& workload, const WorkloadWarning& warning, DebuggerSelection& selection) {
    // A kind 2 warning already carries the pair, projection and call, so no search is needed. The
    // indices are not looked up here; the window only compares them with the ones it draws.
    if (warning.kind == 2) {
        selection.pair = warning.index[0];
        selection.projection = warning.index[1];
        selection.call = warning.index[2];
        selection.loadOperation = -1;
        selection.tile = -1;
        selection.pending = true;
        return true;
    }
    if (warning.kind > 1) return false;
    const uint32_t target = warning.index[0];
    for (uint32_t f = 0; f < workload.fbPairCount && f < workload.fbPairs.size(); f++) {
        const FramebufferPair& pair = workload.fbPairs[f];
        for (uint32_t j = 0; j < pair.projectionCount && j < pair.projections.size(); j++) {
            const Projection& projection = pair.projections[j];
            for (uint32_t k = 0; k < projection.drawCallCount && k < projection.drawCalls.size(); k++) {
                const DrawCall& call = projection.drawCalls[k];
                // Held in 64 bits so that start + count cannot wrap. A loadIndex of 10 with a
                // loadCount of 3 matches targets 10 to 12, and the first matching call in workload
                // order wins.
                const uint64_t start = warning.kind == 0 ? call.loadIndex : call.tileIndex;
                const uint64_t count = warning.kind == 0 ? call.loadCount : call.tileCount;
                if (target < start || target >= start + count) continue;
                selection.pair = f;
                selection.projection = j;
                selection.call = k;
                (warning.kind == 0 ? selection.loadOperation : selection.tile) = int32_t(target);
                selection.pending = true;
                return true;
            }
        }
    }
    return false;
}

std::string framebufferPairLabel(uint32_t index) { return "Framebuffers #" + std::to_string(index); }

std::string projectionLabel(const Workload& workload, uint32_t pair, uint32_t projection) {
    // Type 0 stands in when the pair or projection does not exist, so the label becomes "Unknown
    // #n" instead of failing. The table below is indexed by the type's value and must keep its
    // order.
    uint32_t type = 0;
    if (pair < workload.fbPairs.size() && projection < workload.fbPairs[pair].projections.size()) {
        type = workload.fbPairs[pair].projections[projection].type;
    }
    static const char* const kNames[] = {"Unknown", "Perspective", "Orthographic", "Rectangle", "Triangle"};
    return std::string(type < 5 ? kNames[type] : "Unknown") + " #" + std::to_string(projection);
}

std::vector<StateLine> viRegisterLines(const VI& vi) {
    static const char* const kTypes[] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
    static const char* const kAntiAliasing[] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                                "Unknown"};
    // Two-bit masks keep the lookups in the four-entry name tables within range. A status of 2
    // lists as 16_BIT, and an hStart of (108 << 16) | 748 lists as H Start 108 and H End 748.
    const uint32_t s = vi.status;
    std::vector<StateLine> lines;
    lines.push_back(line("Status:"));
    lines.push_back(named("Type:", kTypes[s & 3], true));
    lines.push_back(line(format("Gamma Dither Enable: %u", (s >> 2) & 1), true));
    lines.push_back(line(format("Gamma Correction Enable: %u", (s >> 3) & 1), true));
    lines.push_back(line(format("Divot Enable: %u", (s >> 4) & 1), true));
    lines.push_back(line(format("V Bus Clock Enable: %u", (s >> 5) & 1), true));
    lines.push_back(line(format("Serrate: %u", (s >> 6) & 1), true));
    lines.push_back(line(format("Test Mode: %u", (s >> 7) & 1), true));
    lines.push_back(named("Anti-Aliasing Mode:", kAntiAliasing[(s >> 8) & 3], true));
    lines.push_back(line(format("Reserved: %u", (s >> 10) & 1), true));
    lines.push_back(line(format("Diagnostics: %u", (s >> 11) & 1), true));
    lines.push_back(line(format("Pixel Advance: %u", (s >> 12) & 0xF), true));
    lines.push_back(line(format("Dither Filter: %u", (s >> 16) & 1), true));
    lines.push_back(line(format("Origin: %u / 0x%X", vi.origin, vi.origin)));
    lines.push_back(line(format("Width: %u", vi.width)));
    lines.push_back(line(format("Intr: %u", vi.vIntr)));
    lines.push_back(line(format("V Current Line: %u", vi.vCurrent)));
    lines.push_back(line("Burst:"));
    burstLines(lines, vi.burst);
    lines.push_back(line(format("V Sync: %u", vi.vSync)));
    lines.push_back(line("H Sync:"));
    lines.push_back(line(format("H Sync: %u", vi.hSync & 0xFFF), true));
    lines.push_back(line(format("Leap: %u", (vi.hSync >> 16) & 0x1F), true));
    lines.push_back(line("Leap:"));
    lines.push_back(line(format("Leap A: %u", (vi.leap >> 16) & 0xFFF), true));
    lines.push_back(line(format("Leap B: %u", vi.leap & 0xFFF), true));
    lines.push_back(line("H Region:"));
    lines.push_back(line(format("H Start: %u", (vi.hStart >> 16) & 0x3FF), true));
    lines.push_back(line(format("H End: %u", vi.hStart & 0x3FF), true));
    lines.push_back(line("V Region:"));
    lines.push_back(line(format("V Start: %u", (vi.vStart >> 16) & 0x3FF), true));
    lines.push_back(line(format("V End: %u", vi.vStart & 0x3FF), true));
    lines.push_back(line("V Burst:"));
    burstLines(lines, vi.vBurst);
    lines.push_back(line("X Transform:"));
    transformLines(lines, vi.xScale, "X Scale", "X Offset");
    lines.push_back(line("Y Transform:"));
    transformLines(lines, vi.yScale, "Y Scale", "Y Offset");
    return lines;
}

}  // namespace dravix
