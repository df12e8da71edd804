// The test bench's display-list decoder reads the words back as the microcode would.
#include <gtest/gtest.h>

#include "generated/testing/display_list_decoder.h"
#include "generated/testing/guest_machine.h"

using namespace vantorelium::testkit;

namespace {

// Checks a decoder that turns two-word display-list commands into text. The first test feeds
// literal word pairs to the single-command decoder, including an opcode that it reports as
// unknown. The second lays a short list in guest memory and reads it back two ways, by an address
// range and up to the end command.
TEST(DisplayListDecoder, DecodesCommandFields) {
    struct Row {
        uint32_t w0, w1;
        const char* text;
    };
    // Counts and coordinates are shown unpacked: the texture rectangle's corner 0x500, 0x078 is in
    // quarter pixels and reads 320.00, 30.00, and the load block's 0x3FF is one less than its 1024
    // texels.
    const Row rows[] = {
        {0x04F00100, 0x80100050, "G_VTX slot=0 n=16 len=256 addr=0x80100050"},
        {0xBF000000, 0x00000A14, "G_TRI1 v=0,1,2 flag=0"},
        {0x01030040, 0x80200000, "G_MTX projection load nopush len=64 addr=0x80200000"},
        {0x01000040, 0x80200040, "G_MTX modelview mul nopush len=64 addr=0x80200040"},
        {0x06010000, 0x80300000, "G_DL branch addr=0x80300000"},
        {0xBC000C02, 0x00000014, "G_MOVEWORD index=0x02 offset=0x000C value=0x00000014"},
        {0xF5100800, 0x07014050, "G_SETTILE fmt=RGBA siz=16b line=4 tmem=0x000 tile=7 palette=0 cmt=0 maskt=5 shiftt=0 cms=0 masks=5 shifts=0"},
        {0xF3000000, 0x073FF100, "G_LOADBLOCK tile=7 uls=0 ult=0 texels=1024 dxt=256"},
        {0xFD100000, 0x80400000, "G_SETTIMG fmt=RGBA siz=16b width=1 addr=0x80400000"},
        {0xE4500078, 0x00028028, "G_TEXRECT tile=0 ul=10.00,10.00 lr=320.00,30.00"},
        {0xB8000000, 0x00000000, "G_ENDDL"},
        {0x77000000, 0x12345678, "unknown w0=0x77000000 w1=0x12345678"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(decode_command(r.w0, r.w1).text, r.text);
    }
}

TEST(DisplayListDecoder, ReadsARangeAndStopsAtTheEndCommand) {
    GuestMachine m;
    const uint32_t base = 0x80100000;
    m.write_u32(base, 0xE7000000);
    m.write_u32(base + 4, 0);
    m.write_u32(base + 8, 0xB8000000);
    m.write_u32(base + 12, 0);
    // Sits at the range's exclusive end, so neither reading may include it.
    m.write_u32(base + 16, 0xE9000000);
    const auto ranged = decode_display_list(m.rdram(), base, base + 16);
    ASSERT_EQ(ranged.size(), 2u);
    EXPECT_EQ(ranged[1].address, base + 8);
    EXPECT_EQ(command_texts(decode_until_end(m.rdram(), base)),
              (std::vector<std::string>{"G_RDPPIPESYNC", "G_ENDDL"}));
}

}  // namespace
