// Microcode recognition.
#include <gtest/gtest.h>

#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace {

using testkit::GuestImage;
using testkit::segmentFor;
using testkit::unknownSegment;

// Checks how GBIManager turns two guest addresses, text and data, into a command table by
// comparing prefixes of guest memory with hashed segment entries. A test that wants a match first
// fills a GuestImage with patterned bytes and then calls segmentFor, which hashes what is there at
// that moment, so the fill must come first. findGBI then has to narrow the candidates of both
// segments down to a family and return the manager's own slot for it, or return null with a report
// on stderr. The last test reaches the same search through the Interpreter.
constexpr uint32_t kText = 0x10000;
constexpr uint32_t kData = 0x20000;

// The factor 31 is odd, so each run of 256 bytes holds every byte value once, and the seed shifts
// the pattern. Different seeds therefore give areas with different contents: seed 1 starts 1, 32,
// 63 and seed 2 starts 2, 33, 64.
void fill(GuestImage& image, uint32_t at, uint32_t size, uint8_t seed) {
    for (uint32_t i = 0; i < size; ++i) image.putByte(at + i, static_cast<uint8_t>(i * 31 + seed));
}

#ifndef DRAVIX_FIXTURE_UCODE_ENTRIES
#define DRAVIX_FIXTURE_UCODE_ENTRIES 0  // builds that do not name the synthetic cartridge's microcode
#endif

// Pins table sizes and a few positions, because tests name descriptors by bare index. An entry
// inserted in the middle would silently move index 66, 62 or 36 to another microcode.
TEST(Database, HoldsTheListedEntries) {
    EXPECT_EQ(gbiDescriptors().size(), 110u);
    EXPECT_EQ(defaultTextSegments().size(), 94u);
    EXPECT_EQ(defaultDataSegments().size(), 105u);
    // Compares neighbours, so equal sizes may follow each other but a smaller one may not follow a
    // larger one.
    for (size_t i = 1; i < defaultTextSegments().size(); ++i)
        EXPECT_LE(defaultTextSegments()[i - 1].size, defaultTextSegments()[i].size);
    int known = 0;
    for (const GBISegment& s : defaultTextSegments()) known += s.known;
    for (const GBISegment& s : defaultDataSegments()) known += s.known;
    EXPECT_EQ(known, 8 + DRAVIX_FIXTURE_UCODE_ENTRIES);
    EXPECT_STREQ(gbiDescriptors()[66].name, "F3DEX2.fifo 2.08 (POSLIGHT)");
    EXPECT_TRUE(gbiDescriptors()[66].pointLighting);
    EXPECT_EQ(gbiDescriptors()[79].flags.hVariant, 1);
    EXPECT_EQ(gbiDescriptors()[79].flags.noN, 1);
}

// The shorter text entry lists {0}, which shares nothing with the data entry's {5}, so letting it
// win would end in null. The longer one gives {13, 5, 11} and {5}, which leaves 5, an F3D
// descriptor.
TEST(Detection, LongestMatchingPrefixWinsAndCandidatesIntersect) {
    GuestImage image;
    fill(image, kText, 0x2000, 1);
    fill(image, kData, 0x1000, 2);
    // Text prefixes of two sizes both match; the longer entry lists {13, 5, 11}, the data entry {5}.
    std::vector<GBISegment> text{segmentFor(image, kText, 0x1000, {0}), segmentFor(image, kText, 0x13F8, {13, 5, 11}),
                                 unknownSegment(0x1400, {1})};
    std::vector<GBISegment> data{segmentFor(image, kData, 0x800, {5})};
    GBIManager manager(std::move(text), std::move(data));
    GBI* gbi = manager.findGBI({image.data(), image.size()}, kText, kData);
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi, &manager.slot(GBIUcode::F3D));
    EXPECT_EQ(gbi->ucode, GBIUcode::F3D);
    EXPECT_NE(gbi->map[0xBF], nullptr);  // family commands
    EXPECT_NE(gbi->map[0xF6], nullptr);  // display-processor commands
    EXPECT_EQ(gbi->flag(CullBoth), 0x3000u);
}

// Being recognised is not enough to run family commands: descriptor 36 is found, yet its slot has
// no flags and no handler for 0xBF, while 0xF6 is still served.
TEST(Detection, UnknownFamilyServesOnlyDisplayProcessorCommands) {
    GuestImage image;
    fill(image, kText, 0x1430, 3);
    fill(image, kData, 0x800, 4);
    GBIManager manager({segmentFor(image, kText, 0x1430, {36})}, {segmentFor(image, kData, 0x800, {36})});
    GBI* gbi = manager.findGBI({image.data(), image.size()}, kText, kData);
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi, &manager.slot(GBIUcode::Unknown));
    EXPECT_EQ(gbi->ucode, GBIUcode::Unknown);
    EXPECT_TRUE(gbi->flagMap.empty());
    EXPECT_EQ(gbi->map[0xBF], nullptr);
    EXPECT_NE(gbi->map[0xF6], nullptr);
}

