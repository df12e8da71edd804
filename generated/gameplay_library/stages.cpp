// Stage descriptions: the load of a stage entry into `stage_record`, and one stage routine per
// game mode that picks the entry, completes the record, sets `stage_limit` and the pace. a0 is
// the stage index within the level (a signed halfword); no results.
#include "generated/gameplay_library/gameplay_kit.h"

using namespace gameplay;

namespace {

// StageRecord fields.
constexpr int16_t kLayerCount = 0x0C;
// Number of entries in use in the kind list. The list at `kKindList` is not terminated, so this
// halfword has to be written along with it.
constexpr int16_t kKindListCount = 0x16;
// Words, one guest address of a kind record per entry: entry i is at 0x18 + 4i, so the tenth is at
// 0x3C.
constexpr int16_t kKindList = 0x18;
constexpr int16_t kTheme = 0xD8;
// First of three consecutive halfwords, as is `kPatternFlags`; `set_three` writes either group.
constexpr int16_t kColourCodes = 0xDA;
constexpr int16_t kPatternFlags = 0xE0;
constexpr int16_t kStagesPitch = 0xE6;
constexpr int16_t kTextFlag = 0xE8;
// Guest address of the text, a full word, so it is stored with `sw` and not through `set_field`.
constexpr int16_t kText = 0xEC;
constexpr int16_t kInterludeFlag = 0xF0;
constexpr int16_t kSizeLevel = 0xF2;
constexpr int16_t kSceneNumber = 0xF4;
constexpr int16_t kStagesMusicTrack = 0xF6;
constexpr int16_t kLayoutVariant = 0xF8;

constexpr uint32_t kEntryKindRecords = 0x800E4508;  // 6 words
constexpr uint32_t kEntryThemes = 0x800E4520;       // 11 halfwords
constexpr uint32_t kStagesSizeClass = 0x8015F4F0;         // byte
constexpr uint32_t kModeFiveSizeLevel = 0x801039EA;  // halfword
// Byte i switches `kOptionKinds[i]` on, so the order of that table must follow the order of these
// flags.
constexpr uint32_t kOptionFlags = 0x800E0890;       // 6 bytes
constexpr uint32_t kOptionLayers = 0x800E0898;      // byte
constexpr uint32_t kOptionSizeLevel = 0x800E089C;   // halfword

// Kind records of the option list: kinds 33, 32, 34, 35, 36, 37.
constexpr uint32_t kOptionKinds[6] = {0x80127CF0, 0x80128458, 0x80128BC0, 0x80129328, 0x80129A90, 0x8012A1F8};
// Kinds 31, 33, 32, 31, 34, 9, 47, 35, 36 and a tenth entry that differs by mode.
constexpr uint32_t kFixedKinds[9] = {0x8013D590, 0x80127CF0, 0x80128458, 0x8013D590, 0x80128BC0,
                                     0x80135AD0, 0x8013F348, 0x80129328, 0x80129A90};

int64_t stage_record() { return g(guest_globals::kStageRecord); }
// Stores a halfword only. The words at 0x00 to 0x08, the kind list and `kText` need `sw` directly.
void set_field(uint8_t* rdram, int16_t offset, int64_t v) { sh(rdram, addiu(stage_record(), offset), v); }
int64_t stages_field(const uint8_t* rdram, int16_t offset) { return lh(rdram, addiu(stage_record(), offset)); }
int64_t stages_game_mode(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kGameMode)); }
int64_t stage_number(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kStage)); }
int64_t stages_stage_counter(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kRoundLevel)); }
void set_stage_limit(uint8_t* rdram, int64_t v) { sh(rdram, g(guest_globals::kStageLimit), v); }

// The routines call this first and write their own values afterwards, so that those values replace
// what the entry supplied.
void stages_load_entry(uint8_t* rdram, recomp_context* ctx, int64_t entry) { call(rdram, ctx, func_8002A870, h16(entry)); }

// The pace belongs to the current play record, not to `stage_record`. The step is kept as the bit
// pattern of a float.
void set_pace(uint8_t* rdram, int64_t threshold, float step) {
    const int64_t record = current_record(rdram);
    sh(rdram, addiu(record, 0x3250), threshold);
    sw(rdram, addiu(record, 0x3254), std::bit_cast<uint32_t>(step));
}

