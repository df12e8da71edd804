// Plain records of the renderer's switches and the player's renderer configuration. The JSON
// form of the configuration lives with the configuration file code.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace dravix {

struct RendererFlags {
    uint8_t noisePasses = 1;
    uint8_t noisePassVariant = 0;
    uint8_t renderToRAM = 1;
    uint8_t framebufferTextures = 1;
};

struct PresentationSettings {
    int32_t reinterpretScale = 1;
    int32_t presentationMode = 1;
    int32_t useVISize = 1;
    uint8_t snapRectangleEdges = 1;
    uint8_t forceBranch = 0;
    uint8_t backgroundFilterCheck = 1;
    uint8_t backgroundFastPath = 1;
    int32_t textureLOD = 0;
};

// Enumerator order matters: validate() clamps these by number, so a new last enumerator is clamped
// away until its bound there grows.
struct UserConfiguration {
    enum class GraphicsAPI : int32_t { D3D12, Vulkan, Metal, Automatic };
    enum class Resolution : int32_t { Original, WindowIntegerScale, Manual };
    // The values 0 to 3 are not sample counts; msaaSampleCount() maps them, so MSAA4X, value 2,
    // yields 4.
    enum class Antialiasing : int32_t { None, MSAA2X, MSAA4X, MSAA8X };
    enum class Filtering : int32_t { Nearest, Linear, AntiAliasedPixelScaling };
    enum class AspectRatio : int32_t { Original, Expand, Manual };
    enum class Upscale2D : int32_t { Original, ScaledOnly, All };
    enum class RefreshRate : int32_t { Original, Display, Manual };
    enum class InternalColorFormat : int32_t { Standard, High, Automatic };
    enum class HardwareResolve : int32_t { Disabled, Enabled, Automatic };

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    // A plain integer rather than an enum; validate() holds it to 0 or 1.
    int32_t displayBuffering = 0;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    // 16:9 rounded to single precision and stored as a double, so it differs slightly from 16.0 /
    // 9.0; an exact comparison with that quotient fails.
    double aspectTarget = 1.7777777910232544;
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = 1.7777777910232544;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    // validate() keeps this between 10 and 1000 whatever refreshRate selects.
    int32_t refreshRateTarget = 60;
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    bool developerMode = false;

    // The JSON file form; defined with the configuration file code.
    bool read(std::istream& in);
    bool write(std::ostream& out) const;
    // Corrects fields in place and reports nothing, so a caller cannot tell that a value was
    // changed. The three booleans are left as they are.
    void validate();
    uint32_t msaaSampleCount() const;
};

}  // namespace dravix
