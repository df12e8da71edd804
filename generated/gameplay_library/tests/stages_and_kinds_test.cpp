#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "generated/testing/gameplay_bench.h"
#include "generated/testing/stand_ins.h"

using namespace vantorelium::testkit;

namespace stages_and_kinds_test {

namespace {

// First of two records with the same field offsets; the options test reaches the second at
// 0x80113488, which is 0x3268 bytes further on.
constexpr uint32_t kRecord = 0x80110220;
constexpr uint32_t kStageRecord = guest_globals::kStageRecord;
constexpr uint32_t kStageEntry = guest_globals::kStageEntry;
constexpr uint32_t kLoadStage = 0x8002A870;
constexpr uint32_t kLoadArchiveEntry = 0x8002ACDC;
constexpr uint32_t kMessageWindow = 0x80074AC8;
constexpr uint32_t kSizeClass = 0x8015F4F0;

// Reads a stage record halfword with its sign, so a stored 0xFFFF compares as -1.
int16_t field(const GuestMachine& m, uint32_t offset) { return static_cast<int16_t>(m.read_u16(kStageRecord + offset)); }

// A stage entry: layer count, value, kind count, three colour codes, pattern bits, pitch,
// interlude, size level, theme index, kind mask, text flag, text.
struct Entry {
    // These bytes are copied to the stage buffer unchanged, so their order is the guest layout.
    // Index 9 is the size level, 10 the theme index, 11 the kind mask and 12 the text flag; the
    // text starts directly after them at offset 13.
    uint8_t bytes[13];
    const char* text;
};

// Lays the image tables the entry load reads, and a loader stand-in that copies `entries[k]`
// into the stage buffer and runs the entry load, as the archive loader does.
class StageBench {
public:
    StageBench(GameplayMachine& m, StandIns& stand_ins) {
        for (int i = 0; i < 6; ++i) m.write_u32(0x800E4508 + 4 * i, 0x80300000 + 0x10 * i);
        // Stores index + 1, so a theme can't be confused with its index: theme index 4 must come
        // out as 5, and index 1 as 2.
        for (int i = 0; i < 11; ++i) m.write_u16(0x800E4520 + 2 * i, static_cast<uint16_t>(i + 1));
        stand_ins.set(kLoadStage, [this](uint8_t* rdram, recomp_context* ctx) {
            // The archive entry number arrives in a0 and is noted before anything else, so tests
            // can check both which entry was chosen and that it was loaded once.
            loaded.push_back(static_cast<int>(ctx->gpr[reg::a0]));
            const Entry& e = entry;
            for (int k = 0; k < 13; ++k) mem_write_u8(rdram, guest_addr(kStageEntry + k), e.bytes[k]);
            const std::string text = e.text;
            // Runs one step past the last character to write the terminating zero; without it a
            // shorter text would run on into older buffer bytes.
            for (size_t k = 0; k <= text.size(); ++k) {
                mem_write_u8(rdram, guest_addr(kStageEntry + 13 + static_cast<uint32_t>(k)), k < text.size() ? text[k] : 0);
            }
            // Runs on the caller's own context after the buffer is filled, so the stage record is
            // complete by the time the loader returns to the routine under test.
            func_80088914(rdram, ctx);
        });
    }
    // Default stage: 3 layers, value 7, kind count 4, colours 1, 2, 3, pattern 5, pitch 9, no
    // interlude, size level 2, theme index 4, kind mask 0x15 and the text flag set.
    Entry entry{{3, 7, 4, 1, 2, 3, 5, 9, 0, 2, 4, 0x15, 1}, "HELLO"};
    std::vector<int> loaded;
};

// Stage number and stage counter are separate guest fields. The mode 4 test varies just the
// counter, while the mode 5 and 6 cases work from the stage number.
void set_mode(GuestMachine& m, int mode, int stage_number, int stage_counter) {
    m.write_u16(guest_globals::kGameMode, static_cast<uint16_t>(mode));
    m.write_u16(guest_globals::kStage, static_cast<uint16_t>(stage_number));
    m.write_u16(guest_globals::kRoundLevel, static_cast<uint16_t>(stage_counter));
}

}  // namespace

TEST(ModeConstants, EveryModeAndOutOfRangeModes) {
    struct Case {
        // Expected results of four lookups by mode. Modes 1, 4, 5, 6 and 9 have their own rows;
        // the others listed, including 0, -1, 13 and 0x7FFF, must fall back to 1 in all four.
        int mode, stages, levels, second_course, threshold;
    } cases[] = {
        {1, 10, 10, 5, 8}, {4, 100, 1, 1, 1}, {5, 30, 5, 3, 5}, {6, 7, 5, 3, 5}, {9, 10, 5, 3, 5},
        {2, 1, 1, 1, 1},   {3, 1, 1, 1, 1},   {7, 1, 1, 1, 1},  {8, 1, 1, 1, 1}, {10, 1, 1, 1, 1},
        {12, 1, 1, 1, 1},  {0, 1, 1, 1, 1},   {-1, 1, 1, 1, 1}, {13, 1, 1, 1, 1}, {0x7FFF, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        GuestMachine m;
        m.write_u16(guest_globals::kGameMode, static_cast<uint16_t>(c.mode));
        // Taken after the mode is written, so the check at the end of the loop shows that none of
        // the four lookups stores anything to memory.
        m.snapshot();
        m.call(func_80089C9C);
        EXPECT_EQ(m.v0(), static_cast<uint32_t>(c.stages)) << c.mode;
        m.call(func_80089D60);
        EXPECT_EQ(m.v0(), static_cast<uint32_t>(c.levels)) << c.mode;
        m.call(func_80089D04);
        EXPECT_EQ(m.v0(), static_cast<uint32_t>(c.second_course)) << c.mode;
        m.call(func_80089C40);
        EXPECT_EQ(m.v0(), static_cast<uint32_t>(c.threshold)) << c.mode;
        EXPECT_TRUE(m.only_changed({})) << c.mode;
    }
}

TEST(Stages, EntryLoadFillsTheRecordAndTheSize) {
    struct Case {
        // The size is twice the level, held within 2 to 10: level 0 gives 2, level 3 gives 6 and
        // level 40 gives 10. Levels 2, 3 and 4 give classes 0, 1 and 2; the 9 in the other rows is
        // the seeded byte, meaning the class is left as it was.
        int size_level, size, size_class;
    } cases[] = {{0, 2, 9}, {1, 2, 9}, {2, 4, 0}, {3, 6, 1}, {4, 8, 2}, {5, 10, 9}, {40, 10, 9}};
    for (const auto& c : cases) {
        GameplayMachine m(false);
        StandIns stand_ins;
        StageBench bench(m, stand_ins);
        bench.entry.bytes[9] = static_cast<uint8_t>(c.size_level);
        // Fills the ten kind slots with recognisable old values, so a slot the load skips can be
        // told from one it writes.
        for (int i = 0; i < 10; ++i) m.write_u32(kStageRecord + 0x18 + 4 * i, 0xEEEE0000 + i);
        m.write_u8(kSizeClass, 9);
        set_mode(m, 1, 0, 3);
        m.run(func_80089C0C, {3});
        // For this routine the entry number is 157 + n: n = 3 gives 160, and n = 5 in the routine
        // table below gives 162.
        EXPECT_EQ(bench.loaded, std::vector<int>{160});
        EXPECT_EQ(field(m, 0x0C), 3);
        EXPECT_EQ(field(m, 0x0E), 7);
        EXPECT_EQ(field(m, 0x12), 6);
        // The count comes from the entry's own byte, not from the mask: the mask 0x15 has three
        // bits set, yet the count is 4 and the fourth slot still holds its old value.
        EXPECT_EQ(field(m, 0x16), 4);
        // Kind mask 0x15 selects table words 0, 2, 4; entries from 3 on keep the old list.
        EXPECT_EQ(m.read_u32(kStageRecord + 0x18), 0x80300000u);
        EXPECT_EQ(m.read_u32(kStageRecord + 0x1C), 0x80300020u);
        EXPECT_EQ(m.read_u32(kStageRecord + 0x20), 0x80300040u);
        EXPECT_EQ(m.read_u32(kStageRecord + 0x24), 0xEEEE0003u);
        EXPECT_EQ(field(m, 0xD8), 5) << "theme index 4 of the theme table";
        EXPECT_EQ(field(m, 0xDA), 1);
        EXPECT_EQ(field(m, 0xDE), 3);
        // Pattern bits 5 (binary 101) are spread over three halfwords as 1, 0, 1.
        EXPECT_EQ(field(m, 0xE0), 1);
        EXPECT_EQ(field(m, 0xE2), 0);
        EXPECT_EQ(field(m, 0xE4), 1);
        EXPECT_EQ(field(m, 0xE6), 9);
        EXPECT_EQ(field(m, 0xE8), 1);
        // The record points into the stage buffer instead of holding a copy, so the text lasts
        // only until the next stage entry is loaded over it.
        EXPECT_EQ(m.read_u32(kStageRecord + 0xEC), kStageEntry + 13);
        EXPECT_EQ(m.read_cstring(m.read_u32(kStageRecord + 0xEC)), "HELLO");
        EXPECT_EQ(field(m, 0xF6), 0);
        EXPECT_EQ(field(m, 0xF8), 1);
        EXPECT_EQ(static_cast<int16_t>(m.read_u16(guest_globals::kStageLimit)), 19);
        // The raw level is kept even when the size is limited: level 40 stays 40 here while the
        // size beside it is 10.
        EXPECT_EQ(m.read_u16(kRecord + 0x23E2), c.size_level);
        EXPECT_EQ(m.read_u16(kRecord + 0x23E4), c.size) << c.size_level;
        EXPECT_EQ(m.read_u16(kRecord + 0x3224), c.size_level);
        EXPECT_EQ(m.read_u8(kSizeClass), c.size_class) << c.size_level;
    }
    GameplayMachine m(false);
    StandIns stand_ins;
    StageBench bench(m, stand_ins);
    bench.entry.bytes[12] = 0;
    set_mode(m, 6, 2, 3);
    m.run(func_80089B94, {1});
    EXPECT_EQ(m.read_u32(kStageRecord + 0xEC), 0u) << "no text without the flag";
    EXPECT_EQ(field(m, 0xF2), 2 + 4 * 2) << "mode 6 size level grows with the level";
}

TEST(Stages, RoutinesPickEntriesLimitsAndPace) {
    struct Case {
        recomp_func_t routine;
        // For func_800898D4 the entry is 10 * stage + n, so stage 3 with n = 4 gives 34. For
        // func_800890B8 it is 192 + 30 * stage + n, so stage 2 with n = 7 gives 259; stage 6,
        // beyond the five levels of mode 5, expects 195, which is the first level's 192 + 3.
        int mode, stage_number, n, entry, limit, threshold;
        float step;
    } cases[] = {
        {func_800898D4, 1, 3, 4, 34, 9, 300, 2.0f},    {func_800898D4, 10, 9, 0, 90, 9, 102, 6.0f},
        {func_800898D4, 1, 12, 0, 120, 9, 480, 1.0f},  {func_800898D4, 8, 7, 0, 70, 9, 198, 6.0f},
        {func_80089C0C, 2, 0, 5, 162, 19, 480, 1.0f},  {func_800890B8, 5, 2, 7, 259, 29, 300, 3.0f},
        {func_800890B8, 5, 4, 0, 312, 29, 198, 4.0f},  {func_800890B8, 5, 6, 3, 195, 29, 480, 1.0f},
        {func_80089B94, 6, 1, 2, 152, 7, 390, 1.0f},   {func_80089494, 11, 0, 1, 178, -1, 480, 1.0f},
        {func_80089AE8, 9, 2, 3, 123, 9, 480, 1.0f},   {func_800896F0, 12, 1, 2, 12, -1, 480, 1.0f},
    };
    for (const auto& c : cases) {
        GameplayMachine m(false);
        StandIns stand_ins;
        StageBench bench(m, stand_ins);
        set_mode(m, c.mode, c.stage_number, 0);
        // Seeds the pace with 480 and 1.0. Rows that expect just these two values are the ones
        // where the routine should not change the pace.
        m.write_u16(kRecord + 0x3250, 480);
        m.write_f32(kRecord + 0x3254, 1.0f);
        m.run(c.routine, {static_cast<uint32_t>(c.n)});
        EXPECT_EQ(bench.loaded, std::vector<int>{c.entry}) << c.mode << "/" << c.stage_number;
        // Read as signed because modes 11 and 12 expect a limit of -1.
        EXPECT_EQ(static_cast<int16_t>(m.read_u16(guest_globals::kStageLimit)), c.limit) << c.mode;
        EXPECT_EQ(m.read_u16(kRecord + 0x3250), c.threshold) << c.mode << "/" << c.stage_number;
        EXPECT_EQ(m.read_f32(kRecord + 0x3254), c.step) << c.mode << "/" << c.stage_number;
    }
}

TEST(Stages, ModeFiveColoursThemesAndInterlude) {
    struct Case {
        // Take n / 5 as a colour group. Group 2 gives code 3 for own colour 0, but 6 when the own
        // colour is also 2; group 5 gives 1 when the own colour is 5; group 0 gives 1.
        int own_colour, n, code;
    } cases[] = {{2, 10, 6}, {2, 14, 6}, {5, 25, 1}, {5, 29, 1}, {0, 10, 3}, {2, 0, 1}};
    for (const auto& c : cases) {
        GameplayMachine m(false);
        StandIns stand_ins;
        StageBench bench(m, stand_ins);
        set_mode(m, 5, 1, 0);
        m.write_u8(kRecord + 0x3102, static_cast<uint8_t>(c.own_colour));
        m.run(func_800890B8, {static_cast<uint32_t>(c.n)});
        // The entry holds colours 1, 2, 3 and a set text flag, so equal codes and a cleared flag
        // show that the mode 5 routine overrides what the entry load stored.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(field(m, 0xDA + 2 * k), c.code) << c.own_colour << "/" << c.n;
        EXPECT_EQ(field(m, 0xE8), 0) << "no stage text after the first level";
        EXPECT_EQ(field(m, 0xF0), c.n % 5 == 4 ? 1 : 0);
    }
    // First level: a theme's first stage shows its text once.
    GameplayMachine m(false);
    StandIns stand_ins;
    StageBench bench(m, stand_ins);
    bench.entry.bytes[10] = 1;  // theme 2
    set_mode(m, 5, 0, 0);
    // Word 2 of the masks belongs to theme 2, and the run must copy it to the record at 0x3240. A
    // different theme index in the entry would need a different word here.
    m.write_u32(guest_globals::kRowSetMasks + 8, 0x4);
    m.run(func_800890B8, {0});
    EXPECT_EQ(field(m, 0xE8), 1);
    EXPECT_EQ(m.read_u32(kStageRecord + 0xEC), 0x800EFBD0u);
    EXPECT_EQ(m.read_u32(kRecord + 0x3240), 0x4u);
    EXPECT_EQ(m.read_u16(0x801039EA), 2);
    // Must run on the same machine as the call above, since the note that this theme's text was
    // shown lives in guest memory.
    m.run(func_800890B8, {1});
    EXPECT_EQ(field(m, 0xE8), 0) << "seen already";
}

TEST(Stages, FixedStagesOfModesThreeAndFour) {
    // The interlude follows the stage counter, not n, which stays 0: counters 9, 19 and 29 set it,
    // while 8 and 30 on either side do not.
    for (const int counter : {8, 9, 19, 29, 30}) {
        GameplayMachine m(false);
        set_mode(m, 4, 0, counter);
        m.write_u16(kRecord + 0x2AF6, 1);
        m.run(func_80088C90, {0});
        EXPECT_EQ(field(m, 0xF0), counter % 10 == 9 ? 1 : 0) << counter;
        EXPECT_EQ(field(m, 0x16), 10);
        EXPECT_EQ(m.read_u32(kStageRecord + 0x18 + 4 * 9), 0x8012A1F8u);
        EXPECT_EQ(m.read_u32(kStageRecord + 0x18 + 4 * 5), 0x80135AD0u);
        EXPECT_EQ(static_cast<int16_t>(m.read_u16(guest_globals::kStageLimit)), 99);
        EXPECT_EQ(m.read_u16(kRecord + 0x2AF6), 0);
    }
    struct Case {
        int variant, n;
        // A message of 0 means none is due: the seeded pointer 0x11111111 must survive and the
        // window routine must not be called. Variant 1 has a message at n = 3 but not at 4, and
        // variant 2 at n = 2 but not at 3.
        uint32_t message;
    } cases[] = {{1, 0, 0x800EE7A4}, {1, 3, 0x800EF198}, {1, 4, 0}, {2, 2, 0x800EF774}, {2, 3, 0}, {3, 9, 0x800EF910}, {4, 0, 0}};
    for (const auto& c : cases) {
        GameplayMachine m(false);
        StandIns stand_ins;
        stand_ins.set(kMessageWindow);
        set_mode(m, 3, 0, 0);
        m.write_u16(guest_globals::kModeVariant, static_cast<uint16_t>(c.variant));
        m.write_u32(guest_globals::kCurrentMessage, 0x11111111);
        m.run(func_80088E50, {static_cast<uint32_t>(c.n)});
        EXPECT_EQ(m.read_u32(guest_globals::kCurrentMessage), c.message ? c.message : 0x11111111u) << c.variant << "/" << c.n;
        EXPECT_EQ(stand_ins.calls_of(kMessageWindow).size(), c.message ? 1u : 0u);
        EXPECT_EQ(field(m, 0x16), 9);
        // The count is 9, so slot 9 lies just past the counted list, yet it is expected to be
        // filled as well.
        EXPECT_EQ(m.read_u32(kStageRecord + 0x18 + 4 * 9), 0x80131F78u);
        EXPECT_EQ(static_cast<int16_t>(m.read_u16(guest_globals::kStageLimit)), 1000);
    }
}

TEST(Stages, OptionStagesOfModesSevenAndTwelve) {
    GameplayMachine m(false);
    StandIns stand_ins;
    StageBench bench(m, stand_ins);
    set_mode(m, 7, 0, 0);
    // Options 0, 2 and 5 are on. Their kinds must be packed into slots 0, 1 and 2 with no holes,
    // giving a count of 3.
    const uint8_t options[6] = {1, 0, 1, 0, 0, 1};
    for (int i = 0; i < 6; ++i) m.write_u8(0x800E0890 + i, options[i]);
    m.write_u8(0x800E0898, 6);
    // The two records get different size levels, 7 and 3, to show that each size is worked out
    // from its own record: 14 and 6. The entry load would have limited the first to 10.
    m.write_u16(0x80110220 + 0x23E2, 7);
    m.write_u16(0x80113488 + 0x23E2, 3);
    m.run(func_80089494, {0});
    EXPECT_EQ(field(m, 0x16), 3);
    EXPECT_EQ(m.read_u32(kStageRecord + 0x18), 0x80127CF0u);
    EXPECT_EQ(m.read_u32(kStageRecord + 0x1C), 0x80128BC0u);
    EXPECT_EQ(m.read_u32(kStageRecord + 0x20), 0x8012A1F8u);
    EXPECT_EQ(field(m, 0x0C), 6);
    EXPECT_EQ(field(m, 0x12), 7);
    EXPECT_EQ(field(m, 0xD8), 8);
    EXPECT_EQ(field(m, 0xF2), 0);
    EXPECT_EQ(m.read_u32(kStageRecord + 0xEC), 0x800F0064u);
    EXPECT_EQ(m.read_u16(0x80110220 + 0x23E4), 14) << "not limited";
    EXPECT_EQ(m.read_u16(0x80113488 + 0x23E4), 6);

    // Runs on the machine used for mode 7, so the first record's size must drop from 14 to 6,
    // twice the level 3 written here.
    m.write_u16(0x800E089C, 3);
    set_mode(m, 12, 0, 0);
    m.run(func_800896F0, {0});
    EXPECT_EQ(field(m, 0xF2), 3);
    EXPECT_EQ(m.read_u16(kRecord + 0x23E4), 6);
    EXPECT_EQ(field(m, 0xD8), 8);
}

TEST(ColourSets, RampsAndPaletteConversion) {
    struct Case {
        // Counts 0 and 1 must write nothing, as there is no step between two ends. For 255 to 0
        // over 3 entries the step is -127.5, so the middle value 127.5 is cut to 127.
        int start, end, n;
        std::vector<uint8_t> expected;  // the red byte of each entry
    } cases[] = {{10, 20, 1, {}}, {10, 20, 0, {}}, {10, 20, 2, {10, 20}}, {255, 0, 3, {255, 127, 0}}};
    for (const auto& c : cases) {
        GuestMachine m;
        // A fill of 0xAA makes even a stray zero visible to the change check, which allows three
        // bytes per expected entry and nothing beyond.
        m.fill(0x80300000, 16, 0xAA);
        m.set_args({0x80300000, static_cast<uint32_t>(c.start), 0, 0});
        // The first four arguments travel in registers, and their 16 bytes are still reserved on
        // the stack, so the fifth argument sits at offset 16.
        m.set_stack_word(16, static_cast<uint32_t>(c.end));
        m.set_stack_word(20, 0);
        m.set_stack_word(24, 0);
        m.set_stack_word(28, static_cast<uint32_t>(c.n));
        m.snapshot();
        m.call(func_800820D0);
        for (size_t k = 0; k < c.expected.size(); ++k) EXPECT_EQ(m.read_u8(0x80300000 + 3 * k), c.expected[k]) << k;
        EXPECT_TRUE(m.only_changed({{0x80300000, 0x80300000 + 3 * static_cast<uint32_t>(c.expected.size())}})) << c.n;
    }
    GuestMachine m;
    m.set_args({0x80300000, 0, 0, 0});
    m.set_stack_word(16, 255);
    m.set_stack_word(20, 255);
    m.set_stack_word(24, 255);
    m.set_stack_word(28, 256);
    m.call(func_800820D0);
    // 0 to 255 over 256 entries is a step of exactly 1, so entry k must hold k; the green byte is
    // read to cover a second channel.
    for (uint32_t k = 0; k < 256; ++k) EXPECT_EQ(m.read_u8(0x80300000 + 3 * k + 1), k);

    // A descending ramp truncates: 255 to 0 over 6 entries has the running value 204 then 153.
    m.set_args({0x80310000, 255, 255, 255});
    m.set_stack_word(16, 0);
    m.set_stack_word(20, 0);
    m.set_stack_word(24, 0);
    m.set_stack_word(28, 301);  // step -0.85: entry 65 holds 199.75
    m.call(func_800820D0);
    EXPECT_EQ(m.read_u8(0x80310000 + 3 * 65), 199);
    EXPECT_EQ(m.read_u8(0x80310000 + 3 * 300), 0);

    const uint8_t colours[3][3] = {{8, 16, 24}, {255, 255, 255}, {0, 0, 0}};
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) m.write_u8(0x80320000 + 3 * i + k, colours[i % 3][k]);
    m.set_args({0x80320000, 0x80330000});
    m.call(func_80082E68);
    // Each channel keeps its top five bits and the lowest bit is set: 8, 16, 24 become 1, 2, 3,
    // and 1 << 11 | 2 << 6 | 3 << 1 | 1 is 0x0887. Black therefore gives 0x0001, not 0.
    EXPECT_EQ(m.read_u16(0x80330000), 0x0887);
    EXPECT_EQ(m.read_u16(0x80330002), 0xFFFF);
    EXPECT_EQ(m.read_u16(0x80330004), 0x0001);
    EXPECT_EQ(m.read_u16(0x80330000 + 2 * 255), 0x0887) << "all 256 entries converted";
}

TEST(ColourSets, LoadersByTheme) {
    struct Case {
        recomp_func_t loader;
        // Without a ramp the first entry comes from a list by set: set 2 reads 202 and set 1 reads
        // 301, while set 9 reads 101, matching index 9 mod 8. Rows with a ramp palette expect a
        // fixed first entry, 591 or 566, instead.
        int theme, set;
        uint32_t first_slot;
        int first_entry, slots;
        uint32_t ramp_palette;
    } cases[] = {
        {func_80089DF4, 0, 9, 0x80139F70, 101, 9, 0},        {func_80089EC8, 3, 5, 0x8013A870, 591, 16, 0x80131128},
        {func_80089EC8, 4, 2, 0x8013A870, 591, 16, 0x80131128}, {func_80089EC8, 8, 2, 0x8013A870, 591, 16, 0x80131128},
        {func_80089EC8, 10, 2, 0x8013A870, 202, 16, 0},     {func_8008A120, 10, 1, 0x8013B870, 566, 25, 0x80131328},
        {func_8008A120, 11, 1, 0x8013B870, 566, 25, 0x80131328}, {func_8008A120, 3, 1, 0x8013B870, 301, 25, 0},
    };
    for (const auto& c : cases) {
        GuestMachine m;
        StandIns stand_ins;
        stand_ins.set(kLoadArchiveEntry);
        for (int i = 0; i < 8; ++i) {
            // The three lists start at 100, 200 and 300, so an expected entry number shows both
            // the list and the index that were used.
            m.write_u16(0x800E6C10 + 2 * i, static_cast<uint16_t>(100 + i));
            m.write_u16(0x800E6C20 + 2 * i, static_cast<uint16_t>(200 + i));
            m.write_u16(0x800E6C30 + 2 * i, static_cast<uint16_t>(300 + i));
        }
        // Ramp entry `set` from (0, 0, 0) to (255, 255, 255) so the palette can be checked.
        for (int k = 0; k < 3; ++k) m.write_u8(0x800E6BE4 + 6 * c.set + 3 + k, 255);
        m.write_u16(guest_globals::kStageTheme, static_cast<uint16_t>(c.theme));
        m.set_args({static_cast<uint32_t>(c.set)});
        m.call(c.loader);
        const auto calls = stand_ins.calls_of(kLoadArchiveEntry);
        ASSERT_EQ(calls.size(), static_cast<size_t>(c.slots)) << c.theme;
        for (int i = 0; i < c.slots; ++i) {
            EXPECT_EQ(calls[i].a0, 0x7B55B0u);
            EXPECT_EQ(calls[i].a1, c.first_slot + 256 * i);
            EXPECT_EQ(calls[i].a2, static_cast<uint32_t>(c.first_entry + i)) << c.theme << " slot " << i;
        }
        if (c.ramp_palette != 0) {
            EXPECT_EQ(m.read_u16(c.ramp_palette), 0x0001);
            // Offset 510 is the last of 256 two-byte colours, so this checks that the ramp reaches
            // its far end.
            EXPECT_EQ(m.read_u16(c.ramp_palette + 510), 0xFFFF);
        } else {
            EXPECT_EQ(m.read_u16(0x80131128), 0);
            EXPECT_EQ(m.read_u16(0x80131328), 0);
        }
    }
    GuestMachine m;
    StandIns stand_ins;
    stand_ins.set(kLoadArchiveEntry);
    m.write_u16(guest_globals::kStageTheme, 0);
    m.set_args({0});
    m.call(func_8008A06C);
    const auto calls = stand_ins.calls_of(kLoadArchiveEntry);
    ASSERT_EQ(calls.size(), 20u);
    // Slots 10 and 15 of the sixteen-slot block at 0x8013A870 are the targets of calls 16 and 19.
    // These calls have to come last, or an earlier load of the whole block would replace them.
    EXPECT_EQ(calls[16].a1, 0x8013B270u);
    EXPECT_EQ(calls[16].a2, 607u);
    EXPECT_EQ(calls[19].a1, 0x8013B770u);
    EXPECT_EQ(calls[19].a2, 610u);
    // Clears the log so that the next count covers func_80089D98 alone.
    stand_ins.forget_calls();
    m.call(func_80089D98);
    ASSERT_EQ(stand_ins.calls_of(kLoadArchiveEntry).size(), 2u);
    EXPECT_EQ(stand_ins.calls_of(kLoadArchiveEntry)[0].a2, 565u);
    EXPECT_EQ(stand_ins.calls_of(kLoadArchiveEntry)[1].a1, 0x80139E70u);
}

TEST(FaceCoords, TilesRotationsSquaresMirrorsAndCopies) {
    // Layout used below: the first face set starts at 120 and the second at 984. Each has nine
    // variants of 96 bytes, six faces of 16 bytes, and a face is four (s, t) halfword pairs.
    constexpr uint32_t R = 0x80300000;
    auto corners = [](GuestMachine& m, uint32_t entry) {
        std::vector<int> out;
        for (int k = 0; k < 8; ++k) out.push_back(static_cast<int16_t>(m.read_u16(entry + 2 * k)));
        return out;
    };
    struct Case {
        recomp_func_t fn;
        // Code 3 covers s from 3 * 16 + 1 = 49 to 62, one texel inside its 16-texel tile. Rotation
        // counts modulo 4, so 4 equals 0 and -1 equals 3. For func_80082520, code / 4 picks the
        // tile from s = 128 and code % 4 an 8-texel quarter: code 5 starts at 128 + 16 + 8 = 152.
        int code, rotation;
        uint32_t entry;
        std::vector<int> expected;
    } cases[] = {
        {func_800823F0, 3, 0, R + 136, {49, 14, 62, 14, 49, 1, 62, 1}},
        {func_800823F0, 3, 2, R + 136, {62, 1, 49, 1, 62, 14, 49, 14}},
        {func_800823F0, 3, 4, R + 136, {49, 14, 62, 14, 49, 1, 62, 1}},
        {func_800823F0, 3, 3, R + 136, {62, 14, 62, 1, 49, 14, 49, 1}},
        {func_800823F0, 3, -1, R + 136, {62, 14, 62, 1, 49, 14, 49, 1}},
        {func_80082520, 5, 0, R + 1000, {152, 15, 159, 15, 152, 8, 159, 8}},
        {func_80082520, 0, 0, R + 1000, {128, 15, 135, 15, 128, 8, 135, 8}},
        {func_80082520, 15, 0, R + 1000, {184, 7, 191, 7, 184, 0, 191, 0}},
    };
    for (const auto& c : cases) {
        GuestMachine m;
        m.set_args({R, 0, 0, static_cast<uint32_t>(c.code)});
        m.set_stack_word(16, static_cast<uint32_t>(c.rotation));
        m.snapshot();
        m.call(c.fn);
        EXPECT_EQ(corners(m, c.entry), c.expected) << c.code << "/" << c.rotation;
        if (c.fn == func_800823F0) {
            EXPECT_EQ(m.read_u8(R + 9), 192);
            EXPECT_TRUE(m.only_changed({{R + 8, R + 10}, {c.entry, c.entry + 16}}));
        } else {
            EXPECT_TRUE(m.only_changed({{c.entry, c.entry + 16}}));
        }
    }
    GuestMachine m;
    m.set_args({R, 2, 1, 0});
    m.set_stack_word(16, 0);
    m.call(func_80082D0C);
    const uint32_t entry = R + 120 + 96 + 32;
    EXPECT_EQ(corners(m, entry), (std::vector<int>{15, 47, 0, 47, 15, 32, 0, 32}));
    m.set_args({R, 2, 1});
    m.call(func_80082D80);
    EXPECT_EQ(corners(m, entry), (std::vector<int>{0, 47, 15, 47, 0, 32, 15, 32}));
    // Uses the argument registers still set from the previous call. This second mirror along s
    // cancels the first, so the mirror along t that follows starts from the original square.
    m.call(func_80082D80);
    m.call(func_80082DF4);
    EXPECT_EQ(corners(m, entry), (std::vector<int>{15, 32, 0, 32, 15, 47, 0, 47}));
    // Marks face 5 of variant 8, near the end of the set, so the copy is shown to take the full
    // 864 bytes and not just faces that were built.
    m.write_u16(R + 120 + 8 * 96 + 80, 77);  // an entry nobody wrote
    m.snapshot();
    // Directions 0 and 3 must leave both sets alone; direction 1 copies the first set over the
    // second.
    for (const uint32_t direction : {0u, 3u}) {
        m.set_args({R, direction});
        m.call(func_8008272C);
    }
    EXPECT_TRUE(m.only_changed({}));
    m.set_args({R, 1});
    m.call(func_8008272C);
    EXPECT_EQ(m.read_bytes(R + 984, 864), m.read_bytes(R + 120, 864));
    EXPECT_EQ(m.read_u16(R + 984 + 8 * 96 + 80), 77);

    m.set_args({R, 1, 2, 0x80310000});
    m.call(func_80082964);
    EXPECT_EQ(corners(m, 0x80310000), corners(m, entry));
    m.set_args({0x80310000, 1, 2, 3});
    for (uint32_t k = 0; k < 5; ++k) m.set_stack_word(16 + 4 * k, 4 + k);
    m.call(func_800829F4);
    EXPECT_EQ(corners(m, 0x80310000), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    m.set_args({9, 10, 11, 12});
    m.call(func_80082A48);
    // The first four values come from the registers; 4 to 7 are stack words left over from the
    // call before, so the order of these two calls matters.
    EXPECT_EQ(corners(m, 0x80131790), (std::vector<int>{9, 10, 11, 12, 4, 5, 6, 7}));
    m.set_args({R, 0, 1, 2});
    // Passes 25 values, each equal to its argument number. Argument x + 5 * y is stored at 28 + 10
    // * x + 2 * y, so the arguments run along x first while memory runs along y first.
    for (uint32_t k = 0; k < 22; ++k) m.set_stack_word(16 + 4 * k, 3 + k);
    m.call(func_80082BEC);
    EXPECT_EQ(m.read_u16(R + 28), 0);
    EXPECT_EQ(m.read_u16(R + 28 + 10 * 1), 1) << "argument 1 is o(1, 0)";
    EXPECT_EQ(m.read_u16(R + 28 + 2 * 1), 5) << "argument 5 is o(0, 1)";
    EXPECT_EQ(m.read_u16(R + 28 + 10 * 4 + 2 * 4), 24);
}

TEST(KindBuilder, RecordsAndTable) {
    GameplayMachine m(false);
    m.write_u32(0x8013535C, 0x12345678);
    m.write_u32(0x80135360, 0x9ABCDEF0);
    m.call(func_800857E8);
    EXPECT_EQ(m.read_u32(0x8013535C), 0x12345678u) << "the gap words between records survive";
    EXPECT_EQ(m.read_u32(0x80135360), 0x9ABCDEF0u);
    // Kinds 41 to 46 have no record of their own and share the one of kind 0.
    for (int k = 41; k <= 46; ++k) EXPECT_EQ(m.kind_record(k), 0x801317C0u) << k;
    EXPECT_EQ(m.kind_record(0), 0x801317C0u);
    EXPECT_EQ(m.read_u16(0x801317C0), 0);
    EXPECT_EQ(m.kind_record(23), 0x8012CE68u);
    // The first halfword is nine times the kind, 23 * 9 = 207, which is the cell value of variant
    // 0; the halfword after it holds the plain kind number.
    EXPECT_EQ(m.read_u16(0x8012CE68), 207);
    for (int v = 0; v < 4; ++v) EXPECT_EQ(m.read_u32(0x8012CE68 + 84 + 4 * v), 0x8013AD70u);
    for (int v = 0; v < 9; ++v) EXPECT_EQ(m.read_u32(m.kind_record(9) + 84 + 4 * v), 0x80139E70u);
    EXPECT_EQ(m.read_u16(m.kind_record(9) + 120 + 64), 15) << "kind 9 mirrored along s";
    EXPECT_EQ(m.read_u16(m.kind_record(9) + 120 + 66), 32);
    EXPECT_EQ(m.read_u16(m.kind_record(17) + 4), 6) << "kind 17 counts 6 over four cells";
    EXPECT_EQ(m.read_u16(m.kind_record(17) + 120 + 8 * 96 + 64 + 4), 15) << "variant 8 has a top face";

    // Kind 1's first face set, variant 0, entry 1; copied into the second set.
    const uint32_t k1 = m.kind_record(1);
    // Tile 12 spans s 193 to 206, and the corner order is that of rotation 2 in the face test.
    const std::vector<int> expected{206, 1, 193, 1, 206, 14, 193, 14};
    for (const uint32_t set : {120u, 984u}) {
        std::vector<int> got;
        for (int i = 0; i < 8; ++i) got.push_back(static_cast<int16_t>(m.read_u16(k1 + set + 16 + 2 * i)));
        EXPECT_EQ(got, expected) << set;
    }
    const uint32_t k32 = m.kind_record(32);
    std::vector<int> got;
    for (int i = 0; i < 8; ++i) got.push_back(static_cast<int16_t>(m.read_u16(k32 + 984 + 96 + 64 + 2 * i)));
    EXPECT_EQ(got, (std::vector<int>{136, 0, 136, 7, 143, 0, 143, 7}));
    const uint8_t tile_bytes[7] = {0, 64, 192, 192, 64, 128, 128};
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(m.read_u8(m.kind_record(k) + 9), tile_bytes[k - 1]) << k;
    EXPECT_EQ(m.read_u8(m.kind_record(33) + 9), 128);
    EXPECT_EQ(m.read_u8(m.kind_record(38) + 9), 128);
    EXPECT_EQ(m.read_u8(m.kind_record(40) + 9), 192);
    EXPECT_EQ(m.read_u16(0x80132E52), 3);
    EXPECT_EQ(m.read_u16(0x80133D28), 45);
    EXPECT_EQ(m.read_u16(0x80134BF8), 63);
    EXPECT_EQ(m.read_u16(0x8013536A), 30);
    EXPECT_EQ(m.read_u16(0x8013D592), 31);
    EXPECT_EQ(m.read_u16(0x8013DD12), 38);
    // The two bytes form a signed pair, so they need the cast: a stored 0xFF has to read as -1,
    // not 255.
    EXPECT_EQ(static_cast<int8_t>(m.read_u8(m.kind_record(37) + 1868 + 2 * 11)), -1);
    EXPECT_EQ(static_cast<int8_t>(m.read_u8(m.kind_record(37) + 1869 + 2 * 11)), 2);
    // Kind 40 variant 0: the same square on all six faces of both sets.
    for (const uint32_t set : {120u, 984u}) {
        for (int face = 0; face < 6; ++face) {
            EXPECT_EQ(m.read_u16(m.kind_record(40) + set + 16 * face), 15);
            EXPECT_EQ(m.read_u16(m.kind_record(40) + set + 16 * face + 2), 47);
        }
    }
    // The cell value 281 selects kind 31's first-set entries of variant 2.
    EXPECT_EQ(m.kind_record(281 / 9) + 120 + 96 * (281 % 9), 0x8013D590u + 120 + 192);

    // A second build gives the same image.
    const auto first = m.read_bytes(0x80127CF0, 0x80140000 - 0x80127CF0);
    m.call(func_800857E8);
    EXPECT_EQ(m.read_bytes(0x80127CF0, 0x80140000 - 0x80127CF0), first);
    // The kind table lies above the range compared before, so it needs a comparison of its own.
    const auto table = m.read_bytes(0x8014CC98, 192);
    m.call(func_800857E8);
    EXPECT_EQ(m.read_bytes(0x8014CC98, 192), table);
}

}  // namespace stages_and_kinds_test
