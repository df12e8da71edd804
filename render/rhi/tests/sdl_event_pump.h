// Window tests wait for the window system through SDL's event queue.
#pragma once

#include <SDL2/SDL.h>

#include <chrono>
#include <functional>
#include <thread>

namespace glimra::testkit {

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

}  // namespace glimra::testkit
