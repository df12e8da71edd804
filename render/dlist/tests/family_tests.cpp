// The F3DEX and F3DEX2 command tables and the renderer's extended commands, through commands.
#include <gtest/gtest.h>

#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace family_tests {
namespace {

using namespace testkit;

// Feeds hand-encoded display lists to the interpreter and checks the state, draw data and image
// bytes they leave behind. A test builds a harness for one microcode database entry, writes the
// records it needs into the guest image, runs a list and reads back the processor stacks, the
// workload or the queue. Runs on one harness share state: stacks, other modes and the hook opcode
// carry over, while the list itself is written over the previous one at the same address. The
// extended-command tests use the default entry, whose no-operation opcode 0x00 carries the control
// commands.
constexpr int kF3DEX = 22;          // "F3DEX 1.00"
constexpr int kF3DEX2 = 62;         // "F3DEX2.fifo 2.08"
constexpr int kF3DEX2H = 53;        // "F3DEX2.fifo 2.04H"
// No test here writes vertices to this address, so loads read the image's zeroes and yield
// vertices at the origin; the checks rely on counts, indices and depth 0.
constexpr uint32_t kVertices = 0x181000;
constexpr uint32_t kMatrix = 0x180000;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Reads the top of the fill colour stack, the entry a set-fill-colour command changes. The stack
// must hold at least one entry, or the index would wrap below zero.
uint32_t fillColor(Harness& h) { return h.state->rdp->fillColorStack[h.state->rdp->fillColorStackSize - 1]; }

// The encoder doubles the slots, so the expected indices also prove that the decoder halves them.
// Eight vertices loaded at slot 0 of a fresh workload make slot and vertex index equal.
TEST(F3DEX, TwoTrianglesUseSevenBitSlotFields) {
    Harness h(kF3DEX);
    h.run({enc::ex::vertex(kVertices, 8, 0), enc::ex::triangle2(0, 1, 2, 3, 2, 1), enc::endDisplayList()});
    const std::vector<uint32_t> expected{0, 1, 2, 3, 2, 1};
    EXPECT_EQ(h.workload().drawData.faceIndices, expected);
}

TEST(F3DEX, LoadingTheSameMicrocodeRunsItsResetWithoutASearch) {
    Harness h(kF3DEX);
    // Values the reset must replace are planted first; otherwise the later checks could pass
    // without any reset having run.
    h.state->rsp->lookAt[0] = float3(5, 5, 5);
    h.state->rsp->setFog(1, 1);
    testing::internal::CaptureStderr();
    // The data address has to be sent in the RDP half before the load command, which carries just
    // the text address.
    h.run({enc::rdpHalf1(Harness::kData), enc::ex::loadUCode(Harness::kText), enc::setFillColor(3), enc::endDisplayList()});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(h.state->rsp->lookAt[0], float3(0, 1, 0));
    EXPECT_EQ(h.state->rsp->fogMul, 256.0f);
    EXPECT_EQ(fillColor(h), 3u);  // the walk goes on with the same table
}

TEST(F3DEX, LoadingUnknownMicrocodeSkipsTheRestOfTheList) {
    Harness h(kF3DEX);
    testing::internal::CaptureStderr();
    // Neither address holds a registered microcode, so the lookup fails. The walk stops after the
    // half and the load, which gives the count of 2 and leaves the fill colour at 0.
    h.run({enc::rdpHalf1(0x500000), enc::ex::loadUCode(0x510000), enc::setFillColor(3), enc::endDisplayList()});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
    EXPECT_EQ(fillColor(h), 0u);
    EXPECT_EQ(h.interpreter->lastWalkCommands, 2u);
}

TEST(F3DEX, DepthBranchThroughASegmentedTarget) {
    for (bool taken : {true, false}) {
        Harness h(kF3DEX);
        h.image.putCommands(0x150000, {enc::setFillColor(7), enc::endDisplayList()});
        // Vertex 0 ends at screen depth 0; a compare of 1.0 passes, 0 does not.
        h.image.putMatrix(kMatrix, kIdentity);
        // Address 0x03000000 is segment 3 with offset 0 and resolves to 0x150000. The branch does
        // not return: when taken, the target's end command finishes the walk and 7 stays; a call
        // would come back and overwrite it with 9.
        h.run({enc::segment(3, 0x150000), enc::matrix(kMatrix, 0x03), enc::matrix(kMatrix, 0x02),
               enc::ex::vertex(kVertices, 1, 0), enc::rdpHalf1(0x03000000),
               enc::ex::branchZ(0, taken ? 0x10000 : 0), enc::setFillColor(9), enc::endDisplayList()});
        EXPECT_EQ(fillColor(h), taken ? 7u : 9u) << taken;
    }
}

TEST(F3DEX2, VertexRangesOtherModesAndPops) {
    Harness h(kF3DEX2);
    // The last argument is the end slot, not the first: 32 - 32 puts the load at slot 0, and slot
    // 31 receives vertex 31.
    h.run({enc::ex2::vertex(kVertices, 32, 32), enc::ex2::endDisplayList()});
    EXPECT_EQ(h.workload().drawData.vertexCount(), 32u);
    EXPECT_EQ(h.state->rsp->vertexIndices[31], 31u);
    EXPECT_EQ(h.state->rsp->clipRatio[0], 2);  // the family's reset

    RSP& rsp = *h.state->rsp;
    const uint32_t low = rsp.otherMode().low;
    // The length is stored minus one and the shift counts from the top of the word: length 0 + 1 =
    // 1 and shift 32 - 31 - 1 = 0, so the command touches bit 0 alone.
    h.run({enc::ex2::setOtherModeL(0, 31, 1), enc::ex2::endDisplayList()});
    EXPECT_EQ(rsp.otherMode().low, low | 1u);
    h.run({enc::ex2::setOtherModeL(0, 31, 0), enc::ex2::endDisplayList()});
    EXPECT_EQ(rsp.otherMode().low, low & ~1u);

    // The depth is set directly instead of through pushes. Pops are given in bytes at 64 per
    // matrix, so 64 takes 4 to 3 and 128 takes 3 to 1.
    rsp.modelMatrixStackSize = 4;
    h.run({enc::ex2::popMatrix(64), enc::ex2::endDisplayList()});
    EXPECT_EQ(rsp.modelMatrixStackSize, 3);
    h.run({enc::ex2::popMatrix(128), enc::ex2::endDisplayList()});
    EXPECT_EQ(rsp.modelMatrixStackSize, 1);
}

// In this family a clear bit 0 pushes and a set one does not, so the first load grows the stack
// from 1 to 2 and the second leaves it there.
TEST(F3DEX2, PushBitIsInverted) {
    Harness h(kF3DEX2);
    h.image.putMatrix(kMatrix, kIdentity);
    h.run({enc::ex2::matrix(kMatrix, 0x00), enc::ex2::endDisplayList()});
    EXPECT_EQ(h.state->rsp->modelMatrixStackSize, 2);
    h.run({enc::ex2::matrix(kMatrix, 0x01), enc::ex2::endDisplayList()});
    EXPECT_EQ(h.state->rsp->modelMatrixStackSize, 2);
}

TEST(F3DEX2, SpecialCommandRebuildsTheCombinedMatrixOnlyUnderTheHVariant) {
    for (int descriptor : {kF3DEX2, kF3DEX2H}) {
        Harness h(descriptor);
        h.image.putMatrix(kMatrix, kIdentity);
        // Projection is bit 0x04 here, not 0x01 as in F3D. Both loads are identity, so a rebuilt
        // product is identity too; no vertex load follows that could rebuild it by another route.
        h.run({enc::ex2::matrix(kMatrix, 0x04 | 0x02 | 0x01), enc::ex2::matrix(kMatrix, 0x02 | 0x01),
               enc::ex2::special1(1), enc::ex2::endDisplayList()});
        const bool rebuilt = h.state->rsp->modelViewProjMatrix == float4x4::identity();
        EXPECT_EQ(rebuilt, descriptor == kF3DEX2H) << descriptor;
    }
}

TEST(F3DEX2, MoveMemoryKindTenSelectsLookAtOrLight) {
    Harness h(kF3DEX2);
    h.image.putBytes(0x182000, {9, 8, 7, 0, 0, 0, 0, 0, 0, 127, 0, 0});
    // Offsets are in units of 8 bytes and entries are 24 bytes apart: 6 * 8 = 48 is entry 2, the
    // first light after two look-at vectors, and 3 * 8 = 24 is entry 1, the second look-at. Its
    // direction bytes 0, 127, 0 normalise to (0, 1, 0).
    h.run({enc::ex2::moveMem(10, 6, 0x182000), enc::ex2::moveMem(10, 3, 0x182000), enc::ex2::endDisplayList()});
    // The light keeps the image's byte order within a word, so its first byte sits at index 3.
    EXPECT_EQ(h.state->rsp->lights[0][0 ^ 3], 9);
    EXPECT_EQ(h.state->rsp->lookAt[1], float3(0, 1, 0));
}

TEST(Extended, HookTakesAnOpcodeUntilKindTwo) {
    Harness h;
    const std::vector<Command> rect = enc::textureRectangle(0, 0, 64, 32, 0, 0, 0, 0x400, 0x400);
    // 0xE4 is the texture rectangle's own opcode. While hooked it must reach the extended
    // commands, and kind 2 must hand it back before the rectangle is sent.
    std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0, 0),
                              enc::ext::control(0x00, 1, 0xE4)};
    list.push_back(enc::ext::command(0xE4, 37));  // push fill colour through the hooked opcode
    list.push_back(enc::ext::control(0x00, 2, 0));
    list.insert(list.end(), rect.begin(), rect.end());
    list.push_back(enc::endDisplayList());
    h.run(list);
    EXPECT_EQ(h.state->rdp->fillColorStackSize, 2);
    EXPECT_EQ(h.state->drawCall.triangleCount, 2u);  // the texture rectangle is served again
}

