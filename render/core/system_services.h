// The renderer's contact points with the operating system: thread names and priorities, the
// renderer threads' fatal stop, precise frame-pacing sleeps, steady-clock stamps, the user folder
// and the paths inside it. Used by the renderer's own threads, the shader and texture caches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace dravix {

// Names the calling thread; Linux keeps at most 15 bytes, so longer names are cut at a character
// boundary ("Dravix Workload" fits).
void setCurrentThreadName(std::string_view name);

// Gives the calling thread another name for as long as the object lives, then puts its own back.
// On Linux a thread starts with the name of the thread that started it, so threads a library
// starts inside the scope (a graphics driver's queue and worker threads, say) carry this name
// rather than the caller's, and per-thread processor figures keep the driver's work apart from
// the caller's own. Windows threads inherit no name: there it does nothing.
class ScopedThreadName {
public:
    explicit ScopedThreadName(std::string_view name);
    ~ScopedThreadName();
    ScopedThreadName(const ScopedThreadName&) = delete;
    ScopedThreadName& operator=(const ScopedThreadName&) = delete;

private:
    std::string previous_;
    bool renamed_ = false;
};

// Levels 0 (idle) to 5 (highest), 3 normal; anything else is normal. Linux expresses them as the
// thread's nice value; a raise the process may not make is left undone.
void setCurrentThreadPriority(int32_t level);
int niceValueForPriority(int32_t level);
#if defined(_WIN32)
// Windows expresses the levels as THREAD_PRIORITY_IDLE .. THREAD_PRIORITY_HIGHEST.
int win32PriorityForLevel(int32_t level);
#endif

// Starts a renderer thread named `name`. A thread that cannot start, or an exception escaping its
// body, ends the process with one fatal line naming the thread and exit status 70.
std::thread startRendererThread(std::string_view name, std::function<void()> body);
[[noreturn]] void failRendererThread(std::string_view name, std::string_view error);

int64_t timestampNow();
int64_t microsecondsSince(int64_t timestamp);

// Sleeps until the steady-clock deadline (nanoseconds): short system sleeps while the learnt
// sleep length still fits, then a spin for the rest.
void preciseSleepUntil(int64_t deadline);

// The pacing logic with its clock and sleep injected; preciseSleepUntil keeps one per thread.
class SleepPacer {
public:
    struct Clock {
        std::function<int64_t()> now;                // steady-clock nanoseconds
        std::function<void(int64_t)> sleepNanoseconds;
    };

    SleepPacer();
    explicit SleepPacer(Clock clock);
    void sleepUntil(int64_t deadline);

    double estimate() const { return estimate_; }
    double mean() const { return mean_; }
    uint64_t count() const { return count_; }

private:
    Clock clock_;
    double estimate_ = 0.0001;
    double mean_ = 0.0001;
    double m2_ = 0.0;
    uint64_t count_ = 1;
};

// The refresh rate a display mode stands for: interlaced modes count both fields, and a rate
// ending in 9 (59, 119, 239) is the rounded-down form of the next multiple of ten.
uint32_t refreshRateOfMode(uint32_t frequency, bool interlaced);

// Whether the shader compiler's libraries are there, asked once at the start of the renderer's
// set-up (false ends it with LibrariesMissing). It loads nothing and reports success on every
// platform. On Linux there are no such libraries (no DXIL is made). On Windows "dxcompiler.dll"
// is delay-loaded from the "lib" folder at its first call (render/shaders/dxc_shader_compiler.h),
// not here, so this reports success even when "lib/dxcompiler.dll" and "lib/dxil.dll" are
// missing, as in the package built here: the renderer then goes on without the DirectX shader
// compiler, which only the Direct3D 12 path would use (the game draws through Vulkan).
bool DynamicLibraryLoader();

// The per-user data folder for `appId`: $XDG_DATA_HOME, else ~/.local/share, joined with the id;
// empty when neither can be found.
std::filesystem::path getAppDataPath(std::string_view appId);

struct ApplicationPaths {
    std::filesystem::path userFolder;
    std::filesystem::path gamesPath;
    std::filesystem::path configPath;
    std::filesystem::path imguiIniPath;
    std::filesystem::path logPath;

    // An empty path leaves the derived paths as they are.
    void setUserPath(const std::filesystem::path& path);
};

}  // namespace dravix
