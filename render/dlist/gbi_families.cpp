// The F3DEX and F3DEX2 command tables (F3DZEX2 and L3DEX2 build on F3DEX2), and the handlers
// of depth branches, vertex modification and microcode loads they share.
#include "render/dlist/gbi_handlers.h"

#include "render/dlist/interpreter.h"
#include "render/dlist/state.h"

namespace dravix {

// Decodes the F3DEX and F3DEX2 command sets and builds their opcode tables. F3DEX keeps many F3D
// handlers and replaces vertex and triangle decoding, while F3DEX2 renumbers the opcodes and packs
// most fields anew. Vertex indices are stored doubled here, so index fields start one bit up and
// the shift halves them. Depth branches and microcode loads take a second operand from rdpHalf1,
// so an RDP-half command has to run before them. The setups for the F3DEX2 relatives start from
// setupF3DEX2 and then patch single entries.
void gbiLoadUCode(State* s, DisplayList** dl) {
    // Without an interpreter attached to the state the load is skipped and the current table stays
    // in use.
    if (s->ext.interpreter != nullptr) s->ext.interpreter->loadUCodeGBI((*dl)->w1, s->rdpHalf1, false);
}

namespace {

void gbiBranchZ(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // rdpHalf1 holds the branch target and w1 the depth to compare with. The cursor is passed
    // along so that a taken branch can redirect the walk. The index sits doubled in the low 12
    // bits, so a stored 10 tests vertex 5.
    s->rsp->branchZ(s->rdpHalf1, c->p0(1, 11), c->w1, dl);
}

void f3dzex2BranchW(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->branchW(s->rdpHalf1, c->p0(1, 7), c->w1, dl);
}

void gbiModifyVertex(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // The vertex index and the byte to change arrive as separate fields, so the division by 40
    // that f3dMoveWord needs falls away.
    s->rsp->modifyVertex(static_cast<uint16_t>(c->p0(1, 15)), static_cast<uint16_t>(c->p0(16, 8)), c->w1);
}

void f3dexVertex(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // The count is stored directly, not minus one as in F3D, and the first slot is stored doubled:
    // a byte of 6 at bit 16 starts the load at slot 3.
    s->rsp->setVertex(c->w1, c->p0(10, 6), c->p0(17, 7));
}

void f3dexTriangle2(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->drawIndexedTri(c->p0(17, 7), c->p0(9, 7), c->p0(1, 7));
    s->rsp->drawIndexedTri(c->p1(17, 7), c->p1(9, 7), c->p1(1, 7));
}

void f3dexQuad(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // The four corners fill the bytes of w1 from the top down. Both triangles share the first and
    // third corner, which splits the quad along that diagonal.
    const uint32_t a = c->p1(25, 7), b = c->p1(17, 7), cc = c->p1(9, 7), d = c->p1(1, 7);
    s->rsp->drawIndexedTri(a, b, cc);
    s->rsp->drawIndexedTri(a, cc, d);
}

void f3dexTriangle1(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->drawIndexedTri(c->p1(17, 7), c->p1(9, 7), c->p1(1, 7));
}

void f3dex2Vertex(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    const uint32_t count = c->p0(12, 8);
    // The command names the slot after the last one instead of the first. Four vertices for slots
    // 8 to 11 arrive as count 4 and end 12, and 12 - 4 gives the first slot. The subtraction is
    // unsigned and would wrap for a larger count.
    const uint32_t end = c->p0(1, 7);
    // A count above the end slot names no slot; the load is ignored.
    if (count > end) return;
    s->rsp->setVertex(c->w1, count, end - count);
}

void f3dex2Triangle1(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->drawIndexedTri(c->p0(17, 7), c->p0(9, 7), c->p0(1, 7));
}

void f3dex2Special1(State* s, DisplayList** dl) {
    const GBI* gbi = s->currentGBI();
    // Acts only for tables whose flags mark the H variant, and only when the low byte is 1;
    // otherwise the command has no effect.
    if (gbi != nullptr && gbi->flags.hVariant && (*dl)->p0(0, 8) == 1) s->rsp->computeModelViewProj();
}

void f3dex2Texture(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // Same layout as f3dTexture except for the on field, which starts at bit 1 here.
    s->rsp->setTexture(static_cast<uint8_t>(c->p0(8, 3)), static_cast<uint8_t>(c->p0(11, 3)),
                       static_cast<uint8_t>(c->p0(1, 7)), static_cast<uint16_t>(c->p1(16, 16)),
                       static_cast<uint16_t>(c->p1(0, 16)));
}

// The word gives the amount to pop in bytes, 64 per matrix, so 128 pops two and anything below 64
// pops none.
void f3dex2PopMatrix(State* s, DisplayList** dl) { s->rsp->popMatrix((*dl)->w1 >> 6); }

void f3dex2GeometryMode(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->setGeometryMode(c->p0(0, 24), c->w1);
}

void f3dex2Matrix(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // F3DEX2 stores the push flag inverted compared with F3D. The XOR turns it back, so matrix()
    // can read the flags the same way for both families.
    s->rsp->matrix(c->w1, static_cast<uint8_t>(c->p0(0, 8) ^ s->rsp->pushMask));
}

}  // namespace

void f3dex2MoveWord(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    const uint32_t index = c->p0(16, 8);
    const uint32_t offset = c->p0(0, 16);
    RSP& rsp = *s->rsp;
    switch (index) {
        case 0: rsp.insertMatrix(static_cast<uint16_t>(offset), c->w1); break;
        // Lights take 24 bytes in F3DEX2, so a word of 48 means two lights.
        case 2: rsp.setLightCount(c->w1 / 24); break;
        case 4: rsp.setClipRatioValue(static_cast<uint8_t>((offset - 4) >> 3), static_cast<int16_t>(c->w1 & 0xFFFF)); break;
        // The offset is the segment number times four and starts at bit 0 here, so reading from
        // bit 2 yields the number.
        case 6: rsp.setSegment(c->p0(2, 4), c->w1); break;
        case 8: rsp.setFog(static_cast<int16_t>(c->p1(16, 16)), static_cast<int16_t>(c->p1(0, 16))); break;
        // Both colour copies of a light fall into the same 24-byte entry: offsets 24 and 28 each
        // give light 1.
        case 10: rsp.setLightColor(static_cast<uint8_t>(offset / 24), c->w1); break;
        case 12: rsp.setModelViewProjChanged(c->w1 == 0); break;
        default: break;
    }
}

namespace {

void f3dex2MoveMem(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    RSP& rsp = *s->rsp;
    switch (c->p0(0, 8)) {
        case 8: rsp.setViewport(c->w1); break;
        case 10: {
            // The field counts in units of eight bytes and an entry is 24 bytes long. The first
            // two entries are the look-at vectors, so lights start at entry 2: a field of 3 gives
            // slot 1, a look-at, and a field of 6 gives 48 / 24 = slot 2, which is light 0.
            const uint32_t slot = ((c->p0(8, 8) * 8) & 0xFF) / 24;
            if (slot < 2)
                rsp.setLookAt(static_cast<uint8_t>(slot), c->w1);
            else
                rsp.setLight(static_cast<uint8_t>(slot - 2), c->w1);
            break;
        }
        // The whole matrix comes with one command, so nothing is skipped afterwards as in
        // f3dMoveMem.
        case 14: rsp.forceMatrix(c->w1); break;
        default: break;
    }
}

}  // namespace

namespace {
// Turns the F3DEX2 packing into the plain length and shift that the RSP setters take. The command
// stores length - 1 and 32 - shift - length. A two-bit field at bit 20 arrives as 1 and 10, and 31
// - 1 - 10 gives 20 again. The sum is signed so that an oversized pair shows up as negative and is
// held at 0 instead of wrapping.
void otherModeField(const DisplayList* c, uint32_t& length, uint32_t& shift) {
    length = c->p0(0, 8) + 1;
    const int32_t s = 31 - static_cast<int32_t>(c->p0(0, 8)) - static_cast<int32_t>(c->p0(8, 8));
    shift = s < 0 ? 0 : static_cast<uint32_t>(s);
}
}  // namespace

void f3dex2SetOtherModeL(State* s, DisplayList** dl) {
    uint32_t length, shift;
    otherModeField(*dl, length, shift);
    s->rsp->setOtherModeL(length, shift, (*dl)->w1);
}

void f3dex2SetOtherModeH(State* s, DisplayList** dl) {
    uint32_t length, shift;
    otherModeField(*dl, length, shift);
    s->rsp->setOtherModeH(length, shift, (*dl)->w1);
}

void f3dex2SetOtherMode(State* s, DisplayList** dl) { s->rsp->setOtherMode((*dl)->p0(0, 24), (*dl)->w1); }

void f3dex2Reset(State* s) { s->rsp->setClipRatio(2); }

void setupF3DEX(GBI& gbi) {
    setF3DFlags(gbi);
    gbi.resetFromTask = f3dReset;
    // Unlike plain F3D, this family also resets look-at and fog when a display list loads the
    // microcode.
    gbi.resetFromLoad = f3dReset;
    auto& m = gbi.map;
    m[0x00] = extendedControl;
    m[0x01] = f3dMatrix;
    m[0x03] = f3dMoveMem;
    m[0x04] = f3dexVertex;
    m[0x06] = gbiDisplayList;
    m[0x09] = gbiNoOperation;
    m[0xAF] = gbiLoadUCode;
    m[0xB0] = gbiBranchZ;
    m[0xB1] = f3dexTriangle2;
    m[0xB2] = gbiModifyVertex;
    m[0xB3] = gbiRDPHalf2;
    m[0xB4] = gbiRDPHalf1;
    m[0xB5] = f3dexQuad;
    m[0xB6] = f3dClearGeometryMode;
    m[0xB7] = f3dSetGeometryMode;
    m[0xB8] = gbiEndDisplayList;
    m[0xB9] = f3dSetOtherModeL;
    m[0xBA] = f3dSetOtherModeH;
    m[0xBB] = f3dTexture;
    m[0xBC] = f3dMoveWord;
    m[0xBD] = f3dPopMatrix;
    m[0xBE] = gbiNoOperation;
    m[0xBF] = f3dexTriangle1;
    m[0xC0] = gbiNoOperation;
    m[0xFD] = gbiSetTextureImage;
    m[0xFE] = gbiSetDepthImage;
    m[0xFF] = gbiSetColorImage;
}

void setupF3DEX2(GBI& gbi) {
    setF3DEX2Flags(gbi);
    gbi.resetFromTask = f3dex2Reset;
    gbi.resetFromLoad = f3dex2Reset;
    auto& m = gbi.map;
    m[0x01] = f3dex2Vertex;
    m[0x02] = gbiModifyVertex;
    m[0x03] = gbiNoOperation;
    m[0x04] = gbiBranchZ;
    m[0x05] = f3dex2Triangle1;
    m[0x06] = f3dexTriangle2;
    // A quad is encoded as two complete triangles in F3DEX2, so it shares the handler of 0x06.
    m[0x07] = f3dexTriangle2;
    m[0x08] = gbiNoOperation;
    m[0xD5] = f3dex2Special1;
    m[0xD6] = gbiNoOperation;
    m[0xD7] = f3dex2Texture;
    m[0xD8] = f3dex2PopMatrix;
    m[0xD9] = f3dex2GeometryMode;
    m[0xDA] = f3dex2Matrix;
    m[0xDB] = f3dex2MoveWord;
    m[0xDC] = f3dex2MoveMem;
    m[0xDD] = gbiLoadUCode;
    m[0xDE] = gbiDisplayList;
    m[0xDF] = gbiEndDisplayList;
    m[0xE0] = extendedControl;
    m[0xE1] = gbiRDPHalf1;
    m[0xE2] = f3dex2SetOtherModeL;
    m[0xE3] = f3dex2SetOtherModeH;
    // setupRDP fills 0xEF as well, with a handler that goes straight to the RDP; the later of the
    // two calls decides which one a table uses.
    m[0xEF] = f3dex2SetOtherMode;
    m[0xF1] = gbiRDPHalf2;
    m[0xFD] = gbiSetTextureImage;
    m[0xFE] = gbiSetDepthImage;
    m[0xFF] = gbiSetColorImage;
}

void setupF3DZEX2(GBI& gbi) {
    setupF3DEX2(gbi);
    gbi.map[0x04] = f3dzex2BranchW;
}

void setupL3DEX2(GBI& gbi) {
    setupF3DEX2(gbi);
    gbi.map[0x08] = gbiNoOperation;
}

}  // namespace dravix
