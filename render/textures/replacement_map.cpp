/*
 * Stores replacement entries in a vector and finds them through an index from parsed 64-bit hash
 * to position, so the text form of a hash matters only while an entry is added. Entries left on
 * Auto get their operation and shift from the map's default, which wildcard rules on the entry's
 * path then override in list order.
 */
#include "render/textures/replacement_map.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace glimra {

bool wildcardMatch(const std::string& pattern, const std::string& path) {
    size_t p = 0, s = 0;
    size_t star = std::string::npos, resume = 0;
    while (s < path.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == path[s])) {
            p++;
            s++;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = s;
        } else if (star != std::string::npos) {
            // Only the latest '*' is widened, one character per mismatch: for "a*c" on "abbbc",
            // resume goes 1, 2, 3, 4 until 'c' matches.
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') p++;
    return p == pattern.size();
}

std::string hashToReplacementName(uint64_t hash) {
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string removeKnownExtension(const std::string& path) {
    if (path.size() >= 4) {
        const char* extension = path.c_str() + path.size() - 4;
        if (strcasecmp(extension, ".dds") == 0 || strcasecmp(extension, ".png") == 0) {
            return path.substr(0, path.size() - 4);
        }
    }
    return path;
}

uint32_t ReplacementMap::addReplacement(const ReplacementTexture& entry) {
    // Text is compared by value, so "ff" and "00000000000000FF" share one entry; text without hex
    // digits parses to 0.
    const uint64_t hash = std::strtoull(entry.hashText.c_str(), nullptr, 16);
    auto it = hashToTexture.find(hash);
    if (it != hashToTexture.end()) {
        // Overwriting in place keeps the position handed out earlier pointing at this hash.
        replacementTextures[it->second] = entry;
        return it->second;
    }
    replacementTextures.push_back(entry);
    const uint32_t position = static_cast<uint32_t>(replacementTextures.size() - 1);
    hashToTexture[hash] = position;
    return position;
}

ReplacementTexture ReplacementMap::getReplacement(uint64_t hash) const {
    auto it = hashToTexture.find(hash);
    return it == hashToTexture.end() ? ReplacementTexture() : replacementTextures[it->second];
}

ReplacementOperation ReplacementMap::resolveOperation(const ReplacementTexture& entry,
                                                      ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) return operation;
    ReplacementOperation resolved = defaultOperation;
    for (const auto& rule : operationRules) {
        // There is no break, so the last matching rule wins and general rules belong before
        // specific ones.
        if (wildcardMatch(rule.wildcard, entry.path)) resolved = rule.value;
    }
    return resolved;
}

ReplacementShift ReplacementMap::resolveShift(const ReplacementTexture& entry, ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) return shift;
    ReplacementShift resolved = defaultShift;
    for (const auto& rule : shiftRules) {
        if (wildcardMatch(rule.wildcard, entry.path)) resolved = rule.value;
    }
    return resolved;
}

}  // namespace glimra
