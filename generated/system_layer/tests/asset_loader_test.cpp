// Cartridge transfers, the archive loaders and the bump heap, the packed-asset decoder with each
// of its passes (round trips through the test encoder and the formats' corner cases), and the
// bounds that keep a damaged entry from writing past its buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/asset_encoder.h"
#include "generated/system_layer/tests/cartridge_image.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "runtime/rdram.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

// The message-box preparation is translated elsewhere; the loader test stands in for it.

using namespace system_test;
using namespace asset_encoder;
using vantorelium::testkit::run_in_child;

namespace {

constexpr uint32_t kStaging = 0x80000400;
constexpr uint32_t kOut = 0x80200000;
constexpr uint32_t kArchive = 0x100000;
constexpr uint32_t kHeapFirst = 0x80166F20, kHeapEnd = 0x80266000;

// Data with runs, repeats and noise, so that every encoder finds something to do.
Bytes sample_data(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        switch (rng() % 4) {
            case 0: out.insert(out.end(), 4 + rng() % 20, static_cast<uint8_t>(rng())); break;
            case 1:
                if (out.size() > 40) {
                    const size_t from = out.size() - 1 - rng() % 40;
                    for (size_t k = 0; k < 3 + rng() % 12; ++k) out.push_back(out[from + k]);
                }
                break;
            default:
                for (size_t k = 0; k < 1 + rng() % 10; ++k) out.push_back(static_cast<uint8_t>(rng()));
        }
    }
    out.resize(size);
    return out;
}

class AssetTest : public SystemTest {
protected:
    AssetTest() {
        create_queue(m, 0x800FAB80, 0x800FAB98, 8);
        m.write_u32(guest_globals::kHeapTop, kHeapFirst);
        m.write_u32(guest_globals::kHeapStart, kHeapFirst);
        m.write_u32(guest_globals::kHeapEnd, kHeapEnd);
        for (int i = 0; i < 16; ++i) m.write_u32(0x800E28F0 + 4 * i, static_cast<uint32_t>(kAdpcmIndexTable[i]));
        for (int i = 0; i < 89; ++i) m.write_u32(0x800E2930 + 4 * i, static_cast<uint32_t>(kAdpcmStepTable[i]));
        m.write_u32(0x800DFD34, 0x80390000);  // the fatal error's final store lands in unused memory
        replace_routine("func_8002AF20", [this](uint8_t*, recomp_context* ctx) {
            fatal_texts.emplace_back(lo32(ctx->gpr[reg::a0]), lo32(ctx->gpr[reg::a1]));
        });
    }
    // Decodes the packed asset laid at `source` into `destination`; returns the size.
    uint32_t decode(const Bytes& packed, uint32_t source = kStaging, uint32_t destination = kOut) {
        m.write_bytes(source, packed);
        m.set_args({source, destination});
        m.call(func_80081BE8);
        return m.v0();
    }
    std::vector<std::pair<uint32_t, uint32_t>> fatal_texts;
};

TEST_F(AssetTest, ChainsOfPassesRoundTrip) {
    const char* chains[] = {"", "D", "F", "R", "S", "J", "SD", "RS", "JF", "DFR", "SRJ", "RSD"};
    uint32_t seed = 1;
    for (const char* chain : chains) {
        const Bytes data = sample_data(3000, seed++);
        m.fill(kOut, 4000, 0xEE);
        EXPECT_EQ(decode(pack(chain, data)), data.size()) << chain;
        EXPECT_EQ(m.read_bytes(kOut, static_cast<uint32_t>(data.size())), data) << chain;
        EXPECT_EQ(m.read_u8(kOut + static_cast<uint32_t>(data.size())), 0xEE) << chain;
    }
}

TEST_F(AssetTest, OnePassWritesTheDestinationTwoComeBackThroughTheSource) {
    const Bytes data = sample_data(500, 7);
    const Bytes one = pack("D", data);
    decode(one);
    // The source keeps the payload moved down over the header; the pass wrote the destination.
    EXPECT_EQ(m.read_bytes(kStaging, 500), encode_delta(data));
    decode(pack("DR", data));
    EXPECT_EQ(m.read_bytes(kStaging, 500), data);
    EXPECT_EQ(m.read_bytes(kOut, 500), data);
    // An unknown letter uses up its pass without touching the data or the roles.
    EXPECT_EQ(decode(pack("XD", data)), 500u);
    EXPECT_EQ(m.read_bytes(kOut, 500), data);
    EXPECT_EQ(m.read_u32(0x8010FDB0), kOut);  // one exchange only
}