// Writes the pointers only; the caller sets `kKindListCount` itself.
void set_kind_list(uint8_t* rdram, const uint32_t* kinds, int count) {
    for (int i = 0; i < count; ++i) {
        sw(rdram, addiu(stage_record(), static_cast<int16_t>(kKindList + 4 * i)), g(kinds[i]));
    }
}

void set_three(uint8_t* rdram, int16_t offset, int64_t a, int64_t b, int64_t c) {
    set_field(rdram, offset, a);
    set_field(rdram, static_cast<int16_t>(offset + 2), b);
    set_field(rdram, static_cast<int16_t>(offset + 4), c);
}

// The kind list of game modes 7 and 12 from the option flags.
void option_kind_list(uint8_t* rdram) {
    // The count in the record doubles as the write index, so it has to start at 0. The list comes
    // out packed: flags 1, 0, 1, 0, 0, 0 give kinds 33 and 34 in entries 0 and 1 and a count of 2.
    // With no flag set the count stays 0 and the old pointers remain behind it.
    set_field(rdram, kKindListCount, 0);
    for (int i = 0; i < 6; ++i) {
        if (lbu(rdram, g(kOptionFlags + i)) != 0) {
            const int64_t n = stages_field(rdram, kKindListCount);
            sw(rdram, addu(addiu(stage_record(), kKindList), sll(n, 2)), g(kOptionKinds[i]));
            set_field(rdram, kKindListCount, n + 1);
        }
    }
}

// The layer count of game modes 7 and 12 from the option byte.
void option_layers(uint8_t* rdram) {
    const int64_t layers = lbu(rdram, g(kOptionLayers));
    // One more than the layer count, held to 7: an option of 4 gives 5, while 6 and 9 both give 7.
    // The layer count itself is stored without the cap.
    set_field(rdram, 0x12, layers + 1 > 7 ? 7 : layers + 1);
    set_field(rdram, kLayerCount, layers);
}

void show_message(uint8_t* rdram, recomp_context* ctx, uint32_t text) {
    // Both the message and its current page start at the same address, and both are set before the
    // call.
    sw(rdram, g(guest_globals::kCurrentMessage), g(text));
    sw(rdram, g(guest_globals::kMessagePage), g(text));
    call(rdram, ctx, func_80074AC8);
}

}  // namespace

