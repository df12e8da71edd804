// The raster half of the emulated graphics state: TMEM, tiles, images, other mode, combiner,
// colours, scissor, key and conversion factors, the renderer's alignment records and 16-deep
// stacks, plus the rectangles and raw triangles it turns into draw calls.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/hlsl_math.h"
#include "render/dlist/records/draw_call.h"
#include "render/dlist/records/fixed_rect.h"
#include "render/dlist/gbi.h"

namespace dravix {

class State;
using hlsl::float4;

// Describes how coordinates are moved for wider outputs. The defaults change nothing: no origins,
// zero offsets and limits at the ends of the integer range.
struct ExtendedAlignment {
    // In 1/1024 of the colour image's width: 0 is the left edge, 512 the middle and 1024 the right
    // edge. Values from 0x800 up mean no origin.
    uint16_t leftOrigin = 0x800;
    uint16_t rightOrigin = 0x800;
    // Quarter pixels, added to the edges before an origin moves them.
    int32_t ulxOffset = 0, ulyOffset = 0, lrxOffset = 0, lryOffset = 0;
    // Applied by setScissorExtended after offset and origin.
    int32_t xMin = INT32_MIN, yMin = INT32_MIN, xMax = INT32_MAX, yMax = INT32_MAX;
};

// The current render target as setColorImage left it, with the address already resolved to an
// offset in guest memory.
struct ColorImageInfo {
    uint32_t address = 0;
    uint8_t fmt = 0;
    // Pixel size as a power of two: 0 to 3 stand for 4, 8, 16 and 32 bits. A row takes (width <<
    // siz) >> 1 bytes, so 320 pixels at siz 2 take 640.
    uint8_t siz = 0;
    uint16_t width = 0;
};

// Setters write registers or the top entry of a stack and mark the matching attribute dirty in
// State. Draw methods then let State decide whether the current call can continue. Image changes
// follow another path: they raise a flag that checkFramebufferPair consumes.
class RDP {
public:
    // Capacity of each stack. Sizes run from 1 to 16, so the top at size - 1 exists at all times.
    static constexpr int kStack = 16;

    explicit RDP(State* state);

