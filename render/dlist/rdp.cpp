// The raster state: setters, stacks, scissor and framebuffer-pair changes.
#include "render/dlist/rdp.h"

#include <cstring>

#include "render/dlist/state.h"

namespace dravix {

namespace {
// Unpacks a colour with red in the top byte and alpha in the lowest, dividing each channel by 255
// so that 0xFF maps to exactly 1. 0xFF8000FF becomes (1, 0.502, 0, 1).
float4 colorOf(uint32_t c) {
    return float4(((c >> 24) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f);
}
}  // namespace

// Builds the command length table, counted in 64-bit words, with one word as the default. Lengths
// for 0x08 to 0x0F start at 4 and grow by what their low bits request: bit 2 adds 8, bit 1 adds 8
// and bit 0 adds 2. So 0x08 takes 4 words and 0x0F takes 22, which is also the capacity of
// pendingCommand.
RDP::RDP(State* s) : state(s) {
    for (FixedRect& r : scissorStack) r.reset();
    for (int op = 0; op < 256; ++op) commandLengths[op] = 1;
    commandLengths[0x24] = commandLengths[0x25] = 2;
    for (int op = 0x08; op <= 0x0F; ++op)
        commandLengths[op] = static_cast<uint8_t>(4 + ((op & 4) ? 8 : 0) + ((op & 2) ? 8 : 0) + ((op & 1) ? 2 : 0));
}

// Returns the stacks to a single entry and writes defaults into slot 0. Entries above it may keep
// old values, because a push overwrites a slot before the size grows to include it. TMEM, tiles
// and the image registers are left as they are, and nothing is marked dirty here.
void RDP::reset() {
    combineStackSize = envColorStackSize = primColorStackSize = primDepthStackSize = blendColorStackSize =
        fogColorStackSize = fillColorStackSize = scissorStackSize = 1;
    otherModeL = otherModeH = 0;
    combineStack[0] = 0;
    envColorStack[0] = primColorStack[0] = primLODStack[0] = primDepthStack[0] = blendColorStack[0] = fogColorStack[0] =
        float4();
    fillColorStack[0] = 0;
    keyCenter = keyScale = float4();
    std::memset(convertK, 0, sizeof(convertK));
    // Scissor coordinates are in quarter pixels, so 0x2000 spans 2048 pixels in both directions.
    scissorStack[0] = FixedRect(0, 0, 0x2000, 0x2000);
    scissorModeStack[0] = 0;
    // 0x800 is the smallest value that movedFromOrigin treats as no origin, so x coordinates stay
    // where they are.
    scissorLeftOrigin[0] = scissorRightOrigin[0] = 0x800;
    extendedFlags = 0;
    rectScaleMode = 0;
    rectAlign = ExtendedAlignment{};
    scissorAlign = ExtendedAlignment{};
}

// Clears just the renderer's additions to the state. Colours, combiner, other mode and the scissor
// rectangle survive, which is the difference from reset.
void RDP::resetExtended() {
    rectAlign = ExtendedAlignment{};
    scissorAlign = ExtendedAlignment{};
    scissorLeftOrigin[0] = scissorRightOrigin[0] = 0x800;
    extendedFlags = 0;
    rectScaleMode = 0;
}

namespace {
// Turns a guest address into an offset in guest memory. With extended addressing on and the top
// bit set, the lower 31 bits are kept; otherwise the lower 24 are. 0x81000000 therefore gives
// 0x1000000 in the first case and 0 in the second.
uint32_t resolveImage(const State& s, uint32_t address) {
    if (s.extended.extendedAddressing && (address & 0x80000000u)) return address - 0x80000000u;
    return address & 0xFFFFFF;
}
}  // namespace

// Records the new target without touching the workload. The switch waits for checkFramebufferPair
// at the next draw, so several image commands in a row cost one new pair.
void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    const uint32_t a = resolveImage(*state, address);
    fmt &= 7;
    siz &= 3;
    // Compared after resolving and masking, so another spelling of the same address or format does
    // not start a new pair. Once set, the flag stays set even if the old image is restored before
    // the next draw.
    if (a != colorImage.address || fmt != colorImage.fmt || siz != colorImage.siz || width != colorImage.width) {
        colorImage = ColorImageInfo{a, fmt, siz, width};
        colorImageChanged = 1;
    }
}

// Works like setColorImage: the change is flagged here and acted on at the next draw.
void RDP::setDepthImage(uint32_t address) {
    const uint32_t a = resolveImage(*state, address);
    if (a != depthImage) {
        depthImage = a;
        depthImageChanged = 1;
    }
}

// The address is resolved now, so the load code can add texel offsets to it and read guest memory
// directly.
void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    textureImage = TextureImage{resolveImage(*state, address), static_cast<uint8_t>(fmt & 7), static_cast<uint8_t>(siz & 3), width};
    state->setDirty(Texture);
}

