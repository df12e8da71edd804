// The main menu: the parent of the screens reached from it, the column of main items beside a
// turning model of the highlighted one, the sub-lists, training and demonstration starts, and the
// port's option-page hooks at their guest call sites. One call per frame, no arguments.
#include <bit>
#include <utility>

#include "generated/game_shell/shell_hooks.h"
#include "generated/game_shell/screen_protocol.h"

using namespace guest_globals;
using namespace shell;

namespace {

// Guest frame of the menu: the hooks' label bytes, the VS digit text and the row index word.
constexpr int16_t kMainMenuFrameSize = 0x78;
constexpr uint32_t kLabelOffset = 0x48;
// Two bytes in the guest frame, the digit and its terminator. They must lie in guest memory
// because the text functions take guest addresses.
constexpr uint32_t kDigitOffset = 0x54;
// The row loops store their index here before they call the hooks, and draw_items reads it back
// afterwards.
constexpr uint32_t kRowOffset = 0x6C;

// The phase halfwords share one rule: negative means closed, and 0 or more gives the whole frame
// to that screen.
constexpr uint32_t kVsExtraScreenPhase = 0x800E121E;
constexpr uint32_t kMainMenuOptionsScreenBPhase = 0x800E1230;
constexpr uint32_t kMainMenuPracticeScreenPhase = 0x800E1232;
constexpr uint32_t kOptionsScreenDPhase = 0x800E1236;
// Clock value of the last activity; idle_count compares the present clock with it.
constexpr uint32_t kMenuIdleSince = 0x800E1214;
constexpr uint32_t kMenuListAlpha = 0x800E1240;
// The shown model trails the wanted one: input changes only the wanted index, and turn_carousel
// copies it over at the end of a turn.
constexpr uint32_t kMenuModelShown = 0x800E1242;
constexpr uint32_t kMenuModelWanted = 0x800E1244;
// Used by the VS list alone: 0 shows its rows, 1 shows the number chooser in their place.
constexpr uint32_t kVsCountStage = 0x800E1250;
constexpr uint32_t kMainMenuSceneFile = 0x800E1258;
constexpr uint32_t kMainMenuTextureList = 0x800E1260;
constexpr uint32_t kBackdropModel = 0x800E1264;
// Twelve model pointers. Main items use the indices from 0, options entries those from 5 and
// training entries those from 9.
constexpr uint32_t kMenuModels = 0x800E1280;
// Count and text table of the sub-list on screen. They change together, since draw_rows indexes
// the table up to this count.
constexpr uint32_t kMenuListCount = 0x800E12FC;
constexpr uint32_t kMenuListTexts = 0x801026A0;
constexpr uint32_t kMainMenuVsListExtra = 0x800E12E4;
constexpr uint32_t kModelAngle = 0x8010269C;
// Goes up with each demonstration started; idle_count picks the kind of the next one from it.
constexpr uint32_t kDemoCount = 0x800E14A0;
constexpr uint32_t kDemoTrainingCycle = 0x800E14A4;
// 1 while a demonstration is being started. start_game uses it to tell a mode 3 demonstration from
// training chosen by the player.
constexpr uint32_t kMainMenuDemoPlay = 0x80113323;
constexpr uint32_t kMainMenuFirstPlay = 0x800E44AC;
constexpr uint32_t kMenuTrainingFlag = 0x800E076C;
constexpr uint32_t kIdleFlag = 0x800E0768;
constexpr uint32_t kVsKind = 0x800DFD4C;
constexpr uint32_t kMainMenuRestoreGameType = 0x80102664;
constexpr uint32_t kPlayer1Port = 0x80113320;
constexpr uint32_t kPlayer1Style = 0x80113322;
constexpr uint32_t kPlayer1Name = 0x80113328;

constexpr uint32_t kItemTexts = 0x800E10B8;
constexpr uint32_t kOptionsTexts = 0x800E10E4;
constexpr uint32_t kTrainingTexts = 0x800E11E0;
constexpr uint32_t kVsTexts = 0x800E11EC;

// Pictures of the archive loaded on the first frame.
constexpr uint32_t kPictureLower = 0x800E1018;
constexpr uint32_t kFontPicture = 0x800E1014;
constexpr uint32_t kPictureOrange = 0x800E101C;
constexpr uint32_t kPictureYellow = 0x800E1020;
constexpr uint32_t kPictureUpper = 0x800E1024;
constexpr uint32_t kArrowDown = 0x800E1028;
constexpr uint32_t kPanel = 0x800E10AC;
constexpr uint32_t kArrowUp = 0x800E10B4;
constexpr uint32_t kSeparator = 0x800E1030;

constexpr uint32_t kMainMenuRotation = 0x80102B28;
constexpr uint32_t kPlacement = 0x80102B68;
constexpr uint32_t kMainMenuScaleMatrix = 0x80102BB0;
constexpr uint32_t kItemMatrix = 0x80102BF8;

// Call sites of the main-item labels: (width, draw) for the highlighted item, its three texts
// during an opening, and the other items during and after an opening.
constexpr uint32_t kItemSites[6][2] = {{0x8004DC04, 0x8004DC74}, {0x8004DC98, 0x8004DD44}, {0x8004DD60, 0x8004DE0C},
                                       {0x8004DE28, 0x8004DEB8}, {0x8004DEF0, 0x8004DF5C}, {0x8004DF80, 0x8004E00C}};
// Call sites of the list rows: (highlighted width, draw, other width, draw, separator y), open and opening.
constexpr uint32_t kRowSites[2][5] = {{0x8004E7D0, 0x8004E8BC, 0x8004E8E4, 0x8004E9CC, 0x8004EABC},
                                      {0x8004EAFC, 0x8004EBF0, 0x8004EC18, 0x8004ED08, 0x8004EE00}};

// The carousel's limits are doubles in guest memory, so they are loaded as 64 raw bits and
// reinterpreted, not converted.
double main_menu_rd(const uint8_t* rdram, uint32_t a) {
    return std::bit_cast<double>(static_cast<uint64_t>(ld(rdram, sx32(a))));
}
// Float arguments travel in integer slots, so the callee needs the bit pattern: 30.0f goes as
// 0x41F00000, where a plain cast would send 30.
uint32_t main_menu_fbits(float v) { return std::bit_cast<uint32_t>(v); }

// Built anew for one frame and then dropped. Whatever must last until the next frame is kept in
// guest memory, so a plain member added here would not survive.
class MainMenu {
public:
    // The frame size given to f_ reserves the guest stack space that kDigitOffset and kRowOffset
    // point into.
    MainMenu(uint8_t* rdram, recomp_context* ctx) : rdram_(rdram), ctx_(ctx), f_(rdram, ctx, kMainMenuFrameSize) {}

