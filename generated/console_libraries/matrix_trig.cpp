// Sine, cosine and square root, table sine and cosine of binary angles, vector normalisation,
// and the 4x4 matrix builders in their float form and in the fixed-point form that display
// lists carry. Float matrices are 16 singles row-major; element [i][j] at 16 * i + 4 * j.
#include <bit>
#include <cmath>

#include "generated/console_libraries/guest_frame.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;

namespace {

// Constants of the game's data image.
inline constexpr uint32_t kSineTable = 0x800EA350;         // 1024 halfwords, a quarter wave
// Both polynomials are evaluated from the highest power down. In the cosine one kCosC4 is the
// leading coefficient and kCosC7 the constant term, so a change of address here has to keep that
// order.
inline constexpr uint32_t kCosC7 = 0x800F1228;             // doubles: cosine polynomial
inline constexpr uint32_t kCosC6 = 0x800F1230;
inline constexpr uint32_t kCosC5 = 0x800F1238;
inline constexpr uint32_t kCosC4 = 0x800F1240;
inline constexpr uint32_t kCosReduce = 0x800F1248;         // double: range-reduction multiplier
// The reduction step is held as two parts. The multiple of kCosP1 is subtracted first and that of
// kCosP2 second, so the smaller correction is not rounded away in one combined product.
inline constexpr uint32_t kCosP1 = 0x800F1250;
inline constexpr uint32_t kCosP2 = 0x800F1258;
inline constexpr uint32_t kCosLarge = 0x800F1260;          // single: result for huge arguments
// Here the numbering runs the other way round in memory: kSinS1 is the leading coefficient and
// kSinS4 the constant term.
inline constexpr uint32_t kSinS4 = 0x800F1278;             // doubles: sine polynomial
inline constexpr uint32_t kSinS3 = 0x800F1280;
inline constexpr uint32_t kSinS2 = 0x800F1288;
inline constexpr uint32_t kSinS1 = 0x800F1290;
inline constexpr uint32_t kSinReduce = 0x800F1298;
inline constexpr uint32_t kSinP1 = 0x800F12A0;
inline constexpr uint32_t kSinP2 = 0x800F12A8;
inline constexpr uint32_t kSinLarge = 0x800F12B0;          // single
inline constexpr uint32_t kTrigNan = 0x800F14D0;           // single: result for a NaN argument
inline constexpr uint32_t kAxisRotationFactor = 0x800F12C0;  // single
// A writable word in guest memory. func_800D4320 stores the factor here and then reads it back
// from here, so the store is a side effect visible to other guest code.
inline constexpr uint32_t kAxisRotationFactorCopy = 0x80163B10;
inline constexpr uint32_t kPerspectiveFactor = 0x800F12D0;   // double
inline constexpr uint32_t kLightClamp = 0x800F12E0;          // double
inline constexpr uint32_t kEulerRotationFactor = 0x800F12F0;  // single
inline constexpr uint32_t kEulerRotationFactorCopy = 0x80163B20;

// Reinterprets the low 32 bits of a register without converting the number: 0x3F800000 becomes
// 1.0f. Singles that follow an integer argument arrive in integer registers in this way.
float as_float(int64_t r) { return std::bit_cast<float>(lo32(r)); }
float matrix_trig_lwf(const uint8_t* rdram, int64_t address) { return std::bit_cast<float>(mem_read_u32(rdram, address)); }
void matrix_trig_swf(uint8_t* rdram, int64_t address, float v) { mem_write_u32(rdram, address, std::bit_cast<uint32_t>(v)); }
// Takes a raw constant address and applies guest_addr itself, whereas matrix_trig_lwf expects an
// address that is already in register form.
double matrix_trig_ldf(const uint8_t* rdram, uint32_t address) {
    return std::bit_cast<double>(mem_read_u64(rdram, guest_addr(address)));
}
float constant_f(const uint8_t* rdram, uint32_t address) { return matrix_trig_lwf(rdram, guest_addr(address)); }
int64_t matrix_trig_element(int64_t mf, int i, int j) { return addiu(mf, static_cast<int16_t>(16 * i + 4 * j)); }

// Calls a translated float function of one single argument (f12 in, f0 out).
float call_f(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn, float x) {
    // The argument and result registers f12 and f0 are overwritten, so callers keep their
    // intermediate values in host locals across several calls.
    set_fpr_s(ctx, 12, x);
    fn(rdram, ctx);
    return fpr_s(ctx, 0);
}

void identity(uint8_t* rdram, recomp_context* ctx, int64_t mf) {
    // Replaces a0, so a builder must have read its own a0 into a local before it calls this.
    ctx->gpr[a0] = mf;
    func_800D3F00(rdram, ctx);
}

// Multiplies every element by scale.
void scale_all(uint8_t* rdram, int64_t mf, float scale) {
    // The bottom row and the last column are scaled too. For a projection this multiplies x, y, z
    // and w alike, so the point after division by w stays the same while the stored numbers change
    // magnitude.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            matrix_trig_swf(rdram, matrix_trig_element(mf, i, j), matrix_trig_lwf(rdram, matrix_trig_element(mf, i, j)) * scale);
        }
    }
}

