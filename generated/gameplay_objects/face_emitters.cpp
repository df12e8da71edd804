// The six face emitters: two triangles of the current block's face into the frame's display list
// and its four vertices into the vertex buffer, with a vertex load by the first face of each
// batch of sixteen. No arguments, no result; everything comes from the point sets.
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/gameplay_objects/point_sets.h"

using namespace gameplay;
using namespace gameplay::points;

namespace {

struct Triangle {
    int f, a, b, c;  // slot offsets from the batch count
};

struct FaceEmittersFace {
    Triple corner[4];
    int16_t texture[4];  // offsets in the block's graphics entry
    Triple normal[4];
    bool negate_normals;
    Triangle first, second;
};

void face_emitters_append(uint8_t* rdram, int64_t w0, int64_t w1) {
    const int64_t head = lw(rdram, g(kDisplayListHead));
    sw(rdram, g(kDisplayListHead), addiu(head, 8));
    sw(rdram, head, w0);
    sw(rdram, addiu(head, 4), w1);
}

int64_t triangle_word(const Triangle& t, int64_t n) {
    return sx32(static_cast<uint32_t>(((n + t.f) << 24) | ((10 * (n + t.a)) << 16) | ((10 * (n + t.b)) << 8) |
                                      (10 * (n + t.c))));
}

// The emitters check no room in the display list or the vertex buffer: the frame code sizes both.
void face_emitters_emit(uint8_t* rdram, const FaceEmittersFace& face) {
    if (lhu(rdram, g(kVertexBatchCount)) == 16) {
        face_emitters_append(rdram, sx32(0x04F00100u), lw(rdram, g(kVertexCursor)));
        sh(rdram, g(kVertexBatchCount), 0);
    }
    const int64_t graphics = lw(rdram, lw(rdram, g(kGraphicsPtr)));
    face_emitters_append(rdram, sx32(0xBF000000u), triangle_word(face.first, lhu(rdram, g(kVertexBatchCount))));
    face_emitters_append(rdram, sx32(0xBF000000u), triangle_word(face.second, lhu(rdram, g(kVertexBatchCount))));
    const int64_t cursor = lw(rdram, g(kVertexCursor));
    const int64_t alpha = lh(rdram, g(kVertexAlpha));
    for (int k = 0; k < 4; ++k) {
        const int64_t vertex = addiu(cursor, static_cast<int16_t>(16 * k));
        const Triple& c = face.corner[k];
        sh(rdram, addiu(vertex, 0), lh(rdram, g(c.x)));
        sh(rdram, addiu(vertex, 2), lh(rdram, g(c.y)));
        sh(rdram, addiu(vertex, 4), lh(rdram, g(c.z)));
        sh(rdram, addiu(vertex, 8), sll(lh(rdram, addiu(graphics, face.texture[k])), 6));
        sh(rdram, addiu(vertex, 10), sll(lh(rdram, addiu(graphics, static_cast<int16_t>(face.texture[k] + 2))), 6));
        const Triple& n = face.normal[k];
        const int64_t sign = face.negate_normals ? -1 : 1;
        sb(rdram, addiu(vertex, 12), sign * lh(rdram, g(n.x)));
        sb(rdram, addiu(vertex, 13), sign * lh(rdram, g(n.y)));
        sb(rdram, addiu(vertex, 14), sign * lh(rdram, g(n.z)));
        sb(rdram, addiu(vertex, 15), alpha);
    }
    sw(rdram, g(kVertexCursor), addiu(cursor, 64));
    sh(rdram, g(kVertexBatchCount), lhu(rdram, g(kVertexBatchCount)) + 4);
    sw(rdram, g(kEmittedVertexCount), lw(rdram, g(kEmittedVertexCount)) + 4);
}

constexpr FaceEmittersFace kTopFace{{kTop00, kTop10, kTop01, kTop11}, {0x4C, 0x48, 0x44, 0x40},
                        {kNormal00, kNormal10, kNormal01, kNormal11}, false, {0, 0, 3, 1}, {3, 3, 0, 2}};
constexpr FaceEmittersFace kBottomFace{{kBottom00, kBottom10, kBottom01, kBottom11}, {0x4C, 0x48, 0x44, 0x40},
                           {kNormal00, kNormal10, kNormal01, kNormal11}, true, {0, 0, 1, 3}, {3, 3, 2, 0}};
constexpr FaceEmittersFace kMinusXFace{{kTop00, kBottom00, kBottom01, kTop01}, {0x30, 0x34, 0x3C, 0x38},
                           {kNormalMinusX, kNormalMinusX, kNormalMinusX, kNormalMinusX}, false, {0, 1, 3, 0}, {3, 3, 1, 2}};
constexpr FaceEmittersFace kPlusXFace{{kTop10, kBottom10, kBottom11, kTop11}, {0x20, 0x24, 0x2C, 0x28},
                          {kNormalPlusX, kNormalPlusX, kNormalPlusX, kNormalPlusX}, false, {0, 0, 2, 1}, {2, 2, 0, 3}};
constexpr FaceEmittersFace kMinusYFace{{kTop00, kBottom00, kBottom10, kTop10}, {0x00, 0x04, 0x0C, 0x08},
                           {kNormalMinusY, kNormalMinusY, kNormalMinusY, kNormalMinusY}, false, {0, 0, 2, 1}, {2, 2, 0, 3}};
constexpr FaceEmittersFace kPlusYFace{{kTop01, kBottom01, kBottom11, kTop11}, {0x10, 0x14, 0x1C, 0x18},
                          {kNormalPlusY, kNormalPlusY, kNormalPlusY, kNormalPlusY}, false, {0, 0, 1, 2}, {2, 2, 3, 0}};

}  // namespace

// Top face of the current block.
void func_8009C330(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    face_emitters_emit(rdram, kTopFace);
}

// Bottom face (the top-face normals negated).
void func_8009C6D4(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    face_emitters_emit(rdram, kBottomFace);
}

// Side face towards -x.
void func_8009CA98(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    face_emitters_emit(rdram, kMinusXFace);
}

// Side face towards +x.
void func_8009CE38(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    face_emitters_emit(rdram, kPlusXFace);
}

// Side face towards -y.
void func_8009D1D4(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    face_emitters_emit(rdram, kMinusYFace);
}

// Side face towards +y.
void func_8009D570(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    face_emitters_emit(rdram, kPlusYFace);
}
