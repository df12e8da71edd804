// Audio heap, parameter records, voice lists, the byte and word routines, the flag parser, voice
// binding with stealing, and the parameter updates a driver posts.
#include <gtest/gtest.h>

#include "generated/tests/synth_test_support.h"

using vantorelium::testkit::GuestMachine;
using namespace vantorelium::testkit::synth_test;

namespace {

constexpr uint32_t kGlobals = guest_globals::kSynthGlobals;

void heap_init(GuestMachine& m, uint32_t heap, uint32_t buffer, uint32_t length) {
    m.set_args({heap, buffer, length});
    m.call(func_800D59F0);
}

// The first two arguments are passed as zero, and the size is the fifth, so it goes on the stack
// at sp+16. The result is the block's address, or 0 when the request does not fit.
uint32_t heap_alloc(GuestMachine& m, uint32_t heap, uint32_t count, uint32_t size) {
    m.set_args({0, 0, heap, count});
    m.set_stack_word(16, size);
    m.call(func_800D58D0);
    return m.v0();
}

}  // namespace

TEST(SynthHeap, InitialisationAlignsTheBaseAndKeepsTheLength) {
    GuestMachine m;
    // Filling the 16-byte heap record first shows that all four words are set: base, next free
    // address, length and a zero at +0x0C.
    m.fill(0x80300000, 16, 0xEE);
    heap_init(m, 0x80300000, 0x80400000, 0x1000);
    EXPECT_EQ(m.read_u32(0x80300000), 0x80400000u);
    EXPECT_EQ(m.read_u32(0x80300004), 0x80400000u);
    EXPECT_EQ(m.read_u32(0x80300008), 0x1000u);
    EXPECT_EQ(m.read_u32(0x8030000C), 0u);

    // An unaligned buffer start is rounded up to the next multiple of 16, so 0x80400001 becomes
    // 0x80400010. Both the base and the next free address get the rounded value.
    heap_init(m, 0x80300000, 0x80400001, 0x100);
    EXPECT_EQ(m.read_u32(0x80300000), 0x80400010u);
    EXPECT_EQ(m.read_u32(0x80300004), 0x80400010u);
    EXPECT_EQ(m.read_u32(0x80300008), 0x100u);
}

TEST(SynthHeap, AllocationRoundsTo16AndStopsAtTheEnd) {
    GuestMachine m;
    heap_init(m, 0x80300000, 0x80400000, 0x40);
    EXPECT_EQ(heap_alloc(m, 0x80300000, 1, 1), 0x80400000u);  // one byte takes 16
    EXPECT_EQ(m.read_u32(0x80300004), 0x80400010u);
    // 2 x 0x10 = 0x20 bytes, so the next free address goes from 0x10 to 0x30 past the base.
    EXPECT_EQ(heap_alloc(m, 0x80300000, 2, 0x10), 0x80400010u);
    EXPECT_EQ(heap_alloc(m, 0x80300000, 1, 0x10), 0x80400030u);  // ends exactly at base + length
    EXPECT_EQ(m.read_u32(0x80300004), 0x80400040u);
    m.snapshot();
    // The heap is full at base + 0x40. The failed request returns 0 and leaves the next free
    // address where it was, so a failure costs no space.
    EXPECT_EQ(heap_alloc(m, 0x80300000, 1, 1), 0u);
    EXPECT_TRUE(m.only_changed({{GuestMachine::kDefaultStack + 16, GuestMachine::kDefaultStack + 20}}));
    EXPECT_EQ(m.read_u32(0x8030000C), 0u);
}

TEST(SynthParams, FreeListTakesAndReturnsRecords) {
    GuestMachine m;
    // The take and return routines receive no record pointer for the synthesizer; they reach it
    // through this global. It has to be set before either is called.
    m.write_u32(kGlobals, kRecord);
    m.snapshot();
    m.call(func_800D06B0);
    EXPECT_EQ(m.v0(), 0u);
    EXPECT_EQ(m.v1(), 0u);
    EXPECT_TRUE(m.only_changed({}));

    // The free list is singly linked through each record's first word, with its head at +0x2C.
    m.write_u32(kRecord + 0x2C, 0x80200000);
    m.write_u32(0x80200000, 0x80200020);
    m.call(func_800D06B0);
    EXPECT_EQ(m.v0(), 0x80200000u);
    EXPECT_EQ(m.v1(), 0x80200000u);
    EXPECT_EQ(m.read_u32(kRecord + 0x2C), 0x80200020u);
    // A taken record has its link cleared, so it can join a queue without dragging the rest of the
    // free list along.
    EXPECT_EQ(m.read_u32(0x80200000), 0u);

    m.set_args({0x80200000});
    m.call(func_800D0698);
    // A returned record goes to the front, which makes it the next one to be taken.
    EXPECT_EQ(m.read_u32(kRecord + 0x2C), 0x80200000u);
    EXPECT_EQ(m.read_u32(0x80200000), 0x80200020u);
}

