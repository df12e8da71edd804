// Dear ImGui as Debian ships it (1.86), with the SDL2 backend from the library and the Vulkan
// backend built from the package's examples folder without prototypes (entry points come from the
// renderer's instance, so they never clash with volk's). What later releases renamed or added and
// the inspector uses is mapped here onto 1.86.
#pragma once

#include <SDL2/SDL.h>
#include <imgui.h>

static_assert(IMGUI_VERSION_NUM >= 18600, "the inspector needs Dear ImGui 1.86 or later");

namespace dravix::imgui_compat {

// The version string the installed library reports, for the start-up check.
inline constexpr const char* kVersion = IMGUI_VERSION;

// Whether a function key went down in this frame (with key repeat). 1.86 has no named function
// keys: its SDL2 backend keeps the key state by SDL scancode.
inline bool isFunctionKeyPressed(SDL_Scancode scancode, bool repeat = true) {
#if IMGUI_VERSION_NUM < 18700
    return ImGui::IsKeyPressed(int(scancode), repeat);
#else
    static_assert(SDL_SCANCODE_F12 - SDL_SCANCODE_F1 == 11);
    return ImGui::IsKeyPressed(ImGuiKey(ImGuiKey_F1 + (scancode - SDL_SCANCODE_F1)), repeat);
#endif
}

inline bool isF4Pressed() { return isFunctionKeyPressed(SDL_SCANCODE_F4); }

// Whether the left Ctrl or the left Alt key is held. 1.86 keeps only "either Ctrl" and "either
// Alt", so the sides come from SDL's modifier state.
inline bool isLeftCtrlDown() {
#if IMGUI_VERSION_NUM < 18700
    return (SDL_GetModState() & KMOD_LCTRL) != 0;
#else
    return ImGui::IsKeyDown(ImGuiKey_LeftCtrl);
#endif
}

inline bool isLeftAltDown() {
#if IMGUI_VERSION_NUM < 18700
    return (SDL_GetModState() & KMOD_LALT) != 0;
#else
    return ImGui::IsKeyDown(ImGuiKey_LeftAlt);
#endif
}

}  // namespace dravix::imgui_compat
