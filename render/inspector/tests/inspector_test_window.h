// What the inspector's window tests share: waiting on the X server through SDL's event pump, and
// the "Game editor" window they build frames with.
#pragma once

#include <SDL2/SDL.h>
#include <imgui.h>

#include <chrono>
#include <functional>
#include <thread>

namespace dravix::testkit {

// Pumps and drops events until done() holds (true) or three seconds passed (false).
inline bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline void showGameEditorWindow(ImVec2 position, ImVec2 size) {
    ImGui::SetNextWindowPos(position);
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("Game editor");
    ImGui::Text("Debugger");
    ImGui::End();
}

}  // namespace dravix::testkit
