// DMA between the memory image and data memory, and the runner's data-memory layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/rdram.h"
#include "runtime/rsp/rsp.h"
#include "runtime/testing/child_process.h"

namespace {

using vantorelium::testkit::run_in_child;

// Guest byte at a physical address (the image keeps bytes at address ^ 3).
uint8_t& image_byte(uint8_t* rdram, uint32_t physical) { return rdram[physical ^ 3]; }

// Gives each test its own memory image. Data memory is a process-wide array that outlives a test,
// so SetUp refills it.
class RspDmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = vantorelium::allocate_rdram();
        rdram_ = image_.get();
        // 0xEE marks bytes that no transfer has touched; the tests look for it just outside the
        // copied range.
        std::memset(dmem, 0xEE, sizeof(dmem));
    }
    vantorelium::RdramPtr image_;
    uint8_t* rdram_ = nullptr;
};

TEST_F(RspDmaTest, ReadUsesTheAlignedPhysicalAddressAndTheExactLength) {
    // The pattern starts at the aligned address, so a read that kept the low bits of 0x80100005
    // would begin with 0x45 instead of 0x40.
    for (uint32_t j = 0; j < 32; ++j) image_byte(rdram_, 0x100000 + j) = static_cast<uint8_t>(0x40 + j);
    // 0x80100005: cached-segment address, masked to 24 bits and to 8 bytes.
    rsp_dma_read(rdram_, 0x123, 0x80100005, 4);  // 5 bytes, unaligned data-memory side
    for (uint32_t j = 0; j < 5; ++j) EXPECT_EQ(rsp_dmem_byte(0x123 + j), 0x40 + j) << j;
    EXPECT_EQ(rsp_dmem_byte(0x128), 0xEE);  // no rounding up to 8 bytes
    EXPECT_EQ(rsp_dmem_byte(0x122), 0xEE);

    // Starts 8 bytes into the pattern, hence 0x48. The word path copies 8 of the 11 bytes and the
    // byte loop the last 3.
    rsp_dma_read(rdram_, 0x200, 0x00100008, 10);  // aligned data-memory side, 11 bytes
    for (uint32_t j = 0; j < 11; ++j) EXPECT_EQ(rsp_dmem_byte(0x200 + j), 0x48 + j) << j;
    EXPECT_EQ(rsp_dmem_byte(0x20B), 0xEE);
}

TEST_F(RspDmaTest, DataMemorySideWrapsAndMinusOneCopiesNothing) {
    for (uint32_t j = 0; j < 16; ++j) image_byte(rdram_, 0x2000 + j) = static_cast<uint8_t>(j + 1);
    // Eight bytes fit before the end of data memory; the other eight land at 0x000..0x007. The
    // word path does this in two runs, and rsp_dmem_byte wraps the checked addresses the same way.
    rsp_dma_read(rdram_, 0xFF8, 0x2000, 15);
    for (uint32_t j = 0; j < 16; ++j) EXPECT_EQ(rsp_dmem_byte(0xFF8 + j), j + 1) << j;
    // 0xFFA is not a multiple of 4, so the byte loop does the whole copy: 6 bytes up to the end,
    // then 10 from 0x000.
    rsp_dma_read(rdram_, 0xFFA, 0x2000, 15);  // unaligned and wrapping
    for (uint32_t j = 0; j < 16; ++j) EXPECT_EQ(rsp_dmem_byte(0xFFA + j), j + 1) << j;

    // The wrapped reads above wrote to address 0, so the marker has to be restored before checking
    // that nothing is copied.
    std::memset(dmem, 0xEE, sizeof(dmem));
    rsp_dma_read(rdram_, 0x000, 0x2000, 0xFFFFFFFF);
    rsp_dma_write(rdram_, 0x000, 0x3000, 0xFFFFFFFF);
    EXPECT_EQ(rsp_dmem_byte(0), 0xEE);
    EXPECT_EQ(image_byte(rdram_, 0x3000), 0);
}

