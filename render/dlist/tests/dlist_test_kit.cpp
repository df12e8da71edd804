// Test kit of the display-list emulation.
#include "render/dlist/tests/dlist_test_kit.h"

#include <cmath>

#include <xxhash.h>

namespace dravix::testkit {

// Writes guest structures and encodes commands for the display-list emulation, and sets up the
// objects that walk them. The GuestImage writers lay out the data that commands point to, while
// the enc functions pack arguments into pairs of words, with nested namespaces where opcodes or
// index scaling differ between microcodes. The Harness fills in a made-up microcode, registers its
// hashes so that it is recognised, and connects State and Interpreter to each other. Its run
// method then empties the queue, stores a list and walks it.
void GuestImage::putMatrix(uint32_t a, const float (&m)[16]) {
    for (int i = 0; i < 16; ++i) {
        // 16.16 fixed point, rounded to nearest: 1.5 becomes 0x18000. Values must lie within
        // -32768 and just under 32768 to fit.
        const auto fixed = static_cast<int32_t>(std::lround(m[i] * 65536.0));
        // All integer halves come first and all fractions 32 bytes later, 64 bytes in total. The
        // split works for negative values too: -0.5 is 0xFFFF8000, stored as 0xFFFF and 0x8000,
        // which add up to -1 + 0.5.
        putHalf(a + 2 * i, static_cast<uint16_t>(static_cast<uint32_t>(fixed) >> 16));
        putHalf(a + 32 + 2 * i, static_cast<uint16_t>(fixed & 0xFFFF));
    }
}

// One vertex takes 16 bytes, which is the stride callers have to use for arrays. Texture
// coordinates are stored as given, without scaling.
void GuestImage::putVertex(uint32_t a, int16_t x, int16_t y, int16_t z, int16_t s, int16_t t, uint8_t r, uint8_t g,
                           uint8_t b, uint8_t alpha) {
    putHalf(a, static_cast<uint16_t>(x));
    putHalf(a + 2, static_cast<uint16_t>(y));
    putHalf(a + 4, static_cast<uint16_t>(z));
    // Written out as zero so that a vertex placed over older data leaves nothing behind in this
    // halfword.
    putHalf(a + 6, 0);
    putHalf(a + 8, static_cast<uint16_t>(s));
    putHalf(a + 10, static_cast<uint16_t>(t));
    putBytes(a + 12, {r, g, b, alpha});
}

// Scale comes first and translation second, each padded to four halfwords with a zero, 16 bytes
// altogether.
void GuestImage::putViewport(uint32_t a, int16_t sx, int16_t sy, int16_t sz, int16_t tx, int16_t ty, int16_t tz) {
    const int16_t v[8] = {sx, sy, sz, 0, tx, ty, tz, 0};
    for (int i = 0; i < 8; ++i) putHalf(a + 2 * i, static_cast<uint16_t>(v[i]));
}

// A 36-byte block in which the X fields of image and frame come before the Y fields. Signed
// members go through an unsigned cast, which keeps their bit pattern.
void GuestImage::putBackground(uint32_t a, const Background& b) {
    putHalf(a + 0, b.imgX);
    putHalf(a + 2, b.imgW);
    putHalf(a + 4, static_cast<uint16_t>(b.frmX));
    putHalf(a + 6, b.frmW);
    putHalf(a + 8, b.imgY);
    putHalf(a + 10, b.imgH);
    putHalf(a + 12, static_cast<uint16_t>(b.frmY));
    putHalf(a + 14, b.frmH);
    putWord(a + 16, b.imgPtr);
    putHalf(a + 20, b.load);
    putByte(a + 22, b.fmt);
    putByte(a + 23, b.siz);
    putHalf(a + 24, b.pal);
    putHalf(a + 26, b.flip);
    putHalf(a + 28, b.scaleW);
    putHalf(a + 30, b.scaleH);
    putWord(a + 32, static_cast<uint32_t>(b.yOrig));
}

// A 24-byte block, the size to give to s2::objLoadTexture. Sizes and lines are stored raw, so the
// caller must already have them in the form that the type expects.
void GuestImage::putObjectTexture(uint32_t a, uint32_t type, uint32_t image, uint16_t tmem, uint16_t size, uint16_t line,
                                  uint16_t statusIndex, uint32_t flag, uint32_t mask) {
    putWord(a, type);
    putWord(a + 4, image);
    putHalf(a + 8, tmem);
    putHalf(a + 10, size);
    putHalf(a + 12, line);
    putHalf(a + 14, statusIndex);
    putWord(a + 16, flag);
    putWord(a + 20, mask);
}

namespace enc {
namespace {
// Widened to 32 unsigned bits before the shift; a promoted int would overflow for opcodes from
// 0x80 up.
uint32_t op(uint8_t opcode) { return uint32_t{opcode} << 24; }
// Masks before shifting, so a value too large for its field loses its high bits instead of
// damaging the next field: bits(300, 16, 8) keeps 44. Negative coordinates cast to unsigned come
// out in two's complement, -4 in 12 bits being 0xFFC. The count must stay below 32.
uint32_t bits(uint32_t v, int pos, int count) { return (v & ((1u << count) - 1)) << pos; }
}  // namespace

Command raw(uint32_t w0, uint32_t w1) { return {w0, w1}; }
Command matrix(uint32_t address, uint8_t parameters) { return {op(0x01) | bits(parameters, 16, 8), address}; }
Command moveMem(uint8_t kind, uint32_t address) { return {op(0x03) | bits(kind, 16, 8), address}; }
// The field holds the count less one, so 4 bits cover 1 to 16 vertices: 16 from slot 0 gives
// 0x04F00000. A count of 0 wraps round and is encoded like 16.
Command vertex(uint32_t address, uint32_t count, uint32_t first) {
    return {op(0x04) | bits(count - 1, 20, 4) | bits(first, 16, 4), address};
}
Command displayList(uint32_t address) { return {op(0x06), address}; }
// Bit 16 separates a branch, which does not come back, from a call, which returns to the calling
// list.
Command branchList(uint32_t address) { return {op(0x06) | (1u << 16), address}; }
Command rdpHalf2(uint32_t w1) { return {op(0xB3), w1}; }
Command rdpHalf1(uint32_t w1) { return {op(0xB4), w1}; }
// Vertex numbers are stored times ten in this encoding, so vertex 3 is written as 30. A byte has
// room for numbers up to 25.
Command quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {op(0xB5), bits(a * 10u, 24, 8) | bits(b * 10u, 16, 8) | bits(c * 10u, 8, 8) | bits(d * 10u, 0, 8)};
}
Command clearGeometryMode(uint32_t b) { return {op(0xB6), b}; }
Command setGeometryMode(uint32_t b) { return {op(0xB7), b}; }
Command endDisplayList() { return {op(0xB8), 0}; }
// Shift and length go in as they are, shift first. The ex2 version takes them the other way round
// and expects the length less one.
Command setOtherModeL(uint8_t shift, uint8_t length, uint32_t data) {
    return {op(0xB9) | bits(shift, 8, 8) | bits(length, 0, 8), data};
}
Command setOtherModeH(uint8_t shift, uint8_t length, uint32_t data) {
    return {op(0xBA) | bits(shift, 8, 8) | bits(length, 0, 8), data};
}
Command texture(uint16_t scaleS, uint16_t scaleT, uint8_t level, uint8_t tile, uint8_t on) {
    return {op(0xBB) | bits(level, 11, 3) | bits(tile, 8, 3) | bits(on, 0, 8), (uint32_t{scaleS} << 16) | scaleT};
}
// The offset sits above the index here; ex2::moveWord has the two the other way round, which is
// what s2::op2 converts between.
Command moveWord(uint8_t index, uint16_t offset, uint32_t value) {
    return {op(0xBC) | bits(offset, 8, 16) | bits(index, 0, 8), value};
}
// Table 6 holds the segment bases as words, so the offset is the segment number times four:
// segment 5 is at 0x14.
Command segment(uint8_t index, uint32_t address) { return moveWord(6, static_cast<uint16_t>(index * 4), address); }
Command popMatrix(uint32_t which) { return {op(0xBD), which}; }
Command triangle1(uint8_t a, uint8_t b, uint8_t c) {
    return {op(0xBF), bits(a * 10u, 16, 8) | bits(b * 10u, 8, 8) | bits(c * 10u, 0, 8)};
}
// Takes fields that the caller has already packed; apart from clearing the opcode byte nothing is
// scaled or checked.
Command triangle4(uint32_t w0Nibbles, uint32_t w1Bytes) { return {op(0xB1) | (w0Nibbles & 0xFFFFFF), w1Bytes}; }
// The opcode is an argument because the no-operation code depends on the microcode family.
Command noOperation(uint8_t opcode) { return {op(opcode), 0}; }

// One rectangle is three commands that must stay together in this order: the corners, then the
// start coordinates, then the steps. The last two use the base opcodes for the halves, so this
// result does not fit the wr or ex2 encodings, which number them differently.
std::vector<Command> textureRectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s,
                                      int16_t t, int16_t dsdx, int16_t dtdy, bool flip) {
    // The lower right corner goes into the first word and the upper left into the second, in
    // quarter pixels.
    const uint32_t w0 = op(flip ? 0xE5 : 0xE4) | bits(static_cast<uint32_t>(lrx), 12, 12) | bits(static_cast<uint32_t>(lry), 0, 12);
    const uint32_t w1 = bits(tile, 24, 3) | bits(static_cast<uint32_t>(ulx), 12, 12) | bits(static_cast<uint32_t>(uly), 0, 12);
    // The casts through uint16_t stop a negative t from spreading into the half that holds s: s =
    // 1 and t = -1 give 0x0001FFFF.
    return {{w0, w1},
            rdpHalf1((uint32_t{static_cast<uint16_t>(s)} << 16) | static_cast<uint16_t>(t)),
            rdpHalf2((uint32_t{static_cast<uint16_t>(dsdx)} << 16) | static_cast<uint16_t>(dtdy))};
}
Command fullSync() { return {op(0xE9), 0}; }
// There is no argument for a blue width, so the low 12 bits of the first word stay zero.
Command setKeyGB(uint8_t centerG, uint8_t scaleG, uint16_t widthG, uint8_t centerB, uint8_t scaleB) {
    return {op(0xEA) | bits(widthG, 12, 12), (uint32_t{centerG} << 24) | (uint32_t{scaleG} << 16) | (uint32_t{centerB} << 8) | scaleB};
}
Command setKeyR(uint8_t center, uint8_t scale, uint16_t width) {
    return {op(0xEB), bits(width, 16, 12) | (uint32_t{center} << 8) | scale};
}
// Six 9-bit values do not divide evenly over two words, so k2 is split, its upper 4 bits ending
// the first word and its lower 5 starting the second. For k2 = 0x155 these parts are 0xA and 0x15.
Command setConvert(uint16_t k0, uint16_t k1, uint16_t k2, uint16_t k3, uint16_t k4, uint16_t k5) {
    return {op(0xEC) | bits(k0, 13, 9) | bits(k1, 4, 9) | bits(k2 >> 5, 0, 4),
            bits(k2, 27, 5) | bits(k3, 18, 9) | bits(k4, 9, 9) | bits(k5, 0, 9)};
}
Command setScissor(uint8_t mode, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry) {
    return {op(0xED) | bits(ulx, 12, 12) | bits(uly, 0, 12), bits(mode, 24, 2) | bits(lrx, 12, 12) | bits(lry, 0, 12)};
}
Command setPrimDepth(uint16_t z, uint16_t dz) { return {op(0xEE), (uint32_t{z} << 16) | dz}; }
// The top byte of the first word belongs to the opcode, so the high mode bits are cut to 24.
Command setOtherMode(uint32_t high, uint32_t low) { return {op(0xEF) | (high & 0xFFFFFF), low}; }
namespace {
// Four commands share this layout of two 12-bit pairs and a tile number; what the last pair means
// depends on the opcode.
Command loadLike(uint8_t opcode, uint8_t tile, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    return {op(opcode) | bits(a, 12, 12) | bits(b, 0, 12), bits(tile, 24, 3) | bits(c, 12, 12) | bits(d, 0, 12)};
}
}  // namespace
Command loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) { return loadLike(0xF0, tile, uls, ult, lrs, lrt); }
Command setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) { return loadLike(0xF2, tile, uls, ult, lrs, lrt); }
// The last field, a lower edge in the other three commands, carries dxt here.
Command loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) { return loadLike(0xF3, tile, uls, ult, lrs, dxt); }
Command loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) { return loadLike(0xF4, tile, uls, ult, lrs, lrt); }
// The T settings come before the S settings, both in the argument list and in the word, which is
// easy to swap by mistake.
Command setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                uint8_t maskt, uint8_t shiftt, uint8_t cms, uint8_t masks, uint8_t shifts) {
    return {op(0xF5) | bits(fmt, 21, 3) | bits(siz, 19, 2) | bits(line, 9, 9) | bits(tmem, 0, 9),
            bits(tile, 24, 3) | bits(palette, 20, 4) | bits(cmt, 18, 2) | bits(maskt, 14, 4) | bits(shiftt, 10, 4) |
                bits(cms, 8, 2) | bits(masks, 4, 4) | bits(shifts, 0, 4)};
}
Command fillRectangle(uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry) {
    return {op(0xF6) | bits(lrx, 12, 12) | bits(lry, 0, 12), bits(ulx, 12, 12) | bits(uly, 0, 12)};
}
Command setFillColor(uint32_t color) { return {op(0xF7), color}; }
Command setFogColor(uint32_t color) { return {op(0xF8), color}; }
Command setBlendColor(uint32_t color) { return {op(0xF9), color}; }
Command setPrimColor(uint8_t minLevel, uint8_t lodFraction, uint32_t color) {
    return {op(0xFA) | bits(minLevel, 8, 5) | lodFraction, color};
}
Command setEnvColor(uint32_t color) { return {op(0xFB), color}; }
Command setCombine(uint32_t first, uint32_t second) { return {op(0xFC) | (first & 0xFFFFFF), second}; }
// The width is stored less one, so 320 becomes 0x13F. A width of 0 wraps to 0xFFF, which reads as
// 4096.
Command setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    return {op(0xFD) | bits(fmt, 21, 3) | bits(siz, 19, 2) | bits(width - 1u, 0, 12), address};
}
Command setDepthImage(uint32_t address) { return {op(0xFE), address}; }
Command setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    return {op(0xFF) | bits(fmt, 21, 3) | bits(siz, 19, 2) | bits(width - 1u, 0, 12), address};
}