TEST(SynthVoiceLists, LinkUnlinkReleaseAndCollect) {
    GuestMachine m;
    // Each list head starts with a next pointer at +0, the same layout as an element. Linking can
    // therefore insert after a head just as it would after an element.
    const uint32_t allocated = kRecord + 0x0C, released = kRecord + 0x14, free_head = kRecord + 0x04;
    const uint32_t x = 0x80200000, y = 0x80200100;
    m.set_args({x, allocated});
    m.call(func_800D0510);
    m.set_args({y, allocated});
    m.call(func_800D0510);
    // Each link goes directly behind the head, so the last one linked comes first. The first
    // element's back pointer at +4 holds the address of the head itself.
    EXPECT_EQ(list_of(m, allocated), (std::vector<uint32_t>{y, x}));
    EXPECT_EQ(m.read_u32(x + 4), y);
    EXPECT_EQ(m.read_u32(y + 4), allocated);

    // Release x, then y; collecting takes y first, so the free list ends x, y.
    m.set_args({kRecord, x});
    m.call(func_800D0600);
    m.set_args({kRecord, y});
    m.call(func_800D0600);
    EXPECT_EQ(m.read_u32(allocated), 0u);
    EXPECT_EQ(list_of(m, released), (std::vector<uint32_t>{y, x}));
    // Collecting empties the released list into the free list. Releasing a voice does not by
    // itself make it free.
    m.set_args({kRecord});
    m.call(func_800D0638);
    EXPECT_EQ(m.read_u32(released), 0u);
    EXPECT_EQ(list_of(m, free_head), (std::vector<uint32_t>{x, y}));

    // Unlinking the only element leaves the head empty and the element's own words as they were.
    m.set_args({x});
    m.call(func_800D04E0);
    // Unlinking needs no list argument: the next pointer is written through the back pointer,
    // which for a first element is the head. Since the element keeps its old words, it must not be
    // unlinked twice.
    m.set_args({y});
    m.call(func_800D04E0);
    EXPECT_EQ(m.read_u32(free_head), 0u);
    EXPECT_EQ(m.read_u32(y + 4), free_head);
}

TEST(SynthByteRoutines, ExpansionAndWordCopy) {
    GuestMachine m;
    m.write_bytes(0x80100000, {0x80, 0x7F, 0x01});
    m.set_args({0x80100000, 0x80200000, 3});
    m.call(func_800D0480);
    // Each source byte becomes the high half of a 16-bit sample with a zero low byte, so 3 bytes
    // fill 6. The result is the address behind the last one written.
    EXPECT_EQ(m.v0(), 0x80200006u);
    EXPECT_EQ(m.read_u16(0x80200000), 0x8000u);
    EXPECT_EQ(m.read_u16(0x80200002), 0x7F00u);
    EXPECT_EQ(m.read_u16(0x80200004), 0x0100u);

    m.set_args({0x80100000, 0x80210000, 1});
    m.call(func_800D0480);
    EXPECT_EQ(m.v0(), 0x80210002u);
    m.snapshot();
    // A count of zero writes nothing and returns the destination unchanged.
    m.set_args({0x80100000, 0x80220000, 0});
    m.call(func_800D0480);
    EXPECT_EQ(m.v0(), 0x80220000u);
    EXPECT_TRUE(m.only_changed({}));

    m.write_u32(0x80100010, 0x11223344);
    m.write_u32(0x80100014, 0x55667788);
    // The count is in bytes although whole words are copied: 8 moves two words.
    m.set_args({0x80100010, 0x80230000, 8});
    m.call(func_800D04B0);
    EXPECT_EQ(m.v0(), 0x80230008u);
    EXPECT_EQ(m.read_u32(0x80230000), 0x11223344u);
    EXPECT_EQ(m.read_u32(0x80230004), 0x55667788u);
}

