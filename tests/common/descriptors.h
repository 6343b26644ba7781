/* What the process holds open, counted so that a test can show an export leaves nothing open. */
#ifndef SXTEST_DESCRIPTORS_H
#define SXTEST_DESCRIPTORS_H

#include <dirent.h>
#include <string.h>
#include <unistd.h>

/* File descriptors the process holds open on files now (host files, the files of named objects,
 * devices); -1 when they cannot be listed. Pipes, sockets and the files of /proc are left out:
 * the sanitizers open them for a moment on any thread (a pipe to probe memory, the process's
 * maps), so a count of them depends on when it is taken, and nothing of ours opens one. */
inline int openDescriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return -1;
    }
    while (const dirent *e = readdir(d)) {
        char target[64];
        ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        if (len <= 0) {
            continue; // "." and "..", or closed since it was listed
        }
        target[len] = '\0';
        n += target[0] == '/' && strncmp(target, "/proc/", 6) != 0;
    }
    closedir(d);
    return n;
}

#endif
