#include "generated/testing/shell_bench.h"

#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

namespace vantorelium::testkit {

namespace {

// 0x21 becomes 0x30, while 0x30 stays as it is.
uint32_t align16(uint32_t v) { return (v + 15) & ~15u; }

}  // namespace

void ShellBench::install_services() {
    using namespace shell_services;
    // Hands out memory by moving the heap top and copies no data into it. With the top at
    // 0x80200008 and an entry_size of 0x100, v0 is 0x80200010 and the new top 0x80200110.
    auto load = [this](uint8_t* rdram, recomp_context* ctx) {
        const uint32_t at = align16(mem_read_u32(rdram, sx32(kHeapTop)));
        mem_write_u32(rdram, sx32(kHeapTop), align16(at + entry_size));
        ctx->gpr[reg::v0] = sx32(at);
    };
    stand_ins.set(kLoadEntry, load);
    stand_ins.set(kLoadScene, load);
    stand_ins.set(kLoadTextures, load);
    stand_ins.set(kMakeModel, [this](uint8_t* rdram, recomp_context* ctx) {
        // The fifth argument, at sp + 16, is the address that receives the model's size.
        const uint32_t size_word = mem_read_u32(rdram, ctx->gpr[reg::sp] + 16);
        mem_write_u32(rdram, sx32(size_word), model_size);
        ctx->gpr[reg::v0] = ctx->gpr[reg::a0];
    });
    stand_ins.set(kDrawModel, [this](uint8_t* rdram, recomp_context* ctx) {
        const uint32_t model = static_cast<uint32_t>(ctx->gpr[reg::a0]);
        // The word at model + 0x24 accumulates the steps passed in a1, so the end test sees the
        // total time and not the last step.
        const uint32_t time = mem_read_u32(rdram, sx32(model + 0x24)) + static_cast<uint32_t>(ctx->gpr[reg::a1]);
        mem_write_u32(rdram, sx32(model + 0x24), time);
        ctx->gpr[reg::v0] = model_ends(model, time) ? 1 : 0;
    });
    stand_ins.set(kWidth1, [this](uint8_t* rdram, recomp_context* ctx) {
        uint32_t n = 0;
        while (mem_read_u8(rdram, ctx->gpr[reg::a0] + n) != 0) ++n;
        // Every byte before the NUL counts the same: with a glyph_width of 8, "ABC" is 24 wide.
        ctx->gpr[reg::v0] = glyph_width * n;
    });
    stand_ins.set(kString1, [this](uint8_t* rdram, recomp_context* ctx) {
        std::string text;
        for (uint32_t n = 0; mem_read_u8(rdram, ctx->gpr[reg::a3] + n) != 0; ++n) {
            text.push_back(static_cast<char>(mem_read_u8(rdram, ctx->gpr[reg::a3] + n)));
        }
        const int64_t sp = ctx->gpr[reg::sp];
        strings.push_back({static_cast<int32_t>(ctx->gpr[reg::a1]), static_cast<int32_t>(ctx->gpr[reg::a2]), text,
                           mem_read_u32(rdram, sp + 16), mem_read_u32(rdram, sp + 20), mem_read_u32(rdram, sp + 24),
                           mem_read_u32(rdram, sp + 28)});
    });
    // These services need no result from the bench, so they get no handler.
    for (uint32_t quiet : {kFrameWaitStep, kDebugPrint, kEepromWrite, kEepromRead, kEffectVolume, kMusicVolume,
                           kStartTrack, kResumeMusic, kStopMusic, kResumeEffects, kEffectBank, kStartEffect, kOpen2d,
                           kClose2d, kPicture, kFullScreenPicture, kString0, kFont0, kFont1, kFontSlot,
                           kTransition, kBackdrop, kTransitionOut, kBlackBuffer, kFirstPort}) {
        stand_ins.set(quiet);
    }
}

// Feeds the same buttons on every retrace, then builds one frame. With zero retraces the frame is
// still built, but no input is delivered.
void ShellBench::drive_frame(int retraces, const std::vector<uint16_t>& buttons) {
    constexpr uint32_t kControllerMask = 0x800DF770;
    for (int k = 0; k < retraces; ++k) {
        m.call(func_8006DC48);
        // Read again after each retrace call, as that call may change it. A port needs both its
        // mask bit and an entry in `buttons`: mask 5 with three entries feeds ports 0 and 2.
        const uint8_t mask = m.read_u8(kControllerMask);
        for (uint32_t port = 0; port < 4 && port < buttons.size(); ++port) {
            if ((mask >> port) & 1) {
                m.set_args({buttons[port], port});
                m.call(func_8006DF3C);
            }
        }
    }
    m.write_u32(0x800DF720, 1);  // one frame pending: build one
    m.set_args({0x800FACC0});
    m.call(func_800CCE7C);
}

std::vector<std::pair<uint32_t, uint32_t>> ShellBench::commands(uint32_t start, uint32_t end) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // A trailing piece shorter than eight bytes is left out: a range of 20 bytes gives two
    // commands.
    for (uint32_t a = start; a + 8 <= end; a += 8) {
        out.emplace_back(m.read_u32(a), m.read_u32(a + 4));
    }
    return out;
}

uint32_t ShellBench::lay_texts(uint32_t table, uint32_t area, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        m.write_u32(table, area);
        table += 4;
        m.write_cstring(area, text);
        // Leaves room for the NUL and rounds up to a word: three characters advance an aligned
        // area by 4, four characters by 8. The final value is the first free address.
        area = (area + static_cast<uint32_t>(text.size()) + 4) & ~3u;
    }
    return area;
}

// Writes only the eight-byte header; pixels are up to the test.
void ShellBench::lay_picture(uint32_t address, uint16_t width, uint16_t height, uint16_t format) {
    m.write_u16(address, width);
    m.write_u16(address + 2, height);
    m.write_u16(address + 4, format);
    m.write_u16(address + 6, 0);
}

void ShellBench::lay_halfwords(uint32_t address, const std::vector<uint16_t>& values) {
    for (uint16_t v : values) {
        m.write_u16(address, v);
        address += 2;
    }
}

void ShellBench::lay_doubles(uint32_t address, const std::vector<double>& values) {
    for (double v : values) {
        m.write_f64(address, v);
        address += 8;
    }
}

std::vector<std::pair<uint32_t, uint32_t>> ShellBench::loads() const {
    using namespace shell_services;
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Keeps call order across the three loaders. The scene and texture loaders take only an index,
    // so a fixed first value puts them in the same form as a plain entry load.
    for (const StandInCall& c : stand_ins.calls()) {
        if (c.address == kLoadEntry) out.emplace_back(c.a0, c.a1);
        if (c.address == kLoadScene) out.emplace_back(0x490B10u, c.a0);
        if (c.address == kLoadTextures) out.emplace_back(0x5921F0u, c.a0);
    }
    return out;
}

}  // namespace vantorelium::testkit