namespace pd {
// Packed like the base vertex command. This family also has vertexColorBase, which gives the
// address of colours kept apart from the vertices.
Command vertex(uint32_t address, uint32_t count, uint32_t first) {
    return {op(0x04) | bits(count - 1, 20, 4) | bits(first, 16, 4), address};
}
Command vertexColorBase(uint32_t address) { return {op(0x07), address}; }
}  // namespace pd

namespace wr {
// The slot is scaled by five and the count is stored as it is, in bits 9 to 15: 4 vertices from
// slot 2 give 0x040A0800. Slots above 51 no longer fit the byte.
Command vertex(uint32_t address, uint32_t count, uint32_t first) {
    return {op(0x04) | bits(first * 5, 16, 8) | bits(count, 9, 7), address};
}
Command triangle1(uint8_t a, uint8_t b, uint8_t c) {
    return {op(0xBF), bits(a * 5u, 16, 8) | bits(b * 5u, 8, 8) | bits(c * 5u, 0, 8)};
}
Command triangle2(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
    return {op(0xB1) | bits(a * 5u, 16, 8) | bits(b * 5u, 8, 8) | bits(c * 5u, 0, 8),
            bits(d * 5u, 16, 8) | bits(e * 5u, 8, 8) | bits(f * 5u, 0, 8)};
}
Command quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {op(0xB5), bits(a * 5u, 24, 8) | bits(b * 5u, 16, 8) | bits(c * 5u, 8, 8) | bits(d * 5u, 0, 8)};
}
// 0xB3 is the first half here but the second half in the base encoding, so the two pairs must not
// be mixed.
Command rdpHalf1(uint32_t w1) { return {op(0xB3), w1}; }
Command rdpHalf2(uint32_t w1) { return {op(0xB2), w1}; }
}  // namespace wr

