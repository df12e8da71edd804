// Corners of the current block from the player's vertex grid (a curved surface of base points and
// layer steps), the square placed at a fractional position and height, and the block normals.
#include "generated/gameplay_objects/objects_kit.h"
#include "generated/gameplay_objects/point_sets.h"

using namespace gameplay;
using namespace gameplay::points;

namespace {

// Components are held in 64 bits, so sums and products in between don't overflow before they are
// cut back to halfwords.
struct Vec {
    int64_t x, y, z;
};

Vec read(const uint8_t* rdram, const Triple& t) { return {lh(rdram, g(t.x)), lh(rdram, g(t.y)), lh(rdram, g(t.z))}; }
void write(uint8_t* rdram, const Triple& t, const Vec& v) {
    sh(rdram, g(t.x), v.x);
    sh(rdram, g(t.y), v.y);
    sh(rdram, g(t.z), v.z);
}
Vec h16v(const Vec& v) { return {h16(v.x), h16(v.y), h16(v.z)}; }

// Record (gx, gy) of the current player's vertex grid.
int64_t grid_record(const uint8_t* rdram, int64_t gx, int64_t gy) {
    // A row along gy takes 192 bytes, sixteen records of 12 bytes, so gy must stay within 0 to 15.
    // Record (1, 2) is at 192 + 24 = 216.
    return addu(lw(rdram, g(guest_globals::kVertexGridPointer)), 192 * gx + 12 * gy);
}
Vec base_point(const uint8_t* rdram, int64_t record) {
    // The grid stores y before x, so the first two halfwords are swapped on reading; the layer
    // step at offset 6 has the same order.
    return {lh(rdram, addiu(record, 2)), lh(rdram, addiu(record, 0)), lh(rdram, addiu(record, 4))};
}
Vec layer_step(const uint8_t* rdram, int64_t record) {
    return {lh(rdram, addiu(record, 8)), lh(rdram, addiu(record, 6)), lh(rdram, addiu(record, 10))};
}

// Scales d to length 120 through the game's square root: each component times k, truncated.
Vec block_corners_scaled(uint8_t* rdram, recomp_context* ctx, const Vec& d, bool smooth, int64_t epsilon_address) {
    // The squares are added as a 32-bit integer, so the components must be small enough to keep
    // the sum below 2^31. The square root takes its argument in f12 and returns it in f0, so both
    // registers of the context change.
    const int32_t q = static_cast<int32_t>(lo32(mult(d.x, d.x).lo) + lo32(mult(d.y, d.y).lo) + lo32(mult(d.z, d.z).lo));
    set_fpr_s(ctx, 12, static_cast<float>(q));
    func_800D5100(rdram, ctx);
    const float length = fpr_s(ctx, 0);
    float k;
    if (smooth) {
        // The small constant is read from guest memory as a double and added to the length, so a
        // zero vector doesn't divide by zero and its components stay 0.
        const double epsilon = std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, epsilon_address)));
        k = static_cast<float>(120.0 / (static_cast<double>(length) + epsilon));
    } else {
        if (d.x == 0 && d.y == 0 && d.z == 0) {
            return {0, 0, 0};  // a zero vector has no direction: 0 in place of a division by zero
        }
        k = -120.0f / length;
    }
    auto one = [&](int64_t c) { return h16(trunc_w_s(static_cast<float>(static_cast<int32_t>(c)) * k)); };
    return {one(d.x), one(d.y), one(d.z)};
}

constexpr uint32_t kEpsilonCorner = 0x800F1000;
constexpr uint32_t kEpsilonEdge = 0x800F1008;

}  // namespace

// Selects the layer of the next block corners (a1 is not used).
void func_80097CEC(uint8_t* rdram, recomp_context* ctx) {
    // Must run before func_80097E3C, which reads this level for its corners.
    sh(rdram, g(kCornerLevel), ctx->gpr[reg::a0]);
}

