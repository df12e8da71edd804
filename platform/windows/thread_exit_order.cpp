// Thread-local objects with destructors, destroyed while their storage still exists.
//
// With the mingw-w64 toolchain, thread-local variables live in blocks that libgcc allocates per
// thread and frees from a winpthreads key destructor, and the C++ library runs thread-local
// destructors from a key destructor of its own. winpthreads calls key destructors in the order the
// keys were created, and libgcc's key normally comes first (any thread-local access creates it,
// the C++ library's key only appears when the first destructor is registered). Every thread that
// ends would then run its thread-local destructors on freed memory: a std::vector frees a pointer
// read from a freed block, which crashes at random.
//
// Registering one empty thread-exit destructor before any other code runs makes the C++ library
// create its key first, so a thread's destructors run before its storage goes. Every program of
// the Windows build links this file.
#if defined(__MINGW32__)

extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso);
extern "C" void* __dso_handle;

namespace {

int g_anchor = 0;

void nothing(void*) {}

__attribute__((constructor(101))) void registerThreadExitKeyFirst() {
    __cxa_thread_atexit(nothing, &g_anchor, &__dso_handle);
}

}  // namespace

#endif