namespace ex {
// Slots are scaled by two, as in the rest of this namespace, and the count has 6 bits starting at
// bit 10, which allows up to 63.
Command vertex(uint32_t address, uint32_t count, uint32_t first) {
    return {op(0x04) | bits(first * 2, 16, 8) | bits(count, 10, 6), address};
}
Command loadUCode(uint32_t textAddress) { return {op(0xAF), textAddress}; }
// The slot goes into the low 12 bits and bits 12 to 23 stay zero. The second word is the depth to
// compare with.
Command branchZ(uint32_t slot, uint32_t depth) { return {op(0xB0) | bits(slot * 2, 0, 12), depth}; }
Command triangle2(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
    return {op(0xB1) | bits(a * 2u, 16, 8) | bits(b * 2u, 8, 8) | bits(c * 2u, 0, 8),
            bits(d * 2u, 16, 8) | bits(e * 2u, 8, 8) | bits(f * 2u, 0, 8)};
}
// The attribute byte selects which part of a vertex already loaded is replaced by the value.
Command modifyVertex(uint16_t slot, uint8_t attribute, uint32_t value) {
    return {op(0xB2) | bits(attribute, 16, 8) | bits(slot * 2u, 0, 16), value};
}
Command quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {op(0xB5), bits(a * 2u, 24, 8) | bits(b * 2u, 16, 8) | bits(c * 2u, 8, 8) | bits(d * 2u, 0, 8)};
}
Command triangle1(uint8_t a, uint8_t b, uint8_t c) {
    return {op(0xBF), bits(a * 2u, 16, 8) | bits(b * 2u, 8, 8) | bits(c * 2u, 0, 8)};
}
}  // namespace ex

