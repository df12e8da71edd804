// What is left of the console OS in translated form: address translation, the interrupt-mask
// bracket over the Status copy, the floating-point control accessor, the timer list, the video
// manager, the signal-processor, serial and parallel device routines, the request blocks, the
// device access queues, the thread lists, the event post and the destroy and yield entries.
//
// The console's device registers (0xA4000000 and up) and the KSEG1 device windows are not part
// of the guest memory image. Every access to them ends the process through the unsupported
// path, naming the routine, the register and the routine's guest address; nothing of them ever
// reaches host memory.
#include "generated/guest_globals.h"
#include "generated/console_libraries/guest_frame.h"
#include "runtime/os_shims.h"
#include "runtime/replacements_cartridge_eeprom.h"
#include "runtime/recomp.h"
#include "vantorelium/guest_functions.h"

using namespace reg;
using namespace guest_globals;

namespace {

// Device registers (KSEG1).
inline constexpr uint32_t kSpMemAddress = 0xA4040000;
inline constexpr uint32_t kSpDramAddress = 0xA4040004;
inline constexpr uint32_t kSpReadLength = 0xA4040008;
inline constexpr uint32_t kSpWriteLength = 0xA404000C;
inline constexpr uint32_t kSpStatus = 0xA4040010;
inline constexpr uint32_t kSpPc = 0xA4080000;
inline constexpr uint32_t kDpStatus = 0xA410000C;
inline constexpr uint32_t kViControl = 0xA4400000;
inline constexpr uint32_t kViOrigin = 0xA4400004;
inline constexpr uint32_t kViWidth = 0xA4400008;
inline constexpr uint32_t kViInterrupt = 0xA440000C;
inline constexpr uint32_t kViCurrentLine = 0xA4400010;
inline constexpr uint32_t kViBurst = 0xA4400014;
inline constexpr uint32_t kViVSync = 0xA4400018;
inline constexpr uint32_t kViHSync = 0xA440001C;
inline constexpr uint32_t kViLeap = 0xA4400020;
inline constexpr uint32_t kViHStart = 0xA4400024;
inline constexpr uint32_t kViVStart = 0xA4400028;
inline constexpr uint32_t kViVBurst = 0xA440002C;
inline constexpr uint32_t kViXScale = 0xA4400030;
inline constexpr uint32_t kViYScale = 0xA4400034;
inline constexpr uint32_t kPiDramAddress = 0xA4600000;
inline constexpr uint32_t kPiCartAddress = 0xA4600004;
inline constexpr uint32_t kPiReadLength = 0xA4600008;
inline constexpr uint32_t kPiWriteLength = 0xA460000C;
inline constexpr uint32_t kPiStatus = 0xA4600010;
inline constexpr uint32_t kPiDomain1Latency = 0xA4600014;  // then pulse, page size, release
inline constexpr uint32_t kPiDomain2Latency = 0xA4600024;
inline constexpr uint32_t kSiDramAddress = 0xA4800000;
inline constexpr uint32_t kSiReadPif64 = 0xA4800004;
inline constexpr uint32_t kSiWritePif64 = 0xA4800010;
inline constexpr uint32_t kSiStatus = 0xA4800018;
inline constexpr uint32_t kDiskBufferControl = 0xA5000510;
inline constexpr uint32_t kPifRamPhysical = 0x1FC007C0;

// Guest data used only here.
inline constexpr uint32_t kTaskCopy = 0x80162820;           // 64 bytes
inline constexpr uint32_t kViModeTvType0 = 0x800EAE20;
inline constexpr uint32_t kViModeTvType2 = 0x800EAE70;
inline constexpr uint32_t kViModeOther = 0x800EAEC0;
inline constexpr uint32_t kDiskInterruptValue = 0x800EA318;  // word
inline constexpr uint32_t kSiQueueCreated = 0x800EADB0;
inline constexpr uint32_t kSiQueueBuffer = 0x80163C70;
inline constexpr uint32_t kSiQueue = 0x80163C78;
inline constexpr uint32_t kPiQueueCreated = 0x800EADC0;
inline constexpr uint32_t kPiQueueBuffer = 0x80163C90;
inline constexpr uint32_t kPiQueue = 0x80163C98;
inline constexpr uint32_t kDiskEvent = 8;

[[noreturn]] void console_register(const char* routine, uint32_t routine_address, uint32_t reg_address,
                                   const char* phase) {
    fatal_unsupported(routine, reg_address, routine_address, phase);
}
[[noreturn]] uint32_t io_read(const char* routine, uint32_t routine_address, uint32_t reg_address) {
    console_register(routine, routine_address, reg_address, "console-register-read");
}
[[noreturn]] void io_write(const char* routine, uint32_t routine_address, uint32_t reg_address, uint32_t) {
    console_register(routine, routine_address, reg_address, "console-register-write");
}

int64_t os_remnants_g(uint32_t address) { return guest_addr(address); }

using guest_frame::close_frame;
using guest_frame::open_frame;

int64_t interrupts_off(uint8_t* rdram, recomp_context* ctx) {
    func_800D7200(rdram, ctx);
    return ctx->gpr[v0];
}
void interrupts_restore(uint8_t* rdram, recomp_context* ctx, int64_t mask) {
    ctx->gpr[a0] = mask;
    func_800D7220(rdram, ctx);
}

uint64_t load_u64(const uint8_t* rdram, int64_t address) {
    return (static_cast<uint64_t>(lo32(lw(rdram, address))) << 32) | lo32(lw(rdram, addiu(address, 4)));
}
void store_u64(uint8_t* rdram, int64_t address, uint64_t value) {
    sw(rdram, address, static_cast<int64_t>(value >> 32));
    sw(rdram, addiu(address, 4), static_cast<int64_t>(value));
}

int64_t virtual_to_physical(uint8_t* rdram, recomp_context* ctx, int64_t address) {
    ctx->gpr[a0] = address;
    func_800D0C80(rdram, ctx);
    return ctx->gpr[v0];
}

void send_message(uint8_t* rdram, recomp_context* ctx, int64_t queue, int64_t message, int64_t flag) {
    ctx->gpr[a0] = queue;
    ctx->gpr[a1] = message;
    ctx->gpr[a2] = flag;
    osSendMesg_recomp(rdram, ctx);
}

uint32_t get_count(uint8_t* rdram, recomp_context* ctx) {
    osGetCount_recomp(rdram, ctx);
    return lo32(ctx->gpr[v0]);
}

// Clears the 16 words of a request block to `fill`, sets its control word to 1 and returns
// its first byte.
int64_t reset_request_block(uint8_t* rdram, uint32_t block, int64_t fill) {
    for (int w = 0; w < 16; ++w) {
        sw(rdram, os_remnants_g(block + 4 * w), fill);
    }
    sw(rdram, os_remnants_g(block + kRequestBlockControlOffset), 1);
    return os_remnants_g(block);
}
int64_t put_bytes(uint8_t* rdram, int64_t p, std::initializer_list<int64_t> bytes) {
    for (int64_t b : bytes) {
        sb(rdram, p, b);
        p = addiu(p, 1);
    }
    return p;
}

// Request block for an EEPROM exchange: words 0xFF, four skipped channels, one request.
void pack_eeprom_request(uint8_t* rdram, int64_t tx, int64_t rx, int64_t command, int64_t block,
                         const int64_t data[8]) {
    int64_t p = reset_request_block(rdram, kEepromRequestBlock, 0xFF);
    p = put_bytes(rdram, p, {0, 0, 0, 0, tx, rx, command, block});
    for (int i = 0; i < 8; ++i) {
        sb(rdram, p, data[i]);
        p = addiu(p, 1);
    }
    sb(rdram, p, 0xFE);
}

// The access queue of a device: created on first use, one token message.
struct AccessQueue {
    uint32_t created;
    uint32_t buffer;
    uint32_t queue;
};
inline constexpr AccessQueue kSiAccess{kSiQueueCreated, kSiQueueBuffer, kSiQueue};
inline constexpr AccessQueue kPiAccess{kPiQueueCreated, kPiQueueBuffer, kPiQueue};

void create_access_queue(uint8_t* rdram, recomp_context* ctx, const AccessQueue& q) {
    const int64_t frame = open_frame(rdram, ctx, 24);
    sw(rdram, os_remnants_g(q.created), 1);
    ctx->gpr[a0] = os_remnants_g(q.queue);
    ctx->gpr[a1] = os_remnants_g(q.buffer);
    ctx->gpr[a2] = 1;
    osCreateMesgQueue_recomp(rdram, ctx);
    send_message(rdram, ctx, os_remnants_g(q.queue), 0, 0);
    close_frame(rdram, ctx, frame, 24);
}
void get_access(uint8_t* rdram, recomp_context* ctx, const AccessQueue& q, recomp_func_t create) {
    const int64_t frame = open_frame(rdram, ctx, 32);
    if (lw(rdram, os_remnants_g(q.created)) == 0) {
        create(rdram, ctx);
    }
    ctx->gpr[a0] = os_remnants_g(q.queue);
    ctx->gpr[a1] = addiu(frame, 28 - 4);
    ctx->gpr[a2] = 1;
    osRecvMesg_recomp(rdram, ctx);
    close_frame(rdram, ctx, frame, 32);
}
void release_access(uint8_t* rdram, recomp_context* ctx, const AccessQueue& q) {
    const int64_t frame = open_frame(rdram, ctx, 24);
    send_message(rdram, ctx, os_remnants_g(q.queue), 0, 0);
    close_frame(rdram, ctx, frame, 24);
}

}  // namespace

