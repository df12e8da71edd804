// Walking display lists and raw command lists.
#include <stdexcept>

#include <gtest/gtest.h>

#include "render/dlist/tests/dlist_test_kit.h"
#include "render/dlist/ui_tags.h"

namespace dravix {
namespace {

using namespace testkit;

// Fill colours record the order in which list bodies ran.
uint32_t fillColor(Harness& h) { return h.state->rdp->fillColorStack[h.state->rdp->fillColorStackSize - 1]; }

TEST(Walk, NestedCallsReturnToTheCommandAfterTheInnermostCall) {
    Harness h;
    constexpr uint32_t inner = 0x120000, middle = 0x110000;
    // The innermost list sets its fill colour last, so 3 survives only if both calls were entered
    // in order. The depth and environment colour are set after the calls and prove the two returns
    // separately.
    h.image.putCommands(inner, {enc::setFillColor(3), enc::endDisplayList()});
    h.image.putCommands(middle, {enc::setFillColor(2), enc::displayList(inner), enc::setPrimDepth(0xFFFF, 0),
                                 enc::endDisplayList()});
    h.run({enc::setFillColor(1), enc::displayList(middle), enc::setEnvColor(0xFF000000), enc::endDisplayList(),
           enc::setFillColor(99)});
    EXPECT_EQ(fillColor(h), 3u);
    EXPECT_FLOAT_EQ(h.state->rdp->primDepthStack[0].x, 1.0f);  // ran after the inner return
    EXPECT_FLOAT_EQ(h.state->rdp->envColorStack[0].x, 1.0f);   // ran after the middle return
    EXPECT_TRUE(h.state->displayListStack.empty());
    // Ten is four commands in the outer list, four in the middle one and two in the inner one,
    // with the end commands counted.
    EXPECT_EQ(h.interpreter->lastWalkCommands, 10u);  // the command after the outer end never runs
}

TEST(Walk, FirstCommandEndingTheListRunsAlone) {
    Harness h;
    h.run({enc::endDisplayList(), enc::setFillColor(5)});
    EXPECT_EQ(h.interpreter->lastWalkCommands, 1u);
    EXPECT_EQ(fillColor(h), 0u);
}

TEST(Walk, BranchReplacesTheListWithoutReturning) {
    Harness h;
    h.image.putCommands(0x130000, {enc::setFillColor(7), enc::endDisplayList()});
    // No end command follows the branch. If the branch kept a return address, the end of the
    // target list would come back here and the colour would become 8.
    h.run({enc::branchList(0x130000), enc::setFillColor(8)});
    EXPECT_EQ(fillColor(h), 7u);
}

TEST(Walk, SegmentedTargetsResolveThroughTheSegmentTable) {
    Harness h;
    h.image.putCommands(0x140010, {enc::setFillColor(11), enc::endDisplayList()});
    // The top byte of 0x05000010 selects segment 5 and the rest is an offset, so the target is
    // 0x140000 + 0x10 = 0x140010. The segment must be set before the call that uses it.
    h.run({enc::segment(5, 0x140000), enc::displayList(0x05000010), enc::endDisplayList()});
    EXPECT_EQ(fillColor(h), 11u);
}

TEST(Walk, TargetsOutsideTheImageEndTheWalk) {
    Harness h;
    // The bad call itself is counted, but the walk does not carry on with the command after it, so
    // the colour stays at its initial 0.
    h.run({enc::displayList(0x00FFFFF8), enc::setFillColor(4)});
    EXPECT_EQ(fillColor(h), 0u);
    EXPECT_EQ(h.interpreter->lastWalkCommands, 1u);
}

TEST(Walk, ListRunningOffTheImageEndStops) {
    Harness h;
    // A command takes 8 bytes, so this is the last place where one fits. It must run, and the walk
    // must then stop without an end command, before reading past the image.
    const uint32_t last = static_cast<uint32_t>(h.image.size()) - 8;
    h.run({enc::setFillColor(6)}, last);
    EXPECT_EQ(fillColor(h), 6u);
    EXPECT_EQ(h.interpreter->lastWalkCommands, 1u);
}

TEST(Walk, SelfBranchStopsAtTheCommandBudget) {
    Harness h;
    // Capture has to start before the run, since the message is printed during it. It also keeps
    // the expected warning out of the test output.
    testing::internal::CaptureStderr();
    h.run({enc::branchList(Harness::kList)});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.interpreter->lastWalkCommands, Interpreter::kCommandBudget);
    EXPECT_EQ(err, "Display list walk stopped after 4194304 commands.\n");
}

TEST(Walk, RecursiveCallsStopAtTheStackLimit) {
    Harness h;
    testing::internal::CaptureStderr();
    // The list calls itself as its first command, so a return address is pushed at each step and
    // none is popped. The walk stops at the limit and leaves the stack full instead of clearing
    // it.
    h.run({enc::displayList(Harness::kList)});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Display list walk stopped: calls nested deeper than 1024 levels.\n");
    EXPECT_EQ(h.state->displayListStack.size(), State::kReturnStackLimit);
}

TEST(Walk, HookOpcodeOverridesTheTableUntilCleared) {
    Harness h;
    // 0xF7 is the opcode of setFillColor, so the hook takes over a command that normally has a
    // visible effect. Clearing the hook must bring the table's handler back.
    h.state->setHookOpcode(0xF7);
    h.run({enc::setFillColor(9), enc::endDisplayList()});
    EXPECT_EQ(fillColor(h), 0u);  // the extended dispatcher took it
    h.state->clearHookOpcode();
    h.run({enc::setFillColor(9), enc::endDisplayList()});
    EXPECT_EQ(fillColor(h), 9u);
    h.state->setHookOpcode(0xF7);
    h.run({enc::fullSync(), enc::endDisplayList()});
    EXPECT_EQ(h.interpreter->hookOpcode, 0);  // the frame's end clears it
}

// The hooks are plain function pointers with no object attached, so the record has to be static.
// It therefore outlives a test and must be cleared before use.
struct TagRecord {
    static inline std::vector<std::pair<uint32_t, size_t>> calls;
    static void select(uint32_t address, const uint32_t*, size_t count) { calls.emplace_back(address, count); }
    static uint32_t current() { return 0; }
};

TEST(Walk, EveryCommandReportsItsAddressAndTheReturnStack) {
    Harness h;
    TagRecord::calls.clear();
    setUiTagHooks(TagRecord::select, TagRecord::current);
    h.image.putCommands(0x150000, {enc::noOperation(0xBE), enc::endDisplayList()});
    h.run({enc::displayList(0x150000), enc::endDisplayList()});
    // The hooks are global, so they are removed before the checks; otherwise later tests in the
    // same process would go on recording.
    setUiTagHooks(nullptr, nullptr);
    // The second number is the depth of the return stack: 0 in the outer list, 1 for both commands
    // of the called list, then 0 again. The final 0xFFFFFFFF is reported once the walk is over.
    const std::vector<std::pair<uint32_t, size_t>> expected{
        {Harness::kList, 0}, {0x150000, 1}, {0x150008, 1}, {Harness::kList + 8, 0}, {0xFFFFFFFF, 0}};
    EXPECT_EQ(TagRecord::calls, expected);
}

TEST(Walk, TextureRectangleConsumesTheNextTwoCommands) {
    Harness h;
    std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0x100000, 0)};
    auto rect = enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, 0x400, 0x400);
    list.push_back(rect[0]);
    list.push_back(enc::setFillColor(1));  // consumed as parameters whatever its opcode
    list.push_back(enc::setFillColor(2));
    list.push_back(enc::endDisplayList());
    h.run(list);
    EXPECT_EQ(fillColor(h), 0u);
    // Four counts the colour image, the other mode, the rectangle and the end. The two parameter
    // commands are passed over by the rectangle's handler and are not counted.
    EXPECT_EQ(h.interpreter->lastWalkCommands, 4u);
}

