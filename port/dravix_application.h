// The renderer application behind the game's renderer context: the Dravix core `Application`
// seen through the narrow view of port/renderer_application.h.
#pragma once

#include <memory>

#include "port/renderer_application.h"

namespace dravix {
class Application;
}

namespace vantorelium {

// Hands the renderer the port's services it reads while it runs: the unlimited-refresh setting,
// the rescue-snapshot requests and the UI-tag selection. Safe to call more than once.
void register_renderer_services();

// Creates the core application over the runtime's window and memory (may throw
// std::filesystem::filesystem_error when the per-user folder cannot be made). In developer mode the
// inspector is installed on F1.
std::unique_ptr<RendererApplication> make_dravix_application(const ApplicationCoreRecord& core,
                                                             const ApplicationOptionsRecord& options, bool developer);

// The core application behind a view made by make_dravix_application, or null for any other view.
dravix::Application* core_application(RendererApplication& view);

}  // namespace vantorelium
