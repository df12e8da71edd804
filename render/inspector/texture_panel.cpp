/*
 * Draws the part of an inspector window that shows a texture's hash and lets the user replace the
 * texture with an image file or edit an existing replacement. The panel talks to a
 * TexturePanelSource, and TextureCachePanelSource answers by asking the texture cache on each
 * call. Pressing Replace runs replaceTexture, which checks the pack, asks for a file and hands the
 * source a path relative to the pack directory; the outcome decides which popup opens. The popups
 * are drawn after the buttons in each frame, followed by the current entry's settings.
 */
#include "render/inspector/texture_panel.h"

#include <cstdio>

#include <imgui.h>

#include "common/file_dialogs.h"
#include "render/textures/texture_cache.h"

namespace dravix {

bool TextureCachePanelSource::singleDirectory() { return cache.replacementPackState().singleDirectory; }

uint32_t TextureCachePanelSource::databaseVersion() { return cache.replacementPackState().hashVersion; }

std::filesystem::path TextureCachePanelSource::packDirectory() { return cache.replacementPackState().directory; }

std::optional<ReplacementEntryView> TextureCachePanelSource::findReplacement(uint64_t hash) {
    // The declared shift and operation are passed on, not the resolved ones, so an entry set to
    // Auto is shown and edited as Auto.
    glimra::TextureMap::ResolvedReplacement record;
    if (!cache.findReplacement(hash, record)) return std::nullopt;
    return ReplacementEntryView{record.path, record.shift, record.operation};
}

bool TextureCachePanelSource::loadReplacementFile(uint64_t hash, const std::string& relativePath,
                                                  glimra::ReplacementShift shift) {
    return cache.loadReplacementFile(hash, relativePath, shift);
}

void TextureCachePanelSource::setReplacementShift(uint64_t hash, glimra::ReplacementShift shift) {
    cache.setReplacementShift(hash, shift);
}

void TextureCachePanelSource::setReplacementOperation(uint64_t hash, glimra::ReplacementOperation operation) {
    cache.setReplacementOperation(hash, operation);
}

std::string textureHashText(uint64_t hash) {
    // Room for sixteen hex digits and the terminator. The cast is needed because uint64_t is not
    // unsigned long long on every platform.
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

ReplaceOutcome replaceTexture(TexturePanelSource& source, uint64_t hash, glimra::ReplacementShift shift) {
    // Both pack checks come before the dialog, so nobody picks a file that could not be used.
    // Version 4 is refused and 5 passes.
    if (!source.singleDirectory()) return ReplaceOutcome::DirectoryOnly;
    if (source.databaseVersion() < 5) return ReplaceOutcome::Outdated;
    const std::vector<vantorelium::FileDialogFilter> filters = {
        vantorelium::make_file_dialog_filter("Image Files", "dds,png")};
    const std::filesystem::path chosen = vantorelium::open_file_dialog(filters);
    if (chosen.empty()) return ReplaceOutcome::Cancelled;
    // This compares the paths as text, without touching the disk: /packs/clean/ui/title.dds
    // becomes ui/title.dds. The result is empty when no relative form exists, as between two
    // drives on Windows.
    const std::filesystem::path relative = chosen.lexically_relative(source.packDirectory());
    if (relative.empty()) return ReplaceOutcome::NotRelative;
    // u8string gives UTF-8 whatever the platform's narrow encoding is; its units are copied one by
    // one into the std::string that the source takes.
    const std::u8string text = relative.u8string();
    source.loadReplacementFile(hash, std::string(text.begin(), text.end()), shift);
    return ReplaceOutcome::Requested;
}

const char* replacePopupFor(ReplaceOutcome outcome) {
    switch (outcome) {
        case ReplaceOutcome::DirectoryOnly: return kReplaceDirectoryOnlyPopup;
        case ReplaceOutcome::Outdated: return kReplaceOutdatedPopup;
        case ReplaceOutcome::NotRelative: return kReplaceErrorPopup;
        // Cancelled and Requested need no message.
        default: return nullptr;
    }
}

namespace {

void popup(const char* name, const char* text, const char* button) {
    // This has to run in every frame for an open popup to stay visible. EndPopup may be called
    // only when BeginPopupModal returned true.
    if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(text);
        if (ImGui::Button(button)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

}  // namespace

void drawTexturePanel(TexturePanelContext& context, uint64_t hash, glimra::ReplacementShift newReplacementShift) {
    TexturePanelSource& source = *context.source;
    const std::string hashText = textureHashText(hash);
    ImGui::Text("Hash: 0x%s", hashText.c_str());
    ImGui::SameLine();
    const bool singleDirectory = source.singleDirectory();
    if (ImGui::Button("Replace")) {
        const ReplaceOutcome outcome = replaceTexture(source, hash, newReplacementShift);
        switch (outcome) {
            case ReplaceOutcome::DirectoryOnly: ImGui::OpenPopup(context.directoryOnlyPopup); break;
            case ReplaceOutcome::Outdated: ImGui::OpenPopup(context.outdatedPopup); break;
            case ReplaceOutcome::NotRelative: ImGui::OpenPopup(context.errorPopup); break;
            default: break;
        }
    }
    ImGui::SameLine();
    // The clipboard gets the sixteen digits without the 0x shown in the panel.
    if (ImGui::Button("Copy hash")) ImGui::SetClipboardText(hashText.c_str());

    // ImGui finds a popup by its name within the current ID stack, so these calls must stay at the
    // same level as OpenPopup above.
    popup(context.errorPopup, "The texture must be relative to the current texture pack's directory.",
          "Close##replaceError");
    popup(context.outdatedPopup,
          "The texture database must be upgraded before being able to do manual replacements (use the texture "
          "hasher tool).",
          "Close##replaceOutdated");
    popup(context.directoryOnlyPopup,
          "Textures can only be replaced when loading a texture pack as a single directory.",
          "Close##replaceDirectoryOnly");

    const std::optional<ReplacementEntryView> entry = source.findReplacement(hash);
    // This return has to stay ahead of BeginDisabled, or EndDisabled would be skipped.
    if (!entry.has_value()) return;
    ImGui::BeginDisabled(!singleDirectory);
    ImGui::Text("Replacement: %s", entry->path.c_str());
    // Both name lists are indexed by the enumerator's number, so their order must follow the
    // enums.
    static const char* const kShiftNames[] = {"None", "Half", "Auto"};
    static const char* const kOperationNames[] = {"Preload", "Stream", "Stall", "Auto"};
    int shift = int(entry->shift);
    // The combo edits a local copy, and picking the value already in force does not reach the
    // setter.
    if (ImGui::Combo("Shift", &shift, kShiftNames, IM_ARRAYSIZE(kShiftNames)) && shift != int(entry->shift)) {
        source.setReplacementShift(hash, glimra::ReplacementShift(shift));
    }
    int operation = int(entry->operation);
    if (ImGui::Combo("Operation", &operation, kOperationNames, IM_ARRAYSIZE(kOperationNames)) &&
        operation != int(entry->operation)) {
        source.setReplacementOperation(hash, glimra::ReplacementOperation(operation));
    }
    ImGui::EndDisabled();
    if (!singleDirectory) {
        ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
    }
}

}  // namespace dravix
