// A Dear ImGui context without a renderer backend for tests and benchmarks: no settings file, a
// fixed display size and frame time, and the font atlas built so frames can start.
#pragma once

#include <imgui.h>

namespace dravix::testkit {

inline void createHeadlessInterface(ImVec2 displaySize) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = displaySize;
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

}  // namespace dravix::testkit