// ---- address translation, Status and floating-point control ------------------------------

// v0 = physical address of the direct-mapped a0; any other address goes to the TLB probe.
void func_800D0C80(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t address = lo32(ctx->gpr[a0]);
    if ((address >= 0x80000000u && address < 0xA0000000u) || (address >= 0xA0000000u && address < 0xC0000000u)) {
        ctx->gpr[v0] = sx32(address & 0x1FFFFFFFu);
        return;
    }
    osProbeTLB_recomp(rdram, ctx);
}

// v0 = the faulted thread (0 = none).
void func_800D20B0(uint8_t* rdram, recomp_context* ctx) { ctx->gpr[v0] = lw(rdram, os_remnants_g(kFaultedThread)); }

// Interrupts off: clears Status bit 0; v0 = its old value.
void func_800D7200(uint8_t*, recomp_context* ctx) {
    const int64_t status = cop0_status_read(ctx);
    cop0_status_write(ctx, static_cast<int32_t>(status & ~int64_t{1}));
    ctx->gpr[v0] = status & 1;
}

// Interrupts restored: Status |= a0.
void func_800D7220(uint8_t*, recomp_context* ctx) {
    cop0_status_write(ctx, static_cast<int32_t>(cop0_status_read(ctx) | ctx->gpr[a0]));
}

// Status = a0.
void func_800D8470(uint8_t*, recomp_context* ctx) { cop0_status_write(ctx, static_cast<int32_t>(ctx->gpr[a0])); }

// v0 = Status.
void func_800D8480(uint8_t*, recomp_context* ctx) { ctx->gpr[v0] = cop0_status_read(ctx); }

// v0 = the floating-point control word (rounding mode only); then sets it from a0.
void func_800D8490(uint8_t*, recomp_context* ctx) {
    ctx->gpr[v0] = cfc1_fcr31();
    ctc1_fcr31(ctx->gpr[a0]);
}

// a0 = task: copies it to the task copy and translates its non-zero pointers; v0 = the copy.
void func_800D19A0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 24);
    ctx->gpr[a1] = os_remnants_g(kTaskCopy);
    ctx->gpr[a2] = 64;
    copy_bytes_overlapping(rdram, ctx);
    for (int16_t off : {0x10, 0x18, 0x20, 0x28, 0x2C, 0x30, 0x38}) {
        const int64_t field = addiu(os_remnants_g(kTaskCopy), off);
        const int64_t pointer = lw(rdram, field);
        if (pointer != 0) {
            sw(rdram, field, virtual_to_physical(rdram, ctx, pointer));
        }
    }
    ctx->gpr[v0] = os_remnants_g(kTaskCopy);
    close_frame(rdram, ctx, frame, 24);
}

// ---- timers ------------------------------------------------------------------------------

// Clears the clock words and empties the timer list.
void func_800D6DE0(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    sw(rdram, os_remnants_g(kTimeHigh), 0);
    sw(rdram, os_remnants_g(kTimeLow), 0);
    sw(rdram, os_remnants_g(kCountAtTimeUpdate), 0);
    sw(rdram, os_remnants_g(kRetraceCount), 0);
    const int64_t head = lw(rdram, os_remnants_g(kTimerListHead));
    sw(rdram, addiu(head, 4), head);
    sw(rdram, head, head);
    store_u64(rdram, addiu(head, 0x10), 0);
    store_u64(rdram, addiu(head, 0x08), 0);
    sw(rdram, addiu(head, 0x18), 0);
    sw(rdram, addiu(head, 0x1C), 0);
}