using guest_frame::close_frame;
using guest_frame::open_frame;

// The fixed form of a builder: the float form into a matrix in this frame, then the conversion
// into the caller's fixed matrix. `stack_words` of the caller's outgoing arguments (from sp+16)
// are passed on.
void fixed_form(uint8_t* rdram, recomp_context* ctx, recomp_func_t float_form, int stack_words) {
    // Frame layout: argument slots from 0, passed-on words from 16, the 64-byte float matrix from
    // 48 to 111. At most eight passed-on words fit before they would run into the matrix.
    constexpr int16_t kSize = 128;
    constexpr int16_t kMatrix = 48;
    const int64_t frame = open_frame(rdram, ctx, kSize);
    for (int k = 0; k < stack_words; ++k) {
        // The callee looks for its stack arguments at its caller's sp+16, which is now this frame.
        // With one word, the value at frame+144 is copied to frame+16.
        sw(rdram, addiu(frame, static_cast<int16_t>(16 + 4 * k)),
           lw(rdram, addiu(frame, static_cast<int16_t>(kSize + 16 + 4 * k))));
    }
    // Only a0 is redirected to the frame matrix; a1 to a3 still hold the caller's values and reach
    // the float form unchanged.
    ctx->gpr[a0] = addiu(frame, kMatrix);
    float_form(rdram, ctx);
    // The float form may have changed a0, so it is set again. The fixed matrix address comes from
    // the caller's first argument slot, where the original a0 was stored when the frame was
    // opened.
    ctx->gpr[a0] = addiu(frame, kMatrix);
    ctx->gpr[a1] = lw(rdram, addiu(frame, kSize));
    func_800D3E00(rdram, ctx);
    close_frame(rdram, ctx, frame, kSize);
}

// Camera matrix shared by the two look-at builders. `eye` and `target` are guest addresses of
// three consecutive singles, `up` of the up vector's three argument words, which receive the
// unit up axis. `lights` is the LookAtLights record or 0.
void matrix_trig_look_at(uint8_t* rdram, recomp_context* ctx, int64_t mf, const float eye[3], int64_t target, int64_t up,
             int64_t lights) {
    // Returns the length of a vector: the guest square root of its sum of squares. Each call goes
    // through f12 and f0.
    auto norm = [&](float x, float y, float z) { return call_f(rdram, ctx, func_800D5100, (x * x + y * y) + z * z); };

    // The output matrix is written before target and up are read, so neither of them may lie
    // inside it.
    identity(rdram, ctx, mf);
    float lx = matrix_trig_lwf(rdram, target) - eye[0];
    float ly = matrix_trig_lwf(rdram, addiu(target, 4)) - eye[1];
    float lz = matrix_trig_lwf(rdram, addiu(target, 8)) - eye[2];
    // The negative factor turns the eye-to-target direction round, so l is the unit vector from
    // target to eye and the camera looks along its own negative z axis. Eye and target must be
    // different points, because a zero length has no finite reciprocal.
    float k = static_cast<float>(-1.0 / static_cast<double>(norm(lx, ly, lz)));
    lx = lx * k;
    ly = ly * k;
    lz = lz * k;

    // The right axis is up x l. With up (0, 1, 0) and l (0, 0, 1) it comes out as (1, 0, 0). Up
    // must not be parallel to the viewing direction, or the product has no length to divide by.
    const float upx = matrix_trig_lwf(rdram, up), upy = matrix_trig_lwf(rdram, addiu(up, 4)), upz = matrix_trig_lwf(rdram, addiu(up, 8));
    float rx = upy * lz - upz * ly;
    float ry = upz * lx - upx * lz;
    float rz = upx * ly - upy * lx;
    k = static_cast<float>(1.0 / static_cast<double>(norm(rx, ry, rz)));
    rx = rx * k;
    ry = ry * k;
    rz = rz * k;

    // Up is rebuilt as l x r, which makes it perpendicular to both other axes even when the
    // supplied up vector was tilted.
    float ux = ly * rz - lz * ry;
    float uy = lz * rx - lx * rz;
    float uz = lx * ry - ly * rx;
    k = static_cast<float>(1.0 / static_cast<double>(norm(ux, uy, uz)));
    ux = ux * k;
    uy = uy * k;
    uz = uz * k;
    // Stored only after the last read of the supplied up vector, since it replaces that vector in
    // the argument words.
    matrix_trig_swf(rdram, up, ux);
    matrix_trig_swf(rdram, addiu(up, 4), uy);
    matrix_trig_swf(rdram, addiu(up, 8), uz);

    if (lights != 0) {
        // Scales a component from -1..1 to a signed byte. Only the upper side needs a limit: 1.0
        // would give 128, one more than a signed byte holds, while -1.0 gives exactly -128.
        const double clamp = matrix_trig_ldf(rdram, kLightClamp);
        auto axis_byte = [&](float q) {
            const double scaled = static_cast<double>(q) * 128.0;
            return trunc_w_d(scaled > clamp ? clamp : scaled);
        };
        // The record gets zeros in bytes 0 to 7, the right axis in 8 to 10, a constant group in 16
        // to 23 and the up axis in 24 to 26. Bytes 11 to 15 keep their previous contents.
        for (int b = 0; b < 8; ++b) {
            sb(rdram, addiu(lights, static_cast<int16_t>(b)), 0);
        }
        sb(rdram, addiu(lights, 8), axis_byte(rx));
        sb(rdram, addiu(lights, 9), axis_byte(ry));
        sb(rdram, addiu(lights, 10), axis_byte(rz));
        const uint8_t fixed_bytes[8] = {0, 0x80, 0, 0, 0, 0x80, 0, 0};
        for (int b = 0; b < 8; ++b) {
            sb(rdram, addiu(lights, static_cast<int16_t>(16 + b)), fixed_bytes[b]);
        }
        sb(rdram, addiu(lights, 24), axis_byte(ux));
        sb(rdram, addiu(lights, 25), axis_byte(uy));
        sb(rdram, addiu(lights, 26), axis_byte(uz));
    }

    const float ex = eye[0], ey = eye[1], ez = eye[2];
    // The axes stand in the columns because points are row vectors multiplied from the left, as in
    // func_800D4110. The bottom row moves the eye to the origin: for an eye at (0, 0, 10) looking
    // at the origin, l is (0, 0, 1) and element [3][2] is -10.
    const float rows[4][4] = {
        {rx, ux, lx, 0.0f},
        {ry, uy, ly, 0.0f},
        {rz, uz, lz, 0.0f},
        {-((ex * rx + ey * ry) + ez * rz), -((ex * ux + ey * uy) + ez * uz), -((ex * lx + ey * ly) + ez * lz), 1.0f},
    };
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            matrix_trig_swf(rdram, matrix_trig_element(mf, i, j), rows[i][j]);
        }
    }
}

}  // namespace

