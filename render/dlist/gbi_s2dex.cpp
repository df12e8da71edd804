// The S2DEX command tables: object render mode, object-texture loads, texture rectangles and the
// backgrounds, which are broken into strips of ordinary texture loads and texture rectangles.
#include <algorithm>
#include <cstring>

#include "render/dlist/gbi_handlers.h"
#include "render/dlist/state.h"

namespace dravix {

namespace {

// Fields of a guest record copied in the image's word-swapped layout.
uint16_t u16(const uint8_t* r, unsigned k) {
    // The XOR with 2 picks the right half of a swapped 32-bit word, so k must be even: the
    // halfword at guest offset 8 is read from bytes 10 and 11.
    const uint8_t* p = r + (k ^ 2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* r, unsigned k) {
    // Whole words are already in host order, so the offset stays as it is; memcpy puts no
    // alignment demand on r.
    uint32_t v;
    std::memcpy(&v, r + k, 4);
    return v;
}
// The XOR with 3 mirrors the offset within its word: guest byte 22 is read from byte 21.
uint8_t u8(const uint8_t* r, unsigned k) { return r[k ^ 3]; }

void s2dexObjRenderMode(State* s, DisplayList** dl) { s->rsp->setObjectRenderMode((*dl)->w1); }

// Runs the record held in rsp.objectTexture: first the status test, then the image and tile 7,
// then the load.
void s2dexLoadTextureRecord(State* s) {
    RSP& rsp = *s->rsp;
    RDP& rdp = *s->rdp;
    const uint8_t* r = rsp.objectTexture;
    const uint32_t type = u32(r, 0);
    const uint32_t image = u32(r, 4);
    const uint32_t tmem = u16(r, 8);
    const uint32_t size = u16(r, 10);
    const uint32_t line = u16(r, 12);
    // The record holds a byte offset into the status words, so 8 selects word 2.
    const uint32_t statusIndex = u16(r, 14) / 4u;
    const uint32_t flag = u32(r, 16);
    const uint32_t mask = u32(r, 20);
    // A status index past the four words loads without a status test and writes nothing.
    if (statusIndex < 4) {
        uint32_t& p = rsp.objectStatus[statusIndex];
        // A match means the texture counts as loaded. With mask 0xFF and flag 0x12, a word of
        // 0x3400 becomes 0x3412, and the same record then stops here. Flag bits outside the mask
        // can never match, so such a record loads each time.
        if ((mask & p) == flag) return;
        p = (mask & flag) | (p & ~mask);
    }
    rdp.setTextureImage(0, 2, static_cast<uint16_t>(size + 1), rsp.fromSegmented(image));
    // Packs the tile fields into one word: format from bit 21, size from bit 19, line from bit 9,
    // TMEM address below. Type 0x00FC1034 with size 15 gives (-4 << 7) & (16 << 7) = 0x800, a line
    // of 4 words, and its byte 0x10 gives size 2, which is 16 bits.
    const uint32_t v = ((static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(type >> 16))) << 7) &
                        ((size + 1) << 7)) |
                       (((type >> 8) & 0xFF) << 16) | tmem;
    rdp.setTile(7, static_cast<uint8_t>(v >> 21), static_cast<uint8_t>((v >> 19) & 3), static_cast<uint16_t>((v >> 9) & 0x1FF),
                static_cast<uint16_t>(v & 0x1FF), 0, 0, 0, 0, 0, 0, 0);
    // Size 15 gives 60; the top four bits of the line field are merged in at the low end, and its
    // other twelve become l.
    const uint16_t h = static_cast<uint16_t>(((size * 4) & 0xFFF) | (line >> 12));
    const uint16_t l = static_cast<uint16_t>(line & 0xFFF);
    // The low six bits choose the load. Another value leaves the image, tile 7 and the status word
    // changed but loads nothing.
    switch (type & 0x3F) {
        case 0x33: rdp.loadBlock(7, 0, 0, h, l); break;
        case 0x34: rdp.loadTile(7, 0, 0, h, l); break;
        case 0x30: rdp.loadTLUT(7, 0, 0, h, 0); break;
        default: break;
    }
}

void s2dexObjLoadTexture(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // The low byte holds the length less one: 0x17 copies the 24 bytes that the record reader
    // uses. A shorter copy keeps the tail of the previous record.
    const uint32_t bytes = (c->w0 + 1) & 0xFF;
    const uint8_t* src = s->fromRDRAM(s->rsp->fromSegmentedMasked(c->w1) & 0xFFFFF8, bytes);
    if (src == nullptr) return;
    std::memcpy(s->rsp->objectTexture, src, bytes);
    s2dexLoadTextureRecord(s);
}

// Index 8 is dropped before it reaches the family's handler; here the index is the low byte of w0.
void s2dexMoveWord(State* s, DisplayList** dl) {
    if ((*dl)->p0(0, 8) != 8) f3dMoveWord(s, dl);
}

// The same filter, with the index in bits 16 to 23.
void s2dex2MoveWord(State* s, DisplayList** dl) {
    if ((*dl)->p0(16, 8) != 8) f3dex2MoveWord(s, dl);
}

// A texture rectangle continues in the commands after it, so one without its follow-up is dropped.
// The rectangle may be the last command in the image, hence the bounds test before next is read.
void texRectIfFollowedBy(State* s, DisplayList** dl, uint8_t opcode) {
    const DisplayList* next = *dl + 1;
    if (!s->rdram.holds(next, sizeof(DisplayList)) || next->opcode() != opcode) return;
    rdpTexRect(s, dl);
}
// 0xB4, and 0xE1 in the next function, are the opcodes that the two setup functions give to
// gbiRDPHalf1; they have to stay in step with those tables.
void s2dexTexRect(State* s, DisplayList** dl) { texRectIfFollowedBy(s, dl, 0xB4); }
void s2dex2TexRect(State* s, DisplayList** dl) { texRectIfFollowedBy(s, dl, 0xE1); }

// Image sizes, frame sizes and frame positions are in quarter pixels; imgX, imgY and yOrig are in
// 1/32 texel. A width of 320 pixels is imgW 1280, and imgW * 8 = 10240 can be compared with imgX.
// The scaled background reads scaleW and scaleH as steps of 1/1024, while the copied one takes
// scaleH as its strip height.
struct Background {
    int32_t imgX, imgW, frmX, frmW, imgY, imgH, frmY, frmH;
    uint32_t imgPtr;
    uint16_t load;
    uint8_t fmt, siz;
    uint16_t pal, flip, scaleW, scaleH;
    int32_t yOrig;
};

bool readBackground(State* s, uint32_t address, Background& b) {
    const uint8_t* r = s->fromRDRAM(s->rsp->fromSegmentedMasked(address), 36);
    if (r == nullptr) return false;
    b.imgX = u16(r, 0);
    b.imgW = u16(r, 2);
    // Frame positions are signed, since a frame may start left of the screen or above it.
    b.frmX = static_cast<int16_t>(u16(r, 4));
    b.frmW = u16(r, 6);
    b.imgY = u16(r, 8);
    b.imgH = u16(r, 10);
    b.frmY = static_cast<int16_t>(u16(r, 12));
    b.frmH = u16(r, 14);
    b.imgPtr = u32(r, 16);
    b.load = u16(r, 20);
    b.fmt = u8(r, 22) & 7;
    b.siz = u8(r, 23) & 3;
    b.pal = u16(r, 24);
    b.flip = u16(r, 26);
    b.scaleW = u16(r, 28);
    b.scaleH = u16(r, 30);
    b.yOrig = static_cast<int32_t>(u32(r, 32));
    // Images without width or height would make the wrap loops endless: they draw nothing.
    return b.imgW != 0 && b.imgH != 0;
}

// Draws the background unscaled: tile 7 loads and tile 0 draws, both at TMEM address 0.
void s2dexBgRectCopy(State* s, DisplayList** dl) {
    Background b;
    if (!readBackground(s, (*dl)->w1, b)) return;
    RSP& rsp = *s->rsp;
    RDP& rdp = *s->rdp;
    rsp.setTextureImage(b.fmt, b.siz, static_cast<uint16_t>(b.imgW >> 2), b.imgPtr);
    const uint16_t line = static_cast<uint16_t>(b.imgW >> (b.siz + 1 + (b.siz != 3 ? 1 : 0)));
    for (uint8_t tile : {uint8_t{7}, uint8_t{0}})
        rdp.setTile(tile, b.fmt, b.siz, line, 0, static_cast<uint8_t>(b.pal), 0, 0, 0, 0, 0, 0);
    bool grouped = false;
    if (s->presentationSettings().backgroundFastPath) {
        const uint16_t lrs = static_cast<uint16_t>(b.imgW - 4), lrt = static_cast<uint16_t>(b.imgH - 4);
        uint64_t hash = 0;
        const bool replaced = rdp.hasReplacementForLoad(7, 0, 0, lrs, lrt, b.siz, b.fmt, b.load, b.pal, hash);
        // In these cases the image goes through one load and one rectangle instead of strips, and
        // the tile hash is set just for that draw.
        if (replaced || rdp.isFramebufferLoad(7, 0, 0, lrs, lrt)) {
            s->beginS2DCommand(hash);
            rdp.setTileHash(0, hash);
            rdp.setTileSize(0, 0, 0, lrs, lrt);
            rdp.loadTile(7, 0, 0, lrs, lrt);
            // Copy-mode rectangles include their last pixel, hence the - 4. They step four texels
            // per cycle, so the horizontal step is 4096 (4.0) beside a vertical 1024 (1.0).
            rdp.texRect(b.frmX, b.frmY, b.frmX + b.frmW - 4, b.frmY + b.frmH - 4, 0, 0, 0, 4096, 1024, false);
            rdp.clearTileHash(0);
            s->endS2DCommand();
            return;
        }
        s->beginS2DCommand(hash);
        // Remembers the open group so that the end call after the strips pairs with this begin.
        grouped = true;
    }
    int32_t h = b.scaleH;
    // Format 2 is colour indexed: the palette takes the upper half of TMEM, so half as many lines
    // fit.
    if (b.fmt == 2) h >>= 1;
    // A strip height of zero would divide by zero: such a background draws nothing.
    if (h > 0) {
        rdp.setTileSize(0, 0, 0, static_cast<uint16_t>(b.imgW - 4), static_cast<uint16_t>(h - 4));
        for (int32_t i = 0; i < b.imgH / h; ++i) {
            rdp.loadTile(7, 0, static_cast<uint16_t>(i * h), static_cast<uint16_t>(b.imgW - 4),
                         static_cast<uint16_t>(i * h + h - 4));
            rdp.texRect(b.frmX, b.frmY + i * h, b.frmX + b.frmW - 4, b.frmY + i * h + h - 4, 0, 0, 0, 4096, 1024, false);
        }
    }
    if (grouped) s->endS2DCommand();
}

// Values that stay fixed while one background is cut into strips. lineBytes is the step from one
// image row to the next, xBytes the offset of the first loaded word in a row, and lineWords the
// length of a TMEM line in 64-bit words.
struct StripContext {
    State* s;
    uint32_t addr0;
    int64_t lineBytes;
    int64_t xBytes;
    int64_t imgHpx;
    uint16_t lineWords;
    uint8_t loadSiz;
};

// An address kept in the 16-MiB window of the image's first address.
uint32_t inWindow(uint32_t addr0, int64_t value) {
    // A step back by one row must not borrow from the top byte: 0x01000000 less 640 becomes
    // 0x01FFFD80.
    return (addr0 & 0xFF000000u) | (static_cast<uint32_t>(value) & 0x00FFFFFFu);
}

// Loads a piece that is width words wide at the given TMEM offset. Tile 7 is left pointing there,
// so the caller has to bring it back to 0.
void loadPart(const StripContext& c, uint32_t address, int64_t lines, int64_t tmemOffset, int64_t width) {
    RDP& rdp = *c.s->rdp;
    rdp.setTile(7, 0, c.loadSiz, c.lineWords, static_cast<uint16_t>(tmemOffset), 0, 0, 0, 0, 0, 0, 0);
    rdp.setTextureImage(0, c.loadSiz, static_cast<uint16_t>(c.lineBytes >> 1), address);
    // A 64-bit word is four 16-bit texels, or 16 quarter texels: 80 words end at 79 << 4 = 1264.
    rdp.loadTile(7, 0, 0, static_cast<uint16_t>((width - 1) << 4), static_cast<uint16_t>(c.loadSiz == 3 ? 0 : lines * 4 - 1));
}

// Fills TMEM with the next rows of the image plus one for the filter. The position moves on by
// lines alone, so the filter row is loaded again as the first row of the next strip.
void loadStrip(const StripContext& c, int64_t& addr, int64_t& remaining, int64_t lines, int64_t bilerp, bool wraps) {
    RDP& rdp = *c.s->rdp;
    const int64_t need = lines + bilerp;
    const int64_t l = remaining;
    // When rows wrap sideways, reading the last image row would run past the image's end, so that
    // row is kept out of the plain run.
    const int64_t d = l - (wraps ? 1 : 0);
    // The plain case relies on tile 7 already pointing at TMEM address 0.
    if (d >= need) {
        rdp.setTextureImage(0, c.loadSiz, static_cast<uint16_t>(c.lineBytes >> 1), static_cast<uint32_t>(addr));
        rdp.loadTile(7, 0, 0, static_cast<uint16_t>((c.lineWords - 1) << 4),
                     static_cast<uint16_t>(c.loadSiz == 3 ? 0 : need * 4 - 1));
        addr += lines * c.lineBytes;
        remaining -= lines;
        return;
    }
    const int64_t top = int64_t{c.addr0} + c.xBytes;
    if (need - l > 0) {
        const uint32_t from = (l & 1) ? inWindow(c.addr0, top - c.lineBytes) : static_cast<uint32_t>(top);
        loadPart(c, from, need + (l & 1) - l, int64_t{c.lineWords} * (l - (l & 1)), c.lineWords);
    }
    if (wraps) {
        // TMEM line d gets the last image row: w words from the row itself, the rest from the
        // image's first row. An odd d again starts one line early.
        const int64_t odd = d & 1;
        const int64_t w = (c.lineBytes - c.xBytes) >> 3;
        const int64_t A = int64_t{c.lineWords} * (d - odd);
        const uint32_t first = odd ? inWindow(c.addr0, int64_t{c.addr0} - c.lineBytes) : c.addr0;
        loadPart(c, first, odd + 1, w + A, c.lineWords - w);
        const int64_t second = addr + c.lineBytes * d - (odd ? c.lineBytes : 0);
        loadPart(c, static_cast<uint32_t>(second), odd + 1, A, w);
    }
    // This piece goes last because it overwrites the spare lines of the others and returns tile 7
    // to TMEM address 0; with no rows left, setTile does the latter.
    if (d > 0)
        loadPart(c, static_cast<uint32_t>(addr), d, 0, c.lineWords);
    else
        rdp.setTile(7, 0, c.loadSiz, c.lineWords, 0, 0, 0, 0, 0, 0, 0, 0);
    remaining -= lines;
    if (remaining <= 0) {
        // With 240 rows, l = 3 and lines = 5, the next strip starts at image row 2 and has 238
        // rows left.
        remaining = c.imgHpx + l - lines;
        addr = top + c.lineBytes * (lines - l);
    } else {
        addr += lines * c.lineBytes;
    }
}

int64_t floorDiv(int64_t a, int64_t b) {
    // C++ division truncates towards zero, but -5 by 4 must give -2 when the start lies above the
    // origin.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Trims the frame to the scaled image and the scissor, finds the texel of the first visible pixel,
// works out how many lines one TMEM load holds, and walks down the frame load by load. Load
// boundaries are counted from yOrig, not from the visible top.
void s2dexBgRect1Cycle(State* s, DisplayList** dl) {
    Background b;
    if (!readBackground(s, (*dl)->w1, b)) return;
    RSP& rsp = *s->rsp;
    RDP& rdp = *s->rdp;
    // Both scales are divisors below, so zero becomes 1.
    const int64_t sw = b.scaleW ? b.scaleW : 1, sh = b.scaleH ? b.scaleH : 1;
    const int64_t imgW = b.imgW, imgH = b.imgH, frmW = b.frmW, frmH = b.frmH, frmX = b.frmX, frmY = b.frmY;
    // The part of the frame that the image cannot cover. An imgW of 1280 at scale 1024 covers
    // (1280 - 1) & ~3 = 1276, so a frame of 1280 loses 4.
    const int64_t overX = std::max<int64_t>(frmW - ((((imgW << 10) / sw) - 1) & ~int64_t{3}), 0);
    const int64_t drawW = frmW - overX;
    const int64_t overY = std::max<int64_t>(frmH - ((((imgH << 10) / sh) - 1) & ~int64_t{3}), 0);
    const int64_t drawH = frmH - overY;
    const bool flipped = b.flip & 1;
    // A flipped image loses the uncovered part on its left side.
    const int64_t x0 = flipped ? frmX + overX : frmX;
    const FixedRect& sc = rdp.scissorTop();
    const int64_t clipL = std::max<int64_t>(sc.ulx - x0, 0);
    const int64_t clipT = std::max<int64_t>(sc.uly - frmY, 0);
    const int64_t clipR = std::max<int64_t>(drawW - sc.lrx + x0, 0);
    const int64_t clipB = std::max<int64_t>(drawH - sc.lry + frmY, 0);
    const int64_t visW = drawW - clipR - clipL, visH = drawH - clipB - clipT;
    const int64_t rectX = x0 + clipL;
    if (visW < 1 || visH < 1) return;

    int64_t yPix = (frmY + clipT) >> 2;
    int64_t bilerp = (rsp.objectRenderMode >> 3) & 1;
    // With the setting on, the extra filter row and texel are used just when the texture filter is
    // bilinear (0x2000).
    if ((rdp.otherModeH & 0x3000) != 0x2000 && s->presentationSettings().backgroundFilterCheck) bilerp = 0;
    // Quarter pixels times 1/1024 steps, shifted by 7, give 1/32 texels: 1276 at scale 1024 spans
    // 10208.
    const int64_t spanW = (visW * sw) >> 7;

    // A flipped image has its left edge at the right of the frame, so the right-hand clip moves
    // its start.
    const int64_t cut = flipped ? clipR : clipL;
    int64_t sX = b.imgX + ((cut * sw) >> 7);
    int64_t tY = b.imgY + ((clipT * sh) >> 7);
    int64_t yO = b.yOrig;
    // Running past a row's end continues in the row below, 32 units down. yO moves along so that
    // tY - yO, the distance to the load origin, is kept.
    while (sX >= imgW * 8) {
        sX -= imgW * 8;
        tY += 32;
        yO += 32;
    }
    while (tY >= imgH * 8) {
        tY -= imgH * 8;
        yO -= imgH * 8;
    }
    const bool wraps = imgW * 8 <= bilerp * 32 + spanW + sX;

    // One 64-bit word in 1/32 texels: 128 for 16-bit texels, four to a word.
    const int64_t units = 512 >> b.siz;
    int64_t needW, tmemWords;
    if (b.siz == 3) {
        needW = 0x2800;
        tmemWords = 0x1E0;
    } else {
        needW = std::min(((frmW * sw) >> 7) + bilerp * 32, imgW * 8);
        tmemWords = b.fmt == 2 ? 0x100 : 0x200;
    }
    if (units == 0) return;
    // The extra word covers a start in mid-word. For 16-bit texels, 320 pixels need 80 + 1 words,
    // so 512 / 81 = 6 lines fit, or 5 with the filter row set aside.
    const int64_t lineWords = (needW + units - 1) / units + 1;
    const int64_t loadLines = tmemWords / lineWords - bilerp;
    // No whole line fits TMEM: nothing can be drawn (and the load step would divide by zero).
    if (loadLines <= 0) return;
    // Frame rows per load in 1/1024: 5 lines give 5120 at scale 1024 and 10240 at scale 512.
    const int64_t framePerLoad = (loadLines << 20) / sh;
    if (framePerLoad <= 0) return;

    int64_t dy = (tY - yO) * 32;
    // Turns the truncating division into a floor: at scale 1024, -32 becomes -1055 and gives row
    // -1.
    if (dy < 0) dy += 1 - sh;
    const int64_t q = (dy / sh) << 10;
    const int64_t loads = floorDiv(q, framePerLoad);
    const int64_t rem = q - ((loads * framePerLoad) & ~int64_t{0x3FF});
    int64_t frameAcc = ((loads * framePerLoad) & 0x3FF) - rem + framePerLoad;
    const int64_t t = (rem >> 10) * sh;
    const int64_t lineInLoad = t >> 10;
    int64_t tFrac = (t >> 5) & 0x1F;
    const int64_t imgHpx = imgH >> 2;
    int64_t startLine = (yO >> 5) + loadLines * loads + lineInLoad;
    if (startLine < 0) startLine += imgHpx;
    if (startLine >= imgHpx) startLine -= imgHpx;

    const uint32_t addr0 = rsp.fromSegmented(b.imgPtr);
    const int64_t lineBytes = ((imgW * 8) / units) << 3;
    const int64_t xBytes = (sX / units) << 3;
    int64_t addr = int64_t{addr0} + startLine * lineBytes + xBytes;
    // The load starts on a whole word, so the rest stays as a texture coordinate: sX 200 with
    // 16-bit texels skips 8 bytes and leaves 72.
    int64_t s0 = sX & (units - 1);
    // Tile 0 mirrors, so a start at the negated far end walks the span backwards.
    if (flipped) s0 = -(s0 + spanW);
    const uint8_t loadSiz = b.siz == 3 ? 3 : 2;

    rdp.setTile(7, 0, loadSiz, static_cast<uint16_t>(lineWords), 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, b.fmt, b.siz, static_cast<uint16_t>(lineWords), 0, static_cast<uint8_t>(b.pal), 1, 1, 15, 15, 0, 0);
    bool grouped = false;
    if (s->presentationSettings().backgroundFastPath) {
        const int64_t lrs = s0 + imgW, lrt = tFrac + imgH;
        rdp.setTextureImage(0, loadSiz, static_cast<uint16_t>(lineBytes >> 1), static_cast<uint32_t>(addr));
        rdp.setTileSize(0, static_cast<uint16_t>(s0), static_cast<uint16_t>(tFrac), static_cast<uint16_t>(lrs),
                        static_cast<uint16_t>(lrt));
        uint64_t hash = 0;
        const bool replaced = rdp.hasReplacementForLoad(7, static_cast<uint16_t>(s0), static_cast<uint16_t>(tFrac),
                                                        static_cast<uint16_t>(lrs), static_cast<uint16_t>(lrt), b.siz,
                                                        b.fmt, b.load, b.pal, hash);
        if (replaced || rdp.isFramebufferLoad(7, static_cast<uint16_t>(s0), static_cast<uint16_t>(tFrac),
                                              static_cast<uint16_t>(lrs), static_cast<uint16_t>(lrt))) {
            s->beginS2DCommand(hash);
            rdp.setTileHash(0, hash);
            rdp.loadTile(7, static_cast<uint16_t>(s0), static_cast<uint16_t>(tFrac), static_cast<uint16_t>(lrs),
                         static_cast<uint16_t>(lrt));
            const int64_t y4 = (frmY + clipT) & ~int64_t{3};
            rdp.texRect(static_cast<int32_t>(rectX), static_cast<int32_t>(y4), static_cast<int32_t>(rectX + visW),
                        static_cast<int32_t>(y4 + visH), 0, static_cast<int16_t>(s0), static_cast<int16_t>(tFrac),
                        static_cast<int16_t>(sw), static_cast<int16_t>(sh), false);
            rdp.clearTileHash(0);
            s->endS2DCommand();
            return;
        }
        s->beginS2DCommand(hash);
        grouped = true;
    }

    const StripContext c{s, addr0, lineBytes, xBytes, imgHpx, static_cast<uint16_t>(lineWords), loadSiz};
    // The strips' coordinates count from a zero origin, and the fast-path test may have moved that
    // of tile 0.
    rdp.setTileSize(0, 0, 0, 0, 0);
    int64_t remaining = imgHpx - startLine;
    int64_t rows = visH >> 2;
    int64_t lines = loadLines - lineInLoad;
    while (rows > 0) {
        int64_t n = frameAcc >> 10;
        // At strong reduction a load may cover no whole frame row. It is skipped without touching
        // TMEM, but the image position still advances and wraps.
        if (n < 1) {
            remaining -= lines;
            if (remaining < 1) {
                const int64_t negative = remaining;
                remaining += imgHpx;
                addr = int64_t{addr0} + xBytes - negative * lineBytes;
            } else {
                addr += lines * lineBytes;
            }
        } else {
            // The fraction of a row carries over, so rounding does not pile up down the frame.
            frameAcc &= 0x3FF;
            const int64_t left = rows - n;
            if (left < 0) {
                // The last strip loads just what it shows: with 2 rows left, n = 5, scale 1024 and
                // 5 lines, -3 + 5 + 1 = 3 lines.
                lines = std::min(((left * sh) >> 10) + lines + 1, loadLines);
                n = rows;
            }
            loadStrip(c, addr, remaining, lines, bilerp, wraps);
            rdp.texRect(static_cast<int32_t>(rectX), static_cast<int32_t>(yPix << 2), static_cast<int32_t>(rectX + visW),
                        static_cast<int32_t>((yPix + n) << 2), 0, static_cast<int16_t>(s0), static_cast<int16_t>(tFrac),
                        static_cast<int16_t>(sw), static_cast<int16_t>(sh), false);
            yPix += n;
            rows = left;
        }
        frameAcc += framePerLoad;
        // Only the first strip can start inside a load; later ones begin at its first line.
        tFrac = 0;
        lines = loadLines;
    }
    if (grouped) s->endS2DCommand();
}

void s2dexReset(State* s) { s->rsp->setObjectRenderMode(0); }

// Clearing the status words makes earlier texture loads forgotten, so the test in the record
// loader starts from zero.
void s2dex2Reset(State* s) {
    s->rsp->setObjectRenderMode(0);
    std::memset(s->rsp->objectTexture, 0, sizeof(s->rsp->objectTexture));
    std::memset(s->rsp->objectStatus, 0, sizeof(s->rsp->objectStatus));
}

}  // namespace

void setupS2DEX(GBI& gbi) {
    setF3DFlags(gbi);
    gbi.resetFromTask = s2dexReset;
    // With no handler here, a microcode load inside a list keeps the object render mode; a task
    // start resets it.
    gbi.resetFromLoad = nullptr;
    auto& m = gbi.map;
    m[0x00] = extendedControl;
    m[0x01] = s2dexBgRect1Cycle;
    m[0x02] = s2dexBgRectCopy;
    m[0x06] = gbiDisplayList;
    m[0xAF] = gbiLoadUCode;
    m[0xB1] = s2dexObjRenderMode;
    m[0xB3] = gbiRDPHalf2;
    m[0xB4] = gbiRDPHalf1;
    m[0xB8] = gbiEndDisplayList;
    m[0xB9] = f3dSetOtherModeL;
    m[0xBA] = f3dSetOtherModeH;
    m[0xBC] = s2dexMoveWord;
    for (int op = 0xC1; op <= 0xC4; ++op) m[op] = s2dexObjLoadTexture;
    m[0xE4] = s2dexTexRect;
    m[0xFD] = gbiSetTextureImage;
    m[0xFE] = gbiSetDepthImage;
    m[0xFF] = gbiSetColorImage;
}

void setupS2DEX2(GBI& gbi) {
    setF3DEX2Flags(gbi);
    gbi.resetFromTask = s2dex2Reset;
    // Unlike the older table, a load within a list resets the object state too.
    gbi.resetFromLoad = s2dex2Reset;
    auto& m = gbi.map;
    for (int op = 0x05; op <= 0x08; ++op) m[op] = s2dexObjLoadTexture;
    m[0x09] = s2dexBgRect1Cycle;
    m[0x0A] = s2dexBgRectCopy;
    m[0x0B] = s2dexObjRenderMode;
    m[0xDB] = s2dex2MoveWord;
    m[0xDD] = gbiLoadUCode;
    m[0xDE] = gbiDisplayList;
    m[0xDF] = gbiEndDisplayList;
    m[0xE0] = extendedControl;
    m[0xE1] = gbiRDPHalf1;
    m[0xF1] = gbiRDPHalf2;
    m[0xE2] = f3dex2SetOtherModeL;
    m[0xE3] = f3dex2SetOtherModeH;
    m[0xEF] = f3dex2SetOtherMode;
    m[0xE4] = s2dex2TexRect;
    m[0xFD] = gbiSetTextureImage;
    m[0xFE] = gbiSetDepthImage;
    m[0xFF] = gbiSetColorImage;
}

}  // namespace dravix
