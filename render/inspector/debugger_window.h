// What the debugger window needs of the renderer beyond the workload (the texture panel's cache
// view, tile copies, stored TMEM bytes), and those steps of its draw-call details that are plain
// logic: the key of "Create draw call mod", the rectangle lines and the dump files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "render/inspector/debugger_record.h"
#include "render/inspector/texture_panel.h"

namespace glimra {
struct ShaderKey;
class TextureCache;
}

namespace dravix {

class FramebufferManager;
struct DrawCall;
struct DrawCallKey;
using glimra::ShaderKey;

struct TileCopyView {
    uint64_t id = 0;
    uint32_t address = 0;
    uint32_t left = 0, top = 0, width = 0, height = 0;
};

class DebuggerServices {
public:
    virtual ~DebuggerServices() = default;
    // Null when there is no texture cache to ask.
    virtual TexturePanelSource* texturePanel() = 0;
    virtual std::optional<TileCopyView> findTileCopy(uint64_t hash) = 0;
    // The stored TMEM bytes of a cached texture, marking it used in the frame; nothing when the
    // cache does not hold the hash.
    virtual std::optional<std::vector<uint8_t>> textureTmem(uint64_t hash, uint64_t frame) = 0;
};

// Over the renderer's framebuffer manager and texture cache (either may be null).
class RendererDebuggerServices : public DebuggerServices {
public:
    RendererDebuggerServices(FramebufferManager* framebuffers, glimra::TextureCache* textureCache);
    TexturePanelSource* texturePanel() override { return panelSource ? &*panelSource : nullptr; }
    std::optional<TileCopyView> findTileCopy(uint64_t hash) override;
    std::optional<std::vector<uint8_t>> textureTmem(uint64_t hash, uint64_t frame) override;

private:
    FramebufferManager* framebuffers;
    glimra::TextureCache* textureCache;
    std::optional<TextureCachePanelSource> panelSource;
};

// "Create draw call mod": the hashes of the call's first eight tiles (zero hashes leave their
// slot empty; tiles that read a tile copy keep theirs), the combine words as the call holds them,
// both other-mode words and the geometry mode.
DrawCallKey drawCallModKey(const Workload& workload, const DrawCall& call);

// "Rect: ..", "Dsdx: .." and "Dtdy: .." of a rectangle call; the texel steps are signed.
std::vector<std::string> rectangleLines(const DrawCall& call);

// Writes a dump file; false after one line on standard error naming the path when the file
// cannot be opened, written or closed.
bool writeDumpFile(const std::filesystem::path& path, const void* data, size_t size, bool binary);
// "Dump TMEM": asks for a ".bin" path and writes the texture's TMEM bytes. False when the cache
// does not hold the hash, the dialog was cancelled or the file could not be written.
bool dumpTextureTmem(DebuggerServices& services, uint64_t hash, uint64_t frame);
// "Dump Pixel Shader" / "Dump Vertex Shader": asks for an ".hlsl" path and writes that stage's
// generated source.
bool dumpShaderSource(const ShaderKey& key, bool pixelShader);

// The workload-wide index of a draw call; the workload's call count when it does not exist.
uint32_t workloadCallIndex(const Workload& workload, uint32_t pair, uint32_t projection, uint32_t call);

}  // namespace dravix