// a0 = timer: inserts it into the list (values relative to the timer before); v0:v1 = its
// stored relative value.
void func_800D7058(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 32);
    const int64_t timer = ctx->gpr[a0];
    const int64_t mask = interrupts_off(rdram, ctx);
    const int64_t head = lw(rdram, os_remnants_g(kTimerListHead));
    uint64_t r = load_u64(rdram, addiu(timer, 0x10));
    int64_t c = lw(rdram, head);
    while (lo32(c) != lo32(head) && load_u64(rdram, addiu(c, 0x10)) < r) {
        r -= load_u64(rdram, addiu(c, 0x10));
        c = lw(rdram, c);
    }
    store_u64(rdram, addiu(timer, 0x10), r);
    if (lo32(c) != lo32(head)) {
        store_u64(rdram, addiu(c, 0x10), load_u64(rdram, addiu(c, 0x10)) - r);
    }
    sw(rdram, timer, c);
    sw(rdram, addiu(timer, 4), lw(rdram, addiu(c, 4)));
    sw(rdram, lw(rdram, addiu(c, 4)), timer);
    sw(rdram, addiu(c, 4), timer);
    interrupts_restore(rdram, ctx, mask);
    ctx->gpr[v0] = sx32(static_cast<uint32_t>(r >> 32));
    ctx->gpr[v1] = sx32(static_cast<uint32_t>(r));
    close_frame(rdram, ctx, frame, 32);
}

// a0:a1 = delay: arms the count/compare timer, which the host does not have (fatal).
void func_800D6FE4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 32);
    const uint64_t delay = (static_cast<uint64_t>(lo32(ctx->gpr[a0])) << 32) | lo32(ctx->gpr[a1]);
    const int64_t mask = interrupts_off(rdram, ctx);
    sw(rdram, addiu(frame, 24), mask);
    const uint32_t count = get_count(rdram, ctx);
    sw(rdram, os_remnants_g(kCountAtCompareSet), count);
    ctx->gpr[a0] = sx32(static_cast<uint32_t>(delay + count));
    osSetCompare_recomp(rdram, ctx);
}

// Timer service: delivers the timers that have expired and re-arms for the next.
void func_800D6E6C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 32);
    const int64_t head = lw(rdram, os_remnants_g(kTimerListHead));
    if (lo32(lw(rdram, head)) == lo32(head)) {
        close_frame(rdram, ctx, frame, 32);
        return;
    }
    for (;;) {
        const int64_t t = lw(rdram, head);
        if (lo32(t) == lo32(head)) {
            ctx->gpr[a0] = 0;
            osSetCompare_recomp(rdram, ctx);
        }
        const uint32_t count = get_count(rdram, ctx);
        const uint32_t elapsed = count - lo32(lw(rdram, os_remnants_g(kCountAtCompareSet)));
        sw(rdram, os_remnants_g(kCountAtCompareSet), count);
        uint64_t value = load_u64(rdram, addiu(t, 0x10));
        if ((value >> 32) != 0 || elapsed < static_cast<uint32_t>(value)) {
            value -= elapsed;
            store_u64(rdram, addiu(t, 0x10), value);
            ctx->gpr[a0] = sx32(static_cast<uint32_t>(value >> 32));
            ctx->gpr[a1] = sx32(static_cast<uint32_t>(value));
            func_800D6FE4(rdram, ctx);
            close_frame(rdram, ctx, frame, 32);
            return;
        }
        const int64_t next = lw(rdram, t), prev = lw(rdram, addiu(t, 4));
        sw(rdram, prev, next);
        sw(rdram, addiu(next, 4), prev);
        sw(rdram, t, 0);
        sw(rdram, addiu(t, 4), 0);
        if (lw(rdram, addiu(t, 0x18)) != 0) {
            send_message(rdram, ctx, lw(rdram, addiu(t, 0x18)), lw(rdram, addiu(t, 0x1C)), 0);
        }
        const uint64_t interval = load_u64(rdram, addiu(t, 0x08));
        if (interval != 0) {
            store_u64(rdram, addiu(t, 0x10), interval);
            ctx->gpr[a0] = t;
            func_800D7058(rdram, ctx);
        }
    }
}

// ---- video manager -----------------------------------------------------------------------

// a0 = manager record (+0x0C its event queue): the video manager's loop; never returns.
void func_800D0EB8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 40);
    const int64_t manager = ctx->gpr[a0];
    const int64_t message_slot = addiu(frame, 28);
    const int64_t countdown = os_remnants_g(kViRetraceCountdown);

    func_800D7380(rdram, ctx);
    int64_t context = ctx->gpr[v0];
    const int64_t first = lhu(rdram, addiu(context, 2));
    sh(rdram, countdown, first == 0 ? 1 : first);
    for (;;) {
        ctx->gpr[a0] = lw(rdram, addiu(manager, 0x0C));
        ctx->gpr[a1] = message_slot;
        ctx->gpr[a2] = 1;
        ctx->gpr[sp] = frame;
        osRecvMesg_recomp(rdram, ctx);
        const int64_t type = lhu(rdram, lw(rdram, message_slot));
        if (type == 13) {
            func_800D7390(rdram, ctx);
            const int64_t before = lhu(rdram, countdown);
            sh(rdram, countdown, before - 1);
            if (before == 1) {
                func_800D7380(rdram, ctx);
                context = ctx->gpr[v0];
                if (lw(rdram, addiu(context, 0x10)) != 0) {
                    send_message(rdram, ctx, lw(rdram, addiu(context, 0x10)), lw(rdram, addiu(context, 0x14)), 0);
                }
                sh(rdram, countdown, lhu(rdram, addiu(context, 2)));
            }
            sw(rdram, os_remnants_g(kRetraceCount), addiu(lw(rdram, os_remnants_g(kRetraceCount)), 1));
            const uint32_t count = get_count(rdram, ctx);
            const uint32_t delta = count - lo32(lw(rdram, os_remnants_g(kCountAtTimeUpdate)));
            sw(rdram, os_remnants_g(kCountAtTimeUpdate), count);
            store_u64(rdram, os_remnants_g(kTimeHigh), load_u64(rdram, os_remnants_g(kTimeHigh)) + delta);
        } else if (type == 14) {
            func_800D6E6C(rdram, ctx);
        }
    }
}

