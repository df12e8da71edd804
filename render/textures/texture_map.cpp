#include "render/textures/texture_map.h"

#include <algorithm>

namespace glimra {

TextureMap::~TextureMap() {
    evictedTextures.clear();
    textures.clear();
}

uint32_t TextureMap::add(uint64_t hash, uint64_t creationFrame, std::unique_ptr<CachedTexture> texture) {
    uint32_t index;
    if (freeIndices.empty()) {
        index = size();
        textures.emplace_back();
        textureDimensions.push_back({0.0f, 0.0f, 0.0f});
        replacements.push_back(nullptr);
        replacementDimensions.push_back({0.0f, 0.0f, 0.0f});
        replacementShiftedHalf.push_back(false);
        replacementReferenced.push_back(false);
        textureScales.push_back({1.0f, 1.0f});
        hashes.push_back(0);
        creationFrames.push_back(0);
        useIterators.push_back(useList.end());
    } else {
        index = freeIndices.back();
        freeIndices.pop_back();
    }
    hashToIndex[hash] = index;
    textureDimensions[index] = {float(texture->width), float(texture->height), 1.0f};
    textures[index] = std::move(texture);
    replacements[index] = nullptr;
    replacementShiftedHalf[index] = false;
    replacementReferenced[index] = false;
    textureScales[index] = {1.0f, 1.0f};
    hashes[index] = hash;
    creationFrames[index] = creationFrame;
    useList.push_front({index, creationFrame});
    useIterators[index] = useList.begin();
    return index;
}

bool TextureMap::useTexture(uint64_t hash, uint64_t frame, TextureLookup& lookup) {
    lookup = TextureLookup();
    auto it = hashToIndex.find(hash);
    if (it == hashToIndex.end()) return false;
    const uint32_t index = it->second;
    lookup.index = index;
    const CachedTexture* replacement = replacements[index];
    if (replacementsEnabled && replacement != nullptr) {
        lookup.replaced = true;
        lookup.scale[0] = textureScales[index][0];
        lookup.scale[1] = textureScales[index][1];
        std::copy(replacementDimensions[index].begin(), replacementDimensions[index].end(), lookup.dimensions);
        lookup.hasMipmaps = replacement->mipmaps > 1;
        lookup.shiftedHalf = replacementShiftedHalf[index];
    } else {
        std::copy(textureDimensions[index].begin(), textureDimensions[index].end(), lookup.dimensions);
    }
    if (useIterators[index] != useList.end()) useList.erase(useIterators[index]);
    useList.push_front({index, frame});
    useIterators[index] = useList.begin();
    return true;
}

bool TextureMap::evict(uint64_t frame, std::vector<uint64_t>& evictedHashes) {
    evictedHashes.clear();
    auto it = useList.end();
    while (it != useList.begin()) {
        --it;
        const uint32_t index = it->index;
        const uint64_t lastUse = it->lastUseFrame;
        const uint64_t age = frame - lastUse;
        const uint64_t threshold = std::clamp<uint64_t>(lastUse - creationFrames[index], 8, 128);
        if (age >= threshold) {
            evictedTextures.push_back(std::move(textures[index]));
            textureScales[index] = {1.0f, 1.0f};
            const uint64_t hash = hashes[index];
            hashes[index] = 0;
            creationFrames[index] = 0;
            freeIndices.push_back(index);
            useIterators[index] = useList.end();
            hashToIndex.erase(hash);
            evictedHashes.push_back(hash);
            it = useList.erase(it);
            replacements[index] = nullptr;
            replacementShiftedHalf[index] = false;
            replacementReferenced[index] = false;
        } else if (age == 0) {
            break;
        }
    }
    return !evictedHashes.empty();
}

}  // namespace glimra
