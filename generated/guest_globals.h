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

// ---- game system layer: frames, heap, display list, fatal flag, controllers, sound ----
inline constexpr uint32_t kFramesSent = 0x800DF710;            // word: frames whose task was sent
inline constexpr uint32_t kFramesCompleted = 0x800DF714;       // word: frame-done messages handled
inline constexpr uint32_t kFramesSeenAtRetrace = 0x800DF718;   // word: completed count at the last retrace
inline constexpr uint32_t kStallRetraces = 0x800DF71C;         // word: retraces in a row without a finished frame
inline constexpr uint32_t kFramesInFlight = 0x800DF720;        // word: graphics frames in flight
inline constexpr uint32_t kPreNmiFlag = 0x800DF728;            // word: 1 after a pre-NMI message
inline constexpr uint32_t kPreNmiForwarding = 0x800DF72C;      // byte: pre-NMI forwarded to clients
inline constexpr uint32_t kEepromPresent = 0x800DF754;         // word: result of the EEPROM probe
inline constexpr uint32_t kControllerMask = 0x800DF770;        // byte: bit i = controller in port i
inline constexpr uint32_t kControllerPollEnabled = 0x800DF778;  // word: controller input enabled
inline constexpr uint32_t kScreenBlankedAtBoot = 0x800DF70C;   // word: unblank at the first swap
inline constexpr uint32_t kFatalFlag = 0x800DFD30;             // word: 1 after a fatal error
inline constexpr uint32_t kFaultReportActive = 0x800DFD40;     // word: the fault report runs
inline constexpr uint32_t kFrontEndGuard = 0x800DFD5C;         // halfword: front-end guard of the shell
inline constexpr uint32_t kSoundRequestBusy = 0x800DFE84;      // word: a sound request is in flight
inline constexpr uint32_t kDisplayListHead = 0x800F22B4;       // word: next free display-list command
inline constexpr uint32_t kHeapTop = 0x800F22C0;               // word: bump heap, next free byte
inline constexpr uint32_t kHeapStart = 0x800F22C4;             // word: copy of the heap's start value
inline constexpr uint32_t kFrameMessageQueue = 0x800F22C8;     // OSMesgQueue, 8 messages at 0x800F22E0
inline constexpr uint32_t kHeapEnd = 0x800FC5AC;               // word: end of the bump heap
inline constexpr uint32_t kSchedulerCommandQueue = 0x800FE178;  // word: address of the scheduler's command queue
inline constexpr uint32_t kControllerReadPermitted = 0x801023A0;  // word
inline constexpr uint32_t kFatalMessage = 0x801025F0;          // text: the formatted fatal message

// ---- gameplay: current player, play field, pieces, stages ----
inline constexpr uint32_t kRandomState = 0x800E2AA0;       // word: the generator's state
inline constexpr uint32_t kCurrentPlayRecord = 0x8013DD00;  // word: the current PlayRecord
inline constexpr uint32_t kRowMasksPointer = 0x800E44C8;    // word: current player's 32 row words
inline constexpr uint32_t kCellGridPointer = 0x800E44D0;    // word: current player's cell grid
inline constexpr uint32_t kFlagGridPointer = 0x800E44D4;    // word: current player's flag grid
inline constexpr uint32_t kAuxGridPointer = 0x800E44CC;     // word: current player's 1,152-byte block
inline constexpr uint32_t kGraphicsGridPointer = 0x800E44D8;  // word: current player's graphics words
inline constexpr uint32_t kHeightGridPointer = 0x800E44DC;  // word: current player's height grid
inline constexpr uint32_t kVertexGridPointer = 0x800E44E4;  // word: current player's vertex grid
inline constexpr uint32_t kPlayRecord1 = 0x80110220;        // PlayRecord of player 1
inline constexpr uint32_t kPlayRecord2 = 0x80113488;        // PlayRecord of player 2
inline constexpr uint32_t kObjectTable = 0x8014CBC8;        // 48 words: kind records of the piece slots
inline constexpr uint32_t kKindObjectTable = 0x8014CC98;    // 48 words: kind record of each kind number
inline constexpr uint32_t kRoundLevel = 0x800E4498;         // halfword: stage index within the level
inline constexpr uint32_t kStage = 0x800E44A0;              // halfword: level being played
inline constexpr uint32_t kStageTheme = 0x800E44A4;         // halfword
inline constexpr uint32_t kGameMode = 0x800E44A8;           // halfword: 1 to 12
inline constexpr uint32_t kModeVariant = 0x800E44AC;        // halfword: lesson of game mode 3
inline constexpr uint32_t kDealOption = 0x800E44B4;         // halfword: non-zero deals from the stream
inline constexpr uint32_t kKindCount = 0x800E44B8;          // halfword: kinds of the stage
inline constexpr uint32_t kStageRecord = 0x8013D170;        // StageRecord
inline constexpr uint32_t kStageEntry = 0x8013D270;         // 272 bytes: the stage entry just loaded
inline constexpr uint32_t kStageLimit = 0x8013FAD6;         // halfword: stage index of the level's last stage
inline constexpr uint32_t kCurrentMessage = 0x80103958;     // word: text the message window shows
inline constexpr uint32_t kMessagePage = 0x8010395C;        // word: the message window's page
inline constexpr uint32_t kRowSetMasks = 0x80164E60;        // 32 words: OR mask of each column
inline constexpr uint32_t kRowClearMasks = 0x80164EE0;      // 32 words: AND mask of each column
inline constexpr uint32_t kBlockPalettes = 0x80130D28;      // five 256-colour palettes of 512 bytes