// Video start-up: two fresh contexts, the mode for the television type, then the registers.
void func_800D7240(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 24);
    ctx->gpr[a0] = os_remnants_g(kViContexts);
    ctx->gpr[a1] = 96;
    func_800D3A30(rdram, ctx);
    const int64_t current = os_remnants_g(kViContexts), next = os_remnants_g(kViContexts + 48);
    sw(rdram, os_remnants_g(kViCurrentContext), current);
    sw(rdram, os_remnants_g(kViNextContext), next);
    sh(rdram, addiu(next, 2), 1);
    sh(rdram, addiu(current, 2), 1);
    sw(rdram, addiu(next, 4), os_remnants_g(0x80000000));
    sw(rdram, addiu(current, 4), os_remnants_g(0x80000000));
    const int64_t tv = lw(rdram, os_remnants_g(kTvType));
    const int64_t mode = os_remnants_g(tv == 0 ? kViModeTvType0 : tv == 2 ? kViModeTvType2 : kViModeOther);
    sw(rdram, addiu(next, 8), mode);
    sh(rdram, next, 0x20);
    sw(rdram, addiu(next, 0x0C), lw(rdram, addiu(mode, 4)));
    while (io_read("func_800D7240", 0x800D7240, kViCurrentLine) > 10) {
    }
    io_write("func_800D7240", 0x800D7240, kViControl, 0);
    func_800D7390(rdram, ctx);
    close_frame(rdram, ctx, frame, 24);
}

// v0 = the current video context.
void func_800D7380(uint8_t* rdram, recomp_context* ctx) { ctx->gpr[v0] = lw(rdram, os_remnants_g(kViCurrentContext)); }

// Programs the video registers from the next context and swaps the two contexts.
void func_800D7390(uint8_t* rdram, recomp_context* ctx) {
    static constexpr const char* kName = "func_800D7390";
    constexpr uint32_t kSelf = 0x800D7390;
    const int64_t frame = open_frame(rdram, ctx, 40);
    const int64_t n = lw(rdram, os_remnants_g(kViNextContext));
    const int64_t m = lw(rdram, addiu(n, 8));
    const uint32_t f = io_read(kName, kSelf, kViCurrentLine) & 1;
    const int64_t fld = addiu(m, static_cast<int16_t>(0x28 + 20 * f));

    uint32_t origin = lo32(virtual_to_physical(rdram, ctx, lw(rdram, addiu(n, 4)))) + lo32(lw(rdram, fld));
    const int64_t state = lhu(rdram, n);
    if ((state & 0x02) != 0) {
        sw(rdram, addiu(n, 0x20), (lw(rdram, addiu(m, 0x20)) & ~int64_t{0xFFF}) | lw(rdram, addiu(n, 0x20)));
    } else {
        sw(rdram, addiu(n, 0x20), lw(rdram, addiu(m, 0x20)));
    }
    const uint32_t field_y = lo32(lw(rdram, addiu(fld, 4)));
    if ((state & 0x04) != 0) {
        const float product = static_cast<float>(static_cast<int32_t>(field_y & 0xFFF)) *
                              std::bit_cast<float>(lo32(lw(rdram, addiu(n, 0x24))));
        const int64_t saved_mode = cfc1_fcr31();
        ctc1_fcr31(1);
        int32_t y = cvt_w_s(product);
        ctc1_fcr31(saved_mode);
        if (y < 0) {
            y = -1;
        }
        sw(rdram, addiu(n, 0x2C), (field_y & 0xFFFFF000u) | static_cast<uint32_t>(y));
    } else {
        sw(rdram, addiu(n, 0x2C), field_y);
    }
    const uint32_t h_start = (state & 0x20) != 0 ? 0 : lo32(lw(rdram, addiu(m, 0x1C)));
    if ((state & 0x40) != 0) {
        sw(rdram, addiu(n, 0x2C), 0);
        origin = lo32(virtual_to_physical(rdram, ctx, lw(rdram, addiu(n, 4))));
    }
    if ((state & 0x80) != 0) {
        sw(rdram, addiu(n, 0x2C), (lhu(rdram, addiu(n, 0x28)) << 16) & 0x3FF0000);
        origin = lo32(virtual_to_physical(rdram, ctx, lw(rdram, addiu(n, 4))));
    }
    auto mode_word = [&](int16_t off) { return lo32(lw(rdram, addiu(m, off))); };
    io_write(kName, kSelf, kViOrigin, origin);
    io_write(kName, kSelf, kViWidth, mode_word(0x08));
    io_write(kName, kSelf, kViBurst, mode_word(0x0C));
    io_write(kName, kSelf, kViVSync, mode_word(0x10));
    io_write(kName, kSelf, kViHSync, mode_word(0x14));
    io_write(kName, kSelf, kViLeap, mode_word(0x18));
    io_write(kName, kSelf, kViHStart, h_start);
    io_write(kName, kSelf, kViVStart, lo32(lw(rdram, addiu(fld, 8))));
    io_write(kName, kSelf, kViVBurst, lo32(lw(rdram, addiu(fld, 12))));
    io_write(kName, kSelf, kViInterrupt, lo32(lw(rdram, addiu(fld, 16))));
    io_write(kName, kSelf, kViXScale, lo32(lw(rdram, addiu(n, 0x20))));
    io_write(kName, kSelf, kViYScale, lo32(lw(rdram, addiu(n, 0x2C))));
    io_write(kName, kSelf, kViControl, lo32(lw(rdram, addiu(n, 0x0C))));

    const int64_t old_current = lw(rdram, os_remnants_g(kViCurrentContext));
    sw(rdram, os_remnants_g(kViNextContext), old_current);
    sw(rdram, os_remnants_g(kViCurrentContext), n);
    for (int16_t w = 0; w < 48; w += 4) {
        sw(rdram, addiu(old_current, w), lw(rdram, addiu(n, w)));
    }
    close_frame(rdram, ctx, frame, 40);
}

// ---- signal and display processor ----------------------------------------------------------

// v0 = SP status.
void func_800D8010(uint8_t*, recomp_context* ctx) {
    ctx->gpr[v0] = sx32(io_read("func_800D8010", 0x800D8010, kSpStatus));
}

// SP status = a0.
void func_800D8330(uint8_t*, recomp_context* ctx) {
    io_write("func_800D8330", 0x800D8330, kSpStatus, lo32(ctx->gpr[a0]));
}

// Sets the SP program counter when the processor is halted: v0 = 0, else -1.
void func_800D8340(uint8_t*, recomp_context* ctx) {
    if ((io_read("func_800D8340", 0x800D8340, kSpStatus) & 1) != 0) {
        io_write("func_800D8340", 0x800D8340, kSpPc, lo32(ctx->gpr[a0]));
        ctx->gpr[v0] = 0;
    } else {
        ctx->gpr[v0] = -1;
    }
}

// v0 = 1 when the SP DMA is busy or full.
void func_800D8410(uint8_t*, recomp_context* ctx) {
    const uint32_t status = io_read("func_800D8410", 0x800D8410, kSpStatus);
    ctx->gpr[a0] = sx32(status);
    ctx->gpr[v0] = (status & 0x1C) != 0 ? 1 : 0;
}