// ---- trigonometry ------------------------------------------------------------------------

// f0 = cosine of f12.
void func_800D3AD0(uint8_t* rdram, recomp_context* ctx) {
    const float x = fpr_s(ctx, 12);
    // Takes the eight exponent bits and the top mantissa bit, leaving the sign out, so magnitudes
    // can be compared as integers. 310 is exponent 155 with a clear mantissa bit, which is 2^28;
    // infinities and NaNs also land above it.
    const uint32_t e = (fpr_w(ctx, 12) >> 22) & 0x1FF;
    if (e >= 310) {
        set_fpr_s(ctx, 0, constant_f(rdram, std::isnan(x) ? kTrigNan : kCosLarge));
        return;
    }
    // Cosine is even, so the sign can be dropped before the reduction.
    const float a = x > 0.0f ? x : -x;
    const double d = a;
    // The added half shifts the reduction by half a step, which lets a sine-shaped polynomial
    // yield the cosine. For x = 0, t is 0.5, n is 1 and m is 0.5, so r is minus half a step and
    // the odd n turns the negative result positive.
    const double t = d * matrix_trig_ldf(rdram, kCosReduce) + 0.5;
    const int32_t n = t >= 0.0 ? trunc_w_d(t + 0.5) : trunc_w_d(t - 0.5);
    const double m = static_cast<double>(n) - 0.5;
    const double r = (d - m * matrix_trig_ldf(rdram, kCosP1)) - m * matrix_trig_ldf(rdram, kCosP2);
    const double z = r * r;
    const double p = ((matrix_trig_ldf(rdram, kCosC4) * z + matrix_trig_ldf(rdram, kCosC5)) * z + matrix_trig_ldf(rdram, kCosC6)) * z + matrix_trig_ldf(rdram, kCosC7);
    const double y = r + (z * r) * p;
    float f = static_cast<float>(y);
    // Neighbouring half-waves have opposite signs, so an odd step count negates the result.
    if ((n & 1) != 0) {
        f = -f;
    }
    set_fpr_s(ctx, 0, f);
}