// Fills `stage_record` from the stage entry just loaded and sets the current player's size.
void func_80088914(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    const int64_t entry = g(guest_globals::kStageEntry);
    // Entry fields are single unsigned bytes, so values read through `e` lie in 0 to 255.
    auto e = [&](int16_t k) { return lbu(rdram, addiu(entry, k)); };
    sw(rdram, addiu(stage_record(), 0x00), 0);
    sw(rdram, addiu(stage_record(), 0x04), 0);
    sw(rdram, addiu(stage_record(), 0x08), 0);
    set_three(rdram, 0x10, 0, 6, 0);
    set_field(rdram, kLayerCount, e(0x00));
    set_field(rdram, 0x0E, e(0x01));
    // The count is taken from byte 2, while the list below is built from the bits of byte 0x0B.
    // Nothing here compares them, so the entry data has to keep the two in step.
    set_field(rdram, kKindListCount, e(0x02));
    int64_t listed = 0;
    for (int i = 0; i < 6; ++i) {
        // Set bits are packed to the front of the list: 0b000101 puts table words 0 and 2 into
        // entries 0 and 1. The table holds the record addresses, hence the load.
        if (e(0x0B) & (1 << i)) {
            sw(rdram, addu(addiu(stage_record(), kKindList), sll(listed, 2)), lw(rdram, g(kEntryKindRecords + 4 * i)));
            ++listed;
        }
    }
    // Byte 0x0A is an index into the theme table, not the theme itself. It is not range-checked
    // and has to stay within 0 to 10.
    set_field(rdram, kTheme, lh(rdram, addu(g(kEntryThemes), sll(e(0x0A), 1))));
    set_three(rdram, kColourCodes, e(0x03), e(0x04), e(0x05));
    // Cleared first because the loop only writes ones. A byte of 5 ends as flags 1, 0, 1.
    set_three(rdram, kPatternFlags, 0, 0, 0);
    for (int16_t b = 0; b < 3; ++b) {
        if (e(0x06) & (1 << b)) {
            set_field(rdram, static_cast<int16_t>(kPatternFlags + 2 * b), 1);
        }
    }
    set_field(rdram, kStagesPitch, e(0x07));
    // Points into the entry buffer rather than at a copy, so the text lasts only as long as the
    // buffer keeps this entry.
    sw(rdram, addiu(stage_record(), kText), addiu(entry, 0x0D));
    set_field(rdram, kTextFlag, e(0x0C));
    // Without the text flag the pointer becomes 0.
    if (e(0x0C) == 0) {
        sw(rdram, addiu(stage_record(), kText), 0);
    }
    set_field(rdram, kInterludeFlag, e(0x08));
    set_field(rdram, kSizeLevel, e(0x09));
    // In mode 6 the size level grows with progress: byte 3, counter 1 and stage number 2 give 3 +
    // (1 + 1) x 2 = 7. At stage number 0 nothing is added.
    if (stages_game_mode(rdram) == 6) {
        set_field(rdram, kSizeLevel, e(0x09) + mult(stages_stage_counter(rdram) + 1, stage_number(rdram)).lo);
    }
    set_field(rdram, kStagesMusicTrack, 0);
    set_field(rdram, kLayoutVariant, 1);
    const int64_t record = current_record(rdram);
    // Mode 7 keeps the sizes already in the play record; `func_80089494` derives 0x23E4 from
    // 0x23E2 for both players.
    if (stages_game_mode(rdram) != 7) {
        sh(rdram, addiu(record, 0x23E2), stages_field(rdram, kSizeLevel));
        sh(rdram, addiu(record, 0x23E4), stages_field(rdram, kSizeLevel) * 2);
    }
    // The doubled size is held to 2 to 10: level 0 becomes 2, and level 6 gives 12 and then 10.
    // The level at 0x23E2 is not clamped, and 0x3224 receives it as it is.
    if (lh(rdram, addiu(record, 0x23E4)) < 2) {
        sh(rdram, addiu(record, 0x23E4), 2);
    }
    if (lh(rdram, addiu(record, 0x23E4)) > 10) {
        sh(rdram, addiu(record, 0x23E4), 10);
    }
    sh(rdram, addiu(record, 0x3224), lh(rdram, addiu(record, 0x23E2)));
    // Only sizes 4, 6 and 8 have a class; for other sizes, such as 2 and 10, the byte keeps its
    // previous value.
    switch (lh(rdram, addiu(record, 0x23E4))) {
        case 4: sb(rdram, g(kStagesSizeClass), 0); break;
        case 6: sb(rdram, g(kStagesSizeClass), 1); break;
        case 8: sb(rdram, g(kStagesSizeClass), 2); break;
        default: break;
    }
}

// Game modes 1 and 10 (and mode 8 or an unknown mode with n = 0): entry n + 10 x level, pace by level.
void func_800898D4(uint8_t* rdram, recomp_context* ctx) {
    static constexpr int16_t kThresholds[10] = {480, 390, 300, 300, 198, 198, 102, 198, 102, 102};
    static constexpr float kSteps[10] = {1.0f, 2.0f, 2.0f, 2.0f, 3.0f, 3.0f, 3.0f, 6.0f, 6.0f, 6.0f};
    const int64_t n = arg16(ctx, 0);
    // Ten entries per level: n = 4 on level 3 loads entry 34.
    stages_load_entry(rdram, ctx, n + 10 * stage_number(rdram));
    set_stage_limit(rdram, 9);
    // Read unsigned, so a negative stage number also fails the check below. From level 10 on, the
    // pace is left as it was.
    const int64_t level = lhu(rdram, g(guest_globals::kStage));
    if (level < 10) {
        set_pace(rdram, kThresholds[level], kSteps[level]);
    }
}

