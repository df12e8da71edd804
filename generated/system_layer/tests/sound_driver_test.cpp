// The sound driver's base: frame sizing and the audio frame, the sample fetch, the stream
// decoder, the volume and pitch helpers, song set-up, instrument loading and track starts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/asset_encoder.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;
using asset_encoder::Bytes;

namespace sound_driver_test {

namespace {

// The players lie 0x1598 bytes apart. Some tests use absolute addresses inside them: 0x80109DA4 is
// player 1's track number at +0x157C, and 0x8010A210 is player 2's byte at +0x450.
constexpr uint32_t kPlayer0 = 0x80107290, kPlayer1 = 0x80108828, kPlayer2 = 0x80109DC0;
constexpr uint32_t kRate = 0x800E28E0, kFrame = 0x80106F68, kMinFrame = 0x80106F64, kMaxFrame = 0x80106F6C;
// The base stays at the start of the sample staging area, while the cursor moves on as expanded
// fetches fill it.
constexpr uint32_t kStagingCursor = 0x80106FAC, kStagingBase = 0x80106FB0;
constexpr uint32_t kSongStaging = 0x80000400;
constexpr uint32_t kSongArchive = 0xCD7C0, kSampleArchive = 0x1DC6C0;

// The audio interface of these tests: the rate is accepted, the queued length is set by the test.
class SoundTest : public SystemTest {
protected:
    // Routines replaced by name answer for the audio hardware and the waiting hook, so no test
    // needs a device or a second thread. A test may replace one again to watch its arguments.
    SoundTest() {
        // Returning the requested rate unchanged lets the tests expect the exact rate in memory.
        replace_routine("osAiSetFrequency_recomp", [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = ctx->gpr[reg::a0]; });
        replace_routine("osAiGetLength_recomp", [this](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = queued_bytes; });
        replace_routine("osAiSetNextBuffer_recomp", [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = 0; });
        replace_routine("vantorelium_sound_request_wait_hook", [](uint8_t*, recomp_context*) {});
        replace_routine("func_80029760", [](uint8_t*, recomp_context*) {});
        create_queue(m, 0x800FAB80, 0x800FAB98, 8);  // cartridge transfers
    }
    // Counted in bytes, 4 to a sample: 50 queued samples are written as 50 * 4.
    uint32_t queued_bytes = 0;
};

// ---- frames ----

TEST_F(SoundTest, FrameSizesFollowTheRateAndTheTelevision) {
    // The frame is the rate divided by the fields per second, 50 for PAL and 60 otherwise, rounded
    // up to a multiple of 16. For 40 kHz NTSC, 40000 / 60 = 666.7 gives 672; for 40 kHz PAL, 40000
    // / 50 = 800 is a multiple already and stays.
    struct Case {
        const char* label;
        uint32_t tv, rate, frame;
    } cases[] = {
        {"30 kHz NTSC", 1, 30000, 512}, {"40 kHz NTSC", 1, 40000, 672}, {"32 kHz NTSC", 1, 32000, 544},
        {"40 kHz PAL", 0, 40000, 800},  {"30 kHz PAL", 0, 30000, 608},  {"40 kHz MPAL", 2, 40000, 672},
    };
    for (const Case& c : cases) {
        // A new machine for each case, so that sizes left by the previous case cannot satisfy the
        // checks.
        GuestMachine g;
        g.write_u32(guest_globals::kTvType, c.tv);
        g.set_args({c.rate});
        g.call(func_8007EAD0);
        EXPECT_EQ(g.read_u32(kFrame), c.frame) << c.label;
        EXPECT_EQ(g.read_u32(kMinFrame), c.frame - 16) << c.label;
        EXPECT_EQ(g.read_u32(kMaxFrame), c.frame + 96) << c.label;
        EXPECT_EQ(g.read_u32(kRate), c.rate) << c.label;
        EXPECT_EQ(g.read_u32(0x80104F4C), c.rate) << c.label;  // the synthesiser's output rate
    }
}

// The audio manager on a heap record at 0x800F2328 with its synthesiser stood in.
struct ManagerRun {
    uint32_t buffers[3];
    uint32_t staging;
    uint32_t heap_current;
};
ManagerRun run_manager(GuestMachine& g, StandIns& stand_ins, uint32_t rate) {
    g.write_u32(guest_globals::kTvType, 1);
    stand_ins.set(0x800D056C);
    constexpr uint32_t kHeap = 0x800F2328, kConfig = 0x80300000, kManager = 0x80300040;
    g.set_args({kHeap, 0x802A2000, 0x113000});
    g.call(func_800D59F0);
    g.write_u32(kConfig + 0x14, kHeap);
    g.write_u32(kManager, rate);
    g.write_u32(kManager + 4, 1);
    g.write_u32(kManager + 8, 6144);
    g.set_args({kConfig, 12, kManager});
    g.call(func_8007E800);
    ManagerRun out{};
    // Two reads are needed: the table at 0x80104CD8 holds pointers to frame records, and the first
    // word of each record is its sample buffer.
    for (int k = 0; k < 3; ++k) out.buffers[k] = g.read_u32(g.read_u32(0x80104CD8 + 4 * k));
    out.staging = g.read_u32(kStagingBase);
    // The heap's current pointer, which is the first free byte after the manager's allocations.
    out.heap_current = g.read_u32(kHeap + 4);
    EXPECT_EQ(g.read_u32(kConfig + 0x10), 0x8007F070u);
    EXPECT_EQ(g.read_u32(kConfig + 0x18), rate);
    return out;
}

TEST_F(SoundTest, TheManagerSizesItsBuffersForTheHighestRateItWillSelect) {
    // Started at 30 kHz: the buffers still hold a frame at 40 kHz ((672 + 96) x 4 bytes), which
    // the track starts select later.
    const ManagerRun low = run_manager(m, stand_ins, 30000);
    EXPECT_EQ(m.read_u32(kFrame), 512u);
    // Two neighbouring buffers are one 3072-byte buffer and 144 further bytes apart. Sizing for 30
    // kHz would give just (512 + 96) x 4 = 2432 bytes, too few for a 40 kHz frame.
    EXPECT_EQ(low.buffers[1] - low.buffers[0], 144u + 3072u);
    EXPECT_EQ(m.read_u32(0x80106F70), 6144u);
    // The staging area holds a 30000-byte fetch expanded to 16 bits, and ends the manager's heap.
    EXPECT_EQ(m.read_u32(kStagingCursor), low.staging);
    // 30000 bytes expanded to 16 bits take 60000. That the distance to the heap pointer is exactly
    // this also shows that nothing was allocated after the staging area.
    EXPECT_EQ(low.heap_current - low.staging, 60000u);
    EXPECT_EQ(os_calls::of("osCreateThread").at(0).a1, 3u);
    // The entry point is the audio thread's loop, func_8007EBDC, which a later test runs directly.
    EXPECT_EQ(os_calls::of("osCreateThread").at(0).a2, 0x8007EBDCu);
    // The fifth argument of osCreateThread is the initial stack pointer, hence the high end of the
    // stack, and the sixth is the priority.
    EXPECT_EQ(os_calls::of("osCreateThread").at(0).stack16, 0x80106F58u);
    EXPECT_EQ(os_calls::of("osCreateThread").at(0).stack20, 12u);

    // A start rate above 40 kHz keeps the buffers of its own frame.
    GuestMachine g;
    StandIns more;
    const ManagerRun high = run_manager(g, more, 48000);
    // 48000 / 60 = 800 is a multiple of 16 already, so the buffer takes (800 + 96) x 4 = 3584
    // bytes, more than the 3072 of a 40 kHz frame.
    EXPECT_EQ(high.buffers[1] - high.buffers[0], 144u + (800u + 96u) * 4u);
}

// Runs two frames on one machine. The first has a previous record and commands, so samples are
// handed on and a task is sent; the second has neither, and must leave the queue and the task
// count as they were.
TEST_F(SoundTest, AFrameHandsThePreviousSamplesOnAndSendsItsTask) {
    constexpr uint32_t kInfo = 0x80300000, kPrevious = 0x80300100, kList = 0x80310000, kSchedQueue = 0x80320000;
    m.write_u32(0x80104CD0, kList);
    m.write_u32(0x80104CD4, kList + 0x8000);
    m.write_u32(kFrame, 672);
    m.write_u32(kMinFrame, 656);
    m.write_u32(kInfo, 0x80330000);
    m.write_u32(kPrevious, 0x80340000);
    m.write_u16(kPrevious + 4, 640);
    m.write_u32(0x800FE178, kSchedQueue);
    create_queue(m, kSchedQueue, kSchedQueue + 0x20, 8);
    uint32_t commands = 5;
    stand_ins.set(0x800D06E8, [&](uint8_t* rdram, recomp_context* ctx) {
        mem_write_u32(rdram, ctx->gpr[reg::a1], commands);
        // The returned end lies 4 bytes past the last whole command: 5 x 8 + 4 = 44. The task's
        // data size at +0x4C is still expected to be 40, so the test also covers the cut to whole
        // 8-byte commands.
        ctx->gpr[reg::v0] = sx32(lo32(ctx->gpr[reg::a0]) + commands * 8 + 4);
    });
    std::vector<uint32_t> handed;
    replace_routine("osAiSetNextBuffer_recomp", [&](uint8_t*, recomp_context* ctx) {
        handed = {lo32(ctx->gpr[reg::a0]), lo32(ctx->gpr[reg::a1])};
    });
    queued_bytes = 50 * 4;  // 50 samples still queued
    m.set_args({kInfo, kPrevious});
    m.call(func_8007ED88);
    EXPECT_EQ(m.v0(), 1u);
    // The samples of the previous record are handed over, not those of the frame being built, and
    // the length is converted from 640 samples to 2560 bytes.
    EXPECT_EQ(handed, (std::vector<uint32_t>{0x80340000, 640 * 4}));
    // 672 - 50 + 96 = 718, cut down to a multiple of 16, gives 704 samples. The same number has to
    // reach the synthesiser in a3.
    EXPECT_EQ(m.read_u16(kInfo + 4), (672 - 50 + 96) & 0xFFF0);
    const auto synth = stand_ins.calls_of(0x800D06E8).at(0);
    EXPECT_EQ(synth.a0, kList);
    EXPECT_EQ(synth.a2, 0x00330000u);  // physical buffer address
    EXPECT_EQ(synth.a3, (672u - 50 + 96) & 0xFFF0);
    struct Field {
        uint32_t offset, value;
    } fields[] = {{0x08, 0},          {0x10, 2},      {0x18, 2},    {0x1C, 0},          {0x20, 0x800DD300},
                  {0x24, 0xD0},       {0x28, 0x800DE7D0}, {0x30, 0x800F1D70}, {0x34, 2048}, {0x38, 0},
                  {0x40, 0},          {0x44, 0},      {0x48, kList}, {0x4C, 40},        {0x50, 0},
                  {0x54, 0},          {0x58, 0x80104ED0}, {0x5C, kInfo + 0x70}};
    // The task proper starts at +0x18 in the layout of OSTask: type 2 for audio, boot code,
    // microcode, its data, then the command list at +0x48 and its size at +0x4C. The words at
    // +0x2C and +0x3C are not in the table, so they are not checked.
    for (const Field& f : fields) EXPECT_EQ(m.read_u32(kInfo + f.offset), f.value) << std::hex << f.offset;
    // The word at +0x14 of a message queue points to its message slots. The first slot must hold
    // the address of the scheduler's part of the record, 8 bytes into it.
    EXPECT_EQ(m.read_u32(m.read_u32(kSchedQueue + 0x14)), kInfo + 8);  // the message sent
    // This count goes up with a task sent; it still reads 1 after the second frame, which sends
    // none.
    EXPECT_EQ(m.read_u32(0x800E28C8), 1u);
    EXPECT_EQ(m.read_u32(0x800E28C0), 1u);

    // A nearly full output queue: the count falls to the minimum. No commands: no task.
    queued_bytes = 768 * 4;
    commands = 0;
    m.set_args({kInfo, 0});
    m.call(func_8007ED88);
    EXPECT_EQ(m.v0(), 0u);
    // 672 - 768 + 96 = 0 samples would be wanted, so the lower limit of 656 applies.
    EXPECT_EQ(m.read_u16(kInfo + 4), 656u);
    // The one message is still that of the first frame, which nothing has received.
    EXPECT_EQ(queued(m, kSchedQueue), 1u);
    EXPECT_EQ(m.read_u32(0x800E28C8), 1u);
}

// An address strictly above 0x80000000 and below 0x80400000 with at most 30000 bytes is expanded
// into the staging area. Other addresses come back unchanged, and a fetch that is too long gives
// the staging address without moving the cursor.
TEST_F(SoundTest, TheFetchExpandsOnlyEightBitSamplesInMainMemory) {
    constexpr uint32_t kStaging = 0x80380000;
    struct Case {
        const char* label;
        uint32_t address, bytes;
        bool expanded;
    } cases[] = {
        {"start of memory", 0x80000000, 32, false}, {"physical", 0x00123456, 32, false},
        {"main memory", 0x80123456, 20, true},      {"beyond 4 MB", 0x80400000, 32, false},
        {"largest fetch", 0x80123456, 30000, true}, {"one byte too many", 0x80123456, 30001, false},
    };
    for (const Case& c : cases) {
        GuestMachine g;
        g.write_u32(kStagingBase, kStaging);
        g.write_u32(kStagingCursor, kStaging);
        // The physical address is no guest pointer that the test can write through, so the sample
        // byte is laid only for the others.
        if (c.address >= 0x80000000) g.write_u8(c.address, 0x81);
        g.set_args({c.address, c.bytes, 0});
        g.call(func_8007EF9C);
        if (!c.expanded) {
            EXPECT_EQ(g.v0(), c.bytes > 30000 ? kStaging : c.address) << c.label;
            EXPECT_EQ(g.read_u32(kStagingCursor), kStaging) << c.label;
            continue;
        }
        // The length is rounded up to 16 before it is doubled: 20 bytes count as 32 and move the
        // cursor by 64. The largest fetch, 30000 = 1875 x 16, needs no rounding and fills the
        // 60000-byte area exactly.
        const uint32_t n = (c.bytes + 15) & ~15u;
        // An expanded fetch returns a physical address, while the cursor keeps the virtual one.
        EXPECT_EQ(g.v0(), kStaging & 0x1FFFFFFF) << c.label;
        // The 8-bit sample becomes the high byte of the 16-bit one, so 0x81 turns into 0x8100.
        EXPECT_EQ(g.read_u16(kStaging), 0x8100u) << c.label;
        EXPECT_EQ(g.read_u32(kStagingCursor), kStaging + 2 * n) << c.label;
    }
}

TEST_F(SoundTest, FetchesBeyondTheStagingAreaAreRefused) {
    // With 40000 bytes in use, 10016 more take 2 x 10016 = 20032 and would end at 60032, 32 bytes
    // past the area. The fetch is within the limit of 30000 by itself, so it is the sum that is
    // refused. The statement runs in a child process; if the call returned, the exit code would be
    // 0 or 1 and not 71.
    EXPECT_EXIT(
        {
            m.write_u32(kStagingBase, 0x80380000);
            m.write_u32(kStagingCursor, 0x80380000 + 40000);
            m.write_u32(0x80380000 + 60000, 0x12345678);
            m.set_args({0x80123456, 10016, 0});
            m.call(func_8007EF9C);
            std::exit(m.read_u32(0x80380000 + 60000) == 0x12345678 ? 0 : 1);
        },
        ::testing::ExitedWithCode(71), "\"symbol\":\"func_8007EF9C\".*sample-staging-area-full");
}

// ---- decoder and setters ----

std::vector<uint8_t> decode(GuestMachine& g, const std::vector<uint8_t>& packed, int count, uint32_t data = 0x80200000) {
    constexpr uint32_t kDecoder = 0x80210000;
    g.write_bytes(data, packed);
    g.set_args({data, kDecoder});
    // Sets up the decoder anew, initial window included, which is why the tests can decode several
    // streams on one machine without one affecting the next.
    g.call(func_80079660);
    std::vector<uint8_t> out;
    // One call of func_8007979C yields one byte. The caller must not ask for more bytes than the
    // packed data describes, since the reads would run on into what follows it.
    for (int k = 0; k < count; ++k) {
        g.set_args({kDecoder});
        g.call(func_8007979C);
        out.push_back(static_cast<uint8_t>(g.v0()));
    }
    return out;
}

// A command byte with a high nibble of 0 starts a literal run of low nibble + 1 bytes. Any other
// high nibble n copies n + 2 bytes from the window position given by the low nibble and the next
// byte: 0x11 0xFE copies 3 bytes from 0x1FE.
TEST_F(SoundTest, TheDecoderUnpacksRunsAndWindowCopies) {
    // A fresh window: 0x20 0x00 copies 4 bytes from position 0.
    EXPECT_EQ(decode(m, {0x20, 0x00}, 4), (std::vector<uint8_t>{0, 1, 2, 3}));
    // The initial patterns: 511 - i, then each value four times, then i mod 256.
    EXPECT_EQ(decode(m, {0x11, 0xFE}, 3), (std::vector<uint8_t>{1, 0, 0}));  // from 0x1FE
    // The group of four values starts at 0x200, so position 0x506 holds (0x506 - 0x200) / 4 = 0xC1
    // with remainder 2. Two bytes of 0xC1 are left before 0xC2 begins.
    EXPECT_EQ(decode(m, {0x25, 0x06}, 4), (std::vector<uint8_t>{0xC1, 0xC1, 0xC2, 0xC2}));  // from 0x506
    // 0x0F: a literal run of 16 bytes; 0xFF: 17 bytes from 0xF00 + next byte.
    std::vector<uint8_t> run = {0x0F};
    for (int k = 0; k < 16; ++k) run.push_back(static_cast<uint8_t>(0xA0 + k));
    run.push_back(0x00);
    const auto literal = decode(m, run, 16);
    EXPECT_EQ(literal.front(), 0xA0);
    EXPECT_EQ(literal.back(), 0xAF);
    EXPECT_EQ(decode(m, {0xFF, 0x10}, 17).front(), 0x10);
    // A copy from 4095 continues at 0 (here with the bytes just written at 0 and 1).
    const auto wrapped = decode(m, {0x01, 0xEE, 0xDD, 0x1F, 0xFF}, 5);
    // 0x1F 0xFF copies 3 bytes from 0xFFF. The first is the initial 0xFF, then the position wraps
    // to the two literals at 0 and 1.
    EXPECT_EQ(wrapped, (std::vector<uint8_t>{0xEE, 0xDD, 0xFF, 0xEE, 0xDD}));
    // An overlapping copy reads what it wrote: position 2 after 0x00 0x77 written at 0, 1.
    EXPECT_EQ(decode(m, {0x01, 0x00, 0x77, 0x30, 0x00}, 7), (std::vector<uint8_t>{0, 0x77, 0, 0x77, 0, 0x77, 0}));
}

// The ring is 256 bytes at +0x1464, directly followed by the read position at +0x1564 and the
// refill position at +0x1566. func_80079B0C fills it, and func_80079A80 decodes new bytes over the
// consumed ones.
TEST_F(SoundTest, TheRingBufferRefillsWhatWasConsumed) {
    std::vector<uint8_t> data = {0x0F};
    for (int k = 0; k < 16; ++k) data.push_back(static_cast<uint8_t>(k + 1));
    m.write_bytes(0x80200000, data);
    m.set_args({0x80200000, kPlayer0 + 0x454});
    m.call(func_80079660);
    m.set_args({kPlayer0});
    m.call(func_80079B0C);
    EXPECT_EQ(m.read_u8(kPlayer0 + 0x1464), 1u);
    EXPECT_EQ(m.read_u8(kPlayer0 + 0x1464 + 15), 16u);
    m.write_u16(kPlayer0 + 0x1564, 0x0103);  // three bytes consumed past a wrap
    m.set_args({kPlayer0});
    m.call(func_80079A80);
    // 0x0103 is reduced modulo 256 to 3, and the refill position catches up with it.
    EXPECT_EQ(m.read_u16(kPlayer0 + 0x1564), 3u);
    EXPECT_EQ(m.read_u16(kPlayer0 + 0x1566), 3u);
    // The first three slots must hold newly decoded bytes, no longer the 1, 2, 3 of the first
    // filling.
    EXPECT_NE(m.read_bytes(kPlayer0 + 0x1464, 3), (std::vector<uint8_t>{1, 2, 3}));
}

// The curve table has 16-bit entries of level x sqrt(i / 256), rounded down. At full level, entry
// 64 is 32767 x 0.5 = 16383 and entry 1 is 32767 / 16 = 2047.
TEST_F(SoundTest, VolumeCurveAndSetters) {
    struct Case {
        uint32_t argument, level;
    } levels[] = {{0x7FFF, 0x7FFF}, {0x9000, 0x7FFF}, {0x10010, 0x0010}};
    // The three cases cover the limits of the argument: the maximum itself, a value above it that
    // is held at 0x7FFF, and one where just the low 16 bits, 0x0010, count.
    for (const Case& c : levels) {
        m.set_args({c.argument});
        m.call(func_80079BD4);
        EXPECT_EQ(m.read_u16(0x800E28EC), c.level);
        EXPECT_EQ(m.read_u16(0x80104910 + 2), static_cast<uint16_t>(c.level / 16)) << c.argument;
    }
    // The last case left the level at 0x0010, so the full level is set again before the curve is
    // compared.
    m.set_args({0x7FFF});
    m.call(func_80079BD4);
    const std::pair<int, uint16_t> curve[] = {{0, 0}, {1, 2047}, {4, 4095}, {64, 16383}, {128, 23169}, {255, 32702}};
    for (const auto& [i, value] : curve) EXPECT_EQ(m.read_u16(0x80104910 + 2 * i), value) << i;

    // Tracks 14 to 99 get 0x2000 added to their volume. 13 and 100 are the nearest tracks outside
    // that range and store the argument as it is.
    for (const auto& [track, stored] : std::vector<std::pair<uint16_t, uint16_t>>{{20, 0x6000}, {13, 0x4000}, {100, 0x4000}}) {
        m.write_u16(kPlayer1 + 0x157C, track);
        m.set_args({0x4000, kPlayer1});
        m.call(func_80079B80);
        EXPECT_EQ(m.read_u16(kPlayer1 + 0x1578), stored) << track;
        EXPECT_EQ(m.read_u8(kPlayer1 + 0x1583), 1u);
    }
    m.set_args({0x1234, kPlayer1});
    m.call(func_80079BC0);
    // Just the low byte of 0x1234 is stored, and the byte before it is set to mark the change.
    EXPECT_EQ(m.read_u8(kPlayer1 + 0x1589), 0x34u);
    EXPECT_EQ(m.read_u8(kPlayer1 + 0x1588), 1u);
}

// Each converter reads its own pair of constants, the first from 0x800EE440 and the second from
// 0x800EE450. The second pair is negative here, so that its ratio comes out below 0 and has to be
// negated to match the first.
TEST_F(SoundTest, PitchConvertersFoldTheirRatio) {
    m.write_f64(0x800EE440, 1000000.0);
    m.write_f64(0x800EE448, 4.0);
    m.write_f64(0x800EE450, -1000000.0);
    m.write_f64(0x800EE458, 4.0);
    m.write_u32(kRate, 32000);
    const auto ratio = [&](recomp_func_t fn, uint32_t period) {
        m.set_args({period});
        m.call(fn);
        return m.f0();
    };
    // q = 14318184 / 1000 = 14318; r = 1e6 / 14318 x 4 / 32000.
    const float expected = static_cast<float>(1000000.0 / static_cast<double>(14318.0f) * 4.0 / 32000.0);
    EXPECT_EQ(ratio(func_8007E36C, 1000), expected);
    EXPECT_EQ(ratio(func_8007E36C, 0), 0.0f);
    EXPECT_EQ(ratio(func_8007E36C, 0x10000), 0.0f);  // only the low 16 bits count
    EXPECT_EQ(ratio(func_8007E4D4, 1000), expected);  // a negative ratio is negated
    // The period is read as a signed 16-bit number, so 0xFFFF is -1.
    EXPECT_EQ(ratio(func_8007E4D4, 0xFFFF), 0.0f);    // a negative period
    EXPECT_EQ(ratio(func_8007E4D4, 0), 0.0f);
    // With this constant the ratio is about two million, far over the limit, so it must fold to
    // exactly 1.0.
    m.write_f64(0x800EE448, 1.0e9);
    EXPECT_EQ(ratio(func_8007E36C, 1000), 1.0f);  // 2.0 or more becomes 1.0
}

// ---- song images ----

// A song image: header, instrument records, stream length and packed events.
Bytes song_image(uint8_t voices, const std::vector<Bytes>& instruments, uint32_t stream_length, const Bytes& packed,
                 uint32_t length_override = 0) {
    // The header is 14 bytes: the four letters read as 0x534F4E47, voice count, instrument count,
    // a little-endian length and four zero bytes. The 16-byte instrument records follow.
    Bytes s = {0x53, 0x4F, 0x4E, 0x47, voices, static_cast<uint8_t>(instruments.size())};
    // The length covers the 4-byte stream length as well as the packed events, hence the + 4. The
    // override lets a test claim more bytes than the image has.
    const uint32_t length = length_override != 0 ? length_override : static_cast<uint32_t>(packed.size() + 4);
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<uint8_t>(length >> (8 * k)));
    for (int k = 0; k < 4; ++k) s.push_back(0);
    for (const Bytes& r : instruments) s.insert(s.end(), r.begin(), r.end());
    // The stream length is stored high byte first, unlike the length in the header and the fields
    // of the instrument records.
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(stream_length >> (8 * k)));
    s.insert(s.end(), packed.begin(), packed.end());
    return s;
}
// Builds a 16-byte record, three words and two halfwords, low byte first. func_8007E6A0 turns such
// a record into the guest's own byte order when it goes into a player.
Bytes instrument(uint32_t length, uint32_t loop_start, uint32_t loop_end, uint16_t flags, uint16_t sample) {
    Bytes r;
    for (uint32_t w : {length, loop_start, loop_end}) {
        for (int k = 0; k < 4; ++k) r.push_back(static_cast<uint8_t>(w >> (8 * k)));
    }
    for (uint16_t h : {flags, sample}) {
        r.push_back(static_cast<uint8_t>(h));
        r.push_back(static_cast<uint8_t>(h >> 8));
    }
    return r;
}

