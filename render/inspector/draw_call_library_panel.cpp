/*
 * Loads the preset panels' fixed label buffers and turns the key of an inspected draw call into an
 * edited preset ready for the library window.
 */
#include "render/inspector/draw_call_library_panel.h"

#include <cstdio>

#include <imgui.h>

namespace dravix {

PresetLibraryPanel::PresetLibraryPanel() {
    snprintf(newPresetNameText, sizeof(newPresetNameText), "%s", "New preset name");
    snprintf(deletePresetText, sizeof(deletePresetText), "%s", "Delete preset");
}

DrawCallLibraryPanel::DrawCallLibraryPanel() { snprintf(windowName, sizeof(windowName), "%s", "Draw call library"); }

void DrawCallLibraryPanel::openWithDrawCall(const DrawCallKey& key) {
    editedPreset.key = key;
    editedPreset.mask.otherModeL = 0xFFFFFFFFu;
    editedPreset.mask.otherModeH = 0xFFFFFFFFu;
    editedPreset.mask.geometryMode = 0xFFFFFFFFu;
    // One bit for each kind of test, so all ones make PresetDrawCall::matches run every one.
    editedPreset.mask.attribute = ~0ull;
    opened = true;
    ImGui::SetWindowCollapsed(windowName, false);
    ImGui::SetWindowFocus(windowName);
}

}  // namespace dravix
