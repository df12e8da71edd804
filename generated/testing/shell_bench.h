// The game shell's bench: recording stand-ins for the services around the shell (asset loader,
// model maker and drawer, sound and EEPROM requests, debug print, frame wait, the 2-D layer),
// a reader of display-list commands, and the guest records the shell's tests lay out.
//
//   ShellBench b;                       // a fresh GuestMachine and an empty stand-in table
//   b.install_services();               // every neighbouring service records its calls
//   b.m.call(func_...);                 // run a shell routine
//   b.stand_ins.calls_of(kLoadEntry);   // what it asked for, in order
//
// The loader stand-ins return heap_top rounded up to 16 and advance heap_top by `entry_size`;
// the model maker reports `model_size` bytes; the model drawer advances a model's time (+0x24)
// by its step and reports the end when `model_ends` says so. The `lay_*` functions put the game
// data a routine reads (texts and their tables, picture headers, halfword tables, doubles).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "generated/testing/guest_machine.h"
#include "generated/testing/stand_ins.h"

namespace vantorelium::testkit {

// Guest addresses of the services the shell calls.
namespace shell_services {
inline constexpr uint32_t kLoadEntry = 0x8002A8B4;
inline constexpr uint32_t kLoadScene = 0x8002A0C0;
inline constexpr uint32_t kLoadTextures = 0x8002A100;
inline constexpr uint32_t kMakeModel = 0x8002CF70;
inline constexpr uint32_t kDrawModel = 0x8002D93C;
inline constexpr uint32_t kFrameWaitStep = 0x8002A140;
inline constexpr uint32_t kDebugPrint = 0x80029760;
inline constexpr uint32_t kEepromWrite = 0x80029780;
inline constexpr uint32_t kEepromRead = 0x800298C4;
inline constexpr uint32_t kEffectVolume = 0x80079BD4;
inline constexpr uint32_t kMusicVolume = 0x80079B80;
inline constexpr uint32_t kStartTrack = 0x8007F720;
inline constexpr uint32_t kResumeMusic = 0x8007ACFC;
inline constexpr uint32_t kStopMusic = 0x8007ADF8;
inline constexpr uint32_t kResumeEffects = 0x8007AEE0;
inline constexpr uint32_t kEffectBank = 0x8007F3D4;
inline constexpr uint32_t kStartEffect = 0x8007D45C;
inline constexpr uint32_t kOpen2d = 0x800335F0;
inline constexpr uint32_t kClose2d = 0x800338B0;
inline constexpr uint32_t kPicture = 0x8003396C;
inline constexpr uint32_t kFullScreenPicture = 0x8003A900;
inline constexpr uint32_t kString0 = 0x80038478;
inline constexpr uint32_t kString1 = 0x800384E4;
inline constexpr uint32_t kWidth1 = 0x800388F4;
inline constexpr uint32_t kFont0 = 0x80038254;
inline constexpr uint32_t kFont1 = 0x80038284;
inline constexpr uint32_t kFontSlot = 0x80037F9C;
inline constexpr uint32_t kTransition = 0x8003B800;
inline constexpr uint32_t kBackdrop = 0x80038A88;
inline constexpr uint32_t kTransitionOut = 0x8003FD78;
inline constexpr uint32_t kBlackBuffer = 0x8003F8D8;
inline constexpr uint32_t kFirstPort = 0x8003E460;
}  // namespace shell_services

class ShellBench {
public:
    static constexpr uint32_t kHeapTop = 0x800F22C0;

    GuestMachine m;
    StandIns stand_ins;

    uint32_t entry_size = 0x100;
    uint32_t model_size = 0x300;
    uint32_t glyph_width = 7;  // width of every character in font slot 1
    // Whether drawing model `model` at its new time (+0x24) reports the end of its animation.
    std::function<bool(uint32_t model, uint32_t time)> model_ends = [](uint32_t, uint32_t) { return false; };

    // The strings drawn in font slot 1: (x, y, text, red, green, blue, alpha).
    struct DrawnString {
        int32_t x, y;
        std::string text;
        uint32_t red, green, blue, alpha;
    };
    std::vector<DrawnString> strings;

    // Registers every stand-in above.
    void install_services();

    // The commands [start, end) of a display list, as word pairs.
    std::vector<std::pair<uint32_t, uint32_t>> commands(uint32_t start, uint32_t end) const;

    // One frame as the game's threads produce it: `retraces` retrace ticks (the real
    // func_8006DC48), after each one a controller read of every port present in the controller
    // mask (the real func_8006DF3C with buttons[port]), then the game frame func_800CCE7C on
    // the records at 0x800FACC0 with one frame to build. The frame records, the scheduler queue
    // and the dispatcher's neighbours are the test's to lay out.
    void drive_frame(int retraces, const std::vector<uint16_t>& buttons);

    // Game data laid out as the game's image holds it, in guest byte order.
    // Zero-terminated texts from `area` on, each at a 4-byte boundary, and at `table` the word
    // table of their addresses; returns the address after the last text.
    uint32_t lay_texts(uint32_t table, uint32_t area, const std::vector<std::string>& texts);
    // A picture header: halfword width, height and format, then a zero palette word.
    void lay_picture(uint32_t address, uint16_t width, uint16_t height, uint16_t format = 0);
    void lay_halfwords(uint32_t address, const std::vector<uint16_t>& values);
    void lay_doubles(uint32_t address, const std::vector<double>& values);

    // Archive entries loaded, in order: (archive ROM offset, entry); scene and texture loads
    // report the archives 0x490B10 and 0x5921F0.
    std::vector<std::pair<uint32_t, uint32_t>> loads() const;
};

}  // namespace vantorelium::testkit
