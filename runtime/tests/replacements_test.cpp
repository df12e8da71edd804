// The replaced console calls for the cartridge, the EEPROM, tasks, controllers and the audio
// interface, on a fresh guest image. Paths that end the process run in a forked child.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "generated/testing/guest_machine.h"
#include "common/data_folder.h"
#include "runtime/callbacks.h"
#include "runtime/guest_memory.h"
#include "runtime/message_queue.h"
#include "runtime/os_shims.h"
#include "runtime/rdram.h"
#include "runtime/replacements_audio.h"
#include "runtime/replacements_cartridge_eeprom.h"
#include "runtime/replacements_tasks_threads.h"
#include "runtime/tests/scenario.h"
#include "runtime/threads.h"
#include "runtime/testing/child_process.h"
#include "vantorelium/guest_functions.h"

namespace vantorelium {
namespace {

using testkit::GuestMachine;
using testkit::run_in_child;
using testkit::run_program;
using testkit::split_lines;

constexpr uint64_t kRomSize = 0x800000;

// An 8 MiB cartridge whose byte at offset o is a simple function of o.
const std::vector<uint8_t>& cartridge() {
    // Built once on first use and kept until the process ends, so the pointer handed to the ROM
    // view stays valid for later tests and for forked children.
    static const std::vector<uint8_t> rom = [] {
        std::vector<uint8_t> bytes(kRomSize);
        for (uint64_t o = 0; o < kRomSize; ++o) {
            // Multiplying by 7 makes neighbouring bytes differ, and the shifted term changes every
            // 512 bytes, so a copy taken from the wrong place shows up. At o = 0x1003 the product
            // is 0x7015 and the shift gives 8, so the byte is 0x1D.
            bytes[o] = static_cast<uint8_t>((o * 7) ^ (o >> 9));
        }
        return bytes;
    }();
    return rom;
}

void use_cartridge() { set_rom_view(ConstByteSpan{cartridge().data(), cartridge().size()}); }

// Builds the whole line that a fatal stop writes to stderr, newline included, so tests can compare
// the child's output exactly. The address field doesn't always hold an address: some calls report
// the refused value there, so a frequency of 7999 appears as 0x00001F3F.
std::string fatal_line(const char* symbol, uint32_t address, uint32_t callsite, const char* phase) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"event\":\"fatal_unsupported\",\"symbol\":\"%s\",\"address\":\"0x%08X\",\"callsite\":\"0x%08X\","
                  "\"phase\":\"%s\"}\n",
                  symbol, address, callsite, phase);
    return text;
}

// ---- EEPROM ---------------------------------------------------------------------------------

class MemoryStore : public EepromStore {
public:
    // What the test sees of a store. It is kept apart because load_eeprom_image takes ownership of
    // the MemoryStore itself; the test can still read the saved bytes and the store count here, or
    // switch on a failure. It must outlive each store that refers to it.
    struct Shared {
        std::array<uint8_t, kEepromSize> saved{};
        int stores = 0;
        bool fail_load = false;
        bool fail_store = false;
    };
    explicit MemoryStore(Shared& shared) : shared_(shared) {}
    bool load(std::span<uint8_t, kEepromSize> destination, std::string& error) override {
        // A failing load sets the error text and leaves the destination untouched.
        if (shared_.fail_load) {
            error = "cannot read the test store";
            return false;
        }
        std::copy(shared_.saved.begin(), shared_.saved.end(), destination.begin());
        return true;
    }
    bool store(std::span<const uint8_t, kEepromSize> image, std::string& error) override {
        if (shared_.fail_store) {
            error = "cannot write the test store";
            return false;
        }
        std::copy(image.begin(), image.end(), shared_.saved.begin());
        // Counts successful stores only, which lets a test tell a write that reached the store
        // from one that stayed in memory.
        ++shared_.stores;
        return true;
    }

private:
    Shared& shared_;
};

class Eeprom : public ::testing::Test {
protected:
    // The EEPROM image and its store are held outside the fixture, so they are reset on both sides
    // of a test. The second reset runs while the fixture's shared member still exists.
    void SetUp() override { reset_eeprom_for_tests(); }
    void TearDown() override { reset_eeprom_for_tests(); }

    // Passes the block number in a1 as a full 64-bit register, so a case can set the upper half
    // too, and the guest buffer address in a2. The result is left in v0 for the caller to check.
    void call(void (*fn)(uint8_t*, recomp_context*), uint64_t block, uint32_t buffer) {
        machine.set_gpr64(reg::a1, static_cast<int64_t>(block));
        machine.set_gpr(reg::a2, buffer);
        machine.call(fn);
    }

    GuestMachine machine;
    MemoryStore::Shared shared;
};

