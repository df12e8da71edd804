// The gameplay frame: a0 = the frame's matrix block, a1 = the frame record for the interface.
// It advances both players by the retraces since the last frame and emits the play picture.
#include <bit>

#include "generated/game_shell/shell_hooks.h"
#include "generated/gameplay_drivers/frame_steps.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/fatal.h"
#include "runtime/os_shims.h"

using namespace gameplay;
using namespace gameplay::record;
using system_layer::append_command;

namespace gameplay::frame {

namespace {

constexpr uint32_t kLayoutOnePlayer = 0x010000D8;
constexpr uint32_t kLayoutPlayer1 = 0x01000128;
constexpr uint32_t kLayoutPlayer2 = 0x01000178;
constexpr uint32_t kAfterUpdate = 0x01000208;
constexpr uint32_t kOverlayList = 0x010001C8;
constexpr uint32_t kGameplayFramePerspNorm = 0x801309EC;
constexpr uint32_t kTimeAtStart = 0x800E4488;
constexpr uint32_t kTimeAtEnd = 0x800E4490;
constexpr uint32_t kBusyTimeTotal = 0x800E447C;
constexpr uint32_t kGameplayFrameBackdropEnabled = guest_globals::kStageFlagByte;
constexpr int16_t kModelShownFlag = 1793;
constexpr int16_t kBlastDrawn = 4724;
constexpr int16_t kPlayStateByte = 5760;
constexpr int16_t kFlashTimer = 1438;
constexpr int16_t kFlashesLeft = 1440;
constexpr int16_t kFlashesRight = 1442;
constexpr int16_t kFrozen = 12852;

uint32_t gameplay_frame_bits(float f) { return std::bit_cast<uint32_t>(f); }

void perspective(uint8_t* rdram, recomp_context* ctx, int64_t matrix) {
    call_with_stack(rdram, ctx, func_800D47E0, {matrix, g(kGameplayFramePerspNorm), gameplay_frame_bits(33.0f), 0x3FAAAAAB},
                    {gameplay_frame_bits(10.0f), gameplay_frame_bits(8192.0f), gameplay_frame_bits(1.0f)});
}

void read_time(uint8_t* rdram, recomp_context* ctx, uint32_t pair) {
    osGetTime_recomp(rdram, ctx);
    sw(rdram, g(pair), ctx->gpr[reg::v0]);
    sw(rdram, g(pair + 4), ctx->gpr[reg::v1]);
}

bool spans_open(const uint8_t* rdram) { return players(rdram) == 1 && mode(rdram) != 3; }

// Runs body(n) for n = 1 up to the player count, read again after each pass.
template <typename Body>
void for_each_player(uint8_t* rdram, Body body) {
    for (int64_t n = 1; n <= players(rdram); ++n) {
        body(n);
    }
}

}  // namespace

CameraSlots append_layout(uint8_t* rdram, int64_t n, int64_t block) {
    if (n == 1) {
        append_command(rdram, 0x06000000, lbu(rdram, g(kViewLayout)) == 1 ? kLayoutOnePlayer : kLayoutPlayer1);
        return {addiu(block, 64), addiu(block, 320)};
    }
    append_command(rdram, 0x06000000, kLayoutPlayer2);
    return {addiu(block, 128), addiu(block, 384)};
}

void check_vertex_area(const uint8_t* rdram) {
    const uint32_t size = players(rdram) == 2 ? 0x24000 : 0xE000;
    const uint32_t cursor = lo32(lw(rdram, g(kFrameVertexCursor)));
    const uint32_t base = lo32(lw(rdram, g(kVertexAreaBase)));
    // Past the area the vertices already lie over whatever follows it.
    if (cursor - base > size) {
        fatal_unsupported("func_800CD3B8", cursor, base + size, "vertex_area_overflow");
    }
}

void advance_vertex_cursor(uint8_t* rdram) {
    const int64_t count = lw(rdram, g(guest_globals::kVertexCount));
    sw(rdram, g(kFrameVertexCursor), addu(lw(rdram, g(kFrameVertexCursor)), sll(count, 4)));
    check_vertex_area(rdram);
}

void vertex_step(uint8_t* rdram, recomp_context* ctx, recomp_func_t fn, bool reset_count, int64_t a0) {
    sw(rdram, g(kDrawVertexBase), lw(rdram, g(kFrameVertexCursor)));
    if (reset_count) {
        sw(rdram, g(guest_globals::kVertexCount), 0);
    }
    call(rdram, ctx, fn, a0);
    advance_vertex_cursor(rdram);
}

void append_lights(uint8_t* rdram) {
    const int64_t record = current_record(rdram);
    append_command(rdram, 0xBC000002, 0x800000A0);
    append_command(rdram, 0x03860010, lo32(addiu(record, 11424)));
    append_command(rdram, 0x03880010, lo32(addiu(record, 11440)));
    append_command(rdram, 0x038A0010, lo32(addiu(record, 11456)));
    append_command(rdram, 0x038C0010, lo32(addiu(record, 11472)));
    append_command(rdram, 0x038E0010, lo32(addiu(record, 11416)));
}

}  // namespace gameplay::frame

