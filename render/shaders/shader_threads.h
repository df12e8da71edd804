// Naming and priority of the shader cache's background threads, until the renderer core offers
// its own thread services: the calling thread gets a name and the idle scheduling class.
#pragma once

namespace glimra {

void nameCurrentShaderThread(const char* name);
void makeCurrentThreadIdle();

}  // namespace glimra
