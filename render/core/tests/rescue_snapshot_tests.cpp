// High-resolution copies of the game's copied frame: which draw calls are redirected to the stored
// tiles, how they are restored, and which requests are captured, retired or consumed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "render/core/framebuffer_manager.h"
#include "render/core/render_target.h"
#include "render/core/rescue_snapshot.h"
#include "render/core/workload.h"

namespace dravix {
namespace {

constexpr uint32_t kDestination = 0x200000;
constexpr uint32_t kSource = 0x100000;

struct TileDraw {
    uint16_t uls, ult, lrs, lrt;
    uint32_t address = kDestination;
    uint16_t width = 320;
    int32_t maxS = 64, maxT = 30;
    uint16_t descriptorLrs = 0xFFFF;  // the copied descriptor's lrs, when it differs from the load
};

// Appends one textured rectangle that loads and samples the given region of an image.
uint32_t addTileDraw(Workload& w, const TileDraw& d) {
    LoadOperation load;
    load.type = LoadOperation::Tile;
    load.image = {d.address, 0, 2, d.width};
    load.uls = d.uls;
    load.ult = d.ult;
    load.lrs = d.lrs;
    load.lrt = d.lrt;
    load.tile.uls = d.uls;
    load.tile.ult = d.ult;
    // 0xFFFF in descriptorLrs means that the descriptor repeats the load's own lrs.
    load.tile.lrs = d.descriptorLrs == 0xFFFF ? d.lrs : d.descriptorLrs;
    load.tile.lrt = d.lrt;
    DrawCallTile tile;
    // The hash grows with the tile's position, so tiles of one workload differ and a restored tile
    // can be recognised by its hash.
    tile.textureHash = 0x1234 + w.drawData.callTiles.size();
    // Both flags start at 1 so that a test can see apply() clear them and a later rendering bring
    // them back.
    tile.framebufferHit = 1;
    tile.tmemOverflow = 1;
    tile.sampledArea[0] = 0;
    tile.sampledArea[1] = 0;
    tile.sampledArea[2] = d.maxS;
    tile.sampledArea[3] = d.maxT;
    DrawCall call;
    // The indices are the list sizes before the pushes below, so they name the entries about to be
    // appended. Taken after the pushes, they would point one past them.
    call.tileIndex = uint32_t(w.drawData.callTiles.size());
    call.tileCount = 1;
    call.loadIndex = uint32_t(w.drawData.loadOperations.size());
    call.loadCount = 1;
    w.drawData.callTiles.push_back(tile);
    w.drawData.loadOperations.push_back(load);
    FramebufferPair& pair = w.fbPairs[0];
    // The first draw opens the pair's projection and later draws join it, so a test finds its
    // calls in lastProjection() in the order they were added.
    if (pair.projectionCount == 0) pair.addProjection(0, Rectangle);
    pair.lastProjection().addDrawCall(call);
    ++pair.drawCallCount;
    return call.tileIndex;
}

Workload makeWorkload(uint64_t id) {
    Workload w;
    w.workloadId = id;
    // The workload draws to 0x300000, which is neither the source nor the destination of the copy.
    // The tile draws therefore read the copied frame while rendering somewhere else.
    w.addFramebufferPair(0x300000, 0, 2, 320, 0);
    return w;
}

// A held snapshot whose first tile copy the manager still has.
void holdSnapshot(RescueSnapshotStore& store, FramebufferManager& manager, uint64_t generation) {
    store.valid = 1;
    store.destination = kDestination;
    store.generation = generation;
    for (uint32_t i = 0; i < kRescueTileCount; ++i) store.tileIds[i] = rescueTileId(generation, i);
    // The subscript creates the missing entries. Only the id is set on them, which is enough for
    // tests that look at ids and patching and draw nothing.
    for (uint64_t id : store.tileIds) manager.tileCopies()[id].id = id;
}

// Sets an environment variable for one scope and puts the former state back at its end, also when
// a failed ASSERT leaves the scope early. The variable belongs to the whole process, so a leftover
// value would reach the tests that follow.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv(), because the pointer from getenv() may stop
        // being valid once the variable is changed.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Kept as a pointer and not copied, so the name must outlive the object. The callers pass
    // string literals.
    const char* name_;
    std::string old_;
    // Tells a variable that was unset from one that was set to an empty string: the first is unset
    // again, the second gets its empty value back.
    bool had_ = false;
};

TEST(RescueTileIdTest, TagsSequenceAndTileInTheirBits) {
    // The tile number takes the low six bits, enough for 0 to 39, and the sequence starts above
    // them: 1 << 6 = 0x40. The top bit is the tag.
    EXPECT_EQ(rescueTileId(1, 0), 0x8000000000000040ull);
    EXPECT_EQ(rescueTileId(1, 39), 0x8000000000000040ull + 39);
    // The sequence's top byte is replaced, so only its low 56 bits reach the id.
    EXPECT_EQ(rescueTileId(0xAB00000000000002ull, 5), rescueTileId(2, 5));
    // The 56 sequence bits and the 6 tile bits fill the lower 62. Even the largest sequence leaves
    // the top two bits at binary 10, which is 2.
    EXPECT_EQ(rescueTileId(0x00FFFFFFFFFFFFFFull, 0) >> 62, 2u);
}

TEST(RescueScanTest, MatchesGridTilesWithTheirNumbers) {
    Workload w = makeWorkload(10);
    const uint32_t first = addTileDraw(w, {0, 0, 252, 116});
    // In texels this starts at 256,210, which is column 256 / 64 = 4 and row 210 / 30 = 7, so the
    // tile number is 7 * 5 + 4 = 39.
    const uint32_t last = addTileDraw(w, {1024, 840, 1276, 956});
    const uint32_t middle = addTileDraw(w, {256, 120, 508, 236});
    std::vector<std::pair<uint32_t, uint32_t>> out;
    ASSERT_TRUE(RescueSnapshot::scanTiles(w, kDestination, out));
    // Pairs of call tile index and grid tile number, in the order of the draws and not sorted by
    // tile. The middle draw starts at texel 64,30, column 1 of row 1, hence 1 * 5 + 1 = 6.
    const std::vector<std::pair<uint32_t, uint32_t>> expected{{first, 0u}, {last, 39u}, {middle, 6u}};
    EXPECT_EQ(out, expected);
    // The image address has to match exactly. The failed scan also empties the list, which still
    // held three pairs from the call before.
    EXPECT_FALSE(RescueSnapshot::scanTiles(w, kDestination + 2, out));
    EXPECT_TRUE(out.empty());
}

TEST(RescueScanTest, DrawsOffTheGridAreNotMatched) {
    const struct {
        const char* what;
        TileDraw draw;
    } cases[] = {
        {"shifted by one texel", {4, 0, 256, 116}},
        {"taller than a tile", {0, 0, 252, 120}},
        {"row not on a 30-line step", {0, 60, 252, 176}},
        {"column past the image", {1280, 0, 1532, 116}},
        {"other image width", {0, 0, 252, 116, kDestination, 640}},
        {"samples past the tile", {0, 0, 252, 116, kDestination, 320, 65, 30}},
        {"descriptor differs from the load", {0, 0, 252, 116, kDestination, 320, 64, 30, 248}},
    };
    for (const auto& c : cases) {
        Workload w = makeWorkload(10);
        addTileDraw(w, c.draw);
        std::vector<std::pair<uint32_t, uint32_t>> out;
        EXPECT_FALSE(RescueSnapshot::scanTiles(w, kDestination, out)) << c.what;
    }
}

TEST(RescueScanTest, OneCallTileForTwoTilesFailsTheScan) {
    Workload w = makeWorkload(10);
    addTileDraw(w, {0, 0, 252, 116});
    addTileDraw(w, {256, 0, 508, 116});
    std::vector<std::pair<uint32_t, uint32_t>> out;
    ASSERT_TRUE(RescueSnapshot::scanTiles(w, kDestination, out));
    // The two loads are still grid tiles 0 and 1, but both calls now use call tile 0. It can carry
    // one replacement id only, so no patch would suit both draws and the whole scan fails.
    w.fbPairs[0].lastProjection().drawCalls[1].tileIndex = 0;  // shares the first call's tile
    EXPECT_FALSE(RescueSnapshot::scanTiles(w, kDestination, out));
    // The same tile drawn twice through one call tile is listed once.
    w.fbPairs[0].lastProjection().drawCalls[1] = w.fbPairs[0].lastProjection().drawCalls[0];
    ASSERT_TRUE(RescueSnapshot::scanTiles(w, kDestination, out));
    EXPECT_EQ(out.size(), 1u);
}

TEST(RescueApplyTest, PatchesMatchedTilesAndLeavesOthers) {
    RescueSnapshotStore store;
    FramebufferManager manager;
    holdSnapshot(store, manager, 7);
    Workload w = makeWorkload(20);
    // This region is grid tile 6; the second draw starts one texel off the grid. One workload thus
    // holds a tile to patch and one to leave alone.
    const uint32_t grid = addTileDraw(w, {256, 120, 508, 236});
    const uint32_t off = addTileDraw(w, {4, 0, 256, 116});
    const DrawCallTile untouched = w.drawData.callTiles[off];
    testing::internal::CaptureStderr();
    {
        ScopedEnv probe("VANTORELIUM_DRAVIX_PROBE", "1");
        // The last argument is the picture's width relative to 4:3, so 16:9 gives (16 / 9) / (4 /
        // 3) = 1.333, and 1.0 stands for a plain 4:3 picture.
        ASSERT_TRUE(RescueSnapshot::apply(store, w, manager, 1.333f));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("{\"event\":\"dravix_probe_rescue_snapshot_apply\",\"workload\":20,\"generation\":7,"
                       "\"tiles\":1}\n"),
              std::string::npos)
        << err;
    const DrawCallTile& t = w.drawData.callTiles[grid];
    EXPECT_EQ(t.fromFramebuffer, 1);
    // The snapshot's tile id takes the place of the texture hash, built from generation 7 and tile
    // number 6.
    EXPECT_EQ(t.textureHash, rescueTileId(7, 6));
    // The size is in the game's own pixels, 64 x 30, whatever the scale of the stored copy.
    EXPECT_EQ(t.copyWidth, 64);
    EXPECT_EQ(t.copyHeight, 30);
    EXPECT_EQ(t.framebufferHit, 0);
    EXPECT_EQ(t.tmemOverflow, 0);
    EXPECT_EQ(w.drawData.callTiles[off].textureHash, untouched.textureHash);
    EXPECT_EQ(w.drawData.callTiles[off].fromFramebuffer, 0);
    // Records the workload that drew with the snapshot last. When the snapshot is retired, this id
    // goes with it and decides how long its tiles must be kept.
    EXPECT_EQ(store.lastUse, 20u);
}

TEST(RescueApplyTest, NarrowPictureRetiresTheSnapshotAndPatchesNothing) {
    RescueSnapshotStore store;
    FramebufferManager manager;
    holdSnapshot(store, manager, 7);
    store.lastUse = 15;
    Workload w = makeWorkload(20);
    const uint32_t grid = addTileDraw(w, {0, 0, 252, 116});
    EXPECT_FALSE(RescueSnapshot::apply(store, w, manager, 1.0f));
    EXPECT_EQ(store.valid, 0);
    ASSERT_EQ(store.retired.size(), 1u);
    // The entry carries 15, the last workload that drew with the tiles, and not 20, which only
    // caused the retirement.
    EXPECT_EQ(store.retired.front().workloadId, 15u);
    EXPECT_EQ(store.retired.front().tileIds, store.tileIds);
    EXPECT_EQ(w.drawData.callTiles[grid].fromFramebuffer, 0);
    // Nothing more to retire once the snapshot is gone.
    EXPECT_FALSE(RescueSnapshot::apply(store, w, manager, 1.333f));
    EXPECT_EQ(store.retired.size(), 1u);
}

TEST(RescueApplyTest, RenderingAgainStartsFromTheWorkloadsOwnTiles) {
    RescueSnapshotStore store;
    FramebufferManager manager;
    holdSnapshot(store, manager, 7);
    Workload w = makeWorkload(20);
    const uint32_t grid = addTileDraw(w, {0, 0, 252, 116});
    // Taken by value before the first apply(), since the call tile itself is overwritten there.
    const DrawCallTile original = w.drawData.callTiles[grid];
    ASSERT_TRUE(RescueSnapshot::apply(store, w, manager, 1.333f));
    // A newer snapshot: the second rendering patches with its ids, its saved copy stays the original.
    holdSnapshot(store, manager, 8);
    ASSERT_TRUE(RescueSnapshot::apply(store, w, manager, 1.333f));
    EXPECT_EQ(w.drawData.callTiles[grid].textureHash, rescueTileId(8, 0));
    // Two renderings of workload 20 leave one saved tile. Had the second one saved again, it would
    // have stored the tile already patched with generation 7 and lost the original.
    ASSERT_EQ(store.appliedTiles[20].size(), 1u);
    EXPECT_EQ(store.appliedTiles[20][0].tile.textureHash, original.textureHash);
    // Rendered again once the picture is 4:3: the RDRAM texture comes back.
    EXPECT_FALSE(RescueSnapshot::apply(store, w, manager, 1.0f));
    const DrawCallTile& back = w.drawData.callTiles[grid];
    EXPECT_EQ(back.textureHash, original.textureHash);
    EXPECT_EQ(back.fromFramebuffer, 0);
    EXPECT_EQ(back.framebufferHit, 1);
    EXPECT_EQ(back.tmemOverflow, 1);
}

TEST(RescueApplyTest, DropsSavedTilesOlderThanSixteenWorkloads) {
    RescueSnapshotStore store;
    FramebufferManager manager;
    holdSnapshot(store, manager, 7);
    store.appliedTiles[3].push_back({});
    store.appliedTiles[4].push_back({});
    Workload w = makeWorkload(20);
    addTileDraw(w, {0, 0, 252, 116});
    ASSERT_TRUE(RescueSnapshot::apply(store, w, manager, 1.333f));
    // The limit is 20 - 16 = 4: entry 3 lies below it and is dropped, while entry 4 lies on it and
    // stays.
    EXPECT_EQ(store.appliedTiles.count(3), 0u);
    EXPECT_EQ(store.appliedTiles.count(4), 1u);
    EXPECT_EQ(store.appliedTiles.count(20), 1u);
}

// A request queue standing in for the port's.
class RescueCaptureTest : public testing::Test {
protected:
    void SetUp() override {
        // The first callback only shows the front request and leaves it queued. The second removes
        // it, and only if the sequence still matches the front, so a request is not lost by being
        // looked at.
        RescueSnapshotStore::setRequestSource({[this](RescueRequest& r) {
                                                   if (requests.empty()) return false;
                                                   r = requests.front();
                                                   return true;
                                               },
                                               [this](uint64_t sequence) {
                                                   if (!requests.empty() && requests.front().sequence == sequence) {
                                                       requests.pop_front();
                                                   }
                                               }});
    }
    // The source is set on the class and its callbacks hold this fixture's pointer, so it must be
    // cleared before the fixture is destroyed.
    void TearDown() override { RescueSnapshotStore::setRequestSource({}); }