namespace ex2 {
// The third argument is the slot after the last vertex, not the first slot as in the other vertex
// functions. Loading 4 vertices from slot 0 takes endSlot 4 and gives 0x01004008.
Command vertex(uint32_t address, uint32_t count, uint32_t endSlot) {
    return {op(0x01) | bits(count, 12, 8) | bits(endSlot * 2, 0, 8), address};
}
Command modifyVertex(uint16_t slot, uint8_t attribute, uint32_t value) {
    return {op(0x02) | bits(attribute, 16, 8) | bits(slot * 2u, 0, 16), value};
}
Command branchZ(uint32_t slot, uint32_t depth) { return {op(0x04) | bits(slot * 2, 0, 12), depth}; }
// Shares opcode 0x04 with branchZ, so the loaded microcode decides which of the two tests is
// meant.
Command branchW(uint32_t slot, uint32_t w) { return {op(0x04) | bits(slot * 2, 0, 8), w}; }
// The indices are in the first word and the second stays zero, the reverse of the base and ex
// versions.
Command triangle1(uint8_t a, uint8_t b, uint8_t c) {
    return {op(0x05) | bits(a * 2u, 16, 8) | bits(b * 2u, 8, 8) | bits(c * 2u, 0, 8), 0};
}
Command triangle2(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
    Command t = ex::triangle2(a, b, c, d, e, f);
    // The six indices are packed just as in ex, so replacing the opcode byte is enough.
    t.w0 = (t.w0 & 0xFFFFFF) | op(0x06);
    return t;
}
// A quad is given as two full triangles with six indices, unlike the four corners that the other
// encodings take.
Command quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
    Command t = ex::triangle2(a, b, c, d, e, f);
    t.w0 = (t.w0 & 0xFFFFFF) | op(0x07);
    return t;
}
Command special1(uint8_t kind) { return {op(0xD5) | kind, 0}; }
// The on field starts at bit 1, so on = 1 is stored as 2; the base version has it at bit 0.
Command texture(uint16_t scaleS, uint16_t scaleT, uint8_t level, uint8_t tile, uint8_t on) {
    return {op(0xD7) | bits(level, 11, 3) | bits(tile, 8, 3) | bits(on, 1, 7), (uint32_t{scaleS} << 16) | scaleT};
}
// The second word is an amount in bytes instead of a selector. A matrix takes 64 bytes, so 64 pops
// one.
Command popMatrix(uint32_t bytes) { return {op(0xD8) | 0x380002, bytes}; }
// One command does both clearing and setting: bits missing from keepMask are cleared, then setBits
// are added. A mask of 0xFFFFFF clears nothing.
Command geometryMode(uint32_t keepMask, uint32_t setBits) { return {op(0xD9) | (keepMask & 0xFFFFFF), setBits}; }
// The parameters go in exactly as given, so callers pass the byte in the form this microcode
// reads.
Command matrix(uint32_t address, uint8_t parameters) { return {op(0xDA) | 0x380000 | parameters, address}; }
Command moveWord(uint8_t index, uint16_t offset, uint32_t value) { return {op(0xDB) | bits(index, 16, 8) | offset, value}; }
// The offset is given in units of 8 bytes, so a byte offset of 16 is passed as 2.
Command moveMem(uint8_t kind, uint8_t offsetDiv8, uint32_t address) {
    return {op(0xDC) | bits(offsetDiv8, 8, 8) | kind, address};
}
Command loadUCode(uint32_t textAddress) { return {op(0xDD), textAddress}; }
Command displayList(uint32_t address) { return {op(0xDE), address}; }
Command branchList(uint32_t address) { return {op(0xDE) | (1u << 16), address}; }
Command endDisplayList() { return {op(0xDF), 0}; }
Command rdpHalf1(uint32_t w1) { return {op(0xE1), w1}; }
Command rdpHalf2(uint32_t w1) { return {op(0xF1), w1}; }
Command setOtherModeL(uint8_t lengthMinusOne, uint8_t shiftField, uint32_t data) {
    return {op(0xE2) | bits(shiftField, 8, 8) | lengthMinusOne, data};
}
Command setOtherModeH(uint8_t lengthMinusOne, uint8_t shiftField, uint32_t data) {
    return {op(0xE3) | bits(shiftField, 8, 8) | lengthMinusOne, data};
}
Command setOtherMode(uint32_t high, uint32_t low) { return {op(0xEF) | (high & 0xFFFFFF), low}; }
Command noOperation() { return {op(0xE0), 0}; }
}  // namespace ex2

