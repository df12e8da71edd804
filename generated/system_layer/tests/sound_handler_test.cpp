// The sound driver's handlers on the audio thread (the music sequencer and the effect player),
// the effect starts, the pending table and the effect loader, with the synthesiser's voice
// calls recorded.
#include <gtest/gtest.h>

#include <cmath>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/asset_encoder.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;
using asset_encoder::Bytes;

namespace {

// The two players lie 0x1598 bytes apart, the size of one player block.
constexpr uint32_t kPlayer0 = 0x80107290, kPlayer1 = 0x80108828;
constexpr uint32_t kVoices1 = 0x8010EA48, kTable1 = 0x8010DB48;
constexpr uint32_t kEffectPlayer = 0x8010B358, kEffectVoices = 0x8010D888, kEffectTable = 0x8010C988;
constexpr uint32_t kGlobals = 0x80300000;
constexpr uint32_t kMusicQueue = 0x80104B10, kReplyQueue = 0x80104B48, kEffectQueue = 0x80104B80;
constexpr uint32_t kRequest = 0x80104BF0;
constexpr uint32_t kFilterHandler = 0x8007E784;  // a harmless translated routine, stood in
constexpr uint32_t kChannelIds = 0x80104C08, kWaitCounters = 0x800E28B0;
constexpr uint32_t kDummy = 0x801309F8;
// The constructor stores this at kGlobals + 0x1C, and release() computes its expected times from
// it.
constexpr uint32_t kNow = 1000;

// Voice records are 44 bytes long, so voice 1 of kEffectVoices is at 0x8010D8B4.
uint32_t voice_of(uint32_t voices, int v) { return voices + 44 * v; }
uint32_t synth_voice(int v) { return 0x80310000 + 0x100 * v; }

// An update posted to a voice's filter: its type, time, value and ramp.
struct Update {
    uint32_t filter;
    int16_t type;
    uint32_t time, value, ramp;
    // Lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered update fails the
    // test.
    bool operator==(const Update&) const = default;
};

class HandlerTest : public SystemTest {
protected:
    HandlerTest() {
        for (uint32_t f : {0x800D5390u, 0x800D55F0u, 0x800D56E0u, 0x800D5560u, 0x80079970u, 0x800D5110u, 0x800D5248u}) {
            stand_ins.set(f);
        }
        // Hands out a fresh 0x20-byte record per call, the first at 0x80330020 because the pointer
        // is advanced before use. Updates posted in one tick therefore don't overwrite each other.
        // The address is sign-extended, as a 64-bit register holds a 32-bit one.
        stand_ins.set(0x800D06B0, [this](uint8_t*, recomp_context* ctx) { ctx->gpr[reg::v0] = sx32(next_record += 0x20); });
        // Copies the fields out at once, so an update stays comparable even if the guest later
        // reuses its record.
        stand_ins.set(kFilterHandler, [this](uint8_t* rdram, recomp_context* ctx) {
            const uint32_t r = lo32(ctx->gpr[reg::a2]);
            EXPECT_EQ(ctx->gpr[reg::a1], 3);
            updates.push_back({lo32(ctx->gpr[reg::a0]), static_cast<int16_t>(mem_read_u16(rdram, guest_addr(r + 8))),
                               mem_read_u32(rdram, guest_addr(r + 4)), mem_read_u32(rdram, guest_addr(r + 12)),
                               mem_read_u32(rdram, guest_addr(r + 16))});
        });
        replace_routine("func_80029760", [](uint8_t*, recomp_context*) {});
        create_queue(m, kMusicQueue, 0x80104B28, 8);
        create_queue(m, kReplyQueue, 0x80104B60, 8);
        create_queue(m, kEffectQueue, 0x80104B28, 8);
        m.write_u32(kGlobals + 0x1C, kNow);
        for (int v = 0; v < 16; ++v) {
            m.write_u32(synth_voice(v) + 0x0C, 0x80320000 + 0x40 * v);
            m.write_u32(0x80320000 + 0x40 * v + 8, kFilterHandler);
        }
        m.write_u32(0x800E2850, 0);
        m.write_u32(0x800E2854, 0x100);
    }
    // Binds voice v of a voice array to its synthesiser voice.
    void link(uint32_t voices, int v) { m.write_u32(voice_of(voices, v) + 8, synth_voice(v)); }
    uint32_t filter(int v) const { return 0x80320000 + 0x40 * v; }
    // The release of voice v: volume to 0 over delay - 64 samples, then a stop after delay.
    std::vector<Update> release(int v, uint32_t delay) const {
        // For delay 320 the volume ramp starts at 1000 and lasts 256 samples, and the stop comes
        // at 1320, so the fade is over 64 samples before the voice stops.
        return {{filter(v), 11, kNow, 0, delay - 64}, {filter(v), 15, kNow + delay, 0, 0}};
    }
    size_t calls(uint32_t address) const { return stand_ins.calls_of(address).size(); }

