// The renderer's fixed shaders, compiled at build time and embedded: one entry per role with its
// stage, entry point and code in each shader format. This build has no DXIL compiler, so every
// DXIL form is empty and only the SPIR-V forms carry code.
#pragma once

#include <cstdint>

#include "render/rhi/render_types.h"
#include "render/shaders/shader_roles_generated.h"

namespace glimra {

struct ShaderBlob {
    RenderShaderStageFlags stage;
    const char* entryPoint;
    uint32_t threadGroupSize[3];  // compute shaders; 0 for the other stages
    const uint32_t* spirv;
    uint32_t spirvSize;  // bytes
    const uint8_t* dxil;
    uint32_t dxilSize;  // bytes
};

extern const ShaderBlob kShaderBlobs[kShaderRoleCount];

inline const ShaderBlob& shaderBlob(ShaderRole role) { return kShaderBlobs[static_cast<uint32_t>(role)]; }

// The code of a role for a shader format: DXIL for DXIL, SPIR-V for SPIR-V. False (and no code)
// for any other format or when the role has no code in that format.
inline bool shaderCode(ShaderRole role, RenderShaderFormat format, const void** data, uint64_t* size) {
    const ShaderBlob& blob = shaderBlob(role);
    *data = nullptr;
    *size = 0;
    if (format == RenderShaderFormat::SPIRV && blob.spirvSize != 0) {
        *data = blob.spirv;
        *size = blob.spirvSize;
    } else if (format == RenderShaderFormat::DXIL && blob.dxilSize != 0) {
        *data = blob.dxil;
        *size = blob.dxilSize;
    }
    return *data != nullptr;
}

}  // namespace glimra