TEST_F(Eeprom, ReadsBlocksOfTheLoadedImageAndRefusesBlock64) {
    for (size_t i = 0; i < kEepromSize; ++i) {
        shared.saved[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    std::string error;
    ASSERT_TRUE(load_eeprom_image(std::make_unique<MemoryStore>(shared), error)) << error;
    machine.call(osEepromProbe_recomp);
    EXPECT_EQ(machine.v0(), 1u);

    // The block number is judged by its low 32 bits: 0xFFFFFFFF00000005 counts as block 5 and
    // reads from byte 5 * 8 = 40. Block 63 is the last one, at byte 504. 64 and 0xFFFFFFFF are
    // refused with v0 = 0xFFFFFFFF, and their first_byte is not used.
    const struct {
        uint64_t a1;
        uint32_t expected_v0;
        size_t first_byte;  // of the image, when read
    } cases[] = {
        {0, 0, 0}, {63, 0, 504}, {0xFFFFFFFF00000005ull, 0, 40}, {64, 0xFFFFFFFFu, 0}, {0xFFFFFFFFull, 0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) {
        // Refilled before each case, so a refused read can be shown to leave all eight bytes of
        // the buffer alone.
        for (uint32_t j = 0; j < 8; ++j) {
            machine.write_u8(0x80200000 + j, 0xEE);
        }
        call(osEepromRead_recomp, c.a1, 0x80200000);
        EXPECT_EQ(machine.v0(), c.expected_v0) << c.a1;
        for (uint32_t j = 0; j < 8; ++j) {
            const uint8_t want = c.expected_v0 == 0 ? shared.saved[c.first_byte + j] : 0xEE;
            EXPECT_EQ(machine.read_u8(0x80200000 + j), want) << c.a1 << " byte " << j;
        }
    }
}

TEST_F(Eeprom, WritesPersistTheWholeImageThroughTheStore) {
    // Before any store is loaded a write lives in memory only.
    for (uint32_t j = 0; j < 8; ++j) {
        machine.write_u8(0x80200000 + j, static_cast<uint8_t>(0xA0 + j));
    }
    call(osEepromWrite_recomp, 2, 0x80200000);
    EXPECT_EQ(machine.v0(), 0u);
    // Block 2 starts at byte 2 * 8 = 16 of the image.
    EXPECT_EQ(eeprom_image_snapshot()[16], 0xA0);
    EXPECT_EQ(shared.stores, 0);

    std::string error;
    ASSERT_TRUE(load_eeprom_image(std::make_unique<MemoryStore>(shared), error));
    EXPECT_EQ(eeprom_image_snapshot()[16], 0);  // the loaded image replaces it
    call(osEepromWrite_recomp, 63, 0x80200000);
    EXPECT_EQ(machine.v0(), 0u);
    // One block written means one store call, and that call carries the whole image. Block 63
    // covers bytes 504 to 511, which now hold 0xA0 to 0xA7.
    EXPECT_EQ(shared.stores, 1);
    EXPECT_EQ(shared.saved[504], 0xA0);
    EXPECT_EQ(shared.saved[511], 0xA7);

    call(osEepromWrite_recomp, 64, 0x80200000);
    EXPECT_EQ(machine.v0(), 0xFFFFFFFFu);
    // The refused block must not reach the store, so the count stays at 1.
    EXPECT_EQ(shared.stores, 1);

    // A store that cannot load keeps the image and the store already held.
    MemoryStore::Shared broken;
    broken.fail_load = true;
    EXPECT_FALSE(load_eeprom_image(std::make_unique<MemoryStore>(broken), error));
    EXPECT_EQ(error, "cannot read the test store");
    EXPECT_EQ(eeprom_image_snapshot()[504], 0xA0);
    // The count going from 1 to 2 shows that writes still go to the earlier store after the failed
    // load.
    call(osEepromWrite_recomp, 0, 0x80200000);
    EXPECT_EQ(shared.stores, 2);
}

TEST_F(Eeprom, AFailedStoreEndsTheProcess) {
    // The fork works on a copy of the fixture, so setting fail_store and loading the store here
    // don't affect the parent. Loading must come before the write, because without a store the
    // write would stay in memory and succeed.
    const auto result = run_in_child([&] {
        shared.fail_store = true;
        std::string error;
        load_eeprom_image(std::make_unique<MemoryStore>(shared), error);
        call(osEepromWrite_recomp, 1, 0x80200000);
    });
    ASSERT_TRUE(result.exited);
    // Exit status 71 goes with the fatal line in each of these refusal tests.
    EXPECT_EQ(result.exit_code, 71);
    EXPECT_EQ(result.err, fatal_line("eeprom_persist_failed", 0x800D2330, 0, "eeprom-write"));
}

// ---- cartridge ------------------------------------------------------------------------------

struct DmaArgs {
    // Direction 0 copies from the cartridge into guest memory; 1 asks for the opposite and is
    // refused.
    uint32_t direction = 0;
    uint32_t offset = 0;
    uint32_t destination = 0;
    uint32_t count = 0;
    // The cases leave this out of their initialisers, so each request posts to the same queue
    // address.
    uint32_t queue = 0x80300000;
};

// Lays out the call as the MIPS o32 convention does: four arguments in a0 to a3, the rest on the
// stack from offset 16, after the area reserved for the register arguments. The direction travels
// in a2 and the cartridge offset in a3.
void start_dma(GuestMachine& m, const DmaArgs& d) {
    m.set_args({0x80310000, 0, d.direction, d.offset});
    m.set_stack_word(16, d.destination);
    m.set_stack_word(20, d.count);
    m.set_stack_word(24, d.queue);
    m.call(osPiStartDma_recomp);
}

TEST(CartridgeDma, CopiesInGuestByteOrderAndPostsCompletion) {
    use_cartridge();
    GuestMachine m;
    const struct {
        uint32_t offset;
        uint32_t destination;
        uint32_t count;
    } cases[] = {
        {0x1003, 0x80200001, 37},               // unaligned on both sides
        {0x7FFFF0, 0x80210000, 16},             // ends exactly at the end of the cartridge
        {0x1000, 0x807FFFF8, 8},                // ends exactly at guest 0x80800000
        {0x3000, 0x80230000, 0},                // nothing to copy, still completed
    };
    for (const auto& c : cases) {
        // Messages posted from outside the guest are counted for the whole process, so the test
        // compares against the count just before the call instead of expecting an absolute number.
        const size_t pending = external_messages_pending();
        // A marker at the first destination byte. In the zero-count case it must survive. The mask
        // keeps the offset within 8 MiB and the segment base is put back, so 0x807FFFF8 becomes
        // 0x7FFFF8 and then 0x807FFFF8 again.
        m.write_u8((c.destination & 0x7FFFFF) | 0x80000000u, 0x5A);
        start_dma(m, DmaArgs{0, c.offset, c.destination, c.count});
        EXPECT_EQ(m.v0(), 0u);
        for (uint32_t j = 0; j < c.count; ++j) {
            ASSERT_EQ(m.read_u8(0x80000000u + (c.destination & 0x7FFFFF) + j), cartridge()[c.offset + j])
                << std::hex << c.offset << " byte " << j;
        }
        if (c.count == 0) {
            EXPECT_EQ(m.read_u8(0x80230000), 0x5A);
        }
        // The completion is still waiting to be delivered when the call returns, even for an empty
        // copy.
        EXPECT_EQ(external_messages_pending(), pending + 1);
    }
    // The messages are drained while the guest image passed here still exists; m is destroyed when
    // the test ends.
    drain_external_messages(m.rdram());
}

TEST(CartridgeDma, RefusedRequestsEndTheProcess) {
    use_cartridge();
    // Each refusal gives the same line, with a fixed address that doesn't depend on the request.
    const std::string refused = fatal_line("osPiStartDma", 0x800D2E90, 0, "rom-to-rdram-dma");
    // These sit just beyond the accepted cases. Offset 0x7FFFF0 with 16 bytes ends exactly at
    // 0x800000 and is allowed, while 17 bytes is refused. Likewise 8 bytes at 0x807FFFF8 fit and 9
    // do not.
    const DmaArgs cases[] = {
        {1, 0x1000, 0x80200000, 16},       // memory to cartridge
        {0, 0x800000, 0x80200000, 1},      // starts at the end of the cartridge
        {0, 0x7FFFF0, 0x80200000, 17},     // runs past it
        {0, 0x1000, 0x80800000, 4},        // beyond the first 8 MiB
        {0, 0x1000, 0x00200000, 4},        // not a cached-segment address
        {0, 0x1000, 0xA0200000, 4},        // nor is an uncached one
        {0, 0x1000, 0x807FFFF8, 9},        // runs past guest 0x80800000
    };
    for (const DmaArgs& d : cases) {
        // Each case needs its own child, since the refusal ends the process that makes the call.
        const auto result = run_in_child([&] {
            GuestMachine m;
            start_dma(m, d);
        });
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 71) << std::hex << d.offset << " " << d.destination;
        EXPECT_EQ(result.err, refused);
    }
}

TEST(CartridgeRawRead, ReadsTheHeaderWordsBigEndian) {
    use_cartridge();
    GuestMachine m;
    // The first and the last word of a 64-byte window. Bus address 0xFFB000 maps to cartridge
    // offset 0xFFB000 - 0x800000 = 0x7FB000, and 0xFFB03C is the sixteenth word from there.
    for (uint32_t bus : {0xFFB000u, 0xFFB03Cu}) {
        m.set_args({bus, 0x80200010});
        m.call(vantorelium_osPiRawReadIo);
        EXPECT_EQ(m.v0(), 0u);
        const uint8_t* p = cartridge().data() + (bus - 0x800000);
        EXPECT_EQ(m.read_u32(0x80200010),
                  (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
    }

    // The source is refused just past the window, when not a multiple of 4, and far below it;
    // those lines carry a fixed address. A destination that is misaligned or starts at the end of
    // guest memory is reported under another symbol, with the destination itself as the address.
    const struct {
        uint32_t bus;
        uint32_t destination;
        std::string line;
    } refused[] = {
        {0xFFB040, 0x80200010, fatal_line("osPiRawReadIo", 0x800D2050, 0x80029554, "boot-cartridge-pio")},
        {0xFFB002, 0x80200010, fatal_line("osPiRawReadIo", 0x800D2050, 0x80029554, "boot-cartridge-pio")},
        {0x000000, 0x80200010, fatal_line("osPiRawReadIo", 0x800D2050, 0x80029554, "boot-cartridge-pio")},
        {0xFFB000, 0x80200012, fatal_line("osPiRawReadIo_destination", 0x80200012, 0x80029554, "boot-cartridge-pio")},
        {0xFFB000, 0x80800000, fatal_line("osPiRawReadIo_destination", 0x80800000, 0x80029554, "boot-cartridge-pio")},
    };
    for (const auto& c : refused) {
        const auto result = run_in_child([&] {
            GuestMachine child;
            child.set_args({c.bus, c.destination});
            child.call(vantorelium_osPiRawReadIo);
        });
        EXPECT_EQ(result.exit_code, 71) << std::hex << c.bus;
        EXPECT_EQ(result.err, c.line);
    }
}

TEST(CartridgeHandle, IsReturnedAtOnceWhenSetUpAndStopsTheProgramOtherwise) {
    use_cartridge();
    GuestMachine m;
    // A nonzero word 12 bytes into the handle at 0x80163B70 makes the function take the handle as
    // set up and return its address without reading the cartridge.
    m.write_u32(0x80163B7C, 0xB0000000);
    // Taken after the setup write and before the call, so that only what the call writes counts as
    // a change.
    m.snapshot();
    m.call(func_800D8620);
    EXPECT_EQ(m.v0(), 0x80163B70u);
    EXPECT_TRUE(m.callee_saved_preserved());
    // Only its own stack frame (and the caller's argument area) is written.
    EXPECT_TRUE(m.only_changed({{GuestMachine::kDefaultStack - 32, GuestMachine::kDefaultStack + 16}}));

    // A new guest image holds zero in that word, so the function goes on to set the handle up and
    // its raw cartridge read is refused, which ends the child.
    const auto result = run_in_child([] {
        GuestMachine child;
        child.call(func_800D8620);
    });
    EXPECT_EQ(result.exit_code, 71);
    EXPECT_EQ(result.err, fatal_line("osPiRawReadIo", 0x800D2050, 0x80029554, "boot-cartridge-pio"));
}

// ---- tasks, controllers, sound wait ---------------------------------------------------------

TEST(TaskCalls, ReportTheFirstSubmissionsAndYieldsOnly) {
    // Submissions and yields are counted per process. The child keeps its counts out of the parent
    // and has its stdout captured. Since a fork inherits the counts, the parent must not have
    // submitted a task beforehand, or the sequence would not start at 1.
    const auto result = run_in_child([] {
        GuestMachine m;
        // An audio task record: type 2, microcode 0x800DE7D0, data 0x80250000.
        m.write_u32(0x80240000, 2);
        m.write_u32(0x80240010, 0x800DE7D0);
        m.write_u32(0x80240030, 0x80250000);
        // One more than the number of submissions that are reported, so the thirteenth must be
        // counted without printing a line.
        for (int i = 0; i < 13; ++i) {
            m.set_args({0x80240000});
            m.call(osSpTaskStartGo_recomp);
        }
        // Only 60 bytes are left between this address and 0x80800000. The submission still counts,
        // which brings the total to 13 + 1 = 14.
        m.set_args({0x807FFFC4});  // too close to the end to read: submitted without an event
        m.call(osSpTaskStartGo_recomp);
        for (int i = 0; i < 5; ++i) {
            m.call(osSpTaskYield_recomp);
            // A nonzero value is put in v0 first, so a call that forgot to write its result would
            // be caught.
            m.set_gpr(reg::v0, 7);
            m.call(osSpTaskYielded_recomp);
            if (m.v0() != 0) {
                // A status of its own, which makes the parent's check for exit code 0 fail.
                std::_Exit(3);
            }
        }
        std::printf("submitted %u\n", rsp_submit_count());
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto lines = split_lines(result.out);
    // Twelve submission lines, then four yields with two lines each from the five that were made,
    // then the printed total.
    ASSERT_EQ(lines.size(), 12u + 8u + 1u) << result.out;
    EXPECT_EQ(lines[0],
              "{\"event\":\"rsp_task_submit\",\"run_id\":\"" + run_id() + "\",\"sequence\":1,\"type\":2,"
              "\"descriptor\":\"0x80240000\",\"ucode\":\"0x800DE7D0\",\"data\":\"0x80250000\"}");
    EXPECT_NE(lines[11].find("\"sequence\":12,"), std::string::npos);
    EXPECT_EQ(lines[12], "{\"event\":\"rsp_task_yield_ignored\",\"run_id\":\"" + run_id() + "\",\"sequence\":1}");
    EXPECT_EQ(lines[13],
              "{\"event\":\"rsp_task_yielded_check\",\"run_id\":\"" + run_id() + "\",\"sequence\":1,\"yielded\":false}");
    // Yield lines come in pairs from index 12, so the check for the fourth yield is at 12 + 2 * 3
    // + 1 = 19.
    EXPECT_EQ(lines[19],
              "{\"event\":\"rsp_task_yielded_check\",\"run_id\":\"" + run_id() + "\",\"sequence\":4,\"yielded\":false}");
    EXPECT_EQ(lines[20], "submitted 14");
}

TEST(ControllerCalls, CopyPresentPadsAndKeepAbsentOnes) {
    const auto result = run_in_child([] {
        InputCallbacks input;
        // Only port 0 has a pad. Returning false for the others must leave their records in the
        // guest buffer as they were.
        input.read_pad = [](int port, uint16_t* buttons, float* x, float* y) {
            if (port != 0) {
                return false;
            }
            *buttons = 0x9001;
            *x = 1.0f;
            *y = 0.0f;
            return true;
        };
        input.describe_device = [](int port) -> uint64_t { return port == 0 ? 1 : 0; };
        // Set inside the child, so the callbacks don't remain for later tests in the parent.
        set_input_callbacks(input);
        GuestMachine m;
        // Before the controllers are initialised nothing is read.
        for (uint32_t a = 0x80200000; a < 0x80200018; ++a) {
            m.write_u8(a, 0x77);
        }
        m.set_args({0x80200000});
        m.call(osContGetReadData_recomp);
        // The markers at the start of pad 0 and in its fifth byte must survive, as the read comes
        // before osContInit.
        if (m.read_u8(0x80200000) != 0x77 || m.read_u8(0x80200004) != 0x77) {
            std::_Exit(2);
        }
        // The second argument is where the presence pattern goes, one byte at an odd address. With
        // only port 0 connected, bit 0 is set and the pattern reads 1.
        m.set_args({0x80300000, 0x80310003, 0x80320000});
        m.call(osContInit_recomp);
        std::printf("init %u pattern %u\n", m.v0(), m.read_u8(0x80310003));
        m.set_args({0x80200000});
        m.call(osContGetReadData_recomp);
        std::printf("p0 %04X %d %d %u\n", m.read_u16(0x80200000), static_cast<int8_t>(m.read_u8(0x80200002)),
                    static_cast<int8_t>(m.read_u8(0x80200003)), m.read_u8(0x80200004));
        // Records are 6 bytes apart, so pad 1 starts at 0x80200006. Its bytes must keep the 0x77
        // marker because that port has no pad.
        std::printf("p1 %02X %02X %02X\n", m.read_u8(0x80200006), m.read_u8(0x80200008), m.read_u8(0x8020000A));
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // A stick value of 1.0 arrives as 82 in the signed byte at offset 2, and 0.0 as 0. The buttons
    // 0x9001 pass through unchanged.
    EXPECT_EQ(result.out, "init 0 pattern 1\np0 9001 82 0 0\np1 77 77 77\n");
}

TEST(SoundRequestWait, StoresTheCountdownAndReturnsWhenNothingIsLeft) {
    GuestMachine m;
    // As signed 16-bit values these are 0, -1 and -32768. None is positive, so the hook returns at
    // once. There is no other guest thread here to count down, so a wait would never end.
    for (uint32_t a0 : {0u, 0xFFFFFFFFu, 0xFFFF8000u}) {
        m.set_args({a0});
        m.call(vantorelium_sound_request_wait_hook);
        EXPECT_EQ(m.read_u16(kSoundRequestCountdown), static_cast<uint16_t>(a0));
    }
}

// The game's music thread waits in the hook while its per-retrace tick, a higher-priority guest
// thread woken by host retrace messages, counts the countdown down; the hook returns only once
// the countdown has reached 0, and it gives the tick the chance to run while it waits.
TEST(SoundRequestWait, WaitsUntilAnotherGuestThreadHasCountedDown) {
    const auto result = testkit::run_scenario([](uint8_t* rdram) {
        constexpr uint32_t kRetraceQueue = 0x80210000;
        osCreateMesgQueue(rdram, kRetraceQueue, 0x80220000, 4);
        // A host thread standing in for the VI thread: one retrace message every millisecond.
        static std::atomic<bool> stop{false};
        // The flag is static because the host thread is detached and because the guest entries are
        // lambdas without captures; both can reach it without holding a reference to a local.
        std::thread([] {
            while (!stop.load()) {
                post_external_message(kRetraceQueue, 0, false, EventKind::VI);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).detach();
        testkit::boot_threads(
            rdram,
            {{1, 20,
              [](uint8_t* rdram, recomp_context*) {
                  for (;;) {
                      // Blocks until the next retrace message, which is what lets the
                      // lower-priority thread run between ticks.
                      osRecvMesg(rdram, kRetraceQueue, 0, 1);
                      const int64_t countdown = guest_addr(kSoundRequestCountdown);
                      const int16_t value = static_cast<int16_t>(mem_read_u16(rdram, countdown));
                      // Read as signed and lowered only while positive, so the countdown stops at
                      // 0 instead of wrapping to 0xFFFF. Retraces that come before the hook stores
                      // its value, or after it has run out, print nothing.
                      if (value > 0) {
                          mem_write_u16(rdram, countdown, static_cast<uint16_t>(value - 1));
                          testkit::trace("tick " + std::to_string(value - 1));
                      }
                  }
              }},
             {2, 10,
              [](uint8_t* rdram, recomp_context* ctx) {
                  // Starting from 3, the tick thread traces 2, 1 and 0 before the hook may return.
                  ctx->gpr[reg::a0] = 3;
                  vantorelium_sound_request_wait_hook(rdram, ctx);
                  testkit::trace("returned at " +
                                 std::to_string(static_cast<int16_t>(
                                     mem_read_u16(rdram, guest_addr(kSoundRequestCountdown)))));
                  // The host thread is told to stop before the scenario is declared finished, and
                  // this thread then parks instead of returning from its entry.
                  stop.store(true);
                  testkit::scenario_done();
                  testkit::park_forever();
              }}},
            false);
    });
    ASSERT_CLEAN_EXIT(result);
    EXPECT_EQ(result.out, "tick 2\ntick 1\ntick 0\nreturned at 0\n");
}

// ---- audio interface ------------------------------------------------------------------------

struct FakeQueue {
    // The state is static because the callbacks capture nothing. It lasts from one test to the
    // next within a process, so a test that depends on one of these values sets it or relies on
    // the default here.
    static inline bool full = false;
    static inline int32_t timeout = 16;
    static inline size_t head = 0;
    static inline std::vector<uint32_t> submitted;
    static void install() {
        AudioFifoQueries q;
        q.head_bytes = [] { return head; };
        q.fifo_full = [] { return full; };
        q.drain_timeout_ms = [] { return timeout; };
        set_audio_fifo_queries(q);
        AudioCallbacks audio;
        // Records the sample count of each accepted buffer without touching the samples.
        audio.submit_samples = [](int16_t*, uint32_t count) { submitted.push_back(count); };
        audio.buffered_frames = [] { return size_t{400}; };  // 1600 bytes
        set_audio_callbacks(audio);
    }
};

TEST(AudioInterface, FrequencyLimits) {
    GuestMachine m;
    // Both limits are inclusive: 8000 and 96000 are accepted, returned and kept as the current
    // frequency, while the values one step outside are refused further down.
    for (uint32_t hz : {8000u, 96000u, 44100u}) {
        m.set_args({hz});
        m.call(osAiSetFrequency_recomp);
        EXPECT_EQ(m.v0(), hz);
        EXPECT_EQ(ai_shim_frequency(), hz);
    }
    for (uint32_t hz : {7999u, 96001u, 0u}) {
        const auto result = run_in_child([&] {
            GuestMachine child;
            child.set_args({hz});
            child.call(osAiSetFrequency_recomp);
        });
        EXPECT_EQ(result.exit_code, 71);
        EXPECT_EQ(result.err, fatal_line("osAiSetFrequency", hz, 0, "linux-audio-frequency"));
    }
}

TEST(AudioInterface, LengthIsCappedByTheGamesFrameSize) {
    FakeQueue::install();
    GuestMachine m;
    m.set_args({48000});
    m.call(osAiSetFrequency_recomp);  // 800 bytes of the device queue count as playing
    // The counter runs for the whole process, so the checks use the difference from here.
    const uint64_t caps = audio_interface_counters().length_caps;

    m.call(osAiGetLength_recomp);
    EXPECT_EQ(m.gpr(reg::v0), 800);  // no frame size known: no cap
    // With 100 base frames the cap is 784, which is below the 800 bytes on the queue, so the
    // length is cut and counted.
    m.write_u32(kGuestAudioBaseFrames, 100);
    m.call(osAiGetLength_recomp);
    EXPECT_EQ(m.gpr(reg::v0), 784);
    EXPECT_EQ(audio_interface_counters().length_caps, caps + 1);
    m.write_u32(kGuestAudioBaseFrames, 104);
    m.call(osAiGetLength_recomp);
    // With 104 base frames the cap no longer falls below 800. The length passes unchanged and the
    // counter stays put, so only a real reduction is counted.
    EXPECT_EQ(m.gpr(reg::v0), 800);
    EXPECT_EQ(audio_interface_counters().length_caps, caps + 1);
    // The cap is computed without 32-bit overflow.
    m.write_u32(kGuestAudioBaseFrames, 0xFFFFFFFF);
    // A product that wrapped at 32 bits would turn the largest frame count into a small cap and
    // cut the length.
    m.call(osAiGetLength_recomp);
    EXPECT_EQ(m.gpr(reg::v0), 800);
}

TEST(AudioInterface, BufferSizesBeyondTheLimitsEndTheProcess) {
    FakeQueue::install();
    FakeQueue::full = false;
    GuestMachine m;
    // 0x10000 bytes is the largest buffer accepted. It is handed on as 16-bit samples, so the
    // count submitted is 0x10000 / 2 = 0x8000.
    m.set_args({0x80200000, 0x10000});
    m.call(osAiSetNextBuffer_recomp);
    EXPECT_EQ(m.v0(), 0u);
    // Asserted first because back() on an empty vector is undefined.
    ASSERT_FALSE(FakeQueue::submitted.empty());
    EXPECT_EQ(FakeQueue::submitted.back(), 0x8000u);
    // 0x10004 is a multiple of 4 but over the limit; 6 is well under it but not a multiple of 4.
    // The refused size appears in the address field of the line.
    for (uint32_t n : {0x10004u, 6u}) {
        const auto result = run_in_child([&] {
            GuestMachine child;
            child.set_args({0x80200000, n});
            child.call(osAiSetNextBuffer_recomp);
        });
        EXPECT_EQ(result.exit_code, 71);
        EXPECT_EQ(result.err, fatal_line("osAiSetNextBuffer", n, 0x8007EDC8, "linux-audio-dma-size"));
    }
}

TEST(AudioInterface, AFullQueueCostsOneTimedWaitThenDropsAtOnce) {
    // The child keeps the changed queue state, the frequency and the drop state out of the parent,
    // and its exact stderr can be compared.
    const auto result = run_in_child([] {
        FakeQueue::install();
        FakeQueue::submitted.clear();
        // The counters may already be above zero from earlier tests and are inherited by the fork,
        // so the totals below are differences.
        const AudioInterfaceCounters start_counters = audio_interface_counters();
        GuestMachine m;
        m.set_args({44100});
        m.call(osAiSetFrequency_recomp);
        FakeQueue::full = true;
        FakeQueue::head = 2048;
        const auto start = std::chrono::steady_clock::now();
        m.set_args({0x80200000, 0x100});
        // The queue never drains, so this call waits out the full 16 ms before it gives up with
        // -1.
        m.call(osAiSetNextBuffer_recomp);
        const auto waited = std::chrono::steady_clock::now() - start;
        std::printf("first %d waited_enough %d\n", static_cast<int>(m.v0()),
                    waited >= std::chrono::milliseconds(16) ? 1 : 0);
        const auto again = std::chrono::steady_clock::now();
        // The arguments are not set again; the later calls reuse the buffer and size from the
        // first. After one timeout a queue that is still full is refused without waiting, so a
        // stalled device doesn't hold up the guest on every buffer.
        m.call(osAiSetNextBuffer_recomp);
        std::printf("second %d quick %d\n", static_cast<int>(m.v0()),
                    std::chrono::steady_clock::now() - again < std::chrono::milliseconds(5) ? 1 : 0);
        FakeQueue::full = false;
        // An accepted buffer ends the drop state, so the next full queue gets a timed wait again.
        m.call(osAiSetNextBuffer_recomp);
        std::printf("third %d submitted %zu\n", static_cast<int>(m.v0()), FakeQueue::submitted.size());
        FakeQueue::full = true;
        FakeQueue::timeout = 2;
        m.call(osAiSetNextBuffer_recomp);  // accepted once, so it waits again
        const auto c = audio_interface_counters();
        const auto& s0 = start_counters;
        std::printf("attempts %llu rejections %llu waits %llu waited_ms %llu\n",
                    static_cast<unsigned long long>(c.attempts - s0.attempts),
                    static_cast<unsigned long long>(c.fifo_rejections - s0.fifo_rejections),
                    static_cast<unsigned long long>(c.fifo_wait_events - s0.fifo_wait_events),
                    static_cast<unsigned long long>(c.fifo_waits_ms - s0.fifo_waits_ms));
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Four calls, of which the first, second and fourth are rejected. Only the first and fourth
    // wait, for 16 + 2 = 18 ms in total.
    EXPECT_EQ(result.out,
              "first -1 waited_enough 1\nsecond -1 quick 1\nthird 0 submitted 1\n"
              "attempts 4 rejections 3 waits 2 waited_ms 18\n");
    // One event for each timed wait. The quick rejection in between prints nothing.
    EXPECT_EQ(result.err,
              "{\"event\":\"audio_fifo_drain_timeout\",\"frequency_hz\":44100,\"head_bytes\":2048,\"waits_ms\":16,"
              "\"max_waits_ms\":16}\n"
              "{\"event\":\"audio_fifo_drain_timeout\",\"frequency_hz\":44100,\"head_bytes\":2048,\"waits_ms\":2,"
              "\"max_waits_ms\":2}\n");
}

// The probe and raw-length switches are read once per process: these run in a fresh copy of
// this program with the variables set.
TEST(AudioInterfaceSwitches, ProbeEventsShareOneOrdinalAndRawModeIsUncapped) {
    // A fork would inherit switches that may already have been read, so the program is started
    // anew with a filter that runs only the child test.
    const auto probe = run_program("/proc/self/exe", {"--gtest_filter=AudioProbeChild.Run"},
                                   {"VANTORELIUM_AUDIO_TRANSITION_PROBE=1", "VANTORELIUM_AUDIO_LENGTH_MODE=raw"});
    // The 6-byte buffer at the end of the child test stops the program, so 71 is the expected end
    // and not 0.
    ASSERT_EQ(probe.exit_code, 71) << probe.out << probe.err;
    const auto lines = split_lines(probe.err);
    ASSERT_EQ(lines.size(), 4u) << probe.err;
    // The old frequency is 0 because nothing has set one in the new process.
    EXPECT_EQ(lines[0],
              "{\"event\":\"audio_transition_frequency\",\"ordinal\":0,\"old_hz\":0,\"new_hz\":32000,"
              "\"old_head_bytes\":3000,\"guest_base_frames\":100,\"guest_min_frames\":50}");
    // Raw mode reports the 3000 head bytes as they are, though a base frame count of 100 is known
    // and would cap the length in the usual mode.
    EXPECT_EQ(lines[1],
              "{\"event\":\"audio_transition_length\",\"ordinal\":1,\"frequency_hz\":32000,\"guest_base_frames\":100,"
              "\"guest_min_frames\":50,\"head_bytes\":3000,\"reported_bytes\":3000,\"raw_mode\":true}");
    // The probe line is written before the size is checked, so even a refused buffer is reported.
    // The three kinds of event share one count, running 0, 1, 2.
    EXPECT_EQ(lines[2],
              "{\"event\":\"audio_transition_dma\",\"ordinal\":2,\"byte_count\":6,\"signed_byte_count\":6,"
              "\"frequency_hz\":32000,\"head_bytes\":3000,\"guest_base_frames\":100,\"guest_min_frames\":50}");
    // The expected text ends in a newline, which the split line lacks, so it is cut to the same
    // length.
    EXPECT_EQ(lines[3], fatal_line("osAiSetNextBuffer", 6, 0x8007EDC8, "linux-audio-dma-size").substr(0, lines[3].size()));
}

TEST(AudioProbeChild, Run) {
    // In an ordinary run this test must be skipped, since its last call ends the process and the
    // remaining tests with it.
    if (std::getenv("VANTORELIUM_AUDIO_TRANSITION_PROBE") == nullptr) {
        GTEST_SKIP() << "run by AudioInterfaceSwitches";
    }
    FakeQueue::install();
    FakeQueue::head = 3000;
    GuestMachine m;
    m.write_u32(kGuestAudioBaseFrames, 100);
    m.write_u32(kGuestAudioMinFrames, 50);
    m.set_args({32000});
    m.call(osAiSetFrequency_recomp);
    m.call(osAiGetLength_recomp);
    // The frequency, length and buffer calls are made in the order of the expected ordinals. This
    // one comes last because a size of 6 is refused and nothing after it would run.
    m.set_args({0x80200000, 6});
    m.call(osAiSetNextBuffer_recomp);
}

}  // namespace
}  // namespace vantorelium
