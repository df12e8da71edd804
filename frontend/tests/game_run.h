// Runs the game's test executable on the synthetic cartridge image as a child process, each run in
// a data folder of its own under a virtual display with SDL's dummy audio driver, and collects what
// it wrote: its output, its error stream (event lines) and its frame trace.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorelium::scenario {

std::string read_text(const std::filesystem::path& path);
size_t count_of(const std::string& text, const std::string& what);

struct GameRun {
    bool ended_by_itself = false;  // the game ended before the test stopped it
    int status = 0;
    size_t frames = 0;             // game frames traced
    double seconds = 0;
    long peak_rss_kb = 0;
    std::string out, err, trace;

    // The last event lines and the fatal line, for a run that went wrong.
    std::string report() const;
};

struct GameRunOptions {
    size_t frames = 0;                       // stop the game once this many frames are traced
    std::chrono::seconds limit{150};         // or once this much time has passed
    std::vector<std::string> extra_args;     // before the image's path
    std::vector<std::string> extra_env;      // NAME=value, over the inherited environment
};

// Starts `game` on `image` in `folder` (its data folder is folder/data), waits until the frames are
// traced (or the game ends, or the limit passes), then stops it.
GameRun run_game(const std::string& game, const std::string& image, const std::filesystem::path& folder,
                 const GameRunOptions& options);

// The trace up to its n-th frame.
std::string first_frames(const std::string& trace, size_t n);

}  // namespace vantorelium::scenario
