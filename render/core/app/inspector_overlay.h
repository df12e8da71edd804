// The inspector as the application's present overlay: F1 in developer mode makes one through the
// application's factory (the inspector opened on the application's device, swap chain and
// window), the present thread draws it, and the application's event filter forwards events to it.
#pragma once

#include "render/core/present_queue.h"
#include "render/inspector/inspector_slot.h"

namespace dravix {

class Application;

class InspectorOverlay final : public PresentOverlay {
public:
    // Opens the inspector on the target at once.
    explicit InspectorOverlay(InspectorTarget target);

    void draw(glimra::RenderCommandList* list) override;
    // F1 belongs to the application (it owns the overlay's life); every other event goes to the
    // inspector.
    bool handleEvent(const void* sdlEvent) override;
    // The same for the window's Win32 messages.
    bool handleWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) override;
    bool buildFrame(const std::function<void()>& body) override { return inspectorSlot.buildFrame(body); }

    // Where the display-list state builds the inspector's frames.
    InspectorSlot& slot() { return inspectorSlot; }

private:
    InspectorSlot inspectorSlot;
};

// Makes F1 of the application open the inspector; the settings file goes in the user folder the
// application has when the inspector is made (none when it has none).
void installInspector(Application& application);

}  // namespace dravix
