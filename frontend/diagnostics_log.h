// The per-run diagnostics file: <data folder>/diagnostics/<ms>-<run id>.jsonl, one compact JSON
// object per line with its keys in ascending order, flushed after every line. The first line of
// a run is "session_started"; later lines record errors, the GPU in use and audio device changes.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "frontend/options.h"

namespace vantorelium {

inline constexpr std::size_t kDiagnosticTextLimit = 128;

// Keeps ASCII letters, digits, blanks and "()-._", at most 128 of them; "unknown" when nothing
// is left.
std::string sanitize_diagnostic_text(std::string_view text);

// The file name of a run's diagnostics: "<ms>-<run id>.jsonl".
std::string diagnostics_file_name(long long start_ms, const std::string& run_id);

class DiagnosticsLog {
public:
    DiagnosticsLog() = default;
    DiagnosticsLog(const DiagnosticsLog&) = delete;
    DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

    // Creates the folder, opens the file for appending and writes "session_started".
    bool open(const std::filesystem::path& path, const std::string& run_id, const std::string& build_id,
              const std::string& rom_sha256, const Settings& settings, std::string& error);
    void write_error(const char* code);
    void write_gpu_ready(std::string_view description);
    void write_audio_device_change(std::string_view status);
    // A graphics microcode the renderer does not know, by the digests of its text and data.
    void write_unknown_graphics_microcode(std::string_view text_xxh3, std::string_view data_xxh3);

private:
    // Runs with the mutex held. A stream that failed once drops every later line.
    void write_line(const std::string& json_text);

    std::mutex mutex_;
    std::ofstream stream_;
};

// The one log of the process.
DiagnosticsLog& diagnostics_log();

}  // namespace vantorelium