void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmemAddress, uint8_t palette,
                  uint8_t cmt, uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts) {
    // The mask keeps the index within the eight descriptors, so tile 9 addresses tile 1.
    TileDescriptor& t = tiles[tile & 7];
    // Format and pixel size are 3- and 2-bit fields of the hardware.
    t.fmt = fmt & 7;
    t.siz = siz & 3;
    t.line = line;
    // Counted in 64-bit words. The load geometry multiplies by 8 to get bytes, so 256 means byte
    // 0x800.
    t.tmem = tmemAddress;
    t.palette = palette;
    t.cmt = cmt;
    t.cms = cms;
    t.maskt = maskt;
    t.masks = masks;
    t.shiftt = shiftt;
    t.shifts = shifts;
    state->setDirty(Texture);
}

// Stores the bounds as given. They share their fields with the load commands, which overwrite
// them: tileGeometry reads them with two fraction bits, blockGeometry as whole texels.
void RDP::setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor& t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    state->setDirty(Texture);
}

void RDP::setTileHash(uint8_t tile, uint64_t hash) {
    tileHashes[tile & 7] = hash;
    state->setDirty(Texture);
}

void RDP::clearTileHash(uint8_t tile) {
    tileHashes[tile & 7] = 0;
    state->setDirty(Texture);
}

void RDP::setOtherMode(uint32_t high, uint32_t low) {
    // Writing the same mode again must not mark the state dirty, or flushIfDirty would see a
    // change and the current triangle batch could not go on.
    if (high != otherModeH || low != otherModeL) {
        otherModeH = high;
        otherModeL = low;
        state->setDirty(OtherMode);
    }
}

void RDP::setCombine(uint64_t combine) {
    // Like the other stacked setters, this replaces the top entry only, so the values saved below
    // it come back on a pop.
    if (combine != combineStack[combineStackSize - 1]) {
        combineStack[combineStackSize - 1] = combine;
        state->setDirty(Combine);
    }
}

void RDP::setEnvColor(uint32_t color) {
    envColorStack[envColorStackSize - 1] = colorOf(color);
    state->setDirty(EnvColor);
}

void RDP::setPrimColor(uint8_t lodFraction, uint8_t minLevel, uint32_t color) {
    primColorStack[primColorStackSize - 1] = colorOf(color);
    // The level-of-detail values have no size of their own; they live at the same index as the
    // primitive colour and are pushed and popped with it.
    float4& lod = primLODStack[primColorStackSize - 1];
    // Divided by 256 rather than 255, so the largest fraction, 255, gives 0.996 and stays below 1.
    lod.x = lodFraction / 256.0f;
    lod.y = minLevel / 32.0f;
    state->setDirty(PrimColor);
}

void RDP::setPrimDepth(uint16_t z, uint16_t deltaZ) {
    float4& d = primDepthStack[primDepthStackSize - 1];
    // The top bit of z is dropped and the remaining 15 bits are scaled so that 0x7FFF gives 1. The
    // delta on the next line uses its full 16 bits.
    d.x = (z & 0x7FFF) / 32767.0f;
    d.y = deltaZ / 65535.0f;
    state->setDirty(PrimDepth);
}

void RDP::setBlendColor(uint32_t color) {
    blendColorStack[blendColorStackSize - 1] = colorOf(color);
    state->setDirty(BlendColor);
}

void RDP::setFogColor(uint32_t color) {
    fogColorStack[fogColorStackSize - 1] = colorOf(color);
    state->setDirty(FogColor);
}

void RDP::setFillColor(uint32_t color) {
    // Kept as the packed word, unlike the other colours, because a fill writes these bits as
    // pixels in the colour image's own format.
    fillColorStack[fillColorStackSize - 1] = color;
    state->setDirty(FillColor);
}

void RDP::setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5) {
    convertK[0] = k0, convertK[1] = k1, convertK[2] = k2, convertK[3] = k3, convertK[4] = k4, convertK[5] = k5;
    state->setDirty(Convert);
}

void RDP::setKeyR(uint32_t center, uint32_t scale, uint32_t) {
    // Red sits in x here; setKeyGB fills y and z, so the two commands together complete the key
    // vectors.
    keyCenter.x = center / 255.0f;
    keyScale.x = scale / 255.0f;
    state->setDirty(Key);
}

void RDP::setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t, uint32_t centerB, uint32_t scaleB) {
    keyCenter.y = centerG / 255.0f;
    keyScale.y = scaleG / 255.0f;
    keyCenter.z = centerB / 255.0f;
    keyScale.z = scaleB / 255.0f;
    state->setDirty(Key);
}

// Passes the alignment last given to setScissorAlign, so plain scissor commands follow it too.
// With the default record the coordinates come through unchanged.
void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    setScissorExtended(mode, ulx, uly, lrx, lry, scissorAlign);
}