    // The two null pointers at the end take the places of the device context and the shader
    // library. That is enough here because no test in this fixture creates a target image to copy
    // from.
    RescueSnapshot::CaptureContext context(Workload& w, float aspect) {
        return {&w, &store, aspect, nullptr, &manager, &targets, nullptr, nullptr};
    }
    // A colour framebuffer at the source that workload 5 drew, with a target that has an image.
    void drawSource(uint32_t height, uint8_t siz) {
        Framebuffer& fb = manager.get(kSource, siz, 320, height);
        fb.drawnUsage = 1;
        // Requests that name workload 5 as the source's writer match this entry, which the probe
        // line reports as writer_match.
        store.writers[kSource].workloadId = 5;
    }
    // Runs one capture with the probe on and returns what it wrote to standard error, or an empty
    // string when no request was handled. The flag says whether the call comes before or after the
    // workload's submission.
    std::string captureLines(Workload& w, float aspect, bool after) {
        testing::internal::CaptureStderr();
        {
            ScopedEnv probe("VANTORELIUM_DRAVIX_PROBE", "1");
            RescueSnapshot::capture(context(w, aspect), after);
        }
        return testing::internal::GetCapturedStderr();
    }

    std::deque<RescueRequest> requests;
    RescueSnapshotStore store;
    FramebufferManager manager;
    RenderTargetManager targets;
};

TEST_F(RescueCaptureTest, LeavesRequestsOfLaterWorkloadsAndDropsThoseWithoutOne) {
    // A request lists source, destination, the workload that drew the source, and its sequence.
    // The first names workload 0, that is none, and is dropped; the second names workload 9, which
    // has not been submitted yet when capture runs for it, and so stays queued.
    requests = {{kSource, kDestination, 0, 1}, {kSource, kDestination, 9, 2}};
    Workload w = makeWorkload(9);
    EXPECT_EQ(captureLines(w, 1.333f, false), "");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().sequence, 2u);
    Workload other = makeWorkload(10);
    EXPECT_EQ(captureLines(other, 1.333f, true), "");  // after submission only its own
    EXPECT_EQ(requests.size(), 1u);
    // After its own submission workload 9 has drawn the source, so the request is handled now and
    // leaves the queue.
    EXPECT_NE(captureLines(w, 1.333f, true).find("\"render_workload\":9"), std::string::npos);
    EXPECT_TRUE(requests.empty());
}