// Game mode 2: entry n + 157.
void func_80089C0C(uint8_t* rdram, recomp_context* ctx) {
    // Stage indices 0 to 19 cover entries 157 to 176, directly before the 177 where modes 7 and 11
    // begin. The pace is not touched.
    stages_load_entry(rdram, ctx, arg16(ctx, 0) + 157);
    set_stage_limit(rdram, 19);
}

// Game mode 4: a fixed stage of ten kinds, an interlude after every tenth stage.
void func_80088C90(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    static constexpr uint32_t kTenthKind = 0x8012A1F8;  // kind 37
    set_stage_limit(rdram, 99);
    // No entry is loaded in this mode, so the record is filled by hand. Fields not written here,
    // such as the text pointer and the size level, keep their earlier values.
    sw(rdram, addiu(stage_record(), 0x00), 0);
    sw(rdram, addiu(stage_record(), 0x04), 0);
    // Covers five halfwords, from the layer count at 0x0C to 0x14.
    for (int16_t offset = 0x0C; offset <= 0x14; offset = static_cast<int16_t>(offset + 2)) {
        set_field(rdram, offset, 0);
    }
    set_field(rdram, kKindListCount, 10);
    set_three(rdram, kPatternFlags, 1, 0, 0);
    set_three(rdram, kColourCodes, 0, 0, 0);
    set_kind_list(rdram, kFixedKinds, 9);
    // Offset 36 is entry 9, right after the nine that `set_kind_list` wrote.
    sw(rdram, addiu(stage_record(), kKindList + 36), g(kTenthKind));
    set_field(rdram, kStagesMusicTrack, 5);
    set_field(rdram, kTheme, 0);
    // `hi` is the remainder. The counter starts from zero, so the interlude falls on 9, 19, 29 and
    // so on.
    set_field(rdram, kInterludeFlag, div32(stages_stage_counter(rdram), 10).hi == 9 ? 1 : 0);
    set_field(rdram, kTextFlag, 0);
    sh(rdram, addiu(current_record(rdram), 0x2AF6), 0);
}

// The fixed kind list of game mode 3 (nine kinds; the tenth entry lies beyond the count).
void func_80088DC4(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    static constexpr uint32_t kTenthKind = 0x80131F78;  // kind 1
    set_field(rdram, kKindListCount, 9);
    set_kind_list(rdram, kFixedKinds, 9);
    sw(rdram, addiu(stage_record(), kKindList + 36), g(kTenthKind));
    set_field(rdram, kTextFlag, 0);
}

// Game mode 3, the lessons: a fixed stage and the lesson's message at once.
void func_80088E50(uint8_t* rdram, recomp_context* ctx) {
    static constexpr uint32_t kLessonOne[4] = {0x800EE7A4, 0x800EEC5C, 0x800EEED0, 0x800EF198};
    static constexpr uint32_t kLessonTwo[3] = {0x800EF318, 0x800EF44C, 0x800EF774};
    static constexpr uint32_t kLessonThree = 0x800EF910;
    const int64_t n = arg16(ctx, 0);
    // Only the kind list, its count and the text flag come from this call; it does not use the n
    // it is given.
    call(rdram, ctx, func_80088DC4, n);
    set_three(rdram, kPatternFlags, 1, 0, 0);
    set_three(rdram, kColourCodes, 0, 0, 0);
    sw(rdram, addiu(stage_record(), 0x00), 0);
    sw(rdram, addiu(stage_record(), 0x04), 0);
    for (int16_t offset = 0x0C; offset <= 0x14; offset = static_cast<int16_t>(offset + 2)) {
        set_field(rdram, offset, 0);
    }
    set_field(rdram, kTheme, 0);
    set_stage_limit(rdram, 1000);
    set_field(rdram, kStagesMusicTrack, 5);
    set_field(rdram, kTextFlag, 0);
    set_field(rdram, kInterludeFlag, 0);
    sh(rdram, addiu(current_record(rdram), 0x2AF6), 0);
    // Read from guest memory again for each test, so a change made while a message is being shown
    // would count in the tests that follow.
    auto variant = [&] { return lh(rdram, g(guest_globals::kModeVariant)); };
    // The range check keeps n inside the table; a lesson outside it shows no message.
    if (variant() == 1 && n >= 0 && n < 4) {
        show_message(rdram, ctx, kLessonOne[n]);
    }
    if (variant() == 2 && n >= 0 && n < 3) {
        show_message(rdram, ctx, kLessonTwo[n]);
    }
    // The third variant has a single text, shown whatever n is.
    if (variant() == 3) {
        show_message(rdram, ctx, kLessonThree);
    }
}

