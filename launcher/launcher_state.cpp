/*
 * Drives the launcher's wizard: user actions change the page and the configuration at once, while
 * slow work runs in std::async tasks kept as futures. A valid future marks a task whose result has
 * not been collected, and poll_tasks has to be called regularly to collect it and choose the next
 * page and error. Textures are created and destroyed by the launcher's own methods, never inside a
 * task. The installation task writes progress_ while the interface reads it, so progress_mutex_
 * guards it.
 */
#include "launcher/launcher_ui.h"

#include <algorithm>
#include <chrono>

#include "common/file_dialogs.h"
#include "launcher/artwork_download.h"
#include "launcher/game_start.h"
#include "launcher/images.h"

namespace vantorelium::launcher {

namespace fs = std::filesystem;

namespace {

// Checks valid() first because waiting on an empty future is undefined. The zero wait makes this a
// poll that never blocks.
template <typename T>
bool ready(const std::future<T>& task) {
    return task.valid() && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// get() leaves the future invalid, which is what frees the slot for busy() and keeps a result from
// being handled twice.
template <typename T>
T take(std::future<T>& task) {
    try {
        return task.get();
    } catch (const std::exception& failure) {
        throw TaskFailure(failure.what());
    }
}

}  // namespace

// Settles the starting language, folder and page. The folder is base_dir when the game is already
// installed there, otherwise the saved one, otherwise the default. An empty download function is
// replaced by one that calls download_artwork.
Launcher::Launcher(SDL_Renderer* renderer, fs::path base_dir, ImFont* heading_font, ImFont* title_font,
                   ProjectProfile profile, SteamEnvironment steam, ArtworkDownloader download)
    : renderer_(renderer),
      base_dir_(std::move(base_dir)),
      profile_(std::move(profile)),
      heading_font_(heading_font),
      title_font_(title_font),
      steam_(std::move(steam)),
      download_(download ? std::move(download) : ArtworkDownloader([](std::string_view path, bool thumbnail) {
          return download_artwork(path, thumbnail);
      })) {
    config_ = read_launcher_config(launcher_config_path());
    // A saved language that is not in the list leaves language_index_ at 0.
    for (int i = 0; i < kLanguageCount; ++i) {
        if (config_.language == kLanguageCodesList[i]) {
            language_index_ = i;
        }
    }
    // This wins over the saved folder, so a launcher started from inside an installation manages
    // that installation.
    if (is_installed(base_dir_, profile_)) {
        config_.install_dir = base_dir_;
    }
    if (config_.install_dir.empty()) {
        config_.install_dir = default_install_dir();
    }
    if (is_installed(config_.install_dir, profile_)) {
        page_ = kPageInstalled;
    }
}

// The installation task uses this object, including progress_mutex_, which is declared after
// install_task_ and so would be destroyed before it. Waiting here keeps those members alive until
// the task ends. Results left in the futures are dropped.
Launcher::~Launcher() {
    if (install_task_.valid()) {
        install_task_.wait();
    }
    if (rom_task_.valid()) {
        rom_task_.wait();
    }
    if (steam_task_.valid()) {
        steam_task_.wait();
    }
    // The renderer is not owned here and must outlive this object, since destroying an SDL
    // renderer also frees its textures.
    if (preview_ != nullptr) {
        SDL_DestroyTexture(preview_);
    }
    for (ArtworkThumbnail& thumbnail : thumbnails_) {
        if (thumbnail.download.valid()) {
            thumbnail.download.wait();
        }
        if (thumbnail.texture != nullptr) {
            SDL_DestroyTexture(thumbnail.texture);
        }
    }
}

// A task that has finished still counts until poll_tasks takes its result. Thumbnail downloads are
// left out, so they do not block going back.
bool Launcher::busy() const { return rom_task_.valid() || install_task_.valid() || steam_task_.valid(); }

// Clears the error, so poll_tasks and begin_add_to_steam assign theirs after changing the page.
void Launcher::set_page(int page) {
    page_ = page;
    error_ = {};
}

void Launcher::go_back() {
    if (busy()) {
        return;
    }
    switch (page_) {
        case kPageSelectRom:
        case kPageInstalled: quit_requested_ = true; break;
        case kPageInstallLocation: set_page(kPageSelectRom); break;
        case kPageSteamAccount:
        case kPageAddedToSteam: set_page(kPageInstalled); break;
        case kPageArtwork: set_page(kPageSteamAccount); break;
        default: break;  // no way back while installing or adding to Steam
    }
}

void Launcher::choose_rom() {
    const fs::path path = open_file_dialog({make_file_dialog_filter("Vantorelium ROM / ZIP", "z64,v64,n64,zip")});
    if (path.empty()) {
        return;
    }
    error_ = {};
    // The task works on copies of the path and the profile and does not touch this object.
    rom_task_ = std::async(std::launch::async, [path, profile = profile_] { return check_rom_choice(path, profile); });
}

void Launcher::choose_install_folder() {
    const fs::path folder = pick_folder_dialog();
    if (!folder.empty()) {
        // Changes only the configuration in memory; poll_tasks saves it after a successful
        // installation, and change_language saves it too.
        config_.install_dir = folder;
    }
}

void Launcher::begin_install() {
    set_page(kPageInstalling);
    // Language, folder and profile are copied, so changing them in the interface cannot affect a
    // running installation. base_dir_ and rom_selection_ are read through this and must stay
    // unchanged until the task ends.
    const std::string language = config_.language;
    const fs::path target = config_.install_dir;
    // No lock is needed yet because the thread that reports progress has not been started.
    progress_ = {};
    install_task_ = std::async(std::launch::async, [this, language, target, profile = profile_] {
        return install_game(
            base_dir_, target, rom_selection_, language,
            [this](const InstallProgress& report) {
                // Runs on the installing thread and pairs with the lock in progress().
                std::lock_guard<std::mutex> lock(progress_mutex_);
                progress_ = report;
            },
            profile);
    });
}

void Launcher::change_language(int index) {
    if (index < 0 || index >= kLanguageCount) {
        return;
    }
    language_index_ = index;
    config_.language = kLanguageCodesList[index];
    error_ = write_launcher_config(launcher_config_path(), config_);
    // While installing, the language file is left alone; poll_tasks writes it once the
    // installation has succeeded.
    if (error_.ok() && page_ != kPageInstalling && is_installed(config_.install_dir, profile_)) {
        error_ = write_language_file(config_.install_dir, config_.language);
    }
}

void Launcher::play() { error_ = play_game(config_.install_dir, config_.language, profile_); }

// Returns a copy made under the lock, so the caller never sees a half-written report.
InstallProgress Launcher::progress() const {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    return progress_;
}

void Launcher::poll_tasks() {
    poll_thumbnails();
    if (ready(rom_task_)) {
        rom_selection_ = take(rom_task_);
        error_ = rom_selection_.result;
    }
    if (ready(install_task_)) {
        const Result result = take(install_task_);
        // The page changes first because set_page clears error_.
        set_page(result.ok() ? kPageInstalled : kPageInstallLocation);
        if (!result.ok()) {
            error_ = result;
        } else {
            // Uses the current language, which may have changed since the task took its copy.
            error_ = write_language_file(config_.install_dir, config_.language);
            // The configuration is saved only after the language file succeeded; otherwise its
            // result would overwrite the first error.
            if (error_.ok()) {
                error_ = write_launcher_config(launcher_config_path(), config_);
            }
        }
    }
    if (ready(steam_task_)) {
        const Result result = take(steam_task_);
        // Code 19 also leads to the success page: its message says that the shortcut was saved and
        // Steam must be opened by hand. error_ keeps the code so that the notice is not lost.
        set_page(result.ok() || result.code == 19 ? kPageAddedToSteam : kPageArtwork);
        error_ = result;
    }
}

void Launcher::begin_add_to_steam() {
    accounts_ = list_steam_accounts(*steam_.registry);
    // The list was just read again, so an old index could point at another account or past the
    // end.
    selected_account_ = 0;
    set_page(kPageSteamAccount);
    if (accounts_.empty()) {
        error_ = Result{12, ""};
    }
}

void Launcher::open_artwork() {
    set_page(kPageArtwork);
    refresh_artwork_preview();
    if (!thumbnails_.empty()) {
        return;  // fetched once per run: neither restarted nor retried
    }
    for (const ArtworkEntry& entry : artwork_catalogue()) {
        // Slots are added in catalogue order, so thumbnails_[j] belongs to catalogue entry j;
        // poll_thumbnails relies on this.
        ArtworkThumbnail& slot = thumbnails_.emplace_back();
        const std::string path = entry.thumbnail_path;
        slot.download = std::async(std::launch::async, [download = download_, path] { return download(path, true); });
        ++downloads_started_;
    }
}

bool Launcher::thumbnails_loading() const {
    return std::any_of(thumbnails_.begin(), thumbnails_.end(),
                       [](const ArtworkThumbnail& thumbnail) { return thumbnail.download.valid(); });
}

bool Launcher::thumbnail_loaded(int entry) const {
    return entry >= 0 && static_cast<std::size_t>(entry) < thumbnails_.size() &&
           thumbnails_[static_cast<std::size_t>(entry)].texture != nullptr;
}

void Launcher::poll_thumbnails() {
    for (ArtworkThumbnail& thumbnail : thumbnails_) {
        if (!ready(thumbnail.download)) {
            continue;
        }
        const std::vector<uint8_t> bytes = take(thumbnail.download);
        // Bytes that do not decode leave the texture null. The future is already spent, so the
        // entry counts as finished and failed.
        if (SurfacePtr surface = decode_image(bytes)) {
            if (SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface.get())) {
                if (thumbnail.texture != nullptr) {
                    SDL_DestroyTexture(thumbnail.texture);
                }
                thumbnail.texture = texture;
                thumbnail.width = static_cast<float>(surface->w);
                thumbnail.height = static_cast<float>(surface->h);
            }
        }
    }
    // Each undecided category takes its first loadable entry, once every earlier one finished.
    const auto catalogue = artwork_catalogue();
    for (int category = 0; category < kArtworkCategories; ++category) {
        // choice_made_ protects a deliberate "keep current", which also stores -1, from being
        // replaced by an automatic pick.
        if (choice_made_[category] || catalogue_choice_[category] >= 0) {
            continue;
        }
        for (std::size_t j = 0; j < catalogue.size() && j < thumbnails_.size(); ++j) {
            if (catalogue[j].category != static_cast<uint64_t>(category)) {
                continue;
            }
            // Stopping at a pending entry keeps the pick independent of download speed. If a
            // category's first entry failed, its second is loading and its third is loaded,
            // nothing is chosen yet; the second wins if it loads, otherwise the third.
            if (thumbnails_[j].download.valid()) {
                break;
            }
            if (thumbnails_[j].texture != nullptr) {
                catalogue_choice_[category] = static_cast<int>(j);
                break;
            }
        }
    }
}

void Launcher::refresh_artwork_preview() {
    fs::path file = artwork_files_[artwork_category_];
    // Category 4 falls back to the profile's own icon; the others have no default file to preview.
    if (artwork_category_ == 4 && file.empty()) {
        file = base_dir_ / profile_.icon;
    }
    SurfacePtr surface = load_image_file(file);
    preview_width_ = surface ? static_cast<float>(surface->w) : 1.0f;
    preview_height_ = surface ? static_cast<float>(surface->h) : 1.0f;
    SDL_Texture* texture = surface ? SDL_CreateTextureFromSurface(renderer_, surface.get()) : nullptr;
    if (preview_ != nullptr) {
        SDL_DestroyTexture(preview_);
    }
    preview_ = texture;
}

// The category indexes the per-category arrays unchecked, so it must lie between 0 and
// kArtworkCategories - 1.
void Launcher::choose_artwork_category(int category) {
    artwork_category_ = category;
    refresh_artwork_preview();
}

// A local file and a catalogue entry exclude each other, so choosing one resets the other.
void Launcher::choose_catalogue_entry(int entry) {
    artwork_files_[artwork_category_].clear();
    catalogue_choice_[artwork_category_] = entry;
    choice_made_[artwork_category_] = true;
    refresh_artwork_preview();
}

void Launcher::keep_current_artwork() {
    artwork_files_[artwork_category_].clear();
    catalogue_choice_[artwork_category_] = -1;
    choice_made_[artwork_category_] = true;
    refresh_artwork_preview();
}

void Launcher::choose_artwork_file() {
    const fs::path path = open_file_dialog({make_file_dialog_filter("PNG / JPEG", "png,jpg,jpeg")});
    if (path.empty()) {
        return;
    }
    // The picture is loaded before anything is stored, so an unreadable file leaves the previous
    // choice in place.
    if (!load_image_file(path)) {
        error_ = Result{16, ""};
        return;
    }
    artwork_files_[artwork_category_] = path;
    catalogue_choice_[artwork_category_] = -1;
    choice_made_[artwork_category_] = true;
    error_ = {};
    refresh_artwork_preview();
}

void Launcher::begin_steam() {
    set_page(kPageAddingToSteam);
    if (selected_account_ >= accounts_.size()) {
        error_ = Result{12, ""};
        set_page(kPageArtwork);
        return;
    }
    ArtworkChoice choice;
    choice.files = artwork_files_;
    choice.catalogue_choice = catalogue_choice_;
    steam_task_ = std::async(std::launch::async, [account = accounts_[selected_account_],
                                                  folder = config_.install_dir, choice, profile = profile_,
                                                  steam = steam_, download = download_]() mutable {
        // Every chosen full picture downloads side by side before the shortcut is written.
        std::array<std::future<std::vector<uint8_t>>, kArtworkCategories> downloads;
        const auto catalogue = artwork_catalogue();
        for (int c = 0; c < kArtworkCategories; ++c) {
            const int entry = choice.catalogue_choice[c];
            // Categories at -1 start no download, and their future stays invalid, which the next
            // loop uses to skip them.
            if (entry >= 0 && static_cast<std::size_t>(entry) < catalogue.size()) {
                const std::string path = catalogue[static_cast<std::size_t>(entry)].image_path;
                downloads[c] = std::async(std::launch::async, [download, path] { return download(path, false); });
            }
        }
        for (int c = 0; c < kArtworkCategories; ++c) {
            if (!downloads[c].valid()) {
                continue;
            }
            // Blocks only this worker thread. An empty picture returns code 17 with the picture's
            // credit before add_to_steam runs, so no shortcut is written with artwork missing.
            choice.images[c] = downloads[c].get();
            if (choice.images[c].empty()) {
                return Result{17, catalogue[static_cast<std::size_t>(choice.catalogue_choice[c])].credit};
            }
        }
        return add_to_steam(account, folder, choice, profile, steam);
    });
}

std::optional<ItemRect> Launcher::item_rect(const std::string& name) const {
    const auto found = item_rects_.find(name);
    if (found == item_rects_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace vantorelium::launcher
