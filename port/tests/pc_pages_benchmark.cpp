// The guest cost of one menu frame with a PC page open: the frame hook drawing the graphics page
// (English) and the controls page with its controller picture into the game's display list.
#include <benchmark/benchmark.h>

#include <mutex>

#include "port/controller_view.h"
#include "port/tests/overlay_fixture.h"
#include "port/ui_tags.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

void install_labels() {
    ControllerView view;
    view.family = [] { return int32_t{1}; };
    view.faces = [] { return std::array<int32_t, 4>{0, 1, 2, 3}; };
    view.magic = [] { return int32_t{6}; };
    view.button_label = [](int, unsigned) { return "A"; };
    view.face_button_label = [](int, int) { return "A"; };
    set_controller_view(view);
}

void draw_frames(benchmark::State& state, OverlayFrame& frame) {
    size_t frames = 0;
    for (auto _ : state) {
        frame.m.write_u32(guest_globals::kDisplayListHead, OverlayFrame::kFirstCommand);
        benchmark::DoNotOptimize(frame.draw());
        if (++frames % 1024 == 0) {
            std::lock_guard lock(ui_tag_registry_mutex());
            ui_tag_registry().clear();
        }
    }
    state.counters["commands"] = static_cast<double>(frame.head() - OverlayFrame::kFirstCommand) / 8;
}

void GraphicsPage(benchmark::State& state) {
    install_labels();
    open_graphics_page(Settings{});
    OverlayFrame frame;
    draw_frames(state, frame);
    close_all_pages();
}
BENCHMARK(GraphicsPage)->Unit(benchmark::kMicrosecond);

void ControlsPage(benchmark::State& state) {
    install_labels();
    close_all_pages();
    open_controls_view(Settings{}, 1);
    OverlayFrame frame;
    draw_frames(state, frame);
    close_all_pages();
}
BENCHMARK(ControlsPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