// Follows one song from its image into the player: header fields, events copied to the
// destination, instrument records, a filled ring buffer and the state that makes func_8007A088
// start loading.
TEST_F(SoundTest, ASongIsLaidIntoItsPlayer) {
    stand_ins.set(0x800D5390);
    // 0x03 is a literal run of 4 bytes, so the first decoded event byte is 0x90, which the ring
    // must hold at its start.
    const Bytes packed = {0x03, 0x90, 0x02, 0x81, 0x05};
    const Bytes song = song_image(4, {instrument(100, 0, 0, 0, 7), instrument(50, 10, 40, 5, 8)}, 400, packed);
    m.write_bytes(kSongStaging, song);
    m.write_u32(kPlayer1 + 0x43C, 0x8010EA48);
    // Voice records are 44 bytes long with the active mark at +0x27. Voice 3 is the one marked, so
    // exactly one stop call is expected.
    m.write_u8(0x8010EA48 + 44 * 3 + 0x27, 1);  // an active voice: stopped in mode 2
    m.set_args({kPlayer1, kSongStaging, 0x80301000, 2});
    m.call(func_80079E68);
    // The 5 bytes of events take up 0x40 bytes at the destination. The address after them is
    // returned and also stored at +0x1570, where the samples will be loaded.
    EXPECT_EQ(m.v0(), 0x80301040u);
    EXPECT_EQ(stand_ins.calls_of(0x800D5390).size(), 1u);
    EXPECT_EQ(m.read_u8(0x8010EA48 + 44 * 3 + 0x27), 0u);
    EXPECT_EQ(m.read_u32(kPlayer1 + 0x418), 0x534F4E47u);
    // The header's length was 9; the 4 bytes of the stream length are taken off, which leaves the
    // packed events.
    EXPECT_EQ(m.read_u32(kPlayer1 + 0x420), 5u);
    EXPECT_EQ(m.read_u32(kPlayer1 + 0x440), 4u);
    EXPECT_EQ(m.read_u32(kPlayer1 + 0x444), 0x80301000u);
    EXPECT_EQ(m.read_u32(kPlayer1 + 0x448), 0x80301000u);
    EXPECT_EQ(m.read_u32(kPlayer1 + 0x44C), 400u);
    EXPECT_EQ(m.read_bytes(0x80301000, 5), packed);
    EXPECT_EQ(m.read_u32(kPlayer1 + 0x18 + 16), 50u);
    EXPECT_EQ(m.read_u16(kPlayer1 + 0x18 + 16 + 12), 5u);
    EXPECT_EQ(m.read_u16(kPlayer1 + 0x18 + 16 + 14), 8u);
    EXPECT_EQ(m.read_u8(kPlayer1 + 0x1464), 0x90u);  // the ring holds the decoded events
    EXPECT_EQ(m.read_u32(kPlayer1 + 0x1570), 0x80301040u);
    // A load is pending, its delay is down to 1 and it begins with instrument 0, so the next call
    // of func_8007A088 loads the first sample.
    EXPECT_EQ(m.read_u8(kPlayer1 + 0x156C), 1u);
    EXPECT_EQ(m.read_u8(kPlayer1 + 0x156D), 1u);
    EXPECT_EQ(m.read_u8(kPlayer1 + 0x156E), 0u);
}