    uint32_t next_record = 0x80330000;
    std::vector<Update> updates;
};

// ---- music ----

class MusicTest : public HandlerTest {
protected:
    // Fills player 1 by hand with four voices, a stream length of 1000 at +0x44C, an interval of
    // 20000 at +0x1574, a volume of 0x4000 at +0x1578 and the playing state 1 at +0x450. The
    // voices stay unlinked, so a test that needs a sounding voice calls link() and sets its active
    // byte at +0x27.
    MusicTest() {
        m.write_u32(kPlayer1 + 0x14, kGlobals);
        m.write_u32(kPlayer1 + 0x438, kTable1);
        m.write_u32(kPlayer1 + 0x43C, kVoices1);
        m.write_u32(kPlayer1 + 0x440, 4);
        m.write_u32(kPlayer1 + 0x44C, 1000);
        m.write_u32(kPlayer1 + 0x1574, 20000);
        m.write_u16(kPlayer1 + 0x1578, 0x4000);
        m.write_u8(kPlayer1 + 0x450, 1);
    }
    // Packs the events as literal runs, points the player at them and prepares the unpacking state
    // at +0x454. Call it before the first tick, which reads its events through that state. A test
    // that changes stream fields afterwards does so to override what was set here.
    void stream(const Bytes& events) {
        m.write_bytes(0x80200000, asset_encoder::literal_runs(events));
        m.write_u32(kPlayer1 + 0x444, 0x80200000);
        m.set_args({0x80200000, kPlayer1 + 0x454});
        m.call(func_80079660);
        m.set_args({kPlayer1});
        m.call(func_80079B0C);
    }
    // Runs the sequencer handler once and returns its result, the interval at +0x1574 of the
    // player that was served. A tempo event in the same tick already shows in it.
    uint32_t tick(uint32_t player = kPlayer1) {
        m.set_args({player});
        m.call(func_8007B124);
        return m.v0();
    }
    // Counts unpacked event bytes read so far, which shows how many voice slots took an event.
    uint32_t consumed() { return m.read_u32(kPlayer1 + 0x1568); }
};

// The low seven bits of a delay byte count the voice slots to skip after it, across tick
// boundaries. 0x83 read by voice 1 skips voices 2 and 3 and then voice 0 of the next tick. That
// tick reads three bytes, so the total goes from 2 to 5.
TEST_F(MusicTest, DelaysCoverTheFollowingVoiceSlots) {
    stream({0x80, 0x83, 0x00, 0x00, 0x00, 0x00});
    tick();  // voice 0: 0x80 (no wait); voice 1: 0x83; voices 2 and 3 wait
    EXPECT_EQ(consumed(), 2u);
    EXPECT_EQ(m.read_u8(kPlayer1 + 0x1582), 1u);
    tick();  // voice 0 waits; voices 1 to 3 read
    EXPECT_EQ(consumed(), 5u);
    EXPECT_EQ(m.read_u8(kPlayer1 + 0x1594), 1u);  // started
}

TEST_F(MusicTest, ANoteOnAnActiveVoiceReleasesTheOldNoteFirst) {
    link(kVoices1, 0);
    // Marks voice 0 as sounding; without it the new note would have nothing to release.
    m.write_u8(voice_of(kVoices1, 0) + 0x27, 1);
    stream({0x22, 64, 0x80, 0x80, 0x80});
    tick();
    EXPECT_EQ(updates, release(0, 320));
    // The synthesiser voice carries the same 320 samples that the release takes until its stop.
    EXPECT_EQ(m.read_u32(synth_voice(0) + 0xD8), 320u);
    ASSERT_EQ(calls(0x800D55F0), 1u);
    EXPECT_EQ(m.read_u16(voice_of(kVoices1, 0) + 0x24), 0x2000u);  // 0x4000 x sqrt(64) / 16
    EXPECT_EQ(calls(0x80079970), 0u);  // the start carries the volume
    EXPECT_EQ(m.read_u8(voice_of(kVoices1, 0) + 0x27), 1u);
}

TEST_F(MusicTest, AnIdleVoiceKeepsItsNewValuesWithoutPosting) {
    // The period is low byte first, so 0x00, 0x50 is 0x5000. Velocity 0 counted as 1 gives 0x4000
    // x 1 / 16 = 0x400, not silence.
    stream({0x60, 0x00, 0x50, 0, 0x80, 0x80, 0x80});  // period 0x5000: octave 1, velocity 0 (counts as 1)
    tick();
    EXPECT_EQ(m.read_u16(voice_of(kVoices1, 0) + 0x28), 1u);
    EXPECT_EQ(m.read_u16(voice_of(kVoices1, 0) + 0x24), 0x4000u / 16);
    EXPECT_EQ(stand_ins.calls().size(), 0u + calls(0x800D06B0));  // only the converter's own work
    EXPECT_EQ(calls(0x800D56E0) + calls(0x80079970) + calls(0x800D55F0), 0u);
    EXPECT_TRUE(updates.empty());
}

TEST_F(MusicTest, PlainUpdatesOnAnActiveVoiceAndTempo) {
    link(kVoices1, 0);
    m.write_u8(voice_of(kVoices1, 0) + 0x27, 1);
    // The first eight bytes are one tick: 0x31 with its four data bytes for voice 0, then an empty
    // event for each of voices 1 to 3. The other six are the next tick, in which voice 0 carries
    // the tempo 0.
    stream({0x31, 100, 0x80, 0x40, 250, 0x80, 0x80, 0x80, 0x01, 0x40, 0, 0x80, 0x80, 0x80});
    EXPECT_EQ(tick(), 10000u);  // tempo 250
    ASSERT_EQ(calls(0x80079970), 1u);
    EXPECT_EQ(stand_ins.calls_of(0x80079970).at(0).a3, 1u);  // 1 µs without an offset
    ASSERT_EQ(calls(0x800D5560), 1u);
    EXPECT_EQ(stand_ins.calls_of(0x800D5560).at(0).a2, 0x40u);
    EXPECT_EQ(tick(), 10000u);  // tempo 0 is ignored
}

TEST_F(MusicTest, StreamEndsLoopOrLeaveNotesSounding) {
    link(kVoices1, 1);
    m.write_u8(voice_of(kVoices1, 1) + 0x27, 1);
    m.write_u16(voice_of(kVoices1, 1) + 0x14, 7);
    stream({0x80, 0x80, 0x80, 0x80});
    // Equals the length at +0x44C, so the next tick is at the end without playing 1000 bytes. With
    // no loop flag the player goes to state 0 and voice 1 is left alone.
    m.write_u32(kPlayer1 + 0x1568, 1000);
    tick();
    EXPECT_EQ(m.read_u8(kPlayer1 + 0x450), 0u);
    EXPECT_EQ(calls(0x800D5390), 0u);

    m.write_u8(kPlayer1 + 0x450, 1);
    m.write_u8(kPlayer1 + 0x158A, 1);
    m.write_u32(kPlayer1 + 0x448, 0x80200000);
    // Differs from the loop address at +0x448, so finding 0x80200000 here after the tick proves
    // that the player took it from there.
    m.write_u32(kPlayer1 + 0x444, 0x80250000);
    tick();
    EXPECT_EQ(calls(0x800D5390), 1u);
    EXPECT_EQ(m.read_u8(voice_of(kVoices1, 1) + 0x27), 0u);
    EXPECT_EQ(m.read_u16(voice_of(kVoices1, 1) + 0x14), 0u);
    EXPECT_EQ(m.read_u32(kPlayer1 + 0x444), 0x80200000u);
    EXPECT_EQ(consumed(), 0u);  // rewound, nothing read
}

// A request holds its type at +0 and the target player at +4. Type 0 stops that player and type 1
// resumes it, whichever player's call takes the message from the shared queue.
TEST_F(MusicTest, RequestsActOnTheNamedPlayer) {
    m.write_u32(kPlayer0 + 0x1574, 12345);
    m.write_u32(kPlayer0 + 0x43C, 0x8010C6C8);
    m.write_u32(kPlayer0 + 0x440, 2);
    m.write_u8(0x8010C6C8 + 0x27, 1);
    stream({0x80, 0x80, 0x80, 0x80});
    m.write_u16(kRequest, 0);
    m.write_u32(kRequest + 4, kPlayer0);
    post(m, kMusicQueue, kRequest);
    // 12345 is player 0's interval, so the call went on with the named player. Player 1 has read
    // nothing from its stream.
    EXPECT_EQ(tick(kPlayer1), 12345u);  // a stop for player 0 served by player 1's call
    EXPECT_EQ(m.read_u8(kPlayer0 + 0x450), 3u);
    EXPECT_EQ(m.read_u8(0x8010C6C8 + 0x27), 0u);
    EXPECT_EQ(queued(m, kReplyQueue), 1u);
    EXPECT_EQ(consumed(), 0u);

    m.write_u16(kRequest, 1);
    m.write_u32(kRequest + 4, kPlayer1);
    m.write_u8(kPlayer1 + 0x450, 3);
    post(m, kMusicQueue, kRequest);
    tick();
    EXPECT_EQ(m.read_u8(kPlayer1 + 0x450), 1u);
    EXPECT_EQ(m.read_u16(kRequest), 0u);
    EXPECT_EQ(consumed(), 4u);  // played on in the same call

    // The statement runs in a child process, so the exit and the changed request do not affect
    // this test's own memory. Exit code 71 and the matching error text are both required.
    EXPECT_EXIT(
        {
            m.write_u16(kRequest, 2);
            post(m, kMusicQueue, kRequest);
            tick();
        },
        ::testing::ExitedWithCode(71), "\"symbol\":\"func_8007B124\".*unknown-sound-request-type");
}

// ---- effects ----

class EffectTest : public HandlerTest {
protected:
    static constexpr uint32_t kBank = 0x80250000, kEntries = 0x80250100, kSounds = 0x80251000;
    // The voice setup call comes before the writes to the player block, so the values stored here
    // stand whatever that call leaves there. Channel ids start as 255, meaning free, and priority
    // 0 also marks a free channel.
    EffectTest() {
        m.write_u32(guest_globals::kSynthGlobals, kGlobals);
        m.set_args({kEffectPlayer, 0, 16});
        m.call(func_8007BDCC);
        m.write_u32(kEffectPlayer + 0x88, 1);
        m.write_u32(kEffectPlayer + 0x350, kSounds);
        m.write_u32(kBank, kEntries);
        m.write_u32(guest_globals::kCurrentEffectBank, kBank);
        m.write_u32(0x800E2860, 16000);
        for (int c = 0; c < 8; ++c) m.write_u8(kChannelIds + c, 255);
        // Sixteen pending entries of 12 bytes have their countdown at +10; 32000 marks an empty
        // one.
        for (int k = 0; k < 16; ++k) m.write_u16(0x80104C10 + 12 * k + 10, 32000);
        for (int v = 0; v < 16; ++v) link(kEffectVoices, v);
        // The start and length tables follow 80 wave entries of 20 bytes: 80 x 20 = 0x640, and 80
        // words later comes 0x780.
        for (int i = 0; i < 4; ++i) {  // sample slots: start and length tables
            m.write_u32(kEffectTable + 0x640 + 4 * i, 0x80280000 + 0x10000 * i);
            m.write_u32(kEffectTable + 0x780 + 4 * i, 0x4000);
        }
    }
    // Sound s: a stream of `events` (laid at 0x80260000 + 0x1000 s) with instrument map {0, 1, ...}.
    void sound(int s, const Bytes& events) {
        const uint32_t record = kSounds + 0x100 + 0x40 * s, stream = 0x80260000 + 0x1000 * s;
        m.write_u32(kSounds + 4 * s, record);
        m.write_u32(record, stream);
        m.write_u32(record + 4, static_cast<uint32_t>(events.size()));
        // The map is the identity, so an instrument number in the events is also the sample slot.
        for (int k = 0; k < 8; ++k) m.write_u8(record + 0x10 + k, static_cast<uint8_t>(k));
        m.write_bytes(stream, events);
    }
    // Effect e: base priority and its sub-sounds.
    void effect(int e, uint8_t priority, const Bytes& sounds) {
        // An entry is 11 bytes: three of header and room for eight sub-sounds. A ninth would
        // overwrite the first byte of the next entry.
        const uint32_t entry = kEntries + 11 * e;
        m.write_u8(entry + 1, static_cast<uint8_t>(sounds.size()));
        m.write_u8(entry + 2, priority);
        for (size_t j = 0; j < sounds.size(); ++j) m.write_u8(entry + 3 + j, sounds[j]);
    }
    // Returns the handle in v0: the address of the first channel taken, or kDummy when the start
    // is refused. A level of 0 leaves the volume to the stream.
    uint32_t start(int e, uint8_t level = 0) {
        m.set_args({kEffectPlayer, kBank, static_cast<uint32_t>(e), level});
        m.call(func_8007CFA0);
        return m.v0();
    }
    uint32_t tick() {
        m.set_args({kEffectPlayer});
        m.call(func_8007D620);
        return m.v0();
    }
    // Channel records are 36 bytes long; the word at +0 points to the control block and the one at
    // +8 is the read position.
    static uint32_t channel(int c) { return kEffectPlayer + 0x110 + 36 * c; }
    uint32_t priority(int c) { return m.read_u32(kEffectPlayer + 0x20 + 4 * c); }
};

TEST_F(EffectTest, AnEndedStreamFreesItsChannelAndItsVoicesAreSilencedNextTick) {
    // One byte for two voice slots: slot 0 starts its note and slot 1 finds the stream ended. The
    // channel is freed at once, but the bytes at +0x354 and +0x355 ask the next tick to silence
    // its voices.
    sound(0, {0x02});
    effect(4, 10, {0});
    EXPECT_EQ(start(4), channel(0));
    EXPECT_EQ(m.read_u8(kChannelIds), 4u);
    EXPECT_EQ(tick(), 16000u);
    // The new effect's kill requests (2) silence both voices first, keeping the channel id.
    EXPECT_EQ(m.read_u8(kChannelIds), 255u);  // slot 1 met the end in the same tick
    EXPECT_EQ(priority(0), 0u);
    EXPECT_EQ(m.read_u8(kEffectVoices + 0x27), 1u);  // voice 0 sounds its note
    EXPECT_EQ(m.read_u8(kEffectPlayer + 0x354), 1u);
    EXPECT_EQ(m.read_u8(kEffectPlayer + 0x355), 1u);
    // Drops the records of the first tick, so the comparisons below cover the silencing alone.
    updates.clear();
    stand_ins.forget_calls();
    tick();
    // Voice 0 is released and stopped; voice 1, never started, is started silently first.
    std::vector<Update> both = release(0, 576);
    const auto second = release(1, 576);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(updates, both);
    ASSERT_EQ(calls(0x800D55F0), 1u);
    EXPECT_EQ(stand_ins.calls_of(0x800D55F0).at(0).a1, kEffectVoices + 44);
    EXPECT_EQ(stand_ins.calls_of(0x800D55F0).at(0).a3, 0u);  // pitch 0.0
    EXPECT_EQ(calls(0x800D5390), 2u);
    EXPECT_EQ(m.read_u8(kEffectVoices + 0x27), 0u);
}

TEST_F(EffectTest, LoopMarkersHoldWhileTheControlStateIsOne) {
    // marker 1, a delay, marker 2, then the end.
    sound(0, {0x01, 0x20, 0x01, 0x80, 0x01, 0x20, 0x02, 0x80});
    effect(1, 10, {0});
    const uint32_t handle = start(1);
    m.write_u8(handle + 4, 1);  // the control block's state
    for (int k = 0; k < 6; ++k) tick();
    EXPECT_NE(priority(0), 0u);  // still looping
    // The saved loop position is the byte after the three-byte marker 1, so a repeat doesn't read
    // that marker again.
    EXPECT_EQ(m.read_u32(channel(0) + 0x10), 0x80260003u);
    m.write_u8(handle + 4, 0);
    // With state 0, marker 2 no longer jumps back, and the stream runs to its end within these
    // ticks.
    for (int k = 0; k < 6; ++k) tick();
    EXPECT_EQ(priority(0), 0u);  // ran to its end
}

TEST_F(EffectTest, OffsetsAndWholeSampleStarts) {
    sound(0, {0x0E, 1, 2, 0x80, 0x02, 0x80});  // instrument 1, offset 2, start; later a plain start
    effect(2, 10, {0});
    start(2);
    tick();
    const uint32_t wave = m.read_u32(kEffectVoices + 0x1C);
    EXPECT_EQ(wave, kEffectTable + 20);
    // Offset 2 moves the start by 2 x 256 = 512 bytes and shortens the length by the same amount,
    // so the end of the sample stays put.
    EXPECT_EQ(m.read_u32(wave), 0x80290000u + 512);
    EXPECT_EQ(m.read_u32(wave + 4), 0x4000u - 512);
    EXPECT_EQ(stand_ins.calls_of(0x800D55F0).back().a2, kEffectTable + 20);  // after the two silent starts
    tick();
    tick();
    // The offset was written into the wave entry itself, so a plain start has to restore the start
    // and length; otherwise it would begin 512 bytes in.
    EXPECT_EQ(m.read_u32(wave), 0x80290000u);  // back to the whole sample
    EXPECT_EQ(m.read_u32(wave + 4), 0x4000u);
}

TEST_F(EffectTest, LevelsReplaceTheStreamVolume) {
    m.set_args({0x7FFF});
    m.call(func_80079BD4);
    sound(0, {0x20, 9, 0x80});
    effect(3, 10, {0});
    start(3, 64);
    m.write_u8(kEffectVoices + 0x27, 1);
    // The start left a silence request for this voice. Clearing it lets the tick update the volume
    // of a sounding voice instead of releasing it first.
    m.write_u8(kEffectPlayer + 0x354, 0);  // keep the voice sounding
    tick();
    // 0x7FFF x sqrt(64) / 16 is 16383 after truncation; velocity 9 would have given 6143.
    EXPECT_EQ(m.read_u16(kEffectVoices + 0x24), 16383u);  // level 64, not velocity 9
    ASSERT_GE(calls(0x80079970), 1u);
    for (const auto& c : stand_ins.calls_of(0x80079970)) {
        EXPECT_EQ(c.a2, 16383u);
        EXPECT_EQ(c.a3, 500u);
    }
}

TEST_F(EffectTest, RepeatedStartsRestartAndSubSoundsShareOneControlBlock) {
    sound(0, {0x80, 0x80});
    sound(1, {0x80, 0x80});
    sound(2, {0x80, 0x80});
    effect(5, 3, {0, 1, 2});
    m.write_u32(0x800E28C0, 100);  // audio frame counter
    const uint32_t handle = start(5);
    EXPECT_EQ(handle, channel(0));
    for (int c = 0; c < 3; ++c) {
        // Later sub-sounds get one less priority and an older frame stamp: 3, 2, 1 and 100, 99,
        // 98. Under pressure they are therefore the first of the group to be stolen.
        EXPECT_EQ(priority(c), 3u - c) << c;
        EXPECT_EQ(m.read_u32(channel(c)), channel(0) + 4) << c;
        EXPECT_EQ(m.read_u32(kEffectPlayer + 0x60 + 4 * c), 100u - c) << c;
    }
    // Writing through the handle and reading through channel 2's pointer shows that the group has
    // one control block.
    m.write_u8(handle + 4, 1);
    EXPECT_EQ(m.read_u8(m.read_u32(channel(2))), 1u);
    // Again: the same handle, its channels marked for a restart, no new channel.
    EXPECT_EQ(start(5), handle);
    EXPECT_EQ(m.read_u8(channel(1) + 0x14), 1u);
    EXPECT_EQ(priority(3), 0u);
    // Puts the position one byte into sound 1's stream. The restart must bring it back to
    // 0x80261000 before two events advance it to +2.
    m.write_u32(channel(1) + 8, 0x80261001);
    tick();
    EXPECT_EQ(m.read_u32(channel(1) + 8), 0x80261000u + 2);  // rewound, then both slots read
    EXPECT_EQ(m.read_u8(channel(1) + 0x14), 0u);
}

TEST_F(EffectTest, BusyChannelsAreStolenFromTheOldestThroughPriority240) {
    sound(0, {0x80, 0x80});
    for (int c = 0; c < 8; ++c) {
        m.write_u32(kEffectPlayer + 0x20 + 4 * c, 10);
        // Channel 5 has stamp 3 against 50 to 57 for the others, so it is the oldest. The new
        // effect takes it although its priority 5 is below the 10 held there.
        m.write_u32(kEffectPlayer + 0x60 + 4 * c, c == 5 ? 3 : 50 + c);
        m.write_u32(channel(c) + 8, 0x80260000);
    }
    effect(6, 5, {0});
    EXPECT_EQ(start(6), channel(5));
    EXPECT_EQ(priority(5), 5u);
    m.set_args({kEffectPlayer, 4});
    m.call(func_8007CE78);
    EXPECT_EQ(m.v0(), 255u);  // nothing at or below 4 to steal
    // Refusals: no bank loaded, music player 2 playing.
    m.write_u32(guest_globals::kCurrentEffectBank, 0);
    m.set_args({kEffectPlayer, kBank, 6});
    m.call(func_8007D45C);
    EXPECT_EQ(m.v0(), kDummy);
    // This is the state byte at +0x450 of the player block that follows kPlayer1, at 0x80109DC0.
    m.write_u8(0x8010A210, 1);
    EXPECT_EQ(start(6), kDummy);
}

TEST_F(EffectTest, PendingEffectsStartWhenDueAndAFullTableDropsTheNewOne) {
    sound(0, {0x80, 0x80});
    effect(7, 10, {0});
    for (int16_t countdown : {1, 0, -3}) {
        // Narrowing to 16 bits first passes -3 as 0xFFFD, the halfword the countdown field holds;
        // it counts as due, like 0 and 1.
        m.set_args({kEffectPlayer, kBank, 7, static_cast<uint32_t>(static_cast<uint16_t>(countdown))});
        m.call(func_8007D554);
        tick();
        EXPECT_EQ(m.read_u8(kChannelIds), 7u) << countdown;
        EXPECT_EQ(m.read_u16(0x80104C10 + 10), 32000u);
        // Frees channel 0 by hand, so the next countdown starts from the same place and is checked
        // on the same id.
        m.write_u8(kChannelIds, 255);
        m.write_u32(kEffectPlayer + 0x20, 0);
    }
    for (int k = 0; k < 16; ++k) {
        m.set_args({kEffectPlayer, kBank, static_cast<uint32_t>(k), 500});
        m.call(func_8007D554);
    }
    // Taken after the table is full, so the comparison covers the seventeenth request alone: it
    // must not change one byte.
    m.snapshot();
    m.set_args({kEffectPlayer, kBank, 99, 500});
    m.call(func_8007D554);
    EXPECT_TRUE(m.changed_bytes().empty());
}

TEST_F(EffectTest, StopAllFreesEveryChannelAndResumes) {
    sound(0, {0x80, 0x80});
    effect(1, 10, {0});
    start(1);
    m.write_u8(kEffectVoices + 0x27, 1);
    replace_routine("func_8007ACFC", [](uint8_t*, recomp_context*) {});
    // Both replies are queued beforehand because no audio thread runs here to answer the stop and
    // the resume.
    post(m, kReplyQueue, 0);  // the stop's reply
    post(m, kReplyQueue, 0);  // the resume's reply
    m.write_u32(kEffectPlayer + 0x88, 3);
    m.set_args({kEffectPlayer});
    m.call(func_8007CD44);
    EXPECT_EQ(priority(0), 0u);
    EXPECT_EQ(m.read_u8(kChannelIds), 255u);
    EXPECT_EQ(m.read_u8(kEffectVoices + 0x27), 0u);
    // The last of the 16 voices also gets a silence request, not just those of the channel in use.
    EXPECT_EQ(m.read_u8(kEffectPlayer + 0x354 + 15), 1u);
    const auto jams = os_calls::of("osJamMesg");
    ASSERT_EQ(jams.size(), 2u);
    EXPECT_EQ(jams[0].a0, kEffectQueue);
}

TEST_F(EffectTest, UnknownRequestsEndTheRun) {
    EXPECT_EXIT(
        {
            m.write_u16(0x80104BF8, 7);
            m.write_u32(0x80104BF8 + 4, kEffectPlayer);
            post(m, kEffectQueue, 0x80104BF8);
            tick();
        },
        ::testing::ExitedWithCode(71), "\"symbol\":\"func_8007D620\".*unknown-sound-request-type");
}

// ---- effect loading ----

class EffectLoadTest : public EffectTest {
protected:
    EffectLoadTest() {
        create_queue(m, 0x800FAB80, 0x800FAB98, 8);
        m.set_args({kEffectPlayer, 1, 16});
        m.call(func_8007BDCC);
        // Written after the setup call, and 0x400 bytes above the cursor at 0x80200000, so the
        // first sound doesn't run into its own record table.
        m.write_u32(kEffectPlayer + 0x350, 0x80200400);
    }
    // A sound image: header, instrument records (little-endian), stream bytes.
    static Bytes sound_image(const std::vector<std::array<uint32_t, 5>>& instruments, const Bytes& events) {
        // The header is 14 bytes and an instrument record 16, so one instrument with three event
        // bytes gives an image of 33 bytes. Three words and two halfwords make up a record, the
        // last halfword being the sample number.
        Bytes s = {0, 0, 0, 0, 2, static_cast<uint8_t>(instruments.size())};
        const uint32_t length = static_cast<uint32_t>(events.size());
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<uint8_t>(length >> (8 * k)));
        for (int k = 0; k < 4; ++k) s.push_back(0);
        for (const auto& r : instruments) {
            for (int w = 0; w < 3; ++w) {
                for (int k = 0; k < 4; ++k) s.push_back(static_cast<uint8_t>(r[w] >> (8 * k)));
            }
            for (int w = 3; w < 5; ++w) {
                s.push_back(static_cast<uint8_t>(r[w]));
                s.push_back(static_cast<uint8_t>(r[w] >> 8));
            }
        }
        s.insert(s.end(), events.begin(), events.end());
        return s;
    }
    // The image always goes to the same address, so a second load replaces the first. The result
    // is the next free address, which can be passed on as the cursor for another sound.
    uint32_t load(const Bytes& image, uint32_t cursor) {
        m.write_bytes(0x80000400, image);
        m.set_args({kEffectPlayer, 0x80000400, cursor, 3});
        m.call(func_8007C1BC);
        return m.v0();
    }
    asset_encoder::Cartridge cartridge;
};

