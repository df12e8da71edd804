// The F3D command tables and the handlers later families reuse: calls and ends of lists, the
// RDP-half words, segmented image commands, move-word and move-memory.
#include "render/dlist/gbi_handlers.h"

#include "render/dlist/state.h"

namespace dravix {

// Decodes F3D commands and fills the opcode tables that select a decoder. A handler gets the
// shared state and a pointer to the cursor, takes bit fields out of the command's two words and
// passes them to the signal processor model in s->rsp. Most leave the cursor alone; calls, ends of
// lists and the forced matrix move it, and a null cursor ends the walk. The two half words are
// only stored in the state for later commands. The variant tables run setupF3D first and then
// replace entries, so that order has to stay.
void gbiNoOperation(State*, DisplayList**) {}

void gbiDisplayList(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // Bit 16 clear marks a call, which pushes the cursor for gbiEndDisplayList to pop; bit 16 set
    // is a plain branch and leaves the return stack as it is. If the push fails, the target is not
    // entered and the walk ends.
    if (c->p0(16, 1) == 0 && !s->pushReturnAddress(*dl)) {
        *dl = nullptr;
        return;
    }
    // A target outside the image ends the walk.
    *dl = s->branchCursor(s->rsp->fromSegmentedMasked(c->w1));
}

void gbiEndDisplayList(State* s, DisplayList** dl) { *dl = s->popReturnAddress(); }

// The word waits in the state until a depth branch or microcode load of the F3DEX families reads
// it, so this command has to come before them in the list.
void gbiRDPHalf1(State* s, DisplayList** dl) { s->rdpHalf1 = (*dl)->w1; }
void gbiRDPHalf2(State* s, DisplayList** dl) { s->rdpHalf2 = (*dl)->w1; }

void gbiSetTextureImage(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // The low 12 bits hold the width minus one, so a stored 319 becomes 320 and a width of zero
    // cannot be expressed. The address goes through the RSP because it may be segmented.
    s->rsp->setTextureImage(static_cast<uint8_t>(c->p0(21, 3)), static_cast<uint8_t>(c->p0(19, 2)),
                            static_cast<uint16_t>(c->p0(0, 12) + 1), c->w1);
}

void gbiSetDepthImage(State* s, DisplayList** dl) { s->rsp->setDepthImage((*dl)->w1); }

void gbiSetColorImage(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->setColorImage(static_cast<uint8_t>(c->p0(21, 3)), static_cast<uint8_t>(c->p0(19, 2)),
                          static_cast<uint16_t>(c->p0(0, 12) + 1), c->w1);
}

void f3dMatrix(State* s, DisplayList** dl) { s->rsp->matrix((*dl)->w1, static_cast<uint8_t>((*dl)->p0(16, 8))); }

void f3dMoveMem(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    const uint32_t kind = c->p0(16, 8);
    RSP& rsp = *s->rsp;
    switch (kind) {
        case 0x80: rsp.setViewport(c->w1); break;
        // The two look-at kinds run against the slot numbers: 0x82 fills slot 1 and 0x84 fills
        // slot 0.
        case 0x82: rsp.setLookAt(1, c->w1); break;
        case 0x84: rsp.setLookAt(0, c->w1); break;
        case 0x86: case 0x88: case 0x8A: case 0x8C: case 0x8E: case 0x90: case 0x92: case 0x94:
            // Light kinds rise in steps of two from 0x86, so 0x8A gives (0x8A - 0x86) / 2 = light
            // 2, and 0x94 gives light 7.
            rsp.setLight(static_cast<uint8_t>((kind - 0x86) / 2), c->w1);
            break;
        case 0x9E:
            rsp.forceMatrix(c->w1);
            // A forced matrix is sent as four move-memory commands. The first one's address serves
            // for the whole matrix, so the other three are skipped; the null test stops the skip
            // if the list ends early.
            for (int i = 0; i < 3 && *dl != nullptr; ++i) s->nextCommand(dl);
            break;
        default: break;
    }
}

void f3dVertex(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // The count is stored minus one, so the 4-bit field covers 1 to 16 vertices. The next four
    // bits give the first slot to fill.
    s->rsp->setVertex(c->w1, c->p0(20, 4) + 1, c->p0(16, 4));
}

void f3dQuad(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // F3D stores vertex indices multiplied by ten, so a byte of 30 names vertex 3. The quad is
    // then split into a fan around its first corner, which keeps the winding of both halves equal.
    const uint32_t a = c->p1(24, 8) / 10, b = c->p1(16, 8) / 10, cc = c->p1(8, 8) / 10, d = c->p1(0, 8) / 10;
    s->rsp->drawIndexedTri(a, b, cc);
    s->rsp->drawIndexedTri(a, cc, d);
}

void f3dClearGeometryMode(State* s, DisplayList** dl) { s->rsp->clearGeometryModeBits((*dl)->w1); }
void f3dSetGeometryMode(State* s, DisplayList** dl) { s->rsp->setGeometryModeBits((*dl)->w1); }
void f3dSetOtherModeL(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // The length and shift of the changed field are stored as they are here; F3DEX2 packs them
    // differently and needs otherModeField.
    s->rsp->setOtherModeL(c->p0(0, 8), c->p0(8, 8), c->w1);
}
void f3dSetOtherModeH(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->setOtherModeH(c->p0(0, 8), c->p0(8, 8), c->w1);
}
void f3dTexture(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->setTexture(static_cast<uint8_t>(c->p0(8, 3)), static_cast<uint8_t>(c->p0(11, 3)),
                       static_cast<uint8_t>(c->p0(0, 8)), static_cast<uint16_t>(c->p1(16, 16)),
                       static_cast<uint16_t>(c->p1(0, 16)));
}

void f3dMoveWord(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    const uint32_t index = c->p0(0, 8);
    const uint32_t offset = c->p0(8, 16);
    RSP& rsp = *s->rsp;
    switch (index) {
        // The word encodes 32 * (lights + 1) with a high bit set. For 0x80000060 the shift gives
        // 0x4000003, minus one is 0x4000002, and the mask drops the high bits to leave 2 lights.
        case 2: rsp.setLightCount(((c->w1 >> 5) - 1) & 0xFF); break;
        // Clip ratio words lie eight bytes apart starting at offset 4, so offsets 4, 12, 20 and 28
        // become 0, 1, 2 and 3.
        case 4: rsp.setClipRatioValue(static_cast<uint8_t>((offset - 4) >> 3), static_cast<int16_t>(c->w1 & 0xFFFF)); break;
        // The offset field starts at bit 8 and holds the segment number times four, so reading
        // from bit 10 divides it: offset 0x18 selects segment 6.
        case 6: rsp.setSegment(c->p0(10, 4), c->w1); break;
        case 8: rsp.setFog(static_cast<int16_t>(c->p1(16, 16)), static_cast<int16_t>(c->p1(0, 16))); break;
        // Lights are 32 bytes apart, so offsets 0x20 and 0x24, the two copies of one colour, both
        // select light 1.
        case 10: rsp.setLightColor(static_cast<uint8_t>(offset >> 5), c->w1); break;
        // A vertex takes 40 bytes in this layout, so offset 96 splits into vertex 2 and byte 16
        // within it.
        case 12: rsp.modifyVertex(static_cast<uint16_t>(offset / 40), static_cast<uint16_t>(offset % 40), c->w1); break;
        default: break;
    }
}

void f3dPopMatrix(State* s, DisplayList** dl) {
    // A nonzero word pops nothing, and a single command never pops more than one matrix.
    if ((*dl)->w1 == 0) s->rsp->popMatrix(1);
}

namespace {

void f3dTriangle1(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->drawIndexedTri(c->p1(16, 8) / 10, c->p1(8, 8) / 10, c->p1(0, 8) / 10);
}

void f3dTriangle4(State* s, DisplayList** dl) {
    uint32_t w1 = (*dl)->w1;
    uint32_t w0 = (*dl)->w0;
    // Each round takes two indices from the low byte of w1 and the third from the low nibble of
    // w0. With w1 = 0x4310 and w0 ending in 0x52 it draws (0, 1, 2) and then (3, 4, 5). The loop
    // ends once the rest of w1 is zero, so unused trailing slots draw nothing, and four rounds are
    // the maximum.
    while (w1 != 0) {
        s->rsp->drawIndexedTri(w1 & 0xF, (w1 >> 4) & 0xF, w0 & 0xF);
        w1 >>= 8;
        w0 >>= 4;
    }
}

void f3dpdVertex(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->setVertexPD(c->w1, c->p0(20, 4) + 1, c->p0(16, 4));
}

void f3dpdVertexColorBase(State* s, DisplayList** dl) { s->rsp->setVertexColorBase((*dl)->w1); }

void f3dwrVertex(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    // This variant multiplies indices by five instead of ten and stores the count directly,
    // without the minus one of f3dVertex.
    s->rsp->setVertex(c->w1, c->p0(9, 7), c->p0(16, 8) / 5);
}

void f3dwrTriangle1(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->drawIndexedTri(c->p1(16, 8) / 5, c->p1(8, 8) / 5, c->p1(0, 8) / 5);
}

void f3dwrTriangle2(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    s->rsp->drawIndexedTri(c->p0(16, 8) / 5, c->p0(8, 8) / 5, c->p0(0, 8) / 5);
    s->rsp->drawIndexedTri(c->p1(16, 8) / 5, c->p1(8, 8) / 5, c->p1(0, 8) / 5);
}

void f3dwrQuad(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    const uint32_t a = c->p1(24, 8) / 5, b = c->p1(16, 8) / 5, cc = c->p1(8, 8) / 5, d = c->p1(0, 8) / 5;
    s->rsp->drawIndexedTri(a, b, cc);
    s->rsp->drawIndexedTri(a, cc, d);
}

}  // namespace

void f3dReset(State* s) {
    s->rsp->setLookAtVectors(float3(0, 1, 0), float3(1, 0, 0));
    // These are the values a fog move-word of 0x01000000 would set: 256 from the upper half and 0
    // from the lower.
    s->rsp->setFog(256, 0);
}

void setupF3D(GBI& gbi) {
    // setupRDP in display-list layout also writes 0x00 and 0xFD to 0xFF. Whichever of the two runs
    // last on a table decides these entries, and only the ones set here go through the RSP.
    setF3DFlags(gbi);
    gbi.resetFromTask = f3dReset;
    gbi.resetFromLoad = nullptr;
    auto& m = gbi.map;
    m[0x00] = extendedControl;
    m[0x01] = f3dMatrix;
    m[0x03] = f3dMoveMem;
    m[0x04] = f3dVertex;
    m[0x06] = gbiDisplayList;
    m[0x09] = gbiNoOperation;
    m[0xB3] = gbiRDPHalf2;
    m[0xB4] = gbiRDPHalf1;
    m[0xB5] = f3dQuad;
    m[0xB6] = f3dClearGeometryMode;
    m[0xB7] = f3dSetGeometryMode;
    m[0xB8] = gbiEndDisplayList;
    m[0xB9] = f3dSetOtherModeL;
    m[0xBA] = f3dSetOtherModeH;
    m[0xBB] = f3dTexture;
    m[0xBC] = f3dMoveWord;
    m[0xBD] = f3dPopMatrix;
    m[0xBE] = gbiNoOperation;
    m[0xBF] = f3dTriangle1;
    m[0xC0] = gbiNoOperation;
    m[0xFD] = gbiSetTextureImage;
    m[0xFE] = gbiSetDepthImage;
    m[0xFF] = gbiSetColorImage;
}

void setupF3DGE007(GBI& gbi) {
    setupF3D(gbi);
    gbi.map[0xB1] = f3dTriangle4;
    gbi.map[0xBD] = f3dMoveWord;
}

void setupF3DPD(GBI& gbi) {
    setupF3D(gbi);
    gbi.map[0x04] = f3dpdVertex;
    gbi.map[0x07] = f3dpdVertexColorBase;
    gbi.map[0xB1] = f3dTriangle4;
}

void setupF3DWaveRace(GBI& gbi) {
    setupF3D(gbi);
    // The half-word commands sit one opcode lower in this variant, so 0xB4 loses the handler it
    // got from setupF3D.
    gbi.map[0xB4] = nullptr;
    gbi.map[0xB3] = gbiRDPHalf1;
    gbi.map[0xB2] = gbiRDPHalf2;
    gbi.map[0x04] = f3dwrVertex;
    gbi.map[0xBF] = f3dwrTriangle1;
    gbi.map[0xB1] = f3dwrTriangle2;
    gbi.map[0xB5] = f3dwrQuad;
}

}  // namespace dravix
