// The save and read requests, thread 5's EEPROM block loop, its stall count and controller
// reads, and the controller set-up.
#include <gtest/gtest.h>

#include <array>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "runtime/replacements_cartridge_eeprom.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;

namespace {

// Drives guest routines on a simulated guest memory and judges them by the memory, queues and
// recorded OS calls they leave behind. In the service tests a request routine marks work and
// queues a message, an event message wakes the loop func_80029938, and the loop runs until it
// waits on an empty queue that nothing refills. The address of that queue comes back as the
// result, so kEvents means the loop finished its work and returned to its main wait. The two
// controller tests skip the loop and call their routines directly, with a new machine for each
// table row.
constexpr uint32_t kEvents = 0x800FABB8, kWork = 0x800FAC10, kRequests = 0x800FAC68;
// Messages are the addresses of records, not plain values. The fixture stores a different halfword
// at the start of each record: 1 for the retrace, 3 for the serial record.
constexpr uint32_t kRetraceRecord = 0x800FDEF0, kSerialRecord = 0x80102360;
// The shadow copy is 64 blocks of 8 bytes, 0x200 in all, so it ends exactly where the dirty table
// starts. The table has one byte per block.
constexpr uint32_t kShadow = 0x800F2050, kDirty = 0x800F2250;
constexpr uint32_t kImage = 0x80200000, kReadBuffer = 0x80201000;
constexpr uint32_t kReadPermitted = guest_globals::kControllerReadPermitted;

// Thread 5's world as the set-up leaves it, with an EEPROM present.
class ServiceTest : public SystemTest {
protected:
    // Each queue header takes 0x18 bytes and its 16 message slots 0x40, so the three queues lie
    // back to back: 0x800FABB8 + 0x58 = 0x800FAC10. A larger capacity would run into the next
    // queue's header.
    ServiceTest() {
        vantorelium::reset_eeprom_for_tests();
        create_queue(m, kEvents, 0x800FABD0, 16);
        create_queue(m, kWork, 0x800FAC28, 16);
        create_queue(m, kRequests, 0x800FAC80, 16);
        m.write_u16(kRetraceRecord, 1);
        m.write_u16(kSerialRecord, 3);
        m.write_u16(0x80102380, 5);
        m.write_u32(guest_globals::kEepromPresent, 1);
        stand_ins.set(0x8006DF3C);
    }
    // The EEPROM contents live outside the guest machine, so they are reset on the way out as
    // well, or later tests in the process would start with this test's blocks.
    ~ServiceTest() override { vantorelium::reset_eeprom_for_tests(); }

