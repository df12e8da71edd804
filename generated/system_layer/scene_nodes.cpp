// Node passes and the node hierarchy: the frame-wide state and projection, the opaque and the
// translucent pass over the nodes, per-node matrices and look-at records, and the world matrices
// of the node trees.
#include "generated/system_layer/scene_records.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace scene;

namespace {

// Builds the matrices of the node trees, then turns the nodes into display-list commands.
// func_80031964 starts at the root nodes and func_800312C4 recurses through their children,
// leaving a matrix in the state of every node reached. func_80031A98 then walks the flat node
// table twice, gets the mesh record from func_800310C4 and hands the node to func_800321D4, which
// calls func_80031FEC for records with a target. The two halves meet in the node states: the
// instance's buffer byte picks the matrix copy, so matrices must be built under the same byte
// value before the draw uses them.
constexpr int64_t kPhysical = 0x80000000;

// A state takes 288 bytes: two 64-byte matrices from 0, the alpha byte at 0x80, the look-at record
// at 0x88 and nine float channels from 0xA8. The index is not checked here, so callers must keep
// it below the node count.
int64_t node_state(const uint8_t* rdram, int64_t instance, int64_t i) {
    return addu(lw(rdram, addiu(instance, inst::kNodeStates)), kNodeStateSize * i);
}
// Buffer 0 selects offset 0 and buffer 1 offset 0x40. The byte must be 0 or 1, because 2 would
// address the alpha byte at 0x80.
int64_t node_matrix(const uint8_t* rdram, int64_t instance, int64_t i) {
    return addu(node_state(rdram, instance, i), 64 * lbu(rdram, addiu(instance, inst::kBuffer)));
}
int64_t node_count(const uint8_t* rdram, int64_t instance) {
    return lw(rdram, node_table(rdram, lw(rdram, addiu(instance, inst::kScene))));
}
uint32_t scene_nodes_bits(float v) { return std::bit_cast<uint32_t>(v); }

// The product overwrites the vector, so successive calls on one vector apply the matrices in call
// order.
void vector_times(uint8_t* rdram, recomp_context* ctx, int64_t matrix, int64_t vector) {
    call(rdram, ctx, func_80031EB8, lo32(matrix), lo32(vector));
}
void set_vector(uint8_t* rdram, int64_t at, float x, float y, float z, float w) {
    swf(rdram, at, x);
    swf(rdram, addiu(at, 4), y);
    swf(rdram, addiu(at, 8), z);
    swf(rdram, addiu(at, 12), w);
}

// Depth of the node recursion on this thread: a tree deeper than the node count is a cycle.
thread_local int64_t g_node_depth = 0;

}  // namespace

