#include "generated/gameplay_drivers/tests/gameplay_run.h"

#include <xxhash.h>

namespace drivers_run {

using vantorelium::testkit::GameplayMachine;

namespace {

// Sound requests wait for the audio thread's answer, and a track start for its song; this run
// has no audio thread.
constexpr uint32_t kSoundRequests[] = {0x8007ACFC, 0x8007ADF8, 0x8007AEE0, 0x8007AF98, 0x8007B038, 0x8007F720};
constexpr uint32_t kTrackStep = 0x8007FE4C;

// Cartridge reads: the stage entry, and archive entries (palettes and block pictures), which
// stay blank here.
constexpr uint32_t kLoadStageEntry = 0x8002A870;
constexpr uint32_t kLoadArchiveEntry = 0x8002ACDC;

// The stage entry: 3 layers, value 0, 3 kinds with colour codes 2, 0, 1, pattern bits 0, pitch
// 8, no interlude, size level 2, theme 6, kind mask 0x07, no text.
constexpr uint8_t kStageEntry[13] = {3, 0, 3, 2, 0, 1, 0, 8, 0, 2, 6, 0x07, 0};

// The scene player of the system layer, which plays models read from the cartridge: the models
// here are blank records, and the player draws nothing and never ends.
constexpr uint32_t kPlayScene = 0x8002D93C;
constexpr uint32_t kBlankModels = 0x80460000;
// Its relocation of a scene file read from the cartridge: a blank model of 0x300 bytes left at
// the destination.
constexpr uint32_t kRelocateScene = 0x8002CF70;

constexpr uint32_t kHeapStart = 0x80166F20;
constexpr uint32_t kGameplayBuffer = 0x80480000;
constexpr uint32_t kHeapEnd = 0x80266000;

// Host-time words of the frame: the busy total, then the times at its start and end.
constexpr uint32_t kBusyTotal = 0x800E447C;
constexpr uint32_t kFrameTimes = 0x800E4488;

}  // namespace

GameplayRun::GameplayRun(const RunConfig& config) : m(true), config_(config) {
    stand_in_services();
    lay_stage();
    m.call(func_800CC6E0);
    // The shell's preparation ends with the start prompt closed.
    m.write_u16(guest_globals::kStageModelState, 0xFFFF);
}

void GameplayRun::stand_in_services() {
    for (const uint32_t a : kSoundRequests) stand_ins.set(a);
    // One fade-and-switch step finishes a track's load.
    stand_ins.set(kTrackStep, [](uint8_t* rdram, recomp_context* ctx) { mem_write_u8(rdram, ctx->gpr[reg::a0] + 0x1580, 1); });
    stand_ins.set(kLoadStageEntry, [](uint8_t* rdram, recomp_context* ctx) {
        for (uint32_t k = 0; k < sizeof kStageEntry; ++k) {
            mem_write_u8(rdram, guest_addr(guest_globals::kStageEntry + k), kStageEntry[k]);
        }
        func_80088914(rdram, ctx);
    });
    stand_ins.set(kLoadArchiveEntry);
    stand_ins.returns(kPlayScene, 0);
    stand_ins.set(kRelocateScene, [](uint8_t* rdram, recomp_context* ctx) {
        mem_write_u32(rdram, lw(rdram, addiu(ctx->gpr[reg::sp], 16)), 0x300);
        ctx->gpr[reg::v0] = ctx->gpr[reg::a0];
    });
}

void GameplayRun::lay_stage() {
    m.write_u16(guest_globals::kPlayerCount, static_cast<uint16_t>(config_.players));
    m.write_u16(guest_globals::kGameMode, static_cast<uint16_t>(config_.mode));
    m.write_u8(kRecord2 + kComputerFlag, 1);
    m.write_u32(guest_globals::kRandomState, config_.seed);
    // The image's tables of the special kinds' records and of the stage's kind numbers.
    for (uint32_t i = 0; i < 6; ++i) m.write_u32(0x800E4508 + 4 * i, m.kind_record(32 + static_cast<int>(i)));
    for (uint32_t i = 0; i < 11; ++i) m.write_u16(0x800E4520 + 2 * i, static_cast<uint16_t>(i));
    // The frame records the shell keeps: the frame being built and the one shown, each with its
    // colour buffer, and the frame's segment-2 data.
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t record = guest_globals::kFrameRecords + k * guest_globals::kFrameRecordSize;
        m.write_u32(record + guest_globals::kShownBufferColourOffset, 0x80400000 + k * 0x26000);
    }
    m.write_u32(guest_globals::kCurrentFrameRecord, guest_globals::kFrameRecords);
    m.write_u32(guest_globals::kPreviousFrameRecord, guest_globals::kFrameRecords + guest_globals::kFrameRecordSize);
    m.write_u32(guest_globals::kCurrentGfxRecord, 0x80450000);
    for (uint32_t k = 0; k < 6; ++k) m.write_u32(guest_globals::kBannerModels + 4 * k, kBlankModels + 0x400 * k);
    m.write_u32(guest_globals::kSlotModel, kBlankModels + 0x400 * 6);
    // Constants of the image: the gauge's full and rise limits, the camera's height divisor and
    // scale, the level's divisor and the top speed.
    m.write_f64(0x800F10B0, 30000.0);
    m.write_f64(0x800F10B8, 40000.0);
    m.write_f32(0x800F1134, 31000.0f);
    m.write_f64(0x800F1138, 0.0001);
    m.write_f32(0x800F1168, 100000.0f);
    m.write_f32(0x800F116C, 100000.0f);
    // The gameplay buffer the shell leaves for the scene files, empty.
    m.write_u32(guest_globals::kGameplayBufferBase, kGameplayBuffer);
    m.write_u32(guest_globals::kLevelHeapMark, kGameplayBuffer);
    m.write_u32(guest_globals::kHeapTop, kHeapStart);
    m.write_u32(guest_globals::kHeapEnd, kHeapEnd);
    m.write_u32(guest_globals::kFramePoolBase, kVertexArea);
    m.write_u32(guest_globals::kFramePoolTop, kVertexArea);
}

