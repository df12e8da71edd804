// Microcode families, the per-family handler tables and the built-in database that recognises a
// graphics microcode by XXH3-64 hashes of prefixes of its text and data.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace dravix {

class State;

// One 8-byte display-list command as it lies in the word-swapped image.
struct DisplayList {
    uint32_t w0;
    uint32_t w1;
    uint32_t p0(uint32_t pos, uint32_t bits) const { return (w0 >> pos) & ((1u << bits) - 1); }
    uint32_t p1(uint32_t pos, uint32_t bits) const { return (w1 >> pos) & ((1u << bits) - 1); }
    uint32_t opcode() const { return w0 >> 24; }
};
static_assert(sizeof(DisplayList) == 8);

using GBIFunction = void (*)(State* state, DisplayList** dl);

enum class GBIUcode : uint32_t {
    Unknown = 0,
    RDP = 1,
    F3D = 2,
    F3DGE007 = 3,
    F3DPD = 4,
    F3DWaveRace = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
};

struct GBIFlags {
    uint8_t lite = 0;
    uint8_t noN = 0;
    uint8_t rejection = 0;
    uint8_t hVariant = 0;
};

enum GBIFlag : uint32_t {
    MatrixModelView = 0,
    MatrixProjection = 1,
    MatrixMultiply = 2,
    MatrixLoad = 3,
    MatrixNoPush = 4,
    MatrixPush = 5,
    TextureEnable = 6,
    ShadingSmooth = 7,
    CullFront = 8,
    CullBack = 9,
    CullBoth = 10,
};

struct GBIDescriptor {
    const char* name = "";
    GBIUcode ucode = GBIUcode::Unknown;
    GBIFlags flags;
    bool pointLighting = false;
};

struct GBISegment {
    uint32_t size = 0;
    bool known = false;  // entries without a known hash never match
    uint64_t hash = 0;
    std::vector<const GBIDescriptor*> candidates;
};

struct GBI {
    GBIUcode ucode = GBIUcode::Unknown;
    void (*resetFromTask)(State* state) = nullptr;
    void (*resetFromLoad)(State* state) = nullptr;
    std::array<GBIFunction, 256> map{};
    std::unordered_map<uint32_t, uint32_t> flagMap;
    GBIFlags flags;
    bool pointLighting = false;

    uint32_t flag(GBIFlag id) const {
        auto it = flagMap.find(id);
        return it == flagMap.end() ? 0 : it->second;
    }
};

// The built-in database.
std::span<const GBIDescriptor> gbiDescriptors();
// The database's hash entries, sorted by size (built once).
const std::vector<GBISegment>& defaultTextSegments();
const std::vector<GBISegment>& defaultDataSegments();

// Guest memory as detection reads it.
struct UcodeMemory {
    const uint8_t* rdram = nullptr;
    uint64_t size = 0;
};

class GBIManager {
public:
    // Tests hand in tables built from synthetic microcode; the default is the built-in database.
    GBIManager();
    GBIManager(std::vector<GBISegment> textSegments, std::vector<GBISegment> dataSegments);

    GBI* findGBI(UcodeMemory memory, uint32_t textAddress, uint32_t dataAddress);
    GBI* getRDPGBI();
    static GBIFunction getExtendedFunction();
    static void reportUnknownUcode(UcodeMemory memory, uint32_t textAddress, uint32_t dataAddress);

    GBI& slot(GBIUcode ucode) { return slots_[static_cast<size_t>(ucode)]; }

private:
    std::array<GBI, 12> slots_;
    std::vector<GBISegment> textSegments_;
    std::vector<GBISegment> dataSegments_;
};

// Family setup functions.
void setupRDP(GBI& gbi, bool displayList);
void setupF3D(GBI& gbi);
void setupF3DGE007(GBI& gbi);
void setupF3DPD(GBI& gbi);
void setupF3DWaveRace(GBI& gbi);
void setupF3DEX(GBI& gbi);
void setupF3DEX2(GBI& gbi);
void setupF3DZEX2(GBI& gbi);
void setupL3DEX2(GBI& gbi);
void setupS2DEX(GBI& gbi);
void setupS2DEX2(GBI& gbi);
// Fills the flag map with the value set of the F3D families or of the F3DEX2 families.
void setF3DFlags(GBI& gbi);
void setF3DEX2Flags(GBI& gbi);

// The dispatcher of the renderer's extended commands (hook of the interpreter).
void extendedDispatch(State* state, DisplayList** dl);

}  // namespace dravix