// Game mode 5: entry by level, theme messages once per theme on the first level, colours that
// avoid the player's own.
void func_800890B8(uint8_t* rdram, recomp_context* ctx) {
    // The bases are 30 apart, one block for the 30 stages of a level: n = 7 on level 2 loads entry
    // 259.
    static constexpr int16_t kBases[5] = {192, 222, 252, 282, 312};
    static constexpr int16_t kThresholds[5] = {480, 390, 300, 198, 198};
    static constexpr float kSteps[5] = {1.0f, 2.0f, 3.0f, 3.0f, 4.0f};
    static constexpr uint32_t kThemeTexts[12] = {0,          0x800EFB70, 0x800EFBD0, 0x800EFC88,
                                                 0x800EFCF8, 0x800EFDB8, 0,          0x800EFE04,
                                                 0,          0x800EFE94, 0x800EFF28, 0x800EFFBC};
    const int64_t n = arg16(ctx, 0);
    const int64_t level = lhu(rdram, g(guest_globals::kStage));
    if (level < 5) {
        stages_load_entry(rdram, ctx, n + kBases[level]);
        set_stage_limit(rdram, 29);
        set_pace(rdram, kThresholds[level], kSteps[level]);
    } else {
        // Levels beyond the tables fall back to the first block and keep the current pace.
        stages_load_entry(rdram, ctx, n + 192);
        set_stage_limit(rdram, 29);
    }
    // Sets the interlude on indices 4, 9, 14, 19, 24 and 29; on the others the entry's own flag
    // stands.
    if (div32(n, 5).hi == 4) {
        set_field(rdram, kInterludeFlag, 1);
    }
    // Drops the entry's flag, so in this mode a text is announced only through the theme check
    // below.
    set_field(rdram, kTextFlag, 0);
    const int64_t record = current_record(rdram);
    if (stage_number(rdram) == 0) {
        // The theme selects a mask word, and the play record gathers the masks already met at
        // 0x3240. Marking the theme in the same step as raising the flag is what keeps its text
        // from being announced twice.
        const int64_t bit = lw(rdram, addu(g(guest_globals::kRowSetMasks), sll(stages_field(rdram, kTheme), 2)));
        const int64_t seen = lw(rdram, addiu(record, 0x3240));
        if ((seen & bit) == 0) {
            set_field(rdram, kTextFlag, 1);
            sw(rdram, addiu(record, 0x3240), seen | bit);
        }
    }
    const int64_t theme = stages_field(rdram, kTheme);
    // The theme is checked against the table before the jump.
    if (theme >= 1 && theme <= 11 && kThemeTexts[theme] != 0) {
        // The pointer is stored even when the flag is 0. Themes 6 and 8 have no text in the table
        // and keep the pointer they had.
        sw(rdram, addiu(stage_record(), kText), g(kThemeTexts[theme]));
    }
    // The colour changes every five stages and runs through 0 to 5: n = 13 gives 13 / 5 = 2, and 2
    // mod 6 = 2.
    int64_t colour = div32(div32(n, 5).lo, 6).hi;
    const int64_t own = lb(rdram, addiu(record, 0x3102));
    if (own == colour) {
        // On a clash colour 5 is taken, or 0 if the player's own is 5, so the result always
        // differs from it. With n = 13 and own colour 2, the colour becomes 5.
        colour = own == 5 ? 0 : 5;
    }
    // Codes are one above the colour, so colours 0 to 5 are stored as 1 to 6.
    set_three(rdram, kColourCodes, colour + 1, colour + 1, colour + 1);
    sh(rdram, g(kModeFiveSizeLevel), stages_field(rdram, kSizeLevel));
}

