// Windows: the program has no X display to lose.
#include "platform/display_connection.h"

namespace vantorelium {

void watch_display_connection(DisplayFailureHandler) {}

}  // namespace vantorelium
