/*
 * Guards the lifetime of a single Inspector: a recursive mutex is held while the pointer is used,
 * so a toggle on one thread cannot destroy the inspector while another builds or records a frame.
 * With no inspector, events other than F1 are reported as not consumed and frames are skipped.
 */
#include "render/inspector/inspector_slot.h"

#include <cstdio>

#include "common/file_dialogs.h"

namespace dravix {

InspectorSlot::InspectorSlot(InspectorTarget inspectorTarget, bool developer)
    : target(std::move(inspectorTarget)), developerMode(developer) {}

InspectorSlot::~InspectorSlot() {
    std::lock_guard<std::recursive_mutex> guard(inspectorMutex);
    inspector.reset();
}

void InspectorSlot::toggle() {
    if (!developerMode) {
        fprintf(stdout, "Inspector is not available: developer mode is not enabled in the configuration.\n");
        fflush(stdout);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(inspectorMutex);
    if (inspector != nullptr) {
        inspector.reset();
    } else {
        inspector = std::make_unique<Inspector>(target.device, target.swapChain, target.api, target.sdlWindow);
        // ImGui loads its settings in the first NewFrame, so the path is set before any frame is
        // built.
        if (!target.userDirectory.empty()) inspector->setIniPath(target.userDirectory / "dravix-imgui.ini");
    }
    toggled = true;
}

bool InspectorSlot::isOpen() {
    std::lock_guard<std::recursive_mutex> guard(inspectorMutex);
    return inspector != nullptr;
}

bool InspectorSlot::handleSdlEvent(const SDL_Event& event) {
    // Only the first press counts, so holding F1 does not make the inspector flicker. The test
    // comes before the file dialog check, so F1 works while a dialog is open.
    if (event.type == SDL_KEYDOWN && event.key.repeat == 0 && event.key.keysym.scancode == SDL_SCANCODE_F1) {
        toggle();
        return true;
    }
    if (vantorelium::file_dialog_open) return false;
    std::lock_guard<std::recursive_mutex> guard(inspectorMutex);
    return inspector != nullptr && inspector->handleSdlEvent(event);
}

bool InspectorSlot::handleWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (vantorelium::file_dialog_open) return false;
    std::lock_guard<std::recursive_mutex> guard(inspectorMutex);
    return inspector != nullptr && inspector->handleWindowMessage(message, wParam, lParam);
}

bool InspectorSlot::buildFrame(const std::function<void()>& body) {
    std::lock_guard<std::recursive_mutex> guard(inspectorMutex);
    if (inspector == nullptr) return false;
    inspector->newFrame();
    // body may call isOpen because the slot's lock is recursive, but not toggle or draw: the
    // inspector's own mutex is held until endFrame.
    body();
    inspector->endFrame();
    return true;
}

void InspectorSlot::draw(glimra::RenderCommandList* commandList) {
    std::lock_guard<std::recursive_mutex> guard(inspectorMutex);
    if (inspector != nullptr) inspector->draw(commandList);
}

}  // namespace dravix
