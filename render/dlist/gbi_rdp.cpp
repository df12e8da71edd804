// Handlers of the display processor's commands, shared by every family, in display-list layout
// (opcodes 0xE4 to 0xFF) and raw layout (the same minus 0xC0, plus the triangle commands).
#include <cmath>
#include <cstring>

#include "render/dlist/gbi.h"
#include "render/dlist/state.h"

namespace dravix {

namespace {

// Unpacks the display processor's commands into calls on s->rdp and registers the handlers for
// either of two opcode layouts. Most commands are a single pair of words whose fields are cut out
// and passed on unscaled. Texture rectangles need more data: the display-list form pulls it from
// following commands through the cursor, while the raw form reads it directly behind the command.
// Raw triangles are the involved case, since their edge and slope coefficients have to be turned
// back into three vertices before drawing.
void noOperation(State*, DisplayList**) {}

void texRectCommon(State* s, DisplayList** dl, bool flip) {
    // The command is copied because nextCommand moves the cursor, while its fields are still
    // needed after both operand commands have been fetched. If the list ends before either of
    // them, no rectangle is drawn.
    const DisplayList first = **dl;
    const DisplayList* a = s->nextCommand(dl);
    if (a == nullptr) return;
    const DisplayList* b = s->nextCommand(dl);
    if (b == nullptr) return;
    // The upper-left corner is in w1 and the lower-right in w0. Texture start and steps are cast
    // to signed 16 bits, so 0xFC00 arrives as -1024, a mirrored step.
    s->rdp->texRect(static_cast<int32_t>(first.p1(12, 12)), static_cast<int32_t>(first.p1(0, 12)),
                    static_cast<int32_t>(first.p0(12, 12)), static_cast<int32_t>(first.p0(0, 12)),
                    static_cast<uint8_t>(first.p1(24, 3)), static_cast<int16_t>(a->p1(16, 16)),
                    static_cast<int16_t>(a->p1(0, 16)), static_cast<int16_t>(b->p1(16, 16)),
                    static_cast<int16_t>(b->p1(0, 16)), flip);
}
}  // namespace

void rdpTexRect(State* s, DisplayList** dl) { texRectCommon(s, dl, false); }

namespace {
void rdpTexRectFlip(State* s, DisplayList** dl) { texRectCommon(s, dl, true); }

void rawTexRectCommon(State* s, DisplayList** dl, bool flip) {
    const DisplayList* c = *dl;
    // In the raw stream the start coordinates and steps follow at once as one more pair of words,
    // in w0 and w1, so that pair has to be readable. The cursor is not moved here.
    const DisplayList* second = c + 1;
    s->rdp->texRect(static_cast<int32_t>(c->p1(12, 12)), static_cast<int32_t>(c->p1(0, 12)),
                    static_cast<int32_t>(c->p0(12, 12)), static_cast<int32_t>(c->p0(0, 12)),
                    static_cast<uint8_t>(c->p1(24, 3)), static_cast<int16_t>(second->p0(16, 16)),
                    static_cast<int16_t>(second->p0(0, 16)), static_cast<int16_t>(second->p1(16, 16)),
                    static_cast<int16_t>(second->p1(0, 16)), flip);
}
void rdpRawTexRect(State* s, DisplayList** dl) { rawTexRectCommon(s, dl, false); }
void rdpRawTexRectFlip(State* s, DisplayList** dl) { rawTexRectCommon(s, dl, true); }

void rdpFullSync(State* s, DisplayList**) {
    // The sync comes before the interrupt, so whatever reacts to the interrupt finds the sync
    // already carried out.
    s->fullSync();
    s->dpInterrupt();
}

void rdpSetKeyGB(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rdp->setKeyGB(c->p1(24, 8), c->p1(16, 8), c->p0(12, 12), c->p1(8, 8), c->p1(0, 8));
}

void rdpSetKeyR(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rdp->setKeyR(c->p1(8, 8), c->p1(0, 8), c->p1(16, 12));
}

void rdpSetConvert(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    auto k = [](uint32_t v) { return static_cast<int32_t>(v); };
    // Six 9-bit values are packed back to back, and the third straddles the words: four bits end
    // w0 and five begin w1. With 10 in w0 and 3 in w1 it is (10 << 5) | 3 = 323. The cast only
    // changes the type, so values arrive as 0 to 511.
    s->rdp->setConvert(k(c->p0(13, 9)), k(c->p0(4, 9)), k((c->p0(0, 4) << 5) | c->p1(27, 5)), k(c->p1(18, 9)),
                       k(c->p1(9, 9)), k(c->p1(0, 9)));
}

void rdpSetScissor(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // The corners are the other way round than in the rectangle commands: upper-left in w0,
    // lower-right in w1.
    s->rdp->setScissor(static_cast<uint8_t>(c->p1(24, 2)), static_cast<int32_t>(c->p0(12, 12)),
                       static_cast<int32_t>(c->p0(0, 12)), static_cast<int32_t>(c->p1(12, 12)),
                       static_cast<int32_t>(c->p1(0, 12)));
}

void rdpSetPrimDepth(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rdp->setPrimDepth(static_cast<uint16_t>(c->p1(16, 16)), static_cast<uint16_t>(c->p1(0, 16)));
}

void rdpSetOtherMode(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rdp->setOtherMode(c->p0(0, 24), c->w1);
}

// Common bit layout of the four tile load and size commands. For a block load the last field is
// not a coordinate but the step that tells when a new texture line begins.
struct LoadFields {
    uint8_t tile;
    uint16_t uls, ult, lrs, lrt;
};
LoadFields loadFields(const DisplayList* c) {
    return {static_cast<uint8_t>(c->p1(24, 3)), static_cast<uint16_t>(c->p0(12, 12)), static_cast<uint16_t>(c->p0(0, 12)),
            static_cast<uint16_t>(c->p1(12, 12)), static_cast<uint16_t>(c->p1(0, 12))};
}

void rdpLoadTLUT(State* s, DisplayList** dl) {
    const LoadFields f = loadFields(*dl);
    s->rdp->loadTLUT(f.tile, f.uls, f.ult, f.lrs, f.lrt);
}
void rdpSetTileSize(State* s, DisplayList** dl) {
    const LoadFields f = loadFields(*dl);
    s->rdp->setTileSize(f.tile, f.uls, f.ult, f.lrs, f.lrt);
}
void rdpLoadBlock(State* s, DisplayList** dl) {
    const LoadFields f = loadFields(*dl);
    s->rdp->loadBlock(f.tile, f.uls, f.ult, f.lrs, f.lrt);
}
void rdpLoadTile(State* s, DisplayList** dl) {
    const LoadFields f = loadFields(*dl);
    s->rdp->loadTile(f.tile, f.uls, f.ult, f.lrs, f.lrt);
}

void rdpSetTile(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // In w1 the T settings for clamp, mask and shift lie above those for S, and setTile takes each
    // pair in that order, T first. Swapping two of these arguments would still compile.
    s->rdp->setTile(static_cast<uint8_t>(c->p1(24, 3)), static_cast<uint8_t>(c->p0(21, 3)),
                    static_cast<uint8_t>(c->p0(19, 2)), static_cast<uint16_t>(c->p0(9, 9)),
                    static_cast<uint16_t>(c->p0(0, 9)), static_cast<uint8_t>(c->p1(20, 4)),
                    static_cast<uint8_t>(c->p1(18, 2)), static_cast<uint8_t>(c->p1(8, 2)),
                    static_cast<uint8_t>(c->p1(14, 4)), static_cast<uint8_t>(c->p1(4, 4)),
                    static_cast<uint8_t>(c->p1(10, 4)), static_cast<uint8_t>(c->p1(0, 4)));
}

void rdpFillRect(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rdp->fillRect(static_cast<int32_t>(c->p1(12, 12)), static_cast<int32_t>(c->p1(0, 12)),
                     static_cast<int32_t>(c->p0(12, 12)), static_cast<int32_t>(c->p0(0, 12)));
}

void rdpSetFillColor(State* s, DisplayList** dl) { s->rdp->setFillColor((*dl)->w1); }
void rdpSetFogColor(State* s, DisplayList** dl) { s->rdp->setFogColor((*dl)->w1); }
void rdpSetBlendColor(State* s, DisplayList** dl) { s->rdp->setBlendColor((*dl)->w1); }
void rdpSetPrimColor(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rdp->setPrimColor(static_cast<uint8_t>(c->p0(0, 8)), static_cast<uint8_t>(c->p0(8, 5)), c->w1);
}
void rdpSetEnvColor(State* s, DisplayList** dl) { s->rdp->setEnvColor((*dl)->w1); }
void rdpSetCombine(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // w1 becomes the upper half and w0 the lower, opcode byte included. The widening has to happen
    // before the shift, since shifting a 32-bit value by 32 is undefined.
    s->rdp->setCombine((uint64_t{c->w1} << 32) | c->w0);
}
void rdpSetTextureImage(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // Counterpart of gbiSetTextureImage that hands the address to the RDP directly, without going
    // through the RSP.
    s->rdp->setTextureImage(static_cast<uint8_t>(c->p0(21, 3)), static_cast<uint8_t>(c->p0(19, 2)),
                            static_cast<uint16_t>(c->p0(0, 12) + 1), c->w1);
}
void rdpSetDepthImage(State* s, DisplayList** dl) { s->rdp->setDepthImage((*dl)->w1); }
void rdpSetColorImage(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rdp->setColorImage(static_cast<uint8_t>(c->p0(21, 3)), static_cast<uint8_t>(c->p0(19, 2)),
                          static_cast<uint16_t>(c->p0(0, 12) + 1), c->w1);
}

// Turns one edge-walker triangle command into three screen-space vertices.
void rdpTriangle(State* s, DisplayList** dl) {
    // The command is longer than one pair of words: 8 words of edges, then 16 for shade, 16 for
    // texture and 4 for depth where present, up to 44 in all. They must lie contiguously behind
    // the cursor.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(*dl);
    const uint32_t w0 = words[0];
    // The low three opcode bits tell which blocks follow: 0x0C carries shade only, 0x0F all three.
    const bool shade = (w0 >> 26) & 1, texture = (w0 >> 25) & 1, depth = (w0 >> 24) & 1;
    RDP& rdp = *s->rdp;
    rdp.triangleCommands.clear();
    // The list is cleared first, so it holds just the RDRAM offset of this command when
    // drawTriangles runs.
    rdp.triangleCommands.push_back(static_cast<uint32_t>(s->rdram.offsetOf(*dl)));
    auto s16 = [](uint32_t v) { return static_cast<float>(static_cast<int16_t>(v & 0xFFFF)); };
    // Y values are signed with two fraction bits, hence the division by 4. The X values and the
    // slope below are signed 16.16 numbers.
    const float yl = s16(w0) / 4.0f;
    const float yh = s16(words[1]) / 4.0f;
    const float ym = s16(words[1] >> 16) / 4.0f;
    const float XL = static_cast<int32_t>(words[2]) / 65536.0f;
    const float XH = static_cast<int32_t>(words[4]) / 65536.0f;
    const float DxHDy = static_cast<int32_t>(words[5]) / 65536.0f;
    // The major edge's X belongs to the whole scanline at or above the top vertex, so distances
    // are measured from there. With yh = 10.5, XH = 100 and a slope of 2, the top vertex lies at x
    // = 101.
    const float y0 = std::floor(yh);
    auto xh = [&](float y) { return XH + (y - y0) * DxHDy; };
    const float a0 = yh - y0, a1 = yl - y0, a2 = ym - y0;
    // Signed horizontal distance from the major edge to the middle vertex. If the edge is at 120
    // on that line and XL is 150, c is 30; a middle vertex to the left gives a negative value.
    const float c = XL - xh(ym);
    // The order is top, bottom, middle. The first two lie on the major edge, the third where the
    // lower minor edge starts. The array in eval must keep this order.
    float pos[12] = {xh(yh), yh, 0, 1, xh(yl), yl, 0, 1, XL, ym, 0, 1};
    float tc[6] = {};
    float col[12] = {};
    auto eval = [&](float X, float DXDe, float DXDx, int v) {
        const float a[3] = {a0, a1, a2};
        // Attributes are followed down the major edge; only the middle vertex also needs the step
        // across. With start 0, edge slope 1, x slope 2, a2 = 10 and c = 30 it gets 0 + 10 + 60 =
        // 70.
        return X + a[v] * DXDe + (v == 2 ? c * DXDx : 0.0f);
    };
    // Coefficient i of a shade or texture block: integer halves in one group of words, fraction
    // halves four words later.
    // Word offsets in a block: start values 0, x slopes 2, edge slopes 8, y slopes 10.
    auto coefficient = [&](uint32_t block, int offset, int i) {
        // Two coefficients share a word, the even one in the upper half. For block 8, offset 2 and
        // i = 3, the integer half is the low part of word 11 and the fraction the low part of word
        // 15.
        const uint32_t intWord = words[block + offset + i / 2];
        const uint32_t fracWord = words[block + offset + 4 + i / 2];
        const uint32_t integer = (i % 2 == 0) ? intWord >> 16 : intWord & 0xFFFF;
        const uint32_t fraction = (i % 2 == 0) ? fracWord >> 16 : fracWord & 0xFFFF;
        // The halves are joined before the sign is applied, so 0xFFFF and 0x8000 give -0.5.
        return static_cast<int32_t>((integer << 16) | fraction) / 65536.0f;
    };
    // Blocks are packed without gaps, so the texture block starts at word 8 or 24 depending on
    // shade, and next must advance only for blocks that are present.
    uint32_t next = 8;
    if (shade) {
        for (int channel = 0; channel < 4; ++channel) {
            const float X = coefficient(next, 0, channel), DXDx = coefficient(next, 2, channel),
                        DXDe = coefficient(next, 8, channel);
            // Division by 255 maps full intensity to 1. Values are not clamped here, so
            // extrapolation to a vertex can leave the range 0 to 1.
            for (int v = 0; v < 3; ++v) col[v * 4 + channel] = eval(X, DXDe, DXDx, v) / 255.0f;
        }
        next += 16;
    }
    if (texture) {
        // The bit comes from the other-mode state, so the mode command has to run before the
        // triangle.
        const bool perspective = (rdp.otherModeH >> 19) & 1;
        const float S = coefficient(next, 0, 0), T = coefficient(next, 0, 1), W = coefficient(next, 0, 2);
        const float dSx = coefficient(next, 2, 0), dTx = coefficient(next, 2, 1), dWx = coefficient(next, 2, 2);
        const float dSe = coefficient(next, 8, 0), dTe = coefficient(next, 8, 1), dWe = coefficient(next, 8, 2);
        for (int v = 0; v < 3; ++v) {
            const float sv = eval(S, dSe, dSx, v), tv = eval(T, dTe, dTx, v), wv = eval(W, dWe, dWx, v);
            if (perspective) {
                // W in the command grows as the surface comes nearer, so its reciprocal becomes
                // the vertex w, and S and T are divided by it at each vertex.
                pos[v * 4 + 3] = 65536000.0f / wv;
                tc[v * 2] = sv / wv * 1024.0f;
                tc[v * 2 + 1] = tv / wv * 1024.0f;
            } else {
                // Without perspective W plays no part and pos keeps w = 1; the two factors amount
                // to a division by 16, so 160 becomes 10.
                tc[v * 2] = sv * 1024.0f / 16384.0f;
                tc[v * 2 + 1] = tv * 1024.0f / 16384.0f;
            }
        }
        next += 16;
    }
    if (depth) {
        // Depth values are whole 32-bit words, not split halves. The scale of 1 / 2^31 turns
        // 0x40000000 into 0.5. As the last block it does not need to advance next.
        const float Z = static_cast<int32_t>(words[next]), DzDx = static_cast<int32_t>(words[next + 1]),
                    DzDe = static_cast<int32_t>(words[next + 2]);
        for (int v = 0; v < 3; ++v) pos[v * 4 + 2] = eval(Z, DzDe, DzDx, v) * (1.0f / 2147483648.0f);
    }
    rdp.drawTriangles(1, pos, tc, col, static_cast<uint8_t>((w0 >> 16) & 7), static_cast<uint8_t>((w0 >> 19) & 7));
}

}  // namespace

// Fills the table for one of the two layouts. In raw layout each opcode moves down by 0xC0, so
// 0xE4 lands at 0x24. 0xF1 is left out: F3DEX2 uses it for its second half word. Entries already
// in the table at the written opcodes are replaced, so the order relative to a family's setup
// matters.
void setupRDP(GBI& gbi, bool displayList) {
    const int shift = displayList ? 0 : 0xC0;
    auto set = [&](int opcode, GBIFunction f) { gbi.map[opcode - shift] = f; };
    gbi.map[0x00] = noOperation;
    set(0xE4, displayList ? rdpTexRect : rdpRawTexRect);
    set(0xE5, displayList ? rdpTexRectFlip : rdpRawTexRectFlip);
    set(0xE6, noOperation);
    set(0xE7, noOperation);
    set(0xE8, noOperation);
    set(0xE9, rdpFullSync);
    set(0xEA, rdpSetKeyGB);
    set(0xEB, rdpSetKeyR);
    set(0xEC, rdpSetConvert);
    set(0xED, rdpSetScissor);
    set(0xEE, rdpSetPrimDepth);
    set(0xEF, rdpSetOtherMode);
    set(0xF0, rdpLoadTLUT);
    set(0xF2, rdpSetTileSize);
    set(0xF3, rdpLoadBlock);
    set(0xF4, rdpLoadTile);
    set(0xF5, rdpSetTile);
    set(0xF6, rdpFillRect);
    set(0xF7, rdpSetFillColor);
    set(0xF8, rdpSetFogColor);
    set(0xF9, rdpSetBlendColor);
    set(0xFA, rdpSetPrimColor);
    set(0xFB, rdpSetEnvColor);
    set(0xFC, rdpSetCombine);
    set(0xFD, rdpSetTextureImage);
    set(0xFE, rdpSetDepthImage);
    set(0xFF, rdpSetColorImage);
    // In display-list layout these opcodes belong to the microcode families, so the triangle
    // handler is added to raw tables only.
    if (!displayList)
        for (int op = 0x08; op <= 0x0F; ++op) gbi.map[op] = rdpTriangle;
}

}  // namespace dravix