TEST_F(EffectLoadTest, SoundsAreLaidOnceAndShareTheirSamples) {
    Bytes samples(400);
    // Neighbouring values differ: source byte 300 is 52 and byte 99 is 181, so the sample's own
    // tail can't pass for mirrored padding.
    for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<uint8_t>(k * 7);
    cartridge.lay(0x1DC6C0, asset_encoder::rom_archive({asset_encoder::pack("D", samples)}));
    cartridge.set_rom_view();
    // 8-bit looping sample 0 with loop 100-300, mirrored padding.
    const Bytes first = sound_image({{{300, 100, 300, 4 | 8, 0}}}, {0x02, 0x80, 0x02});
    const uint32_t after = load(first, 0x80200000);
    EXPECT_EQ(m.read_u32(0x80200400), 0x80200000u);  // sound-record table entry 0
    EXPECT_EQ(m.read_u32(0x80200000), 0x80200020u);  // its stream
    EXPECT_EQ(m.read_u32(0x80200004), 3u);
    EXPECT_EQ(m.read_bytes(0x80200020, 3), (Bytes{0x02, 0x80, 0x02}));
    // The record takes 0x20 bytes and the stream three, and the next multiple of 16 after
    // 0x80200023 is 0x80200030.
    const uint32_t sample = 0x80200030;
    EXPECT_EQ(m.read_u32(kEffectTable), sample);
    EXPECT_EQ(m.read_u32(kEffectTable + 4), 300u);
    EXPECT_EQ(m.read_u8(kEffectTable + 8), 2u);
    EXPECT_EQ(m.read_u8(kEffectTable + 9), 1u);
    // The 16 padding bytes run backwards from just before the loop start: 300 pairs with 99 and
    // 315 with 84.
    EXPECT_EQ(m.read_u8(sample + 300), m.read_u8(sample + 99));
    EXPECT_EQ(m.read_u8(sample + 315), m.read_u8(sample + 84));
    EXPECT_EQ(m.read_u32(kEffectTable + 0xC), kEffectTable + 0xB40);
    // Sample end plus 16 bytes of padding, rounded up to 16: 0x8020015C becomes 0x80200170.
    EXPECT_EQ(after, (sample + 300 + 31) & ~15u);
    // A second sound naming the same sample shares slot 0.
    load(sound_image({{{300, 0, 0, 0, 0}}}, {0x80}), after);
    // The sample count stays at 1 while the sound count at +0x84 goes to 2, and the new record
    // maps its instrument to slot 0.
    EXPECT_EQ(m.read_u32(kEffectPlayer + 0x80), 1u);
    EXPECT_EQ(m.read_u8(after + 0x10), 0u);
    EXPECT_EQ(m.read_u32(kEffectPlayer + 0x84), 2u);
}

