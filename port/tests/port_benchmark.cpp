// The port's per-frame costs: the work around one graphics task, tag selection per display-list
// command, and the prompt hooks per menu frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "port/controller_view.h"
#include "port/dl_patches.h"
#include "port/fnv1a.h"
#include "port/guest_hooks.h"
#include "port/prompt_hooks.h"
#include "port/ui_tags.h"
#include "runtime/guest_memory.h"
#include "runtime/recomp_context.h"

using namespace vantorelium;

namespace {

// Guest memory, zeroed by the trailing (), so bytes that are not written below read as 0. The
// writers pass each 0x80... address through guest_addr before the store.
struct Image {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[kGuestImageSize]()};
    uint8_t* data() { return bytes.get(); }
    void word(uint32_t address, uint32_t v) { mem_write_u32(data(), guest_addr(address), v); }
    void half(uint32_t address, uint16_t v) { mem_write_u16(data(), guest_addr(address), v); }
    void byte(uint32_t address, uint8_t v) { mem_write_u8(data(), guest_addr(address), v); }
};

// The two areas are 0x100000 apart, so the 0x10000-byte list cannot run into the 14 * 64 bytes of
// vertices.
constexpr uint32_t kList = 0x80200000;
constexpr uint32_t kVertices = 0x80300000;

// A 64 KiB list: filler commands, the medal strip with its state, flat-shaded triangles.
uint32_t build_task(Image& m) {
    uint32_t at = kList;
    auto cmd = [&](uint32_t w0, uint32_t w1) {
        m.word(at, w0);
        m.word(at + 4, w1);
        at += 8;
    };
    cmd(0xFD10002B, 0x80195DC0);
    cmd(0xB900031D, 0x00504240);
    cmd(0xFC121824, 0xFF33FFFF);
    // Each of the 14 quads has its own 64 bytes of vertices, four of 16 bytes.
    for (int q = 0; q < 14; ++q) {
        cmd(0x04300040, kVertices + 64 * q);
        cmd(0xBF000000, 0x01000A14);
        cmd(0xBF000000, 0x000A141E);
        for (int n = 0; n < 4; ++n) {
            // n % 2 picks one side and n / 2 the other: for q = 0, n = 3 the first two halves are
            // -5200 + 703 = -4497 and -400 + 703 = 303.
            const uint32_t v = kVertices + 64 * q + 16 * n;
            m.half(v, static_cast<uint16_t>(-5200 + 800 * q + (n % 2) * 703));
            m.half(v + 2, static_cast<uint16_t>(-400 + (n / 2) * 703));
            m.half(v + 4, static_cast<uint16_t>(-4000));
            m.half(v + 8, static_cast<uint16_t>((n % 2) * 2752));
            m.half(v + 10, static_cast<uint16_t>(2752 - (n / 2) * 2752));
            m.byte(v + 15, 0xFF);
        }
    }
    while (at < kList + 0x10000 - 8) cmd((at & 8) ? 0xBF000000 : 0xE7000000, 0x0114281E);
    // The filler stops 8 bytes short, so this last command brings the list to exactly 0x10000
    // bytes, the size returned.
    cmd(0xB8000000, 0);
    return at - kList;
}

void BM_GraphicsTaskPortWork(benchmark::State& state) {
    Image m;
    const uint32_t size = build_task(m);
    for (auto _ : state) {
        // Game threads register the spans while they build the frame: not the task's work.
        state.PauseTiming();
        // 64 spans of 0x60 bytes, one per 0x400, reach through the whole list; their tags cycle
        // through 1 to 7.
        for (uint32_t s = 0; s < 64; ++s) register_ui_tag_span(m.data(), kList + 0x400 * s, kList + 0x400 * s + 0x60, 1 + s % 7);
        state.ResumeTiming();
        {
            // Threads that register spans share the registry, so collecting holds its lock; the
            // scope ends before the patches start.
            std::lock_guard lock(ui_tag_registry_mutex());
            set_collected_ui_tag_spans(ui_tag_registry().collect(kList & 0xFFFFFF, size, m.data(), kGuestImageSize));
        }
        MenuMedalPatch medals = patch_menu_medals(m.data(), kGuestImageSize, kList, size);
        FlatShadePatch flat = patch_flat_shade_triangles(m.data(), kGuestImageSize, kList, size);
        AspectPatch wide = patch_aspect_geometry(m.data(), kGuestImageSize, kList, size, 1.7777778f, kAspectScratchAddress,
                                                 kAspectScratchSize);
        benchmark::DoNotOptimize(wide.applied());
        // Undone in the reverse order of patching, so each restore meets the memory its own patch
        // left, and the next pass starts from the same list.
        restore_aspect_geometry(wide);
        restore_flat_shade_triangles(flat);
        restore_menu_medals(medals);
        set_collected_ui_tag_spans({});
    }
}
BENCHMARK(BM_GraphicsTaskPortWork)->Unit(benchmark::kMicrosecond);

