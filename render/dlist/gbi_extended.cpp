// The renderer's extended commands: the control command behind the signature 0x445258 and the
// 52 commands reached through the interpreter's hook opcode.
#include <array>
#include <cstring>

#include "render/dlist/gbi_handlers.h"
#include "render/dlist/state.h"

namespace dravix {

namespace {

// Compared with the low 24 bits of a control command's first word; the top byte is the opcode and
// takes no part.
constexpr uint32_t kSignature = 0x445258;
constexpr size_t kExtendedCount = 52;

// Empty until setupExtendedGBI() runs. Until then its slots are null, and the dispatcher passes
// over the command.
std::array<GBIFunction, kExtendedCount> extendedFunctions{};

// Halves of a word are read as signed 16-bit numbers, so coordinates and offsets may be negative:
// 0xFFF00010 gives -16 from hi() and 16 from lo().
int32_t hi(uint32_t w) { return static_cast<int16_t>(w >> 16); }
int32_t lo(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

// Sets the origins alone; offsets and bounds keep the defaults of ExtendedAlignment unless the
// caller fills them in.
ExtendedAlignment withOrigins(uint32_t left, uint32_t right) {
    ExtendedAlignment r;
    r.leftOrigin = static_cast<uint16_t>(left);
    r.rightOrigin = static_cast<uint16_t>(right);
    return r;
}

// Reads the next word of a multi-word command; null ends the walk.
const DisplayList* next(State* s, DisplayList** dl) { return s->nextCommand(dl); }

// Takes up command numbers 0 and 1, so that the later handlers sit at their own numbers.
void extNothing(State*, DisplayList**) {}

// Takes three commands from the list. The first word's parameters are copied before next(), which
// is handed the cursor itself. The tile is in bits 0 to 2, the left origin in 3 to 14 and the
// right origin in 15 to 26. With w1 = 0x80 the left origin is 0x10 and flip is 1 at the same time.
// If the list ends early, nothing is drawn.
void extTexRect(State* s, DisplayList** dl) {
    const uint32_t w1 = (*dl)->w1;
    const DisplayList* corners = next(s, dl);
    if (corners == nullptr) return;
    const DisplayList* coords = next(s, dl);
    if (coords == nullptr) return;
    // The flip bit lies inside the left-origin field, as the command format has it.
    s->rdp->texRectExtended(hi(corners->w0), lo(corners->w0), hi(corners->w1), lo(corners->w1),
                            static_cast<uint8_t>(w1 & 7), static_cast<int16_t>(hi(coords->w0)),
                            static_cast<int16_t>(lo(coords->w0)), static_cast<int16_t>(hi(coords->w1)),
                            static_cast<int16_t>(lo(coords->w1)), (w1 >> 7) & 1,
                            withOrigins((w1 >> 3) & 0xFFF, (w1 >> 15) & 0xFFF));
}

void extFillRect(State* s, DisplayList** dl) {
    const uint32_t w1 = (*dl)->w1;
    const DisplayList* corners = next(s, dl);
    if (corners == nullptr) return;
    s->rdp->fillRectExtended(hi(corners->w0), lo(corners->w0), hi(corners->w1), lo(corners->w1),
                             withOrigins(w1 & 0xFFF, (w1 >> 12) & 0xFFF));
}

void extViewport(State* s, DisplayList** dl) {
    const uint32_t w1 = (*dl)->w1;
    const DisplayList* address = next(s, dl);
    if (address == nullptr) return;
    s->rsp->setViewportExtended(address->w1, static_cast<uint16_t>(w1 & 0xFFF), 0, 0);
}

// The mode takes the two lowest bits, which moves the origins up to bits 2 and 14, where the fill
// rectangle has them at 0 and 12.
void extScissor(State* s, DisplayList** dl) {
    const uint32_t w1 = (*dl)->w1;
    const DisplayList* corners = next(s, dl);
    if (corners == nullptr) return;
    s->rdp->setScissorExtended(static_cast<uint8_t>(w1 & 3), hi(corners->w0), lo(corners->w0), hi(corners->w1),
                               lo(corners->w1), withOrigins((w1 >> 2) & 0xFFF, (w1 >> 14) & 0xFFF));
}

// Shared by the rectangle and scissor alignment commands, which lay out their origins and four
// signed offsets alike.
ExtendedAlignment alignmentWithOffsets(uint32_t w1, const DisplayList* offsets) {
    ExtendedAlignment r = withOrigins(w1 & 0xFFF, (w1 >> 12) & 0xFFF);
    r.ulxOffset = hi(offsets->w0);
    r.ulyOffset = lo(offsets->w0);
    r.lrxOffset = hi(offsets->w1);
    r.lryOffset = lo(offsets->w1);
    return r;
}

void extRectAlign(State* s, DisplayList** dl) {
    const uint32_t w1 = (*dl)->w1;
    const DisplayList* offsets = next(s, dl);
    if (offsets == nullptr) return;
    s->rdp->setRectAlign(alignmentWithOffsets(w1, offsets));
}

void extViewportAlign(State* s, DisplayList** dl) {
    const uint32_t w1 = (*dl)->w1;
    const DisplayList* offsets = next(s, dl);
    if (offsets == nullptr) return;
    s->rsp->setViewportAlign(static_cast<uint16_t>(w1 & 0xFFF), static_cast<int16_t>(hi(offsets->w0)),
                             static_cast<int16_t>(lo(offsets->w0)));
}

void extScissorAlign(State* s, DisplayList** dl) {
    const uint32_t w1 = (*dl)->w1;
    const DisplayList* offsets = next(s, dl);
    if (offsets == nullptr) return;
    ExtendedAlignment r = alignmentWithOffsets(w1, offsets);
    // The state is set after both extra commands have been read, so a list that ends here leaves
    // the earlier scissor alignment in force.
    const DisplayList* bounds = next(s, dl);
    if (bounds == nullptr) return;
    // Bounds are unsigned, unlike the offsets: 0xFFFF means 65535 here, where hi() or lo() would
    // give -1.
    r.xMin = static_cast<int32_t>(bounds->w0 >> 16);
    r.yMin = static_cast<int32_t>(bounds->w0 & 0xFFFF);
    r.xMax = static_cast<int32_t>(bounds->w1 >> 16);
    r.yMax = static_cast<int32_t>(bounds->w1 & 0xFFFF);
    s->rdp->setScissorAlign(r);
}

void extRefreshRate(State* s, DisplayList** dl) { s->setRefreshRateOverride(static_cast<uint16_t>((*dl)->w1)); }
void extVertexTestZ(State* s, DisplayList** dl) { s->rsp->vertexTestZ(static_cast<uint8_t>((*dl)->w1)); }
void extEndVertexTestZ(State* s, DisplayList**) { s->rsp->endVertexTestZ(); }

// Unpacks the settings word. Bits 0 and 1 are missing here because transformGroup() reads them
// itself. The assignments do not follow bit order, so check the shifts when adding a field:
// 0x00180000 sets bits 19 and 20, which gives editable = 1 and aspect = 1.
TransformGroup groupSettings(uint32_t w) {
    TransformGroup g;
    g.decompose = (w >> 2) & 1;
    g.positionInterpolation = (w >> 3) & 3;
    g.rotationInterpolation = (w >> 5) & 3;
    g.scaleInterpolation = (w >> 7) & 3;
    g.skewInterpolation = (w >> 9) & 3;
    g.perspectiveInterpolation = (w >> 11) & 3;
    g.vertexInterpolation = (w >> 13) & 3;
    g.texcoordInterpolation = (w >> 22) & 3;
    g.tileInterpolation = (w >> 15) & 3;
    g.lookAtInterpolation = (w >> 24) & 3;
    g.ordering = (w >> 17) & 3;
    g.aspect = (w >> 20) & 3;
    g.editable = (w >> 19) & 1;
    return g;
}

// Common body of the set and edit commands, which differ in the last argument alone. The group id
// fills the whole second word, so the settings need a command of their own.
void transformGroup(State* s, DisplayList** dl, bool edit) {
    const uint32_t id = (*dl)->w1;
    const DisplayList* settings = next(s, dl);
    if (settings == nullptr) return;
    s->rsp->setTransformGroup(id, settings->w0 & 1, (settings->w0 >> 1) & 1, groupSettings(settings->w0), edit);
}
void extTransformGroup(State* s, DisplayList** dl) { transformGroup(s, dl, false); }
void extEditTransformGroup(State* s, DisplayList** dl) { transformGroup(s, dl, true); }
void extPopTransformGroups(State* s, DisplayList** dl) {
    s->rsp->popTransformGroups(static_cast<uint8_t>((*dl)->w1), ((*dl)->w0 >> 8) & 1);
}

// This setter and the next two share one flag word. Each passes a mask with its value already
// shifted under it, and the masks 0x1, 0x6 and 0x8 do not overlap; a filter value of 3 becomes 6.
void extForceUpscale(State* s, DisplayList** dl) { s->rdp->setExtendedFlagBits(0x1, (*dl)->w1 & 1); }
void extLinearFilter(State* s, DisplayList** dl) { s->rdp->setExtendedFlagBits(0x6, ((*dl)->w1 & 3) << 1); }
void extLodOverride(State* s, DisplayList** dl) { s->rdp->setExtendedFlagBits(0x8, ((*dl)->w1 & 1) << 3); }
void extForceBranch(State* s, DisplayList** dl) { s->rsp->setForceBranch((*dl)->w1 & 1); }
void extRenderToRAM(State* s, DisplayList** dl) { s->setRenderToRAM(static_cast<uint8_t>((*dl)->w1 & 1)); }

void extVertexExtended(State* s, DisplayList** dl) {
    const uint32_t w1 = (*dl)->w1;
    const DisplayList* address = next(s, dl);
    if (address == nullptr) return;
    s->rsp->setVertexExtended(address->w1, (w1 >> 8) & 0xFF, w1 & 0xFF);
}

// The push and pop commands down to the geometry mode carry no parameters. Each goes to the rsp or
// rdp object that keeps the state in question.
void extPushViewport(State* s, DisplayList**) { s->rsp->pushViewport(); }
void extPopViewport(State* s, DisplayList**) { s->rsp->popViewport(); }
void extPushScissor(State* s, DisplayList**) { s->rdp->pushScissor(); }
void extPopScissor(State* s, DisplayList**) { s->rdp->popScissor(); }
void extPushOtherMode(State* s, DisplayList**) { s->rsp->pushOtherMode(); }
void extPopOtherMode(State* s, DisplayList**) { s->rsp->popOtherMode(); }
void extPushCombine(State* s, DisplayList**) { s->rdp->pushCombine(); }
void extPopCombine(State* s, DisplayList**) { s->rdp->popCombine(); }
void extPushProjection(State* s, DisplayList**) { s->rsp->pushProjectionMatrix(); }
void extPopProjection(State* s, DisplayList**) { s->rsp->popProjectionMatrix(); }
void extPushEnvColor(State* s, DisplayList**) { s->rdp->pushEnvColor(); }
void extPopEnvColor(State* s, DisplayList**) { s->rdp->popEnvColor(); }
void extPushBlendColor(State* s, DisplayList**) { s->rdp->pushBlendColor(); }
void extPopBlendColor(State* s, DisplayList**) { s->rdp->popBlendColor(); }
void extPushFogColor(State* s, DisplayList**) { s->rdp->pushFogColor(); }
void extPopFogColor(State* s, DisplayList**) { s->rdp->popFogColor(); }
void extPushFillColor(State* s, DisplayList**) { s->rdp->pushFillColor(); }
void extPopFillColor(State* s, DisplayList**) { s->rdp->popFillColor(); }
void extPushPrimColor(State* s, DisplayList**) { s->rdp->pushPrimColor(); }
void extPopPrimColor(State* s, DisplayList**) { s->rdp->popPrimColor(); }
void extPushGeometryMode(State* s, DisplayList**) { s->rsp->pushGeometryMode(); }
void extPopGeometryMode(State* s, DisplayList**) { s->rsp->popGeometryMode(); }

void extDitherNoise(State* s, DisplayList** dl) { s->setDitherNoiseStrength(static_cast<uint16_t>((*dl)->w1)); }
void extExtendedAddressing(State* s, DisplayList** dl) { s->setExtendedAddressing((*dl)->w1 & 1); }
void extSecondMatrix(State* s, DisplayList** dl) { s->rsp->setExtendedMatrix(true, (*dl)->w1); }
void extFirstMatrix(State* s, DisplayList** dl) { s->rsp->setExtendedMatrix(false, (*dl)->w1); }
// The command says whether near clipping is on, while the setter takes the opposite, hence the
// comparison with 0: bit 0 set passes false.
void extNearClipping(State* s, DisplayList** dl) { s->rsp->setNoNearClipping(((*dl)->w1 & 1) == 0); }

void extMatrixFloat(State* s, DisplayList** dl) {
    const uint32_t parameters = (*dl)->w1 & 0xFF;
    const DisplayList* address = next(s, dl);
    if (address == nullptr) return;
    // The XOR inverts the parameter bits that are set in pushMask, so the command keeps one
    // meaning while the mask varies. With a mask of 1, parameters of 5 arrive as 4; with a mask of
    // 0 they arrive unchanged.
    s->rsp->matrixFloat(address->w1, static_cast<uint8_t>(parameters ^ s->rsp->pushMask));
}

void extVertexExtension(State* s, DisplayList** dl) {
    const uint32_t w1 = (*dl)->w1;
    const DisplayList* addresses = next(s, dl);
    if (addresses == nullptr) return;
    s->rsp->setVertexExtension(w1 & 1, (w1 >> 1) & 0xF, addresses->w0, addresses->w1);
}

void extWrapPeriods(State* s, DisplayList** dl) {
    s->setWrapPeriods(static_cast<int16_t>(hi((*dl)->w1)), static_cast<int16_t>(lo((*dl)->w1)));
}

void extRectScaleMode(State* s, DisplayList** dl) { s->rdp->setRectScaleMode(static_cast<uint8_t>((*dl)->w1 & 3)); }

}  // namespace

// Has to run before the first extended command. A handler's position is its command number, so the
// order is part of the command format: new commands go at the end, and kExtendedCount has to grow
// with them.
void setupExtendedGBI() {
    extendedFunctions = {
        extNothing,          extNothing,          extTexRect,          extFillRect,          extViewport,
        extScissor,          extRectAlign,        extViewportAlign,    extScissorAlign,      extRefreshRate,
        extVertexTestZ,      extEndVertexTestZ,   extTransformGroup,   extPopTransformGroups, extForceUpscale,
        extLinearFilter,     extLodOverride,      extForceBranch,      extRenderToRAM,       extEditTransformGroup,
        extVertexExtended,   extPushViewport,     extPopViewport,      extPushScissor,       extPopScissor,
        extPushOtherMode,    extPopOtherMode,     extPushCombine,      extPopCombine,        extPushProjection,
        extPopProjection,    extPushEnvColor,     extPopEnvColor,      extPushBlendColor,    extPopBlendColor,
        extPushFogColor,     extPopFogColor,      extPushFillColor,    extPopFillColor,      extPushPrimColor,
        extPopPrimColor,     extPushGeometryMode, extPopGeometryMode,  extDitherNoise,       extExtendedAddressing,
        extSecondMatrix,     extFirstMatrix,      extNearClipping,     extMatrixFloat,       extVertexExtension,
        extWrapPeriods,      extRectScaleMode,
    };
}

// The top four bits of w1 choose the action and the other 28 are its argument: 0x30001000 is kind
// 3, a call, to segmented address 0x1000. Kinds above 4 do nothing.
void extendedControl(State* s, DisplayList** dl) {
    const DisplayList* c = *dl;
    if ((c->w0 & 0xFFFFFF) != kSignature) return;
    const uint32_t kind = c->w1 >> 28;
    const uint32_t argument = c->w1 & 0x0FFFFFFF;
    switch (kind) {
        case 0: {
            // Refused when the word lies outside the image.
            if (uint8_t* word = s->fromRDRAM(s->rsp->fromSegmentedMasked(argument), 4)) {
                // Writes the number 1 in the host's byte order; copying it with memcpy avoids any
                // demand on the alignment of the target.
                const uint32_t one = 1;
                std::memcpy(word, &one, 4);
            }
            break;
        }
        // From here on the interpreter's hook uses this opcode, which leads to extendedDispatch().
        case 1: s->setHookOpcode(static_cast<uint8_t>(c->w1 & 0xFF)); break;
        case 2: s->clearHookOpcode(); break;
        case 3:
            // The return address is pushed before the cursor moves, while it still points at this
            // command. If the push is refused, the cursor becomes null and the walk ends, since a
            // branch taken now could not return here.
            if (!s->pushReturnAddress(*dl)) {
                *dl = nullptr;
                break;
            }
            *dl = s->branchCursor(s->rsp->fromSegmentedMasked(argument));
            break;
        // A plain branch pushes nothing, so a later return goes to whichever caller was already on
        // the stack.
        case 4: *dl = s->branchCursor(s->rsp->fromSegmentedMasked(argument)); break;
        default: break;
    }
}

// The low 24 bits of w0 are the command number. It is checked against the table size before the
// lookup, so 52 and above are ignored, as is a slot that has not been filled.
void extendedDispatch(State* s, DisplayList** dl) {
    const uint32_t index = (*dl)->w0 & 0xFFFFFF;
    if (index >= kExtendedCount) return;
    if (GBIFunction f = extendedFunctions[index]) f(s, dl);
}

}  // namespace dravix
