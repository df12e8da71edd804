/*
 * Names the calling thread and moves it to Linux's idle scheduling class.
 */
#include "render/shaders/shader_threads.h"

#include <pthread.h>
#include <sched.h>

namespace glimra {

void nameCurrentShaderThread(const char* name) { pthread_setname_np(pthread_self(), name); }

void makeCurrentThreadIdle() {
    sched_param param{};
    // SCHED_IDLE accepts no priority but 0.
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

}  // namespace glimra
