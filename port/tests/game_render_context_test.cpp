/*
 * Checks how the renderer context validates settings, sets up its application, hands over display
 * lists and ends the process on fatal errors. Context tests run in a child process, where a
 * recording application and printing services turn calls into lines of text; the parent then
 * compares output, error stream and exit code. The child also keeps process-wide settings, such as
 * published options and environment variables, out of the other tests. The guest image is created
 * before the context, which works on its memory. Only the two validation tests call their function
 * directly in the test process.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "generated/guest_globals.h"
#include "generated/testing/guest_machine.h"
#include "port/game_render_context.h"
#include "port/rescue_snapshots.h"
#include "port/tests/f3d_fixture.h"
#include "port/ui_tags.h"
#include "runtime/testing/child_process.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

// A renderer application that records what the context asks of it, one line per call on
// standard output (the tests run the context in a child and read the lines back).
class RecordingApplication final : public RendererApplication {
public:
    // What the recording application answers. Each test sets only the fields it needs; the
    // defaults describe a device that sets up and takes every task.
    struct Script {
        int setup_result = 0;
        // The context expects zero here and false for the next field; anything else ends the
        // process at the first task.
        uint32_t segment_zero = 0;
        bool extended = false;
        bool drops_msaa = false;  // the device cannot do the configured sample count
        // Goes up by one with each processed list, so the first task publishes 42.
        uint64_t workload = 41;
        // Runs while a task is being processed, so a test can look at the patched list or throw
        // from inside the renderer.
        std::function<void(uint8_t*, uint32_t)> on_process;
        bool recognised = true;  // the microcode of every load
    };
    explicit RecordingApplication(Script script) : script_(std::move(script)) {}

    RendererUserConfig& user_config() override { return config_; }
    void set_presentation_mode(int32_t mode) override { std::printf("app mode %d\n", mode); }
    void push_presentation_settings() override { std::printf("app push presentation\n"); }
    int setup(uint32_t thread_id) override {
        std::printf("app setup %u\n", thread_id);
        // Changes the configuration during setup, so the context has to read the sample count back
        // afterwards instead of trusting what it asked for.
        if (script_.drops_msaa) config_.antialiasing = RendererUserConfig::kNone;
        return script_.setup_result;
    }
    // Fixed text, because it appears in the expected output.
    std::string device_name() override { return "llvmpipe (LLVM 15.0.6, 256 bits)"; }
    void update_user_config(bool geometry) override { std::printf("app update config %d\n", geometry ? 1 : 0); }
    // Prints nothing, like the other methods with empty bodies, so calls to them do not show in
    // the expected outputs.
    void reset_geometry_state() override {}
    void load_microcode(uint32_t ucode, uint32_t data, bool resetting) override {
        std::printf("app ucode %08X %08X %d\n", ucode, data, resetting ? 1 : 0);
    }
    bool microcode_recognised() override { return script_.recognised; }
    uint32_t segment_zero() override { return script_.segment_zero; }
    bool extended_addressing() override { return script_.extended; }
    void process_display_lists(uint8_t* rdram, uint32_t start, uint32_t end, bool lists) override {
        // The tag is read before on_process runs, so it shows the state at hand-over and not what
        // the callback selects.
        std::printf("app process %08X %u %d tag %u\n", start, end, lists ? 1 : 0, current_ui_tag());
        if (script_.on_process) script_.on_process(rdram, start);
        // Comes after the callback, so a list whose processing throws does not get a new workload
        // number.
        ++script_.workload;
    }
    uint64_t latest_workload_id() override { return script_.workload; }
    void update_screen() override {}
    void end() override { std::printf("app end\n"); }
    int32_t display_refresh_rate() override { return 75; }
    void start_display_list_timer() override {}
    void set_color_image(uint32_t f, uint32_t s, uint32_t w, uint32_t a) override {
        std::printf("app color image %u %u %u %08X\n", f, s, w, a);
    }
    void set_other_mode(uint32_t h, uint32_t l) override { std::printf("app other mode %08X %08X\n", h, l); }
    void fill_rect(int32_t a, int32_t b, int32_t c, int32_t d) override { std::printf("app fill %d %d %d %d\n", a, b, c, d); }
    void full_sync() override { std::printf("app full sync\n"); }
    void end_display_list_timer() override {}

private:
    Script script_;
    RendererUserConfig config_;
};

// The baseline that the tests edit one field at a time. The manual rate of 60 has no effect until
// refresh_mode is 2.
GraphicsConfig valid_config() {
    GraphicsConfig c;
    c.resolution_mode = 2;
    c.option3 = 0;
    c.option4 = 2;
    c.option10 = 1;
    c.manual_refresh_rate = 60;
    return c;
}

// Diagnostics go to the same stream as the application's lines, so the expected texts also fix the
// order between the two. The run id is constant for the same reason.
ContextServices test_services(GraphicsConfig config) {
    ContextServices s;
    s.current_config = [config] { return config; };
    s.write_error = [](const char* code) { std::printf("diag error %s\n", code); };
    s.write_gpu_ready = [](const std::string& name) { std::printf("diag gpu %s\n", name.c_str()); };
    s.run_id = [] { return std::string("run-7"); };
    s.unknown_microcode = [](uint64_t text, uint64_t data) {
        std::printf("unknown microcode %016llx %016llx\n", static_cast<unsigned long long>(text),
                    static_cast<unsigned long long>(data));
    };
    return s;
}

// The factory holds its own copy of the script and builds a new application from it. The context
// gets the raw memory of m, so m must be declared first and live longer.
std::unique_ptr<Context> make_context(GuestMachine& m, GraphicsConfig config = valid_config(),
                                      RecordingApplication::Script script = {}) {
    const ApplicationFactory factory = [script](const ApplicationCoreRecord&, const ApplicationOptionsRecord&) {
        return std::make_unique<RecordingApplication>(script);
    };
    return std::make_unique<Context>(m.rdram(), WindowHandle{}, factory, test_services(config));
}

// The addresses are given with the 0x80000000 base; the application sees them without it, as in
// 00123450 for the microcode.
OSTask task_for(uint32_t list, uint32_t size) {
    OSTask t{};
    t.type = kTaskTypeGraphics;
    t.ucode = 0x80123450;
    t.ucode_data = 0x80234560;
    t.data_ptr = list;
    t.data_size = size;
    return t;
}

// Keeps the order of the text and gives an empty vector when nothing matches, so tests can check
// the count as well as the content.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    for (const std::string& l : split_lines(text)) {
        if (l.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
}

}  // namespace

// Refused settings must leave the user configuration alone. The limits are tested on both sides:
// manual rates from 10 to 1000 pass, 9 and 1001 do not, and the rate is looked at only when
// refresh_mode is 2. NaN needs its own case because each ordered comparison with it is false, so a
// check for too small or too large would let it through.
TEST(RendererContextValidation, Table) {
    struct Case {
        const char* name;
        std::function<void(GraphicsConfig&)> edit;
        // An explicit resolution scale; without one the preset in resolution_mode applies.
        std::optional<double> scale;
        bool ok;
    };
    const Case cases[] = {
        {"valid", [](GraphicsConfig&) {}, std::nullopt, true},
        {"scale 33.0", [](GraphicsConfig&) {}, 33.0, false},
        {"scale NaN", [](GraphicsConfig&) {}, std::numeric_limits<double>::quiet_NaN(), false},
        {"scale 0.5", [](GraphicsConfig&) {}, 0.5, false},
        {"scale 32.0", [](GraphicsConfig&) {}, 32.0, true},
        {"refresh 9", [](GraphicsConfig& c) { c.refresh_mode = 2, c.manual_refresh_rate = 9; }, std::nullopt, false},
        {"refresh 10", [](GraphicsConfig& c) { c.refresh_mode = 2, c.manual_refresh_rate = 10; }, std::nullopt, true},
        {"refresh 1000", [](GraphicsConfig& c) { c.refresh_mode = 2, c.manual_refresh_rate = 1000; }, std::nullopt, true},
        {"refresh 1001", [](GraphicsConfig& c) { c.refresh_mode = 2, c.manual_refresh_rate = 1001; }, std::nullopt, false},
        {"refresh 9 unused", [](GraphicsConfig& c) { c.manual_refresh_rate = 9; }, std::nullopt, true},
        {"downsample 0", [](GraphicsConfig& c) { c.option10 = 0; }, std::nullopt, false},
        {"downsample 33", [](GraphicsConfig& c) { c.option10 = 33; }, std::nullopt, false},
        {"resolution 3", [](GraphicsConfig& c) { c.resolution_mode = 3; }, std::nullopt, false},
        {"aspect 3", [](GraphicsConfig& c) { c.aspect_mode = 3; }, std::nullopt, false},
        {"refresh choice 3", [](GraphicsConfig& c) { c.refresh_mode = 3; }, std::nullopt, false},
    };
    for (const Case& c : cases) {
        GraphicsConfig config = valid_config();
        c.edit(config);
        RendererUserConfig user;
        // 7 matches no option10 in the table, so any write before the refusal shows up.
        user.downsample_multiplier = 7;
        EXPECT_EQ(validate_graphics_config(config, user, c.scale), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(user.downsample_multiplier, 7) << c.name << ": a refused configuration writes nothing";
        }
    }
}

// Each choice is moved to a manual setting so that its target value can be checked as well. Preset
// 1 gives a multiplier of 2.0, and one aspect choice fills both ratio fields.
TEST(RendererContextValidation, TranslatesIntoTheUserConfiguration) {
    GraphicsConfig c = valid_config();
    c.resolution_mode = 1;
    c.aspect_mode = 2;
    c.refresh_mode = 2;
    c.manual_refresh_rate = 144;
    c.option10 = 4;
    RendererUserConfig user;
    ASSERT_TRUE(validate_graphics_config(c, user, std::nullopt));
    EXPECT_EQ(user.resolution, RendererUserConfig::kManual);
    EXPECT_EQ(user.resolution_multiplier, 2.0);
    EXPECT_EQ(user.aspect_ratio, RendererUserConfig::kAspectManual);
    EXPECT_EQ(user.ext_aspect_ratio, RendererUserConfig::kAspectManual);
    EXPECT_DOUBLE_EQ(user.aspect_target, 16.0 / 9.0);
    EXPECT_EQ(user.refresh_rate, RendererUserConfig::kRefreshManual);
    EXPECT_EQ(user.refresh_rate_target, 144);
    EXPECT_EQ(user.downsample_multiplier, 4);
    // The same configuration with an explicit scale: 4.5 replaces the preset's 2.0.
    ASSERT_TRUE(validate_graphics_config(c, user, 4.5));
    EXPECT_EQ(user.resolution_multiplier, 4.5);
}

// Fixes the complete output of a construction, including the order: the refused scale is reported
// first, then come the presentation mode, setup, the filters in effect, the device name and the
// ready line.
TEST(RendererContext, ConstructionGoldenOutput) {
    const ChildResult r = run_in_child([] {
        CommandLineOptions options;
        options.msaa = 8;
        options.presentation_filter = 1;
        options.three_point = false;
        // Options, scale and refresh choice are process-wide and are read while the context is
        // built, so they have to be set before make_context.
        publish_renderer_options(options);
        // The value is only checked when the context is built, which is why the error is the first
        // line of the output. Construction goes on in spite of it.
        set_resolution_scale(33.0);  // refused: presets stay
        set_refresh_unlimited(false);
        GuestMachine m;
        RecordingApplication::Script script;
        // Setup drops the requested 8 samples, so the filter line says 1 and the fallback line on
        // the error stream names both numbers.
        script.drops_msaa = true;
        auto ctx = make_context(m, valid_config(), script);
        std::printf("ready %d status %d api %d\n", ctx->is_ready(), ctx->setup_status(), ctx->active_graphics_api());
        const RendererUserConfig& u = ctx->application()->user_config();
        std::printf("api %d resolution %d buffering %d aspect %d filter %d three %d\n", u.graphics_api, u.resolution,
                    u.display_buffering, u.aspect_ratio, u.filtering, u.three_point_filtering);
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "diag error dravix_graphics_config_invalid\n"
              "app mode 0\n"
              "app setup 0\n"
              "{\"event\":\"dravix_effective_filters\",\"msaa_samples\":1,\"presentation_filter\":1,\"three_point_texture_filter\":false}\n"
              "diag gpu llvmpipe (LLVM 15.0.6, 256 bits)\n"
              "{\"event\":\"dravix_device_ready\",\"run_id\":\"run-7\",\"api\":\"vulkan\"}\n"
              "ready 1 status 0 api 2\n"
              "api 1 resolution 1 buffering 1 aspect 0 filter 1 three 0\n");
    EXPECT_EQ(r.err, "{\"event\":\"dravix_msaa_fallback\",\"requested_samples\":8,\"effective_samples\":1}\n");
}

// With msaa 0 the effective count is no surprise, so the error stream stays empty. Setup result 3
// leaves a context that exists but is not ready, keeps the status and writes no ready line; the
// single ready line comes from the first context.
TEST(RendererContext, MsaaOffIsNoFallbackAndFailedSetupIsNotReady) {
    const ChildResult r = run_in_child([] {
        CommandLineOptions options;
        options.msaa = 0;
        publish_renderer_options(options);
        GuestMachine m;
        auto ready = make_context(m);
        RecordingApplication::Script failing;
        failing.setup_result = 3;
        auto failed = make_context(m, valid_config(), failing);
        std::printf("failed ready %d status %d\n", failed->is_ready(), failed->setup_status());
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_with(r.out, "diag error"), std::vector<std::string>{"diag error dravix_setup_failed"});
    EXPECT_EQ(lines_with(r.out, "failed ready"), std::vector<std::string>{"failed ready 0 status 3"});
    EXPECT_EQ(lines_with(r.out, "dravix_device_ready").size(), 1u);
}

// A manual target above 60 or the unlimited setting selects mode 1, and everything else in the
// table gets mode 0. The 120 in the third case does not count because refresh_mode is 1.
TEST(RendererContext, PresentationModeFollowsTheRefreshTarget) {
    struct Case {
        bool unlimited;
        int32_t refresh, target;
        const char* mode;
    };
    const Case cases[] = {{false, 2, 60, "app mode 0"}, {false, 2, 61, "app mode 1"}, {false, 1, 120, "app mode 0"},
                          {true, 0, 60, "app mode 1"}};
    for (const Case& c : cases) {
        const ChildResult r = run_in_child([&c] {
            // Set in the child, so the choice of one case does not carry over into the next.
            set_refresh_unlimited(c.unlimited);
            GraphicsConfig config = valid_config();
            config.refresh_mode = c.refresh;
            config.manual_refresh_rate = c.target;
            GuestMachine m;
            auto ctx = make_context(m, config);
        });
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(lines_with(r.out, "app mode"), std::vector<std::string>{c.mode}) << c.refresh << " " << c.target;
    }
}

// Each step changes one thing against the configuration before it. A window change succeeds
// without reaching the application, restart and developer changes are turned down, and aspect and
// refresh changes are passed on.
TEST(RendererContext, ApplyGraphicsConfig) {
    const ChildResult r = run_in_child([] {
        GuestMachine m;
        auto ctx = make_context(m);
        // Marks where construction ends; the parent cuts the output after this line.
        std::printf("--\n");
        const GraphicsConfig base = valid_config();
        GraphicsConfig window = base;
        window.window_mode = 1;
        std::printf("window %d\n", ctx->apply_graphics_config(base, window));
        GraphicsConfig restart = base;
        restart.option4 = 1;  // option 3: needs a restart
        std::printf("restart %d\n", ctx->apply_graphics_config(base, restart));
        GraphicsConfig developer = base;
        developer.developer = true;
        std::printf("developer %d\n", ctx->apply_graphics_config(base, developer));
        GraphicsConfig aspect = base;
        // The application is told 1 for an aspect change, since that affects geometry, and 0 for
        // the refresh change below.
        aspect.aspect_mode = 2;
        std::printf("aspect %d\n", ctx->apply_graphics_config(base, aspect));
        // Built on the aspect step, so that only the refresh fields differ from the old
        // configuration.
        GraphicsConfig refresh = aspect;
        refresh.refresh_mode = 2;
        refresh.manual_refresh_rate = 90;
        std::printf("refresh %d\n", ctx->apply_graphics_config(aspect, refresh));
        GraphicsConfig bad = refresh;
        // A downsample factor of 0 fails validation; the call returns 0 and the context keeps the
        // old value of 1.
        bad.option10 = 0;
        std::printf("bad %d kept %d\n", ctx->apply_graphics_config(refresh, bad), ctx->config().option10);
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string after = r.out.substr(r.out.find("--\n") + 3);
    EXPECT_EQ(after,
              "window 1\n"
              "restart 0\n"
              "developer 0\n"
              "app update config 1\n"
              "aspect 1\n"
              "app update config 0\n"
              "refresh 1\n"
              "bad 0 kept 1\n");
}

// Four tasks with a present after each show which lines come once, which on a change and which
// have a limit. The memory mode and the flat shade line appear only for the first task, the scene
// hint for the first and again when the menu value changes, and the display list and present lines
// stop after three. Microcode load and processing happen for all four.
TEST(RendererContext, TasksGoldenOutput) {
    const ChildResult r = run_in_child([] {
        GuestMachine m;
        GraphicsConfig config = valid_config();
        config.aspect_mode = 2;
        auto ctx = make_context(m, config);
        F3dList l(m, 0x80200000);
        l.triangle(0x0114281E).end();
        ctx->present_frame();  // before the first list: not counted
        // Two partial changes, each leaving the other setting open. They are merged and applied
        // together at the next task, with one update and one event.
        queue_filter_change(0, std::nullopt);
        queue_filter_change(std::nullopt, false);
        // Reported as the signed value -1, which is not on the menu path; 0, written before the
        // third task, is.
        m.write_u16(guest_globals::kMenuChoice, 0xFFFF);
        for (int i = 0; i < 4; ++i) {
            if (i == 2) m.write_u16(guest_globals::kMenuChoice, 0);
            ctx->submit_display_list(task_for(0x80200000, l.size()));
            ctx->present_frame();
        }
        // The list word is read after the last task and has its original value again, so the patch
        // lasted only for the hand-over.
        std::printf("list %08X refresh %d scale %.1f\n", m.read_u32(0x80200004), ctx->display_refresh_rate(),
                    ctx->resolution_scale());
        ctx->shut_down();
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 16 is the length of the searched text including its newline, so the tail starts right after
    // the construction output.
    const std::string tail = r.out.substr(r.out.find("\"api\":\"vulkan\"}\n") + 16);
    EXPECT_EQ(tail,
              "app update config 0\n"
              "{\"event\":\"pc_filters_applied\",\"filter\":0,\"three_point\":false}\n"
              "{\"event\":\"guest_scene_hint\",\"run_id\":\"run-7\",\"raw\":-1,\"menu_path\":false}\n"
              "{\"event\":\"graphics_effective_aspect\",\"run_id\":\"run-7\",\"mode\":\"16:9\"}\n"
              "app ucode 00123450 00234560 1\n"
              "{\"event\":\"dravix_memory_mode\",\"segment_zero\":\"0x00000000\",\"extended\":false,\"rdram_backing_bytes\":9437184}\n"
              "app process 00200000 0 1 tag 0\n"
              "{\"event\":\"f3d_flat_shade_patch\",\"triangles\":1,\"list_size\":16}\n"
              "{\"event\":\"dravix_display_list\",\"run_id\":\"run-7\",\"sequence\":1,\"ucode\":\"0x80123450\",\"data\":\"0x80200000\"}\n"
              "{\"event\":\"dravix_present\",\"run_id\":\"run-7\",\"sequence\":1}\n"
              "app ucode 00123450 00234560 1\n"
              "app process 00200000 0 1 tag 0\n"
              "{\"event\":\"dravix_display_list\",\"run_id\":\"run-7\",\"sequence\":2,\"ucode\":\"0x80123450\",\"data\":\"0x80200000\"}\n"
              "{\"event\":\"dravix_present\",\"run_id\":\"run-7\",\"sequence\":2}\n"
              "{\"event\":\"guest_scene_hint\",\"run_id\":\"run-7\",\"raw\":0,\"menu_path\":true}\n"
              "{\"event\":\"graphics_effective_aspect\",\"run_id\":\"run-7\",\"mode\":\"16:9\"}\n"
              "app ucode 00123450 00234560 1\n"
              "app process 00200000 0 1 tag 0\n"
              "{\"event\":\"dravix_display_list\",\"run_id\":\"run-7\",\"sequence\":3,\"ucode\":\"0x80123450\",\"data\":\"0x80200000\"}\n"
              "{\"event\":\"dravix_present\",\"run_id\":\"run-7\",\"sequence\":3}\n"
              "app ucode 00123450 00234560 1\n"
              "app process 00200000 0 1 tag 0\n"
              "list 0114281E refresh 75 scale 1.0\n"
              "app end\n");
    EXPECT_EQ(r.err, "");
}

// A microcode the renderer does not know is reported once, by the XXH3-64 of its text and data
// prefixes as they lie in the image, and the tasks go on being handed over.
TEST(RendererContext, AnUnknownMicrocodeIsReportedOnceAndTheRunGoesOn) {
    const ChildResult r = run_in_child([] {
        GuestMachine m;
        // Fills the whole hashed range, 0x1408 bytes of text and 0x800 of data, with changing
        // words, so that a wrong length or start gives another hash.
        for (uint32_t i = 0; i < 0x1408; i += 4) m.write_u32(0x80123450 + i, i * 2654435761u);
        for (uint32_t i = 0; i < 0x800; i += 4) m.write_u32(0x80234560 + i, i ^ 0x5A5A5A5Au);
        RecordingApplication::Script script;
        script.recognised = false;
        auto ctx = make_context(m, valid_config(), script);
        F3dList l(m, 0x80200000);
        l.end();
        // Three tasks with the same unknown microcode: one report is expected, but three
        // hand-overs.
        for (int i = 0; i < 3; ++i) ctx->submit_display_list(task_for(0x80200000, l.size()));
        std::printf("text %016llx data %016llx\n",
                    static_cast<unsigned long long>(XXH3_64bits(m.rdram() + 0x123450, 0x1408)),
                    static_cast<unsigned long long>(XXH3_64bits(m.rdram() + 0x234560, 0x800)));
        ctx->shut_down();
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> reports = lines_with(r.out, "unknown microcode");
    ASSERT_EQ(reports.size(), 1u) << r.out;
    const std::vector<std::string> expected = lines_with(r.out, "text ");
    ASSERT_EQ(expected.size(), 1u);
    // 18 skips "unknown microcode " in the report. In the other line the text hash starts at 5,
    // after "text ", and the data hash at 5 + 16 + 6 = 27.
    EXPECT_EQ(reports[0].substr(18), expected[0].substr(5, 16) + " " + expected[0].substr(27, 16));
    EXPECT_EQ(lines_with(r.out, "app process").size(), 3u);
    EXPECT_EQ(r.out.find("fatal"), std::string::npos);
}

// Covers the state around one task. While the application processes it, the list is patched and
// the registered span can be selected; afterwards spans and tag are cleared and the new workload
// number is published.
TEST(RendererContext, TaskSeesItsSpansAndPatchedListThenThePublishedWorkload) {
    const ChildResult r = run_in_child([] {
        GuestMachine m;
        F3dList l(m, 0x80200000);
        l.triangle(0x0114281E).triangle(0x0114281E).end();
        // A failed registration leaves with code 2, which the exit code check in the parent
        // reports.
        if (!register_ui_tag_span(m.rdram(), 0x80200000, 0x80200008, 3)) std::_Exit(2);
        RecordingApplication::Script script;
        script.on_process = [](uint8_t* rdram, uint32_t start) {
            // The application gets the start without the 0x80000000 base, so it is added back for
            // the guest read.
            const uint32_t w1 = mem_read_u32(rdram, guest_addr(0x80000000 + start + 4));
            // The list start lies in the registered span, so this selects tag 3.
            select_ui_tag(start, nullptr, 0);
            std::printf("seen %08X spans %zu tag %u\n", w1, collected_ui_tag_spans().spans.size(), current_ui_tag());
        };
        auto ctx = make_context(m, valid_config(), script);
        ctx->submit_display_list(task_for(0x80200000, l.size()));
        std::printf("after spans %zu tag %u workload %llu\n", collected_ui_tag_spans().spans.size(), current_ui_tag(),
                    static_cast<unsigned long long>(last_workload_id()));
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines_with(r.out, "seen"), std::vector<std::string>{"seen 00281E14 spans 1 tag 3"});
    EXPECT_EQ(lines_with(r.out, "after"), std::vector<std::string>{"after spans 0 tag 0 workload 42"});
    EXPECT_EQ(r.err, "{\"event\":\"dravix_probe_ui_tag_task\",\"first\":2097152,\"size\":24,\"generation\":1,\"spans\":1}\n");
}

// The trace begins only when the game comes back to the menu path after having left it, writes at
// most 240 lines, and starts over with the next return. Only the exact value "1" turns it on;
// "true" and "1 " do not.
TEST(RendererContext, MenuMedalTraceStartsAfterAReturnAndKeepsItsBudget) {
    for (const char* value : {"1", "true", "1 "}) {
        const ChildResult r = run_in_child([value] {
            // Set before the context is built, and only in the child's environment.
            setenv("VANTORELIUM_TRACE_MENU_MEDALS", value, 1);
            GuestMachine m;
            F3dList l(m, 0x80200000);
            l.triangle(0x0114281E).end();
            auto ctx = make_context(m);
            const OSTask task = task_for(0x80200000, l.size());
            m.write_u16(guest_globals::kMenuChoice, 2);
            // These three give no trace line, because the menu path was never left before them.
            for (int i = 0; i < 3; ++i) ctx->submit_display_list(task);  // on the menu path from the start
            m.write_u16(guest_globals::kMenuChoice, 0xFFFF);
            ctx->submit_display_list(task);
            m.write_u16(guest_globals::kMenuChoice, 1);
            // Ten tasks more than the budget, so the last ten must stay silent.
            for (int i = 0; i < 250; ++i) ctx->submit_display_list(task);
            m.write_u16(guest_globals::kMenuChoice, 0xFFFF);
            ctx->submit_display_list(task);
            m.write_u16(guest_globals::kMenuChoice, 0);
            ctx->submit_display_list(task);
        });
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<std::string> trace = lines_with(r.out, "menu_medal_trace");
        if (std::string(value) != "1") {
            EXPECT_TRUE(trace.empty()) << value;
            continue;
        }
        // 240 lines from the first return and one from the second, which begins again at sequence
        // 1.
        ASSERT_EQ(trace.size(), 241u);
        EXPECT_EQ(trace[0], "{\"event\":\"menu_medal_trace\",\"run_id\":\"run-7\",\"sequence\":1,\"patched_triangles\":1}");
        EXPECT_EQ(trace[239], "{\"event\":\"menu_medal_trace\",\"run_id\":\"run-7\",\"sequence\":240,\"patched_triangles\":1}");
        EXPECT_EQ(trace[240], trace[0]);
    }
}

// Each body has to end the child with its own exit code and exactly one line on the error stream:
// 74 for the user folder, 70 for the rest.
TEST(RendererContext, FatalPaths) {
    struct Case {
        const char* name;
        std::function<void()> body;
        int code;
        // Compared for equality with the whole error stream, so any extra output fails the case.
        std::string err_prefix;
    };
    const std::vector<Case> cases = {
        {"segment 0 set at the first task",
         [] {
             GuestMachine m;
             RecordingApplication::Script s;
             s.segment_zero = 0x00100000;
             auto ctx = make_context(m, valid_config(), s);
             // Construction succeeds with this script; the memory mode is checked only when the
             // first task is submitted.
             ctx->submit_display_list(task_for(0x80200000, 8));
         },
         70, "{\"event\":\"fatal_dravix_memory_mode\",\"segment_zero\":\"0x00100000\",\"extended\":false}\n"},
        {"extended addressing at the first task",
         [] {
             GuestMachine m;
             RecordingApplication::Script s;
             s.extended = true;
             auto ctx = make_context(m, valid_config(), s);
             ctx->submit_display_list(task_for(0x80200000, 8));
         },
         70, "{\"event\":\"fatal_dravix_memory_mode\",\"segment_zero\":\"0x00000000\",\"extended\":true}\n"},
        {"setup result outside 0-4",
         [] {
             GuestMachine m;
             RecordingApplication::Script s;
             // Results from 0 to 4 are reported through the status, as 3 is above; 5 is outside
             // that range and ends the process during construction.
             s.setup_result = 5;
             auto ctx = make_context(m, valid_config(), s);
         },
         70, "{\"event\":\"fatal_dravix_setup_result\",\"result\":5}\n"},
        {"the per-user folder cannot be made",
         [] {
             // The folder named in the message is this path with the program's own folder name
             // added.
             setenv("XDG_DATA_HOME", "/nonexistent/data", 1);
             GuestMachine m;
             // The factory throws in place of a real failure to make the folder, and the exception
             // text ends up in the error field. make_context has no way to pass such a factory, so
             // the context is built directly.
             const ApplicationFactory factory = [](const ApplicationCoreRecord&,
                                                   const ApplicationOptionsRecord&) -> std::unique_ptr<RendererApplication> {
                 throw std::runtime_error("Permission denied");
             };
             Context ctx(m.rdram(), WindowHandle{}, factory, test_services(valid_config()));
         },
         74,
         "{\"event\":\"fatal_dravix_user_folder\",\"folder\":\"/nonexistent/data/vantorelium-m1\",\"error\":\"Permission denied\"}\n"},
        {"the hand-over throws",
         [] {
             GuestMachine m;
             RecordingApplication::Script s;
             // The exception leaves the application in the middle of a task; submit_display_list
             // has to turn it into the fatal line and exit code.
             s.on_process = [](uint8_t*, uint32_t) { throw std::runtime_error("device lost"); };
             auto ctx = make_context(m, valid_config(), s);
             ctx->submit_display_list(task_for(0x80200000, 8));
         },
         70, "{\"event\":\"fatal_dravix_display_list\",\"error\":\"device lost\"}\n"},
    };
    for (const Case& c : cases) {
        const ChildResult r = run_in_child(c.body);
        // Checked first, because the exit code means something only if the child ended by exiting.
        ASSERT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.exit_code, c.code) << c.name;
        EXPECT_EQ(r.err, c.err_prefix) << c.name;
    }
}

// The rectangle is given in quarter pixels: 1280 / 4 = 320 and 960 / 4 = 240, which matches the
// image width of 320. The colour image must be set before the fill, and the full sync closes the
// work.
TEST(RendererContext, DummyWorkloadFillsTheWholeConsoleFrame) {
    const ChildResult r = run_in_child([] {
        GuestMachine m;
        auto ctx = make_context(m);
        std::printf("--\n");
        ctx->run_dummy_workload(0x80100000);
        // Sets the new mode first and pushes the presentation settings after it, as the last two
        // expected lines show.
        ctx->switch_present_mode();
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.find("--\n") + 3),
              "app color image 0 2 320 80100000\n"
              "app other mode 00382C30 00000000\n"
              "app fill 0 0 1280 960\n"
              "app full sync\n"
              "app mode 2\n"
              "app push presentation\n");
}
