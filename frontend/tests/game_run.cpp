#include "frontend/tests/game_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/testing/child_process.h"

extern char** environ;

namespace vantorelium::scenario {

namespace fs = std::filesystem;
using vantorelium::testkit::split_lines;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string GameRun::report() const {
    std::ostringstream s;
    s << "frames " << frames << ", " << seconds << " s" << (ended_by_itself ? ", ended by itself, status " : "")
      << (ended_by_itself ? std::to_string(status) : "") << "\n";
    for (const std::string* stream : {&out, &err}) {
        const auto lines = split_lines(*stream);
        const size_t from = lines.size() > 12 ? lines.size() - 12 : 0;
        for (size_t i = from; i < lines.size(); ++i) s << "  " << lines[i].substr(0, 300) << "\n";
    }
    for (const auto& line : split_lines(err)) {
        if (line.rfind("{\"event\":\"fatal_", 0) == 0) s << "fatal: " << line << "\n";
    }
    return s.str();
}

GameRun run_game(const std::string& game, const std::string& image, const fs::path& folder,
                 const GameRunOptions& options) {
    fs::create_directories(folder / "data");
    fs::create_directories(folder / "xdg");
    const fs::path trace = folder / "trace.txt";
    std::vector<std::string> env = {
        "VANTORELIUM_DATA_DIR=" + (folder / "data").string(),
        "XDG_DATA_HOME=" + (folder / "xdg").string(),
        "VANTORELIUM_TRACE_PATH=" + trace.string(),
        "VANTORELIUM_FRAME_METRICS=1",
        "SDL_AUDIODRIVER=dummy",
    };
    env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& own : env) replaced = replaced || entry.substr(0, entry.find('=')) == own.substr(0, own.find('='));
        if (!replaced) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {game, "--windowed"};
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    args.push_back(image);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, game.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    GameRun run;
    if (spawned != 0) {
        run.ended_by_itself = true;
        run.status = -1;
        return run;
    }
    while (true) {
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            run.ended_by_itself = true;
            run.status = status;
            run.peak_rss_kb = usage.ru_maxrss;
            break;
        }
        run.frames = count_of(read_text(trace), "end-canonical-frame\n");
        if (run.frames >= options.frames || std::chrono::steady_clock::now() - start > options.limit) {
            // Peak resident memory before the stop, from the kernel's own account of the process.
            std::ifstream proc_status("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(proc_status, line);) {
                if (line.rfind("VmHWM:", 0) == 0) run.peak_rss_kb = std::stol(line.substr(6));
            }
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.out = read_text(folder / "out.txt");
    run.err = read_text(folder / "err.txt");
    run.trace = read_text(trace);
    run.frames = count_of(run.trace, "end-canonical-frame\n");
    return run;
}

std::string first_frames(const std::string& trace, size_t n) {
    size_t at = 0;
    for (size_t k = 0; k < n; ++k) {
        at = trace.find("end-canonical-frame\n", at);
        if (at == std::string::npos) return trace;
        at += 20;
    }
    return trace.substr(0, at);
}

}  // namespace vantorelium::scenario

namespace vantorelium::scenario {

namespace {

// The environment of a game run: the run's own folders over the inherited environment.
std::vector<std::string> game_environment(const fs::path& folder, const std::vector<std::string>& extra) {
    std::vector<std::string> env = {
        "VANTORELIUM_DATA_DIR=" + (folder / "data").string(),
        "XDG_DATA_HOME=" + (folder / "xdg").string(),
        "VANTORELIUM_TRACE_PATH=" + (folder / "trace.txt").string(),
        "VANTORELIUM_FRAME_METRICS=1",
        "SDL_AUDIODRIVER=dummy",
        "VANTORELIUM_QA_CONTROLLERS=" + (folder / "data" / "actions.jsonl").string(),
    };
    for (const std::string& own : extra) {
        const std::string name = own.substr(0, own.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
        env.push_back(own);
    }
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& own : env) replaced = replaced || entry.substr(0, entry.find('=')) == own.substr(0, own.find('='));
        if (!replaced) env.push_back(entry);
    }
    return env;
}

}  // namespace

