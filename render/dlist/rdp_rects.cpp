// Rectangles and raw triangles of the raster state: each rectangle is a draw call of its own in a
// rectangle projection with six raw vertices; raw triangles share one call while nothing changes.
#include <algorithm>
#include <cmath>

#include "render/dlist/rdp.h"
#include "render/dlist/state.h"
#include "render/dlist/ui_tags.h"

namespace dravix {

namespace {
// Selects the two cycle type bits of the high mode word. Compare the masked value as a whole,
// since kFill contains the bit of kCopy.
constexpr uint32_t kCycleMask = 0x300000;
constexpr uint32_t kCopy = 0x200000;
constexpr uint32_t kFill = 0x300000;

// Converts pixels to quarter pixels, cutting the fraction: 10.3 gives 41. NaN becomes 0, and the
// clamp runs in double before the cast because converting an out-of-range value to an integer is
// undefined.
int32_t quarterPixels(float v) {
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(static_cast<double>(v) * 4.0, -536870912.0, 536870911.0));
}
// Rounds up to a whole pixel before scaling, so 10.3 gives 44, not 42.
int32_t quarterPixelsCeil(float v) {
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(std::ceil(static_cast<double>(v)) * 4.0, -536870912.0, 536870911.0));
}
}  // namespace

// Grows the sampled area of each tile of the current call to include one texture coordinate.
// Callers pass two opposite corners, which together bound the rectangle.
void RDP::extendCallTileBounds(float s, float t) {
    const DrawCall& call = state->drawCall;
    std::vector<DrawCallTile>& tilesOfFrame = state->workload().drawData.callTiles;
    auto clampInt = [](double v) {
        if (!(v == v)) return 0;
        return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    };
    // The lower bound is truncated and the upper rounded up, so s = 3.4 stretches the area from 3
    // to 4.
    const int32_t ts = clampInt(std::trunc(double{s})), tt = clampInt(std::trunc(double{t}));
    const int32_t cs = clampInt(std::ceil(double{s})), ct = clampInt(std::ceil(double{t}));
    for (uint32_t i = 0; i < call.tileCount; ++i) {
        const size_t index = size_t{call.tileIndex} + i;
        // The call's tile range may reach past the tiles recorded so far; stop there instead of
        // writing outside the vector.
        if (index >= tilesOfFrame.size()) break;
        int32_t* area = tilesOfFrame[index].sampledArea;
        area[0] = std::min(area[0], ts);
        area[1] = std::min(area[1], tt);
        area[2] = std::max(area[2], cs);
        area[3] = std::max(area[3], ct);
    }
}

void RDP::texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t, int16_t dsdx,
                  int16_t dtdy, bool flip) {
    texRectExtended(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlign);
}

void RDP::texRectExtended(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                          int16_t dsdx, int16_t dtdy, bool flip, const ExtendedAlignment& r) {
    DrawCall& call = state->drawCall;
    // A rectangle samples one level of one tile. The texture is marked dirty only if the call was
    // set up differently, so repeated rectangles with the same tile skip that work.
    if (call.textureOn == 0 || call.textureTile != tile || call.textureLevels != 1) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = 1;
        state->setDirty(Texture);
    }
    // In copy mode the lower right edge is inclusive, so it moves to the last quarter of its
    // pixel: 1276 becomes 1279. The hardware steps four pixels at a time here, so dsdx is divided
    // by 4; 4096 becomes 1024, one texel per pixel.
    if ((otherModeH & kCycleMask) == kCopy) {
        lrx |= 3;
        lry |= 3;
        dsdx = static_cast<int16_t>(dsdx >> 2);
    }
    drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, r);
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) { fillRectExtended(ulx, uly, lrx, lry, rectAlign); }

void RDP::fillRectExtended(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& r) {
    // Tested before the edges are widened, as widening could turn an inverted rectangle into a
    // real one: ulx 6 with lrx 5 would become 6 to 7.
    if (lrx < ulx || lry < uly) return;
    const uint32_t cycle = otherModeH & kCycleMask;
    if (cycle == kCopy || cycle == kFill) {
        lrx |= 3;
        lry |= 3;
    }
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, r);
}

