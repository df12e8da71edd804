// Microcode detection and the handler-table slots.
#include "render/dlist/gbi.h"

#include "render/dlist/gbi_handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <xxhash.h>

namespace dravix {

GBIManager::GBIManager() : GBIManager(defaultTextSegments(), defaultDataSegments()) {}

// Both tables are sorted by ascending size because matchSegments can only extend its hash, never
// shorten it. The stable sort keeps the given order among equal sizes, where the later of two
// matching entries wins.
GBIManager::GBIManager(std::vector<GBISegment> textSegments, std::vector<GBISegment> dataSegments)
    : textSegments_(std::move(textSegments)), dataSegments_(std::move(dataSegments)) {
    setupExtendedGBI();
    auto bySize = [](const GBISegment& a, const GBISegment& b) { return a.size < b.size; };
    std::stable_sort(textSegments_.begin(), textSegments_.end(), bySize);
    std::stable_sort(dataSegments_.begin(), dataSegments_.end(), bySize);
}

namespace {

// Index of the entry whose prefix matches, the longest prefix winning; -1 when none. The prefix
// is hashed once, extending the streaming state entry by entry; bytes past the image hash as
// absent (the prefix stops at the image end).
int matchSegments(const std::vector<GBISegment>& segments, UcodeMemory memory, uint32_t address) {
    // With entries of 0x800 and 0x1000 bytes, the second step hashes only the 0x800 bytes that
    // follow the first. Bytes are hashed in stored order, without the address swap that
    // reportUnknownUcode uses.
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    int found = -1;
    uint32_t consumed = 0;
    uint64_t digest = XXH3_64bits_digest(state);
    for (size_t i = 0; i < segments.size(); ++i) {
        const GBISegment& s = segments[i];
        // Entries of equal size skip this block and compare against the same digest.
        if (s.size > consumed) {
            // The 64-bit sums keep an address near the top of the 32-bit range from wrapping.
            uint64_t from = static_cast<uint64_t>(address) + consumed;
            uint64_t to = static_cast<uint64_t>(address) + s.size;
            if (from < memory.size) {
                // With 0x800000 bytes of memory, address 0x7FFF00 and size 0x1000, only 0x100
                // bytes are hashed.
                const uint64_t stop = std::min<uint64_t>(to, memory.size);
                XXH3_64bits_update(state, memory.rdram + from, stop - from);
            }
            digest = XXH3_64bits_digest(state);
            // Advances by the full entry size even if the image ended earlier, so a larger entry
            // continues from the right offset.
            consumed = s.size;
        }
        // The loop goes on after a match, so a later, longer one replaces it.
        if (s.known && digest == s.hash) found = static_cast<int>(i);
        // An entry with the all-ones hash prints the digest of the memory's own prefix at that
        // length; the search then carries on.
        if (s.known && s.hash == 0xFFFFFFFFFFFFFFFFull)
            std::printf("HASH: 0x%016llXULL SIZE: 0x%X\n", static_cast<unsigned long long>(digest), consumed);
    }
    XXH3_freeState(state);
    return found;
}

// Called after setupRDP has filled the same table. A code without a case keeps just what setupRDP
// installed.
void runFamilySetup(GBI& gbi, GBIUcode ucode) {
    switch (ucode) {
        case GBIUcode::F3D: setupF3D(gbi); break;
        case GBIUcode::F3DGE007: setupF3DGE007(gbi); break;
        case GBIUcode::F3DPD: setupF3DPD(gbi); break;
        case GBIUcode::F3DWaveRace: setupF3DWaveRace(gbi); break;
        case GBIUcode::F3DEX: setupF3DEX(gbi); break;
        case GBIUcode::F3DEX2: setupF3DEX2(gbi); break;
        case GBIUcode::F3DZEX2: setupF3DZEX2(gbi); break;
        case GBIUcode::S2DEX: setupS2DEX(gbi); break;
        case GBIUcode::S2DEX2: setupS2DEX2(gbi); break;
        case GBIUcode::L3DEX2: setupL3DEX2(gbi); break;
        default: break;
    }
}

}  // namespace

// Text and data must each match an entry, and the two entries must share a descriptor; otherwise
// the result is null. The returned pointer refers to a slot owned by the manager.
GBI* GBIManager::findGBI(UcodeMemory memory, uint32_t textAddress, uint32_t dataAddress) {
    const int text = matchSegments(textSegments_, memory, textAddress);
    const int data = matchSegments(dataSegments_, memory, dataAddress);
    if (text < 0 || data < 0) {
        std::fprintf(stderr, "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
        reportUnknownUcode(memory, textAddress, dataAddress);
        return nullptr;
    }
    const GBIDescriptor* descriptor = nullptr;
    // Candidates are compared by address, so both tables have to point to the same descriptor
    // objects. If several are shared, the last one in the text entry's order is used.
    for (const GBIDescriptor* t : textSegments_[text].candidates)
        for (const GBIDescriptor* d : dataSegments_[data].candidates)
            if (t == d) descriptor = t;
    if (descriptor == nullptr) {
        std::fprintf(stderr, "Unable to find a GBI that is shared between the text and data segment. Is the GBI database configured incorrectly?\n");
        return nullptr;
    }
    GBI& gbi = slots_[static_cast<size_t>(descriptor->ucode)];
    // Unknown marks a slot whose handlers aren't installed yet, so the setup runs once per ucode.
    if (gbi.ucode == GBIUcode::Unknown) {
        gbi.ucode = descriptor->ucode;
        setupRDP(gbi, true);
        runFamilySetup(gbi, descriptor->ucode);
    }
    // Refreshed on every call because descriptors with the same ucode share a slot. A later
    // detection therefore also changes what an earlier returned pointer shows.
    gbi.flags = descriptor->flags;
    gbi.pointLighting = descriptor->pointLighting;
    return &gbi;
}

// Uses the same fill-on-first-use rule as findGBI, but needs no memory to examine and installs no
// family handlers.
GBI* GBIManager::getRDPGBI() {
    GBI& gbi = slots_[static_cast<size_t>(GBIUcode::RDP)];
    if (gbi.ucode == GBIUcode::Unknown) {
        gbi.ucode = GBIUcode::RDP;
        setupRDP(gbi, false);
    }
    return &gbi;
}

GBIFunction GBIManager::getExtendedFunction() { return extendedDispatch; }

// Diagnostics on stderr only; it changes no state and stops quietly if the first 2048 data bytes
// hold no "RSP".
void GBIManager::reportUnknownUcode(UcodeMemory memory, uint32_t textAddress, uint32_t dataAddress) {
    (void)textAddress;
    char buffer[2048];
    for (uint32_t i = 0; i < sizeof(buffer); ++i) {
        // Memory keeps each 32-bit word byte-swapped, so XOR 3 restores text order: offsets 0, 1,
        // 2, 3 read bytes 3, 2, 1, 0 of a word. Addresses past the image read as zero.
        const uint64_t a = (static_cast<uint64_t>(dataAddress) + i) ^ 3;
        buffer[i] = a < memory.size ? static_cast<char>(memory.rdram[a]) : 0;
    }
    const std::string_view all(buffer, sizeof(buffer));
    const size_t at = all.find("RSP");
    if (at == std::string_view::npos) return;
    // The name ends at the first byte of value 10 or less, such as a newline or NUL, or at the end
    // of the buffer.
    size_t end = at;
    while (end < all.size() && static_cast<uint8_t>(all[end]) > 10) ++end;
    const std::string_view name = all.substr(at, end - at);
    std::fprintf(stderr, "Detected name in data: %.*s\n", static_cast<int>(name.size()), name.data());
    // A whole aligned word is already in host order, so no address swap is needed. A read that
    // would cross the image end gives 0.
    auto word = [&](uint32_t offset) -> uint32_t {
        const uint64_t a = static_cast<uint64_t>(dataAddress) + offset;
        if (a + 4 > memory.size) return 0;
        uint32_t v;
        std::memcpy(&v, memory.rdram + a, 4);
        return v;
    };
    // XOR 2 swaps the two halves of a word: with a word-aligned data address, offset 0x414 reads
    // the bytes at 0x416.
    auto half = [&](uint32_t offset) -> uint32_t {
        const uint64_t a = (static_cast<uint64_t>(dataAddress) + offset) ^ 2;
        if (a + 2 > memory.size) return 0;
        uint16_t v;
        std::memcpy(&v, memory.rdram + a, 2);
        return v;
    };
    // The offsets below are applied only to names that contain both the family and "2.".
    if (name.size() >= 5 && name.find("F3DEX") != std::string_view::npos && name.find("2.") != std::string_view::npos) {
        // The size is the sum of the two fields plus one: 0x1000 and 0x5FF print 0x1600.
        std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x410) + half(0x414) + 1);
        std::fprintf(stderr, "Estimated data size is 0x%X\n", half(0x380));
    }
    if (name.size() >= 5 && name.find("S2DEX") != std::string_view::npos && name.find("2.") != std::string_view::npos)
        std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x31C) + half(0x320) + 1);
}

