// QA automation: an outside driver plays the game through two SDL virtual game controllers by
// appending one JSON line per command to an actions file inside the data folder. Each poll
// applies at most one new command and hands it back for acknowledgement; any error stops the
// automation for good.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct _SDL_Joystick;
typedef struct _SDL_Joystick SDL_Joystick;

namespace vantorelium {

inline constexpr std::uintmax_t kQaActionsFileLimit = 65536;
inline constexpr std::size_t kQaLineLimit = 1024;
inline constexpr uint64_t kQaCommandLimit = 512;

struct QaAction {
    uint64_t seq = 0;
    int32_t port = 0;
    int32_t button = 0;  // SDL game-controller button number
    bool pressed = false;

    bool operator==(const QaAction&) const = default;
};

// SDL game-controller button for a command's button name (exact, case-sensitive); -1 if unknown.
int32_t qa_button_from_name(const std::string& name);

// Whether canonical `candidate` lies strictly inside canonical `folder` (lexical test).
bool is_path_inside(const std::filesystem::path& candidate, const std::filesystem::path& folder);

class QaControllers {
public:
    QaControllers() = default;
    ~QaControllers();
    QaControllers(const QaControllers&) = delete;
    QaControllers& operator=(const QaControllers&) = delete;

    // Checks the actions file (absolute, regular, inside the data folder, at most 64 KiB) and
    // attaches the two virtual controllers.
    bool init(const std::filesystem::path& actions_path, const std::filesystem::path& data_folder, std::string& error);
    // Applies the next complete command of the actions file, if any.
    bool poll(std::vector<QaAction>& applied, std::string& error);
    // Releases every virtual button, closes and detaches both virtual joysticks.
    void release();
    bool fail(const std::string& message, std::string& error);

    int32_t instance_id(int port) const { return instance_ids_[port]; }
    bool active() const { return active_; }
    bool failed() const { return failed_; }

private:
    void release_buttons();

    std::filesystem::path actions_path_;
    std::string consumed_;
    std::string read_buffer_;
    SDL_Joystick* joysticks_[2] = {nullptr, nullptr};
    int32_t instance_ids_[2] = {-1, -1};
    uint64_t next_sequence_ = 1;
    uint64_t applied_ = 0;
    bool active_ = false;
    bool failed_ = false;
};

QaControllers& qa_controllers();

}  // namespace vantorelium
