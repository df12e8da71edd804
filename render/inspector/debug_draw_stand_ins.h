// Stand-ins for the two debug-drawing libraries the inspector brackets its frames with. Nothing is
// plotted or drawn through them; only the calls the inspector makes exist.
#pragma once

// Stands in for ImPlot: a context made and destroyed beside the interface context.
namespace ImPlot {
struct ImPlotContext;
ImPlotContext* CreateContext();
void DestroyContext(ImPlotContext* context = nullptr);
ImPlotContext* GetCurrentContext();
}  // namespace ImPlot

// Stands in for Im3d: the frame bracket on its default context.
namespace Im3d {
void NewFrame();
void EndFrame();
// Frames opened and not yet ended on the default context (0 or 1).
int OpenFrames();
}  // namespace Im3d