// The limits follow from the memory layout. 64 records of 16 bytes from +0x18 end at +0x418, where
// the header copy begins, so a 65th would overwrite it. Sixteen voices of 44 bytes fill 0x2C0
// bytes. A song without instruments is refused too.
TEST_F(SoundTest, SongsThePlayerCannotHoldAreRefusedBeforeAnyWrite) {
    struct Case {
        const char* label;
        Bytes song;
        const char* phase;
    } cases[] = {
        {"no instruments", song_image(4, {}, 10, {0x00, 0x01}), "song-instrument-count"},
        {"65 instruments", song_image(4, std::vector<Bytes>(65, instrument(1, 0, 0, 0, 0)), 10, {0x00, 0x01}),
         "song-instrument-count"},
        {"17 voices", song_image(17, {instrument(1, 0, 0, 0, 0)}, 10, {0x00, 0x01}), "song-voice-count"},
        {"events beyond the copy", song_image(4, {instrument(1, 0, 0, 0, 0)}, 10, {0x00, 0x01}, 5000),
         "song-events-beyond-image"},
    };
    // Each case runs in a child process, so its writes do not reach the next one. The words at
    // 0x80107284 and 0x80107288 hold the start and size of the last staged copy, against which the
    // claimed event length of 5000 is refused.
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                m.write_bytes(kSongStaging, c.song);
                m.write_u32(0x80107284, kSongStaging);
                m.write_u32(0x80107288, static_cast<uint32_t>(c.song.size()));
                m.write_u32(kPlayer1 + 0x43C, 0x8010EA48);
                m.snapshot();
                m.set_args({kPlayer1, kSongStaging, 0x80301000, 1});
                m.call(func_80079E68);
            },
            ::testing::ExitedWithCode(71), std::string("\"symbol\":\"func_80079E68\".*") + c.phase)
            << c.label;
    }
}