// f0 = sine of f12.
void func_800D3C40(uint8_t* rdram, recomp_context* ctx) {
    const float x = fpr_s(ctx, 12);
    const uint32_t e = (fpr_w(ctx, 12) >> 22) & 0x1FF;
    // Shared by the direct and the reduced path. It gives the factor of z * r that is added to r,
    // so both paths must finish with the same r + (z * r) * p form.
    auto polynomial = [&](double z) {
        return ((matrix_trig_ldf(rdram, kSinS1) * z + matrix_trig_ldf(rdram, kSinS2)) * z + matrix_trig_ldf(rdram, kSinS3)) * z + matrix_trig_ldf(rdram, kSinS4);
    };
    // 255 is exponent 127 with the top mantissa bit set, that is 1.5. Below it the polynomial is
    // used directly and no range reduction is needed.
    if (e < 255) {
        // 230 corresponds to 2^-12. For smaller magnitudes the cubic term of the sine is below the
        // precision of a single, so x itself is returned, which also preserves a negative zero.
        if (e < 230) {
            set_fpr_s(ctx, 0, x);
            return;
        }
        const double d = x;
        const double z = d * d;
        set_fpr_s(ctx, 0, static_cast<float>(d + (z * d) * polynomial(z)));
        return;
    }
    if (e < 310) {
        const double d = x;
        const double t = d * matrix_trig_ldf(rdram, kSinReduce);
        // Rounds to the nearest whole number, halves away from zero: 2.6 becomes trunc(3.1) = 3
        // and -2.6 becomes trunc(-3.1) = -3. Both signs occur here because x keeps its sign,
        // unlike in the cosine.
        const int32_t n = t >= 0.0 ? trunc_w_d(t + 0.5) : trunc_w_d(t - 0.5);
        const double dn = static_cast<double>(n);
        // Whole multiples are subtracted, without the half-step offset of the cosine.
        const double r = (d - dn * matrix_trig_ldf(rdram, kSinP1)) - dn * matrix_trig_ldf(rdram, kSinP2);
        const double z = r * r;
        const double y = r + (z * r) * polynomial(z);
        float f = static_cast<float>(y);
        // The parity test also holds for negative n, because the lowest bit of a two's complement
        // odd number is set.
        if ((n & 1) != 0) {
            f = -f;
        }
        set_fpr_s(ctx, 0, f);
        return;
    }
    // Reached from magnitude 2^28 upward, the same bound as in the cosine; infinities take the
    // large-argument value and only NaNs the other.
    set_fpr_s(ctx, 0, constant_f(rdram, std::isnan(x) ? kTrigNan : kSinLarge));
}

// f0 = square root of f12.
void func_800D5100(uint8_t*, recomp_context* ctx) { set_fpr_s(ctx, 0, std::sqrt(fpr_s(ctx, 12))); }

// v0 = sine of the binary angle a0 (0x10000 a full turn) from the quarter-wave table.
void func_800D4D00(uint8_t* rdram, recomp_context* ctx) {
    sw(rdram, ctx->gpr[sp], ctx->gpr[a0]);
    // Dropping four bits leaves 4096 steps per turn: bits 0 to 9 are the position within a
    // quarter, bit 10 selects a mirrored quarter and bit 11 the negative half.
    const uint32_t i = static_cast<uint32_t>(ctx->gpr[a0] & 0xFFFF) >> 4;
    const uint32_t k = i & 0x3FF;
    // The second and fourth quarters read the table backwards. Angle 0x4000 gives i = 0x400 and k
    // = 0, hence entry 0x3FF; 0xC000 reads the same entry and is then negated.
    const uint32_t entry = (i & 0x400) != 0 ? 0x3FF - k : k;
    int64_t value = lh(rdram, guest_addr(kSineTable + 2 * entry));
    if ((i & 0x800) != 0) {
        value = static_cast<int16_t>(-value);
    }
    ctx->gpr[v0] = value;
}

// v0 = cosine of the binary angle a0: the table sine a quarter turn later.
void func_800D4F10(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 24);
    // The mask wraps past a full turn: 0xC000 + 0x4000 becomes 0.
    ctx->gpr[a0] = addiu(ctx->gpr[a0], 0x4000) & 0xFFFF;
    func_800D4D00(rdram, ctx);
    ctx->gpr[v0] = static_cast<int16_t>(ctx->gpr[v0]);
    close_frame(rdram, ctx, frame, 24);
}

// a0, a1, a2 = addresses of x, y, z: scales the vector to unit length in place.
void func_800D9FB0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t px = ctx->gpr[a0], py = ctx->gpr[a1], pz = ctx->gpr[a2];
    const float x = matrix_trig_lwf(rdram, px), y = matrix_trig_lwf(rdram, py), z = matrix_trig_lwf(rdram, pz);
    // The vector must not be zero, as no finite factor exists for it. The square root is taken on
    // the host, so unlike the look-at code this does not pass through f12 and f0.
    const float k = 1.0f / std::sqrt((x * x + y * y) + z * z);
    // Components are loaded again before scaling, so the three addresses must be distinct; a
    // shared one would be scaled twice.
    matrix_trig_swf(rdram, px, k * matrix_trig_lwf(rdram, px));
    matrix_trig_swf(rdram, py, k * matrix_trig_lwf(rdram, py));
    matrix_trig_swf(rdram, pz, matrix_trig_lwf(rdram, pz) * k);
}

// ---- conversions between the float and the fixed matrix ----------------------------------

