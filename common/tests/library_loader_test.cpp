// The "lib" folder policy of the two run-time loaded libraries.
#include "common/library_loader.h"

#include <gtest/gtest.h>

#include <cerrno>

#ifndef _WIN32
#include "runtime/testing/child_process.h"
#endif

namespace vantorelium {
namespace {

TEST(LibraryLoader, ManagedNamesIgnoreAsciiCase) {
    for (const char* name : {"SDL2.dll", "sdl2.dll", "SDL2.DLL", "dxcompiler.dll", "DXCOMPILER.DLL", "DxCompiler.Dll"}) {
        EXPECT_TRUE(is_managed_library(name)) << name;
    }
    // The whole name has to match: a trailing blank, a missing ".dll" or a folder in front makes
    // it a different library.
    for (const char* name : {"dxil.dll", "SDL2.dll ", "SDL2", "lib/SDL2.dll", "SDL3.dll", "", "d3dcompiler_47.dll"}) {
        EXPECT_FALSE(is_managed_library(name)) << name;
    }
}

TEST(LibraryLoader, PlanLoadsManagedLibrariesFromTheLibFolderOnly) {
    // A made-up path is enough, as the plan is worked out from the path alone.
    const std::filesystem::path exe = "/games/vantorelium/vantorelium.exe";
    const LibraryLoadPlan plan = plan_library_load(kNotifyPreLoadLibrary, "sdl2.DLL", exe);
    EXPECT_EQ(plan.action, LibraryLoadAction::load_from_lib);
    // The file name keeps the case in which it was requested; only the comparison ignores case.
    EXPECT_EQ(plan.library_path, std::filesystem::path("/games/vantorelium/lib/sdl2.DLL"));

    // Other notifications and other libraries keep the loader's usual way.
    EXPECT_EQ(plan_library_load(0, "SDL2.dll", exe).action, LibraryLoadAction::default_search);
    EXPECT_EQ(plan_library_load(2, "SDL2.dll", exe).action, LibraryLoadAction::default_search);
    EXPECT_EQ(plan_library_load(kNotifyPreLoadLibrary, "kernel32.dll", exe).action, LibraryLoadAction::default_search);

    // An unknown executable path (failed or truncated query) is a load failure.
    EXPECT_EQ(plan_library_load(kNotifyPreLoadLibrary, "dxcompiler.dll", {}).action, LibraryLoadAction::fail);
}

TEST(LibraryLoader, ModulePathQueryResults) {
    EXPECT_FALSE(module_path_complete(0));
    EXPECT_TRUE(module_path_complete(1));
    // 32767 is the longest length taken as complete. A result of 32768 is read as a path cut off
    // at the end of the buffer, and 0 as a failed query.
    EXPECT_TRUE(module_path_complete(32767));
    EXPECT_FALSE(module_path_complete(32768));
}

TEST(LibraryLoader, FailureLineAndTexts) {
    // The 126 here is the system's error number, not the exit status tested below.
    EXPECT_EQ(library_failure_line("SDL2.dll", 126, "Windows error"),
              "Vantorelium: cannot load lib/SDL2.dll (Windows error 126).\n");
    EXPECT_STREQ(kLibraryErrorBoxText,
                 "A required library could not be loaded from the game's lib folder. Extract the complete package "
                 "and keep lib beside the executables.");
    EXPECT_STREQ(kLibraryErrorBoxCaption, "Vantorelium library error");
    EXPECT_EQ(kLibraryLoadFlags, 0x1100u);
}

// The child process helper forks; the Windows test build has no such child.
#ifndef _WIN32
TEST(LibraryLoader, FailureEndsTheProcessWith126) {
    const auto result = testkit::run_in_child([] {
        // Set directly before the call, because the failure line reports this number.
        errno = 2;
        fail_required_library("dxcompiler.dll");
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 126);
    // The label argument is left at its default here.
    EXPECT_EQ(result.err, library_failure_line("dxcompiler.dll", 2));
    EXPECT_TRUE(result.out.empty());
}
#endif

}  // namespace
}  // namespace vantorelium