// ---- instrument loading ----

class InstrumentLoadTest : public SoundTest {
protected:
    // Lays the sample archive, a player with one song record per sample and loads them all.
    void load(const std::vector<std::pair<Bytes, Bytes>>& samples, uint32_t area = 0x80300000) {
        // Packs each sample into its own archive entry and writes one instrument record per
        // sample, so the entry number and the instrument number are the same.
        std::vector<Bytes> entries;
        for (const auto& s : samples) entries.push_back(asset_encoder::pack("D", s.second));
        cartridge.lay(kSampleArchive, asset_encoder::rom_archive(entries));
        cartridge.set_rom_view();
        m.write_u32(kPlayer0 + 0x438, 0x8010B7C8);
        m.write_u32(kPlayer0 + 0x43C, 0x8010C6C8);
        m.write_u32(kPlayer0 + 0x1570, area);
        m.write_u8(kPlayer0 + 0x41D, static_cast<uint8_t>(samples.size()));
        for (size_t i = 0; i < samples.size(); ++i) {
            const Bytes& r = samples[i].first;
            m.set_args({0x80390000});
            m.write_bytes(0x80390000, r);
            m.set_args({0x80390000, static_cast<uint32_t>(kPlayer0 + 0x18 + 16 * i)});
            m.call(func_8007E6A0);
            // The sample number given to instrument() is replaced by the entry's index, which is
            // why the tests can pass 0 for every record.
            m.write_u16(kPlayer0 + 0x18 + 16 * i + 14, static_cast<uint16_t>(i));
        }
        m.write_u8(kPlayer0 + 0x156C, 1);
        m.write_u8(kPlayer0 + 0x156D, 1);
        // Each call loads one instrument, and one further call finds none left and makes the
        // player ready, hence <=.
        for (size_t i = 0; i <= samples.size(); ++i) {
            m.set_args({kPlayer0});
            m.call(func_8007A088);
        }
    }
    // Reads a word of instrument i's 20-byte wave record: sample address at +0, length in bytes at
    // +4, loop pointer at +0xC. The bytes at +8 and +9 hold the type and the flags.
    uint32_t wave(int i, int offset) { return m.read_u32(0x8010B7C8 + 20 * i + offset); }
    asset_encoder::Cartridge cartridge;
};

