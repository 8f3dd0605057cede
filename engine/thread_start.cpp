// Every thread of the engine, the processing library's included, starts with an alternate
// signal stack, so a stack overflow on any of them still reaches the crash handler and leaves
// its dump. The library creates its threads itself; the program therefore stands in for
// pthread_create (the dynamic linker binds the library's calls to this definition first) and
// hands each new thread to the real function through a start routine that installs the stack.
//
// Linked into the program itself, never into a library: only there does it come first.

#include "crash_handler.h"

#include <cerrno>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace {

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Launch {
    void* (*start)(void*);
    void* arg;
};

// Released however the thread ends (return or pthread_exit, which unwinds).
struct ThreadSignalStack {
    void* stack = engine::installThreadSignalStack();
    ~ThreadSignalStack() { engine::releaseThreadSignalStack(stack); }
};

void* startWithSignalStack(void* raw)
{
    const Launch launch = *static_cast<Launch*>(raw);
    delete static_cast<Launch*>(raw);
    const ThreadSignalStack signalStack;
    return launch.start(launch.arg);
}

PthreadCreate realPthreadCreate()
{
    static const PthreadCreate real = reinterpret_cast<PthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    const PthreadCreate real = realPthreadCreate();
    if (!real)
        return EAGAIN;
    auto* launch = new (std::nothrow) Launch{start, arg};
    if (!launch)
        return real(thread, attr, start, arg);
    const int rc = real(thread, attr, startWithSignalStack, launch);
    if (rc != 0)
        delete launch;
    return rc;
}
