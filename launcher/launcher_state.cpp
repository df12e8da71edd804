#include "launcher/launcher_ui.h"

#include <chrono>

#include "common/file_dialogs.h"
#include "launcher/game_start.h"

namespace vantorelium::launcher {

namespace fs = std::filesystem;

namespace {

template <typename T>
bool ready(const std::future<T>& task) {
    return task.valid() && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

template <typename T>
T take(std::future<T>& task) {
    try {
        return task.get();
    } catch (const std::exception& failure) {
        throw TaskFailure(failure.what());
    }
}

}  // namespace

Launcher::Launcher(SDL_Renderer* renderer, fs::path base_dir, ImFont* heading_font, ImFont* title_font,
                   ProjectProfile profile)
    : renderer_(renderer),
      base_dir_(std::move(base_dir)),
      profile_(std::move(profile)),
      heading_font_(heading_font),
      title_font_(title_font) {
    config_ = read_launcher_config(launcher_config_path());
    for (int i = 0; i < kLanguageCount; ++i) {
        if (config_.language == kLanguageCodesList[i]) {
            language_index_ = i;
        }
    }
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

Launcher::~Launcher() {
    for (auto* task : {&install_task_}) {
        if (task->valid()) {
            task->wait();
        }
    }
    if (rom_task_.valid()) {
        rom_task_.wait();
    }
}

bool Launcher::busy() const { return rom_task_.valid() || install_task_.valid(); }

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
        default: break;  // no way back while installing
    }
}

void Launcher::choose_rom() {
    const fs::path path = open_file_dialog({make_file_dialog_filter("Vantorelium ROM / ZIP", "z64,v64,n64,zip")});
    if (path.empty()) {
        return;
    }
    error_ = {};
    rom_task_ = std::async(std::launch::async, [path, profile = profile_] { return check_rom_choice(path, profile); });
}

void Launcher::choose_install_folder() {
    const fs::path folder = pick_folder_dialog();
    if (!folder.empty()) {
        config_.install_dir = folder;
    }
}

void Launcher::begin_install() {
    set_page(kPageInstalling);
    const std::string language = config_.language;
    const fs::path target = config_.install_dir;
    progress_ = {};
    install_task_ = std::async(std::launch::async, [this, language, target, profile = profile_] {
        return install_game(
            base_dir_, target, rom_selection_, language,
            [this](const InstallProgress& report) {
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
    if (error_.ok() && page_ != kPageInstalling && is_installed(config_.install_dir, profile_)) {
        error_ = write_language_file(config_.install_dir, config_.language);
    }
}

void Launcher::play() { error_ = play_game(config_.install_dir, config_.language, profile_); }

InstallProgress Launcher::progress() const {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    return progress_;
}

void Launcher::poll_tasks() {
    if (ready(rom_task_)) {
        rom_selection_ = take(rom_task_);
        error_ = rom_selection_.result;
    }
    if (ready(install_task_)) {
        const Result result = take(install_task_);
        set_page(result.ok() ? kPageInstalled : kPageInstallLocation);
        if (!result.ok()) {
            error_ = result;
        } else {
            error_ = write_language_file(config_.install_dir, config_.language);
            if (error_.ok()) {
                error_ = write_launcher_config(launcher_config_path(), config_);
            }
        }
    }
}

std::optional<ItemRect> Launcher::item_rect(const std::string& name) const {
    const auto found = item_rects_.find(name);
    if (found == item_rects_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace vantorelium::launcher