// Common path of texture and fill rectangles. It settles the final edges, prepares pair,
// projection and draw call, appends six vertices and then widens the tile bounds by the part that
// is sampled.
void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                   bool flip, const ExtendedAlignment& R) {
    const FixedRect S = scissorTop();
    const uint32_t cycle = otherModeH & kCycleMask;
    if (cycle == kCopy || cycle == kFill) {
        // Copy and fill work on whole pixels, so the upper left corner drops its fraction: 1278
        // becomes 1276.
        ulx &= ~3;
        uly &= ~3;
    }
    ulx += R.ulxOffset;
    uly += R.ulyOffset;
    lrx += R.lrxOffset;
    lry += R.lryOffset;
    // An edge within one pixel, 4 units, of the scissor's right or bottom edge is pulled onto it,
    // so 1279 becomes 1280. The second test keeps a rectangle that starts beyond the scissor from
    // being turned inside out.
    if (!S.isNull() && state->presentationSettings().snapRectangleEdges) {
        if (std::abs(int64_t{S.lrx} - lrx) <= 4 && ulx < S.lrx) lrx = S.lrx;
        if (std::abs(int64_t{S.lry} - lry) <= 4 && uly < S.lry) lry = S.lry;
    }
    lrx = movedFromOrigin(lrx, R.rightOrigin);
    ulx = movedFromOrigin(ulx, R.leftOrigin);
    const FixedRect rect(ulx, uly, lrx, lry);
    // Leaves before a pair or projection is opened for a rectangle that covers nothing.
    if (rect.isEmpty()) return;

    checkFramebufferPair();
    // Ends the call in progress, because the rectangle fields below belong to a single rectangle.
    state->flush();
    Workload& w = state->workload();
    FramebufferPair& P = w.currentFramebufferPair();
    if (!P.isLastProjection(0, Rectangle)) P.addProjection(0, Rectangle);
    // The pair's scissor, draw and depth areas grow with what can be visible.
    // checkFramebufferOverlap later uses the draw and depth areas to see which rows a load could
    // read back.
    if (!S.isNull()) {
        P.scissorRect.merge(S);
        const FixedRect r = FixedRect::intersection(S, rect);
        if (!r.isNull()) {
            P.drawRect.merge(r);
            if (otherModeL & 0x20) P.depthRect.merge(r);
        }
    }
    // The result is kept until the rectangle's own fields are filled in, so updateDrawCall runs
    // with them in place.
    const bool dirty = state->flushIfDirty();
    DrawCall& call = state->drawCall;
    call.uiTag = currentUiTag();
    call.minModelMatrix = call.maxModelMatrix = 0;
    call.rect = rect;
    // The cast keeps the bit pattern of a negative step: -1024 is stored as 0xFC00.
    call.rectDsdx = static_cast<uint16_t>(dsdx);
    call.rectDtdy = static_cast<uint16_t>(dtdy);
    call.rectLeftOrigin = R.leftOrigin;
    call.rectRightOrigin = R.rightOrigin;
    call.rectScaleMode = rectScaleMode;
    if (dirty) state->updateDrawCall();

    DrawData& d = w.drawData;
    // Two triangles covering -1 to 1, as x, y, z, w: upper left, upper right, lower left, then
    // lower right, upper right, lower left. The real position travels in call.rect.
    static constexpr float kTemplate[24] = {-1, 1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1};
    d.rawPosFloats.insert(d.rawPosFloats.end(), std::begin(kTemplate), std::end(kTemplate));
    d.rawColFloats.insert(d.rawColFloats.end(), 24, 0.0f);

    const int32_t wPix = rect.width(true, true), hPix = rect.height(true, true);
    // A flipped rectangle runs s down its height and t across its width, so the two spans trade
    // places.
    const int32_t sw = flip ? hPix : wPix, tw = flip ? wPix : hPix;
    // A top edge that is not on a whole pixel shifts t by the step of one row; dtdy 1024 gives 32
    // * 0.03125 = 1 texel.
    const float tAdjust = (uly & 3) != 0 ? static_cast<float>(dtdy >> 5) * 0.03125f : 0.0f;
    const float s0 = s * 0.03125f;
    const float t0 = t * 0.03125f + tAdjust;
    // Steps have 10 fraction bits and starts have 5. The factors 4 and 128 bring both to 12, and
    // the shift returns to 5. Span 32 with step 1024 and start 0 gives 131072 >> 7 = 1024, or 32
    // texels.
    auto coord = [](int64_t span, int32_t step, int32_t start) {
        return static_cast<float>((span * 4 * step + int64_t{start} * 128) >> 7) * 0.03125f;
    };
    const float s1 = coord(sw, dsdx, s);
    const float t1 = coord(tw, dtdy, t) + tAdjust;
    const float v0[2] = {s0, t0};
    const float v1[2] = {flip ? s0 : s1, flip ? t1 : t0};
    const float v2[2] = {flip ? s1 : s0, flip ? t0 : t1};
    const float v3[2] = {s1, t1};
    // Has to list the corners in the order of kTemplate, or texture coordinates would land on the
    // wrong vertices.
    for (const float* v : {v0, v1, v2, v3, v1, v2}) d.rawTcFloats.insert(d.rawTcFloats.end(), {v[0], v[1]});
    call.triangleCount += 2;

    // Without clipping both full corners are sampled. Otherwise the bounds grow only by the part
    // inside the scissor, which keeps the tile area from covering texels that are not shown.
    if (S.isNull() || S.fullyContains(rect)) {
        extendCallTileBounds(s0, t0);
        extendCallTileBounds(s1, t1);
    } else {
        const FixedRect c = FixedRect::intersection(S, rect);
        if (c.isNull()) return;
        // Distances of the clipped edges from the rectangle's upper left corner, the point where s
        // and t start.
        const int32_t dL = c.left(true) - rect.left(true), dT = c.top(true) - rect.top(true);
        const int32_t dR = c.right(true) - rect.left(true), dB = c.bottom(true) - rect.top(true);
        const float sA = coord(flip ? dT : dL, dsdx, s), tA = coord(flip ? dL : dT, dtdy, t) + tAdjust;
        const float sB = coord(flip ? dB : dR, dsdx, s), tB = coord(flip ? dR : dB, dtdy, t) + tAdjust;
        extendCallTileBounds(sA, tA);
        extendCallTileBounds(sB, tB);
    }
}

