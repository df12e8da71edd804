/*
 * Follows a UI tag from drawing to lookup. Begin and end hooks read the display list head and
 * register the stretch between them as a span with an anchor; the registry hashes its bytes, and a
 * collection hands over the unchanged spans that lie inside a task. Selection then maps a list
 * offset, or failing that its return addresses, to the anchor of a covering span, with 0 for none.
 * The registry and the collected spans outlast a single test, so tests clear what they set or work
 * in a child, while open begins are kept per thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "port/guest_hooks.h"
#include "port/ui_tags.h"
#include "runtime/testing/child_process.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

// `past_last` is exclusive: an offset equal to it lies outside the span.
UiTagSpan span(uint32_t first, uint32_t past_last, uint8_t anchor) { return UiTagSpan{first, past_last, anchor, 0, 1}; }

// Reads the tag before clearing the collection, so that no spans leak into the next lookup.
uint32_t tag_for(const std::vector<UiTagSpan>& spans, uint32_t offset, std::vector<uint32_t> returns = {}) {
    set_collected_ui_tag_spans(UiTagSpanCollection{1, spans});
    select_ui_tag(offset, returns.data(), returns.size());
    const uint32_t tag = current_ui_tag();
    set_collected_ui_tag_spans({});
    return tag;
}

// Hooks take the current drawing position from this guest word, so moving it stands for drawing
// commands.
void set_head(GuestMachine& m, uint32_t address) { m.write_u32(guest_globals::kDisplayListHead, address); }

}  // namespace

TEST(UiTagSelect, SmallestEnclosingSpanWinsThenTheCallersReturnAddresses) {
    const std::vector<UiTagSpan> nested = {span(0x100, 0x200, 1), span(0x180, 0x1C0, 2)};
    struct Case {
        uint32_t offset;
        std::vector<uint32_t> returns;
        uint32_t tag;
    };
    // At 0x190 both spans match and the 0x40-byte one beats the 0x100-byte one. 0x200 is just past
    // the outer span, so the return addresses are tried from the last entry back to the first
    // until one lies in a span.
    const Case cases[] = {
        {0x190, {}, 2},
        {0x110, {}, 1},
        {0x200, {}, 0},
        {0x200, {0x110}, 1},
        {0x200, {0x110, 0x190}, 2},   // innermost caller last
        {0x200, {0x190, 0x900}, 2},   // a return outside every span is skipped
        {0xFFFFFFFF, {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tag_for(nested, c.offset, c.returns), c.tag) << std::hex << c.offset;
    }
    EXPECT_EQ(tag_for({}, 0x190), 0u);
}

TEST(UiTagSelect, EqualSizeSpansWithDifferentAnchorsFailTheSearch) {
    // At 0x150 the two 0x100-byte spans disagree, 1 against 3. That fails the lookup for this
    // offset even though the 8-byte span with anchor 5 covers it too. The search then moves on to
    // the return addresses: 0x110 lies in the first span alone and gives 1. Equal sizes with equal
    // anchors are no conflict.
    const std::vector<UiTagSpan> tie = {span(0x100, 0x200, 1), span(0x140, 0x240, 3), span(0x150, 0x158, 5)};
    EXPECT_EQ(tag_for(tie, 0x150), 0u);
    EXPECT_EQ(tag_for(tie, 0x150, {0x110}), 1u);
    const std::vector<UiTagSpan> agree = {span(0x100, 0x200, 4), span(0x140, 0x240, 4)};
    EXPECT_EQ(tag_for(agree, 0x150), 4u);
}

TEST(UiTagSelect, SpanEndsWrappedAndEmptySpansAndANewCollection) {
    // A span whose end lies below its start runs over the top of the address space.
    const std::vector<UiTagSpan> spans = {span(0x100, 0x180, 1), span(0x180, 0x180, 6), span(0xFFFFFF00, 0x40, 2),
                                          span(0x170, 0x1A0, 3), span(0x120, 0x128, 200)};
    // The wrapped span covers 0xFFFFFF00 to 0x3F, 0x140 bytes. At 0x170 the 0x30-byte span beats
    // the 0x80-byte one, and at 0x180 the empty span with anchor 6 never matches, so 3 still wins.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x0FF, 0}, {0x100, 1}, {0x11F, 1}, {0x120, 200}, {0x127, 200}, {0x128, 1}, {0x16F, 1}, {0x170, 3},
        {0x17F, 3}, {0x180, 3}, {0x19F, 3}, {0x1A0, 0}, {0xFFFFFEFF, 0}, {0xFFFFFF00, 2}, {0xFFFFFFFF, 2},
        {0x0, 2},   {0x3F, 2},  {0x40, 0},
    };
    set_collected_ui_tag_spans(UiTagSpanCollection{1, spans});
    // Walked up, down and at random, as nested lists and returns move the offset about.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t k = 0; k < std::size(cases); ++k) {
            // The second pass reads the table from its end, so an answer must not depend on the
            // offset looked up before it.
            const auto& [offset, tag] = cases[pass == 0 ? k : std::size(cases) - 1 - k];
            select_ui_tag(offset, nullptr, 0);
            EXPECT_EQ(current_ui_tag(), tag) << std::hex << offset;
        }
    }
    // 0x1A0 and 0x3000 lie in no span, so the search goes back to 0x110 and finds anchor 1. The
    // same call gives 0 once the spans are replaced below.
    const uint32_t returns[] = {0x110, 0x3000};
    select_ui_tag(0x1A0, returns, 2);
    EXPECT_EQ(current_ui_tag(), 1u);

    // The next task's spans replace the last ones, answers included.
    set_collected_ui_tag_spans(UiTagSpanCollection{2, {span(0x170, 0x1A0, 5)}});
    select_ui_tag(0x130, nullptr, 0);
    EXPECT_EQ(current_ui_tag(), 0u);
    select_ui_tag(0x190, returns, 2);
    EXPECT_EQ(current_ui_tag(), 5u);
    select_ui_tag(0x1A0, returns, 2);
    EXPECT_EQ(current_ui_tag(), 0u);
    set_collected_ui_tag_spans({});
    select_ui_tag(0x190, returns, 2);
    EXPECT_EQ(current_ui_tag(), 0u);
}

TEST(UiTagRegistry, RefusesBadSpansAndHashesTheImage) {
    GuestMachine m;
    UiTagSpanRegistry r;
    // The machine writes at guest addresses while the registry takes offsets into the image:
    // 0x80001000 here is 0x1000 there.
    m.fill(0x80001000, 0x40, 0x11);
    // Refused in turn: anchor 0, an empty span, two spans whose ends lie too high, and a null
    // image.
    EXPECT_FALSE(r.add(0x1000, 0x1040, 0, m.rdram(), kGuestImageSize));
    EXPECT_FALSE(r.add(0x1040, 0x1040, 1, m.rdram(), kGuestImageSize));
    EXPECT_FALSE(r.add(0x1000, 0x1000001, 1, m.rdram(), kGuestImageSize));
    EXPECT_FALSE(r.add(0x8FFFF0, 0x900010, 1, m.rdram(), kGuestImageSize));
    EXPECT_FALSE(r.add(0x1000, 0x1040, 1, nullptr, kGuestImageSize));
    EXPECT_TRUE(r.add(0x1000, 0x1040, 1, m.rdram(), kGuestImageSize));
    // Starts at 1 because one span is in already. Identical spans are not merged, so repeats use
    // up the limit as well.
    for (size_t i = 1; i < kMaxUiTagSpans; ++i) ASSERT_TRUE(r.add(0x1000, 0x1040, 1, m.rdram(), kGuestImageSize));
    EXPECT_FALSE(r.add(0x1000, 0x1040, 1, m.rdram(), kGuestImageSize));
}

TEST(UiTagRegistry, CollectionClaimsInsideSpansDropsChangedAndStaleOnes) {
    GuestMachine m;
    UiTagSpanRegistry r;
    m.fill(0x80010000, 0x400, 0x22);
    ASSERT_TRUE(r.add(0x10000, 0x10040, 1, m.rdram(), kGuestImageSize));  // inside the task
    ASSERT_TRUE(r.add(0x10100, 0x10140, 2, m.rdram(), kGuestImageSize));  // overwritten before the task
    ASSERT_TRUE(r.add(0x10300, 0x10340, 3, m.rdram(), kGuestImageSize));  // outside every task
    // Changes one byte after the hash was taken in `add`, so the second span no longer matches at
    // collection.
    m.write_u8(0x80010120, 0x99);

    UiTagSpanCollection c = r.collect(0x10000, 0x200, m.rdram(), kGuestImageSize);
    EXPECT_EQ(c.generation, 1u);
    ASSERT_EQ(c.spans.size(), 1u);
    EXPECT_EQ(c.spans[0].anchor, 1);
    // Collecting empties the task's range: the claimed span and the changed one both leave the
    // registry, and only the one outside the range waits on.
    ASSERT_EQ(r.spans().size(), 1u);
    EXPECT_EQ(r.spans()[0].anchor, 3);

    // The outside span survives three collections that do not claim it and goes at the fourth.
    EXPECT_TRUE(r.collect(0x10000, 0x200, m.rdram(), kGuestImageSize).spans.empty());
    EXPECT_TRUE(r.collect(0x10000, 0x200, m.rdram(), kGuestImageSize).spans.empty());
    EXPECT_EQ(r.spans().size(), 1u);
    EXPECT_TRUE(r.collect(0x10000, 0x200, m.rdram(), kGuestImageSize).spans.empty());
    EXPECT_TRUE(r.spans().empty());
    // The generation counts collections, including those that return no spans.
    EXPECT_EQ(r.generation(), 4u);
}

TEST(UiTagRegistry, CollectionSeesAChangeAtEitherEndOfSpansOfAnyLength) {
    GuestMachine m;
    m.fill(0x80020000, 0x1000, 0x5A);
    // Lengths that share no common prefix long enough to cover them all.
    const uint32_t lengths[] = {1, 2, 3, 96, 5, 700, 8, 4, 64};
    for (int changed_end = 0; changed_end < 2; ++changed_end) {
        UiTagSpanRegistry r;
        uint32_t first = 0x20000;
        std::vector<uint32_t> firsts;
        for (const uint32_t length : lengths) {
            ASSERT_TRUE(r.add(first, first + length, 1, m.rdram(), kGuestImageSize));
            firsts.push_back(first);
            // The 8-byte gap keeps a changed byte out of the neighbouring spans. It also puts many
            // starts off a word boundary, the second being 0x20009.
            first += length + 8;
        }
        // The 1-byte span, the 700-byte span and the last span change at one end.
        std::vector<uint32_t> at;
        // For the 700-byte span, which starts at 0x20093, this picks 0x20093 in the first round
        // and 0x2034E in the second. The 1-byte span has the same byte at both ends.
        for (const size_t i : {size_t{0}, size_t{5}, size_t{8}}) at.push_back(firsts[i] + (changed_end ? lengths[i] - 1 : 0));
        // Image bytes: the guest address of image byte a is a ^ 3.
        for (const uint32_t a : at) m.write_u8(0x80000000 + (a ^ 3), 0xA5);
        const UiTagSpanCollection c = r.collect(0x20000, 0x1000, m.rdram(), kGuestImageSize);
        std::vector<uint32_t> kept;
        for (const UiTagSpan& s : c.spans) kept.push_back(s.first);
        EXPECT_EQ(kept, (std::vector<uint32_t>{firsts[1], firsts[2], firsts[3], firsts[4], firsts[6], firsts[7]}));
        // Restores the image before the next round hashes it. Otherwise the 1-byte span would be
        // registered with 0xA5 already in place, the next write would change nothing and the span
        // would be kept.
        for (const uint32_t a : at) m.write_u8(0x80000000 + (a ^ 3), 0x5A);
    }
}

TEST(UiTagHooks, BeginAndEndRegisterWhatWasDrawnInBetween) {
    // A child starts with its own probe count and lets stderr be compared; each exit code from 2
    // to 6 names the check that failed.
    const ChildResult r = run_in_child([] {
        GuestMachine m;
        recomp_context* ctx = &m.ctx();
        m.fill(0x80100000, 0x1000, 0x33);
        // Anchors outside 1-7 push nothing; the matching end finds nothing.
        set_head(m, 0x80100000);
        vantorelium_ui_tag_begin_hook(m.rdram(), ctx, 0x800C3DC0, 0);
        vantorelium_ui_tag_begin_hook(m.rdram(), ctx, 0x800C3DC0, 8);
        if (ui_tag_stack_depth() != 0) std::_Exit(2);
        // Nested pairs: the inner span is registered first; a wrong id leaves the stack alone.
        vantorelium_ui_tag_begin_hook(m.rdram(), ctx, 0x1, 2);
        set_head(m, 0x80100010);
        vantorelium_ui_tag_begin_hook(m.rdram(), ctx, 0x2, 7);
        set_head(m, 0x80100030);
        // Id 0x1 is open but not innermost, so this end is ignored and both begins stay on the
        // stack. The ends that follow, in the right order, register 0x100010-0x100030 and then
        // 0x100000-0x100040.
        vantorelium_ui_tag_end_hook(m.rdram(), ctx, 0x1);
        if (ui_tag_stack_depth() != 2) std::_Exit(3);
        vantorelium_ui_tag_end_hook(m.rdram(), ctx, 0x2);
        set_head(m, 0x80100040);
        vantorelium_ui_tag_end_hook(m.rdram(), ctx, 0x1);
        // Nothing drawn in between: nothing registered.
        vantorelium_ui_tag_begin_hook(m.rdram(), ctx, 0x3, 1);
        vantorelium_ui_tag_end_hook(m.rdram(), ctx, 0x3);
        const auto& spans = ui_tag_registry().spans();
        if (spans.size() != 2) std::_Exit(4);
        std::printf("%x-%x:%u %x-%x:%u\n", spans[0].first, spans[0].past_last, spans[0].anchor, spans[1].first,
                    spans[1].past_last, spans[1].anchor);
        // Eight probe lines at most; host registrations print none.
        for (uint32_t i = 0; i < 10; ++i) {
            set_head(m, 0x80100100 + 0x10 * i);
            vantorelium_ui_tag_begin_hook(m.rdram(), ctx, 0x10, 1);
            set_head(m, 0x80100108 + 0x10 * i);
            vantorelium_ui_tag_end_hook(m.rdram(), ctx, 0x10);
        }
        if (!register_ui_tag_span(m.rdram(), 0x80100800, 0x80100810, 7)) std::_Exit(5);
        if (register_ui_tag_span(m.rdram(), 0x80100800, 0x80100810, 0)) std::_Exit(6);
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "100010-100030:7 100000-100040:2\n");
    const std::vector<std::string> lines = split_lines(r.err);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "{\"event\":\"dravix_probe_ui_tag_span\",\"callsite\":2,\"first\":1048592,\"past_last\":1048624,\"anchor\":7}");
}

TEST(UiTagHooks, SpanStackHoldsThirtyTwoOpenBeginsPerThread) {
    GuestMachine m;
    std::thread t([&] {
        // Begins past the 32nd are not stacked. The depth is read inside the thread because the
        // main thread has a stack of its own, still empty after the join.
        for (int i = 0; i < 40; ++i) vantorelium_ui_tag_begin_hook(m.rdram(), &m.ctx(), 0x100 + i, 1);
        EXPECT_EQ(ui_tag_stack_depth(), kUiTagStackDepth);
    });
    t.join();
    EXPECT_EQ(ui_tag_stack_depth(), 0u);
}

TEST(UiTagRegistry, ConcurrentRegistrationAndCollection) {
    GuestMachine m;
    m.fill(0x80200000, 0x10000, 0x44);
    std::atomic<bool> stop{false};
    std::atomic<size_t> claimed{0};
    std::thread collector([&] {
        while (!stop.load()) {
            // `collect` and the registry are used directly here, so the caller holds the mutex for
            // the whole call; the producers go through `register_ui_tag_span` without taking it.
            std::lock_guard lock(ui_tag_registry_mutex());
            claimed += ui_tag_registry().collect(0x200000, 0x10000, m.rdram(), kGuestImageSize).spans.size();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < 500; ++i) {
                // The modulus keeps every span inside the collected 0x10000 bytes: the last slot
                // starts at 0x8020FFC0 and ends at 0x8020FFE0. The 2000 calls share 1024 slots, so
                // some spans repeat.
                const uint32_t first = 0x80200000 + 0x40 * ((p * 500 + i) % 0x400);
                register_ui_tag_span(m.rdram(), first, first + 0x20, 1 + p);
            }
        });
    }
    for (auto& t : producers) t.join();
    stop = true;
    collector.join();
    std::lock_guard lock(ui_tag_registry_mutex());
    // Picks up what was registered after the collector's last round. A registration may be refused
    // when the registry is full, so the total is bounded by 2000 and not fixed, but no span may be
    // left behind.
    claimed += ui_tag_registry().collect(0x200000, 0x10000, m.rdram(), kGuestImageSize).spans.size();
    EXPECT_LE(claimed.load(), 2000u);
    EXPECT_TRUE(ui_tag_registry().spans().empty());
}
