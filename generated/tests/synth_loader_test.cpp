// Sample loaders: the game's load filter (parameters, resident and fetched pulls, the delay-line
// loader) and the console library's ADPCM and 16-bit loaders.
#include <gtest/gtest.h>

#include "generated/tests/synth_test_support.h"

using vantorelium::testkit::GuestMachine;
using namespace vantorelium::testkit::synth_test;

namespace {

constexpr uint32_t kFilter = 0x80200000;
constexpr uint32_t kWave = 0x80201000;
constexpr uint32_t kLoop = 0x80201100;
constexpr uint32_t kSamples = 0x80500000;
constexpr uint32_t kOut = 0x80380100;  // the caller's DMEM halfword
constexpr uint32_t kCmd = 0x80210000;

// The loop record is written even when `looped` is false; only the pointer at +0x0C decides
// whether the wave has a loop. `length` is in bytes whatever the kind, so 400 bytes of 16-bit data
// are 200 samples.
void lay_wave(GuestMachine& m, uint32_t length, uint8_t kind, bool looped, uint32_t start = 0, uint32_t end = 0,
              int32_t count = 0) {
    m.write_u32(kWave + 0x00, kSamples);
    m.write_u32(kWave + 0x04, length);
    m.write_u8(kWave + 0x08, kind);
    m.write_u32(kWave + 0x0C, looped ? kLoop : 0);
    m.write_u32(kLoop + 0x00, start);
    m.write_u32(kLoop + 0x04, end);
    m.write_u32(kLoop + 0x08, static_cast<uint32_t>(count));
}

// Code 5 hands the handler a wave table. The default is the game's parameter handler; the library
// tests pass func_800DACE0, which takes the same arguments but installs other pull handlers.
void set_wave(GuestMachine& m, recomp_func_t handler = func_80026AF0) {
    m.set_args({kFilter, 5, kWave});
    m.call(handler);
}

// Pulls `samples` through the filter's current pull handler with the DMEM halfword at `out`.
std::vector<Command> pull(GuestMachine& m, uint32_t samples, uint16_t out) {
    // The halfword is rewritten before each pull because a pull may move it to tell the caller
    // where the first sample landed, as the misaligned and ADPCM runs do.
    m.write_u16(kOut, out);
    // The handler is looked up from the filter's own +4 word, so a test runs whatever set_wave
    // installed there and set_wave must come first.
    const uint32_t end = call_pull(m, lookup_guest_function(m.read_u32(kFilter + 4)), kFilter, kOut, samples, 0, kCmd);
    return read_commands(m, kCmd, end);
}

}  // namespace

TEST(SynthGameLoader, SettingAWaveTableChoosesThePullAndCopiesTheLoop) {
    GuestMachine m;
    m.write_u32(kFilter + 0x04, 0x800DB38C);
    lay_wave(m, 400, 1, true, 10, 50, -1);
    // A stale position, so that the zero expected below has to come from the handler.
    m.write_u32(kFilter + 0x38, 77);
    set_wave(m);
    EXPECT_EQ(m.read_u32(kFilter + 0x04), 0x80025CA0u);
    EXPECT_EQ(m.read_u32(kFilter + 0x28), kWave);
    EXPECT_EQ(m.read_u32(kFilter + 0x44), kSamples);
    EXPECT_EQ(m.read_u32(kFilter + 0x38), 0u);
    EXPECT_EQ(m.read_u32(kFilter + 0x1C), 10u);
    EXPECT_EQ(m.read_u32(kFilter + 0x20), 50u);
    EXPECT_EQ(m.read_u32(kFilter + 0x24), 0xFFFFFFFFu);

    // Without a loop pointer the loop end is cleared, so the 50 left by the first wave cannot bend
    // the new one.
    lay_wave(m, 400, 2, false);
    set_wave(m);
    EXPECT_EQ(m.read_u32(kFilter + 0x04), 0x80026370u);
    EXPECT_EQ(m.read_u32(kFilter + 0x20), 0u);

    // Kind 0 keeps the pull handler and the loop fields.
    m.write_u32(kFilter + 0x20, 99);
    lay_wave(m, 400, 0, false);
    set_wave(m);
    EXPECT_EQ(m.read_u32(kFilter + 0x04), 0x80026370u);
    EXPECT_EQ(m.read_u32(kFilter + 0x20), 99u);

    // Code 4 rewinds to the start of the wave already bound: the source pointer, spoiled here with
    // 5, returns to kSamples, +0x40 is raised to 1 and +0x3C goes to zero.
    m.write_u32(kFilter + 0x44, 5);
    m.set_args({kFilter, 4, 0});
    m.call(func_80026AF0);
    EXPECT_EQ(m.read_u32(kFilter + 0x44), kSamples);
    EXPECT_EQ(m.read_u32(kFilter + 0x40), 1u);
    EXPECT_EQ(m.read_u32(kFilter + 0x3C), 0u);
}

