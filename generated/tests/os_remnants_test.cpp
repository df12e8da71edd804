// The controller request block and the console OS remnants: the live routines in full, and the
// device routines up to the point where they would touch a console register.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfenv>
#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

using vantorelium::testkit::GuestMachine;
using vantorelium::testkit::run_in_child;
namespace gg = guest_globals;

namespace {

// Stack pointer of a fresh machine. The only_changed ranges around it are what a routine may write
// on the stack: bytes below kSp are its own frame, and bytes from kSp up are the caller's argument
// area, where MIPS o32 code may save its register arguments.
constexpr uint32_t kSp = GuestMachine::kDefaultStack;

// The full 64 bytes are compared rather than single fields, so a stray or missing byte anywhere in
// a request block fails the test.
std::vector<uint8_t> block_bytes(const GuestMachine& m, uint32_t block) { return m.read_bytes(block, 64); }

// Runs `body` in a child and expects one fatal_unsupported line naming `symbol` and `address`.
void expect_unsupported(const std::function<void()>& body, const std::string& symbol, const std::string& address) {
    // The body ends its process when it reaches the unsupported point, so it runs in a child and
    // the test judges the exit code and the captured stderr.
    const auto r = run_in_child(body);
    EXPECT_TRUE(r.exited) << symbol;
    EXPECT_EQ(r.exit_code, 71) << symbol;
    const std::string want = "{\"event\":\"fatal_unsupported\",\"symbol\":\"" + symbol + "\",\"address\":\"" + address + "\"";
    // Searching with rfind from position 0 is a prefix test, so nothing may be printed before the
    // report. The prefix stops after the address, which leaves later fields of the line free to
    // vary.
    EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
}

}  // namespace

// ---- controller request block ---------------------------------------------------------------

TEST(ControllerRequests, PackWithoutControllers) {
    GuestMachine m;
    // A pattern of 0x5A makes each byte that the routine has to clear visible, because 62 of the
    // 64 expected bytes are zero.
    m.fill(gg::kControllerRequestBlock, 64, 0x5A);
    m.set_args({0x103});
    m.snapshot();
    m.call(func_800D34A8);
    std::vector<uint8_t> want(64, 0);
    // 0xFE ends the list of requests. With no controllers it is the very first byte; with four
    // requests of 8 bytes it moves to byte 32.
    want[0] = 0xFE;
    want[63] = 1;
    EXPECT_EQ(block_bytes(m, gg::kControllerRequestBlock), want);
    EXPECT_TRUE(m.only_changed({{gg::kControllerRequestBlock, gg::kControllerRequestBlock + 64}, {kSp - 16, kSp}}));
    // Guest registers are 64 bits wide and hold 32-bit values sign-extended, so an address with
    // its top bit set has to be compared through sx32.
    EXPECT_EQ(m.gpr(reg::sp), sx32(kSp));

    m.set_args({0x80100000, 0x80100100});
    // Both outputs start with a pattern: 0x77 must become 0, an empty mask, while the 16 bytes of
    // 0xAA must survive, since without controllers no status entry is written.
    m.write_u8(0x80100000, 0x77);
    m.fill(0x80100100, 16, 0xAA);
    m.snapshot();
    m.call(func_800D33D8);
    EXPECT_EQ(m.read_u8(0x80100000), 0);
    EXPECT_TRUE(m.only_changed({{0x80100000, 0x80100001}, {kSp - 24, kSp}}));
}