// a0 = float matrix, a1 = fixed matrix: converts with truncation to 16.16.
void func_800D3E00(uint8_t* rdram, recomp_context* ctx) {
    // The fixed matrix holds the sixteen integer halves in its first 32 bytes and the fraction
    // halves in the next 32, two elements to a word. The two matrices must not overlap: the first
    // row already writes bytes 32 to 39, where a float matrix has its third row.
    const int64_t mf = ctx->gpr[a0], m = ctx->gpr[a1];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; j += 2) {
            // Elements have to lie from -32768 to just under 32768 to fit 16.16.
            const uint32_t a = static_cast<uint32_t>(trunc_w_s(matrix_trig_lwf(rdram, matrix_trig_element(mf, i, j)) * 65536.0f));
            const uint32_t b = static_cast<uint32_t>(trunc_w_s(matrix_trig_lwf(rdram, matrix_trig_element(mf, i, j + 1)) * 65536.0f));
            // The even column goes into the upper halfword and the odd one into the lower. For
            // -1.5 the fixed value is 0xFFFE8000, so 0xFFFE (-2) is stored here and 0x8000 (a
            // half) in the fraction block.
            sw(rdram, addiu(m, static_cast<int16_t>(8 * i + 2 * j)), (a & 0xFFFF0000u) | ((b >> 16) & 0xFFFF));
            sw(rdram, addiu(m, static_cast<int16_t>(32 + 8 * i + 2 * j)), (a << 16) | (b & 0xFFFF));
        }
    }
}

// a0 = fixed matrix, a1 = float matrix.
void func_800D3FB8(uint8_t* rdram, recomp_context* ctx) {
    // The ranges must not overlap here either, since writing the first float row covers bytes 8 to
    // 15, the integer halves of the second fixed row.
    const int64_t m = ctx->gpr[a0], mf = ctx->gpr[a1];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; j += 2) {
            const uint32_t whole = lo32(lw(rdram, addiu(m, static_cast<int16_t>(8 * i + 2 * j))));
            const uint32_t frac = lo32(lw(rdram, addiu(m, static_cast<int16_t>(32 + 8 * i + 2 * j))));
            // Both halves are joined before the signed conversion, so the sign comes from the
            // integer half and the fraction always adds upward. A value with more than 24
            // significant bits is rounded when it becomes a single.
            const int32_t a = static_cast<int32_t>((whole & 0xFFFF0000u) | (frac >> 16));
            const int32_t b = static_cast<int32_t>((whole << 16) | (frac & 0xFFFF));
            matrix_trig_swf(rdram, matrix_trig_element(mf, i, j), static_cast<float>(a) / 65536.0f);
            matrix_trig_swf(rdram, matrix_trig_element(mf, i, j + 1), static_cast<float>(b) / 65536.0f);
        }
    }
}

// ---- float builders ----------------------------------------------------------------------

// a0 = float matrix: identity.
void func_800D3F00(uint8_t* rdram, recomp_context* ctx) {
    const int64_t mf = ctx->gpr[a0];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            matrix_trig_swf(rdram, matrix_trig_element(mf, i, j), i == j ? 1.0f : 0.0f);
        }
    }
}

// a0 = float matrix, a1-a3 = x, y, z: translation.
void func_800D4070(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 24);
    const int64_t mf = ctx->gpr[a0];
    identity(rdram, ctx, mf);
    for (int j = 0; j < 3; ++j) {
        // The offsets from the local start at 28 because the 24-byte frame is followed by the slot
        // of a0 and then those of a1 to a3. The singles are copied as raw words into the bottom
        // row, after identity, which would otherwise erase them.
        sw(rdram, matrix_trig_element(mf, 3, j), lw(rdram, addiu(frame, static_cast<int16_t>(28 + 4 * j))));
    }
    close_frame(rdram, ctx, frame, 24);
}

// a0 = float matrix, a1-a3 = sx, sy, sz: scale.
void func_800D4510(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 24);
    const int64_t mf = ctx->gpr[a0];
    identity(rdram, ctx, mf);
    for (int j = 0; j < 3; ++j) {
        sw(rdram, matrix_trig_element(mf, j, j), lw(rdram, addiu(frame, static_cast<int16_t>(28 + 4 * j))));
    }
    matrix_trig_swf(rdram, matrix_trig_element(mf, 3, 3), 1.0f);
    close_frame(rdram, ctx, frame, 24);
}

// a0 = A, a1 = B, a2 = out: out = A x B (out may be A or B).
void func_800D41B0(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[sp] = addiu(ctx->gpr[sp], -72);
    // The product is built in a 64-byte area at sp+8 and copied out only when complete; writing
    // straight to out would destroy operands still needed when it is A or B.
    const int64_t temp = addiu(ctx->gpr[sp], 8);
    const int64_t ma = ctx->gpr[a0], mb = ctx->gpr[a1], out = ctx->gpr[a2];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) {
                // With row vectors, A is the transformation applied first and B the second.
                s = s + matrix_trig_lwf(rdram, matrix_trig_element(ma, i, k)) * matrix_trig_lwf(rdram, matrix_trig_element(mb, k, j));
            }
            matrix_trig_swf(rdram, matrix_trig_element(temp, i, j), s);
        }
    }
    for (int w = 0; w < 16; ++w) {
        sw(rdram, addiu(out, static_cast<int16_t>(4 * w)), lw(rdram, addiu(temp, static_cast<int16_t>(4 * w))));
    }
    ctx->gpr[sp] = addiu(ctx->gpr[sp], 72);
}