TEST(SynthGameLoader, ResidentRunPastTheEndLoadsWhatIsLeftAndClearsTheRest) {
    GuestMachine m;
    lay_wave(m, 400, 1, false);  // 200 samples
    set_wave(m);
    m.write_u32(kFilter + 0x44, kSamples + 320);  // 40 samples left
    // Position 160 matches source offset 320 at two bytes per sample. The 40 samples left are 80
    // bytes; the load size is 80 + 8 = 88, already a multiple of 8. The clear starts at 0x1A0 + 80
    // = 0x1F0 and covers the remaining 320 - 80 = 240 bytes.
    m.write_u32(kFilter + 0x38, 160);
    const auto cmds = pull(m, 160, 0x1A0);
    EXPECT_EQ(cmds, (std::vector<Command>{{0x080001A0, 88}, {0x04000000, 0x00500140}, {0x020001F0, 240}}));
    // Position and source advance by the whole request, not just by the part that was loaded.
    EXPECT_EQ(m.read_u32(kFilter + 0x38), 320u);
    EXPECT_EQ(m.read_u32(kFilter + 0x44), kSamples + 640);

    // A run entirely past the end only advances the source and clears the run.
    const auto past = pull(m, 16, 0x1A0);
    EXPECT_EQ(past, (std::vector<Command>{{0x020001A0, 32}}));
    EXPECT_EQ(m.read_u32(kFilter + 0x38), 320u);
    EXPECT_EQ(m.read_u32(kFilter + 0x44), kSamples + 672);
}

TEST(SynthGameLoader, MisalignedSourceMovesTheCallersBuffer) {
    GuestMachine m;
    lay_wave(m, 400, 1, false);
    set_wave(m);
    // The load address must be a multiple of 8, so it drops back to 0x00500000 and the first
    // wanted sample lands two bytes into the buffer. The pull reports this by raising the caller's
    // halfword from 0x140 to 0x142 instead of moving the data.
    m.write_u32(kFilter + 0x44, kSamples + 2);
    const auto cmds = pull(m, 16, 0x140);
    EXPECT_EQ(cmds, (std::vector<Command>{{0x08000140, 40}, {0x04000000, 0x00500000}}));
    EXPECT_EQ(m.read_u16(kOut), 0x142u);
}

TEST(SynthGameLoader, LoopedRunWrapsWithAMoveForTheMisalignment) {
    GuestMachine m;
    lay_wave(m, 400, 1, true, 10, 50, -1);
    set_wave(m);
    // Ten samples remain before the loop end at 50, so 20 bytes come from offset 80 and the other
    // 20 samples from loop start 10, byte offset 20. That source aligns down to 16 and the buffer
    // address 0x114 aligns up to 0x118, which puts the data at 0x11C. The last command moves its
    // 40 (0x28) bytes down to 0x114, joining both pieces.
    m.write_u32(kFilter + 0x38, 40);
    m.write_u32(kFilter + 0x44, kSamples + 80);
    const auto cmds = pull(m, 30, 0x100);
    EXPECT_EQ(cmds, (std::vector<Command>{{0x08000100, 24},
                                          {0x04000000, 0x00500050},
                                          {0x08000118, 48},
                                          {0x04000000, 0x00500010},
                                          {0x0A00011C, 0x01140028}}));
    // The position restarts at the loop start: 10 + 20 samples = 30, and the source is 30 x 2 = 60
    // bytes in.
    EXPECT_EQ(m.read_u32(kFilter + 0x38), 30u);
    EXPECT_EQ(m.read_u32(kFilter + 0x44), kSamples + 60);
    EXPECT_EQ(m.read_u32(kFilter + 0x24), 0xFFFFFFFFu);  // for ever never counts down
}