// ---- game shell: frames, screens, dispatcher ----
inline constexpr uint32_t kDisplayListStart = 0x800F22B8;    // word
inline constexpr uint32_t kDisplayListLimit = 0x800F22BC;    // word: end of the open list's buffer
inline constexpr uint32_t kFrameRecords = 0x800FACC0;        // 2 x 0x1918-byte FrameRecord
inline constexpr uint32_t kFrameRecordSize = 0x1918;
inline constexpr uint32_t kFramePoolTop = 0x8013DCF8;        // word (also gameplay_vertex_cursor)
inline constexpr uint32_t kFramePoolBase = 0x8013DCFC;       // word
inline constexpr uint32_t kFrameIndex = 0x800E2AC0;          // word: record of the next frame
inline constexpr uint32_t kFrameSerial = 0x800E4480;         // word
inline constexpr uint32_t kPlaySteps = 0x800E4478;           // word
inline constexpr uint32_t kInputSteps = 0x800E4484;          // halfword
inline constexpr uint32_t kRetraceTicks = 0x80160C60;        // word: frame_steps as a word
inline constexpr uint32_t kFrameSteps = 0x80160C64;          // halfword
inline constexpr uint32_t kTaskEventCount = 0x80160C68;      // word
inline constexpr uint32_t kScreenDiagnosticText = 0x800E22D0;  // word: text drawn over every frame
inline constexpr uint32_t kCurrentFrameRecord = 0x801028C8;  // word
inline constexpr uint32_t kPreviousFrameRecord = 0x801028CC; // word
inline constexpr uint32_t kCurrentGfxRecord = 0x801028D4;    // word: the frame's segment-2 data
inline constexpr uint32_t kPlayerCount = 0x8015D980;         // halfword
inline constexpr uint32_t kRoundLevelKept = 0x800E449C;      // halfword
inline constexpr uint32_t kMenuChoice = 0x800E121C;          // halfword
inline constexpr uint32_t kGameTypeChoice = 0x800E1220;      // halfword
inline constexpr uint32_t kMenuReturnChoice = 0x800E0754;    // halfword
inline constexpr uint32_t kMenuListCursors = 0x800E0756;     // halfword per main-menu item
inline constexpr uint32_t kSetupScreenPhase = 0x800E1222;    // halfword
inline constexpr uint32_t kMenuChoiceC = 0x800E1224;         // halfword
inline constexpr uint32_t kMenuListOpening = 0x800E1218;     // word
inline constexpr uint32_t kIngameMenuRequest = 0x8013FAD0;   // halfword (never read as a word)
inline constexpr uint32_t kResultState = 0x8013FAD2;         // halfword
inline constexpr uint32_t kOverlayState = 0x8013FAD4;        // halfword
inline constexpr uint32_t kScenePending = 0x8013FAD8;        // halfword
inline constexpr uint32_t kScreenClock = 0x800E1208;         // word
inline constexpr uint32_t kScreenRetraces = 0x800E120C;      // word
inline constexpr uint32_t kScreenClockPrev = 0x800E1210;     // word
inline constexpr uint32_t kScreenPhase = 0x800E1228;         // halfword
inline constexpr uint32_t kInnerScreenPhase = 0x800E122A;    // halfword
inline constexpr uint32_t kTextScreenPhase = 0x800E122C;     // halfword
inline constexpr uint32_t kAuxScreenPhase = 0x800E122E;      // halfword
inline constexpr uint32_t kTextFadeTarget = 0x800E11FA;      // halfword
inline constexpr uint32_t kScreenConfirmed = 0x800E11FC;     // halfword
inline constexpr uint32_t kTextFadeLevel = 0x800E1202;       // halfword
inline constexpr uint32_t kTextFadeSteps = 0x800E1204;       // halfword
inline constexpr uint32_t kTextFadeStart = 0x800E1206;       // halfword
inline constexpr uint32_t kTransitionState = 0x800DFF08;     // halfword
inline constexpr uint32_t kTransitionColour = 0x800DFF0A;    // 3 bytes and 255
inline constexpr uint32_t kMenuLightColours = 0x800DFECC;    // 16 bytes, copy of 8 at 0x800DFEF4
inline constexpr uint32_t kBackdropClock = 0x800DFEE8;       // word: second free-running retrace count
inline constexpr uint32_t kBackdropFadeCount = 0x800DFEF0;   // word: steps left of the light fade
inline constexpr uint32_t kLightColoursOut = 0x800DFEF4;     // 8 bytes
inline constexpr uint32_t kFrontAssets = 0x800DFEFC;         // word: front-end entry 0 (160 x 120 picture)
inline constexpr uint32_t kSnapshotBuffer = 0x800DFF00;      // word: 320 x 240 screen buffer
inline constexpr uint32_t kTransitionClock = 0x800DFF18;     // word: free-running retrace counter
inline constexpr uint32_t kFrontHeapMark = 0x801026B8;       // word
inline constexpr uint32_t kButtonsPressed = 0x800DFD98;      // word
inline constexpr uint32_t kPulseAlpha = 0x80102698;          // byte
inline constexpr uint32_t kMusicRestartRequest = 0x800E149C; // halfword
inline constexpr uint32_t kSoundWaitCountdown = 0x800DFE90;  // halfword
inline constexpr uint32_t kBlankSaveStart = 0x800DFE8C;      // byte
inline constexpr uint32_t kResetScreenRequest = 0x800E11F8;  // halfword
inline constexpr uint32_t kFaultScreenRestart = 0x800DFD44;  // word
inline constexpr uint32_t kStartupDone = 0x800E1646;         // halfword
inline constexpr uint32_t kStartupLogosDone = 0x800E1648;    // halfword
inline constexpr uint32_t kStartupTimer = 0x800E1650;        // word
inline constexpr uint32_t kTitleFadeTarget = 0x800E1644;     // halfword
inline constexpr uint32_t kTitleFadeLevel = 0x800E164A;      // halfword
inline constexpr uint32_t kTitleFadeSteps = 0x800E164C;      // halfword
inline constexpr uint32_t kTitleFadeStart = 0x800E164E;      // halfword
inline constexpr uint32_t kStageAttempts = 0x800E088C;       // word
inline constexpr uint32_t kPlayerNames = 0x800E0784;         // 8 x 9 bytes
inline constexpr uint32_t kSlotPorts = 0x800E07CC;           // 8 bytes
inline constexpr uint32_t kPlayerStyles = 0x800E07D4;        // 8 bytes
inline constexpr uint32_t kPlayerNumbers = 0x800E07DC;       // 8 bytes
inline constexpr uint32_t kPlayer1Slot = 0x800E0B10;         // word
inline constexpr uint32_t kPlayer2Slot = 0x800E0B14;         // word
inline constexpr uint32_t kSeatCount = 0x800E0B0C;           // word
inline constexpr uint32_t kSeatNext = 0x800E0B18;            // word
inline constexpr uint32_t kAudioBalance = 0x800E0B1C;        // word
inline constexpr uint32_t kMusicMode = 0x800E0B20;           // word
inline constexpr uint32_t kMusicTrackChoice = 0x800E0B24;    // word
inline constexpr uint32_t kMusicTrackLimit = 0x800E28E4;     // halfword
inline constexpr uint32_t kMusicLevel = 0x800E28E8;          // halfword
inline constexpr uint32_t kEffectVolumeLevel = 0x800E28EC;   // halfword
inline constexpr uint32_t kPlayStarting = 0x800E2AC4;        // byte: a game start is running
inline constexpr uint32_t kPlayFadeLevel = 0x800E23B4;       // halfword
inline constexpr uint32_t kPlayFadeTarget = 0x800E23B8;      // halfword
inline constexpr uint32_t kFlashLeft = 0x800DFD58;           // halfword, flash_right at +2
inline constexpr uint32_t kVsBackdropColours = 0x800E9468;   // 6 bytes
inline constexpr uint32_t kSaveImage = 0x80102918;           // 512 bytes
inline constexpr uint32_t kSaveWriteEnabled = 0x800E1608;    // halfword
inline constexpr uint32_t kRankingNewPlace = 0x800E0764;     // halfword
inline constexpr uint32_t kEepromReadPending = 0x800DF740;   // byte
inline constexpr uint32_t kSceneryModel = 0x801033BC;        // word: one-player scenery model
inline constexpr uint32_t kShellStageModel = 0x801033CC;     // word: stage model of modes 2 and 5
inline constexpr uint32_t kStageModelState = 0x801033D0;     // halfword
inline constexpr uint32_t kIngameAssets = 0x80103210;        // words
inline constexpr uint32_t kIngameModels = 0x801033B8;        // words
inline constexpr uint32_t kLevelHeapMark = 0x8013E474;       // word
inline constexpr uint32_t kGameplayBufferBase = 0x8013DD08;  // word: second copy of the level mark
inline constexpr uint32_t kStageFlagByte = 0x8015FDF6;       // byte (apart from backdrop_enabled)
inline constexpr uint32_t kCurrentEffectBank = 0x8010B7C4;   // word
inline constexpr uint32_t kSoundBankCursor = 0x8010B7BC;     // word
inline constexpr uint32_t kLoadingFlag = 0x800DFD60;         // halfword
inline constexpr uint32_t kSampleStoreOnly = 0x800E170C;     // halfword
inline constexpr uint32_t kSampleRead = 0x800E1710;          // halfword
inline constexpr uint32_t kSampleWrite = 0x800E1714;         // halfword
inline constexpr uint32_t kSampleButtons = 0x800E1720;       // 180 rows x 4 halfwords
inline constexpr uint32_t kSamplePrevButtons = 0x800E1CC0;   // 180 rows x 4 halfwords