uint16_t GameplayRun::scripted_word() const {
    // Moves, turns and drops in a fixed rhythm: right, down, A, left, B, up, nothing.
    static constexpr uint16_t kWords[] = {0x0100, 0x0400, 0x8000, 0x0200, 0x4000, 0x0800, 0, 0};
    return kWords[(frame_number_ / 6) % 8];
}

void GameplayRun::frame() {
    m.write_u32(0x800F22B4, kListStart);
    m.write_u32(0x800F22B8, kListStart);
    m.write_u32(0x800F22BC, kListStart + kListBytes);
    m.write_u32(guest_globals::kFramePoolTop, kVertexArea);

    const uint16_t word = scripted_word();
    m.run(func_800ACB94, {word, m.read_u16(kRecord1 + kButtonsField), kRecord1});
    m.write_u16(kRecord1 + kButtonsField, static_cast<uint16_t>(m.v0()));
    if (config_.players == 2) {
        m.run(func_800ACB94, {0, m.read_u16(kRecord2 + kButtonsField), kRecord2});
        computer_buttons_.push_back(static_cast<uint16_t>(m.v0()));
        m.write_u16(kRecord2 + kButtonsField, static_cast<uint16_t>(m.v0()));
    }
    m.run(func_800CD3B8, {kMatrixBlock, kFrameRecord});
    ++frame_number_;
}

uint64_t GameplayRun::digest() {
    m.fill(kBusyTotal, 4, 0);
    // The dead stack below the entry keeps the operands the frame-time division spilled.
    m.fill(GameplayMachine::kDefaultStack - 0x1000, 0x1000, 0);
    m.fill(kFrameTimes, 16, 0);
    return XXH3_64bits(m.rdram(), 9 * 1024 * 1024);
}

}  // namespace drivers_run