TEST(SynthGameLoader, LoopCountEndsAndTheExactEndIsNotAWrap) {
    GuestMachine m;
    lay_wave(m, 400, 1, true, 0, 32, 1);
    set_wave(m);
    // Ends exactly at the loop end: no wrap.
    m.write_u32(kFilter + 0x38, 16);
    m.write_u32(kFilter + 0x44, kSamples + 32);
    // Two commands make one load. Position 16 + 16 reaches the end at 32 without passing it, so
    // the count is not spent.
    EXPECT_EQ(pull(m, 16, 0x100).size(), 2u);
    EXPECT_EQ(m.read_u32(kFilter + 0x24), 1u);
    // Crosses it: one wrap of 8 samples, count 1 -> 0 (aligned source and buffer: no move).
    const auto wrap = pull(m, 24, 0x100);
    // The previous pull left the position at 32, so nothing remains before the loop end and all 24
    // samples come from loop start 0. That is why a single load is enough and the position ends at
    // 24.
    EXPECT_EQ(opcodes(wrap), (std::vector<uint32_t>{0x08, 0x04}));
    EXPECT_EQ(m.read_u32(kFilter + 0x24), 0u);
    EXPECT_EQ(m.read_u32(kFilter + 0x38), 24u);
    // With the count spent, the next run plays on past the loop end.
    const auto on = pull(m, 16, 0x100);
    EXPECT_EQ(on, (std::vector<Command>{{0x08000100, 40}, {0x04000000, 0x00500030}}));
    EXPECT_EQ(m.read_u32(kFilter + 0x38), 40u);
}

TEST(SynthGameLoader, NullArgumentsBuildNothing) {
    GuestMachine m;
    lay_wave(m, 400, 1, false);
    set_wave(m);
    // The snapshot is taken after set_wave, so everything that differs later was written by the
    // four calls below.
    m.snapshot();
    // Each call spoils one argument: no samples, no DMEM halfword, no filter, no command pointer.
    // The command pointer comes back unchanged, which the caller reads as an empty list.
    EXPECT_EQ(call_pull(m, func_80025CA0, kFilter, kOut, 0, 0, kCmd), kCmd);
    EXPECT_EQ(call_pull(m, func_80025CA0, kFilter, 0, 16, 0, kCmd), kCmd);
    EXPECT_EQ(call_pull(m, func_80025CA0, 0, kOut, 16, 0, kCmd), kCmd);
    EXPECT_EQ(call_pull(m, func_80025CA0, kFilter, kOut, 16, 0, 0), 0u);
    // The one word allowed to change is the fifth argument, the command pointer, passed on the
    // stack at sp+16.
    EXPECT_TRUE(m.only_changed({{GuestMachine::kDefaultStack + 16, GuestMachine::kDefaultStack + 20}}));
}

TEST(SynthGameLoader, FetchedSamplesUseTheCallbackAndEndEarly) {
    GuestMachine m;
    lay_wave(m, 100, 2, false);
    set_wave(m);
    // The callback is the character search: it returns the source when the first byte there
    // equals the requested sample count.
    m.write_u32(kFilter + 0x30, kCharSearch);
    m.write_u8(kSamples, 40);
    const auto first = pull(m, 40, 0x100);
    // The address the callback returns goes into the command as it is, with its 0x80 top byte,
    // while the resident pulls emit 0x005xxxxx. The size is 40 x 2 + 8 = 88, although the source
    // moves by 40.
    EXPECT_EQ(first, (std::vector<Command>{{0x08000100, 88}, {0x04000000, kSamples}}));
    EXPECT_EQ(m.read_u32(kFilter + 0x44), kSamples + 40);  // one byte per sample

    // 60 source bytes remain, but the end test counts two bytes per sample: 20 bytes are cleared.
    m.write_u8(kSamples + 40, 30);
    const auto second = pull(m, 40, 0x100);
    // The 40 samples count as 80 bytes against 60 left, so 30 samples are requested, which is the
    // byte planted above. The load size 60 + 8 is cut down to 64, and the clear of 80 - 60 = 20
    // bytes starts at 0x100 + 60 = 0x13C.
    EXPECT_EQ(second, (std::vector<Command>{{0x08000100, 64}, {0x04000000, kSamples + 40}, {0x0200013C, 20}}));
    EXPECT_EQ(m.read_u32(kFilter + 0x44), kSamples + 80);
}