using namespace gameplay::frame;

// One frame of play: the players' update passes, their cameras and drawing passes, the overlay,
// the interface and the attack counter, then the frame's duration added to the busy total.
void func_800CD3B8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t block = ctx->gpr[reg::a0];
    const int64_t frame_record = ctx->gpr[reg::a1];
    ctx->gpr[reg::sp] = addiu(ctx->gpr[reg::sp], -0x48);
    const int64_t frame = ctx->gpr[reg::sp];
    sw(rdram, addiu(frame, 0x44), ctx->gpr[reg::ra]);

    sb(rdram, g(kViewLayout), players(rdram) >= 2 || mode(rdram) == 3 ? 2 : 1);
    perspective(rdram, ctx, block);
    append_command(rdram, 0xBC00000E, lo32(lh(rdram, g(kGameplayFramePerspNorm))));
    read_time(rdram, ctx, kTimeAtStart);

    if (players(rdram) == 1) {
        select_player(rdram, ctx, 1);
        if (lbu(rdram, addiu(current_record(rdram), kBlastDrawn)) != 0) {
            append_command(rdram, 0x06000000, kLayoutOnePlayer);
            vertex_step(rdram, ctx, func_800C4E78, true);
        }
        if (lbu(rdram, g(kGameplayFrameBackdropEnabled)) != 0) {
            append_command(rdram, 0x06000000, kLayoutOnePlayer);
            sw(rdram, g(kDrawVertexBase), lw(rdram, g(kFrameVertexCursor)));
            sw(rdram, g(guest_globals::kVertexCount), 0);
            call(rdram, ctx, func_800B9300);
            if (lbu(rdram, addiu(current_record(rdram), kPlayStateByte)) != 4) {
                call(rdram, ctx, func_800BA084);
            }
            advance_vertex_cursor(rdram);
        }
    }

    for_each_player(rdram, [&](int64_t n) { update_player(rdram, ctx, n, block); });
    append_command(rdram, 0x06000000, kAfterUpdate);

    for_each_player(rdram, [&](int64_t n) {
        sw(rdram, g(guest_globals::kCurrentPlayRecord), g(n == 1 ? guest_globals::kPlayRecord1 : guest_globals::kPlayRecord2));
        if (spans_open(rdram)) {
            shell::ui_tag_begin_hook_site(rdram, ctx, 0x800CF8A8, 1);
        }
        call(rdram, ctx, func_800A5BB4, block, lw(rdram, g(kFrameVertexCursor)));
        shell::ui_tag_end_hook_site(rdram, ctx, 0x800CF8A8);  // closed even where none was opened
        advance_vertex_cursor(rdram);
    });

    if (players(rdram) == 1 && lbu(rdram, g(kGameplayFrameBackdropEnabled)) != 0 &&
        lbu(rdram, addiu(current_record(rdram), kPlayStateByte)) == 4) {
        select_player(rdram, ctx, 1);
        append_command(rdram, 0x06000000, kLayoutOnePlayer);
        vertex_step(rdram, ctx, func_800BA084, true);
    }

    append_command(rdram, 0x06000000, kLayoutOnePlayer);
    call(rdram, ctx, func_80075CD8, frame_record);

    for_each_player(rdram, [&](int64_t n) {
        select_player(rdram, ctx, n);
        append_layout(rdram, n, block);
        call(rdram, ctx, func_800B8D40, n);
        restore_player(rdram, ctx);
    });

    call(rdram, ctx, func_800C3CEC);
    call(rdram, ctx, func_800C3C10);
    if (lbu(rdram, g(guest_globals::kPlayRecord1 + kModelShownFlag)) == 0 &&
        lbu(rdram, g(guest_globals::kPlayRecord2 + kModelShownFlag)) == 0) {
        // No model shows: the models loaded for this play are dropped.
        const int64_t base = lw(rdram, g(guest_globals::kGameplayBufferBase));
        sw(rdram, g(guest_globals::kLevelHeapMark), base);
        sw(rdram, g(guest_globals::kHeapTop), base);
    }

    append_lights(rdram);

    for_each_player(rdram, [&](int64_t n) {
        select_player(rdram, ctx, n);
        append_layout(rdram, n, block);
        call(rdram, ctx, func_800A742C, lw(rdram, g(kFrameVertexCursor)), block);
        advance_vertex_cursor(rdram);
        restore_player(rdram, ctx);
    });

    for_each_player(rdram, [&](int64_t n) {
        select_player(rdram, ctx, n);
        const int64_t record = current_record(rdram);
        const int64_t timer = addiu(record, kFlashTimer);
        if (step(rdram) < lh(rdram, timer)) {
            if (lh(rdram, addiu(record, kFrozen)) == 0) {
                sh(rdram, timer, subu(lh(rdram, timer), step(rdram)));
            }
        } else {
            sh(rdram, timer, 10);
            if (lh(rdram, addiu(record, kFlashesLeft)) != 0) {
                call(rdram, ctx, func_800C18F8, 1);
                sh(rdram, addiu(record, kFlashesLeft), addiu(lh(rdram, addiu(record, kFlashesLeft)), -1));
            }
            if (lh(rdram, addiu(record, kFlashesRight)) != 0) {
                call(rdram, ctx, func_800C18F8, 2);
                sh(rdram, addiu(record, kFlashesRight), addiu(lh(rdram, addiu(record, kFlashesRight)), -1));
            }
        }
        append_layout(rdram, n, block);
        vertex_step(rdram, ctx, func_800C25FC, false);
        restore_player(rdram, ctx);
    });

    call_with_stack(rdram, ctx, func_800D5CE8, {addiu(block, 640), 0, 0, gameplay_frame_bits(512.0f)}, {0, 0, 0, 0, gameplay_frame_bits(1.0f), 0});
    call(rdram, ctx, func_800D4EBC, addiu(block, 704), gameplay_frame_bits(0.0f), gameplay_frame_bits(0.0f), gameplay_frame_bits(-90.0f));
    perspective(rdram, ctx, addiu(block, 576));
    append_command(rdram, 0x06000000, kOverlayList);
    append_command(rdram, 0xED000000, 0x005003C0);
    append_command(rdram, 0x03800010, 0x010000A8);

    for_each_player(rdram, [&](int64_t n) {
        select_player(rdram, ctx, n);
        sw(rdram, g(kDrawVertexBase), lw(rdram, g(kFrameVertexCursor)));
        if (spans_open(rdram)) {
            shell::ui_tag_begin_hook_site(rdram, ctx, 0x800CFF64, 2);
        }
        sw(rdram, g(guest_globals::kVertexCount), 0);
        call(rdram, ctx, func_800C78A0);
        shell::ui_tag_end_hook_site(rdram, ctx, 0x800CFF64);
        advance_vertex_cursor(rdram);
        restore_player(rdram, ctx);
    });

    for_each_player(rdram, [&](int64_t n) {
        select_player(rdram, ctx, n);
        if (n == 1) {
            append_layout(rdram, 1, block);
            if (mode(rdram) != 4) {
                if (spans_open(rdram)) {
                    shell::ui_tag_begin_hook_site(rdram, ctx, 0x800D003C, 2);
                }
                call(rdram, ctx, func_800699B4);
                shell::ui_tag_end_hook_site(rdram, ctx, 0x800D003C);
            }
        } else {
            append_command(rdram, 0x06000000, kLayoutPlayer2);
            call(rdram, ctx, func_800699B4);
        }
        restore_player(rdram, ctx);
    });

    if (players(rdram) == 2) {
        vertex_step(rdram, ctx, func_800CB070, true);
    }
    vertex_step(rdram, ctx, func_800C3058, false);

    read_time(rdram, ctx, kTimeAtEnd);
    const int64_t start = static_cast<int64_t>((static_cast<uint64_t>(lwu(rdram, g(kTimeAtStart))) << 32) |
                                               lwu(rdram, g(kTimeAtStart + 4)));
    const int64_t end = static_cast<int64_t>((static_cast<uint64_t>(lwu(rdram, g(kTimeAtEnd))) << 32) |
                                             lwu(rdram, g(kTimeAtEnd + 4)));
    const int64_t d = static_cast<int64_t>(static_cast<uint64_t>(end) - static_cast<uint64_t>(start));
    call(rdram, ctx, func_800D384C, sx32(lo32(dsra(d, 32))), sx32(lo32(d)), 0, 10000);
    sw(rdram, g(kBusyTimeTotal), addu(lw(rdram, g(kBusyTimeTotal)), ctx->gpr[reg::v1]));

    ctx->gpr[reg::ra] = lw(rdram, addiu(frame, 0x44));
    ctx->gpr[reg::sp] = addiu(frame, 0x48);
}
