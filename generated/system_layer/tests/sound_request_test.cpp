// The sound request senders: which requests each sends, the reply it waits for, and the busy and
// controller words around them.
#include <gtest/gtest.h>

#include "generated/guest_globals.h"
#include "generated/system_layer/tests/system_test_support.h"
#include "vantorelium/guest_functions.h"

using namespace system_test;

namespace sound_request_test {

namespace {

constexpr uint32_t kMusicQueue = 0x80104B10, kReplyQueue = 0x80104B48, kEffectQueue = 0x80104B80;
constexpr uint32_t kMusicRequest = 0x80104BF0, kEffectRequest = 0x80104BF8;
constexpr uint32_t kPlayer = 0x80108828, kEffectPlayer = 0x8010B000;

class SoundRequestTest : public SystemTest {
protected:
    SoundRequestTest() {
        create_queue(m, kMusicQueue, 0x80104B28, 8);
        create_queue(m, kReplyQueue, 0x80104B60, 8);
        create_queue(m, kEffectQueue, 0x80104B28, 8);
    }
    // Calls `fn` on `player` with `replies` answers waiting; returns the requests sent, as
    // (queue, type) pairs, in order.
    std::vector<std::pair<uint32_t, uint32_t>> request(recomp_func_t fn, uint32_t player, int replies) {
        for (int k = 0; k < replies; ++k) post(m, kReplyQueue, 0);
        std::vector<std::pair<uint32_t, uint32_t>> sent;
        // Each request prints before its jam and after its reply; the types are taken at the first.
        std::vector<std::pair<uint32_t, uint32_t>> types;
        replace_routine("func_80029760", [&](uint8_t* rdram, recomp_context*) {
            types.emplace_back(mem_read_u16(rdram, guest_addr(kMusicRequest)), mem_read_u16(rdram, guest_addr(kEffectRequest)));
        });
        const size_t before = os_calls::of("osJamMesg").size();
        m.set_args({player});
        m.call(fn);
        const auto jams = os_calls::of("osJamMesg");
        for (size_t k = before; k < jams.size(); ++k) {
            EXPECT_EQ(jams[k].a2, 0u);  // not blocking
            const auto& at_send = types.at(2 * (k - before));
            sent.emplace_back(jams[k].a0, jams[k].a1 == kMusicRequest ? at_send.first : at_send.second);
        }
        EXPECT_EQ(queued(m, kReplyQueue), 0u);  // one reply taken per request
        replace_routine("func_80029760", [](uint8_t*, recomp_context*) {});
        return sent;
    }
    using Sent = std::vector<std::pair<uint32_t, uint32_t>>;
};

TEST_F(SoundRequestTest, PlayRequestsOnlyForPlayersThatNeedThem) {
    EXPECT_EQ(request(func_8007ACFC, kPlayer, 1), (Sent{{kMusicQueue, 1}}));
    EXPECT_EQ(m.read_u32(kMusicRequest + 4), kPlayer);
    m.write_u8(kPlayer + 0x450, 1);  // already playing
    EXPECT_EQ(request(func_8007ACFC, kPlayer, 0), Sent{});
    m.write_u8(kPlayer + 0x450, 0);
    m.write_u8(kPlayer + 0x1595, 1);  // marked stopped
    EXPECT_EQ(request(func_8007ACFC, kPlayer, 0), Sent{});

    EXPECT_EQ(request(func_8007AEE0, kEffectPlayer, 1), (Sent{{kEffectQueue, 1}}));
    EXPECT_EQ(m.read_u32(kEffectRequest + 4), kEffectPlayer);
    m.write_u32(kEffectPlayer + 0x88, 1);
    EXPECT_EQ(request(func_8007AEE0, kEffectPlayer, 0), Sent{});
}

TEST_F(SoundRequestTest, StopsAlwaysSendAndTheRestartSendsTwo) {
    m.write_u8(kPlayer + 0x450, 0);  // already stopped: sent all the same
    EXPECT_EQ(request(func_8007ADF8, kPlayer, 1), (Sent{{kMusicQueue, 0}}));
    EXPECT_EQ(m.read_u8(kPlayer + 0x1595), 1u);
    EXPECT_EQ(request(func_8007AF98, kEffectPlayer, 1), (Sent{{kEffectQueue, 0}}));
    EXPECT_EQ(request(func_8007B038, kPlayer, 2), (Sent{{kMusicQueue, 0}, {kMusicQueue, 4}}));
    EXPECT_EQ(m.read_u8(kPlayer + 0x1595), 0u);
    // Without its reply a sender waits (here the test's receive runs dry on the reply queue).
    m.set_args({kPlayer});
    EXPECT_EQ(run_until_dry(m, func_8007ADF8), kReplyQueue);
}

TEST_F(SoundRequestTest, BusyWordNestsAndControllersComeBack) {
    for (uint32_t busy : {0u, 1u}) {
        m.write_u32(guest_globals::kSoundRequestBusy, busy);
        m.write_u32(guest_globals::kControllerPollEnabled, 0);
        uint32_t during_busy = 9, during_poll = 9;
        post(m, kReplyQueue, 0);
        post(m, kReplyQueue, 0);
        // At the stop request's first print; the rewind that follows runs with the controllers
        // already free again, as the stop request leaves them.
        replace_routine("func_80029760", [&](uint8_t* rdram, recomp_context*) {
            if (during_busy != 9) return;
            during_busy = mem_read_u32(rdram, guest_addr(guest_globals::kSoundRequestBusy));
            during_poll = mem_read_u32(rdram, guest_addr(guest_globals::kControllerPollEnabled));
        });
        m.set_args({kPlayer});
        m.call(func_8007B038);
        EXPECT_EQ(during_busy, 1u);
        EXPECT_EQ(during_poll, 0u);
        EXPECT_EQ(m.read_u32(guest_globals::kSoundRequestBusy), busy);
        EXPECT_EQ(m.read_u32(guest_globals::kControllerPollEnabled), 1u);
        replace_routine("func_80029760", [](uint8_t*, recomp_context*) {});
    }
    // A skipped play request still raises and restores the words.
    m.write_u8(kPlayer + 0x1595, 1);
    m.write_u32(guest_globals::kControllerPollEnabled, 0);
    m.set_args({kPlayer});
    m.call(func_8007ACFC);
    EXPECT_EQ(m.read_u32(guest_globals::kControllerPollEnabled), 1u);
}

}  // namespace

}  // namespace sound_request_test
