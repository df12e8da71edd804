/*
 * Checks the guest memory image and the cartridge view through their free functions: allocation,
 * the words set at boot, the byte-swapping copy and the stored view. The copy tests use small
 * plain vectors instead of a full image, so layout and bounds can be compared byte by byte. The
 * view is process-wide, so the test that sets it also clears it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "generated/testing/guest_machine.h"
#include "runtime/rdram.h"

using namespace vantorelium;

TEST(Rdram, AllocationIsZeroedAlignedAndSized) {
    RdramPtr image = allocate_rdram();
    ASSERT_NE(image.get(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.get()) % 32, 0u);
    std::vector<uint8_t> zeros(kRdramSize, 0);
    EXPECT_EQ(std::memcmp(image.get(), zeros.data(), kRdramSize), 0);
}

TEST(Rdram, BootGlobals) {
    testkit::GuestMachine m;
    write_boot_globals(m.rdram());
    EXPECT_EQ(m.read_u32(0x80000300), 1u);
    // Guest words are big-endian: the low byte of the word at 0x80000300 sits at offset 3, so this
    // byte and the whole word must both read 1.
    EXPECT_EQ(m.read_u8(0x80000303), 1u);
    EXPECT_EQ(m.read_u32(0x80000308), 0xB0000000u);
    EXPECT_EQ(m.read_u32(0x8000030C), 0u);
    EXPECT_EQ(m.read_u32(0x80000318), 0x00800000u);
    EXPECT_EQ(m.read_u32(0x80000304), 0u);
    EXPECT_EQ(m.read_u32(0x80000310), 0u);
}

TEST(Rdram, SwizzledCopyPlacesBigEndianBytes) {
    const std::vector<uint8_t> src = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::vector<uint8_t> dst(16, 0xEE);
    ASSERT_TRUE(copy_to_rdram_swizzled({src.data(), src.size()}, {dst.data(), dst.size()}, 0, 0, 8));
    // Each 4-byte group is reversed in host memory, so guest byte 0 (0x11) lands at index 3 and
    // byte 4 (0x55) at index 7. The 0xEE tail shows that nothing past the count of 8 is written.
    const std::vector<uint8_t> expected = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                                           0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(dst, expected);
}

TEST(Rdram, SwizzledCopyBounds) {
    const std::vector<uint8_t> src(32, 0xAB);
    struct Case {
        uint64_t src_off, dst_off, count;
        bool ok;
    } cases[] = {
        {0, 0, 0, true},      // empty copy succeeds
        {1, 0, 4, true},      // unaligned source offset is fine
        {0, 2, 4, false},     // destination offset not a multiple of 4
        {0, 0, 5, false},     // count not a multiple of 4
        {30, 0, 4, false},    // source too short
        {33, 0, 0, false},    // source offset past the end
        {0, 12, 8, false},    // destination too short
        {0, 12, 4, true},     // exactly fits
        {0, 20, 0, false},    // destination offset past the end
        {0, 0, UINT64_MAX & ~3ull, false},  // huge count must not wrap
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> dst(16, 0);
        const bool ok = copy_to_rdram_swizzled({src.data(), src.size()}, {dst.data(), dst.size()}, c.src_off,
                                               c.dst_off, c.count);
        EXPECT_EQ(ok, c.ok) << c.src_off << " " << c.dst_off << " " << c.count;
        if (!ok || c.count == 0) {
            EXPECT_EQ(dst, std::vector<uint8_t>(16, 0)) << "a refused or empty copy wrote";
        }
    }
}

TEST(Rdram, RomView) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    set_rom_view({bytes, 4});
    EXPECT_EQ(rom_view().data, bytes);
    EXPECT_EQ(rom_view().size, 4u);
    // The array lives on this test's stack, so the view must not outlast it.
    set_rom_view({});
}
