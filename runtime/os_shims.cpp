/*
 * Moves arguments and results between guest registers and the runtime's calls, then implements the
 * controller and audio calls over optional host callbacks. A callback runs only when it is set and
 * a HostDeviceCall, held until it returns, tests true; otherwise a fallback applies, such as
 * marking a port kContNoDevice. Two atomics carry state between calls: osContInit sets the
 * controller count that later scans loop over, and the last sample rate set feeds osAiGetLength.
 */
#include "runtime/os_shims.h"

#include <atomic>
#include <cmath>

#include "runtime/callbacks.h"
#include "runtime/guest_memory.h"
#include "runtime/message_queue.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/threads.h"
#include "runtime/timers.h"
#include "runtime/vi.h"

using namespace vantorelium;

namespace {

// Drops the sign extension, so a register holding 0xFFFFFFFF80001000 yields 0x80001000.
uint32_t arg(const recomp_context* ctx, int r) { return static_cast<uint32_t>(ctx->gpr[r]); }
// Sign-extends into the form guest pointers need: 0x80001000 becomes 0xFFFFFFFF80001000, which
// maps to image offset 0x1000. Zero-extended, the same pointer would fail the range check.
void set_v0(recomp_context* ctx, uint32_t v) { ctx->gpr[reg::v0] = static_cast<int32_t>(v); }

}  // namespace

void osCreateMesgQueue_recomp(uint8_t* rdram, recomp_context* ctx) {
    osCreateMesgQueue(rdram, arg(ctx, reg::a0), arg(ctx, reg::a1), static_cast<int32_t>(arg(ctx, reg::a2)));
}

void osGetCount_recomp(uint8_t*, recomp_context* ctx) {
    ctx->gpr[reg::v0] = static_cast<int64_t>(static_cast<uint64_t>(osGetCount()));
}

void osGetTime_recomp(uint8_t*, recomp_context* ctx) {
    // Read once so that both halves belong to the same instant. The high word goes to v0 and the
    // low word to v1, each sign-extended separately.
    const uint64_t t = osGetTime();
    ctx->gpr[reg::v0] = static_cast<int32_t>(static_cast<uint32_t>(t >> 32));
    ctx->gpr[reg::v1] = static_cast<int32_t>(static_cast<uint32_t>(t));
}

void osSendMesg_recomp(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, static_cast<uint32_t>(osSendMesg(rdram, arg(ctx, reg::a0), arg(ctx, reg::a1),
                                                 static_cast<int32_t>(arg(ctx, reg::a2)))));
}

void osJamMesg_recomp(uint8_t* rdram, recomp_context* ctx) {
    set_v0(ctx, static_cast<uint32_t>(osJamMesg(rdram, arg(ctx, reg::a0), arg(ctx, reg::a1),
                                                static_cast<int32_t>(arg(ctx, reg::a2)))));
}

void osRecvMesg_recomp(uint8_t* rdram, recomp_context* ctx) {
    // With flag 1 this may yield to other game threads before it returns; v0 is written only
    // afterwards, as 0 or -1.
    set_v0(ctx, static_cast<uint32_t>(osRecvMesg(rdram, arg(ctx, reg::a0), arg(ctx, reg::a1),
                                                 static_cast<int32_t>(arg(ctx, reg::a2)))));
}

void osSetEventMesg_recomp(uint8_t*, recomp_context* ctx) {
    osSetEventMesg(arg(ctx, reg::a0), arg(ctx, reg::a1), arg(ctx, reg::a2));
}

void osSetThreadPri_recomp(uint8_t* rdram, recomp_context* ctx) {
    osSetThreadPri(rdram, arg(ctx, reg::a0), static_cast<int32_t>(arg(ctx, reg::a1)));
}

void osStopThread_recomp(uint8_t* rdram, recomp_context* ctx) { osStopThread(rdram, arg(ctx, reg::a0)); }