inline constexpr uint32_t kFieldPalettes = 0x800E3AD8;      // 16 palettes of 16 RGBA 5-5-5-1 colours
inline constexpr uint32_t kBlockTexture = 0x800E2AD0;       // 256 x 16 colour-index 4-bit texels
inline constexpr uint32_t kSlotMatrixBlock = 0x8013FAEC;    // word: matrix block of the slot view
inline constexpr uint32_t kSlotPlayer = 0x8013FAF1;         // byte: player of the slot view
inline constexpr uint32_t kSlotCellSize = 0x8013FAE8;       // unsigned halfword: cube edge of the slot pieces
inline constexpr uint32_t kSlotKinds = 0x8014CC88;          // 10 bytes: kind shown in each slot
inline constexpr uint32_t kSlotModelKind = 0x801317C2;      // halfword: the kind drawn as the slot model
inline constexpr uint32_t kSlotModel = 0x8013FAE4;          // word: model record of the slot model
inline constexpr uint32_t kSlotBillboardTexture = 0x80139E5C;  // word: 32 x 32 RGBA16 billboard image
inline constexpr uint32_t kSlotFadeSteps = 0x8016153C;      // halfword: frames of a slot fade-in
inline constexpr uint32_t kSlotFadeTargets = 0x800E6DA8;    // halfwords: alpha a slot fades in to
inline constexpr uint32_t kSlotFadeRamp = 0x800E6DB0;       // halfwords: the falling ramp of fade targets
}  // namespace guest_globals