TEST(SynthGameLoader, DelayLineLoadWrapsAtTheLineEnd) {
    SKIP_WITHOUT_PHYSICAL_ADDRESSES();
    GuestMachine m;
    const uint32_t effect = 0x80220000, base = 0x80600000, end = base + 200;
    m.write_u32(effect + 0x14, base);
    // The line length is kept in samples: 100 of them span the 200 bytes between `base` and `end`.
    m.write_u32(effect + 0x1C, 100);
    auto run = [&](uint32_t address, uint32_t samples) {
        m.set_args({effect, address, 0x140, samples});
        m.set_stack_word(16, kCmd);
        m.call(load_delay_line);
        return read_commands(m, kCmd, m.v0());
    };
    // One sample fits before the end: 2 bytes from offset 0xC6 = 198, then 6 bytes from the base
    // placed right behind them at 0x142. The closing command sets the count back to the full 8
    // bytes, since the split left it at 6. Sizes here are exact, without the extra 8 bytes of the
    // sample loaders.
    EXPECT_EQ(run(end - 2, 4), (std::vector<Command>{{0x08000140, 2},
                                                     {0x04000000, 0x006000C6},
                                                     {0x08000142, 6},
                                                     {0x04000000, 0x00600000},
                                                     {0x08000000, 8}}));
    // 192 + 8 = 200 ends exactly at the line end, so there is no second piece.
    EXPECT_EQ(run(end - 8, 4), (std::vector<Command>{{0x08000140, 8}, {0x04000000, 0x006000C0}, {0x08000000, 8}}));
    // An address before the base is taken modulo the line.
    EXPECT_EQ(run(base - 8, 4), (std::vector<Command>{{0x08000140, 8}, {0x04000000, 0x006000C0}, {0x08000000, 8}}));
}

// ---- the console library's loaders --------------------------------------------------------

namespace {

constexpr uint32_t kBook = 0x80201200;

// Adds to lay_wave what a kind 0 wave needs: a codebook and the filter's two state buffers. The
// buffers are set here because the handler copies through the pointer at +0x18 and expects it to
// be valid already.
void lay_adpcm(GuestMachine& m, uint32_t length, bool looped, uint32_t start = 0, uint32_t end = 0,
               int32_t count = 0) {
    lay_wave(m, length, 0, looped, start, end, count);
    m.write_u32(kWave + 0x10, kBook);
    m.write_u32(kBook + 0x00, 2);  // order
    m.write_u32(kBook + 0x04, 4);  // predictors
    // The 32 bytes all differ and none is zero, so a short or shifted copy of the loop state shows
    // up.
    for (int i = 0; i < 32; ++i) {
        m.write_u8(kLoop + 0x0C + i, static_cast<uint8_t>(i + 1));
    }
    m.write_u32(kFilter + 0x14, 0x80202000);  // decoder state
    m.write_u32(kFilter + 0x18, 0x80202100);  // loop state
    m.write_u32(kFilter + 0x30, kCharSearch);
}

}  // namespace

TEST(SynthLibraryLoader, WaveTableOfKindZeroTrimsItsLengthAndCopiesTheLoopState) {
    GuestMachine m;
    lay_adpcm(m, 100, true, 16, 160, 3);
    set_wave(m, func_800DACE0);
    // Frames take nine bytes, so 100 is trimmed to 99 = 11 x 9. The trim is written back into the
    // wave record itself.
    EXPECT_EQ(m.read_u32(kWave + 0x04), 99u);
    EXPECT_EQ(m.read_u32(kFilter + 0x04), 0x800DB38Cu);
    // The codebook size in bytes, order x 16 x predictors = 128; the ADPCM pull puts it into its
    // first command as 0x80.
    EXPECT_EQ(m.read_u32(kFilter + 0x2C), 2u * 16u * 4u);
    EXPECT_EQ(m.read_u32(kFilter + 0x1C), 16u);
    EXPECT_EQ(m.read_u32(kFilter + 0x20), 160u);
    EXPECT_EQ(m.read_u32(kFilter + 0x24), 3u);
    EXPECT_EQ(m.read_bytes(0x80202100, 32), m.read_bytes(kLoop + 0x0C, 32));

    // Code 4 fetches the count from the bound wave's loop again, so a loop that was used up plays
    // its three repeats after a reset.
    m.write_u32(kFilter + 0x24, 0);
    m.set_args({kFilter, 4, 0});
    m.call(func_800DACE0);
    EXPECT_EQ(m.read_u32(kFilter + 0x24), 3u);
    EXPECT_EQ(m.read_u32(kFilter + 0x40), 1u);

    // lay_wave also restores the length the handler trimmed; kind 1 then leaves all 100 bytes
    // alone.
    lay_wave(m, 100, 1, false);
    set_wave(m, func_800DACE0);
    EXPECT_EQ(m.read_u32(kFilter + 0x04), 0x800DAEB4u);
    EXPECT_EQ(m.read_u32(kWave + 0x04), 100u);
    EXPECT_EQ(m.read_u32(kFilter + 0x1C), 0u);
}