// The last step of a scene draw: frame-wide state, projection, then pass 1 (opaque) and pass 2
// (translucent) over the nodes. a0 instance, a1 look-at matrix or 0.
void func_80031A98(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrameSize = 0x38;
    const int64_t frame = enter_frame(rdram, ctx, kFrameSize);
    const int64_t instance = ctx->gpr[a0];
    const int64_t look = ctx->gpr[a1];
    // Both halfwords live in the guest frame because the callees receive their guest addresses;
    // they sit above the outgoing argument words, which end at sp+0x1C.
    const int64_t norm = addiu(frame, 0x20);
    const int64_t slot = addiu(frame, 0x22);
    append_command(rdram, 0xB6000000, 0x001D3204);
    append_command(rdram, 0xB7000000, 0x00020005);
    // Two 64-byte copies fill 0x78 to 0xF7, right up to the camera matrices: buffer 1 uses 0x78 +
    // 0x40 = 0xB8.
    const int64_t projection = addu(addiu(instance, inst::kProjection), 64 * lbu(rdram, addiu(instance, inst::kBuffer)));
    // Arguments after the fourth go on the stack from sp+16. Near and far are copied as raw words,
    // which keeps their float bits unchanged.
    sw(rdram, addiu(frame, 16), lw(rdram, addiu(instance, inst::kNear)));
    sw(rdram, addiu(frame, 20), lw(rdram, addiu(instance, inst::kFar)));
    sw(rdram, addiu(frame, 24), scene_nodes_bits(1.0f));
    call(rdram, ctx, func_800D47E0, lo32(projection), lo32(norm), lo32(lw(rdram, addiu(instance, inst::kFov))), 0x3FAAAAABu);
    // This must follow the projection call, which is given the address of this halfword.
    append_command(rdram, 0xBC00000E, lo32(lhu(rdram, norm)));
    // Adding 0x80000000 and keeping the low 32 bits strips the segment from the address:
    // 0x80123450 becomes 0x00123450.
    append_command(rdram, 0x01030040, lo32(addu(projection, kPhysical)));
    const uint32_t state[][2] = {{0xE7000000, 0},          {0xBA001402, 0x00100000}, {0xBA001701, 0x00800000},
                                 {0xBA000602, 0},          {0xBA000402, 0x00000030}, {0xFA000000, 0xFFFFFFFF},
                                 {0xF9000000, 0},          {0xBA001301, 0x00080000}, {0xBA001102, 0},
                                 {0xBA001001, 0x00010000}, {0xBA000E02, 0},          {0xBA000C02, 0x00002000},
                                 {0xFC26A004, 0x1F0C93FF}, {0xB9000002, 1}};
    for (const auto& command : state) append_command(rdram, command[0], command[1]);
    // Offset 0x68 lies 0x1C bytes into the block at kRenderModes, so this takes its word 7 and
    // merges it with the fixed bits.
    append_command(rdram, 0xB900031D, 0x0C080000 | lo32(lw(rdram, addiu(instance, 0x68))));
    sb(rdram, addiu(instance, inst::kRenderState), 1);

    const int64_t nodes = node_count(rdram, instance);
    // Pass 1 finishes over all nodes before pass 2 begins, so translucent nodes are blended over
    // the opaque ones whatever their order in the table.
    for (int pass = 1; pass <= 2; ++pass) {
        for (int64_t i = 0; i < nodes; ++i) {
            call(rdram, ctx, func_800310C4, lo32(instance), lo32(i), lo32(slot));
            const int64_t record = result(ctx);
            const int64_t alpha = lbu(rdram, addiu(node_state(rdram, instance, i), 0x80));
            // The tests are not exclusive. Alpha 128 draws in pass 2 alone and alpha 0 in neither
            // pass; alpha 255 with a zero halfword at 2 and a zero byte at 1 draws in both, while
            // non-zero values in both fields leave an alpha 255 node out.
            const bool draw = pass == 1 ? (alpha == 255 && lh(rdram, addiu(record, 2)) == 0)
                                        : ((lbu(rdram, addiu(record, 1)) == 0 || alpha != 255) && alpha != 0);
            if (!draw) continue;
            // These two stack words held near and far for the projection call, so they must be set
            // again before a node is drawn.
            sw(rdram, addiu(frame, 16), pass);
            sw(rdram, addiu(frame, 20), look);
            call(rdram, ctx, func_800321D4, lo32(instance), lo32(lh(rdram, slot)), lo32(record), lo32(i));
        }
    }
    leave_frame(rdram, ctx, frame, kFrameSize);
}

// Draws node a3 (mesh record a2 of group slot a1) in pass sp+16 with look-at matrix sp+20.
void func_800321D4(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrameSize = 0x30;
    const int64_t frame = enter_frame(rdram, ctx, kFrameSize);
    const int64_t instance = ctx->gpr[a0];
    const int64_t slot = ctx->gpr[a1];
    const int64_t record = ctx->gpr[a2];
    const int64_t node = ctx->gpr[a3];
    // The caller stored this at its own sp+16, which lies kFrameSize higher now that this frame is
    // open: 0x30 + 0x10 = 0x40.
    const int64_t pass = lw(rdram, addiu(frame, kFrameSize + 16));
    const int64_t look = lw(rdram, addiu(frame, kFrameSize + 20));
    const int64_t camera = addu(addiu(instance, inst::kCameraMtx), 64 * lbu(rdram, addiu(instance, inst::kBuffer)));
    append_command(rdram, 0x01020040, lo32(addu(camera, kPhysical)));
    // The command holds the address of the matrix and not its contents, so rewriting this copy
    // before the list is processed would change what is drawn.
    append_command(rdram, 0x01000040, lo32(addu(node_matrix(rdram, instance, node), kPhysical)));
    // A plain record has its count at 4. A record with a target keeps three floats at 4 to 0xF,
    // which moves the count to 0x10.
    int64_t list = addiu(record, 4);
    if (lbu(rdram, record) != 0) {
        // The look-at commands have to enter the list before the parts below, since they affect
        // what is drawn after them.
        call(rdram, ctx, func_80031FEC, lo32(instance), lo32(node), lo32(record), lo32(look));
        list = addiu(record, 0x10);
    }
    const int64_t count = lh(rdram, list);
    const int64_t alpha = lbu(rdram, addiu(node_state(rdram, instance, node), 0x80));
    // The part indices are halfwords straight after the count. A count of zero or less draws
    // nothing, though the matrix commands have already been sent.
    for (int64_t k = 0; k < count; ++k) {
        sw(rdram, addiu(frame, 16), pass);
        call(rdram, ctx, func_80032320, lo32(instance), lo32(slot), lo32(lh(rdram, addu(list, 2 + 2 * k))), lo32(alpha));
    }
    leave_frame(rdram, ctx, frame, kFrameSize);
}

