// Controller families (keyboard, Xbox, PlayStation, Nintendo Switch), recognised from a
// controller's name or forced by an override text. Both programs use these for button prompts.
#pragma once

#include <cstdint>

namespace vantorelium {

enum ControllerFamily : int32_t {
    kFamilyKeyboard = 0,
    kFamilyXbox = 1,
    kFamilyPlayStation = 2,
    kFamilyNintendoSwitch = 3,
};

// "keyboard", "xbox", "playstation", "nintendo-switch", or "unknown" for any other value.
const char* controller_family_name(int family);

// Family from a controller name as SDL reports it (null counts as empty): Nintendo words first,
// then Sony words, any other non-empty name is Xbox, an empty name is the keyboard.
ControllerFamily classify_controller_name(const char* name);

// The override text (case-insensitive "keyboard", "xbox", "playstation", "nintendo",
// "nintendo-switch" or "switch") wins; any other text, "auto" and empty included, classifies
// the controller name.
ControllerFamily controller_family_from_name(const char* name, const char* override_text);

// True exactly for the texts a saved setting may hold: "auto", "keyboard", "xbox",
// "playstation", "nintendo-switch" (case-sensitive).
bool is_valid_family_override(const char* text);

}  // namespace vantorelium