Bytes ramp_bytes(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(first + k);
    return b;
}

// Four instruments cover the conversions. Flag 4 marks a loop and 8 added to it a mirrored loop;
// both are stored as 16-bit samples. Flag 1 marks a 16-bit source, which without a loop is
// narrowed to 8 bits.
TEST_F(InstrumentLoadTest, OneShotAndLoopedSamplesAreConvertedAndPadded) {
    Bytes one_shot = ramp_bytes(100, 1);
    // A last byte of 0x50 makes the padding visible: it starts at 0x50 and falls by 5, a sixteenth
    // of 0x50, with each byte.
    one_shot[99] = 0x50;
    Bytes wide;
    for (int k = 0; k < 40; ++k) {
        wide.push_back(static_cast<uint8_t>(k));  // low byte
        wide.push_back(static_cast<uint8_t>(0x10 + k));
    }
    load({{instrument(100, 0, 0, 0, 0), one_shot},
          {instrument(100, 10, 90, 4, 0), ramp_bytes(100, 0x20)},
          {instrument(100, 10, 90, 4 | 8, 0), ramp_bytes(100, 0x20)},
          {instrument(40, 0, 0, 1, 0), wide}});
    // The one-shot: 100 bytes, then a ramp from its last byte towards 0; the area moves to +0x80.
    EXPECT_EQ(wave(0, 0), 0x80300000u);
    EXPECT_EQ(wave(0, 4), 100u);
    EXPECT_EQ(m.read_u8(0x8010B7C8 + 8), 2u);
    EXPECT_EQ(m.read_u8(0x8010B7C8 + 9), 0xFFu);
    EXPECT_EQ(wave(0, 0xC), 0u);
    EXPECT_EQ(m.read_bytes(0x80300000 + 100, 4), (Bytes{0x50, 0x4B, 0x46, 0x41}));
    // The looped copy: 200 bytes of 16-bit samples at +0x80, the area moves by 0xE0.
    const uint32_t looped = 0x80300080;
    EXPECT_EQ(wave(1, 0), looped);
    // The 100 source bytes become 100 halfwords, so the length doubles. The narrowed sample goes
    // the other way, from 80 bytes to 40.
    EXPECT_EQ(wave(1, 4), 200u);
    EXPECT_EQ(m.read_u8(0x8010B7C8 + 20 + 8), 1u);
    EXPECT_EQ(m.read_u16(looped + 2 * 3), 0x2300u);
    // The 16 halfwords from the loop end on repeat those from the loop start, so a read that runs
    // past the end at 90 still finds the right continuation.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m.read_u16(looped + 2 * (90 + k)), m.read_u16(looped + 2 * (10 + k))) << k;
    // Loop records are 12 bytes long, start, end and count, so instrument 1 has the second one. A
    // count of 0xFFFFFFFF repeats without end.
    EXPECT_EQ(wave(1, 0xC), 0x8010B7C8u + 0xB40 + 12);
    EXPECT_EQ(m.read_u32(0x8010B7C8 + 0xB40 + 12 + 8), 0xFFFFFFFFu);
    EXPECT_EQ(m.read_u32(0x8010B7C8 + 0x8C0 + 4), 10u);
    EXPECT_EQ(m.read_u32(0x8010B7C8 + 0xA00 + 4), 90u);
    // Mirrored: halfwords 90 to 105 are halfwords 9 down to -6.
    const uint32_t mirrored = looped + 0xE0;
    EXPECT_EQ(wave(2, 0), mirrored);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m.read_u16(mirrored + 2 * (90 + k)), m.read_u16(mirrored + 2 * (9 - k))) << k;
    // 16-bit stored without a loop: the high bytes, as 8-bit samples.
    const uint32_t narrowed = mirrored + 0xE0;
    EXPECT_EQ(wave(3, 0), narrowed);
    EXPECT_EQ(wave(3, 4), 40u);
    // The source stores the low byte first, so the high bytes 0x10, 0x11, 0x12 are the second of
    // each pair.
    EXPECT_EQ(m.read_bytes(narrowed, 3), (Bytes{0x10, 0x11, 0x12}));
    // All loaded: the player is ready and its voices start on instrument 0.
    EXPECT_EQ(m.read_u8(kPlayer0 + 0x156C), 0u);
    EXPECT_EQ(m.read_u8(kPlayer0 + 0x1580), 1u);
    // Voice 15 is the last of sixteen; its wave pointer shows that the whole array was set up and
    // not just the first voice.
    EXPECT_EQ(m.read_u32(0x8010C6C8 + 44 * 15 + 0x1C), 0x8010B7C8u);
    EXPECT_EQ(m.read_f32(0x8010C6C8 + 0x20), 1.0f);
    EXPECT_EQ(m.read_u8(0x8010C6C8 + 0x26), 0x40u);
}