// The eight corners and four steps of the block at window cell (a0, a1) and the selected layer.
void func_80097E3C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t gx = arg16(ctx, 0);
    const int64_t gy = arg16(ctx, 1);
    // Index of the cell's layer step counted in halfwords: 96 per row, 6 per record, plus 3 to
    // pass the base point. Cell (2, 1) gives 201, and the later store of k - 3 gives 198 for the
    // base point.
    const int64_t k = h16(96 * gx + 6 * gy + 3);
    sh(rdram, g(kWalkCellIndex), k);
    struct Corner {
        int dx, dy;
        Triple step, top, bottom;
    };
    static constexpr Corner kCorners[4] = {{0, 0, kStep00, kTop00, kBottom00},
                                           {1, 0, kStep10, kTop10, kBottom10},
                                           {1, 1, kStep11, kTop11, kBottom11},
                                           {0, 1, kStep01, kTop01, kBottom01}};
    for (const Corner& c : kCorners) {
        write(rdram, c.step, layer_step(rdram, grid_record(rdram, gx + c.dx, gy + c.dy)));
    }
    sh(rdram, g(kWalkCellIndex), k - 3);
    const int64_t level = lh(rdram, g(kCornerLevel));
    for (const Corner& c : kCorners) {
        const int64_t record = grid_record(rdram, gx + c.dx, gy + c.dy);
        const Vec p = base_point(rdram, record);
        const Vec d = layer_step(rdram, record);
        // The bottom lies one layer step below the top. With p.z = 100, d.z = 10 and level 3, the
        // top is 130 and the bottom 90 + 30 = 120.
        const Vec bottom = h16v({p.x - d.x, p.y - d.y, p.z - d.z});
        write(rdram, c.top, h16v({p.x + level * d.x, p.y + level * d.y, p.z + level * d.z}));
        write(rdram, c.bottom, h16v({bottom.x + level * d.x, bottom.y + level * d.y, bottom.z + level * d.z}));
    }
    // Leaves the level as it was read, so later blocks use the same layer until another is
    // selected.
    sh(rdram, g(kCornerLevel), level);
}

// The square of one cell at field position (a0, a1) in 1/256 cell and height a2 in 1/256 step:
// its corners relative to their centre, the centre in `scale_centre`; v0 = 1 outside the window.
void func_80098D8C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t fx = arg16(ctx, 0);
    const int64_t fy = arg16(ctx, 1);
    const int64_t h = arg16(ctx, 2);
    const int64_t record = current_record(rdram);
    // Cell coordinates wrap at 32, so a window may cross the field's edge: cell 1 with a window
    // start of 30 gives -29 & 31 = 3.
    const int64_t gx = ((fx >> 8) - lw(rdram, addiu(record, 0x2B20))) & 31;
    const int64_t gy = ((fy >> 8) - lw(rdram, addiu(record, 0x2B24))) & 31;
    // The code below reads records up to gx + 2 and gy + 2, so 13 is the highest start that stays
    // within index 15. Outside this range it returns before any point is written.
    if (gx > 13 || gy > 13) {
        set_v0(ctx, 1);
        return;
    }
    static constexpr Triple kSteps[3][3] = {{kStep00, kStep01, kStep02}, {kStep10, kStep11, kStep12}, {kStep20, kStep21, kStep22}};
    // The square can straddle four cells, so nine grid points are needed. Four of them go to the
    // top corner fields for now and are replaced by the final corners at the end.
    static constexpr Triple kPoints[3][3] = {{kTop00, kTop01, kPatch02}, {kTop10, kTop11, kPatch12}, {kPatch20, kPatch21, kPatch22}};
    Vec raised[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            write(rdram, kSteps[i][j], layer_step(rdram, grid_record(rdram, gx + i, gy + j)));
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const int64_t r = grid_record(rdram, gx + i, gy + j);
            const Vec p = base_point(rdram, r);
            const Vec d = layer_step(rdram, r);
            // A height of 256 is one whole layer step. The shift rounds down, also for negative
            // values: d = 10 with h = 384 gives 15, and d = -3 with h = 128 gives -2.
            raised[i][j] = h16v({p.x + (mult(d.x, h).lo >> 8), p.y + (mult(d.y, h).lo >> 8), p.z + (mult(d.z, h).lo >> 8)});
            write(rdram, kPoints[i][j], raised[i][j]);
        }
    }
    const int64_t ax = fx & 0xFF;
    const int64_t ay = fy & 0xFF;
    // f runs from 0 to 255, so 0 gives exactly a, and b itself is not reached: from 100 to 120
    // with f = 64 the result is 100 + (1280 >> 8) = 105.
    auto lerp = [](const Vec& a, const Vec& b, int64_t f) {
        return h16v({a.x + (((b.x - a.x) * f) >> 8), a.y + (((b.y - a.y) * f) >> 8), a.z + (((b.z - a.z) * f) >> 8)});
    };
    // Blending along x first reduces the nine points to two rows of three; blending those along y
    // leaves the four corners of the shifted square.
    Vec along_x[2][3];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            along_x[i][j] = lerp(raised[i][j], raised[i + 1][j], ax);
        }
    }
    Vec q[2][2];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            q[i][j] = lerp(along_x[i][j], along_x[i][j + 1], ay);
        }
    }
    const Vec centre{(q[0][0].x + q[1][0].x + q[0][1].x + q[1][1].x) >> 2,
                     (q[0][0].y + q[1][0].y + q[0][1].y + q[1][1].y) >> 2,
                     (q[0][0].z + q[1][0].z + q[0][1].z + q[1][1].z) >> 2};
    sw(rdram, g(kScaleCentre), centre.x);
    sw(rdram, g(kScaleCentre + 4), centre.y);
    sw(rdram, g(kScaleCentre + 8), centre.z);
    auto relative = [&](const Vec& v) { return h16v({v.x - centre.x, v.y - centre.y, v.z - centre.z}); };
    // From here on the top corners are offsets from the centre, so code that needs absolute
    // positions must add the centre, which was stored above as full words.
    write(rdram, kTop00, relative(q[0][0]));
    write(rdram, kTop10, relative(q[1][0]));
    write(rdram, kTop01, relative(q[0][1]));
    write(rdram, kTop11, relative(q[1][1]));
    set_v0(ctx, 0);
}

