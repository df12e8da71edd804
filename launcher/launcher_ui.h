// The launcher's one stateful object: the page of the wizard, the configuration, the chosen ROM,
// the installation's progress and the long-running tasks, polled once per frame on the UI
// thread; and the program's window loop around it.
#pragma once

#include <SDL.h>

#include <filesystem>
#include <functional>
#include <future>
#include <array>
#include <map>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "launcher/artwork.h"
#include "launcher/install.h"
#include "launcher/profile.h"
#include "launcher/result.h"
#include "launcher/rom_check.h"
#include "launcher/steam_accounts.h"
#include "launcher/steam_shortcut.h"

struct ImFont;

namespace vantorelium::launcher {

enum LauncherPage {
    kPageSelectRom = 0,
    kPageInstallLocation = 1,
    kPageInstalling = 2,
    kPageInstalled = 3,
    kPageSteamAccount = 4,
    kPageArtwork = 5,
    kPageAddingToSteam = 6,
    kPageAddedToSteam = 7,
};

// Fetches one catalogue picture (path, thumbnail?); empty on any failure.
using ArtworkDownloader = std::function<std::vector<uint8_t>(std::string_view path, bool thumbnail)>;

// One catalogue entry's thumbnail on the artwork page.
struct ArtworkThumbnail {
    std::future<std::vector<uint8_t>> download;
    SDL_Texture* texture = nullptr;
    float width = 1;
    float height = 1;
};

// An exception a task let escape; it ends the launcher with exit code 70.
class TaskFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A rectangle in window pixels, kept for the buttons a test wants to press.
struct ItemRect {
    float x = 0, y = 0, width = 0, height = 0;
};

class Launcher {
public:
    Launcher(SDL_Renderer* renderer, std::filesystem::path base_dir, ImFont* heading_font, ImFont* title_font,
             ProjectProfile profile = make_project_profile(), SteamEnvironment steam = {},
             ArtworkDownloader download = nullptr);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    bool busy() const;
    void set_page(int page);
    void go_back();
    void choose_rom();
    void choose_install_folder();
    void begin_install();
    void change_language(int index);
    void play();
    void begin_add_to_steam();
    void open_artwork();
    void begin_steam();
    void choose_artwork_file();
    void choose_artwork_category(int category);
    void choose_catalogue_entry(int entry);
    void keep_current_artwork();
    bool thumbnails_loading() const;
    const std::vector<SteamAccount>& accounts() const { return accounts_; }
    int catalogue_choice(int category) const { return catalogue_choice_[category]; }
    bool thumbnail_loaded(int entry) const;
    int downloads_started() const { return downloads_started_; }
    // Takes finished task results without blocking; a task's exception becomes a TaskFailure.
    void poll_tasks();
    void draw();

    int page() const { return page_; }
    const Result& error() const { return error_; }
    const LauncherConfig& config() const { return config_; }
    const RomSelection& rom_selection() const { return rom_selection_; }
    InstallProgress progress() const;
    bool quit_requested() const { return quit_requested_; }
    void request_quit() { quit_requested_ = true; }
    void set_input_kind(int kind) { input_kind_ = kind; }
    int input_kind() const { return input_kind_; }
    int controller_id() const { return controller_id_; }
    void set_controller_id(int id) { controller_id_ = id; }
    // Where a named button ("primary", "back", "page") was drawn in the last frame.
    std::optional<ItemRect> item_rect(const std::string& name) const;

private:
    void draw_page(float width);
    void draw_artwork_page(float width);
    bool draw_artwork_grid(float width);
    void poll_thumbnails();
    void refresh_artwork_preview();
    void draw_footer(float width, float margin, float y);
    void page_title(int message_number);
    void page_subtitle(int message_number);
    void remember_item(const std::string& name);
    std::string_view text(int message_number) const;

    SDL_Renderer* renderer_;
    std::filesystem::path base_dir_;
    ProjectProfile profile_;
    ImFont* heading_font_;
    ImFont* title_font_;
    LauncherConfig config_;
    int page_ = kPageSelectRom;
    int language_index_ = 0;
    Result error_;
    RomSelection rom_selection_;
    std::future<RomSelection> rom_task_;
    std::future<Result> install_task_;
    mutable std::mutex progress_mutex_;
    InstallProgress progress_;
    int input_kind_ = 0;
    int controller_id_ = -1;
    bool quit_requested_ = false;
    std::map<std::string, ItemRect> item_rects_;
    SteamEnvironment steam_;
    ArtworkDownloader download_;
    std::future<Result> steam_task_;
    std::vector<SteamAccount> accounts_;
    std::size_t selected_account_ = 0;
    std::array<std::filesystem::path, kArtworkCategories> artwork_files_;
    std::vector<ArtworkThumbnail> thumbnails_;
    std::array<int, kArtworkCategories> catalogue_choice_{-1, -1, -1, -1, -1};
    std::array<bool, kArtworkCategories> choice_made_{};
    int artwork_category_ = 0;
    SDL_Texture* preview_ = nullptr;
    float preview_width_ = 1;
    float preview_height_ = 1;
    int downloads_started_ = 0;
};

// Seams for the window tests: the package folder, and calls at fixed points of every frame.
struct LauncherHooks {
    std::filesystem::path base_dir;          // replaces the executable's folder when not empty
    std::optional<ProjectProfile> profile;   // replaces the build's profile
    std::optional<SteamEnvironment> steam;   // replaces the real Steam folders and processes
    ArtworkDownloader download;              // replaces the artwork service
    std::function<void(Launcher&, int frame)> before_events;     // may push SDL events
    std::function<void(Launcher&)> before_new_frame;             // may adjust the interface's input
    std::function<void(Launcher&, SDL_Renderer*)> after_render;  // before the frame is presented
};

// Runs the window until it closes; start-up failures throw std::runtime_error with SDL's text.
int run_launcher(const LauncherHooks& hooks = {});

inline constexpr char kLauncherUsage[] = "Usage: carrowdunes-launcher [--version]";
inline constexpr int kLauncherUsageExit = 64;

// The entry: "--version" alone prints the version; any other argument is refused with the usage
// line and exit code 64; exceptions end with the fatal line.
int launcher_main(int argc, char** argv, const LauncherHooks& hooks = {});

}  // namespace vantorelium::launcher