TEST(SynthLibraryLoader, AdpcmRunDecodesWholeFramesAndClearsPastTheEnd) {
    GuestMachine m;
    lay_adpcm(m, 90, false);  // ten frames
    set_wave(m, func_800DACE0);
    // The raised flag turns up as the second byte of 0x01010000 and is cleared by the pull, so it
    // affects one decode.
    m.write_u32(kFilter + 0x40, 1);
    m.write_u8(kSamples, 18);  // the fetch of 18 bytes finds its count at the source
    const uint64_t saved_s0 = m.gpr(reg::s0);
    const auto cmds = pull(m, 32, 0x200);
    // 32 samples are two 9-byte frames: 18 + 8 is cut down to 24. The codebook address skips the
    // 8-byte header holding order and predictors. 0x02000040 asks for 64 bytes of output at 0x200.
    EXPECT_EQ(cmds, (std::vector<Command>{{0x0B000080, 0x00201208},
                                          {0x08000000, 24},
                                          {0x04000000, kSamples},
                                          {0x08000000, 0x02000040},
                                          {0x01010000, 0x00202000}}));
    // The samples start 32 bytes behind the requested 0x200. The tail clear below relies on the
    // same shift: 0x220 + 32 bytes for one frame = 0x240.
    EXPECT_EQ(m.read_u16(kOut), 0x220u);
    EXPECT_EQ(m.read_u32(kFilter + 0x38), 32u);
    EXPECT_EQ(m.read_u32(kFilter + 0x44), kSamples + 18);
    EXPECT_EQ(m.read_u32(kFilter + 0x40), 0u);
    EXPECT_EQ(static_cast<uint64_t>(m.gpr(reg::s0)), saved_s0);

    // One frame left: it is decoded, the other 16 samples are cleared.
    m.write_u32(kFilter + 0x44, kSamples + 81);
    // 90 - 81 leaves one 9-byte frame, so the fetch asks for 9. The end is judged from the source
    // pointer: the position still says 32 of 160 samples.
    m.write_u8(kSamples + 81, 9);
    const auto tail = pull(m, 32, 0x200);
    EXPECT_EQ(opcodes(tail), (std::vector<uint32_t>{0x0B, 0x08, 0x04, 0x08, 0x01, 0x02}));
    EXPECT_EQ(tail[3].second, 0x02000020u);
    EXPECT_EQ(tail[5], (Command{0x02000240, 32}));
    EXPECT_EQ(m.read_u32(kFilter + 0x3C), 0u);
}

TEST(SynthLibraryLoader, AdpcmRunEndingAtTheLoopEndIsNotLooped) {
    GuestMachine m;
    lay_adpcm(m, 900, true, 0, 32, -1);
    set_wave(m, func_800DACE0);
    m.write_u8(kSamples, 18);
    // The run covers samples 0 to 32 and stops on the loop end. One load and one decode are built,
    // and the position stays at 32 instead of going back to 0.
    const auto cmds = pull(m, 32, 0x200);
    EXPECT_EQ(opcodes(cmds), (std::vector<uint32_t>{0x0B, 0x08, 0x04, 0x08, 0x01}));
    EXPECT_EQ(m.read_u32(kFilter + 0x38), 32u);
}

TEST(SynthLibraryLoader, SixteenBitRunFetchesAndClearsPastTheEnd) {
    GuestMachine m;
    lay_wave(m, 100, 1, false);
    set_wave(m, func_800DACE0);
    m.write_u32(kFilter + 0x30, kCharSearch);
    // This pull counts its fetch in bytes, 40 x 2, where the game's fetched pull asks for the
    // number of samples.
    m.write_u8(kSamples, 80);  // the fetch asks for 80 bytes
    const auto cmds = pull(m, 40, 0x100);
    EXPECT_EQ(cmds, (std::vector<Command>{{0x08000100, 88}, {0x04000000, kSamples}}));
    EXPECT_EQ(m.read_u32(kFilter + 0x44), kSamples + 80);
    m.write_u8(kSamples + 80, 20);
    const auto tail = pull(m, 40, 0x100);
    // 100 - 80 leaves 20 bytes: 20 + 8 is cut down to 24, and the other 60 bytes are cleared from
    // 0x100 + 20 = 0x114.
    EXPECT_EQ(tail, (std::vector<Command>{{0x08000100, 24}, {0x04000000, kSamples + 80}, {0x02000114, 60}}));
    EXPECT_EQ(m.read_u32(kFilter + 0x38), 80u);
}