// v0 = node a1's mesh record; its group-slot index goes to the halfword at a2.
void func_800310C4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0];
    // A node entry starts with two halfwords: the group slot, and the number of mesh records to
    // pass over in that group.
    const int64_t entry = table_entry(rdram, node_table(rdram, lw(rdram, addiu(instance, inst::kScene))), ctx->gpr[a1]);
    const int64_t slot = lhu(rdram, entry);
    sh(rdram, ctx->gpr[a2], slot);
    // A slot is 8 bytes, and its second word is the mesh-group pointer that the scene set-up
    // stores there.
    const int64_t group = lw(rdram, addu(lw(rdram, addiu(instance, inst::kGroupSlots)), 8 * lh(rdram, entry) + 4));
    const int64_t skip = lh(rdram, addiu(entry, 2));
    // The group's first word is an offset from the group's start; the extra 4 steps over the word
    // found at that offset.
    int64_t record = addu(addiu(group, 4), lw(rdram, group));
    // Records vary in length, so the wanted one can only be reached by stepping over those before
    // it.
    for (int64_t k = 0; k < skip; ++k) {
        const bool target = lbu(rdram, record) != 0;
        const int64_t n = lh(rdram, addiu(record, target ? 0x10 : 4));
        // An even index count gets one padding halfword, which keeps records on a 4-byte boundary:
        // a plain record with 2 indices takes 6 + 4 + 2 = 12 bytes, and with 3 indices 6 + 6 = 12.
        record = addu(record, (target ? 0x12 : 6) + 2 * n + ((n & 1) == 0 ? 2 : 0));
    }
    ctx->gpr[v0] = record;
}

// The look-at record of node a1 toward the target of mesh record a2 (a3 look-at matrix or 0),
// then its two G_MOVEMEM commands. Frame: outgoing arguments at sp+0, F at sp+0x30, the target,
// up and eye vectors at sp+0x70, 0x80, 0x90, the scratch matrix at sp+0xA0.
void func_80031FEC(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrameSize = 0xE8;
    const int64_t frame = enter_frame(rdram, ctx, kFrameSize);
    const int64_t instance = ctx->gpr[a0];
    const int64_t node = ctx->gpr[a1];
    const int64_t record = ctx->gpr[a2];
    const int64_t look = ctx->gpr[a3];
    const int64_t f = addiu(frame, 0x30), target = addiu(frame, 0x70), up = addiu(frame, 0x80), eye = addiu(frame, 0x90);
    const int64_t scratch = addiu(frame, 0xA0);
    const int64_t inverse = addiu(instance, inst::kCameraInverse);
    // The library routine takes the fixed-point source in a0 and the float destination in a1.
    call(rdram, ctx, func_800D3FB8, lo32(node_matrix(rdram, instance, node)), lo32(f));
    // A non-zero flag takes the matrix at kCameraInverse as it stands. The flag is not written in
    // this method.
    if (lbu(rdram, addiu(instance, inst::kInverseFlag)) == 0) {
        call(rdram, ctx, func_8002CDC0, lo32(addiu(instance, inst::kCameraWork)), lo32(inverse));
    }
    // With w = 1 the target is a point, so the translation rows of the matrices move it.
    set_vector(rdram, target, lwf(rdram, addiu(record, 4)), lwf(rdram, addiu(record, 8)), lwf(rdram, addiu(record, 0xC)), 1.0f);
    // The optional matrix must come first: it acts on the target in the node's own space, before
    // the node matrix carries it to the world.
    if (look != 0) vector_times(rdram, ctx, look, target);
    vector_times(rdram, ctx, f, target);
    // With w = 0 the translation row drops out, and the product is row 1 of the inverse with its
    // sign changed.
    set_vector(rdram, up, 0.0f, -1.0f, 0.0f, 0.0f);
    vector_times(rdram, ctx, inverse, up);
    // Only w is set, so the product is row 3 of the inverse, which is the camera's position.
    set_vector(rdram, eye, 0.0f, 0.0f, 0.0f, 1.0f);
    vector_times(rdram, ctx, inverse, eye);
    const int64_t look_at = addiu(node_state(rdram, instance, node), 0x88);
    // Eye x and y travel in registers and eye z at sp+16, then the target at sp+20 to 28 and up at
    // sp+32 to 40, which ends below F at sp+0x30.
    sw(rdram, addiu(frame, 16), lw(rdram, addiu(eye, 8)));
    for (int k = 0; k < 3; ++k) {
        sw(rdram, addiu(frame, static_cast<int16_t>(20 + 4 * k)), lw(rdram, addiu(target, static_cast<int16_t>(4 * k))));
        sw(rdram, addiu(frame, static_cast<int16_t>(32 + 4 * k)), lw(rdram, addiu(up, static_cast<int16_t>(4 * k))));
    }
    // Nothing here reads the scratch matrix afterwards; the commands below point at the two
    // 16-byte halves of the look-at record.
    call(rdram, ctx, func_800D4C80, lo32(scratch), lo32(look_at), lo32(lw(rdram, eye)), lo32(lw(rdram, addiu(eye, 4))));
    append_command(rdram, 0x03840010, lo32(look_at));
    append_command(rdram, 0x03820010, lo32(addiu(look_at, 0x10)));
    leave_frame(rdram, ctx, frame, kFrameSize);
}