    void reset();
    void resetExtended();
    void setGBI(GBI* gbi) { rdpGBI = gbi; }

    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                 uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts);
    void setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void setTileHash(uint8_t tile, uint64_t hash);
    void clearTileHash(uint8_t tile);
    void setOtherMode(uint32_t high, uint32_t low);
    void setCombine(uint64_t combine);
    void setEnvColor(uint32_t color);
    void setPrimColor(uint8_t lodFraction, uint8_t minLevel, uint32_t color);
    void setPrimDepth(uint16_t z, uint16_t deltaZ);
    void setBlendColor(uint32_t color);
    void setFogColor(uint32_t color);
    void setFillColor(uint32_t color);
    void setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
    void setKeyR(uint32_t center, uint32_t scale, uint32_t width);
    void setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t widthG, uint32_t centerB, uint32_t scaleB);
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void setScissorExtended(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& r);
    // Used by texRect and fillRect. The extended variants take their own record and leave this one
    // alone.
    void setRectAlign(const ExtendedAlignment& r) { rectAlign = r; }
    // Takes effect with the next setScissor; the scissor already on the stack is not recomputed.
    void setScissorAlign(const ExtendedAlignment& r) { scissorAlign = r; }
    // Copied into the draw call by each rectangle, so it needs no dirty mark.
    void setRectScaleMode(uint8_t mode) { rectScaleMode = mode; }
    // mask selects the bits of `extendedFlags` that `bits` replaces.
    void setExtendedFlagBits(uint32_t mask, uint32_t bits);
    // Returns x moved right by the origin's share of the colour image width, in quarter pixels.
    int32_t movedFromOrigin(int32_t x, uint16_t origin) const;
    void checkFramebufferPair();

    void pushScissor();
    void popScissor();
    void pushCombine();
    void popCombine();
    void pushEnvColor();
    void popEnvColor();
    void pushBlendColor();
    void popBlendColor();
    void pushFogColor();
    void popFogColor();
    void pushFillColor();
    void popFillColor();
    void pushPrimColor();
    void popPrimColor();

    // Rectangles and raw triangles.
    void texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t, int16_t dsdx,
                 int16_t dtdy, bool flip);
    void texRectExtended(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                         int16_t dsdx, int16_t dtdy, bool flip, const ExtendedAlignment& r);
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void fillRectExtended(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& r);
    void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                  bool flip, const ExtendedAlignment& r);
    void drawTriangles(uint32_t count, const float* positions, const float* texcoords, const float* colors, uint8_t tile,
                       uint8_t levels);
    void extendCallTileBounds(float s, float t);

    // TMEM loads: check mode at command time, write mode when the frame's loads are replayed.
    void loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
    void loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void loadBlockOperation(const TileDescriptor& t, const TextureImage& image, bool checkOnly);
    void loadTileOperation(const TileDescriptor& t, const TextureImage& image, bool checkOnly);
    void loadTLUTOperation(const TileDescriptor& t, const TextureImage& image, bool checkOnly);
    void replayLoad(const LoadOperation& load);
    // The byte range is half open: end is the first byte after the load.
    void checkFramebufferOverlap(uint32_t start, uint32_t end);
    // Asks whether a load with these bounds would read from a known framebuffer, without recording
    // it. It may still submit the current pair.
    bool isFramebufferLoad(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // Hashes the source bytes of a possible load together with a to d, hands the result back in
    // hash and tells whether the texture cache has a replacement for it.
    bool hasReplacementForLoad(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t a,
                               uint8_t b, uint16_t c, uint16_t d, uint64_t& hash);

    // Refers to the live stack entry, so a later scissor command changes what the reference shows.
    // The draw code takes a copy.
    const FixedRect& scissorTop() const { return scissorStack[scissorStackSize - 1]; }
    uint8_t scissorModeTop() const { return scissorModeStack[scissorStackSize - 1]; }
    uint64_t combineTop() const { return combineStack[combineStackSize - 1]; }

    // Split 32-bit loads treat this as two halves of 2048 bytes, with half of each texel in either
    // one.
    uint8_t tmem[4096] = {};
    TextureImage textureImage;
    TileDescriptor tiles[8];
    // Zero, the initial value, is also what clearTileHash writes.
    uint64_t tileHashes[8] = {};
    ColorImageInfo colorImage;
    // Set by a changed image or by a load that reads what the current pair has drawn; cleared when
    // the next draw opens a new pair.
    uint8_t colorImageChanged = 0;
    uint32_t depthImage = 0;
    uint8_t depthImageChanged = 0;
    ExtendedAlignment rectAlign, scissorAlign;
    uint8_t rectScaleMode = 0;
    // Parallel to scissorStack and indexed by the same scissorStackSize.
    uint16_t scissorLeftOrigin[kStack] = {};
    uint16_t scissorRightOrigin[kStack] = {};
    uint32_t extendedFlags = 0;
    // One slot for each 64-bit word of TMEM. A replayed load is stored under the word it starts
    // at.
    LoadOperation loadOwners[512];
    GBI* rdpGBI = nullptr;
    // Indexed by opcode and counted in 64-bit words.
    uint8_t commandLengths[256] = {};
    State* state;
    uint32_t otherModeL = 0, otherModeH = 0;
    uint64_t combineStack[kStack] = {};
    int32_t combineStackSize = 1;
    float4 envColorStack[kStack];
    int32_t envColorStackSize = 1;
    float4 primColorStack[kStack];
    // x holds the level-of-detail fraction and y the minimum level, under primColorStackSize.
    float4 primLODStack[kStack];
    int32_t primColorStackSize = 1;
    // x holds the depth and y its delta, both scaled to the range 0 to 1.
    float4 primDepthStack[kStack];
    int32_t primDepthStackSize = 1;
    float4 blendColorStack[kStack];
    int32_t blendColorStackSize = 1;
    float4 fogColorStack[kStack];
    int32_t fogColorStackSize = 1;
    uint32_t fillColorStack[kStack] = {};
    int32_t fillColorStackSize = 1;
    FixedRect scissorStack[kStack];
    uint8_t scissorModeStack[kStack] = {};
    int32_t scissorStackSize = 1;
    int32_t convertK[6] = {};
    // x, y and z hold red, green and blue.
    float4 keyCenter, keyScale;
    // Commands of raw lists cut at the end of a walk.
    uint32_t pendingHeld = 0, pendingMissing = 0;
    // Room for the longest entry in commandLengths, 22 words of 8 bytes.
    uint8_t pendingCommand[22 * 8] = {};
    std::vector<uint32_t> triangleCommands;

};

}  // namespace dravix