TEST_F(AssetTest, BytePassCornerCases) {
    const struct {
        const char* letters;
        Bytes payload;
        Bytes expected;
        const char* what;
    } cases[] = {
        {"R", {0x80, 0x03, 0x41}, {0x41, 0x41, 0x41}, "R fill run"},
        {"R", {0x00, 0x02, 0x01, 0x02}, {0x01, 0x02}, "R literal stretch"},
        {"R", {0x00, 0x00, 0x80, 0x00, 0x07, 0x00, 0x01, 0x09}, {0x09}, "R counts of 0 write nothing"},
        {"D", {10, 3, 3}, {10, 7, 4}, "D"},
        {"F", {10, 20, 3, 5, 1}, {10, 20, 7, 15, 6}, "F"},
        {"S", {0x0F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "S sixteen literals"},
        {"S", {0x10, 0x00}, {0, 1, 2}, "S copy from the fresh window"},
        {"S", {0x00, 0xAA, 0x10, 0x01}, {0xAA, 1, 2, 3}, "S read at the write position reads the old byte"},
        {"S", {0xF0, 0x04}, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, "S longest copy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(packed_asset(c.letters, c.payload)), c.expected.size()) << c.what;
        EXPECT_EQ(m.read_bytes(kOut, static_cast<uint32_t>(c.expected.size())), c.expected) << c.what;
    }
    // Empty input: D writes one byte and F two, taken from whatever the source holds.
    EXPECT_EQ(decode({1, 'D', 0, 0, 0, 0, 0x5A, 0x6B}), 1u);
    EXPECT_EQ(m.read_u8(kOut), 0x01);  // the moved-down payload is empty: the source still starts 1, 'D'
    EXPECT_EQ(decode({1, 'F', 0, 0, 0, 0}), 2u);
    EXPECT_EQ(m.read_bytes(kOut, 2), (Bytes{1, 'F'}));
}

TEST_F(AssetTest, HalfwordBlocksStoredPackedAndOdd) {
    const Bytes data = sample_data(600, 3);
    // Block 1 stored, the others packed with literals and copies.
    EXPECT_EQ(decode(packed_asset("J", encode_halfword_blocks(data, 256, {1}))), 600u);
    EXPECT_EQ(m.read_bytes(kOut, 600), data);

    // A stored block of 3 bytes leaves one byte unwritten before the next block.
    Bytes stream;
    const auto block = [&](const Bytes& bytes) {
        const uint32_t u = static_cast<uint32_t>(bytes.size());
        for (uint32_t v : {0u, u, u}) {
            for (int s = 24; s >= 0; s -= 8) stream.push_back(static_cast<uint8_t>(v >> s));
        }
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    };
    block({1, 2, 3});
    block({4, 5});
    m.fill(kOut, 8, 0xEE);
    EXPECT_EQ(decode(packed_asset("J", stream)), 5u);
    EXPECT_EQ(m.read_bytes(kOut, 7), (Bytes{1, 2, 3, 0xEE, 4, 5, 0xEE}));

    // A packed block whose copy overlaps what it writes repeats a pattern.
    EXPECT_EQ(decode(packed_asset("J", {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 6, 0x00, 0x12, 0x34, 0x82, 0x00, 0x00})), 8u);
    EXPECT_EQ(m.read_bytes(kOut, 8), (Bytes{0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34}));
}

TEST_F(AssetTest, AdaptiveDeltaPass) {
    // One byte 0x00: two samples equal to the prediction, the index moving by table[0] each.
    m.write_u32(0x800E28F0, 3);
    const uint32_t state = 0x80210000;
    m.write_u16(state, 100);
    m.write_u8(state + 2, 5);
    m.write_u8(0x80210010, 0x00);
    m.set_args({0x80210010, 0x80210020, 1, state});
    m.call(func_80080D54);
    EXPECT_EQ(m.read_u16(0x80210020), 100u);
    EXPECT_EQ(m.read_u16(0x80210022), 100u);
    EXPECT_EQ(m.read_u16(state), 100u);
    EXPECT_EQ(m.read_u8(state + 2), 11u);
    m.write_u32(0x800E28F0, static_cast<uint32_t>(kAdpcmIndexTable[0]));

    // 1001 bytes decode as chunks of 500, 500 and 1 into 4004 bytes, low byte first.
    std::vector<int16_t> wave;
    for (int k = 0; k < 2002; ++k) wave.push_back(static_cast<int16_t>(12000 * ((k / 37) % 2 ? 1 : -1) + 17 * k));
    const AdpcmResult coded = encode_adpcm(wave);
    ASSERT_EQ(coded.codes.size(), 1001u);
    EXPECT_EQ(decode(packed_asset("A", coded.codes)), 4004u);
    EXPECT_EQ(m.read_bytes(kOut, 4004), adpcm_output_bytes(coded.decoded));
}

class SampleStreamTest : public AssetTest {
protected:
    SampleStreamTest() {
        m.write_u8(0x800E2A98, 0);
        m.write_u8(0x800E2A9C, 0);
    }
};

TEST_F(SampleStreamTest, RoundTripsInEveryForm) {
    const struct {
        bool wide, is_signed;
        size_t total;
    } cases[] = {{true, true, 130}, {true, false, 300}, {false, true, 128}, {false, false, 1}};
    for (const auto& c : cases) {
        std::vector<int16_t> samples;
        for (size_t k = 0; k < c.total; ++k) {
            const int v = static_cast<int>((k % 20) * 9 + (k / 50) * 3);
            samples.push_back(static_cast<int16_t>(c.wide ? v * 300 - 20000 : v % 256));
        }
        const Bytes expected = sample_stream_output(samples, c.wide, c.is_signed);
        m.write_u8(0x800E2A9C, 0);  // the bit reader keeps its byte across passes
        EXPECT_EQ(decode(packed_asset("W", encode_sample_stream(samples, c.wide, c.is_signed, 10))), expected.size())
            << c.total;
        EXPECT_EQ(m.read_bytes(kOut, static_cast<uint32_t>(expected.size())), expected) << c.total;
    }
}

TEST_F(SampleStreamTest, BadMagicChangesNothing) {
    const Bytes stream = encode_sample_stream({1, 2, 3}, true, true, 10, 0x41);
    m.write_bytes(kStaging, stream);
    m.write_u32(0x8010FDB0, kStaging);
    m.write_u32(0x8010FDBC, kOut);
    m.write_u32(0x8010FDB4, static_cast<uint32_t>(stream.size()));
    m.fill(kOut, 16, 0xEE);
    m.call(func_800819E0);
    EXPECT_EQ(m.read_u32(0x8010FDB0), kStaging);
    EXPECT_EQ(m.read_u32(0x8010FDBC), kOut);
    EXPECT_EQ(m.read_u32(0x8010FDB4), stream.size());
    EXPECT_EQ(m.read_bytes(kOut, 16), Bytes(16, 0xEE));
    EXPECT_EQ(m.read_bytes(kStaging, static_cast<uint32_t>(stream.size())), stream);
}

TEST_F(SampleStreamTest, CopiesExactAndReusedDistanceZero) {
    BitWriter w;
    w.put(0x42, 8);
    w.put(256, 24);
    w.put(1, 1);  // 16-bit
    w.put(1, 1);  // signed
    // Block 1: two literal segments of 64; block 2: two copies with the previous distance (still
    // 0) and c = 0, which read back at each position the sample the first block left there.
    w.put(60, 6);
    for (int half = 0; half < 2; ++half) {
        w.put(0, 1);
        for (int i = 0; i < 64; ++i) w.put(static_cast<uint32_t>(1000 + 7 * (64 * half + i)), 16);
    }
    w.put(60, 6);
    for (int half = 0; half < 2; ++half) {
        w.put(1, 1);
        w.put(1, 1);
        w.put(0, 4);
    }
    std::vector<int16_t> expected;
    for (int b = 0; b < 2; ++b) {
        for (int i = 0; i < 128; ++i) expected.push_back(static_cast<int16_t>(1000 + 7 * i));
    }
    EXPECT_EQ(decode(packed_asset("W", w.take())), 512u);
    EXPECT_EQ(m.read_bytes(kOut, 512), sample_stream_output(expected, true, true));

    // A segment of distance 4 with c = 0 repeats the last four samples exactly.
    m.write_u8(0x800E2A9C, 0);
    BitWriter v;
    v.put(0x42, 8);
    v.put(12, 24);
    v.put(0, 1);  // 8-bit
    v.put(1, 1);
    v.put(0, 6);  // segments of 4
    v.put(0, 1);
    for (int i = 0; i < 4; ++i) v.put(static_cast<uint32_t>(10 + i), 8);
    v.put(1, 1);
    v.put(0, 1);
    v.put(3, 6);  // distance 4
    v.put(0, 3);  // c = 0, no bias, no corrections
    v.put(1, 1);
    v.put(1, 1);  // the same distance again
    v.put(2, 3);  // c = 2
    v.put(1, 2);  // bias 1
    for (uint32_t corr : {0u, 1u, 2u, 3u}) v.put(corr, 2);
    for (int rest = 12; rest < 128; rest += 4) v.put(0, 1), v.put(0, 32);
    EXPECT_EQ(decode(packed_asset("W", v.take())), 12u);
    EXPECT_EQ(m.read_bytes(kOut, 12), (Bytes{10, 11, 12, 13, 10, 11, 12, 13, 9, 11, 13, 15}));
}

// ---- transfers and loaders ----

class LoaderTest : public AssetTest {
protected:
    void lay_archive(uint32_t offset, const std::vector<Bytes>& entries) {
        cartridge.lay(offset, rom_archive(entries));
        cartridge.set_rom_view();
    }
    uint32_t load_on_heap(uint32_t archive, uint32_t index) {
        m.set_args({archive, index});
        m.call(func_8002A8B4);
        return m.v0();
    }
    Cartridge cartridge;
};

TEST_F(LoaderTest, TransfersCopyFromTheCartridgeAndTheQueuedOneIsPolled) {
    cartridge.lay(0x2001, {1, 2, 3, 4, 5});
    cartridge.set_rom_view();
    m.set_args({0x2001, 0x80220001, 5});
    m.call(func_8002A430);
    EXPECT_EQ(m.read_bytes(0x80220001, 5), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(queued(m, 0x800FAB80), 0u);

    m.set_args({0x2002, 0x80220100, 3});
    m.call(func_8002A394);
    EXPECT_EQ(m.read_u8(0x800DF758), 1u);
    EXPECT_EQ(m.read_bytes(0x80220100, 3), (Bytes{2, 3, 4}));
    m.call(func_8002A330);
    EXPECT_EQ(m.v0(), 1u);
    EXPECT_EQ(m.read_u8(0x800DF758), 0u);
    const auto dma = os_calls::all();
    EXPECT_EQ(m.read_u32(0x800F22B0), 0u);  // the completion message (0) in its slot
}

// The synthetic cartridge the whole game runs on: its entries come out of the game's own loader
// at the sizes the code reads them with.
TEST_F(LoaderTest, CartridgeFixtureEntriesUnpackToTheSizesTheCodeReads) {
    static const Bytes image = cartridge_image::build_image();
    vantorelium::set_rom_view({image.data(), image.size()});
    const struct {
        uint32_t archive, index, size;
        const char* what;
    } cases[] = {
        {cartridge_image::kBlockArchive, 0, 256, "first block texture"},
        {cartridge_image::kBlockArchive, 564, 256, "single texture slot"},
        {cartridge_image::kBlockArchive, 565, 768, "base palette"},
        {cartridge_image::kBlockArchive, 611, 768, "palette of colour set 0"},
        {cartridge_image::kBlockArchive, 618, 768, "palette of colour set 7"},
        {cartridge_image::kStageArchive, 0, 272, "stage entry"},
        {cartridge_image::kModeAssetArchive, 7, 2048, "inset image"},
        {cartridge_image::kModeAssetArchive, 8, 2048, "late-cell image"},
    };
    for (const auto& c : cases) {
        m.set_args({c.archive, kOut, c.index});
        m.call(func_8002ACDC);
        EXPECT_EQ(m.v0(), c.size) << c.what;
    }
    // The colour-set palette table names the palettes.
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t rom = cartridge_image::rom_of_guest(0x800E6CB0 + 2 * k);
        EXPECT_EQ(image[rom] << 8 | image[rom + 1], 611 + k);
    }
    EXPECT_TRUE(fatal_texts.empty());
}

TEST_F(LoaderTest, HeapLoadsAreAlignedAndAdvanceTheHeap) {
    const Bytes first = sample_data(1001, 11), second = sample_data(40, 12);
    lay_archive(kArchive, {pack("S", first), pack("RD", second)});
    m.write_u32(guest_globals::kHeapTop, kHeapFirst + 3);
    const uint32_t a = load_on_heap(kArchive, 0);
    const uint32_t b = load_on_heap(kArchive, 1);
    EXPECT_EQ(a % 16, 0u);
    EXPECT_EQ(b % 16, 0u);
    EXPECT_GE(b, a + 1001);
    EXPECT_EQ(m.read_bytes(a, 1001), first);
    EXPECT_EQ(m.read_bytes(b, 40), second);
    EXPECT_EQ(m.read_u32(guest_globals::kHeapTop), b + 48);
    m.call(func_800334D8);
    EXPECT_EQ(m.v0(), kHeapEnd - (b + 48));
    EXPECT_TRUE(fatal_texts.empty());
}

TEST_F(LoaderTest, GameChecksRaiseTheFatalErrorAndTheLoaderGoesOn) {
    lay_archive(kArchive, {Bytes{}, pack("SHD", sample_data(64, 5))});
    load_on_heap(kArchive, 0);  // an empty entry
    ASSERT_EQ(fatal_texts.size(), 1u);
    EXPECT_EQ(fatal_texts[0], std::make_pair(0x800F2300u, 0x800EB0B8u));
    const auto message = routine_calls("func_800D3184").at(0);  // (text, format, index, archive)
    EXPECT_EQ(message.a0, 0x800F2300u);
    EXPECT_EQ(message.a1, 0x800EB0A4u);
    EXPECT_EQ(message.a2, 0u);
    EXPECT_EQ(message.a3, kArchive);

    // 'H' among the methods: reported before unpacking, by the pass itself too; the data still
    // comes out.
    fatal_texts.clear();
    const uint32_t at = load_on_heap(kArchive, 1);
    ASSERT_EQ(fatal_texts.size(), 2u);
    EXPECT_EQ(fatal_texts[0], std::make_pair(0x800EB124u, 0x800F2300u));
    EXPECT_EQ(fatal_texts[1], std::make_pair(0x800EE6D0u, 0x800EE6D8u));
    EXPECT_EQ(m.read_bytes(at, 64), sample_data(64, 5));

    // Too little heap for the packed entry: reported, and the unpacking that follows is stopped
    // at the heap's end after the game's own report of an entry that does not fit.
    const auto r = run_in_child([&] {
        m.write_u32(guest_globals::kHeapEnd, m.read_u32(guest_globals::kHeapTop) + 16);
        lay_archive(kArchive, {pack("", sample_data(8, 1)), pack("", sample_data(100, 1))});
        replace_routine("func_8002AF20", [](uint8_t*, recomp_context* ctx) {
            std::fprintf(stderr, "game fatal error %08X %08X\n", lo32(ctx->gpr[reg::a0]), lo32(ctx->gpr[reg::a1]));
        });
        load_on_heap(kArchive, 1);
    });
    EXPECT_EQ(r.exit_code, 71);
    EXPECT_EQ(r.err.find("game fatal error 800F2300 800EB0F4\ngame fatal error 800F2300 800EB154\n{"), 0u) << r.err;
}

TEST_F(LoaderTest, BufferLoadsAndTheFixedArchives) {
    const Bytes data = sample_data(300, 21);
    lay_archive(0x490B10, {pack("D", sample_data(10, 1)), pack("S", data)});
    lay_archive(0x5921F0, {pack("R", data)});
    lay_archive(0x7D4A70, {pack("", {1}), pack("", {2}), pack("F", data)});
    m.set_args({1});
    m.call(func_8002A0C0);
    EXPECT_EQ(m.read_bytes(m.v0(), 300), data);
    m.set_args({0});
    m.call(func_8002A100);
    EXPECT_EQ(m.read_bytes(m.v0(), 300), data);
    stand_ins.set(0x80088914);
    m.set_args({2});
    m.call(func_8002A870);
    EXPECT_EQ(m.read_bytes(0x8013D270, 300), data);
    EXPECT_EQ(stand_ins.calls_of(0x80088914).size(), 1u);
    m.set_args({0x490B10, 0x80230000, 1});
    m.call(func_8002ACDC);
    EXPECT_EQ(m.v0(), 300u);
    EXPECT_EQ(m.read_bytes(0x80230000, 300), data);
    EXPECT_EQ(m.read_u32(guest_globals::kHeapTop), kHeapFirst + 2 * 304);  // buffer loads leave the heap
}

// ---- bounds, each in a child ----

TEST_F(LoaderTest, EntryUnpackingPastTheHeapEndIsStoppedAfterTheGameReportsIt) {
    const auto r = run_in_child([&] {
        lay_archive(kArchive, {pack("R", Bytes(4000, 7))});
        m.write_u32(guest_globals::kHeapEnd, kHeapFirst + 1024);
        m.fill(kHeapFirst + 1024, 16, 0xEE);
        replace_routine("func_8002AF20", [this](uint8_t*, recomp_context* ctx) {
            const auto after = m.read_bytes(kHeapFirst + 1024, 16);
            std::fprintf(stderr, "game fatal error %08X %08X, after the heap %s\n", lo32(ctx->gpr[reg::a0]),
                         lo32(ctx->gpr[reg::a1]), after == Bytes(16, 0xEE) ? "untouched" : "written");
        });
        load_on_heap(kArchive, 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 71);
    const auto reported = r.err.find("game fatal error 800F2300 800EB154, after the heap untouched");
    const auto stopped = r.err.find("\"phase\":\"packed-output-past-heap-end\"");
    EXPECT_NE(reported, std::string::npos) << r.err;
    EXPECT_NE(stopped, std::string::npos) << r.err;
    EXPECT_LT(reported, stopped);
}

TEST_F(LoaderTest, RefusalsEndTheRun) {
    const struct {
        std::function<void()> body;
        const char* line;
    } cases[] = {
        {[&] {
             lay_archive(kArchive, {Bytes(0x25851, 0)});  // larger than the staging area
             load_on_heap(kArchive, 0);
         },
         "\"symbol\":\"func_8002A8B4\",\"address\":\"0x00025851\",\"callsite\":\"0x8002A8B4\","
         "\"phase\":\"packed-entry-larger-than-staging-area\""},
        {[&] { decode(packed_asset(std::string(17, 'D'), {1, 2, 3})); },
         "\"symbol\":\"func_80081BE8\",\"address\":\"0x00000011\",\"callsite\":\"0x80081BE8\","
         "\"phase\":\"packed-asset-more-than-16-passes\""},
        {[&] { decode(packed_asset("R", {0x80, 0x40, 0x01}), kStaging, 0x80400000 - 0x20); },
         "\"symbol\":\"func_80080B00\",\"address\":\"0x80400020\",\"callsite\":\"0x80080B00\","
         "\"phase\":\"packed-output-past-buffer-end\""},
        {[&] { decode(packed_asset("S", {0xF0, 0x00, 0xF0, 0x00}), kStaging, 0x803B5000 - 20); },
         "\"symbol\":\"func_800807E4\",\"address\":\"0x803B500E\""},
        {[&] { decode(packed_asset("", Bytes(0x30000, 1)), kStaging); },
         "\"symbol\":\"func_80081BE8\",\"address\":\"0x80030400\""},
    };
    for (const auto& c : cases) {
        const auto r = run_in_child(c.body);
        ASSERT_TRUE(r.exited) << c.line;
        EXPECT_EQ(r.exit_code, 71) << c.line;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
}

TEST_F(AssetTest, RandomPackedAssetsDecodeInsideTheirBoundsOrStop) {
    std::mt19937 rng(2024);
    const char letters[] = "ADFRSJWHXQ";
    int stopped = 0;
    for (int run = 0; run < 40; ++run) {
        std::string chain;
        for (size_t k = 0; k < 1 + rng() % 4; ++k) chain.push_back(letters[rng() % 10]);
        Bytes payload(rng() % 3000);
        for (auto& b : payload) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        const uint32_t destination = 0x803B5000 - 0x8000;  // the sound heap's last 32 KB
        const auto r = run_in_child([&] { decode(packed_asset(chain, payload), kStaging, destination); });
        ASSERT_TRUE(r.exited) << chain << " signal " << r.signal;
        ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 71) << chain << r.err;
        if (r.exit_code == 71) {
            ++stopped;
            EXPECT_NE(r.err.find("fatal_unsupported"), std::string::npos) << r.err;
        }
    }
    EXPECT_GT(stopped, 0);
    EXPECT_LT(stopped, 40);
}

}  // namespace