void BM_SelectUiTag32Spans(benchmark::State& state) {
    UiTagSpanCollection c;
    c.generation = 1;
    // Spans of 0x180 bytes every 0x200 leave gaps of 0x80, so the walk meets offsets inside a span
    // and offsets in none.
    for (uint32_t s = 0; s < 32; ++s) c.spans.push_back({0x200000 + 0x200 * s, 0x200000 + 0x200 * s + 0x180, static_cast<uint8_t>(1 + s % 7), 0, 1});
    set_collected_ui_tag_spans(c);
    // 0x200010 lies in span 0 (tag 1) and 0x203010 in span 24 (tag 1 + 24 % 7 = 4).
    const uint32_t returns[2] = {0x200010, 0x203010};
    uint32_t offset = 0x200000;
    for (auto _ : state) {
        select_ui_tag(offset, returns, 2);
        benchmark::DoNotOptimize(current_ui_tag());
        // Moves on by one 8-byte command and wraps after 0x4000 bytes, the reach of the 32 spans:
        // 0x203FF8 is followed by 0x200000.
        offset = 0x200000 + ((offset + 8) & 0x3FFF);
    }
    set_collected_ui_tag_spans({});
}
BENCHMARK(BM_SelectUiTag32Spans);

int32_t bench_family() { return 2; }
std::array<int32_t, 4> bench_faces() { return {0, 1, 2, 3}; }
int32_t bench_magic() { return 4; }
const char* bench_label(int, unsigned) { return "L1"; }
const char* bench_face_label(int, int) { return "Cross"; }

void install_view() {
    ControllerView v;
    v.family = bench_family;
    v.faces = bench_faces;
    v.magic = bench_magic;
    v.button_label = bench_label;
    v.face_button_label = bench_face_label;
    set_controller_view(v);
}

void BM_PromptAtlasUnchangedImage(benchmark::State& state) {
    Image m;
    install_view();
    std::vector<uint8_t> image(kPromptImageBytes, 0x33);
    const uint8_t header[8] = {0x00, 0x41, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x00};
    std::memcpy(image.data(), header, 8);
    // The hook knows the image by its digest, so the hash is taken after the header is in place.
    set_prompt_digests({fnv1a64(image.data(), image.size()), 1, 2});
    for (size_t i = 0; i < image.size(); ++i) m.byte(0x80150000 + static_cast<uint32_t>(i), image[i]);
    recomp_context ctx{};
    ctx.gpr[5] = guest_addr(0x80150000);
    vantorelium_prompt_atlas_hook(m.data(), &ctx, 0x8003396C);  // draws once; later frames find it as left
    for (auto _ : state) vantorelium_prompt_atlas_hook(m.data(), &ctx, 0x8003396C);
}
BENCHMARK(BM_PromptAtlasUnchangedImage)->Unit(benchmark::kMicrosecond);

void BM_TrainingFontMarkedCharacter(benchmark::State& state) {
    Image m;
    install_view();
    std::vector<uint8_t> font(kFontImageBytes);
    for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 7);
    const uint8_t header[8] = {0x00, 0x14, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00};
    std::memcpy(font.data(), header, 8);
    // The font's digest goes second, the place of the first of the two fonts.
    set_prompt_digests({1, fnv1a64(font.data(), font.size()), 2});
    for (size_t i = 0; i < font.size(); ++i) m.byte(0x80180000 + static_cast<uint32_t>(i), font[i]);
    reset_prompt_hooks();
    recomp_context ctx{};
    // The source and its copy must both hold 'A'; a different character in either ends the process
    // with a fatal line.
    m.byte(0x800EE7CB, 'A');
    m.byte(0x80160000, 'A');
    // Register 16 names the source character and the hook's last argument the address of the copy,
    // which is what gets marked.
    ctx.gpr[16] = guest_addr(0x800EE7CB);
    vantorelium_prompt_mark_hook(m.data(), &ctx, 0x80160000);
    // The font hook finds the address of the character being drawn at stack offset 0x50.
    ctx.gpr[29] = guest_addr(0x80380000);
    m.word(0x80380050, 0x80160000);
    m.word(0x8038003C, 0);
    for (auto _ : state) {
        // The hook replaces register 5 with the variant's address, so the game font's address goes
        // back before each call. The first pass makes the variant; later ones reuse it.
        ctx.gpr[5] = guest_addr(0x80180000);
        vantorelium_training_font_hook(m.data(), &ctx);
    }
}
BENCHMARK(BM_TrainingFontMarkedCharacter)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
