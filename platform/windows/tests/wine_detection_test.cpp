// The automatic graphics-API choice of the Windows build: Vulkan under wine (found through
// ntdll's wine_get_version), Direct3D 12 on Windows itself; a named API is kept as it is.
#include <windows.h>

#include <gtest/gtest.h>

#include "render/core/configuration_file.h"

namespace dravix {
namespace {

TEST(WineDetection, AutomaticChoiceFollowsTheSystem) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    const bool wine = GetProcAddress(ntdll, "wine_get_version") != nullptr;
    using API = UserConfiguration::GraphicsAPI;
    EXPECT_EQ(resolveGraphicsAPI(API::Automatic), wine ? API::Vulkan : API::D3D12);
    EXPECT_EQ(resolveGraphicsAPI(API::D3D12), API::D3D12);
    EXPECT_EQ(resolveGraphicsAPI(API::Vulkan), API::Vulkan);
}

// CI runs this program under wine: the check above must have seen it.
TEST(WineDetection, WineIsSeenWhereTheTestsRunUnderIt) {
    if (GetEnvironmentVariableW(L"WINEPREFIX", nullptr, 0) == 0) {
        GTEST_SKIP() << "not started by wine's launcher";
    }
    EXPECT_EQ(resolveGraphicsAPI(UserConfiguration::GraphicsAPI::Automatic), UserConfiguration::GraphicsAPI::Vulkan);
}

}  // namespace
}  // namespace dravix
