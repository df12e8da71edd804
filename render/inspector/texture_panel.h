// The texture panel of the debugger: a texture's hash, "Replace" (assigns an image file of the
// loaded pack as its replacement), "Copy hash", and the replacement's file with its editable Shift
// and Operation. The panel keeps nothing between frames; it asks the texture cache every time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "render/textures/replacement_map.h"

namespace glimra {
class TextureCache;
}

namespace dravix {

// A replacement as the panel shows it: the operation and shift as declared, not as resolved.
struct ReplacementEntryView {
    std::string path;
    glimra::ReplacementShift shift = glimra::ReplacementShift::Auto;
    glimra::ReplacementOperation operation = glimra::ReplacementOperation::Auto;
};

// What the panel reads of the texture cache and asks of it.
class TexturePanelSource {
public:
    virtual ~TexturePanelSource() = default;
    virtual bool singleDirectory() = 0;
    virtual uint32_t databaseVersion() = 0;
    virtual std::filesystem::path packDirectory() = 0;
    // The entry of the last replacement table that has the hash.
    virtual std::optional<ReplacementEntryView> findReplacement(uint64_t hash) = 0;
    virtual bool loadReplacementFile(uint64_t hash, const std::string& relativePath, glimra::ReplacementShift) = 0;
    virtual void setReplacementShift(uint64_t hash, glimra::ReplacementShift shift) = 0;
    virtual void setReplacementOperation(uint64_t hash, glimra::ReplacementOperation operation) = 0;
};

class TextureCachePanelSource : public TexturePanelSource {
public:
    explicit TextureCachePanelSource(glimra::TextureCache& textureCache) : cache(textureCache) {}
    bool singleDirectory() override;
    uint32_t databaseVersion() override;
    std::filesystem::path packDirectory() override;
    std::optional<ReplacementEntryView> findReplacement(uint64_t hash) override;
    bool loadReplacementFile(uint64_t hash, const std::string& relativePath, glimra::ReplacementShift shift) override;
    void setReplacementShift(uint64_t hash, glimra::ReplacementShift shift) override;
    void setReplacementOperation(uint64_t hash, glimra::ReplacementOperation operation) override;

private:
    glimra::TextureCache& cache;
};

inline constexpr char kReplaceDirectoryOnlyPopup[] = "Replace directory only";
inline constexpr char kReplaceOutdatedPopup[] = "Replace outdated";
inline constexpr char kReplaceErrorPopup[] = "Replace error";

// The 16 lower-case hexadecimal digits of a hash.
std::string textureHashText(uint64_t hash);

enum class ReplaceOutcome { DirectoryOnly, Outdated, Cancelled, NotRelative, Requested };
// What "Replace" does: refuses without a single-directory pack or with a database older than
// version 5; otherwise asks for an image file and hands its path, relative to the pack's folder,
// to the cache. A path that climbs out of the folder is passed on as it is.
ReplaceOutcome replaceTexture(TexturePanelSource& source, uint64_t hash, glimra::ReplacementShift shift);
// The popup an outcome opens, or null.
const char* replacePopupFor(ReplaceOutcome outcome);

// The panel context of one debugger window frame: the cache and the names of its three popups.
struct TexturePanelContext {
    TexturePanelSource* source = nullptr;
    const char* directoryOnlyPopup = kReplaceDirectoryOnlyPopup;
    const char* outdatedPopup = kReplaceOutdatedPopup;
    const char* errorPopup = kReplaceErrorPopup;
};

// Draws the panel inside the current Dear ImGui window.
void drawTexturePanel(TexturePanelContext& context, uint64_t hash, glimra::ReplacementShift newReplacementShift);

}  // namespace dravix