// std::length_error is what a standard vector throws when asked to grow past its maximum size, so
// this stands in for that failure without using the memory.
void throwLengthError(State*, DisplayList**) { throw std::length_error("vector"); }

TEST(WalkDeathTest, DrawDataThatCannotGrowEndsTheProcessWithOneLine) {
    // The statement runs in a child process, so the harness is built inside it and the test
    // program survives the exit. The text is a regular expression, hence the escaped braces.
    EXPECT_EXIT(
        {
            Harness h;
            h.interpreter->hookFunction = throwLengthError;
            h.state->setHookOpcode(0xF7);
            h.run({enc::setFillColor(1), enc::endDisplayList()});
        },
        testing::ExitedWithCode(70), "\\{\"event\":\"dravix_fatal\",\"reason\":\"draw_data_growth\"");
}

TEST(RawWalk, TriangleCutAtTheListEndIsCompletedByTheNextWalk) {
    Harness h;
    // A 22-word triangle (shade, texture, depth) split after 5 words.
    std::vector<Command> tri(22);
    // Opcode 0x0F takes 22 words. The field at bit 19 holds the level count minus one, so 2 is
    // reported as 3 levels, and the field at bit 16 is the tile, 3.
    tri[0].w0 = (0x0Fu << 24) | (2u << 19) | (3u << 16);
    h.image.putCommands(0x160000, tri);
    auto* base = reinterpret_cast<DisplayList*>(h.image.data() + 0x160000);
    h.state->rdp->otherModeH = 0;
    // Five words of 8 bytes are 40 held, leaving 176 - 40 = 136 missing. Nothing may be drawn
    // until the rest arrives.
    h.interpreter->processRDPLists(0x160000, base, base + 5);
    EXPECT_EQ(h.state->rdp->pendingHeld, 40u);
    EXPECT_EQ(h.state->rdp->pendingMissing, 22u * 8 - 40);
    EXPECT_EQ(h.workload().drawData.rawPosFloats.size(), 0u);
    // The second walk resumes 40 bytes further on, at 0x160028. With the triangle complete, three
    // vertices of four floats make 12.
    h.interpreter->processRDPLists(0x160028, base + 5, base + 22);
    EXPECT_EQ(h.state->rdp->pendingMissing, 0u);
    EXPECT_EQ(h.workload().drawData.rawPosFloats.size(), 12u);
    EXPECT_EQ(h.state->drawCall.textureTile, 3);
    EXPECT_EQ(h.state->drawCall.textureLevels, 3);
}

