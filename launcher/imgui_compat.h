// Dear ImGui as Debian ships it (1.86) with the SDL2 and SDL_Renderer backends built from its
// examples folder. Later releases renamed the SDL_Renderer backend; the launcher uses the later
// names, mapped here onto 1.86. The 1.86 SDL2 backend reads only the first game controller.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include "imgui_impl_sdl.h"
#include "imgui_impl_sdlrenderer.h"

static_assert(IMGUI_VERSION_NUM >= 18600, "the launcher needs Dear ImGui 1.86 or later");

#if IMGUI_VERSION_NUM < 18910
inline bool ImGui_ImplSDLRenderer2_Init(SDL_Renderer* renderer) { return ImGui_ImplSDLRenderer_Init(renderer); }
inline void ImGui_ImplSDLRenderer2_Shutdown() { ImGui_ImplSDLRenderer_Shutdown(); }
inline void ImGui_ImplSDLRenderer2_NewFrame() { ImGui_ImplSDLRenderer_NewFrame(); }
inline void ImGui_ImplSDLRenderer2_RenderDrawData(ImDrawData* data) { ImGui_ImplSDLRenderer_RenderDrawData(data); }
#endif