TEST_F(EffectLoadTest, SoundsThatCannotFitAreRefusedBeforeAnyWrite) {
    // Each case changes one limit: the map at +0x10 has 16 bytes before the stream at +0x20, so 17
    // instruments are one too many. `slots_used` presets the sample count, and `phase` must appear
    // in the error text.
    struct Case {
        const char* label;
        Bytes image;
        uint32_t cursor, slots_used;
        const char* phase;
    } cases[] = {
        {"instruments reaching the stream", sound_image(std::vector<std::array<uint32_t, 5>>(17, {{1, 0, 0, 0, 0}}), {0x80}),
         0x80200000, 0, "effect-sound-instruments-reach-stream"},
        {"sample 255 above the base", sound_image({{{1, 0, 0, 0, 255}}}, {0x80}), 0x80200000, 0,
         "effect-sample-number-beyond-slot-map"},
        {"an 81st sample", sound_image({{{1, 0, 0, 0, 3}}}, {0x80}), 0x80200000, 80, "effect-bank-more-than-80-samples"},
        {"past the audio heap", sound_image({{{0x1000, 0, 0, 0, 3}}}, {0x80}), 0x803B4000, 0, "effect-bank-past-audio-heap"},
    };
    for (const Case& c : cases) {
        // Each load ends its own child process, so the preset count of 80 does not carry over into
        // the next case.
        EXPECT_EXIT(
            {
                m.write_u32(kEffectPlayer + 0x80, c.slots_used);
                load(c.image, c.cursor);
            },
            ::testing::ExitedWithCode(71), std::string("\"symbol\":\"func_8007C1BC\".*") + c.phase)
            << c.label;
    }
}

}  // namespace