TEST(Extended, KindThreeCallsAndReturnsAfterTheControl) {
    Harness h;
    h.image.putCommands(0x150000, {enc::setFillColor(4), enc::endDisplayList()});
    // The environment colour after the control shows that the walk came back; a plain branch would
    // have ended with the called list.
    h.run({enc::ext::control(0x00, 3, 0x150000), enc::setEnvColor(0xFF000000), enc::endDisplayList()});
    EXPECT_EQ(fillColor(h), 4u);
    EXPECT_EQ(h.state->rdp->envColorStack[0].x, 1.0f);
}

TEST(Extended, StacksIgnoredIndexesAndKindZero) {
    Harness h;
    std::vector<Command> list{enc::ext::control(0x00, 1, 0x07)};
    // The stack starts with one entry and holds 16, so 15 pushes fit and the last two are ignored.
    for (int i = 0; i < 17; ++i) list.push_back(enc::ext::command(0x07, 37));
    list.push_back(enc::ext::command(0x07, 52));
    list.push_back(enc::ext::command(0x07, 0xFFFFFF));
    list.push_back(enc::setFillColor(1));  // opcode 0xF7 is not hooked
    list.push_back(enc::ext::control(0x00, 0, 0x160000));
    list.push_back(enc::ext::control(0x00, 0, 0x00FFFFF8));  // outside the image: refused
    list.push_back(enc::ext::control(0x00, 9, 0));            // kinds 5 to 15 do nothing
    list.push_back(enc::raw(0x00123456, (1u << 28) | 0x07));   // no signature: nothing
    list.push_back(enc::endDisplayList());
    h.run(list);
    EXPECT_EQ(h.state->rdp->fillColorStackSize, 16);
    EXPECT_EQ(fillColor(h), 1u);
    // Big-endian order puts the low byte of the word at 0x160000 in its fourth byte.
    EXPECT_EQ(h.image.byte(0x160003), 1);
    std::vector<Command> pops;
    // The hook from the first run is still installed, so no new control is needed. Fifteen pops
    // bring the stack to its last entry and the other two leave it alone; that entry is still 0
    // because the earlier colour went to the top only.
    for (int i = 0; i < 17; ++i) pops.push_back(enc::ext::command(0x07, 38));
    pops.push_back(enc::endDisplayList());
    h.run(pops);
    EXPECT_EQ(h.state->rdp->fillColorStackSize, 1);
    EXPECT_EQ(fillColor(h), 0u);
}

