/*
 * Works back from a tile in TMEM to the RDRAM bytes that filled it. dumpTexture finds the load
 * that owns the tile's first TMEM word, turns that load's image and tile fields into a start
 * address and a length, and hands them to writeRdram; a second lookup, from TMEM word 256 on, does
 * the same for the palette. The JSON helpers record the unconverted load and tile fields beside
 * the bytes. What has been dumped is remembered in the caller's dumpedHashes set.
 */
#include "render/textures/texture_dump.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "render/textures/tmem_hash.h"

namespace glimra {
namespace {

using json = nlohmann::json;  // objects keep their keys sorted

json tileObject(const TileDescriptor& t) {
    return json{{"cms", t.cms},       {"cmt", t.cmt},       {"fmt", t.fmt},         {"line", t.line},
                {"lrs", t.lrs},       {"lrt", t.lrt},       {"masks", t.masks},     {"maskt", t.maskt},
                {"palette", t.palette}, {"shifts", t.shifts}, {"shiftt", t.shiftt}, {"siz", t.siz},
                {"tmem", t.tmem},     {"uls", t.uls},       {"ult", t.ult}};
}

json loadDocument(const LoadOperation& load) {
    const char* type = load.type == LoadOperation::Block ? "Block" : load.type == LoadOperation::TLUT ? "TLUT" : "Tile";
    return json{{"texture",
                 {{"address", load.image.address}, {"fmt", load.image.fmt}, {"siz", load.image.siz},
                  {"width", load.image.width}}},
                {"tile", tileObject(load.tile)},
                {"type", type}};
}

void writeFile(const std::filesystem::path& path, const void* data, size_t size, bool text) {
    std::ofstream file(path, text ? std::ios::out : std::ios::out | std::ios::binary);
    if (!file) return;  // a file that cannot be opened is skipped
    file.write(static_cast<const char*>(data), std::streamsize(size));
    // Closing flushes the buffer, so a full disk shows in the stream state tested next; without it
    // a short file could go unreported.
    file.close();
    if (!file) fprintf(stderr, "Texture dump: %s could not be written completely.\n", path.string().c_str());
}

void writeJson(const std::filesystem::path& path, const json& document) {
    const std::string text = document.dump(4) + "\n";
    writeFile(path, text.data(), text.size(), true);
}

// Writes RDRAM [address, address + length) when it lies inside the image.
void writeRdram(const TextureDumpSource& source, const std::filesystem::path& path, uint32_t address, uint32_t length) {
    const uint64_t offset = address & 0x7FFFFFFFu;  // guest addresses map to the image from 0x80000000
    // The sum is formed in 64 bits, so a range near the top of the address space cannot wrap round
    // and pass the test.
    if (offset + length > source.rdramSize) return;
    writeFile(path, source.rdram + offset, length, false);
}

}  // namespace

void dumpTexture(const TextureDumpSource& source, std::unordered_set<uint64_t>& dumpedHashes, uint64_t hash,
                 const TileDescriptor& tile, uint32_t width, uint32_t height, uint32_t tlut) {
    // The hash is remembered only when a directory is set, and before anything is written, so a
    // file that fails is not tried again.
    if (source.directory.empty() || !dumpedHashes.insert(hash).second) return;
    char base[40];
    snprintf(base, sizeof(base), "%016llx.v%u", static_cast<unsigned long long>(hash), kTmemHashVersion);
    auto path = [&](const char* suffix) { return source.directory / (std::string(base) + suffix); };

    writeFile(path(".tmem"), source.tmem, kTmemBytes, false);

    const LoadOperation& load = source.loadOwners[tile.tmem % kTmemWords];
    // siz 0 to 3 stands for 4, 8, 16 or 32 bits a texel, so shifting by siz and halving gives
    // bytes: a 320-wide image with siz 2 has rows of 640 bytes.
    const uint32_t imageRowBytes = (uint32_t(load.image.width) << load.image.siz) >> 1;
    const uint32_t column = ((uint32_t(load.tile.uls) >> 2) << load.image.siz) >> 1;
    uint32_t start = load.image.address, stride = imageRowBytes, loadBytes = 0;
    if (load.type == LoadOperation::Block) {
        start = load.image.address + load.tile.ult * imageRowBytes + column;
        stride = std::max(imageRowBytes, uint32_t(tile.line) * 8);
        // Counts whole 8-byte words: with siz 2, uls 0 and lrs 1023, 1023 >> 2 is 255, which gives
        // 255 * 8 + 8 = 2048 bytes.
        loadBytes = ((uint32_t(load.tile.lrs) - load.tile.uls) >> (4 - load.tile.siz)) * 8 + 8;
    } else if (load.type == LoadOperation::Tile) {
        start = load.image.address + (uint32_t(load.tile.ult) >> 2) * imageRowBytes + column;
        loadBytes = ((uint32_t(load.tile.lrt) >> 2) - (uint32_t(load.tile.ult) >> 2) + 1) * imageRowBytes;
    }
    const uint32_t rowBytes = (width << tile.siz) >> 1;
    // Covers both what the load read and what the tile's rows span; a TLUT load leaves loadBytes
    // at 0 and gets its length from the rows alone.
    const uint32_t length = std::max(loadBytes, std::max(rowBytes, stride) * height);
    if (length != 0) {
        writeRdram(source, path(".rice.rdram"), start, length);
        writeJson(path(".rice.json"), loadDocument(load));
    }

    if (tlut != 0) {
        // A 4-bit tile selects one of 16 palettes of 16 words each, so palette 3 looks at word 256
        // + 48 = 304; other sizes look at word 256.
        const LoadOperation& palette = source.loadOwners[(256 + (tile.siz == 0 ? (tile.palette & 0xFu) * 16 : 0)) % kTmemWords];
        const uint32_t q = (uint32_t(palette.image.width) << palette.image.siz) >> 1;
        const uint32_t paletteStart = palette.image.address +
                                      (((uint32_t(palette.tile.uls) >> 2) << palette.image.siz) >> 1) +
                                      q * (uint32_t(palette.tile.ult) >> 2);
        const uint32_t paletteLength =
            ((uint32_t(palette.tile.lrt) >> 2) - (uint32_t(palette.tile.ult) >> 2)) * q +
            ((uint32_t(palette.tile.lrs) >> 2) - (uint32_t(palette.tile.uls) >> 2) + 1) * 8;
        if (paletteLength != 0) writeRdram(source, path(".rice.palette.rdram"), paletteStart, paletteLength);
        writeJson(path(".rice.palette.json"), loadDocument(palette));
    }

    const char* tlutName = tlut == 0x8000 ? "RGBA16" : tlut == 0xC000 ? "IA16" : "None";
    writeJson(path(".tile.json"), json{{"height", height}, {"tile", tileObject(tile)}, {"tlut", tlutName}, {"width", width}});
}

}  // namespace glimra
