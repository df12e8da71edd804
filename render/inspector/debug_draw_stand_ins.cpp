/*
 * Tracks one current plotting context and one open-frame flag, which is all the state the calls
 * here share.
 */
#include "render/inspector/debug_draw_stand_ins.h"

namespace ImPlot {

struct ImPlotContext {};

namespace {
ImPlotContext* currentContext = nullptr;
}

ImPlotContext* CreateContext() {
    auto* context = new ImPlotContext();
    // The first context made becomes current, and later ones leave it in place until it is
    // destroyed.
    if (currentContext == nullptr) currentContext = context;
    return context;
}

void DestroyContext(ImPlotContext* context) {
    if (context == nullptr) context = currentContext;
    if (context == currentContext) currentContext = nullptr;
    delete context;
}

ImPlotContext* GetCurrentContext() { return currentContext; }

}  // namespace ImPlot

namespace Im3d {

namespace {
int openFrames = 0;
}

void NewFrame() { openFrames = 1; }
void EndFrame() { openFrames = 0; }
int OpenFrames() { return openFrames; }

}  // namespace Im3d
