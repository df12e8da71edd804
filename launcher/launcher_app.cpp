/*
 * Opens the window, connects Dear ImGui to SDL and runs the frame loop until the launcher is asked
 * to quit and has no work left. Set-up follows what depends on what: SDL, window, renderer, ImGui
 * context, fonts, backends, file dialogs, then the Launcher. In a frame, events go to ImGui and to
 * the launcher, draw builds the widgets, and the renderer shows them. The Launcher lives in an
 * inner scope, so it is destroyed before the renderer and the ImGui context it uses. Failures
 * leave by exception and become exit codes in launcher_main.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/controller_db.h"
#include "common/controller_family.h"
#include "common/file_dialogs.h"
#include "common/utf8.h"
#include "launcher/images.h"
#include "launcher/imgui_compat.h"
#include "launcher/file_utils.h"
#include "launcher/launcher_ui.h"

// The font checker of the interface library's own TrueType reader, private to this file.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

namespace vantorelium::launcher {

namespace fs = std::filesystem;

namespace {

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

// Has to run after StyleColorsDark, which would write its own value over the colours set here.
void apply_style() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0, 0);
    style.FramePadding = ImVec2(12, 8);
    style.FrameRounding = 5;
    style.ItemSpacing = ImVec2(10, 10);
    style.ButtonTextAlign = ImVec2(0, 0.5f);
    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Text] = rgb(243, 241, 250);
    colours[ImGuiCol_TextDisabled] = rgb(170, 167, 182);
    // The renderer is cleared to the same 22, 22, 28 in run_launcher; change the two together.
    colours[ImGuiCol_WindowBg] = colours[ImGuiCol_PopupBg] = rgb(22, 22, 28);
    colours[ImGuiCol_Border] = colours[ImGuiCol_FrameBg] = colours[ImGuiCol_Button] = colours[ImGuiCol_Header] =
        colours[ImGuiCol_HeaderHovered] = rgb(55, 53, 63);
    colours[ImGuiCol_ButtonHovered] = ImVec4(0.30f, 0.26f, 0.35f, 1.0f);
    colours[ImGuiCol_ButtonActive] = ImVec4(0.37f, 0.30f, 0.44f, 1.0f);
    colours[ImGuiCol_PlotHistogram] = colours[ImGuiCol_NavHighlight] = rgb(219, 184, 255);
}

// Null members are usable: pushing a null font selects ImGui's default one. The atlas of the ImGui
// context owns the fonts.
struct Fonts {
    ImFont* heading = nullptr;
    ImFont* title = nullptr;
};

// Body, heading and title sizes of the one font file; the built-in font when it is missing.
Fonts load_fonts(const fs::path& base_dir, ImVector<ImWchar>& ranges) {
    ImGuiIO& io = ImGui::GetIO();
    const fs::path file = base_dir / "launcher-assets" / "Inter.ttf";
    // A damaged file would stop the interface library when it builds the atlas: check it first.
    const auto data = read_file_limited(file, 64u << 20);
    stbtt_fontinfo info;
    // The order matters: missing or empty data ends the test before the reader looks at the bytes.
    // A negative offset means there is no font at index 0, and a zero from stbtt_InitFont means it
    // could not be set up.
    if (!data || data->empty() || stbtt_GetFontOffsetForIndex(data->data(), 0) < 0 ||
        stbtt_InitFont(&info, data->data(), stbtt_GetFontOffsetForIndex(data->data(), 0)) == 0) {
        return {};
    }
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(io.Fonts->GetGlyphRangesDefault());
    // The default ranges end at U+00FF, so higher signs, such as the ○ the footer shows as a
    // button name, have to be listed or a fallback glyph is drawn.
    builder.AddText("…’–·×○");
    builder.BuildRanges(&ranges);
    const std::string path = path_to_utf8(file);
    ImFont* body = io.Fonts->AddFontFromFileTTF(path.c_str(), 16.0f, nullptr, ranges.Data);
    ImFont* heading = io.Fonts->AddFontFromFileTTF(path.c_str(), 29.0f, nullptr, ranges.Data);
    ImFont* title = io.Fonts->AddFontFromFileTTF(path.c_str(), 46.0f, nullptr, ranges.Data);
    if (body == nullptr || heading == nullptr || title == nullptr) {
        // Drops whichever sizes did load; ImGui adds its built-in font when it builds an empty
        // atlas.
        io.Fonts->Clear();
        return {};
    }
    io.FontDefault = body;
    return Fonts{heading, title};
}

bool is_displaying_video_driver(std::string_view name) { return name != "offscreen" && name != "dummy"; }

// Call it straight after the failed SDL call, because a later one may replace the error text.
[[noreturn]] void fail_start(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + SDL_GetError());
}

// ImGui acts on the event only in the next NewFrame, so the popup tests below still see the last
// frame's popups: the Escape that closes the language list does not also leave the page.
void handle_event(Launcher& launcher, const SDL_Event& event) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    switch (event.type) {
        case SDL_QUIT: launcher.request_quit(); break;
        case SDL_MOUSEBUTTONDOWN: launcher.set_input_kind(0); break;
        case SDL_KEYDOWN:
            launcher.set_input_kind(0);
            // Ignoring repeats makes a held Escape go back once, not page after page.
            if (event.key.keysym.sym == SDLK_ESCAPE && event.key.repeat == 0 &&
                !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
                launcher.go_back();
            }
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERAXISMOTION: {
            // A stick counts only past about 55% of its range, so slight drift does not change the
            // button names: 12000 is ignored, -20000 counts.
            const bool counts = event.type == SDL_CONTROLLERBUTTONDOWN || std::abs(int(event.caxis.value)) > 18000;
            if (!counts) {
                break;
            }
            const SDL_JoystickID id =
                event.type == SDL_CONTROLLERBUTTONDOWN ? event.cbutton.which : event.caxis.which;
            if (SDL_GameController* controller = SDL_GameControllerFromInstanceID(id)) {
                launcher.set_input_kind(controller_family_from_name(SDL_GameControllerName(controller), "auto"));
            }
            launcher.set_controller_id(id);
            if (event.type == SDL_CONTROLLERBUTTONDOWN && event.cbutton.button == SDL_CONTROLLER_BUTTON_B &&
                !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
                launcher.go_back();
            }
            break;
        }
        case SDL_CONTROLLERDEVICEREMOVED:
            // Only losing the controller used last returns the footer to keyboard names;
            // unplugging another one changes nothing.
            if (event.cdevice.which == launcher.controller_id()) {
                launcher.set_input_kind(0);
                launcher.set_controller_id(-1);
            }
            break;
        default: break;
    }
}

}  // namespace

int run_launcher(const LauncherHooks& hooks) {
    SDL_SetHint("SDL_APP_NAME", "Carrowdunes");
    // Buttons are then reported by position: BUTTON_B is the right-hand one whatever is printed on
    // it, which is why the footer may call it B, ○ or A.
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
    load_controller_mappings();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        fail_start("SDL_Init");
    }
    // Without a display SDL settles for a driver that shows nothing ("offscreen", "dummy"): the
    // launcher would run unseen and never end. Say so and stop instead.
    const char* video_driver = SDL_GetCurrentVideoDriver();
    if (video_driver == nullptr || !is_displaying_video_driver(video_driver)) {
        throw std::runtime_error(std::string("no display to open the window on (video driver \"") +
                                 (video_driver ? video_driver : "none") +
                                 "\"); start the launcher from a desktop session");
    }
    std::unique_ptr<char, decltype(&SDL_free)> base_path(SDL_GetBasePath(), SDL_free);
    if (!base_path) {
        fail_start("SDL_GetBasePath");
    }
    const fs::path base_dir = hooks.base_dir.empty() ? path_from_utf8(base_path.get()) : hooks.base_dir;
    SDL_Window* window = SDL_CreateWindow("Carrowdunes", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1000, 650,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) {
        fail_start("SDL_CreateWindow");
    }
    SDL_SetWindowMinimumSize(window, 820, 560);
    SurfacePtr icon = load_image_file(base_dir / make_project_profile().icon);
    if (icon) {
        SDL_SetWindowIcon(window, icon.get());
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer == nullptr) {
        fail_start("SDL_CreateRenderer");
    }

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // ImGui keeps a pointer to these ranges instead of copying them, so the vector must live until
    // the atlas is built in the first frame.
    ImVector<ImWchar> ranges;
    const Fonts fonts = load_fonts(base_dir, ranges);
    ImGui::StyleColorsDark();
    apply_style();
    ImGui_ImplSDL2_InitForSDLRenderer(window);
    ImGui_ImplSDLRenderer2_Init(renderer);
    init_file_dialogs();

    {
        Launcher launcher(renderer, base_dir, fonts.heading, fonts.title,
                          hooks.profile ? *hooks.profile : make_project_profile(),
                          hooks.steam ? *hooks.steam : SteamEnvironment{}, hooks.download);
        for (int frame = 0;; ++frame) {
            // A quit during running work is held back: frames go on until busy() is false, then
            // the loop ends.
            if (launcher.quit_requested() && !launcher.busy()) {
                break;
            }
            if (hooks.before_events) {
                hooks.before_events(launcher, frame);
            }
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                handle_event(launcher, event);
            }
            ImGui_ImplSDLRenderer2_NewFrame();
            ImGui_ImplSDL2_NewFrame();
            // Runs after the backends have filled in the input and before NewFrame takes it, so
            // input set by the hook counts in this frame.
            if (hooks.before_new_frame) {
                hooks.before_new_frame(launcher);
            }
            ImGui::NewFrame();
            launcher.draw();
            ImGui::Render();
            SDL_SetRenderDrawColor(renderer, 22, 22, 28, 255);
            SDL_RenderClear(renderer);
            ImGui_ImplSDLRenderer2_RenderDrawData(ImGui::GetDrawData());
            // Has to come before the present, after which SDL no longer guarantees the contents of
            // the back buffer.
            if (hooks.after_render) {
                hooks.after_render(launcher, renderer);
            }
            SDL_RenderPresent(renderer);
            // Holds the loop to about 125 frames a second where nothing waits for vertical sync.
            SDL_Delay(8);
        }
    }
    quit_file_dialogs();
    ImGui_ImplSDLRenderer2_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

int launcher_main(int argc, char** argv, const LauncherHooks& hooks) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Carrowdunes %s\n", kLauncherVersion);
        return 0;
    }
    if (argc > 1) {
        // Only "--version" alone is understood; anything else is refused rather than ignored.
        const int unknown = std::strcmp(argv[1], "--version") == 0 ? 2 : 1;
        std::fprintf(stderr, "Carrowdunes launcher: unknown argument: %s\n%s\n", argv[unknown], kLauncherUsage);
        return kLauncherUsageExit;
    }
    try {
        return run_launcher(hooks);
    } catch (const TaskFailure& failure) {
        std::fprintf(stderr, "Carrowdunes launcher: %s\n", failure.what());
        // The exception skipped the teardown at the end of run_launcher, so SDL is closed here.
        SDL_Quit();
        return 70;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "Carrowdunes launcher: %s\n", failure.what());
        SDL_Quit();
        return 1;
    }
}

}  // namespace vantorelium::launcher
