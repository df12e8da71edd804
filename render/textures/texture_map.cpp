/*
 * Gives each texture hash an index that holds from add until evict, and lets a replacement be
 * bound over the texture in between. useTexture answers lookups and moves the entry to the front
 * of the use list, which evict walks from the back. Loaded replacements are counted per binding;
 * those without references sit in an idle list that enforceReplacementBudget trims. Both evict and
 * the budget move textures into evictedTextures, so pointers to them stay valid until
 * deleteEvicted.
 */
#include "render/textures/texture_map.h"

#include <algorithm>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace glimra {

TextureMap::~TextureMap() {
    // Cleared by hand so that the base textures go before the loaded replacements; reverse
    // declaration order alone would destroy loadedTextures first.
    evictedTextures.clear();
    textures.clear();
    loadedTextures.clear();
}

uint64_t TextureMap::loadedTextureKey(uint32_t database, const std::string& path) {
    // The prefix has a fixed length, so database and path cannot run together: database 1 gives
    // the bytes 01 00 00 00 and then the path.
    std::string bytes(4 + path.size(), '\0');
    for (int i = 0; i < 4; i++) bytes[i] = char((database >> (8 * i)) & 0xFF);
    std::copy(path.begin(), path.end(), bytes.begin() + 4);
    return XXH3_64bits(bytes.data(), bytes.size());
}

CachedTexture* TextureMap::registerLoadedReplacement(uint32_t database, const std::string& path,
                                                     std::unique_ptr<CachedTexture> texture) {
    const uint64_t key = loadedTextureKey(database, path);
    LoadedReplacement& loaded = loadedTextures[key];
    // The texture passed in is then destroyed on return, so callers must go on with the returned
    // pointer.
    if (loaded.texture != nullptr) return loaded.texture.get();  // already registered
    loaded.database = database;
    loaded.path = path;
    loaded.texture = std::move(texture);
    CachedTexture* raw = loaded.texture.get();
    loadedTextureKeys[raw] = key;
    // It starts idle and unbound, so a budget pass that runs before setReplacement may drop it
    // again.
    idleTextures.push_front(raw);
    loaded.idlePosition = idleTextures.begin();
    loaded.idle = true;
    cachedMemory += raw->memorySize;
    return raw;
}

bool TextureMap::setReplacement(uint64_t hash, CachedTexture* replacement, ReplacementShift shift, bool referenced) {
    auto it = hashToIndex.find(hash);
    if (it == hashToIndex.end() || textures[it->second] == nullptr) return false;
    const uint32_t index = it->second;
    // Binding the same texture again only updates the shift; the counts stay as they are and
    // referenced is ignored.
    if (replacements[index] == replacement) {
        replacementShiftedHalf[index] = shift == ReplacementShift::Half;
        return true;
    }
    unbind(index);
    touch(index);
    replacements[index] = replacement;
    replacementShiftedHalf[index] = shift == ReplacementShift::Half;
    replacementReferenced[index] = referenced;
    const CachedTexture& base = *textures[index];
    // A 128-wide replacement over a 32-wide texture gives a scale of 4; a base size of 0 gives 1
    // instead of a division by zero.
    textureScales[index] = {base.width ? float(replacement->width) / float(base.width) : 1.0f,
                            base.height ? float(replacement->height) / float(base.height) : 1.0f};
    replacementDimensions[index] = {float(replacement->width), float(replacement->height),
                                    float(replacement->mipmaps)};
    auto key = loadedTextureKeys.find(replacement);
    if (key != loadedTextureKeys.end()) {
        LoadedReplacement& loaded = loadedTextures[key->second];
        loaded.bindings++;
        // A reference takes the texture off the idle list. A binding without one leaves it there,
        // where the bindings count alone keeps it from being dropped.
        if (referenced) {
            if (loaded.references == 0 && loaded.idle) {
                idleTextures.erase(loaded.idlePosition);
                loaded.idle = false;
            }
            loaded.references++;
        }
    }
    return true;
}

void TextureMap::releaseReplacement(CachedTexture* replacement) {
    auto key = loadedTextureKeys.find(replacement);
    if (key == loadedTextureKeys.end()) return;
    LoadedReplacement& loaded = loadedTextures[key->second];
    if (--loaded.references <= 0) {
        loaded.references = 0;
        if (!loaded.idle) {
            idleTextures.push_front(replacement);
            loaded.idlePosition = idleTextures.begin();
            loaded.idle = true;
        }
    }
}

// Undoes the counting of setReplacement but keeps the texture loaded for reuse. The index's scale
// and replacement dimensions stay stale, since useTexture reads them only while a replacement is
// bound.
void TextureMap::unbind(uint32_t index) {
    CachedTexture* bound = replacements[index];
    if (bound == nullptr) return;
    touch(index);
    if (replacementReferenced[index]) releaseReplacement(bound);
    auto key = loadedTextureKeys.find(bound);
    if (key != loadedTextureKeys.end() && loadedTextures[key->second].bindings > 0) {
        loadedTextures[key->second].bindings--;
    }
    replacements[index] = nullptr;
    replacementShiftedHalf[index] = false;
    replacementReferenced[index] = false;
}

void TextureMap::enforceReplacementBudget() {
    auto it = idleTextures.end();
    // With a budget of 100, 130 cached and two unbound idle textures of 20 each, both are dropped
    // and 90 remains.
    while (memoryBudget < cachedMemory && it != idleTextures.begin()) {
        --it;
        const uint64_t key = loadedTextureKeys[*it];
        LoadedReplacement& loaded = loadedTextures[key];
        if (loaded.bindings > 0) continue;  // an index still draws with it
        cachedMemory -= loaded.texture->memorySize;
        if (loaded.database < queuedStreamPaths.size()) queuedStreamPaths[loaded.database].erase(loaded.path);
        // The key has to go while loaded.texture still holds the pointer, and loadedTextures.erase
        // comes last because it destroys what loaded refers to.
        loadedTextureKeys.erase(loaded.texture.get());
        evictedTextures.push_back(std::move(loaded.texture));
        it = idleTextures.erase(it);
        loadedTextures.erase(key);
    }
}

// The hash must not be live already: a second add would point hashToIndex at the new index, and
// evicting the old index would then erase that entry.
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
        versions.push_back(0);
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
    // The version of a reused index counts on from its old value, so a reader that kept the
    // previous texture's version sees a change.
    touch(index);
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
    // Entries too young to go are stepped over, not stopped at, because the threshold differs per
    // texture: one used more recently but created later can expire first.
    while (it != useList.begin()) {
        --it;
        const uint32_t index = it->index;
        const uint64_t lastUse = it->lastUseFrame;
        const uint64_t age = frame - lastUse;
        // Textures that stayed in use longer are kept longer: created at frame 100 and last used
        // at 140, one goes at 180. The wait is at least 8 frames and at most 128.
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
            unbind(index);
            touch(index);
        } else if (age == 0) {
            break;
        }
    }
    return !evictedHashes.empty();
}

}  // namespace glimra
