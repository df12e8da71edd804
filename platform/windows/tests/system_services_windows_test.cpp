// The renderer's system services in their Windows forms: thread descriptions, Win32 thread
// priorities, the local application-data folder and the precise sleep over the system timer.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "render/core/system_services.h"

namespace dravix {
namespace {

std::wstring currentThreadDescription() {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto getDescription = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (getDescription == nullptr) return L"<unsupported>";
    PWSTR description = nullptr;
    if (FAILED(getDescription(GetCurrentThread(), &description))) return L"<failed>";
    std::wstring text = description != nullptr ? description : L"";
    LocalFree(description);
    return text;
}

TEST(WindowsSystemServices, ThreadNameIsTheWholeUtf8TextAsDescription) {
    if (currentThreadDescription() == L"<unsupported>") GTEST_SKIP() << "no GetThreadDescription";
    std::wstring seen, afterBadName;
    std::thread([&] {
        // Windows keeps the whole name (no 15-byte cut as on Linux), converted from UTF-8.
        setCurrentThreadName("Dravix Workload \xC3\xA9tape 2");
        seen = currentThreadDescription();
        // Text that is not UTF-8 leaves the description as it was.
        setCurrentThreadName("bad \xC0\xAF");
        afterBadName = currentThreadDescription();
    }).join();
    EXPECT_EQ(seen, L"Dravix Workload \u00E9tape 2");
    EXPECT_EQ(afterBadName, seen);
}

TEST(WindowsSystemServices, PriorityLevelsMapToWin32Priorities) {
    const struct {
        int32_t level;
        int priority;
    } cases[] = {{0, THREAD_PRIORITY_IDLE},         {1, THREAD_PRIORITY_LOWEST},
                 {2, THREAD_PRIORITY_BELOW_NORMAL}, {3, THREAD_PRIORITY_NORMAL},
                 {4, THREAD_PRIORITY_ABOVE_NORMAL}, {5, THREAD_PRIORITY_HIGHEST},
                 {7, THREAD_PRIORITY_NORMAL},       {-1, THREAD_PRIORITY_NORMAL}};
    for (const auto& c : cases) EXPECT_EQ(win32PriorityForLevel(c.level), c.priority) << "level " << c.level;

    int lowered = 0;
    std::thread([&] {
        setCurrentThreadPriority(1);
        lowered = GetThreadPriority(GetCurrentThread());
    }).join();
    EXPECT_EQ(lowered, THREAD_PRIORITY_LOWEST);
}

TEST(WindowsSystemServices, AppDataPathIsInsideTheLocalApplicationDataFolder) {
    const std::filesystem::path path = getAppDataPath("Dravix");
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "Dravix");
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
}

TEST(WindowsSystemServices, PreciseSleepReachesTheDeadline) {
    const int64_t deadline = timestampNow() + 3'000'000;
    preciseSleepUntil(deadline);
    EXPECT_GE(timestampNow(), deadline);
    // A deadline in the past returns at once.
    const int64_t before = timestampNow();
    preciseSleepUntil(before - 1'000'000'000);
    EXPECT_LT(timestampNow() - before, 50'000'000);
}

}  // namespace
}  // namespace dravix
