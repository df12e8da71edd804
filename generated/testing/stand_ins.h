// Stand-ins for pending guest callees in tests of translated routines. A `StandIns` registers
// host functions for guest addresses whose translation is still pending (the generated stubs run
// them instead of trapping), records every call with its argument registers, and clears the
// table when it goes out of scope. The game never registers any.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/guest_stand_ins.h"
#include "runtime/recomp.h"

namespace vantorelium::testkit {

// One call of a stood-in guest function: its address and a0-a3 as they were on entry.
struct StandInCall {
    uint32_t address;
    uint32_t a0, a1, a2, a3;
};

class StandIns {
public:
    StandIns() { clear_guest_stand_ins(); }
    ~StandIns() { clear_guest_stand_ins(); }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // Records each call of `address`, then runs `body` (when given) on the caller's image and
    // context: a body sets v0 or writes guest memory as the real routine would.
    void set(uint32_t address, std::function<void(uint8_t*, recomp_context*)> body = {}) {
        register_guest_stand_in(address, [this, address, body](uint8_t* rdram, recomp_context* ctx) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                calls_.push_back({address, static_cast<uint32_t>(ctx->gpr[reg::a0]),
                                  static_cast<uint32_t>(ctx->gpr[reg::a1]),
                                  static_cast<uint32_t>(ctx->gpr[reg::a2]),
                                  static_cast<uint32_t>(ctx->gpr[reg::a3])});
            }
            if (body) {
                body(rdram, ctx);
            }
        });
    }

    // Records each call of `address` and returns `v0` (sign-extended) from it.
    void returns(uint32_t address, uint32_t v0) {
        set(address, [v0](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = sx32(v0); });
    }

    // Every recorded call, in call order.
    std::vector<StandInCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The recorded calls of one address, in call order.
    std::vector<StandInCall> calls_of(uint32_t address) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<StandInCall> out;
        for (const auto& c : calls_) {
            if (c.address == address) {
                out.push_back(c);
            }
        }
        return out;
    }
    void forget_calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<StandInCall> calls_;
};

}  // namespace vantorelium::testkit