TEST(SynthFlagParser, SetsTheFlagsOfLeadingDashWords) {
    struct Case {
        const char* text;
        uint32_t d, l, s, v;
    };
    // Parsing stops at the first word without a dash, so "third" hides the -v behind it and
    // "first" hides everything. Leading and repeated spaces are skipped. An unknown letter such as
    // -x is passed over and the next word is still read.
    const Case cases[] = {
        {"-d -s third -v", 1, 0, 1, 0},
        {"first -d", 0, 0, 0, 0},
        {"  -l   -v", 0, 1, 0, 1},
        {"-x -d", 1, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new machine for each case, so a flag set by one text cannot leak into the next.
        GuestMachine m;
        m.write_cstring(0x80100000, c.text);
        m.set_args({0x80100000});
        m.call(func_800D0190);
        EXPECT_EQ(m.gpr(reg::sp), static_cast<int64_t>(sx32(GuestMachine::kDefaultStack))) << c.text;
        EXPECT_EQ(m.read_u32(0x800E9594), c.d) << c.text;
        EXPECT_EQ(m.read_u32(0x800E959C), c.l) << c.text;
        EXPECT_EQ(m.read_u32(0x800E9598), c.s) << c.text;
        EXPECT_EQ(m.read_u32(0x800E9590), c.v) << c.text;
    }
    // A null text pointer is accepted: not even the four flag words are written.
    GuestMachine m;
    m.set_args({0});
    m.snapshot();
    m.call(func_800D0190);
    EXPECT_TRUE(m.only_changed({}));
}

TEST(SynthFlagParser, SpacesBecomeTerminatorsAndManyWordsStayInTheFrame) {
    GuestMachine m;
    m.write_cstring(0x80100000, "-d a");
    m.set_args({0x80100000});
    m.call(func_800D0190);
    // The parser cuts the words apart in the caller's text, so that text has to be writable and no
    // longer reads as one string afterwards.
    EXPECT_EQ(m.read_cstring(0x80100000), "-d");
    EXPECT_EQ(m.read_cstring(0x80100003), "a");

    // More words than the table holds: nothing outside the parser's own frame changes.
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += "w ";
    }
    GuestMachine big;
    big.write_cstring(0x80100000, many);
    big.set_args({0x80100000});
    big.snapshot();
    big.call(func_800D0190);
    // The text is 40 x 2 characters plus its terminator, 81 bytes. Besides that, changes are
    // allowed just in the 0x90 bytes below the caller's stack pointer.
    EXPECT_TRUE(big.only_changed({{0x80100000, 0x80100000 + 81},
                                  {GuestMachine::kDefaultStack - 0x90, GuestMachine::kDefaultStack}}));
}

// ---- voices -------------------------------------------------------------------------------

namespace {

// Three physical voices (with envelope mixers as control filters) on the allocated list in the
// order given, each owned by a driver voice of the given priority.
struct VoiceRig {
    GuestMachine m;
    // Three slots limit the rig to three priorities. A voice's mixer sits inside it at +0x8C, so
    // update queues are read from that address.
    static constexpr uint32_t kPhysical[3] = {0x80200000, 0x80201000, 0x80202000};
    static constexpr uint32_t kOwner[3] = {0x80210000, 0x80210100, 0x80210200};
    static constexpr uint32_t kParams = 0x80220000;

    explicit VoiceRig(std::initializer_list<int16_t> priorities, int params = 4) {
        lay_synth_data(m);
        m.write_u32(guest_globals::kSynthGlobals, kRecord);
        // 1000 samples per second makes one millisecond one sample, which keeps the time sums
        // readable. The 0x100 below is the current time that posted updates are stamped with.
        m.write_u32(kRecord + 0x44, 1000);
        m.write_u32(kRecord + 0x1C, 0x100);
        int i = 0;
        for (int16_t p : priorities) {
            const uint32_t pv = kPhysical[i];
            m.write_u32(pv + 0x08, kOwner[i]);
            m.write_u32(pv + 0x0C, pv + 0x8C);
            // The mixer needs its parameter handler installed, because updates reach its queue
            // through this pointer.
            m.write_u32(pv + 0x8C + 0x08, 0x8002776C);
            m.write_u16(kOwner[i] + 0x16, static_cast<uint16_t>(p));
            // Voice and owner point at each other; stealing has to break the old pair and build a
            // new one.
            m.write_u32(kOwner[i] + 0x08, pv);
            ++i;
        }
        // Link in reverse so that the list order is the order given.
        for (int k = i - 1; k >= 0; --k) {
            m.set_args({kPhysical[k], kRecord + 0x0C});
            m.call(func_800D0510);
        }
        // Records are 28 bytes apart and are returned last to first, so the free list hands them
        // out in ascending address order. The global set at the top of the constructor must
        // already be in place.
        for (int k = params - 1; k >= 0; --k) {
            const uint32_t p = kParams + 28 * k;
            m.set_args({p});
            m.call(func_800D0698);
        }
    }