// a0 = direction, a1 = SP memory address, a2 = DRAM address, a3 = size: SP DMA.
void func_800D8380(uint8_t* rdram, recomp_context* ctx) {
    static constexpr const char* kName = "func_800D8380";
    const int64_t frame = open_frame(rdram, ctx, 24);
    func_800D8410(rdram, ctx);
    if (ctx->gpr[v0] != 0) {
        ctx->gpr[v0] = -1;
    } else {
        const int64_t direction = lw(rdram, addiu(frame, 24));
        const uint32_t size = lo32(lw(rdram, addiu(frame, 36)));
        io_write(kName, 0x800D8380, kSpMemAddress, lo32(lw(rdram, addiu(frame, 28))));
        io_write(kName, 0x800D8380, kSpDramAddress, lo32(virtual_to_physical(rdram, ctx, lw(rdram, addiu(frame, 32)))));
        io_write(kName, 0x800D8380, direction != 0 ? kSpReadLength : kSpWriteLength, size - 1);
        ctx->gpr[v0] = 0;
    }
    close_frame(rdram, ctx, frame, 24);
}

// v0 = the display processor's busy bit.
void func_800D8440(uint8_t*, recomp_context* ctx) {
    const uint32_t status = io_read("func_800D8440", 0x800D8440, kDpStatus);
    ctx->gpr[a0] = sx32(status);
    ctx->gpr[v0] = (status >> 8) & 1;
}

// ---- serial interface --------------------------------------------------------------------

// v0 = 1 when the serial interface is busy.
void func_800DC1C0(uint8_t*, recomp_context* ctx) {
    const uint32_t status = io_read("func_800DC1C0", 0x800DC1C0, kSiStatus);
    ctx->gpr[a0] = sx32(status);
    ctx->gpr[v0] = (status & 3) != 0 ? 1 : 0;
}

// a0 = device address, a1 = destination: reads a serial-bus word.
void func_800D84A0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 24);
    func_800DC1C0(rdram, ctx);
    if (ctx->gpr[v0] != 0) {
        ctx->gpr[v0] = -1;
    } else {
        const uint32_t address = lo32(lw(rdram, addiu(frame, 24))) | 0xA0000000u;
        sw(rdram, lw(rdram, addiu(frame, 28)), io_read("func_800D84A0", 0x800D84A0, address));
        ctx->gpr[v0] = 0;
    }
    close_frame(rdram, ctx, frame, 24);
}

// a0 = device address, a1 = value: writes a serial-bus word.
void func_800D84F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 24);
    func_800DC1C0(rdram, ctx);
    if (ctx->gpr[v0] != 0) {
        ctx->gpr[v0] = -1;
    } else {
        const uint32_t address = lo32(lw(rdram, addiu(frame, 24))) | 0xA0000000u;
        io_write("func_800D84F0", 0x800D84F0, address, lo32(lw(rdram, addiu(frame, 28))));
        ctx->gpr[v0] = 0;
    }
    close_frame(rdram, ctx, frame, 24);
}

// a0 = direction (1 to the interface RAM, 0 from it), a1 = 64-byte request block.
void func_800D9130(uint8_t* rdram, recomp_context* ctx) {
    static constexpr const char* kName = "func_800D9130";
    const int64_t frame = open_frame(rdram, ctx, 24);
    func_800DC1C0(rdram, ctx);
    if (ctx->gpr[v0] != 0) {
        ctx->gpr[v0] = -1;
        close_frame(rdram, ctx, frame, 24);
        return;
    }
    const int64_t direction = lw(rdram, addiu(frame, 24));
    const int64_t block = lw(rdram, addiu(frame, 28));
    if (direction == 1) {  // cache write-back: nothing to do on the host
        ctx->gpr[a0] = block;
        ctx->gpr[a1] = 64;
        shared_empty_function(rdram, ctx);
    }
    io_write(kName, 0x800D9130, kSiDramAddress, lo32(virtual_to_physical(rdram, ctx, block)));
    io_write(kName, 0x800D9130, direction != 0 ? kSiWritePif64 : kSiReadPif64, kPifRamPhysical);
    if (direction == 0) {  // cache invalidate: nothing to do on the host
        ctx->gpr[a0] = block;
        ctx->gpr[a1] = 64;
        shared_empty_function(rdram, ctx);
    }
    ctx->gpr[v0] = 0;
    close_frame(rdram, ctx, frame, 24);
}

// a0 = EEPROM block number, a1 = eight data bytes: request block for a block write.
void func_800D24E0(uint8_t* rdram, recomp_context* ctx) {
    int64_t data[8];
    for (int i = 0; i < 8; ++i) {
        data[i] = lbu(rdram, addiu(ctx->gpr[a1], static_cast<int16_t>(i)));
    }
    pack_eeprom_request(rdram, 10, 1, 5, ctx->gpr[a0] & 0xFF, data);
}

// a0 = EEPROM block number: request block for a block read.
void func_800D2A00(uint8_t* rdram, recomp_context* ctx) {
    const int64_t data[8] = {};
    pack_eeprom_request(rdram, 2, 8, 4, ctx->gpr[a0] & 0xFF, data);
}

// Controller request block asking every controller for its buttons and stick.
void func_800D2C7C(uint8_t* rdram, recomp_context*) {
    int64_t p = reset_request_block(rdram, kControllerRequestBlock, 0);
    const int64_t count = lbu(rdram, os_remnants_g(kControllerCount));
    for (int64_t i = 0; i < count; ++i) {
        p = put_bytes(rdram, p, {0xFF, 1, 4, 1, 0xFF, 0xFF, 0xFF, 0xFF});
    }
    sb(rdram, p, 0xFE);
}

