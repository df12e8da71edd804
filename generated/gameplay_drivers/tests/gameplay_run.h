// A whole game run for the end-to-end tests and the frame benchmark: a synthetic stage laid into
// a fresh image, the start of play, then frames of scripted controller words through the input
// step followed by the gameplay frame. Player 2, when there is one, is the computer. Every
// translated routine runs; only the system layer's services that need the audio thread or the
// cartridge (sound requests, cartridge reads, the scene player) are stood in for.
#pragma once

#include <cstdint>
#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

namespace drivers_run {

inline constexpr uint32_t kRecord1 = 0x80110220;
inline constexpr uint32_t kRecord2 = 0x80113488;
inline constexpr uint32_t kMatrixBlock = 0x80300000;
inline constexpr uint32_t kFrameRecord = 0x80302000;
inline constexpr uint32_t kListStart = 0x80380000;
inline constexpr uint32_t kListBytes = 0x30000;
inline constexpr uint32_t kVertexArea = 0x803C0000;
inline constexpr uint32_t kButtonsField = 9164;
inline constexpr uint32_t kComputerFlag = 0x3103;
inline constexpr uint32_t kLandingCount = 9674;

struct RunConfig {
    int16_t players = 1;
    int16_t mode = 1;
    uint32_t seed = 0x1234;
};

class GameplayRun {
public:
    explicit GameplayRun(const RunConfig& config);

    // One frame: the players' input steps with the script's controller word, then the gameplay
    // frame into a fresh display list.
    void frame();

    // The display list of the last frame, from its start to the head.
    uint32_t list_end() const { return m.read_u32(0x800F22B4); }
    // The frame's vertex cursor as it stood after the last frame.
    uint32_t vertex_cursor() const { return m.read_u32(0x8013DCF8); }
    // Controller words the computer handed to player 2's input steps.
    const std::vector<uint16_t>& computer_buttons() const { return computer_buttons_; }
    // XXH3 of the image, with the host-time words of the frame set aside.
    uint64_t digest();

    vantorelium::testkit::GameplayMachine m;
    vantorelium::testkit::StandIns stand_ins;

private:
    void lay_stage();
    void stand_in_services();
    uint16_t scripted_word() const;

    RunConfig config_;
    int frame_number_ = 0;
    std::vector<uint16_t> computer_buttons_;
};

}  // namespace drivers_run
