// Offsets of the save image's fields (the image is the EEPROM's 512 bytes in console order).
#pragma once

#include "generated/game_shell/shell_kit.h"
#include "generated/guest_globals.h"

namespace save_layout {

// Maps the save image in guest memory so that its fields are reached by offset through one pair of
// byte accessors; the ranking, slot and name tables sit back to back, so enlarging one would
// overlap the next.
inline constexpr uint32_t kImageSize = 512;
inline constexpr uint32_t kFlagByte = 0x000;
inline constexpr uint32_t kSignature = 0x001;       // "K7V"
inline constexpr uint32_t kRankingNames = 0x004;    // 20 packed names
inline constexpr uint32_t kRankingValues = 0x07C;   // 20 words
// A slot is free when its byte +4 is 0xFF.
inline constexpr uint32_t kSlots = 0x0CC;           // 8 record slots
inline constexpr uint32_t kSlotSize = 20;
// Indexed 5 * slot + record index, with one bit per style: slot 2, record 3 is byte 13.
inline constexpr uint32_t kCompletion = 0x16C;      // 8 x 5 bytes
inline constexpr uint32_t kSlotStyles = 0x194;      // 8 bytes
inline constexpr uint32_t kSlotCursors = 0x19C;     // 8 bytes
inline constexpr uint32_t kCurrentName = 0x1A4;     // packed
inline constexpr uint32_t kCurrentStyle = 0x1AA;
inline constexpr uint32_t kSpeed = 0x1AB;
inline constexpr uint32_t kStoredNames = 0x1AC;     // 8 packed names
inline constexpr uint32_t kNameStyles = 0x1DC;
inline constexpr uint32_t kNameNumbers = 0x1E4;
inline constexpr uint32_t kValue = 0x1EC;
inline constexpr uint32_t kRounds = 0x1ED;
inline constexpr uint32_t kFlags = 0x1EE;
inline constexpr uint32_t kCurrentCursor = 0x1EF;
// Balance in the low nibble, music mode in the high: 0x26 is balance 6, mode 2.
inline constexpr uint32_t kAudio = 0x1F0;
inline constexpr uint32_t kMusicTrack = 0x1F1;
// The sum covers the 127 words (508 bytes) before this one, so it never includes itself.
inline constexpr uint32_t kChecksum = 0x1FC;

inline uint32_t save_byte(const uint8_t* rdram, uint32_t offset) {
    return shell::rub(rdram, guest_globals::kSaveImage + offset);
}
// Changes only the image in memory; func_80066E6C must follow to renew the checksum and write the
// EEPROM.
inline void set_save_byte(uint8_t* rdram, uint32_t offset, uint32_t value) {
    shell::wb(rdram, guest_globals::kSaveImage + offset, value);
}

}  // namespace save_layout