// Descriptors 66 and 62 belong to one family and so share one slot, which each successful search
// sets up again.
TEST(Detection, PointLightingFollowsTheLastDescriptor) {
    GuestImage image;
    fill(image, kText, 0x1630, 5);
    fill(image, kData, 0x420, 6);
    fill(image, kText + 0x4000, 0x1390, 7);
    fill(image, kData + 0x4000, 0x420, 8);
    GBIManager manager({segmentFor(image, kText, 0x1630, {66}), segmentFor(image, kText + 0x4000, 0x1390, {62})},
                       {segmentFor(image, kData, 0x420, {66}), segmentFor(image, kData + 0x4000, 0x420, {62})});
    GBI* first = manager.findGBI({image.data(), image.size()}, kText, kData);
    ASSERT_NE(first, nullptr);
    // This has to be checked before the second search, since first and second turn out to be the
    // same object and the flag is then cleared.
    EXPECT_TRUE(first->pointLighting);
    GBI* second = manager.findGBI({image.data(), image.size()}, kText + 0x4000, kData + 0x4000);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(second->pointLighting);
}

// The text entry matches but the data entry has no hash to match, so the search fails and the
// report is built from what the data segment holds.
TEST(Detection, FailuresPrintTheirLinesAndTheReport) {
    GuestImage image;
    fill(image, kText, 0x1408, 9);
    // Data carries a microcode name; its word and halfwords feed the size lines.
    const char* name = "RSP SW Version: F3DEX2.fifo 2.08";
    uint32_t i = 0;
    for (; name[i] != 0; ++i) image.putByte(kData + 0x100 + i, static_cast<uint8_t>(name[i]));
    image.putByte(kData + 0x100 + i, 0x0A);
    // The reported text size follows from these two values: 0x1000 + 0x387 + 1 = 0x1388. The
    // halfword at 0x380 appears unchanged as the data size.
    image.putWord(kData + 0x410, 0x1000);
    image.putHalf(kData + 0x414, 0x0387);
    image.putHalf(kData + 0x380, 0x420);
    GBIManager manager({segmentFor(image, kText, 0x1408, {4})}, {unknownSegment(0x800, {4})});
    // GoogleTest allows one stderr capture at a time, so each capture is fetched before the next
    // one starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.findGBI({image.data(), image.size()}, kText, kData), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n"
              "Detected name in data: RSP SW Version: F3DEX2.fifo 2.08\n"
              "Detected text size is 0x1388\n"
              "Estimated data size is 0x420\n");

    // The same failure with nothing written to the data area: the name and size lines drop out and
    // the first line remains.
    GuestImage plain;
    fill(plain, kText, 0x1408, 9);
    GBIManager other({segmentFor(plain, kText, 0x1408, {4})}, {unknownSegment(0x800, {4})});
    testing::internal::CaptureStderr();
    EXPECT_EQ(other.findGBI({plain.data(), plain.size()}, kText, kData), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
}

// Both segments are recognised here, but {4} and {1} have no common member, which gives a
// different message from a failed match.
TEST(Detection, NoSharedCandidateIsReported) {
    GuestImage image;
    fill(image, kText, 0x1408, 10);
    fill(image, kData, 0x800, 11);
    GBIManager manager({segmentFor(image, kText, 0x1408, {4})}, {segmentFor(image, kData, 0x800, {1})});
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.findGBI({image.data(), image.size()}, kText, kData), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to find a GBI that is shared between the text and data segment. Is the GBI database configured "
              "incorrectly?\n");
}

// The text address leaves 0x100 bytes up to the end of the image while the entry asks for 0x1400,
// so the search must cope with a prefix that runs past the end.
TEST(Detection, PrefixesAtTheImageEndStopThere) {
    GuestImage image;
    const uint32_t text = static_cast<uint32_t>(image.size()) - 0x100;
    GBIManager manager(std::vector<GBISegment>{unknownSegment(0x1400, {1})}, std::vector<GBISegment>{unknownSegment(0x800, {1})});
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.findGBI({image.data(), image.size()}, text, 0xFFFFF8), nullptr);
    // Fetched to end the capture; the wording is not part of this test.
    testing::internal::GetCapturedStderr();
}

// The two addresses hold none of the harness's microcode. Loading them twice must print a single
// message, which shows that the failed result is remembered.
TEST(Interpreter, UnknownMicrocodeIsSearchedOnceAndItsListsAreSkipped) {
    testkit::Harness h;
    testing::internal::CaptureStderr();
    h.interpreter->loadUCodeGBI(0x300000, 0x310000, true);
    h.interpreter->loadUCodeGBI(0x300000, 0x310000, true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
    // The harness constructor had already loaded its own microcode, so null also shows that a
    // failed load does not keep the previous table.
    EXPECT_EQ(h.interpreter->currentGBI, nullptr);
    h.run({testkit::enc::setColorImage(0, 2, 320, 0x400000), testkit::enc::fillRectangle(0, 0, 40, 40)});
    EXPECT_EQ(h.interpreter->lastWalkCommands, 0u);
    EXPECT_EQ(h.workload().fbPairCount, 0u);
}

}  // namespace
}  // namespace dravix
