// A Windows program that loads SDL2.dll the way both deliverables do: through the delay-load
// import library, with the library loader's hook taking it from "lib" beside the executable.
// Prints the library's version; without lib/SDL2.dll it ends with the loader's line and exit 126.
#include <SDL.h>

#include <cstdio>

#include "common/library_loader.h"

int main(int, char**) {
    // Keeps the loader's hook in the program even where nothing else names it.
    if (!vantorelium::is_managed_library("SDL2.dll")) {
        return 1;
    }
    SDL_version version;
    SDL_GetVersion(&version);
    std::printf("SDL %u.%u.%u loaded from lib\n", version.major, version.minor, version.patch);
    return 0;
}