    uint32_t choose(int16_t priority, uint32_t* chosen) {
        // A marker that stays in the output word when no voice is chosen, which is how the refused
        // case is recognised.
        m.write_u32(0x80230000, 0xDEAD);
        m.set_args({kRecord, 0x80230000, static_cast<uint32_t>(static_cast<int32_t>(priority))});
        m.call(func_800D5160);
        *chosen = m.read_u32(0x80230000);
        return m.v0();
    }
};

}  // namespace

TEST(SynthVoices, ChoosingPrefersReleasedThenFreeThenTheLowestPriority) {
    struct Case {
        std::vector<int16_t> priorities;
        int16_t request;
        int busy_index;  // a voice already being stolen, or -1
        uint32_t steal;
        uint32_t chosen;
    };
    // A voice of priority 3 gives way to a request of 4, but none gives way to a request of 2.
    // Ties go to the voice further down the list: index 2 wins over index 1 until it is marked
    // busy.
    const Case cases[] = {
        {{5, 3, 3}, 4, -1, 1, VoiceRig::kPhysical[2]},  // equal priorities: the later one
        {{5, 3, 3}, 2, -1, 0, 0xDEAD},                  // everything outranks the request
        {{5, 3, 3}, 4, 2, 1, VoiceRig::kPhysical[1]},   // a voice being stolen is skipped
        {{3, 5, 1}, 5, -1, 1, VoiceRig::kPhysical[2]},  // the lowest wins wherever it stands
    };
    for (const Case& c : cases) {
        VoiceRig rig({c.priorities[0], c.priorities[1], c.priorities[2]});
        if (c.busy_index >= 0) {
            // A nonzero +0xD8 is the delay of a steal in progress, and the search passes over such
            // a voice.
            rig.m.write_u32(VoiceRig::kPhysical[c.busy_index] + 0xD8, 512);
        }
        uint32_t chosen = 0;
        EXPECT_EQ(rig.choose(c.request, &chosen), c.steal);
        EXPECT_EQ(chosen, c.chosen);
        // Choosing a victim does not relink it; it is already on the allocated list.
        EXPECT_EQ(list_of(rig.m, kRecord + 0x0C).size(), 3u);
    }

    // All three voices would lose to a request of 9, so picking the spares shows that stealing is
    // the last resort.
    VoiceRig rig({1, 1, 1});
    const uint32_t spare_free = 0x80203000, spare_released = 0x80204000;
    rig.m.set_args({spare_free, kRecord + 0x04});
    rig.m.call(func_800D0510);
    rig.m.set_args({spare_released, kRecord + 0x14});
    rig.m.call(func_800D0510);
    uint32_t chosen = 0;
    EXPECT_EQ(rig.choose(9, &chosen), 0u);
    EXPECT_EQ(chosen, spare_released);
    EXPECT_EQ(rig.choose(9, &chosen), 0u);
    EXPECT_EQ(chosen, spare_free);
    // Each spare is moved to the front of the allocated list as it is taken: the released one
    // first, then the free one ahead of it.
    EXPECT_EQ(list_of(rig.m, kRecord + 0x0C),
              (std::vector<uint32_t>{spare_free, spare_released, VoiceRig::kPhysical[0], VoiceRig::kPhysical[1],
                                     VoiceRig::kPhysical[2]}));
}

