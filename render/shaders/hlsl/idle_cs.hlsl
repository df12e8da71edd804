// A kernel that does nothing; dispatched to keep the GPU clocks up while the renderer is idle.
[numthreads(1, 1, 1)]
void CSMain() {}
