// The 512-byte save image kept in the console EEPROM: its checksum, the write, the read request,
// the erase, the fresh image with the default rankings, and the save check at start-up.
#include "generated/game_shell/save_layout.h"
#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using namespace shell;
using namespace save_layout;

namespace {

constexpr uint32_t kFirstMusicPlayer = 0x80107290;
constexpr uint32_t kSettingFlags = 0x800E0890;      // 6 bytes
constexpr uint32_t kSettingValue = 0x800E0898;      // byte, 1-5
constexpr uint32_t kSettingSpeed = 0x800E089C;      // halfword, 3-99
constexpr uint32_t kSettingRounds = 0x800E08A4;     // halfword, 3/5/7/9
constexpr uint32_t kDefaultNames = 0x800E1568;      // 4 rows x 5 name-text pointers
constexpr uint32_t kDefaultValues = 0x800E15B8;     // 4 rows x 5 values

uint32_t checksum(const uint8_t* rdram) {
    uint32_t acc = 37;
    for (uint32_t k = 0; k < 127; ++k) {
        acc = ruw(rdram, kSaveImage + 4 * k) + ((acc << 3) | (acc >> 29));
    }
    return acc;
}

void apply_audio_balance(Frame& f, uint8_t* rdram) {
    const int32_t balance = rw(rdram, kAudioBalance);
    int32_t effects = balance * 5462;
    if (effects >= 0x8000) {
        effects = 0x7FFF;
    }
    f.call(func_80079BD4, {static_cast<uint32_t>(effects)});
    int32_t music = 40968 - balance * 3414;
    if (music >= 0x5000) {
        music = 0x4FFF;
    }
    wh(rdram, kMusicLevel, music);
    f.call(func_80079B80, {static_cast<uint32_t>(static_cast<int32_t>(rh(rdram, kMusicLevel))), kFirstMusicPlayer});
}

void apply_settings(uint8_t* rdram) {
    wh(rdram, kSettingRounds, save_byte(rdram, kRounds));
    wb(rdram, kSettingValue, save_byte(rdram, kValue));
    wh(rdram, kSettingSpeed, save_byte(rdram, kSpeed));
    const uint32_t flags = save_byte(rdram, kFlags);
    for (uint32_t b = 0; b < 6; ++b) {
        wb(rdram, kSettingFlags + b, (flags >> b) & 1);
    }
}

void read_audio(uint8_t* rdram) {
    const uint32_t audio = save_byte(rdram, kAudio);
    ww(rdram, kAudioBalance, audio & 0x0F);
    ww(rdram, kMusicMode, audio >> 4);
    ww(rdram, kMusicTrackChoice, save_byte(rdram, kMusicTrack));
}

// The per-mode constants of the gameplay library, for the record slots' bounds.
struct RecordMode {
    int16_t mode;
    int32_t steps_per_stage;  // func_80089C9C
    int32_t stages_of_run;    // func_80089D04
    int32_t stage_count;      // func_80089D60
};
// Record index r -> its game mode.
constexpr RecordMode kRecordModes[5] = {{5, 30, 3, 5}, {1, 10, 5, 10}, {4, 100, 1, 1}, {6, 7, 3, 5}, {9, 10, 3, 5}};

// Fields that later index tables or steer the game, each against the range the game itself
// writes (a valid checksum does not make them sane: the file may have been edited):
//   +0x1AA current style 0-6          +0x1AB setting 3-99         +0x1DC..+0x1E3 styles 0-6
//   +0x1EC setting 1-5                +0x1ED setting 3, 5, 7, 9   +0x1EE flags, bits 6-7 clear
//   +0x1F0 balance 0-12, mode 0-2
//   occupied record slot s: style +0x194+s 0-6; for each record index r the stage the restore
//   computes from count +10+r (and from +15+r when the completion bit of that style is set)
//   stays below the mode's stage count.
bool fields_in_range(const uint8_t* rdram) {
    if (save_byte(rdram, kCurrentStyle) > 6) return false;
    const uint32_t speed = save_byte(rdram, kSpeed);
    if (speed < 3 || speed > 99) return false;
    for (uint32_t i = 0; i < 8; ++i) {
        if (save_byte(rdram, kNameStyles + i) > 6) return false;
    }
    const uint32_t value = save_byte(rdram, kValue);
    if (value < 1 || value > 5) return false;
    const uint32_t rounds = save_byte(rdram, kRounds);
    if (rounds != 3 && rounds != 5 && rounds != 7 && rounds != 9) return false;
    if ((save_byte(rdram, kFlags) & 0xC0) != 0) return false;
    const uint32_t audio = save_byte(rdram, kAudio);
    if ((audio & 0x0F) > 12 || (audio >> 4) > 2) return false;
    for (uint32_t s = 0; s < 8; ++s) {
        const uint32_t slot = kSlots + kSlotSize * s;
        if (save_byte(rdram, slot + 4) == 0xFF) continue;
        const uint32_t style = save_byte(rdram, kSlotStyles + s);
        if (style > 6) return false;
        for (uint32_t r = 0; r < 5; ++r) {
            const RecordMode& m = kRecordModes[r];
            if (static_cast<int32_t>(save_byte(rdram, slot + 10 + r)) / m.steps_per_stage >= m.stage_count) {
                return false;
            }
            const bool completed = (save_byte(rdram, kCompletion + 5 * s + r) >> style) & 1;
            if (completed && static_cast<int32_t>(save_byte(rdram, slot + 15 + r)) / m.steps_per_stage +
                                     m.stages_of_run >= m.stage_count) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// v0 = the checksum of the image's first 127 words.
void func_80066DB8(uint8_t* rdram, recomp_context* ctx) { ctx->gpr[reg::v0] = sx32(checksum(rdram)); }

// Writes the save: stores the checksum, then hands the image to the EEPROM writer.
void func_80066E6C(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    ww(rdram, kSaveImage + kChecksum, static_cast<uint32_t>(f.call(func_80066DB8)));
    f.call(func_80029780, {kSaveImage});
}

// Requests the EEPROM's contents into the image.
void func_80066E40(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    f.call(func_800298C4, {kSaveImage});
}

// Erases the image (all 0xFF, checksum included) and writes it.
void func_80066EA8(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    for (uint32_t k = 0; k < kImageSize; ++k) {
        wb(rdram, kSaveImage + k, 0xFF);
    }
    f.call(func_80029780, {kSaveImage});
}

// Builds the fresh image with the default rankings, writes it and applies its settings.
void func_80066F18(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    set_save_byte(rdram, kFlagByte, 0);
    set_save_byte(rdram, kSignature, 'K');
    set_save_byte(rdram, kSignature + 1, '7');
    set_save_byte(rdram, kSignature + 2, 'V');
    for (uint32_t i = 0; i < 5; ++i) {
        ww(rdram, kSaveImage + kRankingValues + 4 * i, 0);
        ww(rdram, kSaveImage + kRankingValues + 4 * (5 + i), 0);
        ww(rdram, kSaveImage + kRankingValues + 4 * (10 + i), 1000000);
        ww(rdram, kSaveImage + kRankingValues + 4 * (15 + i), 0);
    }
    wh(rdram, kSaveWriteEnabled, 0);
    constexpr uint32_t kDefaultModes[4] = {5, 1, 4, 2};
    for (uint32_t j = 0; j < 5; ++j) {
        for (uint32_t row = 0; row < 4; ++row) {
            const uint32_t name = ruw(rdram, kDefaultNames + 20 * row + 4 * j);
            const uint32_t value = ruw(rdram, kDefaultValues + 20 * row + 4 * j);
            f.call(func_800658A8, {kDefaultModes[row], name, value});
        }
    }
    wh(rdram, kSaveWriteEnabled, 1);
    wh(rdram, kRankingNewPlace, -1);
    for (uint32_t s = 0; s < 8; ++s) {
        set_save_byte(rdram, kSlots + kSlotSize * s + 4, 0xFF);
    }
    for (uint32_t k = 0; k < 6; ++k) {
        set_save_byte(rdram, kCurrentName + k, 0xFF);
    }
    set_save_byte(rdram, kCurrentStyle, 4);
    for (uint32_t i = 0; i < 8; ++i) {
        for (uint32_t k = 0; k < 6; ++k) {
            set_save_byte(rdram, kStoredNames + 6 * i + k, 0xFF);
        }
        set_save_byte(rdram, kNameStyles + i, 4);
        set_save_byte(rdram, kNameNumbers + i, 15);
    }
    set_save_byte(rdram, kSpeed, 15);
    set_save_byte(rdram, kValue, 4);
    set_save_byte(rdram, kRounds, 3);
    set_save_byte(rdram, kFlags, 24);
    set_save_byte(rdram, kAudio, 6);
    set_save_byte(rdram, kMusicTrack, 0);
    set_save_byte(rdram, kCurrentCursor, 0);
    for (uint32_t k = 0x1F2; k <= 0x1F8; ++k) {
        set_save_byte(rdram, k, 0);
    }
    f.call(func_80066E6C);
    read_audio(rdram);
    apply_audio_balance(f, rdram);
    apply_settings(rdram);
}

// The save check: a valid image's settings are applied; an invalid one (wrong checksum or
// signature, or fields out of range) is replaced by the fresh image, and an erased one also
// asks for the first game.
void func_80067434(uint8_t* rdram, recomp_context* ctx) {
    Frame f(rdram, ctx);
    const uint32_t sum = static_cast<uint32_t>(f.call(func_80066DB8));
    const bool valid = ruw(rdram, kSaveImage + kChecksum) == sum && save_byte(rdram, kSignature) == 'K' &&
                       save_byte(rdram, kSignature + 1) == '7' && save_byte(rdram, kSignature + 2) == 'V' &&
                       fields_in_range(rdram);
    if (valid) {
        wb(rdram, kBlankSaveStart, 0);
        wh(rdram, kMenuChoice, 0);
        wh(rdram, kMenuReturnChoice, 0);
        read_audio(rdram);
        if (rw(rdram, kMusicMode) == 2 && rh(rdram, kMusicTrackLimit) < rw(rdram, kMusicTrackChoice)) {
            ww(rdram, kMusicMode, 0);
        }
        apply_audio_balance(f, rdram);
        apply_settings(rdram);
        return;
    }
    wh(rdram, kMenuChoice, 4);
    wh(rdram, kMenuReturnChoice, 4);
    wb(rdram, kBlankSaveStart, 4);
    for (uint32_t k = 0; k < kImageSize; ++k) {
        if (save_byte(rdram, k) != 0xFF) {
            wb(rdram, kBlankSaveStart, 0);
            break;
        }
    }
    f.call(func_80029760, {0x800ED9A4});
    f.call(func_80029760, {0x800ED9C8, 512});
    f.call(func_80066F18);
}

// v0 = 1 when one of the eight record slots is free.
void func_80066CE8(uint8_t* rdram, recomp_context* ctx) {
    ctx->gpr[reg::v0] = 0;
    for (uint32_t s = 0; s < 8; ++s) {
        if (save_byte(rdram, kSlots + kSlotSize * s + 4) == 0xFF) {
            ctx->gpr[reg::v0] = 1;
            return;
        }
    }
}

// Frees record slot a0 (below 8) and writes the save.
void func_80066D50(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t slot = lo32(ctx->gpr[reg::a0]) & 0xFFFF;
    if (slot < 8) {
        Frame f(rdram, ctx);
        set_save_byte(rdram, kSlots + kSlotSize * slot + 4, 0xFF);
        f.call(func_80066E6C);
    }
}
