// The geometry block emitter: vertex loads, texture-coordinate patches and single triangles of one
// block of a mesh group, appended to the display list.
#include "generated/system_layer/scene_records.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace scene;

namespace {

// Turns one packed geometry block into display-list commands. For each batch it appends a vertex
// load, then goes through the triangles, writing the coordinate patches due before a triangle
// ahead of that triangle's command. The index stream, the patch cursor and the triangle parity run
// on from batch to batch, so batches have to be handled in order.
constexpr uint32_t kVtx = 0x04000000;
constexpr uint32_t kMoveWordPoints = 0xBC00000C;
constexpr uint32_t kTri1 = 0xBF000000;

// Patch records are 6 bytes apart, so the word at offset 2 may not be 4-byte aligned, as a MIPS
// word load requires; it is built from bytes.
uint32_t scene_geometry_read_u32_be(const uint8_t* rdram, int64_t address) {
    return (static_cast<uint32_t>(lbu(rdram, address)) << 24) | (static_cast<uint32_t>(lbu(rdram, addiu(address, 1))) << 16) |
           (static_cast<uint32_t>(lbu(rdram, addiu(address, 2))) << 8) | static_cast<uint32_t>(lbu(rdram, addiu(address, 3)));
}

}  // namespace

// Emits geometry block a2 of the group in slot a1 of instance a0 (a3 is not used).
void func_800331B0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0];
    const int64_t group = lw(rdram, addu(lw(rdram, addiu(instance, inst::kGroupSlots)), 8 * ctx->gpr[a1] + 4));
    const int64_t blocks = addu(group, lw(rdram, addiu(group, 8)));
    // Halfword offsets count from the start of the block table, not from the group.
    const int64_t block = addu(blocks, lh(rdram, addu(blocks, 2 * ctx->gpr[a2])));
    const int64_t vertices = addu(group, lw(rdram, addiu(group, 0x0C)));
    const int64_t batches = lh(rdram, block);
    int64_t stream = addu(block, lh(rdram, addiu(block, 2)));
    // Patches follow the 6-byte batch records directly: with 3 batches they start at block + 22.
    int64_t patch = addu(block, 4 + 6 * batches);
    int64_t triangle = 0;
    int64_t kept = 0;  // the second byte of the last even triangle
    for (int64_t b = 0; b < batches; ++b) {
        const int64_t record = addu(block, 4 + 6 * b);
        const int64_t first = lh(rdram, record);
        const uint32_t slot = static_cast<uint32_t>(lbu(rdram, addiu(record, 2)));
        const uint32_t n = static_cast<uint32_t>(lbu(rdram, addiu(record, 3)));
        const int64_t triangles = lbu(rdram, addiu(record, 4));
        const int64_t patches = lbu(rdram, addiu(record, 5));
        // For 16 vertices into slot 0 the first word is 0x04F00100.
        append_command(rdram, kVtx | (((slot | ((n - 1) << 4)) & 0xFF) << 16) | ((n << 4) & 0xFFFF),
                       lo32(addu(vertices, 16 * first)));
        int64_t consumed = 0;
        for (int64_t j = 0; j < triangles; ++j) {
            if (consumed < patches && lbu(rdram, addiu(patch, 1)) == j) {
                do {
                    const uint32_t target = static_cast<uint32_t>(lbu(rdram, patch));
                    // A buffered vertex takes 40 bytes with its texture coordinates at 0x14, so
                    // target 3 gives 0xBC008C0C.
                    append_command(rdram, kMoveWordPoints | (((target * 40 + 0x14) & 0xFFFF) << 8),
                                   scene_geometry_read_u32_be(rdram, addiu(patch, 2)));
                    patch = addiu(patch, 6);
                    ++consumed;
                } while (lbu(rdram, addiu(patch, 1)) == j);
            }
            int64_t s0, s1, s2;
            // Two triangles share three bytes, one nibble per vertex: 01 23 45 gives (0, 1, 2) and
            // (3, 4, 5). Parity must not restart per batch, since the odd triangle may open the
            // next one.
            if ((triangle & 1) == 0) {
                const int64_t b0 = lbu(rdram, stream);
                kept = lbu(rdram, addiu(stream, 1));
                stream = addiu(stream, 2);
                s0 = b0 >> 4;
                s1 = b0 & 15;
                s2 = kept >> 4;
            } else {
                const int64_t b2 = lbu(rdram, stream);
                stream = addiu(stream, 1);
                s0 = kept & 15;
                s1 = b2 >> 4;
                s2 = b2 & 15;
            }
            // Fast3D expects vertex indices times 10: (3, 4, 5) becomes 0x001E2832.
            append_command(rdram, kTri1,
                           static_cast<uint32_t>(((s0 * 10) & 0xFF) << 16 | ((s1 * 10) & 0xFF) << 8 | ((s2 * 10) & 0xFF)));
            ++triangle;
        }
    }
}
