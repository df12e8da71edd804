#include <gtest/gtest.h>

#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/shell_bench.h"
#include "vantorelium/guest_functions.h"

using namespace guest_globals;
using vantorelium::testkit::ShellBench;
namespace services = vantorelium::testkit::shell_services;

namespace {

// Kept outside the fixture because the wrapper that fills it is a free function; SetUp empties it
// before each test.
std::vector<uint32_t> g_asset_loads;  // heap tops at which the in-game asset loading ran

}  // namespace

// The linker's --wrap option sends calls of func_80073290 here. The name must match the mangled
// symbol exactly, hence extern "C", and the function must stand outside the unnamed namespace,
// which would give it internal linkage. Raising the heap top by 0x1000 makes this step visible in
// marks taken later.
extern "C" void __wrap__Z13func_80073290PhP14recomp_context(uint8_t* rdram, recomp_context*) {
    g_asset_loads.push_back(mem_read_u32(rdram, sx32(kHeapTop)));
    mem_write_u32(rdram, sx32(kHeapTop), mem_read_u32(rdram, sx32(kHeapTop)) + 0x1000);
}

namespace {

constexpr uint32_t kPreparedLevel = 0x800DFDA0;
constexpr uint32_t kGameHeapMark = 0x801026BC;
constexpr uint32_t kSceneSelect = 0x8013D264;
constexpr uint32_t kSceneBackground = 0x800E23BC;

class Preparation : public ::testing::Test {
protected:
    void SetUp() override {
        g_asset_loads.clear();
        b.install_services();
        b.stand_ins.set(0x800BA25C);
        b.m.write_u32(kHeapStart, 0x80100000);
        b.m.write_u32(kHeapTop, 0x80123456);
        b.m.write_u32(kCurrentFrameRecord, 0x800FACC0);
        b.m.write_u32(kCurrentGfxRecord, 0x800FACC0 + 0x68);
        b.m.write_u32(0x800DF75C, 0x80010000);
        b.m.write_u32(0x800FACC0 + 0x1910, 0x80300000);
        b.m.write_u16(kPlayerCount, 1);
        b.m.write_u16(kGameMode, 1);
        b.m.write_u32(kFramesSent, 3);
        // Each wait for a scheduler message sees one frame finish.
        b.stand_ins.set(services::kFrameWaitStep, [](uint8_t* rdram, recomp_context*) {
            // Preparation waits until the completed count reaches the three frames sent; if it did
            // not move here, the wait would not end.
            mem_write_u32(rdram, sx32(kFramesCompleted), mem_read_u32(rdram, sx32(kFramesCompleted)) + 1);
        });
        for (uint32_t k = 0; k < 8; ++k) {
            // The values carry their index, so a load of entry 102 or 202 shows that index 2 was
            // read.
            b.m.write_u16(0x800E2264 + 2 * k, static_cast<uint16_t>(100 + k));
            b.m.write_u16(0x800E2298 + 2 * k, static_cast<uint16_t>(200 + k));
        }
    }
    std::vector<uint32_t> entries_of(uint32_t archive) const {
        std::vector<uint32_t> out;
        for (const auto& [a, e] : b.loads()) {
            if (a == archive) out.push_back(e);
        }
        return out;
    }
    std::vector<uint32_t> tracks() const {
        std::vector<uint32_t> out;
        for (const auto& c : b.stand_ins.calls_of(services::kStartTrack)) out.push_back(c.a0);
        return out;
    }
    ShellBench b;
};

TEST_F(Preparation, TheFrontEndLoadsItsSharedAssetsOnce) {
    b.m.write_u8(kControllerMask, 1);
    b.m.call(func_8006EC00);
    EXPECT_EQ(b.m.read_u32(kFramesCompleted), 3u);  // drained first
    EXPECT_EQ(entries_of(0x736C50), (std::vector<uint32_t>{0, 1, 2, 118, 4, 5, 6, 7, 22}));
    EXPECT_EQ(b.m.read_u32(kSnapshotBuffer), 0x80100000u);
    EXPECT_EQ(b.m.read_u32(kFrontAssets), 0x80100000u + 153600);
    EXPECT_EQ(b.m.read_u32(0x800E1010), b.stand_ins.calls_of(services::kFont0).at(0).a0);
    EXPECT_EQ(b.m.read_u32(kFrontHeapMark), b.m.read_u32(kHeapTop));
    // Buffers are cut downward from 0x8029A000: two of 0x18000 bytes, then two of 0x2000. The heap
    // ends where the lowest begins, at 0x80266000, while assets grow up from the heap start.
    EXPECT_EQ(b.m.read_u32(0x800FC5A8), 0x8029A000u - 2 * 0x18000);
    EXPECT_EQ(b.m.read_u32(0x800FDEC0), 0x8029A000u - 0x18000);
    EXPECT_EQ(b.m.read_u32(kHeapEnd), 0x8029A000u - 2 * 0x18000 - 2 * 0x2000);
    EXPECT_EQ(b.m.read_u32(0x800FDEC4), 0x8029A000u - 2 * 0x18000 - 0x2000);
    EXPECT_EQ(b.m.read_u32(kDisplayListStart), 0x8029A000u - 2 * 0x18000);  // the open list moved
    EXPECT_EQ(b.stand_ins.calls_of(services::kEffectBank).at(0).a0, 0x800E2818u);
    EXPECT_EQ(b.m.read_u16(kFrontEndGuard), 1u);
    EXPECT_EQ(b.m.read_u16(kLoadingFlag), 0u);
    EXPECT_EQ(b.m.read_u16(kSampleStoreOnly), 10u);
    EXPECT_EQ(b.m.read_u32(kPreparedLevel), 0xFFFFFFFFu);

    b.stand_ins.forget_calls();
    b.m.snapshot();
    // With the guard at 1 a second call must neither call a service nor change memory.
    b.m.call(func_8006EC00);
    EXPECT_TRUE(b.stand_ins.calls().empty());
    EXPECT_TRUE(b.m.only_changed({}));
}

TEST_F(Preparation, GameLayoutsBySizeAndBank) {
    struct Case {
        int16_t mode, players;
        uint32_t list, pool, bank;
    } cases[] = {{3, 1, 0x18000, 0xE000, 0x800E2828},
                 {1, 2, 0x3E000, 0x24000, 0x800E2838},
                 {1, 1, 0x1C000, 0xE000, 0x800E2828}};
    for (const Case& c : cases) {
        b.stand_ins.forget_calls();
        g_asset_loads.clear();
        // The previous pass left the guard at 0, so it is set again to make each case start as if
        // coming from the front end.
        b.m.write_u16(kFrontEndGuard, 1);
        b.m.write_u16(kGameMode, static_cast<uint16_t>(c.mode));
        b.m.write_u16(kPlayerCount, static_cast<uint16_t>(c.players));
        b.m.call(func_8006F52C);
        EXPECT_EQ(b.m.read_u32(0x800FDEC0), 0x8029A000u - c.list) << c.mode << c.players;
        // Mode 1 with two players needs the most room: 2 x 0x3E000 + 2 x 0x24000 = 0xC4000, which
        // puts the heap end at 0x801D6000.
        EXPECT_EQ(b.m.read_u32(kHeapEnd), 0x8029A000u - 2 * c.list - 2 * c.pool);
        EXPECT_EQ(g_asset_loads, std::vector<uint32_t>{0x80100000});
        EXPECT_EQ(b.stand_ins.calls_of(services::kEffectBank).at(0).a0, c.bank);
        // Assets load at the heap start and the wrapper takes 0x1000 bytes, so the mark lies right
        // behind them.
        EXPECT_EQ(b.m.read_u32(kGameHeapMark), 0x80101000u);
        EXPECT_EQ(b.m.read_u16(kFrontEndGuard), 0u);
        EXPECT_EQ(b.m.read_u16(0x800DFD64), static_cast<uint16_t>(c.mode));
    }
}

TEST_F(Preparation, ANewLevelRerunsOnlyTheLevelSetUp) {
    b.m.write_u16(kFrontEndGuard, 1);
    b.m.call(func_8006F52C);
    const uint32_t mark = b.m.read_u32(kGameHeapMark);
    b.stand_ins.forget_calls();
    b.m.call(func_8006F52C);
    EXPECT_TRUE(b.stand_ins.calls().empty()) << "same mode, same level: nothing";

    b.m.write_u16(kRoundLevel, 1);
    // A heap top far above the mark shows the rewind: the scenery model must land two entries
    // after the mark, not beyond this address.
    b.m.write_u32(kHeapTop, 0x80200000);
    b.m.call(func_8006F52C);
    EXPECT_EQ(g_asset_loads.size(), 1u);
    EXPECT_EQ(b.stand_ins.calls_of(services::kLoadScene).size(), 1u);
    EXPECT_EQ(b.m.read_u32(kSceneryModel), mark + 2 * b.entry_size);  // after the scene and its data
    EXPECT_EQ(b.m.read_u32(kPreparedLevel), 1u);

    // Another mode reloads the layout without a sound-bank switch.
    b.stand_ins.forget_calls();
    // The guard is already 0 here, unlike in the layout test, where it is 1 before each call and a
    // bank is loaded.
    b.m.write_u16(kGameMode, 2);
    b.m.call(func_8006F52C);
    EXPECT_EQ(g_asset_loads.size(), 2u);
    EXPECT_TRUE(b.stand_ins.calls_of(services::kEffectBank).empty());
}

TEST_F(Preparation, LevelSetUpOfSceneryStageAndMusic) {
    b.m.write_u16(kSceneSelect, 3);
    b.m.write_u16(kSceneBackground, 7);
    b.m.call(func_8006EE6C);
    // Select 3 replaces the old background 7 with 2, and that index picks entries 102 and 202 from
    // the tables filled in SetUp.
    EXPECT_EQ(b.m.read_u16(kSceneBackground), 2u);
    EXPECT_EQ(entries_of(0x490B10), std::vector<uint32_t>{102});
    EXPECT_EQ(entries_of(0x5921F0), std::vector<uint32_t>{202});
    EXPECT_EQ(b.m.read_u16(kStageModelState), 0xFFFFu);  // mode 1 has no stage model
    EXPECT_EQ(tracks(), std::vector<uint32_t>{320});
    EXPECT_TRUE(b.stand_ins.calls_of(services::kResumeMusic).empty());
    EXPECT_EQ(b.m.read_u32(kLevelHeapMark), b.m.read_u32(kHeapTop));

    // Mode 5 with a variant that no stage entry has: no stage model, the default track.
    b.stand_ins.forget_calls();
    b.m.write_u16(kGameMode, 5);
    // The state is reset to 0 so that the 0xFFFF checked below has to come from this call.
    b.m.write_u16(kStageModelState, 0);
    b.m.write_u16(kStageTheme, 6);
    b.m.call(func_8006EE6C);
    EXPECT_EQ(b.m.read_u32(kShellStageModel), 0u);
    EXPECT_EQ(b.m.read_u16(kStageModelState), 0xFFFFu);
    EXPECT_EQ(tracks(), std::vector<uint32_t>{320});

    // Mode 5 with a matching variant: the stage model and its music.
    b.stand_ins.forget_calls();
    b.m.write_u16(kStageModelState, 0);
    // Entries are six bytes long and begin with the variant, so entry 4 now matches theme 6. The
    // same index 4 then selects track 333 and model entry 77 from the two halfword tables.
    b.m.write_u16(0x800DFE04 + 6 * 4, 6);
    b.m.write_u16(0x800DFE04 + 6 * 4 + 2, 55);
    b.m.write_u16(0x800DFE04 + 6 * 4 + 4, 66);
    b.m.write_u16(0x800DFE48 + 2 * 4, 333);
    b.m.write_u16(0x800DFE60 + 2 * 4, 77);
    b.m.call(func_8006EE6C);
    EXPECT_NE(b.m.read_u32(kShellStageModel), 0u);
    EXPECT_EQ(b.m.read_u16(kStageModelState), 0u);
    EXPECT_EQ(entries_of(0x736C50), std::vector<uint32_t>{77});
    EXPECT_EQ(tracks(), std::vector<uint32_t>{333});
    EXPECT_EQ(b.stand_ins.calls_of(services::kResumeMusic).size(), 1u);
    EXPECT_EQ(b.m.read_u8(0x801026C2), 0u);
}

}  // namespace