TEST_F(InstrumentLoadTest, LoadingWaitsForItsDelayAndStopsWhenNothingIsPending) {
    m.write_u8(kPlayer0 + 0x156C, 1);
    m.write_u8(kPlayer0 + 0x156D, 3);
    m.snapshot();
    m.set_args({kPlayer0});
    m.call(func_8007A088);
    EXPECT_EQ(m.read_u8(kPlayer0 + 0x156D), 2u);
    EXPECT_TRUE(stand_ins.calls().empty());
    m.write_u8(kPlayer0 + 0x156C, 0);
    m.write_u8(kPlayer0 + 0x156D, 1);
    m.snapshot();
    m.call(func_8007A088);
    // With nothing pending even the delay must stay at 1, so no byte of guest memory may change.
    EXPECT_TRUE(m.changed_bytes().empty());
}

// func_8008012C copies a song archive entry to the given address and records its start and size,
// which the song set-up checks later. From 0x80010000 the area has 0x15C50 bytes left, fewer than
// the 0x20000 of entry 1.
TEST_F(SoundTest, CopiesIntoTheStagingAreaMustEndInsideIt) {
    asset_encoder::Cartridge cartridge;
    cartridge.lay(kSongArchive, asset_encoder::rom_archive({Bytes(64, 1), Bytes(0x20000, 2)}));
    cartridge.set_rom_view();
    m.set_args({kSongStaging, 0});
    m.call(func_8008012C);
    EXPECT_EQ(m.read_u32(0x80107284), kSongStaging);
    EXPECT_EQ(m.read_u32(0x80107288), 64u);
    EXPECT_EQ(m.read_u8(kSongStaging + 63), 1u);
    // 0x20000 bytes from 0x80010000 would pass the area's end (0x80025C50).
    EXPECT_EXIT(
        {
            m.set_args({0x80010000, 1});
            m.call(func_8008012C);
        },
        ::testing::ExitedWithCode(71), "\"symbol\":\"func_8008012C\".*copy-past-staging-area");
}

// ---- track starts ----

class TrackTest : public SoundTest {
protected:
    TrackTest() {
        // The copy, the song set-up, the instrument load and the requests are seen, not run.
        stand_ins.set(0x8008012C);
        stand_ins.set(0x80033470);
        stand_ins.set(0x8007EAD0);
        stand_ins.set(0x8007AF98);
        stand_ins.returns(0x80079E68, 0x80305000);
        // Marks the player ready at once, as the real load does after its last instrument.
        stand_ins.set(0x8007A088, [](uint8_t* rdram, recomp_context* ctx) { mem_write_u8(rdram, ctx->gpr[reg::a0] + 0x1580, 1); });
        stand_ins.set(0x8007ADF8);
        m.write_u16(guest_globals::kMusicTrackLimit, 13);
        m.write_u16(guest_globals::kMusicLevel, 0x4FFF);
        m.write_u16(guest_globals::kPlayerCount, 1);
        m.write_u32(kPlayer0 + 0x158C, 0x80300000);
    }
    // Forgets earlier calls first, so started() and calls_of() speak about the latest start only.
    void start(uint32_t track, uint32_t player) {
        stand_ins.forget_calls();
        m.set_args({track, player});
        m.call(func_8007F720);
    }
    bool started() { return !stand_ins.calls_of(0x8008012C).empty(); }
};