namespace s2 {
Command bgRect1Cycle(uint32_t address) { return {op(0x01), address}; }
Command bgRectCopy(uint32_t address) { return {op(0x02), address}; }
Command objRenderMode(uint32_t mode) { return {op(0xB1), mode}; }
// Stores the size less one, so the 24 bytes written by putObjectTexture are encoded as 23.
Command objLoadTexture(uint32_t address, uint8_t bytes) { return {op(0xC1) | static_cast<uint8_t>(bytes - 1), address}; }
Command moveWord(uint8_t index, uint16_t offset, uint32_t value) { return enc::moveWord(index, offset, value); }
// Converts a command from the first s2 encoding to the second. Pass it commands in the first
// encoding: one that already has opcode 0xDB would get its fields rearranged as well.
Command op2(Command c) {
    uint8_t opcode = static_cast<uint8_t>(c.w0 >> 24);
    switch (opcode) {
        case 0x01: opcode = 0x09; break;
        case 0x02: opcode = 0x0A; break;
        case 0xB1: opcode = 0x0B; break;
        case 0xC1: opcode = 0x05; break;
        case 0xBC: opcode = 0xDB; break;
        default: break;
    }
    // Move-word changes its layout along with its opcode, since index and offset trade places:
    // 0xBC001406 becomes 0xDB060014.
    if (opcode == 0xDB) return {op(0xDB) | bits(c.w0 & 0xFF, 16, 8) | ((c.w0 >> 8) & 0xFFFF), c.w1};
    return {(c.w0 & 0xFFFFFF) | op(opcode), c.w1};
}
}  // namespace s2