TEST(Extended, SettingsAreGoneAfterTheFullSync) {
    Harness h;
    std::vector<Command> list{enc::ext::control(0x00, 1, 0x07), enc::ext::command(0x07, 9, 30),
                              enc::ext::command(0x07, 43, 512), enc::ext::command(0x07, 50, (400u << 16) | 800),
                              enc::ext::command(0x07, 14, 1), enc::ext::command(0x07, 51, 2),
                              enc::ext::command(0x07, 17, 1)};
    list.push_back(enc::endDisplayList());
    // The settings are checked before the sync, so that the defaults found afterwards prove a
    // reset. The strength is in 1024ths: 512 / 1024 = 0.5.
    h.run(list);
    EXPECT_EQ(h.state->extended.refreshRateOverride, 30);
    EXPECT_EQ(h.state->extended.ditherNoiseStrength, 0.5f);
    EXPECT_EQ(h.state->extended.wrapPeriods[1], 200.0f);
    EXPECT_EQ(h.state->rdp->extendedFlags, 1u);
    EXPECT_EQ(h.state->rdp->rectScaleMode, 2);
    EXPECT_TRUE(h.state->rsp->forceBranch);
    h.run({enc::fullSync(), enc::endDisplayList()});
    // The closed workload must have received the rate before the override was reset to 0xFFFF.
    EXPECT_EQ(h.queue.workloads[0].gameRate, 30u);
    EXPECT_EQ(h.state->extended.refreshRateOverride, 0xFFFF);
    EXPECT_EQ(h.state->rdp->extendedFlags, 0u);
    EXPECT_EQ(h.state->rdp->rectScaleMode, 0);
    EXPECT_FALSE(h.state->rsp->forceBranch);
    EXPECT_EQ(h.interpreter->hookOpcode, 0);
}

