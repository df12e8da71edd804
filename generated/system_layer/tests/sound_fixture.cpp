/*
 * Builds start values and two binary assets in memory for code that expects the game's audio data.
 * Every scalar passes through big_endian, so a DataValue holds bytes in guest order; f32 and f64
 * first turn the number into its bit pattern. song_zero lays out its own mixed byte order by hand.
 * No state is kept between calls, so they may run in any order.
 */
#include "generated/system_layer/tests/sound_fixture.h"

#include <bit>
#include <cmath>
#include <iterator>
#include <numbers>

#include "generated/rsp/tests/audio_fixture.h"

namespace sound_fixture {

using asset_encoder::Bytes;

namespace {

// Most significant byte first: 0x1234 with bytes = 2 gives 0x12, then 0x34. Bits above the
// requested width are dropped.
Bytes big_endian(uint64_t value, int bytes) {
    Bytes out;
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
    return out;
}

}  // namespace

DataValue u8(uint32_t address, uint8_t value, const char* what) { return {address, big_endian(value, 1), what}; }
DataValue u16(uint32_t address, uint16_t value, const char* what) { return {address, big_endian(value, 2), what}; }
DataValue u32(uint32_t address, uint32_t value, const char* what) { return {address, big_endian(value, 4), what}; }
DataValue f32(uint32_t address, float value, const char* what) {
    return {address, big_endian(std::bit_cast<uint32_t>(value), 4), what};
}
DataValue f64(uint32_t address, double value, const char* what) {
    return {address, big_endian(std::bit_cast<uint64_t>(value), 8), what};
}

std::vector<DataValue> sound_data_values() {
    std::vector<DataValue> v = {
        u32(0x800E28E0, 32000, "audio start rate in Hz"),
        u32(0x800E2860, 16000, "effect tick interval"),
        f64(0x800EE440, 3579.0 * 32000.0, "pitch base: period 4000 plays at ratio 1"),
        f64(0x800EE448, 1.0, "pitch scale"),
        f64(0x800F1190, 1000000.0, "synthesiser time unit: microseconds"),
        f64(0x800F1198, 1000000.0, "synthesiser time unit: microseconds"),
        f64(0x800EAF88, 1073741824.0 / 100.0, "envelope rate scale"),
        f64(0x800EAF90, 65536.0, "envelope fixed-point one"),
        f64(0x800F1348, 1.99996, "pitch ratio limit"),
        f32(0x800F1350, 1.99996f, "pitch ratio limit (single)"),
        f64(0x800F1318, 2.0, "pitch ratio doubling"),
        f64(0x800F1500, 4.0, "filter coefficient scale"),
    };
    // Pan table, full at entry 0 and silent at 127: pan 0 is hard left and effect mix 0 all dry
    // (the effect's gain below is 0, so a table the other way round leaves every voice silent).
    for (int i = 0; i < 128; ++i) {
        // The 128 two-byte entries end at 0x800DF6BF, right below the next table. Entries i and
        // 127 - i are cosine and sine of one angle, so their squares add up to a constant.
        v.push_back(u16(0x800DF5C0 + 2 * i,
                        static_cast<uint16_t>(std::lround(32767 * std::cos(i / 127.0 * std::numbers::pi / 2))),
                        "pan table entry"));
    }
    // Runs from log2(8/16) = -1 to log2(15/16), about -0.093.
    for (int j = 0; j < 8; ++j) v.push_back(f64(0x800DF6C0 + 8 * j, std::log2((8.0 + j) / 16.0), "semitone fraction log"));
    // Effect type 1: one delay section of 640 samples in a line of 4096.
    const uint32_t effect[] = {1, 0x1000, 0, 0x280, 0x2000, 0x2000, 0, 0, 0, 0};
    for (uint32_t k = 0; k < std::size(effect); ++k) v.push_back(u32(0x800EAB60 + 4 * k, effect[k], "effect type 1 section"));
    vantorelium::testkit::lay_audio_data_segment([&v](uint32_t offset, uint16_t value) {
        v.push_back(u16(0x800F1D70 + offset, value, "audio microcode data segment"));
    });
    return v;
}

Bytes song_zero() {
    // The period goes low byte first: 0xA0, 0x0F is 4000, which the pitch base above plays at
    // ratio 1.
    Bytes events = {0x62, 0xA0, 0x0F, 100, 0xFF};
    events.resize(512, 0x80);
    const Bytes packed = asset_encoder::literal_runs(events);
    Bytes s = {'S', 'O', 'N', 'G', 2, 1};
    // The length also counts the four-byte unpacked size that precedes the packed stream.
    const uint32_t length = static_cast<uint32_t>(packed.size() + 4);
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<uint8_t>(length >> (8 * k)));
    for (int k = 0; k < 4; ++k) s.push_back(0);
    // The 100 equals the size of sample_zero's buffer, so change both together.
    for (uint32_t w : {100u, 10u, 90u}) {
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<uint8_t>(w >> (8 * k)));
    }
    for (uint8_t b : {0, 0, 0, 0}) s.push_back(b);  // 8-bit one-shot, sample 0
    // Unlike the header fields, this count goes high byte first: 512 is 00 00 02 00.
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(events.size() >> (8 * k)));
    s.insert(s.end(), packed.begin(), packed.end());
    return s;
}

Bytes sample_zero() {
    Bytes b(100);
    for (size_t k = 0; k < b.size(); ++k) {
        // One step is 0.2512 radians, so 100 samples hold about four cycles; -100 is stored as
        // 156.
        b[k] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(100 * std::sin(k * 0.0628 * 4))));
    }
    return b;
}

}  // namespace sound_fixture
