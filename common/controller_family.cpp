/*
 * Maps a controller's name, or an override text, to the family whose button prompts are shown.
 * Both texts are lowered first and a null pointer becomes an empty string, so the comparisons need
 * no null checks. An override that names no family falls through to classification by name.
 */
#include "common/controller_family.h"

#include <cstring>
#include <string>

namespace vantorelium {

namespace {

// Changes only A to Z, independent of the locale; bytes of UTF-8 sequences pass through untouched.
std::string ascii_lower(const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool contains(const std::string& haystack, const char* needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

const char* controller_family_name(int family) {
    switch (family) {
        case kFamilyKeyboard: return "keyboard";
        case kFamilyXbox: return "xbox";
        case kFamilyPlayStation: return "playstation";
        case kFamilyNintendoSwitch: return "nintendo-switch";
        default: return "unknown";
    }
}

ControllerFamily classify_controller_name(const char* name) {
    const std::string lower = ascii_lower(name);
    // Tested first, so a name holding both "switch" and "sony" gives Nintendo Switch.
    if (contains(lower, "nintendo") || contains(lower, "switch") || contains(lower, "joy-con")) {
        return kFamilyNintendoSwitch;
    }
    if (contains(lower, "playstation") || contains(lower, "dualsense") || contains(lower, "dualshock") ||
        contains(lower, "sony")) {
        return kFamilyPlayStation;
    }
    return lower.empty() ? kFamilyKeyboard : kFamilyXbox;
}

ControllerFamily controller_family_from_name(const char* name, const char* override_text) {
    const std::string lower = ascii_lower(override_text);
    if (lower == "keyboard") return kFamilyKeyboard;
    if (lower == "xbox") return kFamilyXbox;
    if (lower == "playstation") return kFamilyPlayStation;
    if (lower == "nintendo" || lower == "nintendo-switch" || lower == "switch") return kFamilyNintendoSwitch;
    return classify_controller_name(name);
}

// Stricter than controller_family_from_name: "switch" and "Xbox" work there as overrides but fail
// here.
bool is_valid_family_override(const char* text) {
    if (text == nullptr) {
        return false;
    }
    for (const char* valid : {"auto", "keyboard", "xbox", "playstation", "nintendo-switch"}) {
        if (std::strcmp(text, valid) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace vantorelium