GameSession::GameSession(const std::string& game, const std::string& image, const fs::path& folder,
                         const GameRunOptions& options)
    : folder_(folder), data_(folder / "data"), actions_(folder / "data" / "actions.jsonl"), limit_(options.limit) {
    fs::create_directories(data_);
    fs::create_directories(folder / "xdg");
    fs::remove(folder / "trace.txt");
    std::ofstream(actions_, std::ios::binary | std::ios::app).flush();
    std::vector<std::string> env = game_environment(folder, options.extra_env);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {game, "--windowed"};
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    args.push_back(image);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    start_ = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, game.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        pid_ = pid;
    } else {
        ended_ = true;
        status_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

GameSession::~GameSession() {
    if (pid_ > 0 && !ended_) kill_now();
}

bool GameSession::time_left() const { return std::chrono::steady_clock::now() - start_ < limit_; }

void GameSession::collect_exit(int status) {
    ended_ = true;
    status_ = status;
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool GameSession::poll_end() {
    if (ended_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) collect_exit(status);
    return ended_;
}

size_t GameSession::frames() {
    std::ifstream in(folder_ / "trace.txt", std::ios::binary);
    if (!in) return frames_;
    in.seekg(static_cast<std::streamoff>(trace_read_));
    std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    trace_read_ += fresh.size();
    trace_tail_ += fresh;
    frames_ += count_of(trace_tail_, "end-canonical-frame\n");
    // Keep only what may be the start of a marker cut at the end of the read.
    const size_t keep = std::min<size_t>(trace_tail_.size(), 19);
    const size_t last = trace_tail_.rfind("end-canonical-frame\n");
    const size_t from = last == std::string::npos ? trace_tail_.size() - keep
                                                  : std::max(last + 20, trace_tail_.size() - keep);
    trace_tail_.erase(0, from);
    return frames_;
}

bool GameSession::wait_for_frames(size_t n) {
    while (frames() < n) {
        if (poll_end() || !time_left()) return frames() >= n;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void GameSession::append_action_text(const std::string& text) {
    std::ofstream out(actions_, std::ios::binary | std::ios::app);
    out << text;
}

bool GameSession::send(int port, const std::string& button, bool pressed) {
    const uint64_t seq = next_seq_++;
    append_action_text("{\"seq\":" + std::to_string(seq) + ",\"port\":" + std::to_string(port) + ",\"button\":\"" +
                       button + "\",\"pressed\":" + (pressed ? "true" : "false") + "}\n");
    const std::string ack = "\"seq\":" + std::to_string(seq) + ",";
    while (true) {
        const std::string out = read_text(folder_ / "out.txt");
        for (size_t at = out.find("{\"event\":\"qa_virtual_action\""); at != std::string::npos;
             at = out.find("{\"event\":\"qa_virtual_action\"", at + 1)) {
            const size_t end = out.find('\n', at);
            if (end != std::string::npos && out.substr(at, end - at).find(ack) != std::string::npos) return true;
        }
        if (poll_end() || !time_left()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool GameSession::tap(const std::string& button, size_t hold, size_t after, int port) {
    return send(port, button, true) && wait_frames(hold) && send(port, button, false) && wait_frames(after);
}

bool GameSession::wait_for_end() {
    while (!poll_end()) {
        if (!time_left()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void GameSession::kill_now() {
    if (pid_ <= 0 || poll_end()) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    collect_exit(status);
}

GameRun GameSession::result() {
    GameRun run;
    poll_end();
    run.ended_by_itself = ended_;
    run.status = status_;
    run.frames = frames();
    run.seconds = ended_ ? seconds_ : std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    run.out = read_text(folder_ / "out.txt");
    run.err = read_text(folder_ / "err.txt");
    run.trace = read_text(folder_ / "trace.txt");
    return run;
}

}  // namespace vantorelium::scenario
