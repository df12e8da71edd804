// The Direct3D 12 factory of builds without the Direct3D 12 backend (every non-Windows build):
// there is no such interface, so the renderer falls back to Vulkan.
#include "render/rhi/render_interface.h"

#if !defined(GLIMRA_HAS_D3D12)
namespace glimra {

std::unique_ptr<RenderInterface> MakeD3D12Interface() { return nullptr; }

}  // namespace glimra
#endif
