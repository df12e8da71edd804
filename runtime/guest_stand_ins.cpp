/*
 * Keeps a mutex-guarded map from guest address to host callable, plus an atomic flag that lets
 * run_guest_stand_in return without locking while nothing is registered. Registering and clearing
 * update both under the lock.
 */
#include "runtime/guest_stand_ins.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {

std::mutex& table_mutex() {
    static std::mutex* m = new std::mutex;  // never destroyed: guest threads may outlive statics
    return *m;
}

std::unordered_map<uint32_t, GuestStandIn>& table() {
    static auto* t = new std::unordered_map<uint32_t, GuestStandIn>;
    return *t;
}

std::atomic<bool> any_registered{false};

}  // namespace

void register_guest_stand_in(uint32_t address, GuestStandIn stand_in) {
    std::lock_guard<std::mutex> lock(table_mutex());
    table()[address] = std::move(stand_in);
    any_registered.store(true, std::memory_order_release);
}

void clear_guest_stand_ins() {
    std::lock_guard<std::mutex> lock(table_mutex());
    table().clear();
    any_registered.store(false, std::memory_order_release);
}

bool run_guest_stand_in(uint32_t address, uint8_t* rdram, recomp_context* ctx) {
    if (!any_registered.load(std::memory_order_acquire)) {
        return false;
    }
    GuestStandIn stand_in;
    {
        std::lock_guard<std::mutex> lock(table_mutex());
        auto it = table().find(address);
        if (it == table().end() || !it->second) {
            return false;
        }
        stand_in = it->second;  // a copy, so the stand-in may call other stubs or re-register
    }
    stand_in(rdram, ctx);
    return true;
}
