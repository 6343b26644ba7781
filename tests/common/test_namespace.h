/* Gives each test process its own namespace for named kernel objects (named mutexes are seen
 * between processes), so that test processes run in parallel by ctest never meet. Processes
 * a test starts itself inherit the namespace through the environment and so do meet it.
 *
 * Include this header in one source file of a test program: a static initializer sets the
 * namespace before main. A program may also call sxtest_use_private_object_namespace() first
 * thing in main; calling it again changes nothing. */
#ifndef SXTEST_NAMESPACE_H
#define SXTEST_NAMESPACE_H

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

inline void sxtest_use_private_object_namespace(void)
{
    // Set by the test process that made the namespace; a child started by it keeps it.
    if (getenv("SXLINK_TEST_NAMESPACE_OWNER"))
        return;
    // The process id alone comes round again: a process killed with a named mutex open leaves
    // its file behind, and a later process of the same id would find it in its namespace. The
    // start time makes the namespace one of this process only.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char ns[64];
    snprintf(ns, sizeof ns, "test-%ld-%lld%09ld", static_cast<long>(getpid()), static_cast<long long>(now.tv_sec),
             static_cast<long>(now.tv_nsec));
    setenv("SXLINK_OBJECT_NAMESPACE", ns, 1);
    char owner[32];
    snprintf(owner, sizeof owner, "%ld", static_cast<long>(getpid()));
    setenv("SXLINK_TEST_NAMESPACE_OWNER", owner, 1);
}

namespace sxtest_detail {
inline const bool objectNamespaceReady = (sxtest_use_private_object_namespace(), true);
}

#endif
