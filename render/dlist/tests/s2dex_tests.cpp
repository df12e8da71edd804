// The S2DEX command tables: object-texture loads, texture rectangles and backgrounds.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace {

using namespace testkit;

constexpr int kS2DEX = 92;   // "S2DEX 1.07"
constexpr int kS2DEX2 = 98;  // "S2DEX2.fifo 2.08"
// The background record, or the object-texture record, sits at this address, and its image pointer
// leads to the texels at kImage. The random test also places a second record at kRecord + 0x100.
constexpr uint32_t kRecord = 0x300000;
constexpr uint32_t kImage = 0x310000;

// Counts drawn rectangles by adding up drawCallCount over the projections of type Rectangle. It
// flushes first, so call it after the list has run and before comparing counts.
uint32_t rectangles(Harness& h) {
    h.state->flush();
    uint32_t n = 0;
    // The bound is inclusive because the current pair counts too: with index 0 the loop still
    // visits one pair.
    for (uint32_t p = 0; p <= h.workload().currentFramebufferPairIndex(); ++p)
        for (uint32_t i = 0; i < h.pair(p).projectionCount; ++i)
            if (h.pair(p).projections[i].type == Rectangle) n += h.pair(p).projections[i].drawCallCount;
    return n;
}

// A 32 x 64 image shown in a frame of the same size at the top left corner. Sizes are in quarter
// pixels, so 32 << 2 is stored as 128. Tests change single fields of this record, so new values
// here shift the strip counts they expect.
GuestImage::Background copyBackground() {
    GuestImage::Background b;
    b.imgW = 32 << 2;
    b.imgH = 64 << 2;
    b.frmX = 0;
    b.frmY = 0;
    b.frmW = 32 << 2;
    b.frmH = 64 << 2;
    b.imgPtr = kImage;
    b.scaleH = 16 << 2;  // strip height of the copy form
    return b;
}

// The 64 rows are cut into strips of 16, so 64 / 16 = 4 strips, each with its own load and
// rectangle. The four still belong to a single S2D command, which is why its drawCallCount is 4.
TEST(S2DEX, CopyBackgroundDrawsOneRectanglePerStrip) {
    Harness h(kS2DEX);
    h.image.putBackground(kRecord, copyBackground());
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0x200000, 0), enc::s2::bgRectCopy(kRecord),
           enc::endDisplayList()});
    EXPECT_EQ(rectangles(h), 4u);
    EXPECT_EQ(h.workload().drawData.loadOperations.size(), 4u);
    ASSERT_EQ(h.workload().s2dCommands.size(), 1u);
    EXPECT_EQ(h.workload().s2dCommands[0].drawCallCount, 4u);
}

// Needs two runs because the hash is not known beforehand. The first harness has no replacement
// and records the hashes it asks for; the second starts with the last of them registered. Record
// and commands must stay identical in both, or the second run would ask for a different hash.
TEST(S2DEX, FastPathDrawsExactlyOneRectangleForAKnownReplacement) {
    Harness h(kS2DEX);
    h.image.putBackground(kRecord, copyBackground());
    // First pass learns the hash of the whole image, then it is made a known replacement.
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0x200000, 0), enc::s2::bgRectCopy(kRecord),
           enc::endDisplayList()});
    ASSERT_FALSE(h.textures.asked.empty());
    h.textures.replacements.insert(h.textures.asked.back());
    // A fresh harness keeps the strips of the first run out of the counts below.
    Harness fast(kS2DEX);
    fast.textures.replacements = h.textures.replacements;
    fast.image.putBackground(kRecord, copyBackground());
    fast.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0x200000, 0), enc::s2::bgRectCopy(kRecord),
              enc::endDisplayList()});
    EXPECT_EQ(rectangles(fast), 1u);
    EXPECT_EQ(fast.state->rdp->tileHashes[0], 0u);  // cleared after the rectangle
    ASSERT_EQ(fast.workload().s2dCommands.size(), 1u);
    EXPECT_EQ(fast.workload().s2dCommands[0].textureHash, h.textures.asked.back());
}