// Expects for each triangle 12 position, 6 texture and 12 colour floats. levels counts the levels
// beyond the first, hence the levels + 1 stored in the call.
void RDP::drawTriangles(uint32_t count, const float* positions, const float* texcoords, const float* colors, uint8_t tile,
                        uint8_t levels) {
    DrawCall& call = state->drawCall;
    if (call.textureOn == 0 || call.textureTile != tile || call.textureLevels != levels + 1) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = static_cast<uint8_t>(levels + 1);
        state->setDirty(Texture);
    }
    checkFramebufferPair();
    Workload& w = state->workload();
    FramebufferPair& P = w.currentFramebufferPair();
    // A change of projection ends the current call first, so that its triangles stay under the
    // projection they were drawn with.
    if (!P.isLastProjection(0, Triangle)) {
        state->flush();
        P.addProjection(0, Triangle);
    }
    // If nothing is dirty the new triangles extend the current call.
    const bool dirty = state->flushIfDirty();
    call.minModelMatrix = call.maxModelMatrix = 0;
    if (dirty) state->updateDrawCall();
    DrawData& d = w.drawData;
    d.rawPosFloats.insert(d.rawPosFloats.end(), positions, positions + size_t{count} * 12);
    d.rawTcFloats.insert(d.rawTcFloats.end(), texcoords, texcoords + size_t{count} * 6);
    d.rawColFloats.insert(d.rawColFloats.end(), colors, colors + size_t{count} * 12);
    call.triangleCount += count;
    const FixedRect S = scissorTop();
    if (!S.isNull()) {
        P.scissorRect.merge(S);
        FixedRect bounds;
        for (uint32_t i = 0; i < count * 3; ++i) {
            // Positions have four floats per vertex, with x and y in pixels here, unlike the fixed
            // template of drawRect.
            const float x = positions[i * 4], y = positions[i * 4 + 1];
            bounds.ulx = std::min(bounds.ulx, quarterPixels(x));
            bounds.uly = std::min(bounds.uly, quarterPixels(y));
            // The far edges round up so that a partly covered pixel counts as drawn.
            bounds.lrx = std::max(bounds.lrx, quarterPixelsCeil(x));
            bounds.lry = std::max(bounds.lry, quarterPixelsCeil(y));
        }
        const FixedRect r = FixedRect::intersection(S, bounds);
        if (!r.isNull()) {
            P.drawRect.merge(r);
            if (otherModeL & 0x20) P.depthRect.merge(r);
        }
    }
}

}  // namespace dravix
