// Scene set-up: checks where the scene file, its mesh groups and the caller's buffer lie, lays the
// scene instance out in the buffer and builds its table of lit-material colours.
#include "generated/system_layer/scene_records.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace system_layer;
using namespace scene;

namespace {

// Prepares one caller-supplied buffer as a scene instance. func_8002CF70 checks buffer, scene file
// and mesh groups before writing to the buffer, then places the light, node and slot regions
// behind the fixed header in 16-byte steps. The colour table comes last because its size is known
// only after the lit materials have been gathered; func_8002DFA0 finds colours already entered so
// that equal ones share an index. The finished table is copied for the second buffer, defaults are
// stored and the number of bytes used is reported. The helper here passes two message addresses to
// func_8002AF20.
void fatal(uint8_t* rdram, recomp_context* ctx, uint32_t first, uint32_t second) {
    call(rdram, ctx, func_8002AF20, first, second);
}

// The end is exclusive: for a file at 0x80200000 of size 0x1000, 0x80200FF0 counts as inside and
// 0x80201000 does not. A size of zero contains nothing.
bool starts_inside(const uint8_t* rdram, int64_t buffer, int64_t file, int16_t size_field) {
    const uint32_t b = lo32(buffer), f = lo32(file);
    return b >= f && b < f + lo32(lw(rdram, addiu(file, size_field)));
}

// Rounds the cursor up to a multiple of 16 relative to the buffer's start.
int64_t align_region(int64_t buffer, int64_t cursor) { return addu(buffer, addiu(subu(cursor, buffer), 15) & ~int64_t{15}); }

}  // namespace

