// A guest image with the audio microcode's data segment and a command list, run as one audio task.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "runtime/os_types.h"
#include "runtime/rdram.h"

namespace vantorelium::testkit {

// Physical addresses of the fixture's areas in the image.
inline constexpr uint32_t kDataSegmentAddress = 0x200000;
inline constexpr uint32_t kCommandListAddress = 0x300000;

// Handler addresses of the opcodes (as the data segment's dispatch table holds them, with 0x1000
// added the way the microcode writes its code addresses).
extern const uint16_t kAudioDispatch[16];

using Command = std::pair<uint32_t, uint32_t>;

// The microcode's data segment as the tests lay it (offsets from its start): the constant
// vector, the dispatch table, the ADPCM nibble masks and multipliers and the resampler's table.
void lay_audio_data_segment(const std::function<void(uint32_t offset, uint16_t value)>& put16);

class AudioTaskFixture {
public:
    AudioTaskFixture();

    uint8_t* rdram() { return image_.get(); }

    // Guest memory by physical address (bytes at address ^ 3, halfwords at address ^ 2).
    void put_u8(uint32_t physical, uint8_t value);
    void put_u16(uint32_t physical, uint16_t value);
    void put_u32(uint32_t physical, uint32_t value);
    uint8_t get_u8(uint32_t physical) const;
    uint16_t get_u16(uint32_t physical) const;
    uint32_t get_u32(uint32_t physical) const;

    // Rewrites one dispatch-table entry of the data segment.
    void set_dispatch(uint32_t opcode, uint16_t handler);

    // Writes the command list and its size (the size may be overridden, e.g. not a multiple of 8).
    void set_commands(const std::vector<Command>& commands);
    void set_list_size(uint32_t bytes) { list_size_ = bytes; }

    // Runs the task through the runner; returns the microcode's exit reason.
    int32_t run();

    // Appends the commands of one synthetic audio frame: `voices` ADPCM voices, each decoded,
    // resampled and envelope-mixed into the main and auxiliary buses, the effect bus folded into
    // the main pair, the result interleaved and saved, in runs of 160 samples. Sample data,
    // codebooks and state records are laid out in the image. `output` receives the frame.
    std::vector<Command> build_synthetic_frame(int voices, uint32_t frames, uint32_t output, bool first);

private:
    RdramPtr image_;
    uint32_t list_size_ = 0;
};

}  // namespace vantorelium::testkit