TEST(S2DEX, ScaledBackgroundOutsideTheScissorDrawsNothing) {
    Harness h(kS2DEX);
    GuestImage::Background b = copyBackground();
    // The scaled form reads this field as a scale with ten fractional bits, so 1024 means 1.0. The
    // strip height left by copyBackground would shrink or stretch the image.
    b.scaleH = 1024;
    // Pixel 2000 lies far to the right of the scissor, which ends at 1280 / 4 = 320. The empty
    // load list below shows that such a background costs no texture loads either.
    b.frmX = 2000 << 2;
    h.image.putBackground(kRecord, b);
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setScissor(0, 0, 0, 1280, 960), enc::s2::bgRect1Cycle(kRecord),
           enc::endDisplayList()});
    EXPECT_EQ(rectangles(h), 0u);
    EXPECT_TRUE(h.workload().drawData.loadOperations.empty());
}

TEST(S2DEX, ScaledBackgroundIsDrawnInStrips) {
    Harness h(kS2DEX);
    GuestImage::Background b = copyBackground();
    b.scaleH = 1024;
    b.imgW = 320 << 2;
    b.imgH = 240 << 2;
    b.frmW = 320 << 2;
    b.frmH = 240 << 2;
    h.image.putBackground(kRecord, b);
    // With the fast path off, the result cannot depend on the setting's default, and the
    // background has to go through the strips.
    h.presentation.backgroundFastPath = 0;
    h.run({enc::setColorImage(0, 2, 320, 0x400000), enc::setScissor(0, 0, 0, 1280, 960), enc::s2::bgRect1Cycle(kRecord),
           enc::endDisplayList()});
    const uint32_t n = rectangles(h);
    EXPECT_GT(n, 1u);
    h.state->flush();
    // The strips cover the frame's rows without gaps.
    int32_t bottom = 0;
    // Each rectangle has to start where the one before it ended, so this checks order as well as
    // coverage. All draw calls of the pair take part, whatever their projection type. The last
    // edge is 960, which is 240 rows in quarter pixels.
    for (uint32_t i = 0; i < h.pair().projectionCount; ++i)
        for (uint32_t k = 0; k < h.pair().projections[i].drawCallCount; ++k) {
            const FixedRect& r = h.pair().projections[i].drawCalls[k].rect;
            EXPECT_EQ(r.uly, bottom);
            bottom = r.lry;
        }
    EXPECT_EQ(bottom, 960);
}

// Each pass clears one field and leaves the others valid, so a failure names the field through the
// printed index. A strip height of zero matters most, since strips of no rows would never advance
// through the image.
TEST(S2DEX, ZeroSizesDrawNothing) {
    for (int which = 0; which < 3; ++which) {
        Harness h(kS2DEX);
        GuestImage::Background b = copyBackground();
        if (which == 0) b.imgW = 0;
        if (which == 1) b.imgH = 0;
        if (which == 2) b.scaleH = 0;  // copy-form strip height
        h.image.putBackground(kRecord, b);
        std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::s2::bgRectCopy(kRecord)};
        // The scaled form would take the zero as a scale rather than a strip height, so the third
        // case runs the copy form alone.
        if (which != 2) list.push_back(enc::s2::bgRect1Cycle(kRecord));
        list.push_back(enc::endDisplayList());
        h.run(list);
        EXPECT_EQ(rectangles(h), 0u) << which;
    }
}

// A load is skipped when the status word, masked, already equals the flag. Index 4 selects word 1
// (4 / 4). With mask 3 the word goes from 0 to 1 on the first load, matches on the second run, and
// becomes 2 once the flag changes. Load counts add up across the runs because the harness is
// shared.
TEST(S2DEX, ObjectTextureLoadsFollowTheStatusWord) {
    Harness h(kS2DEX2);
    h.image.putObjectTexture(kRecord, 0x34 | (2u << 16) | (0u << 8), kImage, 0, 31, 4 << 2, 4, 0x1, 0x3);
    const Command load = enc::s2::op2(enc::s2::objLoadTexture(kRecord));
    h.run({load, enc::ex2::endDisplayList()});
    EXPECT_EQ(h.workload().drawData.loadOperations.size(), 1u);
    EXPECT_EQ(h.state->rsp->objectStatus[1], 0x1u);
    h.run({load, enc::ex2::endDisplayList()});  // the flag already matches: nothing loaded
    EXPECT_EQ(h.workload().drawData.loadOperations.size(), 1u);
    h.image.putObjectTexture(kRecord, 0x34, kImage, 0, 31, 4 << 2, 4, 0x2, 0x3);
    h.run({load, enc::ex2::endDisplayList()});
    EXPECT_EQ(h.workload().drawData.loadOperations.size(), 2u);
    EXPECT_EQ(h.state->rsp->objectStatus[1], 0x2u);
    // A status index past the four words loads without a test and writes no word.
    h.image.putObjectTexture(kRecord, 0x34, kImage, 0, 31, 4 << 2, 400, 0x2, 0x3);
    // Word 1 already holds 2 here, so the same record with index 4 would be skipped. The third
    // load therefore comes from the index alone.
    h.run({load, enc::ex2::endDisplayList()});
    EXPECT_EQ(h.workload().drawData.loadOperations.size(), 3u);
}