// Translates the shared flag names into this family's bits. A zero entry has no bit of its own:
// model-view is the absence of the projection bit, and no-push the absence of the push bit.
// CullBoth is CullFront and CullBack combined.
void setF3DFlags(GBI& gbi) {
    gbi.flagMap.clear();
    gbi.flagMap = {{MatrixModelView, 0},  {MatrixProjection, 0x1}, {MatrixMultiply, 0},     {MatrixLoad, 0x2},
                   {MatrixNoPush, 0},     {MatrixPush, 0x4},       {TextureEnable, 0x2},    {ShadingSmooth, 0x200},
                   {CullFront, 0x1000},   {CullBack, 0x2000},      {CullBoth, 0x3000}};
}

// The bits differ from setF3DFlags: projection is 0x4 and push 0x1 here, the reverse of the values
// there, so code has to look flags up in the map rather than hard-code them. TextureEnable is 0,
// so masking with it never finds a set bit.
void setF3DEX2Flags(GBI& gbi) {
    gbi.flagMap.clear();
    gbi.flagMap = {{MatrixModelView, 0}, {MatrixProjection, 0x4}, {MatrixMultiply, 0},  {MatrixLoad, 0x2},
                   {MatrixNoPush, 0},    {MatrixPush, 0x1},       {TextureEnable, 0},   {ShadingSmooth, 0x200000},
                   {CullFront, 0x200},   {CullBack, 0x400},       {CullBoth, 0x600}};
}

}  // namespace dravix
