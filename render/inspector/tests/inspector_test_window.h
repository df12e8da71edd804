// What the inspector's window tests share: waiting on the X server through SDL's event pump, and
// the "Game editor" window they build frames with.
#pragma once

#include <imgui.h>

#include "render/rhi/tests/sdl_event_pump.h"

namespace dravix::testkit {

using glimra::testkit::pumpUntil;

inline void showGameEditorWindow(ImVec2 position, ImVec2 size) {
    ImGui::SetNextWindowPos(position);
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("Game editor");
    ImGui::Text("Debugger");
    ImGui::End();
}

}  // namespace dravix::testkit
