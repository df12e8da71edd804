// Shared set-up of the synthesizer tests: synthetic game data (time constants, pan and rate
// tables, ratio cap), a complete synthesizer opened on a synthetic configuration, and readers for
// command lists and filter queues.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "vantorelium/guest_functions.h"

namespace vantorelium::testkit::synth_test {

using Command = std::pair<uint32_t, uint32_t>;

// Translated functions of the game that serve as handlers in tests (the lookup knows only the
// game's addresses): the string length routine (v0 = length of the string at a0) and the
// character search (v0 = address of the first byte equal to a1 & 0xFF at or after a0).
inline constexpr uint32_t kStringLength = 0x800D35CC;
inline constexpr uint32_t kCharSearch = 0x800D35F4;

// Where the frame tests let the synthesizer build its command list, and the word that receives
// the list's command count.
inline constexpr uint32_t kCommands = 0x80600000;
inline constexpr uint32_t kCountWord = 0x80600FF0;

inline constexpr uint32_t kRecord = 0x80104F08;  // the game's driver record
inline constexpr uint32_t kConfig = 0x80300000;
inline constexpr uint32_t kHeap = 0x80300100;
inline constexpr uint32_t kHeapBuffer = 0x80400000;
inline constexpr uint32_t kHeapSize = 0x40000;
inline constexpr uint32_t kOutputRate = 32000;

// True when the physical-address routine has its translation (the pending list no longer names it).
inline bool physical_address_translated() {
    std::ifstream in(std::filesystem::path(VANTORELIUM_SOURCE_DIR) / "generated/pending_functions.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str().find("0x800D0C80") == std::string::npos;
}

#define SKIP_WITHOUT_PHYSICAL_ADDRESSES()                                                 \
    do {                                                                                  \
        if (!::vantorelium::testkit::synth_test::physical_address_translated()) {         \
            GTEST_SKIP() << "func_800D0C80 (physical addresses) is not translated yet";   \
        }                                                                                 \
    } while (0)

// Pan table entry i of the synthetic data: i x 256.
inline uint16_t pan_entry(int i) { return static_cast<uint16_t>(i * 256); }

// Lays the game data the synthesizer reads in place, with synthetic values: time divisors of 1000
// (times in milliseconds), the pan table, the rate tables (log2 of the mantissa sixteenths, scale
// 2^30 / 100, fraction scale 65536) and the resampler's ratio cap of 1.99996.
inline void lay_synth_data(GuestMachine& m) {
    m.write_f64(0x800F1190, 1000.0);
    m.write_f64(0x800F1198, 1000.0);
    for (int i = 0; i < 128; ++i) {
        m.write_u16(0x800DF5C0 + 2 * i, pan_entry(i));
    }
    for (int j = 0; j < 8; ++j) {
        m.write_f64(0x800DF6C0 + 8 * j, std::log2((8.0 + j) / 16.0));
    }
    m.write_f64(0x800EAF88, 1073741824.0 / 100.0);
    m.write_f64(0x800EAF90, 65536.0);
    m.write_f64(0x800F1348, 1.99996);
    m.write_f32(0x800F1350, 1.99996f);
    m.write_f64(0x800F1318, 2.0);
    m.write_f64(0x800F1500, 4.0);
}

// The driver record's configuration: voices, parameter records, effect type.
inline void lay_config(GuestMachine& m, uint32_t voices, uint32_t params, uint8_t effect) {
    m.write_u32(kConfig + 0x04, voices);
    m.write_u32(kConfig + 0x08, params);
    m.write_u32(kConfig + 0x10, kStringLength);  // DMA-callback factory: yields 0
    m.write_u32(kConfig + 0x14, kHeap);
    m.write_u32(kConfig + 0x18, kOutputRate);
    m.write_u8(kConfig + 0x1C, effect);
}

// Opens a synthesizer on the game's record with a fresh heap.
inline void open_synth(GuestMachine& m, uint32_t voices, uint32_t params, uint8_t effect = 0) {
    lay_synth_data(m);
    lay_config(m, voices, params, effect);
    m.set_args({kHeap, kHeapBuffer, kHeapSize});
    m.call(func_800D59F0);
    m.set_args({kRecord, kConfig});
    m.call(func_800D056C);
}

// The i-th physical voice of the open synthesizer (voices are allocated in one array; the list
// order is not the array order, so tests find them through the aux bus's sources).
inline uint32_t mixer_of_voice(GuestMachine& m, int i) {
    const uint32_t aux = m.read_u32(kRecord + 0x34);
    return m.read_u32(m.read_u32(aux + 0x1C) + 4 * i);
}
inline uint32_t physical_voice(GuestMachine& m, int i) { return mixer_of_voice(m, i) - 0x8C; }

inline std::vector<Command> read_commands(const GuestMachine& m, uint32_t begin, uint32_t end) {
    std::vector<Command> out;
    for (uint32_t p = begin; p < end; p += 8) {
        out.emplace_back(m.read_u32(p), m.read_u32(p + 4));
    }
    return out;
}

inline std::vector<uint32_t> opcodes(const std::vector<Command>& commands) {
    std::vector<uint32_t> out;
    for (const auto& c : commands) {
        out.push_back(c.first >> 24);
    }
    return out;
}

// The records of a filter's update queue (mixer +0x3C, linked through +0x00).
inline std::vector<uint32_t> queue_of(const GuestMachine& m, uint32_t mixer) {
    std::vector<uint32_t> out;
    for (uint32_t p = m.read_u32(mixer + 0x3C); p != 0 && out.size() < 64; p = m.read_u32(p)) {
        out.push_back(p);
    }
    return out;
}

// The elements of a voice list whose head is at `head`.
inline std::vector<uint32_t> list_of(const GuestMachine& m, uint32_t head) {
    std::vector<uint32_t> out;
    for (uint32_t p = m.read_u32(head); p != 0 && out.size() < 64; p = m.read_u32(p)) {
        out.push_back(p);
    }
    return out;
}

// Calls a pull handler: a0 = filter, a1 = DMEM-halfword address, a2 = samples, a3 = time, and the
// command address in the caller's stack word sp+16. Returns v0.
inline uint32_t call_pull(GuestMachine& m, recomp_func_t fn, uint32_t filter, uint32_t halfword, uint32_t samples,
                          uint32_t time, uint32_t cmd) {
    m.set_args({filter, halfword, samples, time});
    m.set_stack_word(16, cmd);
    m.call(fn);
    return m.v0();
}

}  // namespace vantorelium::testkit::synth_test