TEST_F(RspDmaTest, WriteCopiesBackInGuestOrder) {
    for (uint32_t j = 0; j < 12; ++j) rsp_dmem_set_byte(0x301 + j, static_cast<uint8_t>(0x90 + j));
    rsp_dma_write(rdram_, 0x301, 0x80004003, 11);  // physical 0x4000
    for (uint32_t j = 0; j < 12; ++j) EXPECT_EQ(image_byte(rdram_, 0x4000 + j), 0x90 + j) << j;
    EXPECT_EQ(image_byte(rdram_, 0x400C), 0);
    // Word-level check of the layout: the guest word at 0x4000 is host word 0 of that offset.
    uint32_t word;
    // Guest bytes 0x90..0x93 sit at host indexes 3..0, which a little-endian host reads as
    // 0x90919293.
    std::memcpy(&word, rdram_ + 0x4000, 4);
    EXPECT_EQ(word, 0x90919293u);
}

TEST_F(RspDmaTest, TransferThatWouldLeaveTheImageIsFatal) {
    // The last 8 bytes of the image are reachable.
    rsp_dma_read(rdram_, 0, 0x8FFFF8, 7);
    rsp_dma_write(rdram_, 0, 0x8FFFF8, 7);

    struct Case {
        bool read;
        uint32_t address;
        uint32_t length_minus_one;
        const char* symbol;
    };
    // The last case starts well inside the image, so its length alone carries it past the end.
    const Case cases[] = {
        {true, 0x8FFFF8, 8, "rsp_dma_read"},      // one byte past the end
        {true, 0xFFFFF8, 0, "rsp_dma_read"},      // 24-bit address beyond 9 MiB
        {false, 0x00900000, 0, "rsp_dma_write"},  // first byte after the image
        {false, 0x00100000, 0x00900000, "rsp_dma_write"},
    };
    for (const Case& c : cases) {
        uint8_t* rdram = rdram_;
        // The fatal path ends the process, so each case runs in a child and is judged by its exit
        // code and output.
        const auto result = run_in_child([&] {
            if (c.read) {
                rsp_dma_read(rdram, 0x10, c.address, c.length_minus_one);
            } else {
                rsp_dma_write(rdram, 0x10, c.address, c.length_minus_one);
            }
        });
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 71) << std::hex << c.address;
        EXPECT_NE(result.err.find(std::string("{\"event\":\"fatal_unsupported\",\"symbol\":\"") + c.symbol + "\""),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// ---- runner ----

OSTask make_task(uint32_t type, uint32_t ucode, uint32_t ucode_data, uint32_t data_ptr, uint32_t data_size) {
    // Fields not set below stay zero.
    OSTask t{};
    t.type = type;
    t.flags = 0x11;
    t.ucode = ucode;
    t.ucode_data = ucode_data;
    t.ucode_data_size = 0x800;
    t.data_ptr = data_ptr;
    t.data_size = data_size;
    t.yield_data_ptr = 0x80123450;
    return t;
}

struct Seen {
    uint32_t ucode_address = 0;
    uint32_t dmem_data_ptr = 0;
    uint32_t dmem_data_size = 0;
    int calls = 0;
};
Seen seen;
// Returned by recording_ucode; 1 is the only value the runner takes as success.
int32_t next_exit_reason = 1;

int32_t recording_ucode(uint8_t*, uint32_t ucode_address) {
    ++seen.calls;
    seen.ucode_address = ucode_address;
    // The task record starts at 0xFC0, so its data pointer at offset 0x30 is found at 0xFF0 and
    // the size at 0xFF4.
    seen.dmem_data_ptr = rsp_dmem_load_u32(0, 0xFF0);
    seen.dmem_data_size = rsp_dmem_load_u32(0, 0xFF4);
    return next_exit_reason;
}
// Any type but 2 gets nullptr, which drives the runner's unregistered path.
RspMicrocodeFunc lookup_audio_only(const OSTask* task) { return task->type == 2 ? recording_ucode : nullptr; }

TEST_F(RspDmaTest, RunnerLaysOutDataMemoryAndCallsTheMicrocode) {
    // The byte pattern repeats only every 256 bytes, so a copy shifted by a few bytes would fail
    // the comparison.
    for (uint32_t j = 0; j < 0x1000; ++j) image_byte(rdram_, 0x200000 + j) = static_cast<uint8_t>(j * 3 + 5);
    // These 64 bytes lie between the data segment and the task record, so neither copy may change
    // them.
    for (uint32_t a = 0xF80; a < 0xFC0; ++a) rsp_dmem_set_byte(a, static_cast<uint8_t>(a));
    set_rsp_microcode_lookup(lookup_audio_only);
    seen = {};
    next_exit_reason = 1;
    // The data address ends in 4 on purpose: masking to 8 bytes makes the copy start at 0x200000,
    // so byte 0 is 5 and not 17.
    const OSTask task = make_task(2, 0x800DE7D0, 0x80200004, 0x80300000, 0x148);
    ASSERT_TRUE(run_rsp_microcode(rdram_, &task));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.ucode_address, 0x800DE7D0u);
    EXPECT_EQ(seen.dmem_data_ptr, 0x80300000u);
    EXPECT_EQ(seen.dmem_data_size, 0x148u);
    // Data segment (from the 8-aligned physical address) at 0x000..0xF7F.
    for (uint32_t a = 0; a < 0xF80; ++a) ASSERT_EQ(rsp_dmem_byte(a), static_cast<uint8_t>(a * 3 + 5)) << a;
    // 0xF80..0xFBF keep what the previous task left.
    for (uint32_t a = 0xF80; a < 0xFC0; ++a) ASSERT_EQ(rsp_dmem_byte(a), static_cast<uint8_t>(a)) << a;
    // The task record word for word.
    EXPECT_EQ(std::memcmp(dmem + 0xFC0, &task, sizeof(task)), 0);
    EXPECT_EQ(rsp_dmem_load_u32(0xFC0, 0), 2u);
    // Offset 0x38 is the yield data pointer, near the end of the record, so the copy reached that
    // far.
    EXPECT_EQ(rsp_dmem_load_u32(0xFC0, 0x38), 0x80123450u);
}

TEST_F(RspDmaTest, RunnerReportsMissingAndFailingMicrocode) {
    uint8_t* rdram = rdram_;
    set_rsp_microcode_lookup(lookup_audio_only);
    const auto missing = run_in_child([&] {
        const OSTask task = make_task(7, 0x80001000, 0x80200000, 0, 0);
        // The exit code carries the runner's answer out of the child: 10 for true, 20 for false.
        std::exit(run_rsp_microcode(rdram, &task) ? 10 : 20);
    });
    EXPECT_EQ(missing.exit_code, 20);
    EXPECT_EQ(missing.err, "No registered RSP ucode for 7 (returned `nullptr`)\n");
    EXPECT_EQ(missing.out, "");

    const auto failing = run_in_child([&] {
        next_exit_reason = 3;
        const OSTask task = make_task(2, 0x800DE7D0, 0x80200000, 0, 0);
        std::exit(run_rsp_microcode(rdram, &task) ? 10 : 20);
    });
    EXPECT_EQ(failing.exit_code, 20);
    EXPECT_EQ(failing.err, "RSP ucode 2 exited unexpectedly. exit_reason: 3\n");

    // With no lookup installed, even type 2 must take the unregistered path without a call through
    // a null pointer.
    set_rsp_microcode_lookup(nullptr);
    const auto none = run_in_child([&] {
        const OSTask task = make_task(2, 0x800DE7D0, 0x80200000, 0, 0);
        std::exit(run_rsp_microcode(rdram, &task) ? 10 : 20);
    });
    EXPECT_EQ(none.exit_code, 20);
    EXPECT_EQ(none.err, "No registered RSP ucode for 2 (returned `nullptr`)\n");
}

TEST_F(RspDmaTest, RunnerWithADataSegmentOutsideTheImageIsFatal) {
    uint8_t* rdram = rdram_;
    set_rsp_microcode_lookup(lookup_audio_only);
    const auto result = run_in_child([&] {
        // 0x80FFF000 masks to 0xFFF000, beyond the 9 MiB image, so the data segment copy fails
        // before the microcode is called.
        const OSTask task = make_task(2, 0x800DE7D0, 0x80FFF000, 0, 0);
        run_rsp_microcode(rdram, &task);
    });
    EXPECT_EQ(result.exit_code, 71);
    EXPECT_NE(result.err.find("\"symbol\":\"rsp_dma_read\""), std::string::npos) << result.err;
}

}  // namespace
