// Guest globals that more than one translated file reads or writes: one named address each.
// Addresses are KSEG0 guest addresses; the comment gives the width of what lies there.
#pragma once

#include <cstdint>

namespace guest_globals {

// ---- boot globals ----
inline constexpr uint32_t kTvType = 0x80000300;        // word: television type (0, 1, 2)
inline constexpr uint32_t kCartridgeBase = 0x80000308;  // word: cartridge base address

// ---- interrupt mask, threads and events ----
inline constexpr uint32_t kGlobalInterruptMask = 0x800EA300;  // word
inline constexpr uint32_t kRunQueue = 0x800EACF8;             // word: run-queue head (thread list)
inline constexpr uint32_t kActiveThreadList = 0x800EACFC;     // word: active-thread list head
inline constexpr uint32_t kRunningThread = 0x800EAD00;        // word: running OSThread
inline constexpr uint32_t kFaultedThread = 0x800EAD04;        // word: faulted OSThread, 0 = none
inline constexpr uint32_t kEventTable = 0x801627A0;           // 8-byte entries {queue, message}

// ---- timers and clock ----
inline constexpr uint32_t kTimerListHead = 0x800EAD10;     // word: address of the sentinel OSTimer
inline constexpr uint32_t kTimeHigh = 0x80163B50;          // word: 64-bit time, high word
inline constexpr uint32_t kTimeLow = 0x80163B54;           // word: 64-bit time, low word
inline constexpr uint32_t kCountAtTimeUpdate = 0x80163B58;  // word: count at the last time update
inline constexpr uint32_t kRetraceCount = 0x80163B5C;      // word: retrace interrupts counted
inline constexpr uint32_t kCountAtCompareSet = 0x80163B60;  // word: count when the compare was set

// ---- video manager ----
inline constexpr uint32_t kViContexts = 0x800EAD20;        // 2 x 48 bytes
inline constexpr uint32_t kViCurrentContext = 0x800EAD80;  // word
inline constexpr uint32_t kViNextContext = 0x800EAD84;     // word
inline constexpr uint32_t kViRetraceCountdown = 0x80162790;  // halfword

// ---- serial interface: request blocks ----
inline constexpr uint32_t kEepromRequestBlock = 0x80163A40;      // 64 bytes
inline constexpr uint32_t kControllerRequestBlock = 0x80163A80;  // 64 bytes
inline constexpr uint32_t kRequestBlockControlOffset = 0x3C;     // last word of a block
inline constexpr uint32_t kLastSerialCommand = 0x80163AC0;       // byte
inline constexpr uint32_t kControllerCount = 0x80163AC1;         // byte

// ---- parallel interface ----
inline constexpr uint32_t kPiHandleList = 0x800EA32C;        // word: newest PiDeviceHandle first
inline constexpr uint32_t kPiCurrentHandles = 0x800EA330;    // words: current handle per domain
inline constexpr uint32_t kCartridgeHandle = 0x80163B70;     // 116 bytes
inline constexpr uint32_t kDiskHandle = 0x80163BF0;          // 116 bytes
inline constexpr uint32_t kDiskHandleAddress = 0x80163C64;   // word

// ---- audio synthesizer ----
inline constexpr uint32_t kSynthGlobals = 0x800E95A0;  // word: the open SynthRecord, 0 = none

}  // namespace guest_globals

// ---- game shell globals read by the port's hooks and renderer context ----
namespace guest_globals {
inline constexpr uint32_t kMenuChoice = 0x800E121C;        // signed halfword: main-menu choice, -1 outside the menus
inline constexpr uint32_t kDisplayListHead = 0x800F22B4;   // word: next free command slot of the frame's display list
inline constexpr uint32_t kShownBufferRecord = 0x801028CC;  // word: record of the frame shown last
inline constexpr uint32_t kShownBufferColourOffset = 0x1910;  // word in that record: its colour buffer
inline constexpr uint32_t kSnapshotBuffer = 0x800DFF00;    // word: the snapshot copy's destination buffer
}  // namespace guest_globals

// ---- 2-D drawing state of the game's image routines ----
namespace guest_globals {
inline constexpr uint32_t kImageStripBudget = 0x800DFE94;  // s32: texels one strip may load
inline constexpr uint32_t kImageFormatCache = 0x800DFE98;  // s16: format of the last image, -1 none
inline constexpr uint32_t kImageColourCache = 0x800DFE9C;  // u8 red, then green, blue, alpha 4 bytes apart
}  // namespace guest_globals

// ---- fonts and number text of the game's 2-D layer ----
namespace guest_globals {
inline constexpr uint32_t kFontSlots = 0x80102D48;        // five 136-byte font slots
inline constexpr uint32_t kFontSlotSize = 136;
inline constexpr uint32_t kTextScale = 0x800DFEAC;        // s16: step of scaled text, 5.10 texels per pixel
inline constexpr uint32_t kNumberText = 0x80102670;       // 24 bytes: right-aligned decimal text
inline constexpr uint32_t kNumberTextValue = 0x8010268C;  // s32: magnitude still to convert
inline constexpr uint32_t kNumberTextIndex = 0x80102694;  // s32: index of the first character
}  // namespace guest_globals
