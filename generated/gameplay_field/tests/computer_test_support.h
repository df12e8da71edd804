// A machine for the computer player's tests: player 1's grids, hand-made piece records in the
// kind table, and the ComputerPlayer record of player 1 with its fields by name.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "generated/testing/gameplay_bench.h"

namespace field_tests {

inline constexpr uint32_t kPlay = 0x80110220;
inline constexpr uint32_t kComputer = kPlay + 446;
inline constexpr uint32_t kKindTable = 0x8014CC98;
inline constexpr uint32_t kPieceRecords = 0x80300000;  // hand-made records, 0x800 bytes apart

// The ComputerPlayer fields the tests read and write.
enum Field : uint32_t {
    kStrategy = 2, kResume = 4, kState = 6, kStateSeen = 8, kAction = 10, kCursorX = 12, kCursorY = 14,
    kCursorLayer = 16, kAimX = 18, kAimY = 20, kAimLayer = 22, kEndX = 24, kEndY = 26, kEndLayer = 28,
    kKind = 30, kPressed = 32, kHeld = 34, kTapLimit = 38, kDropMark = 40, kEmptyX = 42, kEmptyY = 44,
    kEmptySeen = 46, kActed = 48, kSubGoals = 50, kChance = 80, kExtraDelay = 82, kMobilityLimit = 84,
    kWanderPermission = 86, kNearEmpty = 88, kRepeats = 90,
};
constexpr uint32_t sub_goal(int k, int e) { return 52 + 4 * k + 2 * e; }

using Mask = std::array<std::array<int16_t, 3>, 3>;  // [i][j]: element (i, j) covers (x + i, y + j)
inline constexpr Mask kFullMask = {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};
inline constexpr Mask kSingleCell = {{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}};

class ComputerMachine : public vantorelium::testkit::GameplayMachine {
public:
    explicit ComputerMachine(bool build_kinds = false) : GameplayMachine(build_kinds) {}

    // Lays a piece record of kind `kind` with `mask`, its cell count, and offset moves.
    uint32_t add_kind(int kind, const Mask& mask, std::initializer_list<std::pair<int8_t, int8_t>> moves = {}) {
        const uint32_t record = kPieceRecords + 0x800 * static_cast<uint32_t>(kind);
        int16_t count = 0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                write_u16(record + 10 + 6 * i + 2 * j, static_cast<uint16_t>(mask[i][j]));
                count = static_cast<int16_t>(count + (mask[i][j] != 0));
            }
        }
        write_u16(record + 2, static_cast<uint16_t>(kind));
        write_u16(record + 4, static_cast<uint16_t>(count));
        write_u16(record + 1866, static_cast<uint16_t>(moves.size()));
        uint32_t at = record + 1868;
        for (const auto& [mx, my] : moves) {
            write_u8(at, static_cast<uint8_t>(mx));
            write_u8(at + 1, static_cast<uint8_t>(my));
            at += 2;
        }
        write_u32(kKindTable + 4 * static_cast<uint32_t>(kind), record);
        return record;
    }

    // Fills the cells under `mask` placed at (x, y) with `value` at `layer`.
    void stamp(const Mask& mask, int x, int y, int layer, int16_t value) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                if (mask[i][j] != 0) set_cell(x + i, y + j, layer, value);
            }
        }
    }

    int16_t cp(uint32_t field) const { return static_cast<int16_t>(read_u16(kComputer + field)); }
    void set_cp(uint32_t field, int16_t v) { write_u16(kComputer + field, static_cast<uint16_t>(v)); }
    void set_cp(std::initializer_list<std::pair<uint32_t, int16_t>> fields) {
        for (const auto& [f, v] : fields) set_cp(f, v);
    }
    int16_t play(uint32_t offset) const { return static_cast<int16_t>(read_u16(kPlay + offset)); }
    void set_play(uint32_t offset, int16_t v) { write_u16(kPlay + offset, static_cast<uint16_t>(v)); }

    // The ComputerPlayer record's bytes, for only_changed.
    static vantorelium::testkit::GuestRange fields(uint32_t first, uint32_t last) {
        return {kComputer + first, kComputer + last + 2};
    }
};

}  // namespace field_tests