void RDP::setScissorExtended(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& r) {
    // Takes a 64-bit value so that a sum beyond the 32-bit range is limited instead of wrapping.
    auto clamp = [](int64_t v, int32_t lo, int32_t hi) -> int32_t {
        if (v < lo) return lo;
        if (hi < v) return hi;
        return static_cast<int32_t>(v);
    };
    FixedRect& s = scissorStack[scissorStackSize - 1];
    // The order is offset, then origin, then limits, so xMin and xMax apply to the final position.
    // With a 320 pixel wide colour image, ulx -40 and left origin 1024, the origin adds 1280
    // quarter pixels and the edge lands at 1240, which is pixel 310. The y edges have no origin.
    s.ulx = clamp(movedFromOrigin(static_cast<int32_t>(int64_t{ulx} + r.ulxOffset), r.leftOrigin), r.xMin, r.xMax);
    s.uly = clamp(int64_t{uly} + r.ulyOffset, r.yMin, r.yMax);
    s.lrx = clamp(movedFromOrigin(static_cast<int32_t>(int64_t{lrx} + r.lrxOffset), r.rightOrigin), r.xMin, r.xMax);
    s.lry = clamp(int64_t{lry} + r.lryOffset, r.yMin, r.yMax);
    scissorModeStack[scissorStackSize - 1] = mode;
    // The origins stay beside the rectangle, at the same stack index, since the moved coordinates
    // no longer show them.
    scissorLeftOrigin[scissorStackSize - 1] = r.leftOrigin;
    scissorRightOrigin[scissorStackSize - 1] = r.rightOrigin;
    state->setDirty(Scissor);
}

// Bits outside the mask are ignored. Flags 1100 with mask 0110 and bits 0010 become 1010 in
// binary.
void RDP::setExtendedFlagBits(uint32_t mask, uint32_t bits) {
    extendedFlags = (extendedFlags & ~mask) | (bits & mask);
    state->setDirty(ExtendedRDP);
}

// Below 0x800 an origin is a fraction of the colour image's width in 1/1024 steps, and the factor
// 4 converts pixels to quarter pixels. Width 320 with origin 512 adds 640, the middle of the
// image. The width is read at the time of the call, so the colour image has to be set before a
// scissor or rectangle that depends on it.
int32_t RDP::movedFromOrigin(int32_t x, uint16_t origin) const {
    if (origin >= 0x800) return x;
    return x + static_cast<int32_t>((int64_t{colorImage.width} * origin * 4) / 1024);
}

// Opens a new framebuffer pair if an image change is pending. Drawing code calls this before it
// asks the workload for the current pair, since the answer may change here.
void RDP::checkFramebufferPair() {
    if (!colorImageChanged && !depthImageChanged) return;
    // The pending draw call belongs to the old pair, so it is flushed before that pair is
    // submitted and the new one is added.
    state->flush();
    // The reason passed is 3 when the colour image changed, even if the depth image did too, and 4
    // for depth alone.
    state->submitFramebufferPair(colorImageChanged ? 3 : 4);
    state->workload().addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width, depthImage);
    state->setDirty(ColorImage);
    // Cleared last, because the flags also choose the reason above.
    colorImageChanged = 0;
    depthImageChanged = 0;
}

// Generates a push and a pop. The variable arguments copy the top entry into the slot at Size, so
// they have to run before Size grows. A push with 16 entries or a pop with one is ignored. A push
// leaves the visible value unchanged and marks nothing; a pop may reveal a different value and
// marks the attribute dirty.
#define RDP_STACK(Name, Size, Attribute, ...)                     \
    void RDP::push##Name() {                                      \
        if (Size >= kStack) return;                               \
        __VA_ARGS__;                                              \
        ++Size;                                                   \
    }                                                             \
    void RDP::pop##Name() {                                       \
        if (Size <= 1) return;                                    \
        --Size;                                                   \
        state->setDirty(Attribute);                               \
    }

// The four scissor arrays share one size, so a push has to copy all of them. Leaving one out would
// pair the new rectangle with a stale mode or origin.
RDP_STACK(Scissor, scissorStackSize, DrawAttribute::Scissor, scissorStack[scissorStackSize] = scissorStack[scissorStackSize - 1];
          scissorModeStack[scissorStackSize] = scissorModeStack[scissorStackSize - 1];
          scissorLeftOrigin[scissorStackSize] = scissorLeftOrigin[scissorStackSize - 1];
          scissorRightOrigin[scissorStackSize] = scissorRightOrigin[scissorStackSize - 1])
RDP_STACK(Combine, combineStackSize, DrawAttribute::Combine, combineStack[combineStackSize] = combineStack[combineStackSize - 1])
RDP_STACK(EnvColor, envColorStackSize, DrawAttribute::EnvColor,
          envColorStack[envColorStackSize] = envColorStack[envColorStackSize - 1])
RDP_STACK(BlendColor, blendColorStackSize, DrawAttribute::BlendColor,
          blendColorStack[blendColorStackSize] = blendColorStack[blendColorStackSize - 1])
RDP_STACK(FogColor, fogColorStackSize, DrawAttribute::FogColor,
          fogColorStack[fogColorStackSize] = fogColorStack[fogColorStackSize - 1])
RDP_STACK(FillColor, fillColorStackSize, DrawAttribute::FillColor,
          fillColorStack[fillColorStackSize] = fillColorStack[fillColorStackSize - 1])
RDP_STACK(PrimColor, primColorStackSize, DrawAttribute::PrimColor,
          primColorStack[primColorStackSize] = primColorStack[primColorStackSize - 1];
          primLODStack[primColorStackSize] = primLODStack[primColorStackSize - 1])
#undef RDP_STACK

}  // namespace dravix
