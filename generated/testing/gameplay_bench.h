// A guest machine laid out for the gameplay routines: player 1 current (its pointer words set),
// the row-mask tables that boot copies from the image, the block kind records built by the real
// kind builder, and a recording fake of the player switch for routines that select a player.
#pragma once

#include <cstdint>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

namespace vantorelium::testkit {

// The per-player grids, as the player switch points the pointer words at them.
struct PlayerGrids {
    uint32_t record, row_masks, block_cc, cells, flags, graphics, heights, vertex_grid;
};
inline constexpr PlayerGrids kPlayerGrids[2] = {
    {0x80110220, 0x801166F0, 0x80116770, 0x80116BF0, 0x8011B4F0, 0x8011D9F0, 0x80126BF0, 0x801270F0},
    {0x80113488, 0x8014CD58, 0x8014CDD8, 0x8014D268, 0x8015AD68, 0x80151B68, 0x8015D268, 0x8015D988},
};
inline constexpr uint32_t kSelectPlayer = 0x800AF09C;
inline constexpr uint32_t kRestorePlayer = 0x800AF294;

// Points the pointer words at player p's grids (1 or 2).
inline void point_at_player(uint8_t* rdram, int p) {
    const PlayerGrids& g = kPlayerGrids[p - 1];
    const uint32_t words[8][2] = {{guest_globals::kCurrentPlayRecord, g.record},
                                  {guest_globals::kRowMasksPointer, g.row_masks},
                                  {0x800E44CC, g.block_cc},
                                  {guest_globals::kCellGridPointer, g.cells},
                                  {guest_globals::kFlagGridPointer, g.flags},
                                  {guest_globals::kGraphicsGridPointer, g.graphics},
                                  {guest_globals::kHeightGridPointer, g.heights},
                                  {guest_globals::kVertexGridPointer, g.vertex_grid}};
    for (const auto& w : words) {
        mem_write_u32(rdram, guest_addr(w[0]), w[1]);
    }
}

// Stands in for the player switch: select saves the current player and points at a0's grids;
// restore points back at the saved player.
class PlayerSwitchFake {
public:
    explicit PlayerSwitchFake(StandIns& stand_ins) {
        stand_ins.set(kSelectPlayer, [this](uint8_t* rdram, recomp_context* ctx) {
            saved_ = mem_read_u32(rdram, guest_addr(guest_globals::kCurrentPlayRecord)) == kPlayerGrids[1].record ? 2 : 1;
            point_at_player(rdram, static_cast<int>(ctx->gpr[reg::a0]));
        });
        stand_ins.set(kRestorePlayer, [this](uint8_t* rdram, recomp_context*) { point_at_player(rdram, saved_); });
    }

private:
    int saved_ = 1;
};

class GameplayMachine : public GuestMachine {
public:
    static constexpr uint32_t kRowSetMasks = guest_globals::kRowSetMasks;
    static constexpr uint32_t kRowClearMasks = guest_globals::kRowClearMasks;

    explicit GameplayMachine(bool build_kinds = true) {
        point_at_player(rdram(), 1);
        for (uint32_t x = 0; x < 32; ++x) {
            write_u32(kRowSetMasks + 4 * x, 0x80000000u >> x);
            write_u32(kRowClearMasks + 4 * x, ~(0x80000000u >> x));
        }
        if (build_kinds) {
            call(func_800857E8);
        }
    }

    uint32_t record() const { return read_u32(guest_globals::kCurrentPlayRecord); }
    uint32_t grid(uint32_t pointer_word) const { return read_u32(pointer_word); }
    static uint32_t index(int x, int y, int z) { return static_cast<uint32_t>(z * 1024 + (y & 31) * 32 + (x & 31)); }
    uint32_t cell_address(int x, int y, int z) const { return grid(guest_globals::kCellGridPointer) + 2 * index(x, y, z); }
    uint32_t flag_address(int x, int y, int z) const { return grid(guest_globals::kFlagGridPointer) + index(x, y, z); }
    uint32_t graphics_address(int x, int y, int z) const {
        return grid(guest_globals::kGraphicsGridPointer) + 4 * index(x, y, z);
    }
    uint32_t height_address(int x, int y) const { return grid(guest_globals::kHeightGridPointer) + index(x, y, 0); }
    uint32_t row_address(int y) const { return grid(guest_globals::kRowMasksPointer) + 4 * (y & 31); }

    int16_t cell(int x, int y, int z) const { return static_cast<int16_t>(read_u16(cell_address(x, y, z))); }
    void set_cell(int x, int y, int z, int16_t v) { write_u16(cell_address(x, y, z), static_cast<uint16_t>(v)); }
    uint8_t flags(int x, int y, int z) const { return read_u8(flag_address(x, y, z)); }
    void set_flags(int x, int y, int z, uint8_t v) { write_u8(flag_address(x, y, z), v); }
    uint8_t height(int x, int y) const { return read_u8(height_address(x, y)); }
    uint32_t row(int y) const { return read_u32(row_address(y)); }
    bool row_bit(int x, int y) const { return (row(y) & (0x80000000u >> (x & 31))) != 0; }
    uint32_t kind_record(int kind) const { return read_u32(guest_globals::kKindObjectTable + 4 * kind); }

    // Calls `fn` with a0..a3 and the stack words 1, 2, ... (at sp + 16, sp + 20, ...).
    uint32_t run(recomp_func_t fn, std::initializer_list<uint32_t> args, std::initializer_list<uint32_t> stack = {}) {
        set_args(args);
        uint32_t offset = 16;
        for (const uint32_t w : stack) {
            set_stack_word(offset, w);
            offset += 4;
        }
        call(fn);
        return v0();
    }

    // The whole field of the current player: cells, flags, graphics words, heights and row words.
    GuestRange cells_range() const { return {grid(guest_globals::kCellGridPointer), grid(guest_globals::kCellGridPointer) + 18432}; }
    GuestRange flags_range() const { return {grid(guest_globals::kFlagGridPointer), grid(guest_globals::kFlagGridPointer) + 9216}; }
    GuestRange graphics_range() const {
        return {grid(guest_globals::kGraphicsGridPointer), grid(guest_globals::kGraphicsGridPointer) + 36864};
    }
    GuestRange heights_range() const { return {grid(guest_globals::kHeightGridPointer), grid(guest_globals::kHeightGridPointer) + 1024}; }
    GuestRange rows_range() const { return {grid(guest_globals::kRowMasksPointer), grid(guest_globals::kRowMasksPointer) + 128}; }
    // Below the stack pointer, where the routines keep their frames.
    static GuestRange stack_range() { return {kDefaultStack - 0x1000, kDefaultStack + 0x100}; }
};

}  // namespace vantorelium::testkit