// Replaces the vector at a1 by a1 x the matrix at a0.
void func_80031EB8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t matrix = ctx->gpr[a0];
    const int64_t vector = ctx->gpr[a1];
    float x[4], out[4];
    // The whole vector is read before anything is written back, because source and destination are
    // the same memory.
    for (int k = 0; k < 4; ++k) x[k] = lwf(rdram, addiu(vector, static_cast<int16_t>(4 * k)));
    for (int c = 0; c < 4; ++c) {
        // The vector is a row, so row 3 of the matrix is the translation: (1, 2, 3, 1) under an
        // identity whose row 3 is (10, 0, 0, 1) gives (11, 2, 3, 1).
        out[c] = lwf(rdram, element(matrix, 0, c)) * x[0] + lwf(rdram, element(matrix, 1, c)) * x[1] +
                 lwf(rdram, element(matrix, 2, c)) * x[2] + lwf(rdram, element(matrix, 3, c)) * x[3];
    }
    for (int c = 0; c < 4; ++c) swf(rdram, addiu(vector, static_cast<int16_t>(4 * c)), out[c]);
}

// World matrices of every node tree: each root node under an identity parent.
void func_80031964(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrameSize = 0x68;
    const int64_t frame = enter_frame(rdram, ctx, kFrameSize);
    const int64_t instance = ctx->gpr[a0];
    const int64_t identity = addiu(frame, 0x20);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) swf(rdram, element(identity, r, c), r == c ? 1.0f : 0.0f);
    }
    const int64_t table = node_table(rdram, lw(rdram, addiu(instance, inst::kScene)));
    const int64_t nodes = lw(rdram, table);
    for (int64_t i = 0; i < nodes; ++i) {
        const int64_t body = node_body(rdram, table_entry(rdram, table, i));
        // The offset is relative to the word that holds it, not to the node entry or the table.
        const int64_t track = addu(addiu(body, 0x34), lw(rdram, addiu(body, 0x34)));
        // Nodes without this bit are not roots; they get a matrix only when a parent lists them as
        // a child.
        if ((lw(rdram, track) & 0x10) == 0) continue;
        sw(rdram, addiu(frame, 16), identity);
        // The third argument points past the table's count word, at the entry offsets.
        call(rdram, ctx, func_800312C4, lo32(instance), lo32(table), lo32(addiu(table, 4)), lo32(i));
    }
    leave_frame(rdram, ctx, frame, kFrameSize);
}