// a0 = message queue, a1 = OSContStatus: asks the EEPROM channel for its status; v0 = error.
void func_800D25EC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 32);
    int64_t p = reset_request_block(rdram, kEepromRequestBlock, 0);
    p = put_bytes(rdram, p, {0, 0, 0, 0, 0xFF, 1, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    sb(rdram, p, 0xFE);
    auto exchange = [&](int64_t direction) {
        ctx->gpr[a0] = direction;
        ctx->gpr[a1] = os_remnants_g(kEepromRequestBlock);
        func_800D9130(rdram, ctx);
        ctx->gpr[a0] = lw(rdram, addiu(frame, 32));
        ctx->gpr[a1] = 0;
        ctx->gpr[a2] = 1;
        osRecvMesg_recomp(rdram, ctx);
    };
    exchange(1);
    sb(rdram, os_remnants_g(kLastSerialCommand), 5);
    exchange(0);
    const int64_t request = os_remnants_g(kEepromRequestBlock + 4);
    const int64_t status = lw(rdram, addiu(frame, 36));
    const int64_t error = (lbu(rdram, addiu(request, 2)) & 0xC0) >> 4;
    sb(rdram, addiu(status, 3), error);
    sh(rdram, status, (lbu(rdram, addiu(request, 5)) << 8) | lbu(rdram, addiu(request, 4)));
    sb(rdram, addiu(status, 2), lbu(rdram, addiu(request, 6)));
    ctx->gpr[v0] = lbu(rdram, addiu(status, 3));
    close_frame(rdram, ctx, frame, 32);
}

// Serial access queue: create, take, release.
void func_800D8810(uint8_t* rdram, recomp_context* ctx) { create_access_queue(rdram, ctx, kSiAccess); }
void func_800D8860(uint8_t* rdram, recomp_context* ctx) { get_access(rdram, ctx, kSiAccess, func_800D8810); }
void func_800D88A4(uint8_t* rdram, recomp_context* ctx) { release_access(rdram, ctx, kSiAccess); }

// ---- parallel interface ------------------------------------------------------------------

// Parallel access queue: create, take, release.
void func_800D9070(uint8_t* rdram, recomp_context* ctx) { create_access_queue(rdram, ctx, kPiAccess); }
void func_800D90C0(uint8_t* rdram, recomp_context* ctx) { get_access(rdram, ctx, kPiAccess, func_800D9070); }
void func_800D9104(uint8_t* rdram, recomp_context* ctx) { release_access(rdram, ctx, kPiAccess); }

// a0 = direction, a1 = device address, a2 = DRAM address, a3 = size: cartridge-bus DMA.
void func_800D88D0(uint8_t* rdram, recomp_context* ctx) {
    static constexpr const char* kName = "func_800D88D0";
    const int64_t frame = open_frame(rdram, ctx, 24);
    while ((io_read(kName, 0x800D88D0, kPiStatus) & 3) != 0) {
    }
    const int64_t direction = lw(rdram, addiu(frame, 24));
    const uint32_t size = lo32(lw(rdram, addiu(frame, 36)));
    io_write(kName, 0x800D88D0, kPiDramAddress, lo32(virtual_to_physical(rdram, ctx, lw(rdram, addiu(frame, 32)))));
    io_write(kName, 0x800D88D0, kPiCartAddress,
             (lo32(lw(rdram, os_remnants_g(kCartridgeBase))) | lo32(lw(rdram, addiu(frame, 28)))) & 0x1FFFFFFFu);
    if (direction == 0) {
        io_write(kName, 0x800D88D0, kPiWriteLength, size - 1);
        ctx->gpr[v0] = 0;
    } else if (direction == 1) {
        io_write(kName, 0x800D88D0, kPiReadLength, size - 1);
        ctx->gpr[v0] = 0;
    } else {
        ctx->gpr[v0] = -1;
    }
    close_frame(rdram, ctx, frame, 24);
}

// a0 = device handle, a1 = direction, a2 = device address, a3 = DRAM address, sp+16 = size:
// DMA through a handle, first bringing the domain's timing registers to the handle's values.
void func_800D89B0(uint8_t* rdram, recomp_context* ctx) {
    static constexpr const char* kName = "func_800D89B0";
    constexpr uint32_t kSelf = 0x800D89B0;
    const int64_t frame = open_frame(rdram, ctx, 32);
    const int64_t handle = lw(rdram, addiu(frame, 32));
    while ((io_read(kName, kSelf, kPiStatus) & 3) != 0) {
    }
    const int64_t domain = lbu(rdram, addiu(handle, 9));
    const int64_t slot = addu(os_remnants_g(kPiCurrentHandles), sll(domain, 2));
    const int64_t current = lw(rdram, slot);
    if (lo32(current) != lo32(handle)) {
        const uint32_t base = domain == 0 ? kPiDomain1Latency : kPiDomain2Latency;
        // Byte fields of the handle and their register (offset from the domain's latency register).
        const struct {
            int16_t field;
            uint32_t reg;
        } timing[4] = {{5, 0}, {6, 8}, {7, 12}, {8, 4}};  // latency, page size, release, pulse
        for (const auto& t : timing) {
            const int64_t wanted = lbu(rdram, addiu(handle, t.field));
            if (lbu(rdram, addiu(current, t.field)) != wanted) {
                io_write(kName, kSelf, base + t.reg, static_cast<uint32_t>(wanted));
            }
        }
        sw(rdram, slot, handle);
    }
    const int64_t direction = lw(rdram, addiu(frame, 36));
    const uint32_t size = lo32(lw(rdram, addiu(frame, 48)));
    io_write(kName, kSelf, kPiDramAddress, lo32(virtual_to_physical(rdram, ctx, lw(rdram, addiu(frame, 44)))));
    io_write(kName, kSelf, kPiCartAddress,
             (lo32(lw(rdram, addiu(handle, 0x0C))) | lo32(lw(rdram, addiu(frame, 40)))) & 0x1FFFFFFFu);
    if (direction == 0) {
        io_write(kName, kSelf, kPiWriteLength, size - 1);
        ctx->gpr[v0] = 0;
    } else if (direction == 1) {
        io_write(kName, kSelf, kPiReadLength, size - 1);
        ctx->gpr[v0] = 0;
    } else {
        ctx->gpr[v0] = -1;
    }
    close_frame(rdram, ctx, frame, 32);
}

// a0 = device handle, a1 = device address, a2 = value: programmed write on the bus.
void func_800DC250(uint8_t* rdram, recomp_context* ctx) {
    while ((io_read("func_800DC250", 0x800DC250, kPiStatus) & 3) != 0) {
    }
    const uint32_t address = lo32(lw(rdram, addiu(ctx->gpr[a0], 0x0C))) | lo32(ctx->gpr[a1]) | 0xA0000000u;
    io_write("func_800DC250", 0x800DC250, address, lo32(ctx->gpr[a2]));
    ctx->gpr[v0] = 0;
}

// a0 = device handle, a1 = device address, a2 = destination: programmed read on the bus.
void func_800DC2A0(uint8_t* rdram, recomp_context* ctx) {
    while ((io_read("func_800DC2A0", 0x800DC2A0, kPiStatus) & 3) != 0) {
    }
    const uint32_t address = lo32(lw(rdram, addiu(ctx->gpr[a0], 0x0C))) | lo32(ctx->gpr[a1]) | 0xA0000000u;
    sw(rdram, ctx->gpr[a2], io_read("func_800DC2A0", 0x800DC2A0, address));
    ctx->gpr[v0] = 0;
}

// The cartridge handle: set up once from the cartridge's first word, whose programmed read the
// runtime refuses (device address 0), so a first call ends the process; v0 = the handle.
void func_800D8620(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 32);
    const int64_t h = os_remnants_g(kCartridgeHandle);
    if (lw(rdram, addiu(h, 0x0C)) == os_remnants_g(0xB0000000)) {
        ctx->gpr[v0] = h;
        close_frame(rdram, ctx, frame, 32);
        return;
    }
    sb(rdram, addiu(h, 4), 0);
    sw(rdram, addiu(h, 0x0C), os_remnants_g(0xB0000000));
    const int64_t word_address = addiu(frame, 24);
    ctx->gpr[a0] = 0;
    ctx->gpr[a1] = word_address;
    vantorelium_osPiRawReadIo(rdram, ctx);
    const int64_t word = lw(rdram, word_address);
    sb(rdram, addiu(h, 5), word & 0xFF);
    sb(rdram, addiu(h, 8), (word >> 8) & 0xFF);
    sb(rdram, addiu(h, 6), (word >> 16) & 0xF);
    sb(rdram, addiu(h, 7), (word >> 20) & 0xF);
    sb(rdram, addiu(h, 9), 0);
    ctx->gpr[a0] = addiu(h, 0x14);
    ctx->gpr[a1] = 96;
    func_800D3A30(rdram, ctx);
    const int64_t mask = interrupts_off(rdram, ctx);
    sw(rdram, h, lw(rdram, os_remnants_g(kPiHandleList)));
    sw(rdram, os_remnants_g(kPiHandleList), h);
    interrupts_restore(rdram, ctx, mask);
    ctx->gpr[v0] = h;
    close_frame(rdram, ctx, frame, 32);
}