    // Runs thread 5 until it waits on an empty queue; every wait on the work queue is answered
    // by one retrace, as the scheduler would send it.
    uint32_t run_service() {
        // Returning true means a message was posted and the wait can go on. A wait on any queue
        // but the work queue gets false, which ends the run there.
        os_calls::set_when_dry([this](uint8_t*, uint32_t queue) {
            return queue == kWork && post(m, kWork, kRetraceRecord);
        });
        return run_until_dry(m, func_80029938);
    }
    std::vector<uint32_t> written_blocks() {
        std::vector<uint32_t> out;
        // The second argument of osEepromWrite is the block number, so the list shows which blocks
        // were written and in what order.
        for (const auto& c : os_calls::of("osEepromWrite")) out.push_back(c.a1);
        return out;
    }
};

TEST_F(ServiceTest, SaveMarksAndWritesOnlyTheChangedBlocks) {
    // An all-zero image equals the fresh shadow.
    for (int i = 0; i < 2; ++i) {
        m.set_args({kImage});
        m.call(func_80029780);
    }
    EXPECT_EQ(m.read_bytes(kDirty, 64), std::vector<uint8_t>(64, 0));
    // A save queues its request even when no block differs; the dirty table alone decides what
    // gets written.
    EXPECT_EQ(queued(m, kRequests), 2u);
    post(m, kEvents, kRetraceRecord);
    EXPECT_EQ(run_service(), kEvents);
    EXPECT_TRUE(written_blocks().empty());
    EXPECT_EQ(queued(m, kRequests), 1u);  // one request per wake-up

    // One changed byte in block 5: only block 5 is marked and written.
    m.write_u8(kImage + 5 * 8 + 3, 0x42);
    m.set_args({kImage});
    m.call(func_80029780);
    std::vector<uint8_t> dirty(64, 0);
    dirty[5] = 1;
    EXPECT_EQ(m.read_bytes(kDirty, 64), dirty);
    EXPECT_EQ(m.read_u8(kShadow + 5 * 8 + 3), 0x42);
    EXPECT_EQ(m.read_u8(0x800DF744), 1u);  // write pending
    // Word 8 of a queue is its count of valid messages. Zeroing it drops everything waiting, the
    // request of the save just made included, which is why the same message is then posted by
    // hand.
    m.write_u32(kRequests + 8, 0);  // drop the stale requests of the first two saves
    post(m, kRequests, 0x800F2048);
    post(m, kEvents, kRetraceRecord);
    EXPECT_EQ(run_service(), kEvents);
    EXPECT_EQ(written_blocks(), std::vector<uint32_t>{5});
    EXPECT_EQ(vantorelium::eeprom_image_snapshot()[5 * 8 + 3], 0x42);
    EXPECT_EQ(m.read_bytes(kDirty, 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(m.read_u8(0x800DF744), 0u);
    // The events and the scheduler's retraces are back on the event queue, which was emptied.
    const auto events = os_calls::of("osSetEventMesg");
    // osSetEventMesg takes the event, the queue and the message, so a1 is the queue and a2 the
    // record. The checks count back from the end, so they depend on the serial event being set
    // last.
    EXPECT_EQ(events.back().a1, kEvents);
    EXPECT_EQ(events.back().a2, kSerialRecord);
    EXPECT_EQ(events[events.size() - 2].a1, kWork);
    EXPECT_EQ(events[events.size() - 2].a2, 0x80102380u);
    EXPECT_EQ(m.read_u32(0x8010018C), kEvents);
    EXPECT_EQ(queued(m, kEvents), 0u);
}

TEST_F(ServiceTest, ReadFillsBufferAndShadowWithAllBlocks) {
    std::array<uint8_t, 512> stored{};
    // Neighbouring blocks get different bytes (block 0 starts with 1, block 1 with 57), so data
    // landing one block off would show.
    for (int i = 0; i < 512; ++i) stored[i] = static_cast<uint8_t>(i * 7 + 1);
    m.write_bytes(kImage, std::vector<uint8_t>(stored.begin(), stored.end()));
    for (uint32_t b = 0; b < 64; ++b) {  // the EEPROM holds `stored`
        m.set_args({kWork, b, kImage + 8 * b});
        m.call(osEepromWrite_recomp);
    }
    // Clears the calls recorded while the EEPROM was being filled. The stored blocks must survive
    // this, since the read below expects them.
    os_calls::reset();
    m.set_args({kReadBuffer});
    m.call(func_800298C4);
    EXPECT_EQ(m.read_u8(0x800DF740), 1u);
    post(m, kEvents, kRetraceRecord);
    EXPECT_EQ(run_service(), kEvents);
    EXPECT_EQ(os_calls::of("osEepromRead").size(), 64u);
    const std::vector<uint8_t> expected(stored.begin(), stored.end());
    EXPECT_EQ(m.read_bytes(kReadBuffer, 512), expected);
    // The shadow has to follow the read because saves compare against it: with both equal, saving
    // the same data again marks no block.
    EXPECT_EQ(m.read_bytes(kShadow, 512), expected);
    EXPECT_EQ(m.read_u8(0x800DF740), 0u);
}

// A request that arrives while another is in progress must wait in its queue for the next wake-up,
// neither lost nor served early.
TEST_F(ServiceTest, RequestPostedDuringEepromWorkIsServedNext) {
    m.write_u8(kImage + 2 * 8, 1);
    m.write_u8(kImage + 9 * 8, 1);
    m.set_args({kImage});
    m.call(func_80029780);
    post(m, kEvents, kRetraceRecord);
    // While the first request works block by block, the game posts a read request.
    bool posted = false;
    os_calls::set_when_dry([&](uint8_t* rdram, uint32_t queue) {
        if (queue != kWork) return false;
        if (!posted) {
            posted = true;
            // The read request gets its own register context and stack, so it cannot disturb the
            // registers of the loop that is waiting at this moment. Addresses are sign-extended
            // because guest registers are 64 bits wide.
            recomp_context ctx{};
            ctx.gpr[reg::sp] = sx32(0x80300000);
            ctx.gpr[reg::a0] = sx32(kReadBuffer);
            func_800298C4(rdram, &ctx);
        }
        return post(m, kWork, kRetraceRecord);
    });
    EXPECT_EQ(run_until_dry(m, func_80029938), kEvents);
    EXPECT_EQ(written_blocks(), (std::vector<uint32_t>{2, 9}));
    EXPECT_EQ(queued(m, kRequests), 1u);
    // The save request took slot 0 of the ring, so the read request sits in slot 1, four bytes on.
    EXPECT_EQ(m.read_u32(0x800FAC80 + 4), 0x800F2048u);  // the request's slot is intact

    post(m, kEvents, kRetraceRecord);
    EXPECT_EQ(run_until_dry(m, func_80029938), kEvents);
    EXPECT_EQ(os_calls::of("osEepromRead").size(), 64u);
    // Byte 72 is the first of block 9, so the read returns what the earlier request wrote.
    EXPECT_EQ(m.read_u8(kReadBuffer + 9 * 8), 1u);
}

TEST_F(ServiceTest, StallReportFiresAtTheSixHundredthRetraceOnly) {
    int retraces = 0;
    os_calls::set_when_dry([&](uint8_t*, uint32_t queue) {
        // Retraces are fed one at a time, whenever the event queue runs empty, because it holds
        // only 16 messages. After 601 of them the run ends.
        if (queue != kEvents || retraces == 601) return false;
        ++retraces;
        return post(m, kEvents, kRetraceRecord);
    });
    EXPECT_EQ(run_until_dry(m, func_80029938), kEvents);
    EXPECT_EQ(m.read_u32(guest_globals::kStallRetraces), 601u);
    std::vector<uint32_t> reported;
    for (const auto& c : routine_calls("func_80029760")) reported.push_back(c.a1);
    // The count goes on to 601 but the report comes once, so it is tied to the exact value 600 and
    // does not repeat while the stall lasts.
    EXPECT_EQ(reported, std::vector<uint32_t>{600});

    // A finished frame resets the count.
    m.write_u32(guest_globals::kFramesCompleted, 1);
    // Setting the feeder back to 600 lets exactly one more retrace through. That one sees the
    // completed frames (1) differ from the number last seen (0), clears the count and remembers
    // the new number.
    retraces = 600;
    run_until_dry(m, func_80029938);
    EXPECT_EQ(m.read_u32(guest_globals::kStallRetraces), 0u);
    EXPECT_EQ(m.read_u32(guest_globals::kFramesSeenAtRetrace), 1u);
}

TEST_F(ServiceTest, RetracesStartControllerReadsOnlyWhenPermitted) {
    m.write_u8(guest_globals::kControllerMask, 1);
    m.write_u32(guest_globals::kControllerPollEnabled, 1);
    m.write_u16(0x80102590, 0x8000);
    m.write_u32(kReadPermitted, 0);  // as the set-up leaves it when no controller was found
    for (int i = 0; i < 3; ++i) post(m, kEvents, kRetraceRecord);
    run_until_dry(m, func_80029938);
    EXPECT_TRUE(os_calls::of("osContStartReadData").empty());

    m.write_u32(kReadPermitted, 1);
    // The first retrace starts a read and uses up the permission, so the second starts none. The
    // serial message hands the buttons on and permits reading again, and the last retrace starts
    // the second read: two reads, one button call, and the permission back at 0.
    for (uint32_t message : {kRetraceRecord, kRetraceRecord, kSerialRecord, kRetraceRecord}) post(m, kEvents, message);
    run_until_dry(m, func_80029938);
    EXPECT_EQ(os_calls::of("osContStartReadData").size(), 2u);
    EXPECT_EQ(os_calls::of("osContStartReadData").at(0).a0, kEvents);
    EXPECT_EQ(stand_ins.calls_of(0x8006DF3C).size(), 1u);
    EXPECT_EQ(stand_ins.calls_of(0x8006DF3C).at(0).a0, 0x8000u);
    EXPECT_EQ(m.read_u32(kReadPermitted), 0u);
    EXPECT_EQ(m.read_u8(guest_globals::kPreNmiForwarding), 1u);
    EXPECT_EQ(m.read_u32(0x800FDEF0 + 0x260), 0x80100188u);
}

TEST(ControllerRoutines, ReadTurnsPadsIntoButtonsPerPresentPort) {
    const struct {
        uint8_t mask;
        uint32_t poll;
        uint16_t guard;
        std::vector<std::pair<uint32_t, uint32_t>> expected;  // (buttons, port)
        const char* what;
    } cases[] = {
        {0x0B, 1, 0, {{0x1234, 0}, {0x1000, 1}, {0x0777, 3}}, "errors read as 0x1000 while the guard is 0"},
        {0x0B, 1, 1, {{0x1234, 0}, {0, 1}, {0x0777, 3}}, "errors read as nothing past the front end"},
        {0x0B, 0, 0, {}, "input disabled during a sound request"},
        {0x00, 1, 0, {}, "no controller"},
    };
    for (const auto& c : cases) {
        vantorelium::mark_calling_thread_as_game_thread();
        GuestMachine m;
        StandIns stand_ins;
        stand_ins.set(0x8006DF3C);
        m.write_u8(guest_globals::kControllerMask, c.mask);
        m.write_u32(guest_globals::kControllerPollEnabled, c.poll);
        m.write_u16(guest_globals::kFrontEndGuard, c.guard);
        const uint16_t buttons[4] = {0x1234, 0x5555, 0x6666, 0x0777};
        for (uint32_t p = 0; p < 4; ++p) {
            // A pad record is 6 bytes, with the buttons in the first halfword and the error byte
            // at offset 4.
            m.write_u16(0x80102590 + 6 * p, buttons[p]);
            m.write_u8(0x80102590 + 6 * p + 4, p == 1 ? 4 : 0);
        }
        m.call(func_8002AE0C);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const auto& call : stand_ins.calls_of(0x8006DF3C)) got.emplace_back(call.a0, call.a1);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(ControllerRoutines, SetUpAnswersMinusOneWhenAPresentControllerResponds) {
    const struct {
        uint8_t mask;
        uint8_t errors[4];
        uint32_t expected;
    } cases[] = {
        {0x00, {0, 0, 0, 0}, 0},
        {0x02, {8, 0, 8, 8}, 0xFFFFFFFF},
        {0x05, {8, 0, 8, 0}, 0x05},
    };
    for (const auto& c : cases) {
        vantorelium::mark_calling_thread_as_game_thread();
        os_calls::reset();
        GuestMachine m;
        m.write_u8(guest_globals::kControllerMask, c.mask);
        // A status record is 4 bytes with the error in the last one.
        for (uint32_t p = 0; p < 4; ++p) m.write_u8(0x80102580 + 4 * p + 3, c.errors[p]);
        m.call(func_8002AD20);
        EXPECT_EQ(m.v0(), c.expected) << int(c.mask);
        const auto init = os_calls::of("osContInit").at(0);
        EXPECT_EQ(init.a1, guest_globals::kControllerMask);
        EXPECT_EQ(init.a2, 0x80102580u);
        EXPECT_EQ(os_calls::of("osSetEventMesg").at(0).a1, init.a0);  // its own queue
        EXPECT_EQ(m.gpr(reg::sp), sx32(GuestMachine::kDefaultStack));
    }
    os_calls::reset();
}

}  // namespace
