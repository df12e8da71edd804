// The null backend's interface.
#include "render/rhi/null/null_backend.h"

namespace glimra {

namespace {
constexpr const char* kNullDeviceName = "Null Device";
}

std::unique_ptr<RenderInterface> MakeNullInterface() { return std::make_unique<NullInterface>(); }

NullInterface::NullInterface() {
    // The null backend accepts shader code of any format; it reports SPIR-V like the backend
    // this system runs on.
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;
    deviceNames.push_back(kNullDeviceName);
}

std::unique_ptr<RenderDevice> NullInterface::createDevice(const std::string&) {
    return std::make_unique<NullDevice>(kNullDeviceName);
}

}  // namespace glimra