// Flat normals: one per top corner along the layer direction, one per side face.
void func_8009849C(uint8_t* rdram, recomp_context* ctx) {
    struct Corner {
        Triple top, bottom, normal;
    };
    static constexpr Corner kCorners[4] = {{kTop00, kBottom00, kNormal00}, {kTop10, kBottom10, kNormal10},
                                           {kTop11, kBottom11, kNormal11}, {kTop01, kBottom01, kNormal01}};
    for (const Corner& c : kCorners) {
        const Vec t = read(rdram, c.top);
        const Vec b = read(rdram, c.bottom);
        // Passes top minus bottom; the flat scaling reverses it, so the stored normal points from
        // top to bottom, as the smooth version's does.
        write(rdram, c.normal, block_corners_scaled(rdram, ctx, h16v({t.x - b.x, t.y - b.y, t.z - b.z}), false, 0));
    }
    const Vec t00 = read(rdram, kTop00), t10 = read(rdram, kTop10), t01 = read(rdram, kTop01), t11 = read(rdram, kTop11);
    // One edge sum serves two opposite faces. For a flat block 60 wide along x, v.x is -120, so
    // the minus side stores 120 and the plus side -120.
    auto sides = [&](const Vec& v, const Triple& minus, const Triple& plus) {
        write(rdram, minus, block_corners_scaled(rdram, ctx, v, false, 0));
        write(rdram, plus, block_corners_scaled(rdram, ctx, h16v({-v.x, -v.y, -v.z}), false, 0));
    };
    sides(h16v({t00.x + t01.x - t10.x - t11.x, t00.y + t01.y - t10.y - t11.y, t00.z + t01.z - t10.z - t11.z}),
          kNormalMinusX, kNormalPlusX);
    sides(h16v({t00.x + t10.x - t01.x - t11.x, t00.y + t10.y - t01.y - t11.y, t00.z + t10.z - t01.z - t11.z}),
          kNormalMinusY, kNormalPlusY);
}

// Smooth normals: the corner normals when a0 has 0x10, and every edge direction with its reversal.
void func_80096488(uint8_t* rdram, recomp_context* ctx) {
    const int64_t flags = ctx->gpr[reg::a0];
    if (flags & 0x10) {
        struct Corner {
            Triple top, bottom, normal;
        };
        static constexpr Corner kCorners[4] = {{kTop00, kBottom00, kNormal00}, {kTop10, kBottom10, kNormal10},
                                               {kTop01, kBottom01, kNormal01}, {kTop11, kBottom11, kNormal11}};
        for (const Corner& c : kCorners) {
            const Vec t = read(rdram, c.top);
            const Vec b = read(rdram, c.bottom);
            // The raw difference is stored and read back before scaling, so it is cut to signed
            // halfwords just as guest memory would hold it.
            write(rdram, c.normal, {b.x - t.x, b.y - t.y, b.z - t.z});
            write(rdram, c.normal, block_corners_scaled(rdram, ctx, read(rdram, c.normal), true, g(kEpsilonCorner)));
        }
    }
    // The edges are handled in two groups of four, whatever the flag says. Within a group the four
    // directions are finished first, because the second loop reads them back and negates them
    // instead of scaling again.
    for (int half = 0; half < 2; ++half) {
        for (int e = 4 * half; e < 4 * half + 4; ++e) {
            const Edge& edge = kEdges[e];
            const Vec a = read(rdram, edge.from);
            const Vec b = read(rdram, edge.to);
            write(rdram, edge.normal, {b.x - a.x, b.y - a.y, b.z - a.z});
            write(rdram, edge.normal, block_corners_scaled(rdram, ctx, read(rdram, edge.normal), true, g(kEpsilonEdge)));
        }
        for (int e = 4 * half; e < 4 * half + 4; ++e) {
            const Vec n = read(rdram, kEdges[e].normal);
            write(rdram, kEdges[e].reversed, {-n.x, -n.y, -n.z});
        }
    }
}