TEST_F(RescueCaptureTest, SourcesThatCannotBeCapturedConsumeTheRequestAndRetire) {
    const struct {
        const char* what;
        uint32_t height;
        uint8_t siz;
        float aspect;
        bool writerMatch;
    } cases[] = {
        {"4:3 picture", 240, 2, 1.0f, true},
        {"one line short", 239, 2, 1.333f, true},
        {"32-bit pixels", 240, 3, 1.333f, true},
        {"no target image", 240, 2, 1.333f, true},
    };
    for (const auto& c : cases) {
        // The store and the manager start fresh in each case, so that a snapshot or framebuffer
        // from the case before cannot affect the result.
        store = RescueSnapshotStore{};
        manager = FramebufferManager{};
        holdSnapshot(store, manager, 3);
        drawSource(c.height, c.siz);
        // Workload 5 drew the source and workload 6 is about to render, so the request is due
        // before submission. Its sequence, 4, is printed as the generation.
        requests = {{kSource, kDestination, 5, 4}};
        Workload w = makeWorkload(6);
        const std::string line = captureLines(w, c.aspect, false);
        EXPECT_EQ(line,
                  std::string("{\"event\":\"dravix_probe_rescue_snapshot_capture\",\"source\":1048576,"
                              "\"destination\":2097152,\"source_workload\":5,\"render_workload\":6,"
                              "\"generation\":4,\"writer_match\":") +
                      (c.writerMatch ? "true" : "false") +
                      ",\"source_rescue\":false,\"captured\":false}\n")
            << c.what;
        EXPECT_TRUE(requests.empty()) << c.what;
        // The held snapshot of generation 3 shows an older copy of the destination, so it is
        // retired although nothing takes its place.
        EXPECT_EQ(store.valid, 0) << c.what;
        EXPECT_EQ(store.retired.size(), 1u) << c.what;
    }
}