TEST(ControllerRequests, PackFourAndReadBackUntouchedReplies) {
    GuestMachine m;
    m.write_u8(gg::kControllerCount, 4);
    m.set_args({0x01});
    m.call(func_800D34A8);
    std::vector<uint8_t> want(64, 0);
    for (int c = 0; c < 4; ++c) {
        // One request: a filler byte, 1 byte to send, 3 bytes to receive, command 0x01, three
        // reply bytes preset to 0xFF and another filler byte.
        const uint8_t req[8] = {0xFF, 0x01, 0x03, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        std::copy(req, req + 8, want.begin() + 8 * c);
    }
    want[32] = 0xFE;
    want[63] = 1;
    EXPECT_EQ(block_bytes(m, gg::kControllerRequestBlock), want);

    // No transfer takes place between the two calls, so the reader decodes the request itself. Its
    // third byte is 0x03, with the two error bits clear, so all four controllers count as present
    // (mask 0x0F) and type and status come out as the preset 0xFF bytes.
    m.set_args({0x80100000, 0x80100100});
    m.call(func_800D33D8);
    EXPECT_EQ(m.read_u8(0x80100000), 0x0F);
    for (uint32_t c = 0; c < 4; ++c) {
        // A status entry takes 4 bytes: a 16-bit type at +0, the status at +2 and the error at +3.
        EXPECT_EQ(m.read_u16(0x80100100 + 4 * c), 0xFFFF);
        EXPECT_EQ(m.read_u8(0x80100102 + 4 * c), 0xFF);
        EXPECT_EQ(m.read_u8(0x80100103 + 4 * c), 0);
    }
}

TEST(ControllerRequests, RepliesWithErrorBits) {
    GuestMachine m;
    m.write_u8(gg::kControllerCount, 4);
    const uint32_t b = gg::kControllerRequestBlock;
    // The replies differ in the top two bits of the third byte, which report an error. The last
    // one also carries other data bytes, so a type copied in spite of the error would show up as
    // 0x1234 instead of the 0xAAAA filling.
    const uint8_t replies[4][8] = {
        {0xFF, 0x01, 0x03, 0x00, 0x05, 0x00, 0x01, 0xFF},
        {0xFF, 0x01, 0x83, 0x00, 0x05, 0x00, 0x01, 0xFF},
        {0xFF, 0x01, 0x43, 0x00, 0x05, 0x00, 0x01, 0xFF},
        {0xFF, 0x01, 0xC3, 0x00, 0x34, 0x12, 0x02, 0xFF},
    };
    for (uint32_t c = 0; c < 4; ++c) m.write_bytes(b + 8 * c, std::vector<uint8_t>(replies[c], replies[c] + 8));
    m.fill(0x80100100, 16, 0xAA);
    m.set_args({0x80100003, 0x80100100});
    m.call(func_800D33D8);
    EXPECT_EQ(m.read_u8(0x80100003), 0x01);
    // The type arrives low byte first: 0x05, 0x00 gives 0x0005.
    EXPECT_EQ(m.read_u16(0x80100100), 0x0005);
    EXPECT_EQ(m.read_u8(0x80100102), 0x01);
    // The error is the third byte masked with 0xC0 and shifted right by 4: 0x83 gives 8, 0x43
    // gives 4 and 0xC3 gives 12. It is written for each controller, unlike type and status.
    const uint8_t errors[4] = {0, 8, 4, 12};
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(m.read_u8(0x80100103 + 4 * c), errors[c]);
    for (uint32_t c = 1; c < 4; ++c) {  // type and status left as they were
        EXPECT_EQ(m.read_u16(0x80100100 + 4 * c), 0xAAAA);
        EXPECT_EQ(m.read_u8(0x80100102 + 4 * c), 0xAA);
    }
}

// ---- address translation, Status, floating-point control -------------------------------------

TEST(OsRemnants, DirectMappedTranslation) {
    GuestMachine m;
    const struct {
        uint32_t in, out;
    } cases[] = {{0x80000000, 0}, {0x80123456, 0x00123456}, {0x9FFFFFFF, 0x1FFFFFFF}, {0xA0001000, 0x1000}, {0xBFFFFFFF, 0x1FFFFFFF}};
    // The result keeps the low 29 bits, so 0x80123456 becomes 0x00123456 and 0xBFFFFFFF becomes
    // 0x1FFFFFFF. Bit 31 is clear in these results, so the comparison needs no sign extension.
    for (const auto& c : cases) {
        m.set_args({c.in});
        m.call(func_800D0C80);
        EXPECT_EQ(m.gpr(reg::v0), static_cast<int64_t>(c.out)) << std::hex << c.in;
    }
    // The first address above and the last one below the range 0x80000000 to 0xBFFFFFFF. Neither
    // is direct-mapped, so both end at osProbeTLB.
    for (uint32_t bad : {0xC0000000u, 0x7FFFFFFFu}) {
        expect_unsupported([bad] {
            GuestMachine g;
            g.set_args({bad});
            g.call(func_800D0C80);
        }, "osProbeTLB", "0x800D6CE0");
    }
}

TEST(OsRemnants, StatusBracketAndRoundingMode) {
    GuestMachine m;
    // The start value is kept to show that the pair of calls below leaves Status as it was.
    const int64_t status = cop0_status_read(&m.ctx());
    m.call(func_800D7200);
    EXPECT_EQ(m.gpr(reg::v0), 0);
    m.set_args({0});
    // func_800D7200 returned the former interrupt state, 0, and func_800D7220 takes that value
    // back. Restoring 0 leaves bit 0 alone, which is why this call succeeds while the call with 1
    // further down ends the process.
    m.call(func_800D7220);
    m.call(func_800D8480);
    EXPECT_EQ(m.gpr(reg::v0), status);
    m.set_args({static_cast<uint32_t>(status) | 0x04000000u});  // FR may change
    m.call(func_800D8470);
    // Bit 26 selects the 64-bit floating-point register layout, and the mode flag in the context
    // has to follow the write.
    EXPECT_EQ(m.ctx().fpr_64bit_mode, 1);
    expect_unsupported([] {
        GuestMachine g;
        g.set_args({1});
        g.call(func_800D7220);  // interrupts on: Status bit 0 cannot change here
    }, "cop0_status_write", "0x00000001");

    // The low two bits select the rounding mode, 1 toward zero, 2 upward and 0 to nearest, and the
    // host's mode has to change with them. Each call returns the previous setting.
    m.set_args({1});
    m.call(func_800D8490);
    EXPECT_EQ(m.gpr(reg::v0), 0);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    // The bits 0x0F80 beside the mode do not come back: the next call returns 2, not 0xF82.
    m.set_args({0x00000F82});
    m.call(func_800D8490);
    EXPECT_EQ(m.gpr(reg::v0), 1);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // Returning to mode 0 also matters for tests that run later in this process, because the host
    // rounding mode outlives the guest machine.
    m.set_args({0});
    m.call(func_800D8490);
    EXPECT_EQ(m.gpr(reg::v0), 2);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(OsRemnants, FaultedThreadAndDiskWord) {
    GuestMachine m;
    m.call(func_800D20B0);
    EXPECT_EQ(m.gpr(reg::v0), 0);
    m.write_u32(gg::kFaultedThread, 0x80123450);
    m.call(func_800D20B0);
    EXPECT_EQ(m.gpr(reg::v0), sx32(0x80123450u));

    m.write_u32(0x800EA318, 0x1234);
    // This routine takes its selector in t6, which is not an argument register, so set_args cannot
    // provide it. With 1 it returns the word at 0x800EA318, with 0 it returns 0.
    m.set_gpr(reg::t6, 1);
    m.call(func_800D91E8);
    EXPECT_EQ(m.gpr(reg::v0), 0x1234);
    m.set_gpr(reg::t6, 0);
    m.call(func_800D91E8);
    EXPECT_EQ(m.gpr(reg::v0), 0);
}

TEST(OsRemnants, TaskTranslation) {
    GuestMachine m;
    const uint32_t task = 0x80100000;
    // Each word gets a different value that looks like a direct-mapped address, so a word
    // translated by mistake or copied to the wrong place is noticed.
    for (uint32_t w = 0; w < 16; ++w) m.write_u32(task + 4 * w, 0x80200000 + 0x100 * w);
    m.write_u32(task + 0x18, 0);  // a null pointer stays null
    m.write_u32(task + 0x2C, 0xA0300000);
    m.set_args({task});
    m.snapshot();
    m.call(func_800D19A0);
    EXPECT_EQ(m.v0(), 0x80162820u);
    for (uint32_t w = 0; w < 16; ++w) {
        const uint32_t off = 4 * w;
        const uint32_t original = m.read_u32(task + off);
        // The seven offsets that hold addresses. For example, +0x10 turns from 0x80200400 into
        // 0x00200400, while +0x14 keeps 0x80200500. The address 0xA0300000 at +0x2C becomes
        // 0x00300000.
        const bool pointer = off == 0x10 || off == 0x18 || off == 0x20 || off == 0x28 || off == 0x2C || off == 0x30 || off == 0x38;
        EXPECT_EQ(m.read_u32(0x80162820 + off), pointer ? original & 0x1FFFFFFF : original) << off;
    }
    // The task itself is outside the allowed ranges, so the translation must go into the copy at
    // 0x80162820 and leave the caller's record alone. That also makes it valid to read the
    // originals after the call.
    EXPECT_TRUE(m.only_changed({{0x80162820, 0x80162860}, {kSp - 24, kSp + 4}}));
    EXPECT_TRUE(m.callee_saved_preserved());
}

// ---- timers ---------------------------------------------------------------------------------

TEST(OsRemnants, TimerListInitAndInsert) {
    GuestMachine m;
    const uint32_t head = 0x80170000;
    // The global holds a pointer to the head record, so it must be set before the initialiser
    // runs.
    m.write_u32(gg::kTimerListHead, head);
    m.fill(head, 32, 0xAA);
    for (uint32_t a : {gg::kTimeHigh, gg::kTimeLow, gg::kCountAtTimeUpdate, gg::kRetraceCount}) m.write_u32(a, 0x55);
    m.call(func_800D6DE0);
    // An empty list is a ring of one: next at +0 and previous at +4 both point back to the head.
    EXPECT_EQ(m.read_u32(head), head);
    EXPECT_EQ(m.read_u32(head + 4), head);
    for (uint32_t off = 8; off < 32; off += 4) EXPECT_EQ(m.read_u32(head + off), 0u) << off;
    for (uint32_t a : {gg::kTimeHigh, gg::kTimeLow, gg::kCountAtTimeUpdate, gg::kRetraceCount}) EXPECT_EQ(m.read_u32(a), 0u);

    // Values 100, 50, 100, 300 in that order: relative values 50, 50, 0, 200; an equal value
    // goes before the queued one.
    const uint32_t t1 = 0x80170100, t2 = 0x80170200, t3 = 0x80170300, t4 = 0x80170400;
    // The third column is what remains of the value after subtracting the entries in front. For t4
    // that is 2^32 + 300 less 50, 50 and 0, which also checks that the high word takes part.
    const struct {
        uint32_t timer;
        uint64_t value;
        uint64_t stored;
    } inserts[] = {{t1, 100, 100}, {t2, 50, 50}, {t3, 100, 50}, {t4, 0x100000000ull + 300, 0x100000000ull + 200}};
    for (const auto& in : inserts) {
        // The caller stores the full delay at +0x10, and the insertion replaces it in place with
        // the relative one. The entry behind is reduced by the same amount: t1 falls from 100 to
        // 50 when t2 arrives and to 0 when t3 does.
        m.write_u64(in.timer + 0x10, in.value);
        m.set_args({in.timer});
        m.call(func_800D7058);
        EXPECT_EQ(m.v0v1(), in.stored);
    }
    // The head closes the table so that the loop checks the ring both ways, including the last
    // timer's link to the head and the head's link back. The head has no value to compare, hence
    // the k < 4 test.
    const uint32_t order[] = {t2, t3, t1, t4, head};
    const uint64_t relative[] = {50, 50, 0, 0x100000000ull + 200};
    uint32_t prev = head;
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(m.read_u32(prev), order[k]) << k;
        EXPECT_EQ(m.read_u32(order[k] + 4), prev) << k;
        if (k < 4) {
            EXPECT_EQ(m.read_u64(order[k] + 0x10), relative[k]) << k;
        }
        prev = order[k];
    }
}

TEST(OsRemnants, TimerServiceNeedsTheCompareRegister) {
    GuestMachine m;
    const uint32_t head = 0x80170000;
    m.write_u32(gg::kTimerListHead, head);
    m.call(func_800D6DE0);
    m.snapshot();
    m.call(func_800D6E6C);  // empty list: nothing at all
    EXPECT_TRUE(m.only_changed({{kSp - 32, kSp + 16}}));
    EXPECT_TRUE(m.callee_saved_preserved());

    expect_unsupported([] {
        GuestMachine g;
        g.write_u32(gg::kTimerListHead, 0x80170000);
        g.call(func_800D6DE0);
        // This is the value field of the timer at 0x80170100. 2^32 is more than any difference of
        // two 32-bit counts, so the timer is still waiting when the service runs and the compare
        // register has to be set.
        g.write_u64(0x80170110, 0x100000000ull);
        g.set_args({0x80170100});
        g.call(func_800D7058);
        g.call(func_800D6E6C);
    }, "osSetCompare", "0x800DB830");
    expect_unsupported([] {
        GuestMachine g;
        // The 64-bit interval is passed in two registers, high word first, so this asks for 100.
        g.set_args({0, 100});
        g.call(func_800D6FE4);
    }, "osSetCompare", "0x800DB830");
}

// ---- video ------------------------------------------------------------------------------------

TEST(OsRemnants, VideoRoutinesStopAtTheirRegisters) {
    GuestMachine m;
    m.write_u32(gg::kViCurrentContext, 0x800EAD20);
    m.call(func_800D7380);
    EXPECT_EQ(m.v0(), 0x800EAD20u);
    expect_unsupported([] {
        GuestMachine g;
        g.write_u32(gg::kTvType, 1);
        g.call(func_800D7240);
    }, "func_800D7240", "0xA4400010");
    expect_unsupported([] {
        GuestMachine g;
        g.write_u32(gg::kViNextContext, 0x800EAD50);
        // This word is +8 of the context at 0x800EAD50. Both video routines report the same
        // register, so the symbol tells which one stopped.
        g.write_u32(0x800EAD58, 0x800EAEC0);
        g.call(func_800D7390);
    }, "func_800D7390", "0xA4400010");
}

// ---- thread lists, events, interrupt mask -----------------------------------------------------

namespace {

// Lays out thread lists in guest memory. A thread record has its next link at +0, priority at +4,
// the list it is in at +8, the active-list link at +0x0C and a 16-bit state at +0x10. Lists end at
// a sentinel whose priority of -1 is below that of the threads used here, so an insertion by
// priority stops there at the latest.
struct Threads {
    static constexpr uint32_t kHead = 0x80110000;
    static constexpr uint32_t kSentinel = 0x80110F00;
    GuestMachine m;
    Threads() {
        m.write_u32(kSentinel + 4, 0xFFFFFFFF);  // priority -1, next 0
        m.write_u32(kHead, kSentinel);
    }
    // Records are 0x40 apart, so index 3 is at 0x801101C0, the address that the self-destruction
    // cases use directly. Links and state are left for the test to fill in.
    uint32_t thread(int k, int32_t priority) {
        const uint32_t t = 0x80110100 + 0x40 * k;
        m.write_u32(t + 4, static_cast<uint32_t>(priority));
        return t;
    }
    void enqueue(uint32_t head, uint32_t t) {
        m.set_args({head, t});
        m.call(func_800D7E2C);
    }
    // The walk stops at a zero link, so the sentinel, whose next is 0, is part of the result. A
    // ring would not end.
    std::vector<uint32_t> list(uint32_t head) const {
        std::vector<uint32_t> out;
        for (uint32_t t = m.read_u32(head); t != 0; t = m.read_u32(t)) out.push_back(t);
        return out;
    }
};

}  // namespace

TEST(OsRemnants, ThreadListsByPriority) {
    Threads s;
    const uint32_t a = s.thread(0, 10), b = s.thread(1, 20), c = s.thread(2, 10), d = s.thread(3, 5);
    // a and c share priority 10; the later one goes behind, which keeps equal priorities in order
    // of arrival.
    for (uint32_t t : {a, b, c, d}) s.enqueue(Threads::kHead, t);
    EXPECT_EQ(s.list(Threads::kHead), (std::vector<uint32_t>{b, a, c, d, Threads::kSentinel}));
    // Queuing also records the address of the list head in the thread, so a routine given just the
    // thread can find the list to unlink it from.
    EXPECT_EQ(s.m.read_u32(c + 8), Threads::kHead);

    s.m.set_args({Threads::kHead, c});
    s.m.call(func_800D6DA0);
    EXPECT_EQ(s.list(Threads::kHead), (std::vector<uint32_t>{b, a, d, Threads::kSentinel}));
    s.m.snapshot();
    s.m.set_args({Threads::kHead, c});  // not in the list any more
    s.m.call(func_800D6DA0);
    // The empty range list means that not even the stack may be written.
    EXPECT_TRUE(s.m.only_changed({}));

    s.m.set_args({Threads::kHead});
    // Takes the front thread off the list, which is the one of highest priority, and returns it.
    s.m.call(func_800D7E74);
    EXPECT_EQ(s.m.v0(), b);
    EXPECT_EQ(s.list(Threads::kHead), (std::vector<uint32_t>{a, d, Threads::kSentinel}));
}

TEST(OsRemnants, DiskEventPost) {
    Threads s;
    GuestMachine& m = s.m;
    const uint32_t queue = 0x80120000, array = 0x80120100, event = 0x801627E0;
    const uint32_t waiter = s.thread(0, 7);
    m.write_u32(waiter, Threads::kSentinel);
    m.write_u32(queue, waiter);  // one receiver waiting
    // The queue record holds the waiting receivers at +0, the message count at +8, the first slot
    // at +12, the capacity at +16 and the message array at +20.
    m.write_u32(queue + 8, 1);
    m.write_u32(queue + 12, 2);
    m.write_u32(queue + 16, 4);
    m.write_u32(queue + 20, array);
    m.write_u32(event, queue);
    m.write_u32(event + 4, 0xABCD);
    // The run queue needs its sentinel, because the woken thread is inserted there by priority.
    m.write_u32(gg::kRunQueue, Threads::kSentinel);
    m.call(func_800DBFCC);
    EXPECT_EQ(m.read_u32(array + 12), 0xABCDu);  // slot (2 + 1) % 4
    EXPECT_EQ(m.read_u32(queue + 8), 2u);
    EXPECT_EQ(m.read_u32(queue), Threads::kSentinel);
    EXPECT_EQ(s.list(gg::kRunQueue), (std::vector<uint32_t>{waiter, Threads::kSentinel}));
    EXPECT_EQ(m.read_u32(waiter + 8), gg::kRunQueue);

    m.write_u32(queue, Threads::kSentinel);  // nobody waiting: only the message is stored
    m.write_u32(event + 4, 0x1111);
    m.call(func_800DBFCC);
    // The slot wraps around: (2 + 2) % 4 is 0.
    EXPECT_EQ(m.read_u32(array + 0), 0x1111u);
    EXPECT_EQ(m.read_u32(queue + 8), 3u);
    // Takes the last free slot, so the count reaches 4 before the snapshot.
    m.call(func_800DBFCC);
    m.snapshot();
    m.call(func_800DBFCC);  // full: the message is lost
    EXPECT_TRUE(m.only_changed({{kSp - 32, kSp + 16}}));
    // An event without a queue is ignored: the call leaves nothing but stack writes behind.
    m.write_u32(event, 0);
    m.snapshot();
    m.call(func_800DBFCC);
    EXPECT_TRUE(m.only_changed({{kSp - 32, kSp + 16}}));
}

TEST(OsRemnants, GlobalInterruptMask) {
    GuestMachine m;
    m.write_u32(gg::kGlobalInterruptMask, 0xFFFFFFFF);
    m.set_args({0xFFFFFFFF});
    m.call(func_800DC1F0);
    // Bits 0x401 survive a request to clear all 32 bits. Setting 0x00300010 afterwards therefore
    // gives 0x00300411.
    EXPECT_EQ(m.read_u32(gg::kGlobalInterruptMask), 0x401u);
    m.set_args({0x00300010});
    m.call(func_800DC2F0);
    EXPECT_EQ(m.read_u32(gg::kGlobalInterruptMask), 0x00300411u);
}

TEST(OsRemnants, DestroyThread) {
    Threads s;
    GuestMachine& m = s.m;
    const uint32_t a = s.thread(0, 10), b = s.thread(1, 9), c = s.thread(2, 8), running = s.thread(3, 1);
    for (uint32_t t : {a, b, c}) s.enqueue(Threads::kHead, t);
    // Active list a -> b -> c through +0x0C.
    m.write_u32(gg::kActiveThreadList, a);
    m.write_u32(a + 0x0C, b);
    m.write_u32(b + 0x0C, c);
    m.write_u32(gg::kRunningThread, running);
    // State 2 instead of 1 marks b as not stopped, so the routine takes it out of the list
    // recorded at b + 8 as well as out of the active list.
    m.write_u16(b + 0x10, 2);
    m.set_args({b});
    m.call(func_800DC0C0);
    EXPECT_EQ(s.list(Threads::kHead), (std::vector<uint32_t>{a, c, Threads::kSentinel}));
    EXPECT_EQ(m.read_u32(a + 0x0C), c);

    m.write_u16(a + 0x10, 1);  // stopped: stays in its queue, leaves the active list
    m.set_args({a});
    m.call(func_800DC0C0);
    EXPECT_EQ(s.list(Threads::kHead), (std::vector<uint32_t>{a, c, Threads::kSentinel}));
    // a was the first active thread, so the list head itself has to move on to c; there is no
    // earlier record whose link could be changed.
    EXPECT_EQ(m.read_u32(gg::kActiveThreadList), c);

    // Zero and the running thread's own address both mean self-destruction. Control then goes to
    // the resume point instead of back to the caller.
    for (uint32_t arg : {0u, 0x801101C0u}) {
        expect_unsupported([arg] {
            Threads t;
            t.m.write_u32(gg::kRunningThread, 0x801101C0);
            t.m.write_u32(gg::kActiveThreadList, 0x801101C0);
            t.m.write_u16(0x801101C0 + 0x10, 4);
            t.m.write_u32(0x801101C0 + 8, Threads::kHead);
            t.m.set_args({arg});
            t.m.call(func_800DC0C0);
        }, "exception_resume", "0x800D7E84");
    }
    expect_unsupported([] {
        GuestMachine g;
        g.write_u32(gg::kRunningThread, 0x80110100);
        g.call(func_800DC340);
    }, "exception_dispatch", "0x800D7D2C");
}

// The active list ends at the priority -1 sentinel, whose +0x0C is not a link (in the game's
// data it is the active-list head word itself); a thread that is not on the list leaves it
// unchanged and the routine returns.
TEST(OsRemnants, DestroyThreadNotOnTheActiveList) {
    // A wrong walk would loop instead of failing, so it runs in a child that the alarm can end;
    // the parent then sees no normal exit.
    const auto r = run_in_child([] {
        alarm(5);  // a walk that runs round the list ends the child by signal
        Threads s;
        GuestMachine& m = s.m;
        const uint32_t a = s.thread(0, 10), b = s.thread(1, 9), stray = s.thread(2, 8);
        m.write_u32(gg::kActiveThreadList, a);
        m.write_u32(a + 0x0C, b);
        m.write_u32(b + 0x0C, Threads::kSentinel);
        // Following this word would lead from the sentinel back to a and make the walk endless.
        m.write_u32(Threads::kSentinel + 0x0C, a);
        m.write_u32(gg::kRunningThread, s.thread(3, 1));
        m.write_u16(stray + 0x10, 1);  // stopped: no queue to leave
        m.set_args({stray});
        m.snapshot();
        m.call(func_800DC0C0);
        // A failed expectation in the child would not reach the parent, so the outcome travels as
        // an exit code.
        if (!m.only_changed({{kSp - 32, kSp + 16}})) std::_Exit(2);
    });
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// ---- request blocks and devices -----------------------------------------------------------------

TEST(OsRemnants, EepromAndControllerRequestBlocks) {
    GuestMachine m;
    const uint32_t b = gg::kEepromRequestBlock;
    m.write_bytes(0x80100000, {1, 2, 3, 4, 5, 6, 7, 8});
    // Of the block number 0x105, the low byte 5 reaches the request.
    m.set_args({0x105, 0x80100000});
    m.call(func_800D24E0);
    std::vector<uint8_t> want;
    // Unused words of this block are 00 00 00 FF, so the expected block starts from that
    // background and the 17 request bytes are laid over it.
    for (int w = 0; w < 16; ++w) want.insert(want.end(), {0, 0, 0, 0xFF});
    // Four zero bytes pass over the controller channels. Next come the sizes, 10 bytes to send and
    // 1 to receive, then command 5, block 5, the 8 data bytes and the end mark. The 10 bytes are
    // command, block and data together.
    const std::vector<uint8_t> request = {0, 0, 0, 0, 10, 1, 5, 5, 1, 2, 3, 4, 5, 6, 7, 8, 0xFE};
    std::copy(request.begin(), request.end(), want.begin());
    want[60] = want[61] = want[62] = 0;
    want[63] = 1;
    EXPECT_EQ(block_bytes(m, b), want);

    m.set_args({7});
    m.call(func_800D2A00);
    // The read sends 2 bytes, command 4 and block 7, and leaves 8 zero bytes for the reply. It is
    // 17 bytes long like the write, so it covers the earlier request in full.
    const std::vector<uint8_t> read_request = {0, 0, 0, 0, 2, 8, 4, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE};
    std::copy(read_request.begin(), read_request.end(), want.begin());
    EXPECT_EQ(block_bytes(m, b), want);

    m.write_u8(gg::kControllerCount, 2);
    // Unlike the EEPROM block, the rest of this one must be zero, which the 0x33 filling makes
    // visible.
    m.fill(gg::kControllerRequestBlock, 64, 0x33);
    m.call(func_800D2C7C);
    std::vector<uint8_t> pads(64, 0);
    const std::vector<uint8_t> two = {0xFF, 1, 4, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 4, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    std::copy(two.begin(), two.end(), pads.begin());
    pads[63] = 1;
    EXPECT_EQ(block_bytes(m, gg::kControllerRequestBlock), pads);
}

TEST(OsRemnants, DeviceRoutinesNeverTouchTheirRegisters) {
    // The symbol names the routine that reaches the register, which may be a callee: func_800D8380
    // ends inside func_800D8410, and four other cases end inside func_800DC1C0.
    struct Case {
        recomp_func_t fn;
        std::vector<uint32_t> args;
        const char* symbol;
        const char* address;
    } cases[] = {
        {func_800D8010, {}, "func_800D8010", "0xA4040010"},
        {func_800D8330, {1}, "func_800D8330", "0xA4040010"},
        {func_800D8340, {0x1000}, "func_800D8340", "0xA4040010"},
        {func_800D8410, {}, "func_800D8410", "0xA4040010"},
        {func_800D8380, {0, 0, 0x80100000, 64}, "func_800D8410", "0xA4040010"},
        {func_800D8440, {}, "func_800D8440", "0xA410000C"},
        {func_800DC1C0, {}, "func_800DC1C0", "0xA4800018"},
        {func_800D84A0, {0x1FC007C0, 0x80100000}, "func_800DC1C0", "0xA4800018"},
        {func_800D84F0, {0x1FC007C0, 5}, "func_800DC1C0", "0xA4800018"},
        {func_800D9130, {1, 0x80163A40}, "func_800DC1C0", "0xA4800018"},
        {func_800D25EC, {0x80100000, 0x80100100}, "func_800DC1C0", "0xA4800018"},
        {func_800D88D0, {0, 0, 0x80100000, 64}, "func_800D88D0", "0xA4600010"},
        {func_800D89B0, {0x80163B70, 0, 0, 0x80100000}, "func_800D89B0", "0xA4600010"},
        {func_800DC250, {0x80163B70, 0, 5}, "func_800DC250", "0xA4600010"},
        {func_800DC2A0, {0x80163B70, 0, 0x80100000}, "func_800DC2A0", "0xA4600010"},
        {func_800DBEE4, {}, "func_800DBEE4", "0xA4600010"},
        {func_800D8710, {}, "func_800D8710", "0xA4600024"},
    };
    for (const auto& c : cases) {
        expect_unsupported([&c] {
            GuestMachine g;
            g.set_args({});
            // The number of arguments varies per case, which a braced list for set_args cannot
            // express, so they go one by one into a0 and the registers after it.
            for (size_t k = 0; k < c.args.size(); ++k) g.set_gpr(reg::a0 + static_cast<int>(k), c.args[k]);
            g.write_u32(gg::kDiskHandleAddress, gg::kDiskHandle);
            g.call(c.fn);
        }, c.symbol, c.address);
    }
}

TEST(OsRemnants, DiskInterruptFragment) {
    // The record at t1 +0x20 still holds work: error code 24 at t1 +0x18, then the acknowledge,
    // which needs the parallel status register.
    expect_unsupported([] {
        // The fragment takes over the registers and stack frame of the code around it: t1 is its
        // base, and its locals are read relative to sp.
        GuestMachine g;
        g.set_gpr(reg::t1, 0x80100000);
        g.write_u32(0x80100020, 0x80100100);
        g.write_u32(0x8010010C, 1);
        g.call(func_800DBDBC);
    }, "func_800DBEE4", "0xA4600010");

    // Nothing pending, bit 30 clear and the counter past 84: the event is posted, the counter
    // grows and nothing more happens.
    GuestMachine m;
    m.set_gpr(reg::t1, 0x80100000);
    m.write_u32(0x80100020, 0x80100100);
    const uint32_t sp = GuestMachine::kDefaultStack;
    // These stack slots hold pointers that the surrounding routine would have stored. The 0x77
    // behind the first of them must be cleared.
    m.write_u32(sp + 0x24, 0x80100200);
    m.write_u32(0x80100200, 0x77);
    m.write_u32(sp + 0x2C, 0x80100300);
    m.write_u32(sp + 0x30, 0x80100400);
    // The counter is at +8 of the record whose address is at sp + 0x30.
    m.write_u32(0x80100408, 90);
    m.write_u32(sp + 0x3C, 0);
    m.call(func_800DBDBC);
    EXPECT_EQ(m.v0(), 1u);
    EXPECT_EQ(m.read_u32(0x80100200), 0u);
    EXPECT_EQ(m.read_u32(0x80100408), 91u);
    EXPECT_EQ(m.read_u32(0x80100300), 0u);
    // The fragment releases a 64-byte frame that it did not set up, so sp ends above its start
    // value.
    EXPECT_EQ(m.gpr(reg::sp), sx32(sp + 64));
}

// Outside a game thread the runtime holds sent messages until the next receive drains them.
TEST(OsRemnants, AccessQueuesHandOutOneToken) {
    const auto r = run_in_child([] {
        GuestMachine g;
        g.call(func_800D8810);
        // The exit codes tell which step failed. The queue at 0x80163C78 has room for one message,
        // stored at 0x80163C70. Its count is not checked yet, since the first token is still held
        // by the runtime.
        if (g.read_u32(0x800EADB0) != 1 || g.read_u32(0x80163C78 + 16) != 1 || g.read_u32(0x80163C78 + 20) != 0x80163C70) std::_Exit(2);
        g.call(func_800D8860);  // takes the token
        if (g.read_u32(0x80163C78 + 8) != 0) std::_Exit(3);
        g.call(func_800D88A4);  // gives it back
        g.call(func_800D90C0);  // parallel queue created on first use; its token taken at once
        if (g.read_u32(0x800EADC0) != 1 || g.read_u32(0x80163C98 + 8) != 0) std::_Exit(5);
        // The token returned by func_800D88A4 arrives with the receive inside func_800D90C0, on
        // the other queue, so this count can be checked after that call but not before it.
        if (g.read_u32(0x80163C78 + 8) != 1) std::_Exit(4);  // the serial token is back
        g.call(func_800D9104);
        // This receive likewise delivers the parallel token before it takes the serial one, which
        // leaves counts of 1 and 0.
        g.call(func_800D8860);
        if (g.read_u32(0x80163C98 + 8) != 1 || g.read_u32(0x80163C78 + 8) != 0) std::_Exit(6);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}
