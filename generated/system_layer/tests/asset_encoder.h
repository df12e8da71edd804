// A test-side encoder for the cartridge's asset formats: forward encoders for every pass of the
// packed-asset chain, the container around a chain, archives of entries, and a synthetic 8 MiB
// cartridge image holding them (set as the runtime's ROM view).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace asset_encoder {

using Bytes = std::vector<uint8_t>;

// Writes bits most significant first, across byte boundaries (the W stream's order).
class BitWriter {
public:
    void put(uint32_t value, int bits);
    Bytes take() const { return bytes_; }

private:
    Bytes bytes_;
    int used_ = 0;
};

// Byte passes: encode(x) is what the pass turns back into x.
Bytes encode_delta(const Bytes& data);        // D
Bytes encode_delta2(const Bytes& data);       // F
Bytes encode_runs(const Bytes& data);         // R: fill runs of 4 or more, literal stretches
Bytes encode_window(const Bytes& data);       // S: literals and matches against the 4 KB window
// J: blocks of at most `block` bytes (even), packed as halfword literals and copies, except
// blocks listed in `stored` (by block number), which are kept as they are.
Bytes encode_halfword_blocks(const Bytes& data, size_t block = 256, const std::vector<size_t>& stored = {});

// A: the 16 index adjustments and 89 steps laid at the decoder's table addresses by tests.
extern const int32_t kAdpcmIndexTable[16];
extern const int32_t kAdpcmStepTable[89];
struct AdpcmResult {
    Bytes codes;                   // two 4-bit codes per byte, high nibble first
    std::vector<int16_t> decoded;  // what the decoder makes of them (from state 0, 0)
};
// Codes the samples one by one with the nibble whose decoded value comes closest.
AdpcmResult encode_adpcm(const std::vector<int16_t>& samples);
// The pass's output for those codes: 16-bit samples, low byte first.
Bytes adpcm_output_bytes(const std::vector<int16_t>& decoded);

// W: the stream for `samples` (block-area values: 0..255 for 8-bit samples), with segment length
// `segment` (4..67). Segments become corrected copies where one of the last 64 samples gives a
// cheap correction, else literals. `magic` other than 0x42 makes an invalid stream.
Bytes encode_sample_stream(const std::vector<int16_t>& samples, bool wide, bool is_signed, int segment = 16,
                           uint8_t magic = 0x42);
// The pass's output bytes for those samples.
Bytes sample_stream_output(const std::vector<int16_t>& samples, bool wide, bool is_signed);

// The container: n, the letters, the payload size (big-endian) and the payload.
Bytes packed_asset(const std::string& letters, const Bytes& payload);
// Applies the forward encoders for `letters` in reverse order (the decoder runs them forwards)
// and wraps the result; letters other than D, F, R, S, J leave the data as it is.
Bytes pack(const std::string& letters, const Bytes& data);

// The music stream decoder's packing of `events` as literal runs of at most 16 bytes.
Bytes literal_runs(const Bytes& events);

// An archive: a count word, one more offset than entries, then the entries.
Bytes rom_archive(const std::vector<Bytes>& entries);

// An 8 MiB cartridge image with `archive` laid at ROM offset `offset` (several calls may lay
// several archives); set_rom_view() hands it to the runtime.
class Cartridge {
public:
    Cartridge();
    void lay(uint32_t offset, const Bytes& bytes);
    void set_rom_view() const;
    const Bytes& bytes() const { return image_; }

private:
    Bytes image_;
};

}  // namespace asset_encoder
