/*
 * Turns N64 display list commands, each a pair of 32-bit words, into a name and a line of readable
 * fields that tests can compare. decode_command works on one pair without any state, choosing the
 * field layout by the top byte of the first word. Two walkers read pairs from guest memory and add
 * the address: one covers a given range, the other goes on to the end command or a limit. Both
 * move straight ahead in 8-byte steps and do not follow the target of a G_DL. Commands that span
 * several pairs appear as separate entries.
 */
#include "generated/testing/display_list_decoder.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/guest_memory.h"

namespace vantorelium::testkit {

namespace {

// Takes `count` bits starting at bit `lo`: bits(0x04320040, 16, 8) is 0x32. `count` must stay
// below 32, since shifting a 32-bit value by its full width is undefined.
uint32_t bits(uint32_t w, int lo, int count) { return (w >> lo) & ((1u << count) - 1u); }

std::string format(const char* fmt, ...) {
    // Text beyond 255 characters is cut off by vsnprintf, so a much longer field list would need a
    // larger buffer.
    char buf[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Texel coordinates in 10.2 fixed point, printed as the integer part and quarters.
std::string fixed_10_2(uint32_t v) { return format("%u.%02u", v >> 2, (v & 3u) * 25u); }

const char* image_format(uint32_t fmt) {
    static const char* const names[] = {"RGBA", "YUV", "CI", "IA", "I", "fmt5", "fmt6", "fmt7"};
    // The mask keeps the index within the eight names; values 5 to 7 get placeholder names instead
    // of failing.
    return names[fmt & 7u];
}

const char* texel_size(uint32_t siz) {
    static const char* const names[] = {"4b", "8b", "16b", "32b"};
    return names[siz & 3u];
}

std::string image_fields(uint32_t w0, uint32_t w1) {
    // The width is stored less one, so a field of 319 prints as 320.
    return format("fmt=%s siz=%s width=%u addr=0x%08X", image_format(bits(w0, 21, 3)),
                  texel_size(bits(w0, 19, 2)), bits(w0, 0, 12) + 1u, w1);
}

// A triangle vertex index as the microcode stores it (slot × 10).
std::string tri_vertex(uint32_t raw) {
    // A multiple of ten prints as a slot, so 30 becomes "3". Any other value keeps its raw form,
    // as in "raw35", so a malformed index stays visible in the output.
    return raw % 10u == 0 ? format("%u", raw / 10u) : format("raw%u", raw);
}

}  // namespace

DecodedCommand decode_command(uint32_t w0, uint32_t w1) {
    DecodedCommand c;
    c.w0 = w0;
    c.w1 = w1;
    const uint32_t op = w0 >> 24;
    std::string fields;
    switch (op) {
    case 0x00: c.name = "G_SPNOOP"; break;
    case 0x01: {
        c.name = "G_MTX";
        // Three independent flag bits: a value of 2 prints as "modelview load nopush", 5 as
        // "projection mul push".
        const uint32_t p = bits(w0, 16, 8);
        fields = format("%s %s %s len=%u addr=0x%08X", (p & 1u) ? "projection" : "modelview",
                        (p & 2u) ? "load" : "mul", (p & 4u) ? "push" : "nopush", bits(w0, 0, 16), w1);
        break;
    }
    case 0x03:
        c.name = "G_MOVEMEM";
        fields = format("index=0x%02X size=%u addr=0x%08X", bits(w0, 16, 8), bits(w0, 0, 16), w1);
        break;
    case 0x04: {
        c.name = "G_VTX";
        // The low nibble is the first slot and the high nibble the vertex count less one: 0x32
        // means slot 2 and 4 vertices.
        const uint32_t packed = bits(w0, 16, 8);
        fields = format("slot=%u n=%u len=%u addr=0x%08X", packed & 0xFu, (packed >> 4) + 1u, bits(w0, 0, 16), w1);
        break;
    }
    case 0x06:
        c.name = "G_DL";
        fields = format("%s addr=0x%08X", bits(w0, 16, 8) == 0 ? "call" : "branch", w1);
        break;
    case 0xB1: c.name = "G_TRI4_OR_TRI2"; fields = format("w0=0x%08X w1=0x%08X", w0, w1); break;
    case 0xB2: c.name = "G_RDPHALF_CONT"; fields = format("w1=0x%08X", w1); break;
    case 0xB3: c.name = "G_RDPHALF_2"; fields = format("w1=0x%08X", w1); break;
    case 0xB4: c.name = "G_RDPHALF_1"; fields = format("w1=0x%08X", w1); break;
    case 0xB5: c.name = "G_LINE3D"; fields = format("w1=0x%08X", w1); break;
    case 0xB6: c.name = "G_CLEARGEOMETRYMODE"; fields = format("mask=0x%08X", w1); break;
    case 0xB7: c.name = "G_SETGEOMETRYMODE"; fields = format("mask=0x%08X", w1); break;
    case 0xB8: c.name = "G_ENDDL"; break;
    case 0xB9:
    case 0xBA:
        // Both commands share one layout, so just the name depends on the opcode.
        c.name = op == 0xB9 ? "G_SETOTHERMODE_L" : "G_SETOTHERMODE_H";
        fields = format("shift=%u len=%u data=0x%08X", bits(w0, 8, 8), bits(w0, 0, 8), w1);
        break;
    case 0xBB:
        c.name = "G_TEXTURE";
        fields = format("level=%u tile=%u on=%u s=0x%04X t=0x%04X", bits(w0, 11, 3), bits(w0, 8, 3),
                        bits(w0, 0, 8), bits(w1, 16, 16), bits(w1, 0, 16));
        break;
    case 0xBC:
        c.name = "G_MOVEWORD";
        // The index sits in the low byte and the offset in the 16 bits above it: 0xBC000406 has
        // index 0x06 and offset 0x0004.
        fields = format("index=0x%02X offset=0x%04X value=0x%08X", bits(w0, 0, 8), bits(w0, 8, 16), w1);
        break;
    case 0xBD: c.name = "G_POPMTX"; fields = format("w1=0x%08X", w1); break;
    case 0xBE:
        c.name = "G_CULLDL";
        // The fields hold vertex numbers times 40, so 120 prints as 3. A value that is not a
        // multiple of 40 is rounded down.
        fields = format("first=%u last=%u", bits(w0, 0, 16) / 40u, bits(w1, 0, 16) / 40u);
        break;
    case 0xBF:
        c.name = "G_TRI1";
        // The temporary strings live until the whole format call has finished, so passing their
        // c_str() pointers is valid here and in the rectangle cases below.
        fields = format("v=%s,%s,%s flag=%u", tri_vertex(bits(w1, 16, 8)).c_str(), tri_vertex(bits(w1, 8, 8)).c_str(),
                        tri_vertex(bits(w1, 0, 8)).c_str(), bits(w1, 24, 8));
        break;
    case 0xC0: c.name = "G_NOOP"; break;
    case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF:
        c.name = "G_TRI_RDP";
        // Eight opcodes share this name, so the opcode itself is printed to tell them apart.
        fields = format("kind=0x%02X w0=0x%08X w1=0x%08X", op, w0, w1);
        break;
    case 0xE4:
    case 0xE5:
        c.name = op == 0xE4 ? "G_TEXRECT" : "G_TEXRECTFLIP";
        // The upper left corner comes from w1 and the lower right from w0, the reverse of the
        // scissor and tile size commands. A raw coordinate of 0x4FE prints as 319.50.
        fields = format("tile=%u ul=%s,%s lr=%s,%s", bits(w1, 24, 3), fixed_10_2(bits(w1, 12, 12)).c_str(),
                        fixed_10_2(bits(w1, 0, 12)).c_str(), fixed_10_2(bits(w0, 12, 12)).c_str(),
                        fixed_10_2(bits(w0, 0, 12)).c_str());
        break;
    case 0xE6: c.name = "G_RDPLOADSYNC"; break;
    case 0xE7: c.name = "G_RDPPIPESYNC"; break;
    case 0xE8: c.name = "G_RDPTILESYNC"; break;
    case 0xE9: c.name = "G_RDPFULLSYNC"; break;
    case 0xEA: c.name = "G_SETKEYGB"; fields = format("w0=0x%08X w1=0x%08X", w0, w1); break;
    case 0xEB: c.name = "G_SETKEYR"; fields = format("w1=0x%08X", w1); break;
    case 0xEC: c.name = "G_SETCONVERT"; fields = format("w0=0x%08X w1=0x%08X", w0, w1); break;
    case 0xED:
        c.name = "G_SETSCISSOR";
        // Here the upper left corner is in w0 and the lower right in w1.
        fields = format("mode=%u ul=%s,%s lr=%s,%s", bits(w1, 24, 2), fixed_10_2(bits(w0, 12, 12)).c_str(),
                        fixed_10_2(bits(w0, 0, 12)).c_str(), fixed_10_2(bits(w1, 12, 12)).c_str(),
                        fixed_10_2(bits(w1, 0, 12)).c_str());
        break;
    case 0xEE: c.name = "G_SETPRIMDEPTH"; fields = format("z=%u dz=%u", bits(w1, 16, 16), bits(w1, 0, 16)); break;
    case 0xEF: c.name = "G_RDPSETOTHERMODE"; fields = format("hi=0x%06X lo=0x%08X", bits(w0, 0, 24), w1); break;
    case 0xF0:
        c.name = "G_LOADTLUT";
        // The count is stored less one from bit 14 up, so 255 prints as 256.
        fields = format("tile=%u count=%u", bits(w1, 24, 3), (bits(w1, 14, 10)) + 1u);
        break;
    case 0xF2:
    case 0xF4:
        c.name = op == 0xF2 ? "G_SETTILESIZE" : "G_LOADTILE";
        fields = format("tile=%u ul=%s,%s lr=%s,%s", bits(w1, 24, 3), fixed_10_2(bits(w0, 12, 12)).c_str(),
                        fixed_10_2(bits(w0, 0, 12)).c_str(), fixed_10_2(bits(w1, 12, 12)).c_str(),
                        fixed_10_2(bits(w1, 0, 12)).c_str());
        break;
    case 0xF3:
        c.name = "G_LOADBLOCK";
        // The texel count is stored less one, so 1023 prints as 1024. The start coordinates print
        // as plain integers here, not as 10.2 fixed point.
        fields = format("tile=%u uls=%u ult=%u texels=%u dxt=%u", bits(w1, 24, 3), bits(w0, 12, 12), bits(w0, 0, 12),
                        bits(w1, 12, 12) + 1u, bits(w1, 0, 12));
        break;
    case 0xF5:
        c.name = "G_SETTILE";
        // In w1 the t axis fields lie above the s axis fields, in bits 10 to 19 and 0 to 9, each
        // as mode, mask and shift from high to low.
        fields = format("fmt=%s siz=%s line=%u tmem=0x%03X tile=%u palette=%u cmt=%u maskt=%u shiftt=%u cms=%u masks=%u shifts=%u",
                        image_format(bits(w0, 21, 3)), texel_size(bits(w0, 19, 2)), bits(w0, 9, 9), bits(w0, 0, 9),
                        bits(w1, 24, 3), bits(w1, 20, 4), bits(w1, 18, 2), bits(w1, 14, 4), bits(w1, 10, 4),
                        bits(w1, 8, 2), bits(w1, 4, 4), bits(w1, 0, 4));
        break;
    case 0xF6:
        c.name = "G_FILLRECT";
        // As in the texture rectangle, w1 holds the upper left corner and w0 the lower right.
        fields = format("ul=%s,%s lr=%s,%s", fixed_10_2(bits(w1, 12, 12)).c_str(), fixed_10_2(bits(w1, 0, 12)).c_str(),
                        fixed_10_2(bits(w0, 12, 12)).c_str(), fixed_10_2(bits(w0, 0, 12)).c_str());
        break;
    case 0xF7: c.name = "G_SETFILLCOLOR"; fields = format("color=0x%08X", w1); break;
    case 0xF8: c.name = "G_SETFOGCOLOR"; fields = format("rgba=0x%08X", w1); break;
    case 0xF9: c.name = "G_SETBLENDCOLOR"; fields = format("rgba=0x%08X", w1); break;
    case 0xFA:
        c.name = "G_SETPRIMCOLOR";
        fields = format("minlevel=%u lodfrac=%u rgba=0x%08X", bits(w0, 8, 8), bits(w0, 0, 8), w1);
        break;
    case 0xFB: c.name = "G_SETENVCOLOR"; fields = format("rgba=0x%08X", w1); break;
    // The low 24 bits of w0 and all of w1 are printed as one 14-digit number, with zero padding so
    // the digits keep their places.
    case 0xFC: c.name = "G_SETCOMBINE"; fields = format("mux=0x%06X%08X", bits(w0, 0, 24), w1); break;
    case 0xFD: c.name = "G_SETTIMG"; fields = image_fields(w0, w1); break;
    case 0xFE: c.name = "G_SETZIMG"; fields = format("addr=0x%08X", w1); break;
    case 0xFF: c.name = "G_SETCIMG"; fields = image_fields(w0, w1); break;
    // An unrecognised opcode keeps both words in its text, so two different unknown commands still
    // compare as different.
    default: c.name = "unknown"; fields = format("w0=0x%08X w1=0x%08X", w0, w1); break;
    }
    // Commands without fields get the bare name, with no trailing space that an expected string
    // would have to match.
    c.text = fields.empty() ? c.name : c.name + " " + fields;
    return c;
}

std::vector<DecodedCommand> decode_display_list(const uint8_t* rdram, uint32_t begin, uint32_t end) {
    std::vector<DecodedCommand> out;
    // `end` is exclusive and an incomplete last command is left out: 0x100 to 0x114 gives the two
    // commands at 0x100 and 0x108. The second test stops the loop when the address would wrap past
    // 32 bits. An end command inside the range does not stop the walk.
    for (uint32_t a = begin; a + 8 <= end && a + 8 > a; a += 8) {
        DecodedCommand c = decode_command(mem_read_u32(rdram, static_cast<int32_t>(a)),
                                          mem_read_u32(rdram, static_cast<int32_t>(a + 4)));
        c.address = a;
        out.push_back(std::move(c));
    }
    return out;
}

// The end command is part of the result. A list without one stops after max_commands entries, so a
// caller that needs a complete list should check the last entry.
std::vector<DecodedCommand> decode_until_end(const uint8_t* rdram, uint32_t begin, uint32_t max_commands) {
    std::vector<DecodedCommand> out;
    for (uint32_t i = 0, a = begin; i < max_commands; ++i, a += 8) {
        DecodedCommand c = decode_command(mem_read_u32(rdram, static_cast<int32_t>(a)),
                                          mem_read_u32(rdram, static_cast<int32_t>(a + 4)));
        c.address = a;
        // Tested before the command is moved into the vector, so nothing is read from a moved-from
        // object.
        const bool end = (c.w0 >> 24) == 0xB8;
        out.push_back(std::move(c));
        if (end) {
            break;
        }
    }
    return out;
}

// Keeps the order of the commands but drops their addresses, so lists at different places in
// memory can be compared by text.
std::vector<std::string> command_texts(const std::vector<DecodedCommand>& commands) {
    std::vector<std::string> out;
    out.reserve(commands.size());
    for (const auto& c : commands) {
        out.push_back(c.text);
    }
    return out;
}

}  // namespace vantorelium::testkit