// a0 = float matrix, a1-a3 = x, y, z, sp+16/20/24 = addresses of x', y', z': transforms the
// point (x, y, z, 1).
void func_800D4110(uint8_t* rdram, recomp_context* ctx) {
    const int64_t mf = ctx->gpr[a0];
    // No frame is opened, so a1 to a3 are read directly from registers and sp still points at the
    // caller's argument area.
    const float x = as_float(ctx->gpr[a1]), y = as_float(ctx->gpr[a2]), z = as_float(ctx->gpr[a3]);
    for (int j = 0; j < 3; ++j) {
        const float r = ((matrix_trig_lwf(rdram, matrix_trig_element(mf, 0, j)) * x + matrix_trig_lwf(rdram, matrix_trig_element(mf, 1, j)) * y) +
                         matrix_trig_lwf(rdram, matrix_trig_element(mf, 2, j)) * z) +
                        matrix_trig_lwf(rdram, matrix_trig_element(mf, 3, j));
        // The result is stored without a division by w. An output address must not point into the
        // matrix, because later columns are read after the earlier results are written.
        matrix_trig_swf(rdram, lw(rdram, addiu(ctx->gpr[sp], static_cast<int16_t>(16 + 4 * j))), r);
    }
}

// a0 = float matrix, a1 = angle, a2-a3 and sp+16 = axis x, y, z: rotation about the axis.
void func_800D4320(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 48;
    const int64_t frame = open_frame(rdram, ctx, kSize);
    const int64_t args = addiu(frame, kSize);  // the caller's argument slots
    const int64_t mf = ctx->gpr[a0];

    sw(rdram, guest_addr(kAxisRotationFactorCopy), lw(rdram, guest_addr(kAxisRotationFactor)));
    // The axis occupies three consecutive words once a2 and a3 are in their slots, with z already
    // on the stack behind them. It is normalised there in place, so it must be nonzero and has to
    // be read again afterwards.
    ctx->gpr[a0] = addiu(args, 8);
    ctx->gpr[a1] = addiu(args, 12);
    ctx->gpr[a2] = addiu(args, 16);
    func_800D9FB0(rdram, ctx);
    const float x = matrix_trig_lwf(rdram, addiu(args, 8)), y = matrix_trig_lwf(rdram, addiu(args, 12)), z = matrix_trig_lwf(rdram, addiu(args, 16));

    const float angle = matrix_trig_lwf(rdram, addiu(args, 4)) * constant_f(rdram, kAxisRotationFactorCopy);
    const float s = call_f(rdram, ctx, func_800D3C40, angle);
    const float c = call_f(rdram, ctx, func_800D3AD0, angle);
    const float t = 1.0f - c;
    const float xy = (x * y) * t, yz = (y * z) * t, xz = (x * z) * t;
    // Done after the sine and cosine calls and before the nine stores, it supplies the last row
    // and column.
    identity(rdram, ctx, mf);
    // The usual axis-angle form for row vectors. For the axis (0, 0, 1) the upper rows become (c,
    // s, 0) and (-s, c, 0) and element [2][2] is 1, so (1, 0, 0) is turned to (c, s, 0).
    matrix_trig_swf(rdram, matrix_trig_element(mf, 0, 0), (1.0f - x * x) * c + x * x);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 1, 1), (1.0f - y * y) * c + y * y);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 2, 2), (1.0f - z * z) * c + z * z);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 0, 1), s * z + xy);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 1, 0), xy - s * z);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 1, 2), s * x + yz);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 2, 1), yz - s * x);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 2, 0), s * y + xz);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 0, 2), xz - s * y);
    close_frame(rdram, ctx, frame, kSize);
}