// The disk-drive handle: fixed timing, written to the domain-2 registers; v0 = the handle.
void func_800D8710(uint8_t* rdram, recomp_context* ctx) {
    static constexpr const char* kName = "func_800D8710";
    const int64_t frame = open_frame(rdram, ctx, 32);
    const int64_t h = os_remnants_g(kDiskHandle);
    sb(rdram, addiu(h, 4), 2);
    sw(rdram, addiu(h, 0x0C), os_remnants_g(0xA5000000));
    sb(rdram, addiu(h, 5), 3);
    sb(rdram, addiu(h, 6), 6);
    sb(rdram, addiu(h, 7), 2);
    sb(rdram, addiu(h, 8), 6);
    sb(rdram, addiu(h, 9), 1);
    io_write(kName, 0x800D8710, kPiDomain2Latency, 3);
    io_write(kName, 0x800D8710, kPiDomain2Latency + 4, 6);
    io_write(kName, 0x800D8710, kPiDomain2Latency + 8, 6);
    io_write(kName, 0x800D8710, kPiDomain2Latency + 12, 2);
    ctx->gpr[a0] = addiu(h, 0x14);
    ctx->gpr[a1] = 96;
    func_800D3A30(rdram, ctx);
    const int64_t mask = interrupts_off(rdram, ctx);
    sw(rdram, h, lw(rdram, os_remnants_g(kPiHandleList)));
    sw(rdram, os_remnants_g(kPiHandleList), h);
    sw(rdram, os_remnants_g(kDiskHandleAddress), h);
    interrupts_restore(rdram, ctx, mask);
    ctx->gpr[v0] = h;
    close_frame(rdram, ctx, frame, 32);
}

// v0 = the disk interrupt word when t6 is not 0, else 0.
void func_800D91E8(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[v0] = ctx->gpr[t6] != 0 ? lw(rdram, os_remnants_g(kDiskInterruptValue)) : 0;
}

// ---- thread lists, events, interrupt mask, exception entries -------------------------------

// a0 = list-head word, a1 = thread: unlinks the thread when it is in the list.
void func_800D6DA0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t thread = ctx->gpr[a1];
    int64_t pred = ctx->gpr[a0];
    int64_t succ = lw(rdram, pred);
    while (succ != 0) {
        if (lo32(succ) == lo32(thread)) {
            sw(rdram, pred, lw(rdram, thread));
            return;
        }
        pred = succ;
        succ = lw(rdram, pred);
    }
}

// a0 = list-head word, a1 = thread: links it after every entry of equal or higher priority.
void func_800D7E2C(uint8_t* rdram, recomp_context* ctx) {
    const int64_t thread = ctx->gpr[a1];
    const int64_t priority = lw(rdram, addiu(thread, 4));
    int64_t pred = ctx->gpr[a0];
    int64_t succ = lw(rdram, pred);
    while (lw(rdram, addiu(succ, 4)) >= priority) {
        pred = succ;
        succ = lw(rdram, succ);
    }
    sw(rdram, thread, succ);
    sw(rdram, pred, thread);
    sw(rdram, addiu(thread, 8), ctx->gpr[a0]);
}

// a0 = list-head word: v0 = the first entry, which leaves the list.
void func_800D7E74(uint8_t* rdram, recomp_context* ctx) {
    const int64_t head = ctx->gpr[a0];
    const int64_t first = lw(rdram, head);
    sw(rdram, head, lw(rdram, first));
    ctx->gpr[v0] = first;
}

// Posts the disk event's message without blocking and wakes its first waiting receiver.
void func_800DBFCC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 32);
    const int64_t event = os_remnants_g(kEventTable + 8 * kDiskEvent);
    const int64_t queue = lw(rdram, event);
    if (queue != 0) {
        const int64_t valid = lw(rdram, addiu(queue, 0x08));
        const int64_t count = lw(rdram, addiu(queue, 0x10));
        if (valid < count) {
            const int64_t sum = addu(lw(rdram, addiu(queue, 0x0C)), valid);
            const MulDiv d = div32(sum, count);
            if (count == 0) {
                mips_break_trap(0x800DBFCC);
            }
            if (count == -1 && lo32(sum) == 0x80000000u) {
                mips_break_trap(0x800DBFCC);
            }
            sw(rdram, addu(lw(rdram, addiu(queue, 0x14)), sll(d.hi, 2)), lw(rdram, addiu(event, 4)));
            sw(rdram, addiu(queue, 0x08), addiu(valid, 1));
            if (lw(rdram, lw(rdram, queue)) != 0) {
                ctx->gpr[a0] = queue;
                func_800D7E74(rdram, ctx);
                ctx->gpr[a1] = ctx->gpr[v0];
                ctx->gpr[a0] = os_remnants_g(kRunQueue);
                func_800D7E2C(rdram, ctx);
            }
        }
    }
    close_frame(rdram, ctx, frame, 32);
}