// The track limit itself is allowed: with a limit of 13, track 14 is refused and 13 starts, and a
// limit of 22 lets 22 start. Asking for the track that is already current copies nothing.
TEST_F(TrackTest, TracksOutsideTheAllowedRangesDoNotStart) {
    m.write_u16(kPlayer0 + 0x157C, 5);
    start(5, kPlayer0);  // the current track passes
    EXPECT_FALSE(started());
    EXPECT_EQ(m.read_u8(kPlayer0 + 0x1580), 1u);
    start(14, kPlayer0);
    EXPECT_FALSE(started());
    start(13, kPlayer0);
    EXPECT_TRUE(started());
    EXPECT_EQ(stand_ins.calls_of(0x8008012C).at(0).a1, 13u);
    m.write_u16(guest_globals::kMusicTrackLimit, 22);
    start(22, kPlayer0);
    EXPECT_TRUE(started());
    start(300, kPlayer0);
    start(300, kPlayer0);  // a track from 256 on reloads each time
    EXPECT_TRUE(started());

    // In game mode 10 with this effect bank current, player 1 must not start track 3, although the
    // limit would allow it.
    m.write_u16(guest_globals::kGameMode, 10);
    m.write_u32(guest_globals::kCurrentEffectBank, 0x800E2828);
    start(3, kPlayer1);
    EXPECT_FALSE(started());
}

// Walks through a whole start and then repeats it with other settings, to see which synthesiser
// rate is chosen each time.
TEST_F(TrackTest, AStartOnTheMainPlayerFadesStopsLoadsAndPicksTheRate) {
    m.write_u16(kPlayer0 + 0x1578, 0x4FFF);
    std::vector<uint16_t> announced;
    stand_ins.set(0x80079B80, [&](uint8_t*, recomp_context* ctx) { announced.push_back(static_cast<uint16_t>(ctx->gpr[reg::a0])); });
    m.write_u32(guest_globals::kSoundRequestBusy, 0);
    start(7, kPlayer0);
    ASSERT_EQ(announced.size(), 11u);
    // Ten steps of 0x7FF = 2047 lower 0x4FFF = 20479 by 20470, which leaves 9 at the last step.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(announced[k], 0x4FFF - 0x7FF * (k + 1)) << k;
    EXPECT_EQ(announced[9], 9u);
    EXPECT_EQ(announced[10], 0x4FFFu);  // the new song's volume
    EXPECT_EQ(m.read_u16(kPlayer0 + 0x157C), 7u);
    EXPECT_EQ(m.read_u32(guest_globals::kSoundBankCursor), 0x80305000u);
    EXPECT_EQ(stand_ins.calls_of(0x80079E68).at(0).a2, 0x80300000u);
    // Mode 2 makes the song set-up stop the voices that are still active.
    EXPECT_EQ(stand_ins.calls_of(0x80079E68).at(0).a3, 2u);
    EXPECT_EQ(stand_ins.calls_of(0x8007EAD0).at(0).a0, 40000u);
    EXPECT_EQ(routine_calls("vantorelium_sound_request_wait_hook").at(0).a0, 10u);
    EXPECT_EQ(m.read_u32(guest_globals::kSoundRequestBusy), 0u);
    EXPECT_EQ(m.read_u32(guest_globals::kControllerPollEnabled), 1u);

    // Two players with play starting select 30000 instead of 40000. With an in-game menu request
    // the rate is left alone and func_8007EAD0 is not called.
    m.write_u16(guest_globals::kPlayerCount, 2);
    m.write_u8(guest_globals::kPlayStarting, 1);
    start(8, kPlayer0);
    EXPECT_EQ(stand_ins.calls_of(0x8007EAD0).at(0).a0, 30000u);
    m.write_u16(guest_globals::kIngameMenuRequest, 1);
    start(9, kPlayer0);
    EXPECT_TRUE(stand_ins.calls_of(0x8007EAD0).empty());

    // Player 2 plays on the effect voices: the effect player is stopped as well.
    m.write_u32(guest_globals::kHeapTop, 0x80200000);
    start(9, kPlayer2);
    EXPECT_EQ(stand_ins.calls_of(0x8007AF98).size(), 1u);
    // Player 2 takes its song area from the current heap top, not from an address kept since
    // set-up.
    EXPECT_EQ(m.read_u32(kPlayer2 + 0x158C), 0x80200000u);
}

TEST_F(TrackTest, TracksAbove512EndTheRunBeforeAnyCopy) {
    // If the start returned, the child would exit with 0 or 1, so code 71 and the message show
    // that it ended inside func_8007F720.
    EXPECT_EXIT(
        {
            replace_routine("func_8002AF20", [](uint8_t*, recomp_context*) {});
            start(513, kPlayer0);
            std::exit(started() ? 1 : 0);
        },
        ::testing::ExitedWithCode(71), "\"symbol\":\"func_8007F720\".*music-track-above-512");
}

// A queued switch is the new track at +0x157E and a non-zero state at +0x157A. func_8007FE4C
// advances it one step a call and puts the state back to 0 when the new track is in place.
TEST_F(TrackTest, AQueuedSwitchFadesOverTwentyThreeSteps) {
    m.write_u16(kPlayer1 + 0x157C, 3);
    m.write_u32(guest_globals::kHeapTop, 0x80200000);
    stand_ins.set(0x8002A140);
    int steps = 0;
    stand_ins.set(0x8007A088, [&](uint8_t*, recomp_context*) { ++steps; });
    m.write_u16(kPlayer1 + 0x157E, 6);
    m.write_u16(kPlayer1 + 0x157A, 1);
    // The check of steps makes the loop run at least once, and the limit of 100 ends the test if
    // the state never returns to 0.
    while (m.read_u16(kPlayer1 + 0x157A) != 0 || steps == 0) {
        m.set_args({kPlayer1});
        m.call(func_8007FE4C);
        ASSERT_LT(steps, 100);
    }
    EXPECT_EQ(steps, 23);
    EXPECT_EQ(m.read_u16(kPlayer1 + 0x157C), 6u);
    EXPECT_EQ(m.read_u32(kPlayer1 + 0x158C), 0x80200000u);
    // The fade takes 1023 off a step: 20 steps leave 20479 - 20460 = 19, and the 21st goes to
    // -1004, which is stored as 0xFC14 in 16 bits.
    EXPECT_EQ(m.read_u16(kPlayer1 + 0x1586), 0xFFFFu & (0x4FFF - 21 * 1023));
}

// ---- set-up ----

