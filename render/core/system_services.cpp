// Linux and Windows forms of the renderer's system services.
#include "render/core/system_services.h"

#if defined(_WIN32)
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "common/utf8.h"
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

namespace dravix {

namespace {

std::string jsonEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Where plain char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a
        // control character in the test against 0x20.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof(buffer), "\\u%04x", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

#if defined(_WIN32)
void setCurrentThreadName(std::string_view name) {
    // SetThreadDescription arrived with Windows 10 1607: looked up, and skipped where it is missing.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // kernel32.dll is loaded in every Windows process, and GetModuleHandleW takes no reference, so
    // there is nothing to free afterwards.
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const auto setDescription =
        reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (setDescription == nullptr) return;
    vantorelium::Utf16String wide;
    try {
        wide = vantorelium::win32::utf8_to_utf16(name);
    } catch (const std::exception&) {
        return;  // a name that is not UTF-8 leaves the thread unnamed
    }
    (void)setDescription(GetCurrentThread(), wide.c_str());
}

int win32PriorityForLevel(int32_t level) {
    switch (level) {
        case 0: return THREAD_PRIORITY_IDLE;
        case 1: return THREAD_PRIORITY_LOWEST;
        case 2: return THREAD_PRIORITY_BELOW_NORMAL;
        case 4: return THREAD_PRIORITY_ABOVE_NORMAL;
        case 5: return THREAD_PRIORITY_HIGHEST;
        default: return THREAD_PRIORITY_NORMAL;
    }
}

void setCurrentThreadPriority(int32_t level) {
    (void)SetThreadPriority(GetCurrentThread(), win32PriorityForLevel(level));
}

ScopedThreadName::ScopedThreadName(std::string_view) {}
ScopedThreadName::~ScopedThreadName() = default;
#else
void setCurrentThreadName(std::string_view name) {
    // pthread_setname_np refuses a name longer than 15 bytes plus the terminator and keeps the old
    // one, so the name has to be cut before the call.
    constexpr size_t kMaxBytes = 15;
    size_t length = name.size();
    if (length > kMaxBytes) {
        // The loop looks at the first byte that would be dropped. With 14 ASCII letters followed
        // by a two-byte character, name[15] is a continuation byte, so the length goes back to 14
        // and the whole character is left out.
        length = kMaxBytes;
        // Do not cut a UTF-8 sequence in half: back up over continuation bytes.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) length--;
    }
    // A string_view need not end in a null byte; the copy supplies the terminator that the C call
    // needs.
    const std::string truncated(name.substr(0, length));
    pthread_setname_np(pthread_self(), truncated.c_str());
}

ScopedThreadName::ScopedThreadName(std::string_view name) {
    char current[16] = {};
    if (pthread_getname_np(pthread_self(), current, sizeof(current)) != 0) return;  // left as it is
    // The old name is stored before the new one is set, and renamed_ is set last, so the
    // destructor restores a name that was really read.
    previous_ = current;
    setCurrentThreadName(name);
    renamed_ = true;
}

ScopedThreadName::~ScopedThreadName() {
    // This renames whichever thread runs the destructor, so the object must be destroyed on the
    // thread that created it.
    if (renamed_) setCurrentThreadName(previous_);
}

// Nice values run against the levels: a lower value means a higher priority, so levels 4 and 5 map
// to negative numbers.
int niceValueForPriority(int32_t level) {
    switch (level) {
        case 0: return 19;
        case 1: return 10;
        case 2: return 5;
        case 4: return -5;
        case 5: return -10;
        default: return 0;
    }
}

void setCurrentThreadPriority(int32_t level) {
    // On Linux, setpriority with a thread id changes that single thread. The kernel's id is needed
    // here; the value from pthread_self() is a different kind of handle.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // Failure (no right to raise the priority) leaves the thread as it is.
    (void)setpriority(PRIO_PROCESS, tid, niceValueForPriority(level));
}
#endif

void failRendererThread(std::string_view name, std::string_view error) {
    std::fprintf(stderr, "{\"event\":\"fatal_dravix_thread\",\"thread\":\"%s\",\"error\":\"%s\"}\n",
                 jsonEscaped(name).c_str(), jsonEscaped(error).c_str());
    // _Exit does not promise to flush open streams, so the line is pushed out first.
    std::fflush(stderr);
    // Other threads may still be running; _Exit skips static destructors and atexit handlers,
    // which would otherwise tear down objects those threads are using.
    std::_Exit(70);
}

std::thread startRendererThread(std::string_view name, std::function<void()> body) {
    // The new thread may run after the caller's text is gone, so it gets its own copy of the name.
    // The closure copies this string instead of moving it because the handler below still needs
    // it.
    std::string threadName(name);
    try {
        return std::thread([threadName, body = std::move(body)]() {
            setCurrentThreadName(threadName);
            try {
                // An exception leaving a std::thread's function would call std::terminate, so both
                // handlers turn it into the fatal line with the thread's name.
                body();
            } catch (const std::exception& e) {
                failRendererThread(threadName, e.what());
            } catch (...) {
                failRendererThread(threadName, "unknown exception");
            }
        });
    } catch (const std::system_error& e) {
        // Reached when the std::thread constructor itself fails, for example when the system has
        // no more threads to give. The call does not return, so no thread object is needed after
        // it.
        failRendererThread(threadName, e.what());
    }
}

int64_t timestampNow() {
    // The steady clock is not moved by changes to the system time, so differences between stamps
    // hold; a single stamp is not a time of day.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t microsecondsSince(int64_t timestamp) { return (timestampNow() - timestamp) / 1000; }

SleepPacer::SleepPacer()
    : SleepPacer(Clock{timestampNow, [](int64_t ns) {
                           std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
                       }}) {}

SleepPacer::SleepPacer(Clock clock) : clock_(std::move(clock)) {}

// Sleeps in 100 µs requests while the time left exceeds estimate_, which is the mean measured
// sleep plus two standard deviations, then spins. From the initial 0.1 ms estimate, a first sleep
// that really takes 0.15 ms moves the mean to 0.125 ms and the estimate to about 0.196 ms, so the
// next waits begin spinning earlier. A deadline already reached returns at once.
void SleepPacer::sleepUntil(int64_t deadline) {
    constexpr int64_t kShortSleepNs = 100'000;
    constexpr double kLongestLearntSleep = 0.002;
    int64_t start = clock_.now();
    if (deadline <= start) return;
    double remaining = static_cast<double>(deadline - start) * 1e-9;
    while (remaining > estimate_) {
        clock_.sleepNanoseconds(kShortSleepNs);
        const int64_t end = clock_.now();
        const double took = static_cast<double>(end - start) * 1e-9;
        // The next measurement starts where this one ended, so the time spent in the loop's own
        // arithmetic is also taken off the remainder.
        start = end;
        remaining -= took;
        // A coarse system timer would teach a sleep far longer than the usual one: keep it out.
        if (took < kLongestLearntSleep) {
            count_ += 1;
            const double delta = took - mean_;
            mean_ += delta / static_cast<double>(count_);
            // Welford's running variance: the first factor uses the old mean and the second the
            // new one, so mean_ must be updated between the two lines.
            m2_ += delta * (took - mean_);
            // count_ starts at 1 and was just raised, so the divisor is at least 1.
            estimate_ = mean_ + 2.0 * std::sqrt(m2_ / static_cast<double>(count_ - 1));
        }
    }
    while (clock_.now() < deadline) {
    }
}

void preciseSleepUntil(int64_t deadline) {
    // The pacer changes its statistics without a lock, so threads must not share one.
    thread_local SleepPacer pacer;
    pacer.sleepUntil(deadline);
}

uint32_t refreshRateOfMode(uint32_t frequency, bool interlaced) {
    // Doubling comes before the rounding: 30 interlaced gives 60, 59 progressive gives 60, and 144
    // stays 144.
    const uint32_t rate = interlaced ? frequency * 2 : frequency;
    return rate % 10 == 9 ? rate + 1 : rate;
}

bool DynamicLibraryLoader() { return true; }

#if defined(_WIN32)
std::filesystem::path getAppDataPath(std::string_view appId) {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    std::filesystem::path path;
    if (SUCCEEDED(result) && folder != nullptr) {
        path = std::filesystem::path(folder) / vantorelium::path_from_utf8(appId);
    }
    // The buffer is the caller's to free whether or not the lookup succeeded, and CoTaskMemFree
    // accepts null.
    CoTaskMemFree(folder);
    return path;
}
#else
std::filesystem::path getAppDataPath(std::string_view appId) {
    // Relative XDG locations are invalid and ignored.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Testing the first character also rejects a variable that is set but empty, and the search
    // goes on to HOME.
    if (dataHome != nullptr && dataHome[0] == '/') return std::filesystem::path(dataHome) / appId;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share" / appId;
    }
    return {};
}
#endif

void ApplicationPaths::setUserPath(const std::filesystem::path& path) {
    userFolder = path;
    // userFolder has already been emptied at this point; the four paths below keep their earlier
    // values.
    if (path.empty()) return;
    gamesPath = path / "games";
    configPath = path / "dravix.json";
    imguiIniPath = path / "dravix-imgui.ini";
    logPath = path / "dravix.log";
}

}  // namespace dravix
