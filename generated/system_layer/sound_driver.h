// The game's sound driver as its routine families share it: the players' records, the request
// queues, the driver's globals and the small steps that the music and effect handlers both take.
#pragma once

#include <cstdint>

#include "generated/guest_globals.h"
#include "runtime/recomp.h"

namespace system_layer::sound {

using guest_globals::kEffectPlayer;
using guest_globals::kSynthGlobals;

// ---- players ----
inline constexpr uint32_t kEffectInstruments = 0x8010C988;
inline constexpr uint32_t kEffectVoices = 0x8010D888;
inline constexpr uint32_t kMusicInstruments0 = 0x8010B7C8, kMusicVoices0 = 0x8010C6C8;
inline constexpr uint32_t kMusicInstruments1 = 0x8010DB48, kMusicVoices1 = 0x8010EA48;
inline constexpr uint32_t kMusicInstruments2 = 0x8010ED08;
inline constexpr uint32_t kMusicHandler = 0x8007B124;
inline constexpr uint32_t kEffectHandler = 0x8007D620;

// ---- synthesiser ----
inline constexpr uint32_t kSynthRecord = 0x80104F08;  // its address is kept in guest_globals::kSynthGlobals
inline constexpr int16_t kSynthSampleTime = 0x1C;  // globals: current sample time
inline constexpr int16_t kVoiceDelay = 0xD8;       // physical voice: delay of later updates
inline constexpr int16_t kVoiceFilter = 0x0C;      // physical voice: its first filter
inline constexpr int16_t kFilterHandler = 0x08;    // filter: parameter function

// ---- request queues ----
inline constexpr uint32_t kMusicRequestQueue = 0x80104B10, kMusicRequestSlots = 0x80104B28;
inline constexpr uint32_t kSoundReplyQueue = 0x80104B48, kSoundReplySlots = 0x80104B60;
inline constexpr uint32_t kEffectRequestQueue = 0x80104B80;
inline constexpr uint32_t kSpareSoundQueue = 0x80104BB8;

// ---- driver globals ----
inline constexpr uint32_t kAudioFrameCounter = 0x800E28C0;
inline constexpr uint32_t kAudioOutputRate = 0x800E28E0;
inline constexpr uint32_t kEffectVolumeTable = 0x80104910;  // 256 halfwords
inline constexpr uint32_t kPeriodOctaveBases = 0x800E2850;  // 4 words
inline constexpr uint32_t kEffectTickInterval = 0x800E2860;
inline constexpr uint32_t kEffectWaitCounters = 0x800E28B0;  // byte per channel
inline constexpr uint32_t kEffectChannelCursor = 0x800E28B8;
inline constexpr uint32_t kEffectChannelIds = 0x80104C08;  // byte per channel
inline constexpr uint32_t kPendingEffects = 0x80104C10;    // 16 x 12 bytes
inline constexpr uint32_t kBankBaseSample = 0x800E2868;    // halfword
inline constexpr uint32_t kSongStaging = 0x80000400;
inline constexpr uint32_t kEffectBankA = 0x800E2828, kEffectBankB = 0x800E2838;
inline constexpr uint32_t kAudioHeapEnd = 0x803B5000;
inline constexpr uint32_t kEffectDummyHandle = 0x801309F8;

// ---- MusicPlayer ----
namespace mp {
inline constexpr int16_t kLink = 0x000, kClientData = 0x004, kHandler = 0x008, kCallTime = 0x00C;
inline constexpr int16_t kSynth = 0x014;
inline constexpr int16_t kRecords = 0x018;  // 64 native instrument records of 16 bytes
inline constexpr int16_t kHeader = 0x418;   // native song header
inline constexpr int16_t kVoiceCountByte = 0x41C, kInstrumentCount = 0x41D, kEventLength = 0x420;
inline constexpr int16_t kVoiceInstrument = 0x428;  // byte per voice
inline constexpr int16_t kInstruments = 0x438, kVoices = 0x43C, kVoiceCount = 0x440;
inline constexpr int16_t kSource = 0x444, kLoopSource = 0x448, kStreamLength = 0x44C;
inline constexpr int16_t kState = 0x450;
inline constexpr int16_t kDecoder = 0x454;
inline constexpr int16_t kRing = 0x1464, kReadPos = 0x1564, kWritePos = 0x1566, kConsumed = 0x1568;
inline constexpr int16_t kPending = 0x156C, kLoadDelay = 0x156D, kNextInstrument = 0x156E;
inline constexpr int16_t kAreaCursor = 0x1570, kInterval = 0x1574, kVolume = 0x1578, kFadeState = 0x157A;
inline constexpr int16_t kTrack = 0x157C, kQueuedTrack = 0x157E, kReady = 0x1580, kCleared = 0x1581;
inline constexpr int16_t kWait = 0x1582, kVolumeRequest = 0x1583, kFadeStep = 0x1584, kFadeVolume = 0x1586;
inline constexpr int16_t kPanRequest = 0x1588, kPanValue = 0x1589, kLoopFlag = 0x158A;
inline constexpr int16_t kAreaStart = 0x158C, kStagingWord = 0x1590, kStarted = 0x1594, kStopMark = 0x1595;
}  // namespace mp

// ---- PlayerVoice (44 bytes) ----
namespace pv {
inline constexpr int16_t kSize = 44;
inline constexpr int16_t kLink = 0x08, kState = 0x14;
inline constexpr int16_t kWave = 0x1C, kPitch = 0x20, kVolume = 0x24, kPan = 0x26, kActive = 0x27;
inline constexpr int16_t kVelocity = 0x28;
}  // namespace pv

// ---- InstrumentTable ----
namespace it {
inline constexpr int16_t kWaveSize = 20;
inline constexpr int16_t kStarts = 0x640, kLengths = 0x780, kLoopStarts = 0x8C0, kLoopEnds = 0xA00;
inline constexpr int16_t kLoops = 0xB40;  // 12 bytes each
inline constexpr int kSlots = 80;
}  // namespace it

// ---- EffectPlayer ----
namespace ep {
inline constexpr int16_t kSynth = 0x14, kInstruments = 0x18, kVoices = 0x1C;
inline constexpr int16_t kPriorities = 0x20, kStamps = 0x60, kSlotsUsed = 0x80, kSoundsLoaded = 0x84;
inline constexpr int16_t kState = 0x88, kVoiceCount = 0x8C, kCleared = 0x90, kSlotInstrument = 0xD0;
inline constexpr int16_t kChannels = 0x110, kChannelSize = 36;
inline constexpr int16_t kSoundTable = 0x350, kKillRequests = 0x354, kSlotMap = 0x364;
inline constexpr int kSlotMapSize = 255;
}  // namespace ep

// ---- EffectChannel (36 bytes) ----
namespace ec {
inline constexpr int16_t kControl = 0x00, kOwnControl = 0x04, kRead = 0x08, kEnd = 0x0C, kLoopPoint = 0x10;
inline constexpr int16_t kRestart = 0x14, kLength = 0x18, kInstrumentMap = 0x1C;
}  // namespace ec

// Voices of the players and of the effect channels.
inline int64_t voice_at(int64_t voices, int64_t v) { return addiu(voices, static_cast<int16_t>(v * pv::kSize)); }

// The release sequence of an active voice: the synthesiser voice's later updates move `delay`
// samples back, its volume ramps to 0 over delay - 64 samples and it stops after `delay`.
void release_voice(uint8_t* rdram, recomp_context* ctx, int64_t globals, int64_t voice, int64_t delay);

// Starts a voice's note with its own wave, pitch, volume and pan, no effect mix, `ramp` µs.
void start_voice(uint8_t* rdram, recomp_context* ctx, int64_t globals, int64_t voice, int64_t ramp);

// Little-endian values of the song and sound images.
inline int64_t read_le32(const uint8_t* rdram, int64_t a) {
    return sx32(static_cast<uint32_t>(lbu(rdram, a) | lbu(rdram, addiu(a, 1)) << 8 | lbu(rdram, addiu(a, 2)) << 16 |
                                      lbu(rdram, addiu(a, 3)) << 24));
}
inline int64_t read_le16(const uint8_t* rdram, int64_t a) {
    return static_cast<int16_t>(lbu(rdram, a) | lbu(rdram, addiu(a, 1)) << 8);
}

// Stops every active voice of `count` voices at `voices` at once (no release) and marks it idle.
void stop_active_voices(uint8_t* rdram, recomp_context* ctx, int64_t globals, int64_t voices, int64_t count);

// Calls the fade-and-switch step on `player` until its ready byte is set; a wait that could never
// end stops the run with a line naming `routine`.
void wait_until_ready(uint8_t* rdram, recomp_context* ctx, int64_t player, const char* routine, uint32_t address);

}  // namespace system_layer::sound
