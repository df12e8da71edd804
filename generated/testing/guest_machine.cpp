/*
 * Sets up the registers and memory a translated routine will see, then judges what a call left
 * behind. Guest data passes through the sized accessors, which settle byte order; only the
 * comparison walks the raw image. A test lays its data, takes the snapshot, makes the call and
 * then asks the checks. Whatever is written between the snapshot and the checks counts as a
 * change, even if the test wrote it.
 */
#include "generated/testing/guest_machine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <sstream>

namespace vantorelium::testkit {

GuestMachine::GuestMachine() : image_(allocate_rdram()) {
    reset_context(&ctx_);
    // Registers hold 64 bits, so addresses go in sign-extended: 0x80380000 becomes
    // 0xFFFFFFFF80380000.
    ctx_.gpr[reg::sp] = sx32(kDefaultStack);
    ctx_.gpr[reg::ra] = sx32(0x80025C80u);
}

// Fills registers upwards from a0 and does not spill to the stack, so pass at most four values;
// later arguments go through set_stack_word.
void GuestMachine::set_args(std::initializer_list<uint32_t> args) {
    int r = reg::a0;
    for (uint32_t a : args) {
        ctx_.gpr[r++] = sx32(a);
    }
}

// The address uses sp as it is now, so a test that moves sp must do so first.
void GuestMachine::set_stack_word(uint32_t offset, uint32_t v) {
    write_u32(static_cast<uint32_t>(ctx_.gpr[reg::sp]) + offset, v);
}

void GuestMachine::write_f32(uint32_t addr, float v) { write_u32(addr, std::bit_cast<uint32_t>(v)); }
void GuestMachine::write_f64(uint32_t addr, double v) { write_u64(addr, std::bit_cast<uint64_t>(v)); }
float GuestMachine::read_f32(uint32_t addr) const { return std::bit_cast<float>(read_u32(addr)); }
double GuestMachine::read_f64(uint32_t addr) const { return std::bit_cast<double>(read_u64(addr)); }

void GuestMachine::write_bytes(uint32_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        write_u8(addr + static_cast<uint32_t>(i), bytes[i]);
    }
}

std::vector<uint8_t> GuestMachine::read_bytes(uint32_t addr, uint32_t count) const {
    std::vector<uint8_t> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = read_u8(addr + i);
    }
    return out;
}

void GuestMachine::write_cstring(uint32_t addr, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        write_u8(addr + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
    }
    write_u8(addr + static_cast<uint32_t>(text.size()), 0);
}

// Without a NUL in the first `max` bytes the result is those `max` bytes.
std::string GuestMachine::read_cstring(uint32_t addr, uint32_t max) const {
    std::string out;
    for (uint32_t i = 0; i < max; ++i) {
        const uint8_t c = read_u8(addr + i);
        if (c == 0) {
            break;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

void GuestMachine::fill(uint32_t addr, uint32_t count, uint8_t value) {
    for (uint32_t i = 0; i < count; ++i) {
        write_u8(addr + i, value);
    }
}

// Replaces any earlier snapshot. The size of the copy also tells the checks that one was taken.
void GuestMachine::snapshot() {
    image_snapshot_.assign(image_.get(), image_.get() + kRdramSize);
    ctx_snapshot_ = ctx_;
}

std::vector<uint32_t> GuestMachine::changed_bytes() const {
    std::vector<uint32_t> changed;
    if (image_snapshot_.size() != kRdramSize) {
        return changed;
    }
    const uint8_t* now = image_.get();
    const uint8_t* then = image_snapshot_.data();
    // Comparing eight bytes at a time skips the unchanged bulk of the image quickly.
    for (size_t off = 0; off < kRdramSize; off += 8) {
        if (std::memcmp(now + off, then + off, 8) == 0) {
            continue;
        }
        for (size_t i = off; i < off + 8; ++i) {
            if (now[i] != then[i]) {
                // The image keeps each guest word with its bytes reversed, so host offset 0x11 is
                // guest byte 0x80000012.
                changed.push_back(static_cast<uint32_t>((i ^ 3) + 0x80000000u));
            }
        }
    }
    // That reversal yields addresses out of order within a word.
    std::sort(changed.begin(), changed.end());
    return changed;
}

::testing::AssertionResult GuestMachine::only_changed(std::initializer_list<GuestRange> allowed) const {
    // changed_bytes() is also empty without a snapshot, which would otherwise look like success.
    if (image_snapshot_.size() != kRdramSize) {
        return ::testing::AssertionFailure() << "snapshot() was not taken";
    }
    std::ostringstream bad;
    int count = 0;
    for (uint32_t a : changed_bytes()) {
        bool ok = false;
        for (const auto& r : allowed) {
            if (a >= r.begin && a < r.end) {
                ok = true;
                break;
            }
        }
        if (!ok) {
            // Lists the first 16 addresses only, but counts them all.
            if (count < 16) {
                bad << std::hex << " 0x" << a;
            }
            ++count;
        }
    }
    if (count == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << count << " guest byte(s) changed outside the expected outputs:"
                                         << bad.str();
}

::testing::AssertionResult GuestMachine::callee_saved_preserved() const {
    if (image_snapshot_.size() != kRdramSize) {
        return ::testing::AssertionFailure() << "snapshot() was not taken";
    }
    std::ostringstream bad;
    const int regs[] = {16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31};
    for (int r : regs) {
        if (ctx_.gpr[r] != ctx_snapshot_.gpr[r]) {
            bad << " r" << r;
        }
    }
    for (int f = 20; f < 32; f += 2) {
        // Compares bits, not values: an unchanged NaN passes, and 0.0 turning into -0.0 is
        // reported.
        if (std::memcmp(ctx_.fpr[f], ctx_snapshot_.fpr[f], 8) != 0) {
            bad << " f" << f;
        }
    }
    if (bad.str().empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "callee-saved registers changed:" << bad.str();
}

}  // namespace vantorelium::testkit