    void run();

private:
    uint32_t sp() const { return f_.sp(); }
    void effect(uint32_t number) { screen_effect(f_, number); }
    void set_clocks(int32_t v) { set_screen_clocks(rdram_, v); }
    int64_t reg(int r) const { return ctx_->gpr[r]; }
    // Registers are 64 bits wide; the callers here pass 32-bit guest addresses through sx32 so
    // that they are sign-extended.
    void set_reg(int r, int64_t v) { ctx_->gpr[r] = v; }
    // The guest stack pointer is set before each hook so that the hook can find this frame. Hooks
    // answer by changing registers, which is why callers load a register, call the hook and read
    // the register back.
    void main_hook(uint32_t site) {
        set_reg(reg::sp, sx32(sp()));
        main_menu_hook_site(rdram_, ctx_, site);
    }
    void options_hook(uint32_t site) {
        set_reg(reg::sp, sx32(sp()));
        options_menu_hook_site(rdram_, ctx_, site);
    }
    // True blocks the VS list: run dims the pictures, draw adds the panel and sub_list_input
    // accepts only the way back.
    bool one_controller() { return f_.call(func_8003E590) != 0; }
    void zero_stage_values() {
        wh(rdram_, kRoundLevel, 0);
        wh(rdram_, kRoundLevelKept, 0);
        wh(rdram_, kStage, 0);
    }

    bool run_sub_screen();
    void first_frame();
    void open_list(int16_t item, uint32_t count_site);
    void start_game();
    void draw();
    void turn_carousel();
    void draw_models(uint32_t step);
    void draw_items(uint32_t level, uint32_t blink, int32_t opening);
    void draw_sub_list(uint32_t level, uint32_t scale, uint32_t blink, int32_t opening);
    void draw_count_stage(uint32_t level, uint32_t scale, uint32_t blink, int32_t opening);
    void draw_rows(uint32_t level, uint32_t scale, uint32_t blink, int32_t opening);
    void draw_panel(uint32_t level);
    void top_level_input();
    void confirm_item();
    void sub_list_input();
    void confirm_entry();
    void idle_count();

    // Takes the address of the word that holds the picture pointer, not the pointer itself, so the
    // constants above can be passed directly.
    void picture(uint32_t picture_word, int32_t x, int32_t y, const uint32_t (&colour)[3], uint32_t alpha) {
        f_.call(func_8003396C, {kDisplayListHead, ruw(rdram_, picture_word), static_cast<uint32_t>(x),
                                static_cast<uint32_t>(y)},
                {colour[0], colour[1], colour[2], alpha});
    }
    void string0(int64_t x, int64_t y, int64_t text, const uint32_t (&colour)[3], uint32_t alpha) {
        f_.call(func_80038478, {kDisplayListHead, lo32(x), lo32(y), lo32(text)}, {colour[0], colour[1], colour[2], alpha});
    }
    // Same arguments as string0 but another text function. Its widths come from func_800388F4,
    // while those of string0 come from func_800388BC; mixing the pairs would spoil the right
    // alignment.
    void string1(int64_t x, int64_t y, int64_t text, const uint32_t (&colour)[3], uint32_t alpha) {
        f_.call(func_800384E4, {kDisplayListHead, lo32(x), lo32(y), lo32(text)}, {colour[0], colour[1], colour[2], alpha});
    }
    // Draws from slot 2, the number first_frame hands to func_80037F9C with the second font
    // picture.
    void string_slot2(int32_t x, int32_t y, uint32_t text, const uint32_t (&colour)[3], uint32_t alpha) {
        f_.call(func_800382B4, {kDisplayListHead, 2, static_cast<uint32_t>(x), static_cast<uint32_t>(y)},
                {text, colour[0], colour[1], colour[2], alpha});
    }