// The rectangle spans three commands. If the first is not followed by its half word, it is dropped
// and the next command must not be swallowed as its data; the fill color of 5 proves that it ran.
TEST(S2DEX, TextureRectangleNeedsTheFollowingHalfWord) {
    Harness h(kS2DEX);
    std::vector<Command> rect = enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, 0x400, 0x400);
    h.run({enc::setColorImage(0, 2, 320, 0x400000), rect[0], enc::setFillColor(5), enc::endDisplayList()});
    EXPECT_EQ(rectangles(h), 0u);
    EXPECT_EQ(h.state->rdp->fillColorStack[0], 5u);  // the next command ran as a command
    h.run({rect[0], rect[1], rect[2], enc::endDisplayList()});
    EXPECT_EQ(rectangles(h), 1u);
}

// Feeds random records to both microcodes, odd seeds to S2DEX and even ones to S2DEX2. The
// generator is seeded with the loop counter, so its number sequence is the same in every run.
TEST(S2DEX, RandomRecordsNeitherHangNorLeaveTheImage) {
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        Harness h(seed % 2 ? kS2DEX : kS2DEX2);
        GuestImage::Background b;
        // Returns zero at least a quarter of the time, because empty sizes and scales are the edge
        // cases plain random numbers rarely hit. Otherwise the value is below max, which may be at
        // most 0x10000 to fit 16 bits.
        auto pick = [&](uint32_t max) { return static_cast<uint16_t>(rng() % 4 == 0 ? 0 : rng() % max); };
        b.imgX = pick(0x10000);
        b.imgW = pick(0x2000);
        b.frmX = static_cast<int16_t>(pick(0x10000));
        b.frmW = pick(0x2000);
        b.imgY = pick(0x10000);
        b.imgH = pick(0x2000);
        b.frmY = static_cast<int16_t>(pick(0x10000));
        b.frmH = pick(0x2000);
        b.imgPtr = static_cast<uint32_t>(rng());
        b.fmt = static_cast<uint8_t>(rng());
        b.siz = static_cast<uint8_t>(rng());
        b.flip = static_cast<uint16_t>(rng() % 2);
        b.scaleW = pick(0x10000);
        b.scaleH = pick(0x10000);
        b.yOrig = static_cast<int32_t>(rng());
        h.image.putBackground(kRecord, b);
        h.image.putObjectTexture(kRecord + 0x100, static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), pick(512),
                                 pick(0x1000), pick(0x10000), pick(64), static_cast<uint32_t>(rng()),
                                 static_cast<uint32_t>(rng()));
        h.presentation.backgroundFastPath = static_cast<uint8_t>(rng() % 2);
        std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(static_cast<uint32_t>(rng() & 0xFFFFFF), 0)};
        if (seed % 2) {
            list.push_back(enc::s2::bgRect1Cycle(kRecord));
            list.push_back(enc::s2::bgRectCopy(kRecord));
            list.push_back(enc::s2::objLoadTexture(kRecord + 0x100));
            list.push_back(enc::endDisplayList());
        } else {
            list.push_back(enc::s2::op2(enc::s2::bgRect1Cycle(kRecord)));
            list.push_back(enc::s2::op2(enc::s2::bgRectCopy(kRecord)));
            list.push_back(enc::s2::op2(enc::s2::objLoadTexture(kRecord + 0x100)));
            list.push_back(enc::ex2::endDisplayList());
        }
        h.run(list);
        // Running the list only records the loads. Replaying them performs the copy into TMEM, so
        // this is where a wild address or size takes effect.
        for (const LoadOperation& load : h.workload().drawData.loadOperations) h.state->rdp->replayLoad(load);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
}  // namespace dravix