namespace ext {
namespace {
// Masks both halves, so a negative low half does not spill over: -1 and 5 give 0xFFFF0005.
uint32_t pack16(int32_t h, int32_t l) { return (static_cast<uint32_t>(h & 0xFFFF) << 16) | static_cast<uint32_t>(l & 0xFFFF); }
}  // namespace
// The signature in the low 24 bits sets this apart from an ordinary no-operation with the same
// opcode. The second word has 4 bits for the kind and 28 for the argument.
Command control(uint8_t noOperationOpcode, uint8_t kind, uint32_t argument) {
    return {op(noOperationOpcode) | kSignature, (uint32_t{kind} << 28) | (argument & 0x0FFFFFFF)};
}
// Header of an extended command, with the index in the low 24 bits. Where the functions below add
// further pairs, those are raw data without an opcode and must directly follow their header.
Command command(uint8_t hookOpcode, uint32_t index, uint32_t w1) { return {op(hookOpcode) | (index & 0xFFFFFF), w1}; }
// The tile takes the lowest 3 bits, so the two 12-bit origins start at bits 3 and 15, whereas
// fillRect has them at 0 and 12.
std::vector<Command> texRect(uint8_t hook, int16_t ulx, int16_t uly, int16_t lrx, int16_t lry, uint8_t tile,
                             uint16_t leftOrigin, uint16_t rightOrigin, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy) {
    return {command(hook, 2, bits(tile, 0, 3) | bits(leftOrigin, 3, 12) | bits(rightOrigin, 15, 12)),
            {pack16(ulx, uly), pack16(lrx, lry)},
            {pack16(s, t), pack16(dsdx, dtdy)}};
}
std::vector<Command> fillRect(uint8_t hook, int16_t ulx, int16_t uly, int16_t lrx, int16_t lry, uint16_t leftOrigin,
                              uint16_t rightOrigin) {
    return {command(hook, 3, bits(leftOrigin, 0, 12) | bits(rightOrigin, 12, 12)), {pack16(ulx, uly), pack16(lrx, lry)}};
}
// The data pair has zero in its first word and the guest address in its second; vertexExtended and
// matrixFloat use the same arrangement.
std::vector<Command> viewport(uint8_t hook, uint16_t origin, uint32_t address) {
    return {command(hook, 4, bits(origin, 0, 12)), {0, address}};
}
// Two mode bits come first and push the origins to bits 2 and 14.
std::vector<Command> scissor(uint8_t hook, uint8_t mode, int16_t ulx, int16_t uly, int16_t lrx, int16_t lry,
                             uint16_t leftOrigin, uint16_t rightOrigin) {
    return {command(hook, 5, bits(mode, 0, 2) | bits(leftOrigin, 2, 12) | bits(rightOrigin, 14, 12)),
            {pack16(ulx, uly), pack16(lrx, lry)}};
}
std::vector<Command> rectAlign(uint8_t hook, uint16_t leftOrigin, uint16_t rightOrigin, int16_t ulx, int16_t uly,
                               int16_t lrx, int16_t lry) {
    return {command(hook, 6, bits(leftOrigin, 0, 12) | bits(rightOrigin, 12, 12)), {pack16(ulx, uly), pack16(lrx, lry)}};
}
std::vector<Command> viewportAlign(uint8_t hook, uint16_t origin, int16_t dx, int16_t dy) {
    return {command(hook, 7, bits(origin, 0, 12)), {pack16(dx, dy), 0}};
}
std::vector<Command> scissorAlign(uint8_t hook, uint16_t leftOrigin, uint16_t rightOrigin, int16_t ulx, int16_t uly,
                                  int16_t lrx, int16_t lry, uint16_t xMin, uint16_t yMin, uint16_t xMax, uint16_t yMax) {
    return {command(hook, 8, bits(leftOrigin, 0, 12) | bits(rightOrigin, 12, 12)),
            {pack16(ulx, uly), pack16(lrx, lry)},
            {pack16(xMin, yMin), pack16(xMax, yMax)}};
}
// Creating and editing share one layout and differ in the command index alone, 12 against 19.
std::vector<Command> transformGroup(uint8_t hook, uint32_t id, uint32_t settingsWord, bool edit) {
    return {command(hook, edit ? 19 : 12, id), {settingsWord, 0}};
}
std::vector<Command> vertexExtended(uint8_t hook, uint32_t address, uint8_t count, uint8_t first) {
    return {command(hook, 20, (uint32_t{count} << 8) | first), {0, address}};
}
std::vector<Command> matrixFloat(uint8_t hook, uint8_t parameters, uint32_t address) {
    return {command(hook, 48, parameters), {0, address}};
}
// Bit 0 switches the extension on or off and the slot follows in 4 bits, so slots 0 to 15 are
// possible.
std::vector<Command> vertexExtension(uint8_t hook, bool enable, uint8_t slot, uint32_t table, uint32_t base) {
    return {command(hook, 49, (enable ? 1u : 0u) | bits(slot, 1, 4)), {table, base}};
}
}  // namespace ext
}  // namespace enc

