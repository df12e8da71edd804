// JSON conversions of the renderer configuration and the file reader and writer.
#include "render/core/configuration_file.h"

#include <array>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "render/core/json_integer.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace dravix {

using Config = UserConfiguration;

namespace {

// Names in value order; a value outside the list writes as the first name, and anything that is
// not one of the names reads as the first value.
template <typename E, size_t N>
void enumToJson(nlohmann::json& j, E value, const std::array<const char*, N>& names) {
    const auto index = static_cast<int32_t>(value);
    j = (index >= 0 && static_cast<size_t>(index) < N) ? names[index] : names[0];
}

template <typename E, size_t N>
void enumFromJson(const nlohmann::json& j, E& value, const std::array<const char*, N>& names) {
    for (size_t i = 0; i < N; i++) {
        if (j == names[i]) {
            value = static_cast<E>(i);
            return;
        }
    }
    value = static_cast<E>(0);
}

// A key's value converted to the field's type, or the default when the key is missing. Integer
// fields take only whole numbers they can hold; out-of-range values inside that span are kept for
// validate to clamp.
template <typename T>
T readField(const nlohmann::json& j, const char* key, const T& fallback) {
    return j.value(key, fallback);
}

int32_t readField(const nlohmann::json& j, const char* key, int32_t fallback) {
    return jsonIntegerOr<int32_t>(j, key, fallback);
}

constexpr std::array<const char*, 4> kGraphicsAPINames{"D3D12", "Vulkan", "Metal", "Automatic"};
constexpr std::array<const char*, 3> kResolutionNames{"Original", "WindowIntegerScale", "Manual"};
constexpr std::array<const char*, 4> kAntialiasingNames{"None", "MSAA2X", "MSAA4X", "MSAA8X"};
constexpr std::array<const char*, 3> kFilteringNames{"Nearest", "Linear", "AntiAliasedPixelScaling"};
constexpr std::array<const char*, 3> kAspectRatioNames{"Original", "Expand", "Manual"};
constexpr std::array<const char*, 3> kUpscale2DNames{"Original", "ScaledOnly", "All"};
constexpr std::array<const char*, 3> kRefreshRateNames{"Original", "Display", "Manual"};
constexpr std::array<const char*, 3> kColorFormatNames{"Standard", "High", "Automatic"};
constexpr std::array<const char*, 3> kHardwareResolveNames{"Disabled", "Enabled", "Automatic"};

}  // namespace

#define DRAVIX_ENUM_JSON(E, NAMES)                                                        \
    void to_json(nlohmann::json& j, const E& v) { enumToJson(j, v, NAMES); }              \
    void from_json(const nlohmann::json& j, E& v) { enumFromJson(j, v, NAMES); }

DRAVIX_ENUM_JSON(Config::GraphicsAPI, kGraphicsAPINames)
DRAVIX_ENUM_JSON(Config::Resolution, kResolutionNames)
DRAVIX_ENUM_JSON(Config::Antialiasing, kAntialiasingNames)
DRAVIX_ENUM_JSON(Config::Filtering, kFilteringNames)
DRAVIX_ENUM_JSON(Config::AspectRatio, kAspectRatioNames)
DRAVIX_ENUM_JSON(Config::Upscale2D, kUpscale2DNames)
DRAVIX_ENUM_JSON(Config::RefreshRate, kRefreshRateNames)
DRAVIX_ENUM_JSON(Config::InternalColorFormat, kColorFormatNames)
DRAVIX_ENUM_JSON(Config::HardwareResolve, kHardwareResolveNames)
#undef DRAVIX_ENUM_JSON

#define DRAVIX_CONFIG_FIELDS(X)                                                            \
    X(graphicsAPI) X(resolution) X(displayBuffering) X(antialiasing) X(resolutionMultiplier) \
    X(downsampleMultiplier) X(filtering) X(aspectRatio) X(aspectTarget) X(extAspectRatio)  \
    X(extAspectTarget) X(upscale2D) X(threePointFiltering) X(refreshRate)                  \
    X(refreshRateTarget) X(internalColorFormat) X(hardwareResolve) X(idleWorkActive)       \
    X(developerMode)

void to_json(nlohmann::json& j, const UserConfiguration& config) {
    j = nlohmann::json::object();
#define X(field) j[#field] = config.field;
    DRAVIX_CONFIG_FIELDS(X)
#undef X
}

void from_json(const nlohmann::json& j, UserConfiguration& config) {
    const UserConfiguration defaults;
#define X(field) config.field = readField(j, #field, defaults.field);
    DRAVIX_CONFIG_FIELDS(X)
#undef X
}
#undef DRAVIX_CONFIG_FIELDS

// Reads {"configuration": {...}}. Malformed text or a mistyped value prints the parser's message,
// resets every field and returns false.
bool UserConfiguration::read(std::istream& in) {
    UserConfiguration& config = *this;
    try {
        const nlohmann::json root = nlohmann::json::parse(in);
        config = root.value("configuration", UserConfiguration{});
    } catch (const nlohmann::json::exception& e) {
        std::fprintf(stderr, "JSON parsing error: %s\n", e.what());
        config = UserConfiguration{};
        return false;
    }
    return !in.bad();
}

bool UserConfiguration::write(std::ostream& out) const {
    const nlohmann::json root = {{"configuration", *this}};
    out << root.dump(4) << '\n';
    return !out.bad();
}

namespace {
#ifdef _WIN32
bool runningUnderWine() {
    static bool detected = false;
    static bool result = false;
    if (!detected) {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        result = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
        detected = true;
    }
    return result;
}
#endif
}  // namespace

UserConfiguration::GraphicsAPI resolveGraphicsAPI(UserConfiguration::GraphicsAPI api) {
    if (api != UserConfiguration::GraphicsAPI::Automatic) return api;
#ifdef _WIN32
    return runningUnderWine() ? UserConfiguration::GraphicsAPI::Vulkan
                              : UserConfiguration::GraphicsAPI::D3D12;
#else
    // Vulkan is the only backend a native Linux build has.
    return UserConfiguration::GraphicsAPI::Vulkan;
#endif
}

}  // namespace dravix