// a0 = float matrix, a1-a3 = angles rx, ry, rz: rotation from three angles.
void func_800D4D70(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 48;
    const int64_t frame = open_frame(rdram, ctx, kSize);
    const int64_t args = addiu(frame, kSize);
    const int64_t mf = ctx->gpr[a0];

    sw(rdram, guest_addr(kEulerRotationFactorCopy), lw(rdram, guest_addr(kEulerRotationFactor)));
    const float factor = constant_f(rdram, kEulerRotationFactorCopy);
    const float rx = matrix_trig_lwf(rdram, addiu(args, 4)) * factor;
    const float ry = matrix_trig_lwf(rdram, addiu(args, 8)) * factor;
    const float rz = matrix_trig_lwf(rdram, addiu(args, 12)) * factor;
    const float sx = call_f(rdram, ctx, func_800D3C40, rx);
    const float cx = call_f(rdram, ctx, func_800D3AD0, rx);
    const float sy = call_f(rdram, ctx, func_800D3C40, ry);
    const float cy = call_f(rdram, ctx, func_800D3AD0, ry);
    const float sz = call_f(rdram, ctx, func_800D3C40, rz);
    const float cz = call_f(rdram, ctx, func_800D3AD0, rz);
    identity(rdram, ctx, mf);
    // The product of the rotations about x, then y, then z for row vectors. With rx = ry = 0 it
    // reduces to (cz, sz, 0), (-sz, cz, 0), (0, 0, 1), the result of func_800D4320 about the z
    // axis.
    matrix_trig_swf(rdram, matrix_trig_element(mf, 0, 0), cy * cz);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 0, 1), cy * sz);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 0, 2), -sy);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 1, 0), (sx * sy) * cz - cx * sz);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 1, 1), sz * (sx * sy) + cx * cz);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 1, 2), sx * cy);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 2, 0), sx * sz + (cx * sy) * cz);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 2, 1), sz * (cx * sy) - sx * cz);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 2, 2), cy * cx);
    close_frame(rdram, ctx, frame, kSize);
}

// a0 = float matrix, a1 = address of the normalisation halfword (0: none), a2 = vertical field
// of view, a3 = aspect, sp+16/20/24 = near, far, scale: perspective projection.
void func_800D45B0(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 40;
    const int64_t frame = open_frame(rdram, ctx, kSize);
    const int64_t args = addiu(frame, kSize);
    const int64_t mf = ctx->gpr[a0];
    const int64_t norm = lw(rdram, addiu(args, 4));
    const float fovy = matrix_trig_lwf(rdram, addiu(args, 8));
    const float aspect = matrix_trig_lwf(rdram, addiu(args, 12));
    const float near = matrix_trig_lwf(rdram, addiu(args, 16));
    const float far = matrix_trig_lwf(rdram, addiu(args, 20));
    const float scale = matrix_trig_lwf(rdram, addiu(args, 24));

    identity(rdram, ctx, mf);
    // The conversion factor is applied in double precision and the product rounded to a single
    // before halving; changing that order can change the last bits.
    const float h = static_cast<float>(static_cast<double>(fovy) * matrix_trig_ldf(rdram, kPerspectiveFactor)) / 2.0f;
    const float c = call_f(rdram, ctx, func_800D3AD0, h);
    const float s = call_f(rdram, ctx, func_800D3C40, h);
    const float cot = c / s;
    matrix_trig_swf(rdram, matrix_trig_element(mf, 0, 0), cot / aspect);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 1, 1), cot);
    // With near 10 and far 100 this is -1.222 and element [3][2] is -22.22. A point at z = -10
    // gets z' = -10 and w = 10, which divides to -1; at z = -100 both are 100, giving 1.
    matrix_trig_swf(rdram, matrix_trig_element(mf, 2, 2), (near + far) / (near - far));
    matrix_trig_swf(rdram, matrix_trig_element(mf, 2, 3), -1.0f);
    matrix_trig_swf(rdram, matrix_trig_element(mf, 3, 2), ((2.0f * near) * far) / (near - far));
    // Clears the 1 that identity left, so that w is -z alone.
    matrix_trig_swf(rdram, matrix_trig_element(mf, 3, 3), 0.0f);
    scale_all(rdram, mf, scale);

    if (norm != 0) {
        const double sum = static_cast<double>(near + far);
        // At a sum of 2 the quotient would be 65536, which does not fit a halfword, so the largest
        // value is stored instead.
        if (sum <= 2.0) {
            sh(rdram, norm, 0xFFFF);
        } else {
            const int64_t saved_mode = cfc1_fcr31();
            // Rounding mode 1 is toward zero. For near + far = 110 the quotient 1191.56 becomes
            // 1191. The previous control word is put back right after the conversion so that later
            // arithmetic is not affected.
            ctc1_fcr31(1);
            int32_t n = cvt_w_d(131072.0 / sum);
            ctc1_fcr31(saved_mode);
            if (n < 0) {
                n = -1;
            }
            uint32_t half = static_cast<uint32_t>(n) & 0xFFFF;
            // A sum above 131072 truncates to 0, which is raised to 1 so that the stored value is
            // never zero.
            if (half == 0) {
                half = 1;
            }
            sh(rdram, norm, half);
        }
    }
    close_frame(rdram, ctx, frame, kSize);
}