// Builds an entry that matches the bytes at this address as they are now. Changing them afterwards
// breaks the match, and the range must lie inside the image because it is not checked here.
GBISegment segmentFor(const GuestImage& image, uint32_t address, uint32_t size, std::vector<int> candidates) {
    GBISegment s;
    s.size = size;
    s.known = true;
    // The cast is there to reach data() through a const reference; the bytes are read and not
    // changed.
    s.hash = XXH3_64bits(const_cast<GuestImage&>(image).data() + address, size);
    for (int i : candidates) s.candidates.push_back(&gbiDescriptors()[i]);
    return s;
}

// Leaves hash and known at their defaults, which gives an entry that has a size and candidates but
// no contents to compare with.
GBISegment unknownSegment(uint32_t size, std::vector<int> candidates) {
    GBISegment s;
    s.size = size;
    for (int i : candidates) s.candidates.push_back(&gbiDescriptors()[i]);
    return s;
}

Harness::Harness(int descriptor) {
    // Synthetic microcode: distinct text and data bytes, recognised as the given descriptor.
    for (uint32_t i = 0; i < 0x1408; ++i) image.putByte(kText + i, static_cast<uint8_t>(i * 7 + 1));
    // Factor and offset differ from those of the text bytes, so the two areas do not hold the same
    // pattern. Both must be filled before the entries below are hashed.
    for (uint32_t i = 0; i < 0x800; ++i) image.putByte(kData + i, static_cast<uint8_t>(i * 13 + 5));
    std::vector<GBISegment> text{segmentFor(image, kText, 0x1408, {descriptor})};
    std::vector<GBISegment> data{segmentFor(image, kData, 0x800, {descriptor})};
    state = std::make_unique<State>(image.data(), image.size(), &mi, nullptr);
    interpreter = std::make_unique<Interpreter>(GBIManager(std::move(text), std::move(data)));
    // State and Interpreter point at each other, so both are created first and then connected,
    // this way here and the other way through ext.
    interpreter->setState(state.get());
    StateExt ext;
    ext.interpreter = interpreter.get();
    ext.textureCache = &textures;
    ext.workloadQueue = &queue;
    ext.rendererFlags = &flags;
    ext.presentationSettings = &presentation;
    ext.userConfig = &config;
    state->setup(ext);
    // Display-processor commands have a table of their own, which is set once here and does not
    // depend on the microcode loaded below.
    state->rdp->setGBI(interpreter->gbiManager.getRDPGBI());
    state->rsp->reset();
    // Comes last, since it needs the State connected and the RSP reset. The entries made above let
    // this search succeed.
    interpreter->loadUCodeGBI(kText, kData, true);
}

