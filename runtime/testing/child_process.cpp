/*
 * Runs code or a program in a forked child and returns its output and the way it ended. Temporary
 * files stand in for the standard streams, so the child can write more than a pipe holds while the
 * parent just waits. Both entry points fork and redirect, then hand the process and its files to
 * one shared helper, which reaps the child before reading the files.
 */
#include "runtime/testing/child_process.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern char** environ;

namespace vantorelium::testkit {

namespace {

// Takes ownership of f and closes it. The child shares the file offset, which its writes leave at
// the end, so the rewind is needed to read from the start.
std::string read_all(FILE* f) {
    std::string text;
    std::fflush(f);
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    std::fclose(f);
    return text;
}

ChildResult wait_child(pid_t pid, FILE* out, FILE* err) {
    int status = 0;
    // A signal handled in the parent can interrupt the wait, so EINTR retries.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fclose(out);
            std::fclose(err);
            throw std::runtime_error("waitpid failed");
        }
    }
    ChildResult r;
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    r.out = read_all(out);
    r.err = read_all(err);
    return r;
}

}  // namespace

ChildResult run_in_child(const std::function<void()>& body) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    // Text still buffered here would be copied by fork, and the child's own flush would then put
    // it into the captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        // An exception must not unwind into the forked copy of the test runner, which would go on
        // running the remaining tests inside the child.
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child body threw: %s\n", e.what());
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(kChildThrew);
        } catch (...) {
            std::fputs("child body threw\n", stderr);
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(kChildThrew);
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips the exit handlers and static destructors inherited from the test runner. It
        // doesn't flush stdio either, hence the flushes before it.
        _exit(0);
    }
    return wait_child(pid, out, err);
}

ChildResult run_program(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env, const std::string& stdin_text) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    FILE* in = std::tmpfile();
    if (out == nullptr || err == nullptr || in == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    std::fwrite(stdin_text.data(), 1, stdin_text.size(), in);
    std::fflush(in);
    // The child inherits this file offset, so it must be back at the start for the program to read
    // the text.
    std::rewind(in);
    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
        env_storage.emplace_back(*e);
    }
    for (const auto& e : extra_env) {
        // The name keeps its '=', so "PATH=/x" replaces "PATH=/bin" but leaves "PATHEXT=a" alone.
        // When extra_env repeats a name, the last entry wins.
        const std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(env_storage, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
        env_storage.push_back(e);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(fileno(in), STDIN_FILENO);
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // These pointers refer into env_storage, which must stay unchanged until execve.
        std::vector<char*> envp;
        for (auto& e : env_storage) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only if execve fails, so a program that could not be started shows up as exit
        // code 127.
        _exit(127);
    }
    std::fclose(in);
    return wait_child(pid, out, err);
}

// "a\r\n\nb\n" gives "a", "" and "b": empty lines are kept, a final line end adds no extra entry,
// and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace vantorelium::testkit
