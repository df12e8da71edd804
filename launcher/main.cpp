/*
 * Passes the command line to launcher_main and returns its exit code.
 */
#include <SDL.h>

#include "launcher/launcher_ui.h"

int main(int argc, char** argv) { return vantorelium::launcher::launcher_main(argc, argv); }