// A negative result means that the queue is empty. Workloads taken out are released unprocessed,
// so that a later walk finds free ones.
void Harness::drain() {
    for (int32_t taken = queue.tryTakeWorkload(); taken >= 0; taken = queue.tryTakeWorkload()) queue.releaseWorkload(taken);
}

// Neither the RSP nor the microcode is reset, so state set by one run carries over into the next.
// A second list at the same address overwrites the first.
void Harness::run(const std::vector<Command>& commands, uint32_t address) {
    drain();
    image.putCommands(address, commands);
    interpreter->processDisplayLists(address, reinterpret_cast<DisplayList*>(image.data() + address));
}

static constexpr float kSyntheticIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Builds a frame with fixed totals: 1500 vertices, 2000 triangles, 200 colour changes and 10
// rectangles. With the setup commands, 47 matrix loads and the end command this comes to 2376
// commands. The data is written to the image here, so the list must be walked on that same image.
std::vector<Command> syntheticFrame(GuestImage& image) {
    constexpr uint32_t kMatrix = 0x180000, kViewport = 0x180100, kVertices = 0x190000;
    image.putMatrix(kMatrix, kSyntheticIdentity);
    // In quarter pixels, a scale and a centre of 640 by 480 span 0 to 320 across and 0 to 240
    // down.
    image.putViewport(kViewport, 640, 480, 0x1FF, 640, 480, 0x1FF);
    // A flat 4 by 4 grid in white: vertex 6 is at x = 2, y = 1.
    for (uint32_t i = 0; i < 16; ++i)
        image.putVertex(kVertices + i * 16, static_cast<int16_t>(i % 4), static_cast<int16_t>(i / 4), 0, 0, 0, 255, 255,
                          255, 255);
    // setColorImage has to stay first, since a benchmark inserts its scissor directly behind it.
    // Parameter 0x03 loads the projection matrix and 0x02 in the loop loads the modelview one.
    std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0, 0),
                              enc::matrix(kMatrix, 0x03), enc::moveMem(0x80, kViewport)};
    int triangles = 0, vertices = 0, states = 0, matrices = 0, rects = 0;
    // The vertex total alone ends the loop, after 94 rounds; the other totals are limits checked
    // inside it.
    for (int load = 0; vertices < 1500; ++load) {
        if (matrices < 60 && load % 2 == 0) {
            list.push_back(enc::matrix(kMatrix, 0x02));
            ++matrices;
        }
        // 93 rounds load 16 vertices each, which makes 1488, and the last one loads the remaining
        // 12. Its triangles still reach slots 12 to 15, which keep the vertices of the round
        // before.
        const uint32_t count = std::min(16, 1500 - vertices);
        list.push_back(enc::vertex(kVertices, count, 0));
        vertices += static_cast<int>(count);
        // The remainder by 14 keeps the highest index at 13 + 2 = 15, the last slot loaded.
        for (int t = 0; t < 21 && triangles < 2000; ++t, ++triangles)
            list.push_back(enc::triangle1(static_cast<uint8_t>(t % 14), static_cast<uint8_t>(t % 14 + 1),
                                          static_cast<uint8_t>(t % 14 + 2)));
        for (int s = 0; s < 3 && states < 200; ++s, ++states)
            list.push_back(enc::setPrimColor(0, 0, static_cast<uint32_t>(states) * 0x01010101u));
        // Rounds 0, 9, 18 and so on up to 81 add one rectangle each, after which the limit of 10
        // is reached. Steps of 0x400 are 1.0 in 5.10 fixed point.
        if (rects < 10 && load % 9 == 0) {
            for (const Command& c : enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, 0x400, 0x400)) list.push_back(c);
            ++rects;
        }
    }
    // 94 rounds of 21 triangles make 1974, so 26 are added here. The colour changes are already
    // complete by then.
    while (triangles < 2000) {
        list.push_back(enc::triangle1(0, 1, 2));
        ++triangles;
    }
    while (states < 200) list.push_back(enc::setPrimColor(0, 0, static_cast<uint32_t>(states++)));
    list.push_back(enc::endDisplayList());
    return list;
}

}  // namespace dravix::testkit
