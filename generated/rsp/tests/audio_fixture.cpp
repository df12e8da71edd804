/*
 * Builds a guest memory image, runs one audio task over it through run_rsp_microcode and hands
 * back the microcode's exit reason. The constructor lays the data segment once; tests then patch
 * it or store a command list, and run() may be called repeatedly on the same image. The
 * synthetic-frame builder writes samples and codebooks itself but only returns its commands, so
 * the caller must still pass them to set_commands. The exit reason travels through one file-level
 * variable shared by the fixtures.
 */
#include "audio_fixture.h"

#include <cstring>
#include <functional>
#include <random>

#include "generated/rsp/audio_rsp.h"
#include "runtime/rsp/rsp.h"

namespace vantorelium::testkit {

// Indexed by opcode. The microcode's dispatch keeps only the low 12 bits, so opcode 1 with 0x1470
// reaches the case 0x470.
const uint16_t kAudioDispatch[16] = {
    0x1118, 0x1470, 0x11DC, 0x1B38, 0x1214, 0x187C, 0x1254, 0x12D0,
    0x12EC, 0x1328, 0x140C, 0x1294, 0x1E24, 0x138C, 0x170C, 0x144C,
};

namespace {

// Cleared before each run. The microcode returns 1 or 3, so a 0 from run() means this recorder was
// not called.
int32_t last_exit_reason = 0;
int32_t recording_audio_rsp(uint8_t* rdram, uint32_t ucode_address) {
    last_exit_reason = vantorelium_audio_rsp(rdram, ucode_address);
    return last_exit_reason;
}
RspMicrocodeFunc find_audio_rsp(const OSTask* task) {
    return task->type == kTaskTypeAudio ? recording_audio_rsp : nullptr;
}

}  // namespace

// Fills offsets 0x000 to 0x23F without a gap; whatever lies above is left to the caller.
void lay_audio_data_segment(const std::function<void(uint32_t offset, uint16_t value)>& put16) {
    // Constant-vector elements the commands use: 1 (unit gain), 32 (shift of the ADPCM sums),
    // 0x0800 (ADPCM value weight, Q11) and 0x4000 (pole-filter input weight, Q14).
    const uint16_t constants[8] = {0x0000, 0x0001, 0x0002, 0xFFFF, 0x0020, 0x0800, 0x7FFF, 0x4000};
    for (uint32_t k = 0; k < 8; ++k) put16(2 * k, constants[k]);
    for (uint32_t op = 0; op < 16; ++op) put16(0x10 + 2 * op, kAudioDispatch[op]);
    const uint16_t masks[4] = {0xF000, 0x0F00, 0x00F0, 0x000F};
    // Mask k isolates one nibble and multiplier k lifts it to the top four bits: 0x1F78 & 0x0F00 =
    // 0x0F00, times 0x0010 = 0xF000.
    const uint16_t multipliers[4] = {0x0001, 0x0010, 0x0100, 0x1000};
    for (uint32_t k = 0; k < 4; ++k) {
        put16(0x30 + 2 * k, masks[k]);
        put16(0x38 + 2 * k, multipliers[k]);
    }
    // The resampler's coefficient table: 64 rows of four Q15 taps (Catmull-Rom cubic at the
    // fractions i / 64, 1.0 held as 0x7FFF), row i at 0x040 + 8i.
    for (uint32_t i = 0; i < 64; ++i) {
        const double x = i / 64.0;
        const double x2 = x * x;
        const double x3 = x2 * x;
        // The four weights sum to 1 at every fraction; at x = 0.5 they are -0.0625, 0.5625,
        // 0.5625, -0.0625.
        const double w[4] = {(-x3 + 2 * x2 - x) / 2, (3 * x3 - 5 * x2 + 2) / 2, (-3 * x3 + 4 * x2 + x) / 2,
                             (x3 - x2) / 2};
        for (uint32_t k = 0; k < 4; ++k) {
            const double q = w[k] * 32768.0;
            // The cast truncates toward zero, so half is added away from zero first. Row 0 has a
            // weight of 1.0, giving 32768, which would turn negative as a signed halfword without
            // the clip.
            const int32_t rounded = static_cast<int32_t>(q < 0 ? q - 0.5 : q + 0.5);
            put16(0x40 + 8 * i + 2 * k, static_cast<uint16_t>(rounded > 0x7FFF ? 0x7FFF : rounded));
        }
    }
}

AudioTaskFixture::AudioTaskFixture() : image_(allocate_rdram()) {
    lay_audio_data_segment([this](uint32_t offset, uint16_t value) { put_u16(kDataSegmentAddress + offset, value); });
    // Segment words left over in the data segment (segment 0 is cleared by the microcode).
    put_u32(kDataSegmentAddress + 0x320, 0x00ABCDE0);
}

// The image keeps each 32-bit word in host order, so on a little-endian host the big-endian byte 0
// of a word sits at index 3. The accessors check neither bounds nor alignment.
void AudioTaskFixture::put_u8(uint32_t physical, uint8_t value) { image_[physical ^ 3] = value; }
void AudioTaskFixture::put_u16(uint32_t physical, uint16_t value) {
    std::memcpy(image_.get() + (physical ^ 2), &value, 2);
}
void AudioTaskFixture::put_u32(uint32_t physical, uint32_t value) { std::memcpy(image_.get() + physical, &value, 4); }
uint8_t AudioTaskFixture::get_u8(uint32_t physical) const { return image_[physical ^ 3]; }
uint16_t AudioTaskFixture::get_u16(uint32_t physical) const {
    uint16_t v;
    std::memcpy(&v, image_.get() + (physical ^ 2), 2);
    return v;
}
uint32_t AudioTaskFixture::get_u32(uint32_t physical) const {
    uint32_t v;
    std::memcpy(&v, image_.get() + physical, 4);
    return v;
}

// The change stays for later runs. Opcodes from 16 up would write into the nibble masks that
// follow the table.
void AudioTaskFixture::set_dispatch(uint32_t opcode, uint16_t handler) {
    put_u16(kDataSegmentAddress + 0x10 + 2 * opcode, handler);
}

void AudioTaskFixture::set_commands(const std::vector<Command>& commands) {
    for (size_t i = 0; i < commands.size(); ++i) {
        put_u32(kCommandListAddress + 8 * static_cast<uint32_t>(i), commands[i].first);
        put_u32(kCommandListAddress + 8 * static_cast<uint32_t>(i) + 4, commands[i].second);
    }
    // Replaces any earlier size, so set_list_size has to be called after this.
    list_size_ = static_cast<uint32_t>(8 * commands.size());
}

int32_t AudioTaskFixture::run() {
    OSTask task{};
    task.type = kTaskTypeAudio;
    task.ucode = kAudioMicrocodeAddress;
    task.ucode_data = 0x80000000u | kDataSegmentAddress;
    // Covers data memory up to 0x7FF, which lets tests seed buffer offsets below 0x240 (0x5C0 +
    // 0x240 = 0x800).
    task.ucode_data_size = 0x800;
    task.data_ptr = 0x80000000u | kCommandListAddress;
    task.data_size = list_size_;
    set_rsp_microcode_lookup(find_audio_rsp);
    last_exit_reason = 0;
    run_rsp_microcode(image_.get(), &task);
    return last_exit_reason;
}

std::vector<Command> AudioTaskFixture::build_synthetic_frame(int voices, uint32_t frames, uint32_t output, bool first) {
    constexpr uint32_t kSamples = 0x400000;  // 4 KiB of ADPCM data per voice
    constexpr uint32_t kBooks = 0x480000;
    constexpr uint32_t kStates = 0x500000;  // 0x100 per voice: ADPCM, resampler, envelope states
    // The fixed seed gives every fixture the same sample bytes, which comparisons between images
    // rely on.
    std::mt19937 rng(77);
    if (first) {
        for (int v = 0; v < voices; ++v) {
            for (uint32_t j = 0; j < 0x1000; ++j) {
                put_u8(kSamples + 0x1000 * v + j, static_cast<uint8_t>(rng()));
            }
            // Headers: scale 6..9, predictor 0.
            for (uint32_t f = 0; f < 0x1000 / 9; ++f) {
                // Each 9-byte ADPCM frame is one header and eight data bytes. Predictor 0 is
                // required because only 0x20 bytes of codebook are loaded per voice.
                put_u8(kSamples + 0x1000 * v + 9 * f, static_cast<uint8_t>((6 + (f + v) % 4) << 4));
            }
            // One predictor of order 2: y = x + y[-1] / 2, expanded over eight samples (Q11).
            for (int k = 0; k < 8; ++k) {
                put_u16(kBooks + 0x40 * v + 2 * k, 0);
                put_u16(kBooks + 0x40 * v + 16 + 2 * k, static_cast<uint16_t>(2048 >> (k + 1)));
            }
        }
    }
    std::vector<Command> list;
    auto emit = [&](uint32_t w0, uint32_t w1) { list.emplace_back(w0, w1); };
    uint32_t remaining = frames;
    uint32_t out = output;
    bool first_run = first;
    std::vector<uint32_t> source(voices);
    std::vector<double> delta(voices, 0.0);
    for (int v = 0; v < voices; ++v) source[v] = kSamples + 0x1000 * v;
    while (remaining > 0) {
        // The four buses lie 0x140 bytes apart, which is exactly 160 samples; a longer run would
        // spill into the next bus.
        const uint32_t n = remaining < 160 ? remaining : 160;
        const uint32_t w = 2 * n;
        emit(0x07000000, 0);
        emit(0x02000440, w);
        emit(0x02000580, w);
        emit(0x020006C0, w);
        emit(0x02000800, w);
        for (int v = 0; v < voices; ++v) {
            const uint32_t pitch = 0x6000 + 0x800 * static_cast<uint32_t>(v % 9);
            const double ratio = pitch / 32768.0;
            // Whole input samples are consumed and the remainder is carried over. Voice 1 has
            // ratio 0.8125, so 160 outputs need 130 samples, or 9 ADPCM frames and 81 bytes.
            const double f = delta[v] + n * ratio;
            const uint32_t needed = static_cast<uint32_t>(f);
            delta[v] = f - needed;
            const uint32_t decode_frames = (needed + 15) / 16;
            const uint32_t bytes = 9 * decode_frames;
            const uint32_t state = kStates + 0x100 * v;
            // Loader: codebook, compressed bytes to 0x000, decode to 0x140 (+32 of history).
            emit(0x0B000020, kBooks + 0x40 * v);
            // The load starts on a multiple of 8 and the decoder skips the extra bytes. A source
            // at 0x401051 gives align 1, a load from 0x401050 and a count of 88 for 81 bytes.
            const uint32_t align = source[v] & 7;
            emit(0x08000000, ((bytes + align) & ~7u) + 8);
            emit(0x04000000, source[v] - align);
            emit(0x08000000 | align, (0x140u << 16) | (32 * decode_frames));
            emit(0x01000000 | (first_run ? 0x10000u : 0), state);
            source[v] += bytes;
            // Wraps well before the end of the voice's 4 KiB, so a load cannot run into the next
            // voice's samples.
            if (source[v] + 600 > kSamples + 0x1000 * v + 0x1000) source[v] = kSamples + 0x1000 * v;
            // Resampler: from 0x160 to 0x000.
            emit(0x08000160, w);
            emit(0x05000000 | (first_run ? 0x10000u : 0) | pitch, state + 0x20);
            // Envelope mixer into the four buses.
            emit(0x08000000, (0x440u << 16) | w);
            emit(0x08080580, (0x6C0u << 16) | 0x800);
            if (first_run) {
                // Volumes, targets, rates and gains must precede the init mix, which copies them
                // into the saved state; later runs read that state instead.
                emit(0x09060000 | 0x0100, 0);
                emit(0x09040000 | 0x0200, 0);
                emit(0x09020000 | 0x3000, 0x00010800);
                emit(0x09000000 | 0x2000, 0x00010400);
                emit(0x09080000 | 0x5A82, 0x2000);
                emit(0x03090000, state + 0x40);
            } else {
                emit(0x03080000, state + 0x40);
            }
        }
        emit(0x08000000, w);
        emit(0x0C007FFF, 0x06C00440);
        emit(0x0C007FFF, 0x08000580);
        emit(0x08000000, w);
        emit(0x0D000000, 0x04400580);
        // Two channels of 16-bit samples take 4 bytes per frame, twice the per-side count used for
        // interleaving.
        emit(0x08000000, 4 * n);
        emit(0x06000000, out);
        out += 4 * n;
        remaining -= n;
        first_run = false;
    }
    return list;
}

}  // namespace vantorelium::testkit