void osSetTime_recomp(uint8_t*, recomp_context* ctx) {
    // arg() returns unsigned values, so a low word with bit 31 set cannot spread ones into the
    // high word: 1 and 0x80000000 give 0x180000000.
    osSetTime((static_cast<uint64_t>(arg(ctx, reg::a0)) << 32) | arg(ctx, reg::a1));
}

void osViSetMode_recomp(uint8_t* rdram, recomp_context* ctx) { osViSetMode(rdram, arg(ctx, reg::a0)); }

// Only the low 8 bits count, so an argument of 0x100 arrives as 0.
void osViBlack_recomp(uint8_t*, recomp_context* ctx) { osViBlack(static_cast<uint8_t>(arg(ctx, reg::a0))); }

void osViSetSpecialFeatures_recomp(uint8_t*, recomp_context* ctx) { osViSetSpecialFeatures(arg(ctx, reg::a0)); }

void osViSwapBuffer_recomp(uint8_t*, recomp_context* ctx) { osViSwapBuffer(arg(ctx, reg::a0)); }

void osViSetEvent_recomp(uint8_t*, recomp_context* ctx) {
    osViSetEvent(arg(ctx, reg::a0), arg(ctx, reg::a1), arg(ctx, reg::a2));
}

void osViGetCurrentFramebuffer_recomp(uint8_t*, recomp_context* ctx) { set_v0(ctx, osViGetCurrentFramebuffer()); }

void osViGetNextFramebuffer_recomp(uint8_t*, recomp_context* ctx) { set_v0(ctx, osViGetNextFramebuffer()); }

