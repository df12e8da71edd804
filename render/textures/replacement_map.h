// The description of a texture pack's replacements: per hash the file (relative path without
// extension), how it is loaded (Operation) and how its coordinates are offset (Shift), with
// wildcard rules on paths for entries left on Auto. No pack reader exists in this system, so no
// map is ever filled from a file; the pack extension and low-resolution cache name are named only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace glimra {

constexpr const char* kTexturePackExtension = ".rtz";
constexpr const char* kLowMipCacheFileName = "dravix-low-mip-cache.bin";

enum class ReplacementOperation : uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : uint32_t { None = 0, Half = 1, Auto = 2 };

struct ReplacementTexture {
    std::string path;
    std::string hashText;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

template <typename Value>
struct ReplacementRule {
    std::string wildcard;
    Value value;
};

class ReplacementMap {
public:
    uint32_t addReplacement(const ReplacementTexture& entry);
    ReplacementTexture getReplacement(uint64_t hash) const;
    ReplacementOperation resolveOperation(const ReplacementTexture& entry, ReplacementOperation operation) const;
    ReplacementShift resolveShift(const ReplacementTexture& entry, ReplacementShift shift) const;

    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    uint32_t hashVersion = 5;
    std::vector<ReplacementTexture> replacementTextures;
    std::unordered_map<uint64_t, uint32_t> hashToTexture;
    std::vector<ReplacementRule<ReplacementOperation>> operationRules;
    std::vector<ReplacementRule<ReplacementShift>> shiftRules;
    bool singleDirectory = false;
};

// '?' matches one character, '*' any run (none included); case-sensitive.
bool wildcardMatch(const std::string& pattern, const std::string& path);
std::string hashToReplacementName(uint64_t hash);
// The path without a final ".dds" or ".png" (any case); unchanged otherwise.
std::string removeKnownExtension(const std::string& path);

}  // namespace glimra
