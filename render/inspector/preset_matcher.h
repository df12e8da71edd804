// Draw-call keys and the matching of draw-call presets against them. The matcher tests the
// draw-call library once per distinct key hash for its whole life and answers every later
// request for that hash from its memo, whatever happens to the libraries afterwards; material
// presets named by matching presets are copied once per name and shared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/inspector/presets.h"

namespace dravix {

struct DrawCall;
struct Workload;

// XXH3-64 (seed 0) of the key's 88-byte little-endian form: eight hashes, five words, four zeros.
uint64_t drawCallKeyHash(const DrawCallKey& key);

// The key of one draw call of a workload: its combiner, other-mode and geometry words and the TMEM
// hashes of its tiles (slots of tiles sampling a framebuffer copy stay 0).
DrawCallKey makeDrawCallKey(const DrawCall& call, const Workload& workload);

using MaterialLibrary = std::map<std::string, PresetMaterial>;

class PresetMatcher {
public:
    // The indices into materials that apply to the key, in preset-name order. Valid until the
    // next call.
    const std::vector<uint32_t>& match(const DrawCallKey& key, const MaterialLibrary& library);

    std::map<std::string, PresetDrawCall> drawCallLibrary;
    std::vector<PresetMaterial> materials;
    std::unordered_map<std::string, uint32_t> materialIndexByName;
    // Per key hash, the indices of the materials that apply, in the order they were found.
    std::unordered_map<uint64_t, std::vector<uint32_t>> materialIndicesByKeyHash;
    std::unordered_map<uint64_t, bool> matchedKeyHashes;
};

}  // namespace dravix