// One node's world matrix from its channels, pivot and parent (sp+16), then its children.
// a0 instance, a1 node table, a2 the table's offsets, a3 node index. Frame: W at sp+0x20.
void func_800312C4(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrameSize = 0x78;
    const int64_t frame = enter_frame(rdram, ctx, kFrameSize);
    const int64_t instance = ctx->gpr[a0];
    const int64_t table = ctx->gpr[a1];
    const int64_t offsets = ctx->gpr[a2];
    const int64_t node = ctx->gpr[a3];
    // The parent matrix sits in the caller's frame and must stay unchanged until this call
    // returns.
    const int64_t parent = lw(rdram, addiu(frame, kFrameSize + 16));
    const int64_t nodes = lw(rdram, table);
    // Without a cycle no path can be longer than the node count. With 3 nodes, a child list that
    // leads back to its ancestor reaches depth 4 and stops here instead of recursing without end.
    if (++g_node_depth > nodes) {
        // Deeper than the node count: the child lists lead back to a node.
        fatal_unsupported("func_800312C4", lo32(node), 0x800312C4, "node-tree-cycle");
    }
    const int64_t world = addiu(frame, 0x20);
    const int64_t entry = addu(table, lw(rdram, addu(offsets, 4 * node)));
    const int64_t body = node_body(rdram, entry);
    const int64_t state = node_state(rdram, instance, node);
    // Channels 0 to 2 are the position, 3 to 5 the angles and 6 to 8 the scales.
    const auto channel = [&](int k) { return lwf(rdram, addiu(state, static_cast<int16_t>(0xA8 + 4 * k))); };
    const double factor = ldf(rdram, guest_addr(0x800EBF40));
    // The product is formed in double and then rounded to float. The argument register is loaded
    // again for the second call, and the first result is taken from f0 before that call replaces
    // it.
    const auto turn = [&](float angle, float* s, float* c) {
        const float scaled = static_cast<float>(static_cast<double>(angle) * factor);
        set_fpr_s(ctx, 12, scaled);
        func_800D3C40(rdram, ctx);
        *s = fpr_s(ctx, 0);
        set_fpr_s(ctx, 12, scaled);
        func_800D3AD0(rdram, ctx);
        *c = fpr_s(ctx, 0);
    };
    float sa, ca, sb, cb, sc, cc;
    turn(channel(4), &sb, &cb);
    turn(channel(3), &sa, &ca);
    turn(channel(5), &sc, &cc);
    const float sx = channel(6), sy = channel(7), sz = channel(8);
    float l[4][3];
    // For row vectors this is scale, then a turn about z by channel 5, about x by channel 4 and
    // about y by channel 3. With channel 5 alone at a quarter turn, row 0 becomes (0, sx, 0) and
    // row 1 (-sy, 0, 0).
    l[0][0] = sx * (cc * ca + sc * sa * sb);
    l[0][1] = sx * (sc * cb);
    l[0][2] = sx * (sc * sb * ca - sa * cc);
    l[1][0] = sy * (cc * sa * sb - ca * sc);
    l[1][1] = sy * (cc * cb);
    l[1][2] = sy * (cc * sb * ca + sa * sc);
    l[2][0] = sz * (sa * cb);
    l[2][1] = sz * -sb;
    l[2][2] = sz * (cb * ca);
    const float pivot[3] = {lwf(rdram, addiu(body, 0x28)), lwf(rdram, addiu(body, 0x2C)), lwf(rdram, addiu(body, 0x30))};
    // Subtracting the transformed pivot makes the pivot land on channels 0 to 2. With no turn,
    // scale 2, pivot x = 1 and channel 0 = 5, row 3 has x = 5 - 2 = 3, and the pivot maps to 1 * 2
    // + 3 = 5.
    for (int c = 0; c < 3; ++c) l[3][c] = channel(c) - pivot[0] * l[0][c] - pivot[1] * l[1][c] - pivot[2] * l[2][c];
    const auto p = [&](int r, int c) { return lwf(rdram, element(parent, r, c)); };
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            float w = l[r][0] * p(0, c) + l[r][1] * p(1, c) + l[r][2] * p(2, c);
            // Row 3 has an implied w of 1, so it alone picks up the parent's translation.
            if (r == 3) w = w + p(3, c);
            swf(rdram, element(world, r, c), w);
        }
        swf(rdram, element(world, r, 3), r == 3 ? 1.0f : 0.0f);
    }
    // The children use the float matrix in this frame, so the conversion for the display list does
    // not add rounding error from level to level.
    call(rdram, ctx, func_800D3E00, lo32(world), lo32(node_matrix(rdram, instance, node)));
    const int64_t children = lw(rdram, addiu(entry, 4));
    for (int64_t k = 0; k < children; ++k) {
        const int64_t child = lw(rdram, addu(entry, 8 + 4 * k));
        // The unsigned comparison also catches negative indices, since -1 reads as 0xFFFFFFFF.
        if (static_cast<uint64_t>(lo32(child)) >= static_cast<uint64_t>(lo32(nodes))) {
            fatal_unsupported("func_800312C4", lo32(node), 0x800312C4, "node-child-index-out-of-range");
        }
        sw(rdram, addiu(frame, 16), world);
        call(rdram, ctx, func_800312C4, lo32(instance), lo32(table), lo32(offsets), lo32(child));
    }
    // This must match the increment at entry, or later trees on the same thread would hit the
    // depth limit early.
    --g_node_depth;
    leave_frame(rdram, ctx, frame, kFrameSize);
}