TEST_F(SoundTest, TheSetUpLoadsSong325WithoutAController) {
    for (uint32_t f : {0x800D59F0u, 0x800D056Cu, 0x80079D3Cu, 0x80033470u, 0x8008012Cu, 0x8007BDCCu, 0x80079BD4u}) stand_ins.set(f);
    stand_ins.returns(0x800D58D0, 0x80310000);
    stand_ins.returns(0x80079E68, 0x80320000);
    stand_ins.set(0x8007A088, [](uint8_t* rdram, recomp_context* ctx) { mem_write_u8(rdram, ctx->gpr[reg::a0] + 0x1580, 1); });
    // The set-up runs twice on one machine: with no controller it copies song 325, otherwise song
    // 0.
    for (uint8_t mask : {0, 1}) {
        stand_ins.forget_calls();
        m.write_u8(guest_globals::kControllerMask, mask);
        m.write_u32(kRate, 32000);
        m.set_args({0x800F2328});
        m.call(func_8007F0D0);
        EXPECT_EQ(stand_ins.calls_of(0x8008012C).at(0).a1, mask == 0 ? 325u : 0u);
        EXPECT_EQ(stand_ins.calls_of(0x80079E68).at(0).a2, 0x80310000u);
        EXPECT_EQ(m.read_u32(guest_globals::kSoundBankCursor), 0x80320000u);
        // Player 1's song area begins 0x32000 bytes after the end of the song that was just set
        // up.
        EXPECT_EQ(m.read_u32(kPlayer1 + 0x158C), 0x80352000u);
        EXPECT_EQ(stand_ins.calls_of(0x80079D3C).size(), 3u);
        // The list of system calls is not cleared between the two runs, so the last entry is the
        // one to look at.
        EXPECT_EQ(os_calls::of("osCreateThread").back().stack20, 12u);  // the audio thread's priority
        EXPECT_EQ(m.read_u16(guest_globals::kMusicTrackLimit), 13u);
    }
}

}  // namespace

namespace {

// The loop tells messages apart by the halfword they point to: 4 silences the players, 10 ends the
// loop and closes the synthesiser, and 7 is passed over.
TEST_F(SoundTest, TheAudioThreadSilencesThePlayersAtPreNmiAndEndsOnMessage10) {
    stand_ins.set(0x800D0534);
    create_queue(m, 0x80104E98, 0x80104EB0, 8);
    constexpr uint32_t kPreNmi = 0x80300000, kDone = 0x80300020, kOther = 0x80300040;
    m.write_u16(kPreNmi, 4);
    m.write_u16(kOther, 7);
    m.write_u16(kDone, 10);
    // The messages are posted before the loop starts and are taken in this order. The one with 10
    // must be last, since the loop would otherwise end before the others were handled.
    for (uint32_t message : {kOther, kPreNmi, kDone}) post(m, 0x80104E98, message);
    for (uint32_t p : {kPlayer0, kPlayer1, kPlayer2}) m.write_u16(p + 0x1578, 0x5000);
    m.write_u16(kPlayer1 + 0x157C, 20);  // the setter adds 0x2000 on tracks 14 to 99
    m.call(func_8007EBDC);
    EXPECT_EQ(m.read_u8(0x800E28D0), 1u);
    EXPECT_EQ(m.read_u16(kPlayer0 + 0x1578), 0u);
    // The volume is set through the setter with 0, and track 20 gets its 0x2000 added even then.
    EXPECT_EQ(m.read_u16(kPlayer1 + 0x1578), 0x2000u);
    EXPECT_EQ(m.read_u16(kPlayer2 + 0x1578), 0u);
    EXPECT_EQ(stand_ins.calls_of(0x800D0534).size(), 1u);  // the synthesiser is closed
}

class BankSwitchTest : public SoundTest {
protected:
    // Two neighbouring 16-byte bank records. Their fields at +4 to +0xC give the number of sounds,
    // the first song entry, the load address and the base sample number.
    static constexpr uint32_t kBankA = 0x800E2828, kBankB = 0x800E2838;
    BankSwitchTest() {
        for (uint32_t f : {0x8007CD44u, 0x8007AF98u, 0x8007BDCCu, 0x8002A140u, 0x8007AEE0u, 0x8007ACE8u}) stand_ins.set(f);
        std::vector<Bytes> songs;
        // Entry k has its own size and its own byte value, so either one tells which entry was
        // copied last.
        for (uint8_t k = 0; k < 8; ++k) songs.push_back(Bytes(k + 1u, k));  // entry k: k + 1 bytes of k
        cartridge.lay(kSongArchive, asset_encoder::rom_archive(songs));
        cartridge.set_rom_view();
        stand_ins.set(0x8007ADF8);
        // Acts as if each sound took 0x100 bytes: it returns the address after the sound, where
        // the next one is to be placed.
        stand_ins.set(0x8007C1BC, [](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = addiu(ctx->gpr[reg::a2], 0x100); });
        for (uint32_t bank : {kBankA, kBankB}) {
            m.write_u16(bank + 4, 2);       // two sounds
            m.write_u16(bank + 6, 5);       // from song entry 5
            m.write_u32(bank + 8, 0x80200000);
            m.write_u16(bank + 0xC, 3);     // base sample number
        }
        // This byte is player 2's at +0x450. With the value 3 a switch to bank A has no need to
        // stop that player.
        m.write_u8(0x8010A210, 3);  // music player 2 stopped
    }
    void switch_to(uint32_t bank) {
        stand_ins.forget_calls();
        m.set_args({bank});
        m.call(func_8007F3D4);
    }
    bool loaded() { return !stand_ins.calls_of(0x8007C1BC).empty(); }
    asset_encoder::Cartridge cartridge;
};

TEST_F(BankSwitchTest, ABankLoadsItsSoundsAfterItsRecordTable) {
    switch_to(kBankB);
    EXPECT_EQ(m.read_u32(guest_globals::kCurrentEffectBank), kBankA);  // the two count as one
    EXPECT_EQ(m.read_u32(0x8010B358 + 0x350), 0x80200000u);
    EXPECT_EQ(m.read_u16(0x800E2868), 3u);
    EXPECT_EQ(stand_ins.calls_of(0x8007C1BC).size(), 2u);
    EXPECT_EQ(m.read_u32(0x80107288), 7u);  // the last copy: entry 6
    EXPECT_EQ(m.read_u8(kSongStaging), 6u);
    // The two sounds' record table takes 48 bytes at the load address, so the first sound goes
    // after it. Two sounds of 0x100 bytes then put the cursor at +48 + 0x200.
    EXPECT_EQ(stand_ins.calls_of(0x8007C1BC).at(0).a2, 0x80200000u + 48);
    EXPECT_EQ(m.read_u32(guest_globals::kSoundBankCursor), 0x80200000u + 48 + 0x200);
    EXPECT_EQ(stand_ins.calls_of(0x8007AEE0).size(), 1u);
    EXPECT_EQ(stand_ins.calls_of(0x8007BDCC).at(0).a1, 1u);  // a reset

    // The bank already loaded reloads only while music player 1 plays track 309.
    switch_to(kBankA);
    EXPECT_FALSE(loaded());
    // The track number of music player 1, at +0x157C of that player.
    m.write_u16(0x80109DA4, 309);
    switch_to(kBankA);
    EXPECT_TRUE(loaded());
    // Bank A stops music player 2 when it is not stopped; in game mode 10 it is not loaded at all.
    m.write_u8(0x8010A210, 1);
    switch_to(kBankA);
    // Track 309 is still set, so the bank loads again, and the stop call names player 2 because
    // its state is no longer 3.
    EXPECT_EQ(stand_ins.calls_of(0x8007ADF8).at(0).a0, kPlayer2);
    m.write_u16(guest_globals::kGameMode, 10);
    switch_to(kBankA);
    EXPECT_FALSE(loaded());
}

}  // namespace

}  // namespace sound_driver_test
