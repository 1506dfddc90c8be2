// This process's id for the trace writers, asked of the system once per process and anew in
// a forked child. Header-only, so that a library may use it without linking the common library.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

namespace procid {

// The one cached id of the process; 0 until asked for, and again in a forked child.
inline pid_t &cachedSlot()
{
    static pid_t pid = 0;
    return pid;
}

// This process's id. Where the fork handler cannot be installed, the system is asked every
// time, so that a child never reports its parent's id.
inline pid_t processId()
{
    static const bool forgetsOnFork =
        pthread_atfork(nullptr, nullptr, [] { cachedSlot() = 0; }) == 0;
    pid_t &pid = cachedSlot();
    if (pid == 0 || !forgetsOnFork)
        pid = getpid();
    return pid;
}

}  // namespace procid