TEST_F(RescueCaptureTest, OnlyExactlyOneDisablesCapture) {
    for (const char* value : {"1", "10", "0", ""}) {
        store = RescueSnapshotStore{};
        drawSource(240, 2);
        // Marks the source as holding the rescue picture, which the probe line must repeat as
        // source_rescue.
        store.rescueFlags[kSource].flag = 1;
        requests = {{kSource, kDestination, 5, 4}};
        Workload w = makeWorkload(6);
        std::string line;
        {
            ScopedEnv disable("VANTORELIUM_DISABLE_RESCUE_SNAPSHOT", value);
            line = captureLines(w, 1.333f, false);
        }
        // The request is consumed with capture disabled too; otherwise it would stay at the front
        // and hold up the ones behind it.
        EXPECT_TRUE(requests.empty()) << value;
        if (std::string(value) == "1") {
            EXPECT_EQ(line, "") << value;
        } else {
            EXPECT_NE(line.find("\"writer_match\":true,\"source_rescue\":true"), std::string::npos) << value;
        }
    }
}

TEST_F(RescueCaptureTest, AfterSubmissionTracksWritersAndReleasesOldSnapshots) {
    Workload w = makeWorkload(12);
    FramebufferPair& pair = w.fbPairs[0];
    // Rectangles are in quarter pixels, so this is the full 320 x 240 picture.
    pair.drawRect = FixedRect(0, 0, 1280, 960);
    pair.addProjection(0, Rectangle);
    // The tagged rectangle, from 27,18 to 96.75,45.75 in pixels, is what makes afterSubmission()
    // flag the drawn address.
    DrawCall rescue;
    rescue.uiTag = 1;
    rescue.rect = FixedRect(108, 72, 387, 183);
    pair.lastProjection().addDrawCall(rescue);
    store.rescueFlags[0x300000].flag = 1;
    store.writers[0x300000].workloadId = 12;  // same writer: the flag is kept and set again

    RescueSnapshotStore::Retired old{7, {}}, recent{8, {}};
    // All the ids of one retired snapshot are the same here, so a single entry in the manager
    // shows whether its tiles were released.
    old.tileIds.fill(rescueTileId(1, 0));
    recent.tileIds.fill(rescueTileId(2, 0));
    manager.tileCopies()[rescueTileId(1, 0)];
    manager.tileCopies()[rescueTileId(2, 0)];
    store.retired = {old, recent};
    RescueSnapshot::afterSubmission(context(w, 1.333f));
    EXPECT_EQ(store.writers[0x300000].workloadId, 12u);
    EXPECT_EQ(store.rescueFlags[0x300000].flag, 1);
    ASSERT_EQ(store.retired.size(), 1u);  // 7 + 4 < 12, 8 + 4 is not
    EXPECT_EQ(manager.tileCopies().count(rescueTileId(1, 0)), 0u);
    EXPECT_EQ(manager.tileCopies().count(rescueTileId(2, 0)), 1u);

    // A later workload drawing the address without the rectangle clears the flag.
    Workload next = makeWorkload(13);
    next.fbPairs[0].drawRect = FixedRect(0, 0, 1280, 960);
    RescueSnapshot::afterSubmission(context(next, 1.333f));
    EXPECT_EQ(store.writers[0x300000].workloadId, 13u);
    // The entry is removed and not merely set to zero, so the map keeps no record of addresses
    // that lost the picture.
    EXPECT_EQ(store.rescueFlags.count(0x300000), 0u);
}

}  // namespace
}  // namespace dravix
