// The inspector's staging area for a new draw-call preset: "Create draw call mod" hands it the key
// of the inspected draw call, which becomes the edited preset with every test applied at full
// masks, and the "Draw call library" window is brought to the front if it exists.
#pragma once

#include <string>

#include "render/inspector/presets.h"

namespace dravix {

// What the State's preset panels share.
struct PresetLibraryPanel {
    PresetLibraryPanel();

    char newPresetNameText[32] = {};
    char deletePresetText[32] = {};
    std::string selectedName;
    std::string renamedName;
    char nameBuffer[256] = {};
    bool nameChanged = false;
    std::u16string fileName;
};

class DrawCallLibraryPanel : public PresetLibraryPanel {
public:
    DrawCallLibraryPanel();
    // Needs a current Dear ImGui context (the inspector frame); a missing window is left alone.
    void openWithDrawCall(const DrawCallKey& key);

    char windowName[32] = {};
    PresetDrawCall editedPreset;
    bool opened = false;
    bool saved = false;
};

}  // namespace dravix