// a0 = float matrix, a1-a3 = left, right, bottom, sp+16..28 = top, near, far, scale.
void func_800D4F40(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 24;
    const int64_t frame = open_frame(rdram, ctx, kSize);
    const int64_t args = addiu(frame, kSize);
    const int64_t mf = ctx->gpr[a0];
    const float l = matrix_trig_lwf(rdram, addiu(args, 4)), r = matrix_trig_lwf(rdram, addiu(args, 8)), b = matrix_trig_lwf(rdram, addiu(args, 12));
    const float t = matrix_trig_lwf(rdram, addiu(args, 16)), n = matrix_trig_lwf(rdram, addiu(args, 20)), f = matrix_trig_lwf(rdram, addiu(args, 24));
    const float scale = matrix_trig_lwf(rdram, addiu(args, 28));

    identity(rdram, ctx, mf);
    // With left 0 and right 320 the factor is 0.00625 and element [3][0] is -1, so x = 0 maps to
    // -1 and x = 320 to 1. Each pair of bounds must differ, as their difference is the divisor.
    matrix_trig_swf(rdram, matrix_trig_element(mf, 0, 0), 2.0f / (r - l));
    matrix_trig_swf(rdram, matrix_trig_element(mf, 1, 1), 2.0f / (t - b));
    // The negative sign belongs to a view along negative z: z = -near maps to -1 and z = -far to
    // 1.
    matrix_trig_swf(rdram, matrix_trig_element(mf, 2, 2), -2.0f / (f - n));
    matrix_trig_swf(rdram, matrix_trig_element(mf, 3, 0), -(l + r) / (r - l));
    matrix_trig_swf(rdram, matrix_trig_element(mf, 3, 1), -(b + t) / (t - b));
    matrix_trig_swf(rdram, matrix_trig_element(mf, 3, 2), -(n + f) / (f - n));
    matrix_trig_swf(rdram, matrix_trig_element(mf, 3, 3), 1.0f);
    scale_all(rdram, mf, scale);
    close_frame(rdram, ctx, frame, kSize);
}

// a0 = float matrix, a1-a3 = eye, sp+16..24 = target, sp+28..36 = up: camera matrix. The unit
// up axis is written over the up arguments.
void func_800D5A30(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 24;
    const int64_t frame = open_frame(rdram, ctx, kSize);
    const int64_t args = addiu(frame, kSize);
    // The eye is copied out of the slots, while target and up are passed as addresses because the
    // shared routine reads them in place and writes up back.
    const float eye[3] = {matrix_trig_lwf(rdram, addiu(args, 4)), matrix_trig_lwf(rdram, addiu(args, 8)), matrix_trig_lwf(rdram, addiu(args, 12))};
    matrix_trig_look_at(rdram, ctx, lw(rdram, args), eye, addiu(args, 16), addiu(args, 28), 0);
    close_frame(rdram, ctx, frame, kSize);
}

// a0 = float matrix, a1 = LookAtLights, a2-a3 and sp+16 = eye, sp+20..28 = target,
// sp+32..40 = up: camera matrix and its lights record.
void func_800D4840(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kSize = 24;
    const int64_t frame = open_frame(rdram, ctx, kSize);
    const int64_t args = addiu(frame, kSize);
    // The lights address in a1 moves each later argument one word along, so the eye starts at
    // args+8 and its z is already on the stack.
    const float eye[3] = {matrix_trig_lwf(rdram, addiu(args, 8)), matrix_trig_lwf(rdram, addiu(args, 12)), matrix_trig_lwf(rdram, addiu(args, 16))};
    matrix_trig_look_at(rdram, ctx, lw(rdram, args), eye, addiu(args, 20), addiu(args, 32), lw(rdram, addiu(args, 4)));
    close_frame(rdram, ctx, frame, kSize);
}

// ---- fixed builders: the float form into a frame matrix, then converted -------------------

void func_800D3F88(uint8_t* rdram, recomp_context* ctx) { fixed_form(rdram, ctx, func_800D3F00, 0); }
void func_800D40B8(uint8_t* rdram, recomp_context* ctx) { fixed_form(rdram, ctx, func_800D4070, 0); }
// The count is the number of words the float form takes beyond a0 to a3; here it is the z of the
// axis.
void func_800D44B4(uint8_t* rdram, recomp_context* ctx) { fixed_form(rdram, ctx, func_800D4320, 1); }
void func_800D4564(uint8_t* rdram, recomp_context* ctx) { fixed_form(rdram, ctx, func_800D4510, 0); }
void func_800D4EBC(uint8_t* rdram, recomp_context* ctx) { fixed_form(rdram, ctx, func_800D4D70, 0); }
void func_800D47E0(uint8_t* rdram, recomp_context* ctx) { fixed_form(rdram, ctx, func_800D45B0, 3); }
void func_800D5094(uint8_t* rdram, recomp_context* ctx) { fixed_form(rdram, ctx, func_800D4F40, 4); }
// The unit up axis is written into the copied words in the frame of fixed_form, so the original
// caller's up arguments stay as they were.
void func_800D5CE8(uint8_t* rdram, recomp_context* ctx) { fixed_form(rdram, ctx, func_800D5A30, 6); }
// Seven words, the eye's z, the target and up, fill frame offsets 16 to 43, just below the matrix
// at 48. The lights address stays in a1.
void func_800D4C80(uint8_t* rdram, recomp_context* ctx) { fixed_form(rdram, ctx, func_800D4840, 7); }