TEST(SynthVoices, StealingFadesOutAndStopsThePreviousOwner) {
    VoiceRig rig({5, 3, 3});
    GuestMachine& m = rig.m;
    const uint32_t voice = 0x80240000, config = 0x80240100;
    m.write_u16(config + 0x00, 4);
    m.write_u16(config + 0x02, 7);
    m.write_u8(config + 0x04, 1);
    // A leftover value that binding has to clear, as the last check on the voice shows.
    m.write_u32(voice + 0x0C, 0x1234);
    m.set_args({kRecord, voice, config});
    m.call(func_800D5248);
    EXPECT_EQ(m.v0(), 1u);

    const uint32_t pv = VoiceRig::kPhysical[2];
    EXPECT_EQ(m.read_u32(voice + 0x08), pv);
    EXPECT_EQ(m.read_u32(pv + 0x08), voice);
    // The previous owner is unbound, so updates it sends later cannot reach the voice it lost.
    EXPECT_EQ(m.read_u32(VoiceRig::kOwner[2] + 0x08), 0u);
    EXPECT_EQ(m.read_u32(pv + 0xD8), 512u);
    EXPECT_EQ(m.read_u16(voice + 0x16), 4u);
    EXPECT_EQ(m.read_u16(voice + 0x18), 7u);
    EXPECT_EQ(m.read_u16(voice + 0x1A), 1u);
    EXPECT_EQ(m.read_u32(voice + 0x0C), 0u);

    const auto queue = queue_of(m, pv + 0x8C);
    ASSERT_EQ(queue.size(), 2u);
    // The fade (code 11) goes to volume 0 over 448 samples from now, and the stop (code 15)
    // follows at 512. The voice is therefore silent for 64 samples before it stops. Both come
    // before anything the new owner posts, as the queue keeps posting order.
    EXPECT_EQ(m.read_u16(queue[0] + 0x08), 11u);
    EXPECT_EQ(m.read_u32(queue[0] + 0x04), 0x100u);
    EXPECT_EQ(m.read_u32(queue[0] + 0x0C), 0u);
    EXPECT_EQ(m.read_u32(queue[0] + 0x10), 448u);
    EXPECT_EQ(m.read_u16(queue[1] + 0x08), 15u);
    EXPECT_EQ(m.read_u32(queue[1] + 0x04), 0x100u + 512u);

    // Updates for the new owner are delayed by the steal offset.
    m.set_args({kRecord, voice, 0x1FF});
    m.call(func_800D5560);
    const auto after = queue_of(m, pv + 0x8C);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(m.read_u16(after[2] + 0x08), 12u);
    EXPECT_EQ(m.read_u32(after[2] + 0x04), 0x100u + 512u);
    // The value is stored as a byte, so 0x1FF becomes 0xFF.
    EXPECT_EQ(m.read_u32(after[2] + 0x0C), 0xFFu);
}

TEST(SynthVoices, RequestsThatGetNothingLeaveTheVoiceUnbound) {
    VoiceRig rig({5, 3, 3});
    GuestMachine& m = rig.m;
    const uint32_t voice = 0x80240000, config = 0x80240100;
    // Priority 2 is below the 5, 3 and 3 already playing, and no free or released voice exists, so
    // the request is refused.
    m.write_u16(config, 2);
    m.set_args({kRecord, voice, config});
    m.call(func_800D5248);
    EXPECT_EQ(m.v0(), 0u);
    EXPECT_EQ(m.read_u32(voice + 0x08), 0u);

    // Every update routine ignores an unbound voice: no record leaves the free list.
    const uint32_t free_head = m.read_u32(kRecord + 0x2C);
    // The head of the free list is the witness for the calls below: taking a record would have
    // moved it.
    m.set_args({kRecord, voice});
    m.call(func_800D5390);
    m.set_args({kRecord, voice, 0x40});
    m.call(func_800D5560);
    m.set_args({kRecord, voice, 0x3F800000});
    m.call(func_800D56E0);
    m.set_args({kRecord, voice, 0x80250000, 0x3F800000});
    m.call(func_800D55F0);
    EXPECT_EQ(m.read_u32(kRecord + 0x2C), free_head);
}

TEST(SynthVoices, AFreeVoiceIsBoundWithoutStealing) {
    VoiceRig rig({5});
    GuestMachine& m = rig.m;
    const uint32_t spare = 0x80203000;
    // A steal delay left from earlier use. Binding must clear it, or the new owner's updates would
    // be stamped 99 samples late.
    m.write_u32(spare + 0xD8, 99);
    m.write_u32(spare + 0x0C, spare + 0x8C);
    m.set_args({spare, kRecord + 0x04});
    m.call(func_800D0510);
    const uint32_t voice = 0x80240000, config = 0x80240100;
    m.write_u16(config, 1);
    m.set_args({kRecord, voice, config});
    m.call(func_800D5248);
    EXPECT_EQ(m.v0(), 1u);
    EXPECT_EQ(m.read_u32(voice + 0x08), spare);
    EXPECT_EQ(m.read_u32(spare + 0xD8), 0u);
    // A free voice has nobody to fade out, so no record is spent.
    EXPECT_TRUE(queue_of(m, spare + 0x8C).empty());
}