    uint8_t* rdram_;
    recomp_context* ctx_;
    Frame f_;
};

// The screens started from the menu, by their phase halfwords, in the order they are tested.
bool MainMenu::run_sub_screen() {
    const struct {
        uint32_t phase;
        recomp_func_t screen;
    } screens[] = {
        {kOptionsScreenDPhase, func_80062C3C}, {kMainMenuOptionsScreenBPhase, func_80055A80}, {kAuxScreenPhase, func_80048000},
        {kSetupScreenPhase, nullptr},          {kTextScreenPhase, func_8005C978},     {kScreenPhase, func_80054098},
        {kMainMenuPracticeScreenPhase, func_80060630}, {kVsExtraScreenPhase, func_80064BBC},
    };
    for (const auto& s : screens) {
        // The first open screen takes the frame and the rest are not looked at, so the order of
        // the table decides when two phases are open.
        if (rh(rdram_, s.phase) < 0) continue;
        recomp_func_t screen = s.screen;
        if (screen == nullptr) {
            // The setup screen has two forms. Mode 6 uses the single-player one even with a player
            // count of 2.
            const bool single = rh(rdram_, kPlayerCount) == 1 || rh(rdram_, kGameMode) == 6;
            screen = single ? func_8004127C : func_80044000;
        }
        f_.call(screen);
        return true;
    }
    return false;
}

void MainMenu::first_frame() {
    // Memory above the mark is reused from here on, so the pictures and models of the previous
    // screen are gone and all that the menu draws is loaded again below.
    ww(rdram_, kHeapTop, ruw(rdram_, kFrontHeapMark));
    drain_frames(f_, rdram_);
    f_.call(func_800D3A30, {kPlayRecord1, 12904});
    f_.call(func_800D3A30, {kPlayRecord2, 12904});
    wh(rdram_, 0x800DFDFC, 1);
    wh(rdram_, kMusicRestartRequest, 0);
    const uint32_t pictures[][2] = {{23, kPictureLower},  {24, kPictureUpper}, {25, kPictureOrange},
                                    {71, kPictureYellow}, {13, kSeparator},    {78, kArrowDown},
                                    {151, kArrowUp},      {115, kPanel}};
    for (const auto& p : pictures) {
        ww(rdram_, p[1], load_entry(f_, kFrontArchive, p[0]));
    }
    // One word serves two font pictures in turn: each is handed over before the next load replaces
    // the pointer, and entry 194 is the one that stays.
    ww(rdram_, kFontPicture, load_entry(f_, kFrontArchive, 57));
    f_.call(func_80038284, {ruw(rdram_, kFontPicture)});
    ww(rdram_, kFontPicture, load_entry(f_, kFrontArchive, 194));
    f_.call(func_80037F9C, {ruw(rdram_, kFontPicture), 2});

    // Reopening the sub-list the menu was left on.
    const int16_t choice = rh(rdram_, kMenuChoice);
    // A negative entry means no list was open. Otherwise the list's count and texts are set again
    // here, because open_list does not run on this path.
    if (rh(rdram_, kGameTypeChoice) < 0) {
        ww(rdram_, kVsCountStage, 0);
    } else if (choice == 0) {
        wh(rdram_, kPlayerCount, 1);
        ww(rdram_, kVsCountStage, 0);
    } else if (choice == 1) {
        // Unlike its neighbours this branch leaves kVsCountStage alone, so a return from the setup
        // screen lands on the number chooser again.
        wh(rdram_, kPlayerCount, 2);
        ww(rdram_, kMenuListCount, rh(rdram_, kMainMenuVsListExtra) + 2);
        ww(rdram_, kMenuListTexts, kVsTexts);
    } else if (choice == 3) {
        // The count of 4 goes through the hook in a register, so the port can change the number of
        // option rows. Reading it back must follow the hook.
        set_reg(reg::t6, 4);
        options_hook(0x8004CC0C);
        ww(rdram_, kMenuListCount, reg(reg::t6));
        ww(rdram_, kMenuListTexts, kOptionsTexts);
        ww(rdram_, kVsCountStage, 0);
    } else if (choice == 4) {
        ww(rdram_, kMenuListCount, 3);
        ww(rdram_, kMenuListTexts, kTrainingTexts);
        ww(rdram_, kVsCountStage, 0);
    }

    // The twelve item models and the stage model behind them.
    auto make = [&](uint32_t scene_entry, uint32_t texture_entry) {
        ww(rdram_, kMainMenuSceneFile, load_scene(f_, scene_entry));
        ww(rdram_, kMainMenuTextureList, load_textures(f_, texture_entry));
        // relocate_model receives the address of the texture word, so that word has to be stored
        // before this call.
        const uint32_t model = relocate_model(f_, rdram_, ruw(rdram_, kMainMenuSceneFile), kMainMenuTextureList, 1);
        wb(rdram_, model + 0x48, 1);
        return model;
    };
    for (uint32_t i = 0; i < 12; ++i) {
        // Two halfword tables give each model its scene and its textures: model 5 reads 0x800E1116
        // and 0x800E10FE.
        ww(rdram_, kMenuModels + 4 * i, make(ruh(rdram_, 0x800E110C + 2 * i), ruh(rdram_, 0x800E10F4 + 2 * i)));
    }
    ww(rdram_, kBackdropModel, make(88, 31));

    wh(rdram_, kScreenConfirmed, 0);
    wf(rdram_, kModelAngle, 360.0f);
    wh(rdram_, kMenuModelShown, 0);
    start_front_music(f_, rdram_);
    // -1 means that no list is opening. Confirming an item with a list sets 15, and the list takes
    // over when the value is 0.
    ww(rdram_, kMenuListOpening, -1);
    wh(rdram_, kMenuTrainingFlag, 0);
    ww(rdram_, kMenuIdleSince, 0);
    f_.call(func_8003FC6C, {41, 60, 82, 220}, {255, 0, 255, 0, 192});
}

// A sub-list opens for `item` (1, 3 or 4): its count, texts and remembered cursor.
void MainMenu::open_list(int16_t item, uint32_t count_site) {
    // top_level_input lets only items 1, 3 and 4 through, so the last branch stands for training.
    if (item == 1) {
        wh(rdram_, kPlayerCount, 2);
        ww(rdram_, kMenuListCount, rh(rdram_, kMainMenuVsListExtra) + 2);
        ww(rdram_, kMenuListTexts, kVsTexts);
    } else if (item == 3) {
        set_reg(reg::t2, 4);
        options_hook(count_site);
        ww(rdram_, kMenuListCount, reg(reg::t2));
        ww(rdram_, kMenuListTexts, kOptionsTexts);
    } else {
        ww(rdram_, kMenuListCount, 3);
        ww(rdram_, kMenuListTexts, kTrainingTexts);
    }
    // This write gives the list control: run sends input to sub_list_input as soon as the entry is
    // no longer negative. Item 3 finds its remembered row 6 bytes into the cursor table.
    wh(rdram_, kGameTypeChoice, rh(rdram_, kMenuListCursors + 2 * static_cast<uint32_t>(item)));
}

// Starts the game the menu's transition out was for.
void MainMenu::start_game() {
    // Reached once the transition state is 0. Three starts meet here: training picked by the
    // player, a demonstration in mode 3 and one in mode 10.
    if (rh(rdram_, kGameMode) == 3) {
        if (rub(rdram_, kMainMenuDemoPlay) == 0) {
            wh(rdram_, kMenuTrainingFlag, 0);
            wb(rdram_, kSaveImage, rub(rdram_, kSaveImage) | 1);
            f_.call(func_80066E6C);
        } else {
            wh(rdram_, kStage, 0);
            const int16_t cycle = rh(rdram_, kDemoTrainingCycle);
            wh(rdram_, kRoundLevelKept, cycle);
            wh(rdram_, kRoundLevel, cycle);
            // The mask keeps the level in 0 to 3, so each mode 3 demonstration takes the next
            // level and 3 is followed by 0.
            wh(rdram_, kDemoTrainingCycle, (cycle + 1) & 3);
            wh(rdram_, kMainMenuFirstPlay, 1);
            wh(rdram_, kMenuTrainingFlag, 0);
            wh(rdram_, kDemoCount, rh(rdram_, kDemoCount) + 1);
        }
    } else {
        // Cleared for the remaining modes; the mode 10 branch below sets it again, so the order
        // matters.
        wb(rdram_, kMainMenuDemoPlay, 0);
    }
    ww(rdram_, kFrameSerial, 0);
    if (rh(rdram_, kGameMode) == 10) {
        wh(rdram_, kMenuTimeout, 900);
        wh(rdram_, kDemoCount, rh(rdram_, kDemoCount) + 1);
        wh(rdram_, kStage, f_.call(func_80081E90, {3}));
        const int32_t level = f_.call(func_80081E90, {4}) + 3;
        wh(rdram_, kRoundLevelKept, level);
        wh(rdram_, kRoundLevel, level);
        // Notes whether a sub-list was open. It has to happen before the end of this method, where
        // the entry is set to -1.
        wh(rdram_, kMainMenuRestoreGameType, rh(rdram_, kGameTypeChoice) >= 0 ? 1 : 0);
        const uint32_t mask = rub(rdram_, kControllerMask);
        // Takes the lowest connected port: a mask of binary 1100 gives port 2. With an empty mask
        // the port byte keeps its old value.
        for (uint32_t port = 0; port < 4; ++port) {
            if ((mask >> port) & 1) {
                wb(rdram_, kPlayer1Port, port);
                break;
            }
        }
        wb(rdram_, kMainMenuDemoPlay, 1);
        ww(rdram_, kPlayer1Name, 0x800ECC44);
        wb(rdram_, kPlayer1Style, f_.call(func_80081E90, {7}));
    } else {
        // In a game that is not a mode 10 demonstration, player 1's port is looked up through the
        // slot.
        wb(rdram_, kPlayer1Port, rub(rdram_, kSlotPorts + ruw(rdram_, kPlayer1Slot)));
        ww(rdram_, kPlayer1Name, 0x800ECC4C);
        wb(rdram_, kPlayer1Style, 4);
    }
    wh(rdram_, 0x801125C6, 1);
    f_.call(func_800CC6E0);
    ww(rdram_, 0x80112D18, 0);
    // A negative choice ends the menu, as func_8004C7E8 is only called while it is 0 or more.
    wh(rdram_, kMenuChoice, -1);
    wh(rdram_, kGameTypeChoice, -1);
}

// One step of the carousel per retrace since the last frame.
void MainMenu::turn_carousel() {
    const int32_t steps = rw(rdram_, kScreenClock) - rw(rdram_, kScreenClockPrev);
    // Turning by retraces keeps the speed the same when a frame takes longer: a frame of 3
    // retraces runs the body three times. With no retrace passed the angle stays put.
    for (int32_t k = 0; k < steps; ++k) {
        float angle = rf(rdram_, kModelAngle);
        if (angle > main_menu_rd(rdram_, 0x800EDB58)) angle += 5.0f;
        // Comparing floats for equality works because the angle only takes the values 0, 130 and
        // 360 and steps of 5 from them, which a float holds exactly. Another step size could miss
        // this value.
        if (angle == main_menu_rd(rdram_, 0x800EDB60) && rh(rdram_, kMenuModelWanted) != rh(rdram_, kMenuModelShown)) {
            angle += 5.0f;
        }
        if (angle < main_menu_rd(rdram_, 0x800EDB68)) {
            angle += 5.0f;
            if (angle > main_menu_rd(rdram_, 0x800EDB70)) angle = 130.0f;
        }
        // The swap takes place at the end of the turn. The wanted index is read only now, so a
        // cursor that moved from 0 over 1 to 2 during the turn goes straight to model 2. It must
        // be 0 to 11, since it indexes the model table.
        if (angle >= main_menu_rd(rdram_, 0x800EDB78)) {
            const int16_t wanted = rh(rdram_, kMenuModelWanted);
            wh(rdram_, kMenuModelShown, wanted);
            // Resets the new model's word at +0x24, the same word that is zeroed after a nonzero
            // result from func_8002D93C.
            ww(rdram_, ruw(rdram_, kMenuModels + 4 * static_cast<uint32_t>(wanted)) + 0x24, 0);
            angle = 0.0f;
        }
        wf(rdram_, kModelAngle, angle);
    }
}

void MainMenu::draw_models(uint32_t step) {
    // The guest functions take their float argument in f12 and return it in f0, as the MIPS
    // calling convention has it.
    auto trig = [&](recomp_func_t fn, double x) {
        set_fpr_s(ctx_, 12, static_cast<float>(x));
        f_.call(fn);
        return fpr_s(ctx_, 0);
    };
    const float angle = rf(rdram_, kModelAngle);
    const float s = trig(func_800D3C40, angle * main_menu_rd(rdram_, 0x800EDB80) / main_menu_rd(rdram_, 0x800EDB88));
    f_.call(func_800D4D70, {kMainMenuRotation, main_menu_fbits(20.0f * s), main_menu_fbits(angle), 0});
    f_.call(func_800D4070, {kPlacement, main_menu_fbits(-180.0f), main_menu_fbits(30.0f), 0});
    float z;
    // The depth has three ranges: it varies below 40 degrees and beyond the upper limit, and is 0
    // in between. In the first range the value handed to the function starts from angle minus 40,
    // so 10 degrees gives -30 before scaling.
    if (angle < 40.0f) {
        z = (1.0f - trig(func_800D3AD0, (angle - 40.0f) * main_menu_rd(rdram_, 0x800EDB90) / main_menu_rd(rdram_, 0x800EDB98))) * 50.0f;
    } else if (angle <= main_menu_rd(rdram_, 0x800EDBA0)) {
        z = 0.0f;
    } else {
        const double turned = (angle - main_menu_rd(rdram_, 0x800EDBA8)) * main_menu_rd(rdram_, 0x800EDBB0) / main_menu_rd(rdram_, 0x800EDBB8);
        z = (1.0f - trig(func_800D3AD0, turned)) * 50.0f;
    }
    f_.call(func_800D4070, {kItemMatrix, 0, 0, main_menu_fbits(z)});
    f_.call(func_800D4510, {kMainMenuScaleMatrix, main_menu_fbits(0.7f), main_menu_fbits(0.7f), main_menu_fbits(0.7f)});
    // These two calls depend on their order: the scale goes into the rotation matrix first, and
    // the item matrix is then combined with the rotation that already holds it.
    f_.call(func_800D41B0, {kMainMenuScaleMatrix, kMainMenuRotation, kMainMenuRotation});
    f_.call(func_800D41B0, {kItemMatrix, kMainMenuRotation, kItemMatrix});

    f_.call(func_8002D93C, {ruw(rdram_, kBackdropModel), step, kMainMenuRotation, kPlacement});
    const uint32_t shown = ruw(rdram_, kMenuModels + 4 * static_cast<uint32_t>(rh(rdram_, kMenuModelShown)));
    const bool lifted = angle <= 40.0f || angle > main_menu_rd(rdram_, 0x800EDBC0);
    // The float at +0x28 is 0 in the middle range of angles and gets a stored value near both ends
    // of the turn.
    wf(rdram_, shown + 0x28, lifted ? static_cast<float>(main_menu_rd(rdram_, 0x800EDBC8)) : 0.0f);
    if (f_.call(func_8002D93C, {shown, step, kItemMatrix, kPlacement}) != 0) ww(rdram_, shown + 0x24, 0);
}

// The column of main items, right-aligned, each drawn through the label hooks.
void MainMenu::draw_items(uint32_t level, uint32_t blink, int32_t opening) {
    // From -1 when no list is opening, else 15 down to 0, used as fifteenths of full strength.
    const int32_t fade = opening;
    int32_t i = 0;
    // The loop has no fixed end. The register left by the hook at 0x8004E0BC decides whether
    // another row follows, so the port can add items after the fifth.
    for (;;) {
        ww(rdram_, sp() + kRowOffset, i);
        // Rows lean to the left: item 0 ends at x 264 and y 60, item 4 at x 236 and y 136.
        const int32_t right = 264 - 7 * i;
        const int32_t y = 60 + 19 * i;
        const uint32_t text = ruw(rdram_, kItemTexts + 4 * static_cast<uint32_t>(i));
        // Measures and draws one text through a (width, draw) pair of label sites.
        auto item_text = [&](const uint32_t (&sites)[2], recomp_func_t measure, recomp_func_t draw, int32_t dx,
                             int32_t dy, const uint32_t (&colour)[3], uint32_t alpha) {
            // The first hook may swap the label, so the width is measured on what it returns. With
            // the width of the old text a replaced label would not end at the right edge.
            set_reg(reg::a0, sx32(text));
            main_hook(sites[0]);
            const int64_t label = reg(reg::a0);
            const int32_t width = f_.call(measure, {lo32(label)});
            // Position and label go through the second hook and are all read back, so the port can
            // move or rename an item at this point.
            set_reg(reg::a1, sx32(static_cast<uint32_t>(right - width + dx)));
            set_reg(reg::a2, sx32(static_cast<uint32_t>(y + dy)));
            set_reg(reg::a3, label);
            main_hook(sites[1]);
            const int64_t x = reg(reg::a1), at_y = reg(reg::a2), shown = reg(reg::a3);
            f_.call(draw, {kDisplayListHead, lo32(x), lo32(at_y), lo32(shown)}, {colour[0], colour[1], colour[2], alpha});
        };
        const bool highlighted = i == rh(rdram_, kMenuChoice);
        if (highlighted && opening < 0) {
            item_text(kItemSites[0], func_800388BC, func_80038478, 0, 0, kWhite, blink);
        } else if (highlighted) {
            // While a list opens, the confirmed item splits into two faint copies that drift apart
            // around the text. At 15 they lie on it at full level; at 5 they are 5 pixels off in x
            // and y with a third of the alpha.
            const int32_t d = (15 - opening) / 2;
            const uint32_t alpha = static_cast<uint32_t>(static_cast<int32_t>(level) * opening / 15);
            item_text(kItemSites[1], func_800388F4, func_800384E4, -d, d, kWhite, alpha);
            item_text(kItemSites[2], func_800388F4, func_800384E4, d, -d, kWhite, alpha);
            item_text(kItemSites[3], func_800388BC, func_80038478, 0, 0, kWhite,
                      static_cast<uint32_t>(static_cast<int32_t>(blink) * opening / 15));
        } else if (opening >= 0) {
            item_text(kItemSites[4], func_800388BC, func_80038478, 0, 0, kOrange,
                      static_cast<uint32_t>(static_cast<int32_t>(level) * opening / 15));
        } else {
            item_text(kItemSites[5], func_800388BC, func_80038478, 0, 0, kOrange, level);
        }
        set_reg(reg::t0, i);
        // A separator follows items 0 to 3. The hook can change the answer in the register, which
        // an item added below the fifth would need.
        set_reg(reg::at, i < 4 ? 1 : 0);
        main_hook(0x8004E020);
        if (reg(reg::at) != 0) {
            set_reg(reg::a3, 74 + 19 * i);
            main_hook(0x8004E0A4);
            const int64_t sep_y = reg(reg::a3);
            // Without an opening the factor is -1: the picture takes the low byte of a negative alpha.
            const int32_t alpha = fade * static_cast<int32_t>(level) / 15;
            f_.call(func_8003396C, {kDisplayListHead, ruw(rdram_, kSeparator), static_cast<uint32_t>(152 - 7 * i),
                                    lo32(sep_y)},
                    {255, 255, 255, static_cast<uint32_t>(alpha)});
        }
        // The index is read back from guest memory and passed on in a register, so the next row is
        // the one the hook leaves there.
        i = rw(rdram_, sp() + kRowOffset) + 1;
        set_reg(reg::t3, i);
        set_reg(reg::at, i < 5 ? 1 : 0);
        main_hook(0x8004E0BC);
        if (reg(reg::at) == 0) break;
        i = static_cast<int32_t>(reg(reg::t3));
    }
}

void MainMenu::draw_count_stage(uint32_t level, uint32_t scale, uint32_t blink, int32_t opening) {
    const uint32_t digit = sp() + kDigitOffset;
    // One character is written, so the count must stay below 10; sub_list_input moves it within 2
    // to 8.
    wb(rdram_, digit, '0' + rw(rdram_, kSeatCount));
    wb(rdram_, digit + 1, 0);
    // The width is taken from this string whichever of the two texts below is drawn, so the line
    // does not shift when the opening ends.
    const int32_t w1 = f_.call(func_800388BC, {0x800ECC50});
    const int32_t w2 = f_.call(func_800388BC, {digit});
    // Signed copies keep the products with 15 - opening in signed arithmetic.
    const int32_t lv = static_cast<int32_t>(level), sc = static_cast<int32_t>(scale), bl = static_cast<int32_t>(blink);
    const int32_t down = rub(rdram_, kArrowBrightness + 12), up = rub(rdram_, kArrowBrightness + 8);
    int32_t down_alpha, up_alpha, digit_alpha, text_alpha;
    uint32_t text;
    if (opening < 0) {
        // Level, arrow brightness and list alpha are multiplied as fractions of 255. A level of
        // 255, a brightness of 128 and a scale of 64 give 32.
        down_alpha = (lv * down / 255) * sc / 255;
        up_alpha = (lv * up / 255) * sc / 255;
        digit_alpha = sc * bl / 255;
        text_alpha = sc * lv / 255;
        text = 0x800ECC5C;
    } else {
        // 3825 is 15 times 255, which joins both divisions in one. With opening 5 and level and
        // brightness at 255 the result is 170, two thirds of 255.
        down_alpha = lv * (15 - opening) * down / 3825;
        up_alpha = lv * (15 - opening) * up / 3825;
        digit_alpha = (15 - opening) * bl / 15;
        text_alpha = lv * (15 - opening) / 15;
        text = 0x800ECC68;
    }
    picture(kArrowDown, 142, 98, kWhite, static_cast<uint32_t>(down_alpha));
    picture(kArrowUp, 142, 98, kWhite, static_cast<uint32_t>(up_alpha));
    // The digit ends where the text begins: with widths of 60 and 8 the text starts at x 190 and
    // the digit at x 182.
    string0(250 - w1 - w2, 98, digit, kWhite, static_cast<uint32_t>(digit_alpha));
    string0(250 - w1, 98, text, kOrange, static_cast<uint32_t>(text_alpha));
}

void MainMenu::draw_rows(uint32_t level, uint32_t scale, uint32_t blink, int32_t opening) {
    const int32_t count = rw(rdram_, kMenuListCount);
    // h and v centre the list for its length. Four rows give 0 and 38, so y runs from 69 to 126;
    // two rows give 7 and 19, so y is 88 and 107.
    const int32_t h = (28 - 7 * count) / 2;
    const int32_t v = (19 * count) / 2;
    const int32_t lv = static_cast<int32_t>(level), sc = static_cast<int32_t>(scale), bl = static_cast<int32_t>(blink);
    // Each state has its own row of call sites, so the hooks can tell an open list from an opening
    // one.
    const uint32_t(&sites)[5] = kRowSites[opening < 0 ? 0 : 1];
    for (int32_t i = 0; i < rw(rdram_, kMenuListCount); ++i) {
        ww(rdram_, sp() + kRowOffset, i);
        // Two lookups: the word holds the address of a table, and the table holds the text
        // pointers.
        const uint32_t text = ruw(rdram_, ruw(rdram_, kMenuListTexts) + 4 * static_cast<uint32_t>(i));
        const bool highlighted = i == rh(rdram_, kGameTypeChoice);
        const uint32_t width_site = highlighted ? sites[0] : sites[2];
        set_reg(reg::a0, sx32(text));
        options_hook(width_site);
        const int64_t label = reg(reg::a0);
        const int32_t width = f_.call(func_800388BC, {lo32(label)});
        const int32_t right = 260 - 7 * i - h;
        // The label that was measured passes through a second hook before it is drawn. That hook
        // affects only the drawing, as the width is already fixed.
        set_reg(reg::a3, label);
        options_hook(highlighted ? sites[1] : sites[3]);
        const int64_t shown = reg(reg::a3);
        const int32_t y = 107 + 19 * i - v;
        if (highlighted) {
            // During an opening the list gains what the main items lose: at 5 the items have a
            // third of their strength and the list two thirds.
            const int32_t alpha = opening < 0 ? sc * bl / 255 : (15 - opening) * bl / 15;
            string0(right - width, y, shown, kWhite, static_cast<uint32_t>(alpha));
        } else {
            const int32_t alpha = opening < 0 ? lv * sc / 255 : lv * (15 - opening) / 15;
            string0(right - width, y, shown, kOrange, static_cast<uint32_t>(alpha));
        }
        // Separators stand between rows, so the last row gets none and a list of one row has no
        // separator.
        if (i < count - 1) {
            // The separator's y passes through a label site; no label answers to a coordinate.
            set_reg(reg::a3, 121 + 19 * i - v);
            options_hook(sites[4]);
            const int32_t alpha = opening < 0 ? lv * sc / 255 : lv * (15 - opening) / 15;
            f_.call(func_8003396C,
                    {kDisplayListHead, ruw(rdram_, kSeparator), static_cast<uint32_t>(148 - 7 * i - h), lo32(reg(reg::a3))},
                    {255, 255, 255, static_cast<uint32_t>(alpha)});
        }
    }
}

void MainMenu::draw_sub_list(uint32_t level, uint32_t scale, uint32_t blink, int32_t opening) {
    // Fades in with the rows while opening; afterwards it is the plain text level.
    const uint32_t alpha =
        opening < 0 ? level : static_cast<uint32_t>(static_cast<int32_t>(level) * (15 - opening) / 15);
    for (const auto& [word, colour] : {std::pair{kPictureOrange, kOrange}, std::pair{kPictureYellow, kYellow}}) {
        const uint32_t pic = ruw(rdram_, word);
        // The picture starts with two halfwords, its width and height. Taking off 1 gives the last
        // column and row, so a width of 64 gives 63.
        const uint32_t right = static_cast<uint32_t>(static_cast<int32_t>(ruh(rdram_, pic)) - 1);
        const uint32_t bottom = static_cast<uint32_t>(static_cast<int32_t>(ruh(rdram_, pic + 2)) - 1);
        f_.call(func_800353F4, {kDisplayListHead, pic, 49, 0},
                {right, bottom, 255, 210, colour[0], colour[1], colour[2], alpha});
    }
    // The VS count stage replaces the rows of the VS list; the other lists do not test it.
    if (rh(rdram_, kMenuChoice) == 1 && rw(rdram_, kVsCountStage) == 1) {
        draw_count_stage(level, scale, blink, opening);
    } else {
        draw_rows(level, scale, blink, opening);
    }
}

// Shown over the open VS list when one_controller is true, the same case in which sub_list_input
// ignores its rows.
void MainMenu::draw_panel(uint32_t level) {
    picture(kPanel, 20, 60, kWhite, level);
    string_slot2(62, 75, 0x800ECC74, kYellow, level);
    string_slot2(55, 95, 0x800ECC90, kOrange, level);
    string_slot2(50, 109, 0x800ECCB0, kOrange, level);
    string_slot2(45, 123, 0x800ECCD0, kOrange, level);
}

void MainMenu::draw() {
    const uint32_t level = ruh(rdram_, kTextFadeLevel);
    const uint32_t scale = static_cast<uint32_t>(rh(rdram_, kMenuListAlpha));
    const uint32_t blink = rub(rdram_, kPulseAlpha);
    f_.call(func_800335F0, {kDisplayListHead});
    // run sets the scale to 64 when dimmed and 255 otherwise, so at full level the pictures get an
    // alpha of 64 or 255.
    const uint32_t faded = scale * level / 255;
    picture(kPictureUpper, 0, 34, kWhite, faded);
    picture(kPictureLower, 0, 170, kWhite, faded);
    picture(kPictureOrange, 206, 210, kOrange, level * scale / 255);
    picture(kPictureYellow, 206, 210, kYellow, level * scale / 255);
    // Flat drawing stands between func_800335F0 and func_800338B0. The group is closed here and a
    // new one opened after the models, so text and lists come on top of them.
    f_.call(func_800338B0, {kDisplayListHead});

    // The model the carousel turns to.
    const int16_t choice = rh(rdram_, kMenuChoice);
    const int16_t entry = rh(rdram_, kGameTypeChoice);
    const int32_t opening = rw(rdram_, kMenuListOpening);
    // With no list open, and throughout VS, the model follows the main item. The options and
    // training lists have a model for each entry: options entry 2 is model 7, training entry 1 is
    // model 10.
    if (entry < 0 || choice == 1) {
        if (opening < 0) {
            set_reg(reg::t1, choice);
            main_hook(0x8004D538);
            wh(rdram_, kMenuModelWanted, reg(reg::t1));
        } else if (choice == 3) {
            // While the list is still opening, the carousel already turns to the remembered entry,
            // the one open_list will select.
            wh(rdram_, kMenuModelWanted, rh(rdram_, kMenuListCursors + 6) + 5);
        } else if (choice == 4) {
            wh(rdram_, kMenuModelWanted, rh(rdram_, kMenuListCursors + 8) + 9);
        }
    } else if (choice == 3) {
        wh(rdram_, kMenuModelWanted, entry + 5);
    } else if (choice == 4) {
        wh(rdram_, kMenuModelWanted, entry + 9);
    }
    turn_carousel();
    draw_models(static_cast<uint32_t>(rw(rdram_, kScreenClock) - rw(rdram_, kScreenClockPrev)));

    f_.call(func_800335F0, {kDisplayListHead});
    // Main items and sub-list are both drawn while a list opens, which gives the cross-fade. Once
    // it is open only the sub-list remains.
    if (rh(rdram_, kGameTypeChoice) < 0) draw_items(level, blink, rw(rdram_, kMenuListOpening));
    if (rh(rdram_, kGameTypeChoice) >= 0 || rw(rdram_, kMenuListOpening) >= 0) {
        draw_sub_list(level, scale, blink, rw(rdram_, kMenuListOpening));
    }
    if (rh(rdram_, kMenuChoice) == 1 && rh(rdram_, kGameTypeChoice) >= 0 && one_controller()) draw_panel(level);
    f_.call(func_800338B0, {kDisplayListHead});
}

void MainMenu::confirm_item() {
    // The choice and the range test go through the hook in registers, and the switch then works on
    // what it returns.
    set_reg(reg::t4, ruh(rdram_, kMenuChoice));
    set_reg(reg::at, reg(reg::t4) < 5 ? 1 : 0);
    main_hook(0x8004F110);
    // The item switch is entered only for items 0-4; the port's item 5 plays the sound alone.
    if (reg(reg::at) != 0 && static_cast<uint64_t>(reg(reg::t4)) < 5) {
        switch (reg(reg::t4)) {
        case 0:
            wh(rdram_, kPlayerCount, 1);
            f_.call(func_8003E460);
            wh(rdram_, kSetupScreenPhase, 0);
            set_clocks(0);
            break;
        case 1:
            // Count and texts are set already at the start of the opening because draw_sub_list
            // shows the rows while they fade in. open_list sets them again at the end.
            ww(rdram_, kMenuListOpening, 15);
            ww(rdram_, kMenuListCount, rh(rdram_, kMainMenuVsListExtra) + 2);
            ww(rdram_, kMenuListTexts, kVsTexts);
            break;
        case 2:
            wh(rdram_, kPlayerCount, 1);
            set_clocks(0);
            zero_stage_values();
            f_.call(func_8003E460);
            wh(rdram_, kGameMode, 12);
            // run_sub_screen tests the setup phase before the practice one, so it must be negative
            // or the setup screen would open instead.
            wh(rdram_, kSetupScreenPhase, -1);
            wh(rdram_, kMainMenuPracticeScreenPhase, 0);
            break;
        case 3:
            ww(rdram_, kMenuListOpening, 15);
            set_reg(reg::t8, 4);
            options_hook(0x8004F224);
            ww(rdram_, kMenuListCount, reg(reg::t8));
            ww(rdram_, kMenuListTexts, kOptionsTexts);
            break;
        case 4:
            ww(rdram_, kMenuListOpening, 15);
            ww(rdram_, kMenuListCount, 3);
            ww(rdram_, kMenuListTexts, kTrainingTexts);
            break;
        }
    }
    effect(3);
}

void MainMenu::top_level_input() {
    // Buttons are ignored during an opening. At 0 the value goes to -1, and open_list gives the
    // list control from the next frame.
    const int32_t opening = rw(rdram_, kMenuListOpening);
    if (opening >= 0) {
        if (opening == 0) {
            ww(rdram_, kMenuListOpening, -1);
            const int16_t choice = rh(rdram_, kMenuChoice);
            if (choice == 1 || choice == 3 || choice == 4) open_list(choice, 0x8004F38C);
        }
        return;
    }
    const uint32_t buttons = ruw(rdram_, kButtonsPressed);
    if (buttons & 0x0400) {
        effect(2);
        set_reg(reg::t0, rh(rdram_, kMenuChoice));
        set_reg(reg::at, reg(reg::t0) < 4 ? 1 : 0);
        main_hook(0x8004F030);
        // The register only decides whether to wrap: by default item 4 goes to 0. The new value is
        // counted from the stored choice, not from the register.
        wh(rdram_, kMenuChoice, reg(reg::at) == 0 ? 0 : rh(rdram_, kMenuChoice) + 1);
        // return_to_main_menu reads this copy, so the cursor comes back to the same item after a
        // game.
        wh(rdram_, kMenuReturnChoice, rh(rdram_, kMenuChoice));
    }
    if (buttons & 0x0800) {
        effect(2);
        set_reg(reg::t9, rh(rdram_, kMenuChoice));
        main_hook(0x8004F0A8);
        // Up from item 0 wraps to 4. The hook may change the compared register to move the point
        // where this happens.
        wh(rdram_, kMenuChoice, reg(reg::t9) < 1 ? 4 : rh(rdram_, kMenuChoice) - 1);
        wh(rdram_, kMenuReturnChoice, rh(rdram_, kMenuChoice));
    }
    if (buttons & 0xB000) confirm_item();
}

void MainMenu::confirm_entry() {
    const int16_t entry = rh(rdram_, kGameTypeChoice);
    set_reg(reg::s0, rh(rdram_, kMenuChoice));
    options_hook(0x8004F680);
    const int64_t item = reg(reg::s0);
    // The item comes back from the hook; any value other than the three list items ends the press
    // without a sound.
    if (item != 1 && item != 3 && item != 4) return;
    effect(3);
    // The unsigned cast rejects negative entries together with those from 6 up: -1 becomes 65535.
    // The sound has already played by then.
    if (static_cast<uint16_t>(entry) >= 6) return;
    if (item == 1) {
        if (entry == 1) {
            wh(rdram_, kVsExtraScreenPhase, 0);
            set_clocks(0);
            return;
        }
        wh(rdram_, kPlayerCount, 2);
        f_.call(func_8003E5F4);
        zero_stage_values();
        wh(rdram_, kVsKind, entry == 0 ? 1 : 2);
        wh(rdram_, kGameMode, 7);
        // VS needs two confirms: the first changes from the rows to the number chooser, the second
        // opens the setup screen. The values above are written both times.
        if (rw(rdram_, kVsCountStage) == 0) {
            ww(rdram_, kVsCountStage, 1);
        } else {
            set_clocks(0);
            wh(rdram_, kSetupScreenPhase, 0);
        }
        ww(rdram_, kStageAttempts, 0);
    } else if (item == 3) {
        // Each options entry only opens a phase; run_sub_screen picks the screen up on the next
        // frame, with its clocks at 0.
        set_clocks(0);
        switch (entry) {
        case 0: wh(rdram_, kScreenPhase, 0); break;
        case 1: wh(rdram_, kMainMenuOptionsScreenBPhase, 0); break;
        case 2:
            wh(rdram_, kTextScreenPhase, 0);
            ww(rdram_, 0x800E0760, 0);
            break;
        case 3: wh(rdram_, kOptionsScreenDPhase, 0); break;
        default: break;
        }
    } else {
        wh(rdram_, kPlayerCount, 1);
        ww(rdram_, kPlayer1Slot, 0);
        f_.call(func_8003E460);
        wh(rdram_, kGameMode, 3);
        // Marks this as the player's own training, so start_game takes the branch that updates the
        // save image.
        wb(rdram_, kMainMenuDemoPlay, 0);
        wh(rdram_, kMainMenuFirstPlay, entry + 1);
        zero_stage_values();
        // These two calls begin the way out. The menu keeps running until the transition state is
        // 0, when run calls start_game.
        f_.call(func_8003FD78);
        f_.call(func_8003F8D8);
    }
}

void MainMenu::sub_list_input() {
    options_hook(0x8004F408);
    if (rw(rdram_, kMenuListOpening) >= 0) return;
    const uint32_t buttons = ruw(rdram_, kButtonsPressed);
    const int16_t choice = rh(rdram_, kMenuChoice);
    // With a single controller the VS list can be looked at and left, but not used.
    const bool vs_blocked = choice == 1 && one_controller();
    if (!vs_blocked) {
        if (choice == 1 && rw(rdram_, kVsCountStage) == 1) {
            if (buttons & 0x0800) {
                effect(2);
                const int32_t n = rw(rdram_, kSeatCount);
                // The number runs in a ring from 2 to 8: up from 8 gives 2, and down from 2 gives
                // 8.
                ww(rdram_, kSeatCount, n >= 8 ? 2 : n + 1);
            }
            if (buttons & 0x0400) {
                effect(2);
                const int32_t n = rw(rdram_, kSeatCount);
                ww(rdram_, kSeatCount, n < 3 ? 8 : n - 1);
            }
        } else {
            const int32_t last = rw(rdram_, kMenuListCount) - 1;
            // Stores the row under the current main item, so the list opens on the same row next
            // time.
            auto remember = [&] {
                wh(rdram_, kMenuListCursors + 2 * static_cast<uint32_t>(rh(rdram_, kMenuChoice)),
                   rh(rdram_, kGameTypeChoice));
            };
            if (buttons & 0x0400) {
                effect(2);
                const int16_t e = rh(rdram_, kGameTypeChoice);
                // Comparing with >= also brings a cursor beyond the end back to 0, for instance
                // when the list has become shorter.
                wh(rdram_, kGameTypeChoice, e >= last ? 0 : e + 1);
                remember();
            }
            if (buttons & 0x0800) {
                effect(2);
                const int16_t e = rh(rdram_, kGameTypeChoice);
                wh(rdram_, kGameTypeChoice, e <= 0 ? last : e - 1);
                remember();
            }
        }
        if (buttons & 0xB000) confirm_entry();
    }
    if (buttons & 0x4000) {
        effect(4);
        // Going back takes one step at a time: from the number chooser to the rows, then from the
        // rows to the main items.
        if (rw(rdram_, kVsCountStage) == 0) {
            wh(rdram_, kGameTypeChoice, -1);
        } else {
            ww(rdram_, kVsCountStage, 0);
        }
    }
}

// Nobody touching a controller for long enough starts a demonstration.
void MainMenu::idle_count() {
    const int32_t clock = rw(rdram_, kScreenClock);
    // An empty controller mask restarts the wait just like a held button, so no demonstration
    // starts without a controller.
    if (ruw(rdram_, kButtonsHeld) != 0 || rub(rdram_, kControllerMask) == 0) {
        wh(rdram_, kIdleFlag, 0);
        ww(rdram_, kMenuIdleSince, clock);
    }
    if (clock - rw(rdram_, kMenuIdleSince) < rh(rdram_, kMenuTimeout)) return;
    wh(rdram_, kPlayerCount, 1);
    ww(rdram_, kPlayer1Slot, 0);
    wb(rdram_, kMainMenuDemoPlay, 1);
    // Demonstration 0 and each sixth one after it use mode 3; counts 1 to 5 use mode 10.
    // start_game raises the count.
    if (rh(rdram_, kDemoCount) % 6 == 0) {
        wh(rdram_, kGameMode, 3);
    } else {
        wh(rdram_, kGameMode, 10);
        wh(rdram_, kVsKind, 1);
    }
    // Called again on every frame of the transition out, as the game does.
    f_.call(func_8003FD78);
    f_.call(func_8003F8D8);
}

void MainMenu::run() {
    // An open sub-screen takes the whole frame, so neither the menu's clock nor its idle count is
    // touched here meanwhile.
    if (run_sub_screen()) return;
    // A clock of 0 marks a fresh opening. Screens that return here zero the clocks to have the
    // pictures and models loaded again.
    if (rw(rdram_, kScreenClock) == 0) first_frame();
    // Item 0 has no sub-list, so an entry left over from elsewhere is dropped before it can steer
    // drawing or input.
    if (rh(rdram_, kMenuChoice) == 0) wh(rdram_, kGameTypeChoice, -1);
    sample_screen_clock(rdram_);
    const bool dimmed = rh(rdram_, kMenuChoice) == 1 && rh(rdram_, kGameTypeChoice) >= 0 && one_controller();
    wh(rdram_, kMenuListAlpha, dimmed ? 64 : 255);
    f_.call(func_8003B800);
    // This hook is called directly and not through main_hook, so the stack pointer has to be set
    // here.
    set_reg(reg::sp, sx32(sp()));
    if (controls_view_hook_site(rdram_, ctx_)) return;
    // The transition state is not looked at before clock 30, and drawing and input wait until 60.
    if (rw(rdram_, kScreenClock) < 30) return;
    if (rh(rdram_, kTransitionState) == 0) {
        start_game();
        return;
    }
    f_.call(func_80038A88);
    if (rw(rdram_, kScreenClock) < 60) return;
    // While the text level is 0 there is no drawing, no input and no idle count.
    if (text_fade_step(rdram_) == 0) return;
    draw();
    // Tested after draw, and just one of the two handlers runs, so the press that opens or closes
    // a list is not seen by the other one in the same frame.
    if (rh(rdram_, kGameTypeChoice) < 0) {
        top_level_input();
    } else {
        sub_list_input();
    }
    idle_count();
}

}  // namespace

// The main menu, once per frame while menu_choice is not negative.
void func_8004C7E8(uint8_t* rdram, recomp_context* ctx) { MainMenu(rdram, ctx).run(); }