// Game mode 6: entry n + 150; the seventh stage always ends with the interlude.
void func_80089B94(uint8_t* rdram, recomp_context* ctx) {
    const int64_t entry = h16(arg16(ctx, 0) + 150);
    stages_load_entry(rdram, ctx, entry);
    // Equal to the stage count that `func_80089C9C` gives for mode 6, whereas modes 1, 4, 5 and 9
    // use one less than theirs.
    set_stage_limit(rdram, 7);
    set_pace(rdram, 390, 1.0f);
    // 156 is 150 + 6, the index of the seventh stage; earlier stages keep the entry's flag.
    if (entry == 156) {
        set_field(rdram, kInterludeFlag, 1);
    }
}

// Game modes 7 and 11: entry n + 177 with the mode's own values; in mode 7 the kinds and layers
// come from the options.
void func_80089494(uint8_t* rdram, recomp_context* ctx) {
    stages_load_entry(rdram, ctx, arg16(ctx, 0) + 177);
    set_stage_limit(rdram, -1);
    // From here on the loaded values are overwritten, so these writes have to stay after the load.
    set_field(rdram, 0x0E, 15);
    set_three(rdram, 0x10, 0, 6, 0);
    set_field(rdram, kTheme, stages_game_mode(rdram) == 11 ? 1 : 8);
    set_three(rdram, kPatternFlags, 0, 0, 0);
    set_three(rdram, kColourCodes, 0, 0, 0);
    set_field(rdram, kStagesPitch, 0);
    set_field(rdram, kSceneNumber, 0);
    set_field(rdram, kStagesMusicTrack, 7);
    set_field(rdram, kTextFlag, 0);
    sw(rdram, addiu(stage_record(), kText), g(0x800F0064));
    set_field(rdram, kInterludeFlag, 0);
    set_field(rdram, kLayoutVariant, 1);
    // This value holds for mode 11; mode 7 replaces it with 0 below.
    set_field(rdram, kSizeLevel, 4);
    if (stages_game_mode(rdram) == 7) {
        option_kind_list(rdram);
        option_layers(rdram);
        set_field(rdram, kSizeLevel, 0);
        // Both play records are updated, not just the current one. Each keeps its own level at
        // 0x23E2, and a level of 3 gives 6 at 0x23E4, with no clamp at this point.
        for (const uint32_t record : {guest_globals::kPlayRecord1, guest_globals::kPlayRecord2}) {
            sh(rdram, addiu(g(record), 0x23E4), lh(rdram, addiu(g(record), 0x23E2)) * 2);
        }
    }
}

// Game mode 9: entry n + 10 x level + 100; the very first stage always shows its text.
void func_80089AE8(uint8_t* rdram, recomp_context* ctx) {
    // Blocks of ten from entry 100: n = 3 on level 2 loads entry 123.
    stages_load_entry(rdram, ctx, arg16(ctx, 0) + 10 * stage_number(rdram) + 100);
    set_stage_limit(rdram, 9);
    // Both the level and the counter must be 0. The fixed text then replaces the entry's own,
    // whatever its flag was.
    if (stage_number(rdram) == 0 && stages_stage_counter(rdram) == 0) {
        set_field(rdram, kTextFlag, 1);
        sw(rdram, addiu(stage_record(), kText), g(0x800F0088));
    }
    // The same pace on all levels, equal to level 0 of `func_800898D4`.
    set_pace(rdram, 480, 1.0f);
}

// Game mode 12: entry n + 10 x level; kinds, layers and size from the options.
void func_800896F0(uint8_t* rdram, recomp_context* ctx) {
    // Uses the same entry numbers as `func_800898D4`; the option values then replace the kinds,
    // layers and size.
    stages_load_entry(rdram, ctx, arg16(ctx, 0) + 10 * stage_number(rdram));
    set_stage_limit(rdram, -1);
    option_kind_list(rdram);
    option_layers(rdram);
    const int64_t size_level = lh(rdram, g(kOptionSizeLevel));
    set_field(rdram, kSizeLevel, size_level);
    const int64_t record = current_record(rdram);
    // Only the current play record gets the size here, unlike mode 7, which updates both. The
    // level comes from the option and the double of it is stored without a clamp.
    sh(rdram, addiu(record, 0x23E2), size_level);
    sh(rdram, addiu(record, 0x23E4), size_level * 2);
    set_field(rdram, kTheme, 8);
}
