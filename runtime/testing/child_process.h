// Runs a piece of code in a forked child and captures how it ended, for tests of paths that end
// the process (fatal events, exit codes).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vantorelium::testkit {

struct ChildResult {
    bool exited = false;   // ended through exit (not a signal)
    int exit_code = -1;    // valid when exited
    int signal = 0;        // valid when !exited
    std::string out;       // everything written to standard output
    std::string err;       // everything written to standard error
};

// Exit code of a child whose body let an exception escape.
inline constexpr int kChildThrew = 125;

// Forks, runs `body` in the child with standard output and error captured, and ends the child
// with exit code 0 if `body` returns (kChildThrew if it throws).
ChildResult run_in_child(const std::function<void()>& body);

// Runs a program with the given arguments (no shell) and extra environment entries
// ("NAME=value"), capturing its streams. `stdin_text` is fed to standard input.
ChildResult run_program(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env = {}, const std::string& stdin_text = "");

// Splits captured text into lines (without the line ends).
std::vector<std::string> split_lines(const std::string& text);

}  // namespace vantorelium::testkit