// Sets up a scene instance: a0 buffer, a1 scene file, a2 array of mesh-group pointers, a3 their
// count, sp+16 address of the word that receives the bytes used; v0 = the instance.
void func_8002CF70(uint8_t* rdram, recomp_context* ctx) {
    constexpr int16_t kFrameSize = 0x40;
    const int64_t frame = enter_frame(rdram, ctx, kFrameSize);
    const int64_t buffer = ctx->gpr[a0];
    const int64_t file = ctx->gpr[a1];
    const int64_t groups = ctx->gpr[a2];
    const int64_t n = ctx->gpr[a3];
    // This is the caller's sp+16, seen from below the frame just opened.
    const int64_t used_word = lw(rdram, addiu(frame, kFrameSize + 16));
    const auto group = [&](int64_t i) { return lw(rdram, addu(groups, 4 * i)); };

    const int64_t lights = lw(rdram, light_table(rdram, file));
    const int64_t nodes = lw(rdram, node_table(rdram, file));
    if (starts_inside(rdram, buffer, file, kFileSize)) fatal(rdram, ctx, 0x800EBA80, 0x800EBAA0);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t g = group(i);
        if (starts_inside(rdram, buffer, g, kGroupFileSize)) fatal(rdram, ctx, 0x800EBAC0, 0x800EBAE0);
        if ((g & 15) != 0) fatal(rdram, ctx, 0x800EBB00, 0x800EBB18);
        if (!passes_range_test(g)) fatal(rdram, ctx, 0x800EBB38, 0x800EBB50);
    }
    if ((buffer & 15) != 0) fatal(rdram, ctx, 0x800EBB70, 0x800EBB88);
    if ((file & 15) != 0) fatal(rdram, ctx, 0x800EBBA8, 0x800EBBC0);
    if (!passes_range_test(buffer)) fatal(rdram, ctx, 0x800EBBE0, 0x800EBBF4);
    if (!passes_range_test(file)) fatal(rdram, ctx, 0x800EBC14, 0x800EBC34);

    int64_t cursor = addiu(buffer, inst::kHeaderSize);
    // Each region starts at the next multiple of 16 and a negative field stores no pointer. With 2
    // lights the first region moves from 0x278 to 0x280, the second starts at 0x2A0 and the light
    // states at 0x2C0; these take 104 bytes and end at 0x328, so the node states start at 0x330.
    const auto region = [&](int16_t field, int64_t bytes) {
        cursor = align_region(buffer, cursor);
        if (field >= 0) sw(rdram, addiu(buffer, field), cursor);
        const int64_t start = cursor;
        cursor = addu(cursor, bytes);
        return start;
    };
    region(inst::kLights, lights * 16);
    region(inst::kLights + 4, lights * 16);
    region(inst::kLightStates, lights * kLightStateSize);
    region(inst::kNodeStates, nodes * kNodeStateSize);
    const int64_t slots = region(inst::kGroupSlots, n * 8);
    // Each group gets one halfword per material to hold its colour index. The address goes into
    // the first word of the slot; the second word receives the group pointer further down.
    for (int64_t i = 0; i < n; ++i) {
        const int64_t materials = lw(rdram, addu(group(i), lw(rdram, addiu(group(i), kGroupMaterialTable))));
        sw(rdram, addu(slots, 8 * i), region(-1, materials * 2));
    }
    // The number of colours is still unknown, so the region is opened with no size. It must stay
    // the last one, as the table grows from here without moving the cursor.
    const int64_t table0 = region(inst::kColourTables, 0);

    call(rdram, ctx, func_800D3A30, lo32(lw(rdram, addiu(buffer, inst::kLights))), lo32(lights * 16));
    call(rdram, ctx, func_800D3A30, lo32(lw(rdram, addiu(buffer, inst::kLights + 4))), lo32(lights * 16));
    call(rdram, ctx, func_800D3A30, lo32(lw(rdram, addiu(buffer, inst::kLightStates))), lo32(lights * kLightStateSize));
    call(rdram, ctx, func_800D3A30, lo32(lw(rdram, addiu(buffer, inst::kNodeStates))), lo32(nodes * kNodeStateSize));
    // func_8002DFA0 picks its table by this byte, so it has to be 0 before the search below; at
    // this point only the first table pointer is set.
    sb(rdram, addiu(buffer, inst::kBuffer), 0);

    int64_t colours = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t g = group(i);
        const int64_t materials = addu(g, lw(rdram, addiu(g, kGroupMaterialTable)));
        const int64_t count = lw(rdram, materials);
        const int64_t indices = lw(rdram, addu(slots, 8 * i));
        for (int64_t j = 0; j < count; ++j) {
            const int64_t material = table_entry(rdram, materials, j);
            // Materials without this bit get no colour entry and no index.
            if ((lbu(rdram, addiu(material, 4)) & 0x08) == 0) continue;
            const int64_t red = lbu(rdram, material), green = lbu(rdram, addiu(material, 1)),
                          blue = lbu(rdram, addiu(material, 2));
            // Blue is the fifth argument and therefore goes on the stack.
            sw(rdram, addiu(frame, 16), blue);
            call(rdram, ctx, func_8002DFA0, lo32(buffer), lo32(colours), lo32(red), lo32(green));
            int64_t index = result(ctx);
            // A colour not seen before is appended. Materials coloured red, blue and red again
            // receive indices 0, 1 and 0, and two entries are stored.
            if (index == -1) {
                if (lights == 0) {
                    // Without lights the tables have no room: the entry would land past the instance.
                    fatal_unsupported("func_8002CF70", lo32(material), 0x8002CF70, "lit-material-without-lights");
                }
                const int64_t entry = addu(table0, 16 * colours);
                sb(rdram, entry, red);
                sb(rdram, addiu(entry, 1), green);
                sb(rdram, addiu(entry, 2), blue);
                index = colours++;
            }
            sh(rdram, addu(indices, 2 * j), index);
        }
    }

    // The table has room for 16 bytes per colour and light, while the base colours take just the
    // first 16 * colours bytes. With 2 colours and 3 lights that is 96 bytes, 32 of them filled
    // here, and the second table starts 96 bytes after the first.
    const int64_t table_bytes = colours * lights * 16;
    const int64_t table1 = addu(table0, table_bytes);
    sw(rdram, addiu(buffer, inst::kColourTables + 4), table1);
    // The copy puts the base colours into the second table as well, so a search gives the same
    // index whichever buffer is current.
    for (int64_t k = 0; k < table_bytes; ++k) sb(rdram, addu(table1, k), lbu(rdram, addu(table0, k)));

    sb(rdram, addiu(buffer, inst::kXluDepthUpdate), 1);
    sb(rdram, addiu(buffer, inst::kDepthBuffer), 1);
    sb(rdram, addiu(buffer, inst::kAntialias), 1);
    sb(rdram, addiu(buffer, inst::kHidden), 0);
    sw(rdram, addiu(buffer, inst::kFrame), 0);
    sb(rdram, addiu(buffer, inst::kCullMode), 0);
    sb(rdram, addiu(buffer, inst::kCameraByte), 0);
    sw(rdram, addiu(buffer, inst::kScene), file);
    sw(rdram, addiu(buffer, inst::kGroupCount), n);
    // The node drawing code reads its mesh group from this second word of the slot.
    for (int64_t i = 0; i < n; ++i) sw(rdram, addu(slots, 8 * i + 4), group(i));
    swf(rdram, addiu(buffer, inst::kFade), 0.0f);
    swf(rdram, addiu(buffer, inst::kLightLimit), 1.0f);
    // func_80031A98 passes this angle and the near and far distances below to the projection
    // routine as raw words, so they must be stored as floats.
    swf(rdram, addiu(buffer, inst::kFov), 40.0f);
    swf(rdram, addiu(buffer, inst::kFadeStep), 0.0f);
    swf(rdram, addiu(buffer, inst::kLightLimitStep), 0.0f);
    swf(rdram, addiu(buffer, inst::kNear), 16.0f);
    swf(rdram, addiu(buffer, inst::kFar), 16384.0f);
    sb(rdram, addiu(buffer, inst::kBuffer), 0);
    sb(rdram, addiu(buffer, inst::kRenderState), 2);

    const int64_t end = addu(table1, table_bytes);
    // The end address is one past the last byte, and the test accepts 0x80400000 itself, so an
    // instance may end exactly there.
    if (!passes_range_test(end)) fatal(rdram, ctx, 0x800EBC54, 0x800EBC74);
    // Table start and table size are both multiples of 16 from the buffer's start, so the reported
    // size is one too.
    sw(rdram, used_word, subu(end, buffer));
    ctx->gpr[v0] = buffer;
    leave_frame(rdram, ctx, frame, kFrameSize);
}

// Searches the first a1 entries of the current buffer's colour table for (a2, a3, sp+16);
// v0 = the entry's index or -1.
void func_8002DFA0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t instance = ctx->gpr[a0];
    const int64_t count = ctx->gpr[a1];
    const int64_t red = ctx->gpr[a2] & 0xFF, green = ctx->gpr[a3] & 0xFF;
    // No frame is opened in this method, so the fifth argument is still at sp+16.
    const int64_t blue = lw(rdram, addiu(ctx->gpr[sp], 16)) & 0xFF;
    const int64_t table =
        lw(rdram, addu(addiu(instance, inst::kColourTables), 4 * lbu(rdram, addiu(instance, inst::kBuffer))));
    ctx->gpr[v0] = -1;
    // The limit keeps the search to entries already filled in. A count of 0 leaves the result at
    // -1, and the first match wins.
    for (int64_t k = 0; k < count; ++k) {
        const int64_t entry = addu(table, 16 * k);
        if (lbu(rdram, entry) == red && lbu(rdram, addiu(entry, 1)) == green && lbu(rdram, addiu(entry, 2)) == blue) {
            ctx->gpr[v0] = k;
            return;
        }
    }
}