// a0 = bits: clears them from the global interrupt mask (never bits 0 and 10).
void func_800DC1F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 32);
    const int64_t bits = ctx->gpr[a0];
    const int64_t mask = interrupts_off(rdram, ctx);
    const int64_t word = os_remnants_g(kGlobalInterruptMask);
    sw(rdram, word, lw(rdram, word) & ~(bits & ~int64_t{0x401}));
    interrupts_restore(rdram, ctx, mask);
    close_frame(rdram, ctx, frame, 32);
}

// a0 = bits: adds them to the global interrupt mask.
void func_800DC2F0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 32);
    const int64_t bits = ctx->gpr[a0];
    const int64_t mask = interrupts_off(rdram, ctx);
    const int64_t word = os_remnants_g(kGlobalInterruptMask);
    sw(rdram, word, lw(rdram, word) | bits);
    interrupts_restore(rdram, ctx, mask);
    close_frame(rdram, ctx, frame, 32);
}

// a0 = thread (0 = the running thread): takes it out of its queue and the active list; the
// running thread cannot be destroyed on the host (fatal).
void func_800DC0C0(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = open_frame(rdram, ctx, 32);
    int64_t thread = ctx->gpr[a0];
    const int64_t mask = interrupts_off(rdram, ctx);
    sw(rdram, addiu(frame, 24), mask);
    if (thread == 0) {
        thread = lw(rdram, os_remnants_g(kRunningThread));
    } else if (lhu(rdram, addiu(thread, 0x10)) != 1) {
        ctx->gpr[a0] = lw(rdram, addiu(thread, 8));
        ctx->gpr[a1] = thread;
        func_800D6DA0(rdram, ctx);
    }
    const int64_t active = lw(rdram, os_remnants_g(kActiveThreadList));
    if (lo32(active) == lo32(thread)) {
        sw(rdram, os_remnants_g(kActiveThreadList), lw(rdram, addiu(active, 0x0C)));
    } else {
        // The list ends at the priority -1 sentinel, whose +0x0C is no link.
        int64_t pred = active;
        int64_t succ = lw(rdram, addiu(pred, 0x0C));
        while (succ != 0 && lw(rdram, addiu(pred, 4)) != -1) {
            if (lo32(succ) == lo32(thread)) {
                sw(rdram, addiu(pred, 0x0C), lw(rdram, addiu(thread, 0x0C)));
                break;
            }
            pred = succ;
            succ = lw(rdram, addiu(pred, 0x0C));
        }
    }
    if (lo32(thread) == lo32(lw(rdram, os_remnants_g(kRunningThread)))) {
        exception_resume_recomp(rdram, ctx);
    }
    interrupts_restore(rdram, ctx, lw(rdram, addiu(frame, 24)));
    close_frame(rdram, ctx, frame, 32);
}

// Yield: the running thread becomes runnable and the guest dispatcher would run (fatal).
void func_800DC340(uint8_t* rdram, recomp_context* ctx) {
    open_frame(rdram, ctx, 24);
    interrupts_off(rdram, ctx);
    sh(rdram, addiu(lw(rdram, os_remnants_g(kRunningThread)), 0x10), 2);
    ctx->gpr[a0] = os_remnants_g(kRunQueue);
    exception_dispatch_recomp(rdram, ctx);
}

// Disk interrupt acknowledge.
void func_800DBEE4(uint8_t* rdram, recomp_context* ctx) {
    static constexpr const char* kName = "func_800DBEE4";
    constexpr uint32_t kSelf = 0x800DBEE4;
    const int64_t frame = open_frame(rdram, ctx, 24);
    while ((io_read(kName, kSelf, kPiStatus) & 3) != 0) {
    }
    const uint32_t control = lo32(lw(rdram, addiu(lw(rdram, os_remnants_g(kDiskHandleAddress)), 0x24)));
    io_write(kName, kSelf, kDiskBufferControl, control | 0x10000000u);
    while ((io_read(kName, kSelf, kPiStatus) & 3) != 0) {
    }
    io_write(kName, kSelf, kDiskBufferControl, control);
    func_800DBFCC(rdram, ctx);
    io_write(kName, kSelf, kPiStatus, 2);
    sw(rdram, os_remnants_g(kGlobalInterruptMask), lw(rdram, os_remnants_g(kGlobalInterruptMask)) | 0x00100401);
    close_frame(rdram, ctx, frame, 24);
}

// Fragment of the disk interrupt service: works on the record at t1 and on its caller's 64-byte
// frame (sp+0x24, +0x2C, +0x30, +0x3C), which it pops on the way out. v0 = 1.
void func_800DBDBC(uint8_t* rdram, recomp_context* ctx) {
    const int64_t frame = ctx->gpr[sp];
    const int64_t info = ctx->gpr[t1];
    const int64_t record = lw(rdram, addiu(info, 0x20));
    const bool pending = lw(rdram, record) != 0 || lw(rdram, addiu(record, 4)) != 0 ||
                         lw(rdram, addiu(record, 8)) != 0 || lw(rdram, addiu(record, 12)) != 0;
    if (pending) {
        sw(rdram, addiu(info, 0x18), 24);
        func_800DBEE4(rdram, ctx);
    } else {
        sw(rdram, lw(rdram, addiu(frame, 0x24)), 0);
        func_800DBFCC(rdram, ctx);
        const int64_t counter_record = lw(rdram, addiu(frame, 0x30));
        const int64_t counter = addiu(lw(rdram, addiu(counter_record, 8)), 1);
        sw(rdram, addiu(counter_record, 8), counter);
        const bool more = (lw(rdram, addiu(frame, 0x3C)) & 0x40000000) != 0;
        const int64_t transfer = lw(rdram, addiu(frame, 0x2C));
        if (more && counter < 85) {
            ctx->gpr[a0] = lw(rdram, os_remnants_g(kDiskHandleAddress));
            ctx->gpr[a1] = 0;
            ctx->gpr[a2] = os_remnants_g(0x05000400);
            ctx->gpr[a3] = lw(rdram, addiu(transfer, 4));
            sw(rdram, addiu(frame, 16), lw(rdram, addiu(transfer, 0x0C)));
            func_800D89B0(rdram, ctx);
            sw(rdram, transfer, 0);
        } else if (more || counter <= 84) {
            sw(rdram, transfer, 24);
            func_800DBEE4(rdram, ctx);
        }
    }
    ctx->gpr[v0] = 1;
    ctx->gpr[sp] = addiu(frame, 64);
}