TEST(RawWalk, CommandLengthsAndSkippedOpcodes) {
    Harness h;
    const uint8_t* lengths = h.state->rdp->commandLengths;
    // A triangle has 4 words of edges, plus 8 for shade, 8 for texture and 2 for depth, chosen by
    // the low three opcode bits. So 0x0E is 4 + 8 + 8 = 20 and 0x0D is 4 + 8 + 2 = 14.
    EXPECT_EQ(lengths[0x08], 4);
    EXPECT_EQ(lengths[0x0F], 22);
    EXPECT_EQ(lengths[0x0E], 20);
    EXPECT_EQ(lengths[0x0D], 14);
    EXPECT_EQ(lengths[0x24], 2);
    // 0x31 has no handler and is stepped over; a fill colour after it still runs.
    std::vector<Command> list{enc::raw(0x31u << 24, 0), enc::raw(0x37u << 24, 0x1234)};
    h.image.putCommands(0x170000, list);
    auto* base = reinterpret_cast<DisplayList*>(h.image.data() + 0x170000);
    h.interpreter->processRDPLists(0x170000, base, base + 2);
    EXPECT_EQ(fillColor(h), 0x1234u);
    // Start equal to end only updates the bookkeeping.
    const uint64_t counter = h.state->displayListCounter;
    h.interpreter->processRDPLists(0x170000, base, base);
    EXPECT_EQ(h.state->displayListCounter, counter + 1);
}

TEST(RawWalk, SmallestTriangleDrawsZeroColoursAndCoordinates) {
    Harness h;
    std::vector<Command> tri(4);
    // Y values have two fraction bits, so 40, 20 and 8 are 10, 5 and 2. X values and slopes have
    // sixteen.
    tri[0].w0 = (0x08u << 24) | 40;        // yl = 10
    tri[0].w1 = (20u << 16) | 8;           // ym = 5, yh = 2
    tri[1].w0 = 30u << 16;                 // XL = 30
    tri[2].w0 = 10u << 16;                 // XH = 10
    tri[2].w1 = 1u << 16;                  // DxHDy = 1
    h.image.putCommands(0x180000, tri);
    auto* base = reinterpret_cast<DisplayList*>(h.image.data() + 0x180000);
    h.interpreter->processRDPLists(0x180000, base, base + 4);
    const DrawData& d = h.workload().drawData;
    ASSERT_EQ(d.rawPosFloats.size(), 12u);
    EXPECT_FLOAT_EQ(d.rawPosFloats[0], 10.0f);
    EXPECT_FLOAT_EQ(d.rawPosFloats[1], 2.0f);
    // The long edge starts at x = 10, y = 2 and moves one pixel per line, so at y = 10 it is at 10
    // + (10 - 2) x 1 = 18. The third corner is XL at the middle height, (30, 5).
    EXPECT_FLOAT_EQ(d.rawPosFloats[4], 18.0f);
    EXPECT_FLOAT_EQ(d.rawPosFloats[5], 10.0f);
    EXPECT_FLOAT_EQ(d.rawPosFloats[8], 30.0f);
    EXPECT_FLOAT_EQ(d.rawPosFloats[9], 5.0f);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(d.rawPosFloats[v * 4 + 2], 0.0f);
        EXPECT_EQ(d.rawPosFloats[v * 4 + 3], 1.0f);
    }
    for (float c : d.rawColFloats) EXPECT_EQ(c, 0.0f);
    for (float t : d.rawTcFloats) EXPECT_EQ(t, 0.0f);
}

}  // namespace
}  // namespace dravix