namespace vantorelium {

namespace {
// Written by game threads (one at a time) and by preinit before any game thread runs; atomics
// keep the main thread's metrics reads clean.
std::atomic<int32_t> g_controller_count{0};
std::atomic<uint32_t> g_sample_rate{48000};
}  // namespace

int32_t controller_count() { return g_controller_count.load(); }
uint32_t audio_sample_rate() { return g_sample_rate.load(); }

int32_t osContInit(uint8_t* rdram, uint8_t* bit_pattern, uint32_t status_array) {
    // Must precede the scan, because query_controllers loops over controller_count(), which starts
    // at 0.
    g_controller_count.store(4);
    query_controllers(rdram, bit_pattern, status_array);
    return 0;
}

void query_controllers(uint8_t* rdram, uint8_t* bit_pattern, uint32_t status_array) {
    *bit_pattern = 0;
    const auto describe = input_callbacks().describe_device;
    HostDeviceCall call;
    const int32_t count = controller_count();
    for (int32_t i = 0; i < count; ++i) {
        const int64_t record = guest_addr(status_array + 4u * static_cast<uint32_t>(i));
        if (describe != nullptr && call) {
            const uint64_t r = describe(i);
            // The callback packs two values: the device kind in the low 32 bits, with 0 for none,
            // and the accessory in the high 32 bits.
            const uint32_t kind = static_cast<uint32_t>(r);
            const uint32_t accessory = static_cast<uint32_t>(r >> 32);
            if (kind != 0) {
                // Kind 1 with an accessory fills the 4-byte record with type 5, status 1 and error
                // 0; any other nonzero kind gets type 0.
                mem_write_u16(rdram, record, kind == 1 ? 5 : 0);
                mem_write_u8(rdram, record + 3, 0);
                mem_write_u8(rdram, record + 2, accessory != 0 ? 1 : 0);
                *bit_pattern |= static_cast<uint8_t>(1u << i);
                continue;
            }
        }
        // Only the error byte is written here, so the type and status bytes keep their earlier
        // contents.
        mem_write_u8(rdram, record + 3, kContNoDevice);
    }
}

int32_t osContStartReadData() {
    if (const auto poll = input_callbacks().poll_devices) {
        HostDeviceCall call;
        if (call) {
            poll();
        }
    }
    // Posted even when no poll took place, so a guest thread waiting on the registered queue still
    // wakes.
    post_si_event();
    return 0;
}

void clamp_stick_to_octagon(float x, float y, int8_t* stick_x, int8_t* stick_y) {
    const float r = std::min(1.0f, std::sqrt(x * x + y * y));
    const float theta = std::atan2(y, x);
    // Adding a full turn makes the angle positive before fmod folds it into one quadrant; the
    // reflection below then leaves phi between 0 and 45 degrees, so one octagon edge serves all
    // eight.
    float phi = std::fmod(theta + 6.2831855f, 1.5707964f);
    if (phi > 0.7853982f) {
        phi = 1.5707964f - phi;
    }
    // The law of sines gives the distance to the gate edge at phi, scaled by r. For r = 1 it is 82
    // at phi 0 and about 98.4 at 45 degrees, where each component of about 69.6 truncates to 69.
    const float k = std::sin(1.3941457f) * 82.0f / std::sin(3.1415927f - phi - 1.3941457f) * r;
    *stick_x = static_cast<int8_t>(static_cast<int32_t>(std::cos(theta) * k));
    *stick_y = static_cast<int8_t>(static_cast<int32_t>(std::sin(theta) * k));
}

void osContGetReadData(HostPad* pads) {
    const auto read_pad = input_callbacks().read_pad;
    HostDeviceCall call;
    const int32_t count = controller_count();
    for (int32_t i = 0; i < count; ++i) {
        uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        if (read_pad != nullptr && call && read_pad(i, &buttons, &x, &y)) {
            clamp_stick_to_octagon(x, y, &pads[i].stick_x, &pads[i].stick_y);
            pads[i].buttons = buttons;
            pads[i].error = 0;
        } else {
            // Buttons and stick keep their previous values, so a caller must check error before
            // using them.
            pads[i].error = kContNoDevice;
        }
    }
}

void init_audio() {
    if (const auto set_rate = audio_callbacks().set_sample_rate) {
        HostDeviceCall call;
        if (call) {
            set_rate(48000);
        }
    }
    g_sample_rate.store(48000);
}

void osAiSetFrequency(uint32_t hz) {
    if (const auto set_rate = audio_callbacks().set_sample_rate) {
        HostDeviceCall call;
        if (call) {
            set_rate(hz);
        }
    }
    // Recorded even if no callback took the rate, since osAiGetLength computes from it.
    g_sample_rate.store(hz);
}

void osAiSetNextBuffer(uint8_t* rdram, uint32_t buffer, uint32_t byte_count) {
    const uint32_t count = byte_count / 2;
    const auto submit = audio_callbacks().submit_samples;
    if (count == 0 || submit == nullptr) {
        return;
    }
    // Checks the whole range, then hands the host a pointer into the guest image itself. Samples
    // therefore keep the image's halfword order, in which the one at guest address A sits at
    // offset A ^ 2.
    auto* samples = reinterpret_cast<int16_t*>(guest_range_checked(rdram, guest_addr(buffer), uint64_t{count} * 2));
    HostDeviceCall call;
    if (call) {
        submit(samples, count);
    }
}

uint32_t osAiGetLength() {
    uint32_t buffered = 100;
    if (const auto frames = audio_callbacks().buffered_frames) {
        HostDeviceCall call;
        // Four bytes per frame; a refused host call counts as nothing buffered.
        buffered = call ? static_cast<uint32_t>(4 * frames()) : 0;
    }
    // Holds back an amount equal to a sixtieth of the rate: at 48000 it is 800, so 1000 buffered
    // frames report 4000 - 800 = 3200 bytes. Smaller amounts report 0 instead of wrapping around.
    const uint32_t c = static_cast<uint32_t>(static_cast<float>(g_sample_rate.load() / 60) * 0.5f * 2.0f);
    return buffered > c ? buffered - c : 0;
}

}  // namespace vantorelium