TEST(SynthVoices, UpdatesCarryTheirPayloadsAndTimes) {
    VoiceRig rig({5}, 8);
    GuestMachine& m = rig.m;
    const uint32_t voice = VoiceRig::kOwner[0], pv = VoiceRig::kPhysical[0];
    m.write_u16(voice + 0x1A, 1);
    // With no steal delay, all four updates carry the plain current time 0x100.
    m.write_u32(pv + 0xD8, 0);

    m.set_args({kRecord, voice, 0x3FC00000});
    m.call(func_800D56E0);
    // sp+16 volume, +20 pan, +24 mix, +28 attack: 33 ms at 1000 samples/s is 33.5 -> 33 -> 32.
    m.set_stack_word(16, 0x12347FFF);
    // The arguments are wider than their fields on purpose: 0x140 is stored as the byte 0x40,
    // 0x10A as 0x0A, and the volume word keeps its low half 0x7FFF.
    m.set_stack_word(20, 0x140);
    m.set_stack_word(24, 0x10A);
    m.set_stack_word(28, 33);
    m.set_args({kRecord, voice, 0x80250000, 0x3F800000});
    m.call(func_800D55F0);
    m.set_stack_word(28, 15);  // 15.5 -> 15 -> 0
    m.set_args({kRecord, voice, 0x80250000, 0x3F800000});
    m.call(func_800D55F0);
    m.set_args({kRecord, voice});
    m.call(func_800D5390);

    const auto q = queue_of(m, pv + 0x8C);
    ASSERT_EQ(q.size(), 4u);
    for (uint32_t p : q) {
        EXPECT_EQ(m.read_u32(p + 0x04), 0x100u);
    }
    EXPECT_EQ(m.read_u16(q[0] + 0x08), 7u);
    EXPECT_EQ(m.read_u32(q[0] + 0x0C), 0x3FC00000u);
    EXPECT_EQ(m.read_u16(q[1] + 0x08), 13u);
    // Taken from the voice's own +0x1A, not from an argument of the call.
    EXPECT_EQ(m.read_u16(q[1] + 0x0A), 1u);
    EXPECT_EQ(m.read_u32(q[1] + 0x0C), 0x3F800000u);
    EXPECT_EQ(m.read_u16(q[1] + 0x10), 0x7FFFu);
    EXPECT_EQ(m.read_u8(q[1] + 0x12), 0x40u);
    EXPECT_EQ(m.read_u8(q[1] + 0x13), 0x0Au);
    EXPECT_EQ(m.read_u32(q[1] + 0x14), 32u);
    EXPECT_EQ(m.read_u32(q[1] + 0x18), 0x80250000u);
    EXPECT_EQ(m.read_u32(q[2] + 0x14), 0u);
    EXPECT_EQ(m.read_u16(q[3] + 0x08), 15u);
}

TEST(SynthVoices, AnEmptyParameterListPostsNothing) {
    VoiceRig rig({5}, 0);
    GuestMachine& m = rig.m;
    // With no record to take, the stop is dropped quietly: the routine returns and the queue stays
    // empty.
    m.set_args({kRecord, VoiceRig::kOwner[0]});
    m.call(func_800D5390);
    EXPECT_TRUE(queue_of(m, VoiceRig::kPhysical[0] + 0x8C).empty());
}

TEST(SynthTime, ConversionRoundsHalfUpAndClearsTheLowFourBits) {
    struct Case {
        uint32_t rate;
        uint32_t time;
        uint32_t samples;
    };
    // The time is in milliseconds: 32000 x 5 / 1000 = 160 samples. 15 ms at 1000 per second is cut
    // to 0 and 16 ms passes whole, because results are multiples of 16. At rate 3, 10667 ms is
    // 32.001 samples and gives 32.
    const Case cases[] = {
        {1000, 15, 0}, {1000, 16, 16}, {1000, 33, 32}, {32000, 5, 160}, {1000, 0, 0}, {3, 10667, 32},
    };
    for (const Case& c : cases) {
        GuestMachine m;
        lay_synth_data(m);
        m.write_u32(kRecord + 0x44, c.rate);
        m.set_args({kRecord, c.time});
        m.call(func_800D05A8);
        EXPECT_EQ(m.v0(), c.samples) << c.rate << " x " << c.time;
    }
}
