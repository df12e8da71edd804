// Keeps the software Vulkan driver mapped until the test program exits. The loader unloads the
// driver when the last instance goes; memory that the driver's own globals still reference then
// looks leaked to LeakSanitizer, with no module to name. Holding the library open makes those
// reports disappear and leaves real leaks of the program visible.
#include <dlfcn.h>

namespace {

struct KeepDriverLoaded {
    KeepDriverLoaded() { dlopen("/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE); }
};

const KeepDriverLoaded keepDriverLoaded;

}  // namespace