TEST(Extended, AlignmentRecordsAndExtendedRectangles) {
    Harness h;
    // These other-mode bits select the fill cycle, in which the right and bottom edges are rounded
    // up to cover whole pixels.
    std::vector<Command> list{enc::setColorImage(0, 2, 320, 0x400000), enc::setOtherMode(0x300000, 0),
                              enc::ext::control(0x00, 1, 0x07)};
    for (const Command& c : enc::ext::fillRect(0x07, 0, 0, 40, 40, 1024, 1024)) list.push_back(c);
    for (const Command& c : enc::ext::scissorAlign(0x07, 512, 0x800, 0, 0, 0, 0, 0, 0, 100, 100)) list.push_back(c);
    for (const Command& c : enc::ext::vertexExtension(0x07, true, 5, 0x100, 0x200)) list.push_back(c);
    // The scissor has to follow the alignment command, which affects scissors set after it. Origin
    // 512 moves the left edge by half the width, to 640, and the limits then clamp it to 100;
    // right and bottom fall from 1000 to 100.
    list.push_back(enc::setScissor(0, 0, 0, 1000, 1000));
    list.push_back(enc::endDisplayList());
    h.run(list);
    // Closes the pending draw call, so that it is recorded under the pair's projection where the
    // checks look.
    h.state->flush();
    // Origins of 1024 move both x edges by the colour image's width in quarter pixels.
    ASSERT_EQ(h.pair().projectionCount, 1u);
    ASSERT_EQ(h.pair().projections[0].drawCallCount, 1u);
    // The width is 320 * 4 = 1280, so x runs from 1280 to 1320; the fill cycle turns 1320 into
    // 1323 and the bottom 40 into 43.
    EXPECT_EQ(h.pair().projections[0].drawCalls[0].rect, FixedRect(1280, 0, 1323, 43));
    EXPECT_EQ(h.state->rdp->scissorTop(), FixedRect(100, 0, 100, 100));
    EXPECT_FALSE(h.state->rsp->vertexExtensions[0].enabled);  // slot 5 does not exist
    EXPECT_FALSE(h.state->rsp->vertexExtensions[1].enabled);
}

}  // namespace
}  // namespace family_tests
}  // namespace dravix
