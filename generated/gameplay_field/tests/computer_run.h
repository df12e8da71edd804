// A scripted computer-player run shared by the replay test and the benchmark: real kinds on a
// field filled from a fixed seed, player 1's computer set up as a round starts, and a step that
// makes one decision and moves the view cursor by the D-pad bits it pressed, as the input step
// would.
#pragma once

#include <cstdint>
#include <random>

#include "generated/gameplay_field/tests/computer_test_support.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

namespace field_tests {

inline constexpr uint32_t kRandomState = 0x800E2AA0;

class ComputerRun {
public:
    // `fill` of the 1024 columns get a block of kinds 1 to 7 at layers 1 to 3.
    explicit ComputerRun(int fill, uint32_t seed = 1234) : m(true) {
        stand_ins.returns(0x800B9090, 0);  // never busy
        stand_ins.set(0x80029760);
        std::mt19937 rng(seed);
        for (int n = 0; n < fill; ++n) {
            const int x = static_cast<int>(rng() % 32), y = static_cast<int>(rng() % 32);
            const int kind = 1 + static_cast<int>(rng() % 7);
            int layer = 1;
            while (layer < 4 && m.cell(x, y, layer) != 0) ++layer;
            if (layer == 4) continue;
            m.set_args({m.kind_record(kind), static_cast<uint32_t>(x - 1), static_cast<uint32_t>(y - 1),
                        static_cast<uint32_t>(layer)});
            m.set_stack_word(16, 0);
            m.call(func_8008D90C);
        }
        lay_direction_tables();
        m.write_u32(kRandomState, seed);
        m.write_u16(0x800E9068, 1);  // path_lift outside the planner
        m.write_u32(0x8014CBC8, 0x80301000);  // object_table slot 0: kind 2
        m.write_u16(0x80301002, 2);
        m.set_play(9138, 1);
        m.write_f64(0x800F10D0, 1e9);
        m.set_cp({{kStrategy, 2}, {kResume, 2}, {kState, 1}, {kTapLimit, 4}, {kChance, 100}, {kMobilityLimit, 5},
                  {kWanderPermission, 1}, {kNearEmpty, 1}});
        m.write_u8(kPlay + 1794, 0xFF);  // no empty-column trips by default
    }

    // One decision, then the cursor moves as the input step would move it for the pressed bits.
    void decide() {
        m.set_play(438, 0);
        m.run(func_800B2F10, {kPlay});
        const uint16_t pressed = static_cast<uint16_t>(m.cp(kPressed));
        int32_t x = static_cast<int32_t>(m.read_u32(kPlay + 11056));
        int32_t y = static_cast<int32_t>(m.read_u32(kPlay + 11060));
        if (pressed & 0x0100) --x;
        if (pressed & 0x0200) ++x;
        if (pressed & 0x0400) --y;
        if (pressed & 0x0800) ++y;
        m.write_u32(kPlay + 11056, static_cast<uint32_t>(x & 31));
        m.write_u32(kPlay + 11060, static_cast<uint32_t>(y & 31));
    }

    ComputerMachine m;
    vantorelium::testkit::StandIns stand_ins;

private:
    // Eight directions (right, down, left, up, then diagonals), each row trying its own first.
    void lay_direction_tables() {
        const int16_t steps[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
        const uint16_t buttons[8] = {0x0200, 0x0800, 0x0100, 0x0400, 0x0A00, 0x0900, 0x0500, 0x0600};
        for (int d = 0; d < 8; ++d) {
            m.write_u16(0x800E8F9C + 2 * d, buttons[d]);
            m.write_u16(0x800E8FAC + 2 * d, static_cast<uint16_t>(steps[d][0]));
            m.write_u16(0x800E8FBC + 2 * d, static_cast<uint16_t>(steps[d][1]));
            for (int k = 0; k < 8; ++k) m.write_u16(0x800E8FCC + 16 * d + 2 * k, static_cast<uint16_t>((d + k) % 8));
        }
        const int16_t rows[3][3] = {{4, 0, 7}, {1, 0, 3}, {5, 2, 6}};
        for (int sx = -1; sx <= 1; ++sx) {
            for (int sy = -1; sy <= 1; ++sy) m.write_u16(0x800E9054 + 6 * sx + 2 * sy, static_cast<uint16_t>(rows[sx + 1][sy + 1]));
        }
    }
};

}  // namespace field_tests