// ---- game shell globals read by the port's hooks and renderer context ----
namespace guest_globals {
inline constexpr uint32_t kShownBufferColourOffset = 0x1910;  // word in that record: its colour buffer
inline constexpr uint32_t kFrameDisplayListOffset = 0x18E8;   // word in the frame record: its display-list buffer
inline constexpr uint32_t kDisplayListBuffer0 = 0x800FC5A8;   // word: start of display-list buffer 0
inline constexpr uint32_t kDisplayListBuffer1 = 0x800FDEC0;   // word: start of display-list buffer 1
inline constexpr uint32_t kDisplayListBufferBytes = 0x18000;  // size of each display-list buffer
inline constexpr uint32_t kSubmenuItemCount = 0x800E12FC;     // word: items of the open sub-menu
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

// ---- front-end screens: transition, backdrop and controller digest ----
namespace guest_globals {
inline constexpr uint32_t kPadButtons = 0x800DFD68;         // u16 x 4, 4 bytes apart: raw buttons per port
inline constexpr uint32_t kButtonsPrevious = 0x800DFD8C;    // u32
inline constexpr uint32_t kButtonsHeld = 0x800DFD90;        // u32
inline constexpr uint32_t kButtonsReleased = 0x800DFD94;    // u32
inline constexpr uint32_t kButtonsChanged = 0x800DFD9C;     // u32
inline constexpr uint32_t kPortButtonsPrevious = 0x800DFDA4;  // u32 x 4
inline constexpr uint32_t kPortButtonsHeld = 0x800DFDB4;      // u32 x 4
inline constexpr uint32_t kPortButtonsReleased = 0x800DFDC4;  // u32 x 4
inline constexpr uint32_t kPortButtonsPressed = 0x800DFDD4;   // u32 x 4
inline constexpr uint32_t kPortButtonsChanged = 0x800DFDE4;   // u32 x 4
inline constexpr uint32_t kRepeatCounters = 0x800E1300;       // s32 x 8
inline constexpr uint32_t kPortRepeatCounters = 0x800E1320;   // s32 x 8 x 4 (16 bytes a button)
inline constexpr uint32_t kArrowBrightness = 0x800E13A0;      // u8 x 4, 4 bytes apart: left, right, up, down
inline constexpr uint32_t kArrowFlashTimers = 0x800E13B0;     // u8 x 4, 4 bytes apart
inline constexpr uint32_t kMenuTimeout = 0x800DFD48;          // s16: frames of inactivity the main menu allows
}  // namespace guest_globals

// ---- screen transition, backdrop and screen colours ----
namespace guest_globals {
inline constexpr uint32_t kGfxRecordVertexScratch = 0x1884;   // word in that record: vertex scratch area
inline constexpr uint32_t kTransitionLevel = 0x800DFF0E;      // u16: cover level 0-255
inline constexpr uint32_t kTransitionLastState = 0x800DFF10;  // u16
inline constexpr uint32_t kTransitionTick = 0x800DFF14;       // word
inline constexpr uint32_t kTransitionStateTick = 0x800DFF20;  // word
inline constexpr uint32_t kTransitionSettled = 0x800DFF24;    // s16
inline constexpr uint32_t kPieceDepth = 0x800DFF2C;           // s32 x 63
inline constexpr uint32_t kPieceSpeed = 0x800E0028;           // s32 x 63
inline constexpr uint32_t kPieceAccel = 0x800E0124;           // s32 x 63
inline constexpr uint32_t kPieceFrames = 0x800E0220;          // u16 x 63
inline constexpr uint32_t kPieceDelay = 0x800E029E;           // u16 x 63
inline constexpr uint32_t kBackdropTextures = 0x800DFEB0;     // 7 words
inline constexpr uint32_t kBackdropStart = 0x800DFED4;        // 2 x 4 bytes
inline constexpr uint32_t kBackdropScrollX = 0x800DFEDC;      // s32
inline constexpr uint32_t kBackdropScrollY = 0x800DFEE0;      // s32
inline constexpr uint32_t kBackdropScrollTexture = 0x800DFEE4;  // word
inline constexpr uint32_t kBackdropClockSeen = 0x800DFEEC;    // word
inline constexpr uint32_t kEffectPlayer = 0x8010B358;         // the sound-effect player record
inline constexpr uint32_t kFrontEndEffects = 0x800E2818;      // the front end's effect table
inline constexpr uint32_t kAttackCharge = 0x8015FDE8;        // 2 x u16: attack charge of players 1 and 2
inline constexpr uint32_t kPlayOption = 0x800DFD4C;          // halfword: play option chosen in the main menu
inline constexpr uint32_t kGroupIdLow = 0x80131F7A;          // halfword: id of the object record at 0x80131F78
inline constexpr uint32_t kGroupIdHigh = 0x80134BFA;         // halfword: id of the object record at 0x80134BF8
inline constexpr uint32_t kThemeEventActive = 0x801309EE;    // byte: a theme event runs
inline constexpr uint32_t kSurfacePoint = 0x80160C78;        // 3 x s32: effect centre column, row, removal delay base
inline constexpr uint32_t kBlastDelayBase = 0x8014D260;      // u16: base delay of the blast's removals
inline constexpr uint32_t kSweepMode = 0x8013D468;           // byte: mode of the current sweep step
inline constexpr uint32_t kDiscVariant = 0x8015F5B8;         // byte: variant of the last explosion disc
inline constexpr uint32_t kFlyVelocity = 0x8015F4EC;         // s16 at +0, +8, +16: removal debris drift
inline constexpr uint32_t kSweepSoundCounter = 0x8015F504;   // byte: sweep steps counted for the sweep sound
inline constexpr uint32_t kFlySpin = 0x8015F502;             // s16 at +0, +50, +98: removal debris spin
inline constexpr uint32_t kSceneEnabled = 0x80139E64;        // byte: a finish scene is loaded ("finish scene kind")
inline constexpr uint32_t kFinishDelay = 0x80139E68;         // word: frames before the finish scene goes on
inline constexpr uint32_t kMessagePause = 0x800E44FC;        // byte: gameplay input only pages messages
inline constexpr uint32_t kMessageShownEnd = 0x80103960;     // word: end of the text the message window shows so far
inline constexpr uint32_t kSquareGoal = 0x8013D262;          // halfword: squares still wanted in the stage
inline constexpr uint32_t kDebrisRenewed = 0x80160C26;       // halfword: a debris request only renewed a timer
inline constexpr uint32_t kBackdropEnabled = 0x80160C1E;     // byte: the backdrop plane is drawn
inline constexpr uint32_t kPlayerRecordTable = 0x800E4470;   // words: PlayRecord address by index (+9144)
inline constexpr uint32_t kRingRadius = 0x8014D264;          // s16: radius of the blast rings
inline constexpr uint32_t kBannerModels = 0x80103424;        // 6 words: banner model per special level
inline constexpr uint32_t kVertexCursor = 0x8015F848;        // word: vertex area of the current draw step
inline constexpr uint32_t kVertexCount = 0x800E44F0;         // word: vertices of the current draw step
inline constexpr uint32_t kDummySoundHandle = 0x801309F8;    // word: the idle channel handle, points at its status
inline constexpr uint32_t kDummySoundStatus = 0x801309FC;    // byte: status of the idle channel handle
inline constexpr uint32_t kFigureSlots = 0x8013D470;         // 8 x 36 bytes: the figure ring
inline constexpr uint32_t kFigureNext = 0x8013DCF4;          // byte: next slot of the figure ring
inline constexpr uint32_t kDebrisVelocity = 0x80160C6C;      // 3 x s32: scratch vector of the figure pass
inline constexpr uint32_t kFigureDistance = 0x80160C9C;      // f32: length of that vector
inline constexpr uint32_t kPolyParticles = 0x8013FAF8;       // 257 records of 208 bytes, ending before object_table
inline constexpr uint32_t kStageModelActive = 0x8014D266;    // byte: the stage model plays (counts as busy)
inline constexpr uint32_t kFlyingMarkerCount = 0x8013D467;   // byte: flying-marker slots in use
inline constexpr uint32_t kFinishTimerEnable = 0x80130A26;   // byte: the finish timer advances while set (scene drawn)
inline constexpr uint32_t kSceneModel = 0x80130A20;          // word: the relocated scene model
inline constexpr uint32_t kFinishTicksTotal = 0x801309E8;    // word: ticks summed over the view-lifting finish state
inline constexpr uint32_t kOpponentCheckCountdown = 0x801309F2;  // s8: frames until the finish looks at the other player
inline constexpr uint32_t kTiltSeen = 0x800E9118;           // 2 words: view scroll the tilt last saw
inline constexpr uint32_t kTiltFollow = 0x800E9120;         // 2 words: view scroll the tilt follows
inline constexpr uint32_t kTiltMatrix = 0x8015F510;         // 3 x 3 f32, row by row
inline constexpr uint32_t kTiltSettleCount = 0x80139E60;    // word
inline constexpr uint32_t kLayerPushThresholds = 0x800E9190;  // 256 bytes: progress at which each group is pushed
inline constexpr uint32_t kLayerPushPatterns = 0x8014D268;  // player 2's cell grid, read as pages of patterns
}  // namespace guest_globals
