/* What the process holds open, counted so that a test can show an export leaves nothing open. */
#ifndef SXTEST_DESCRIPTORS_H
#define SXTEST_DESCRIPTORS_H

#include <dirent.h>

/* File descriptors the process holds open now; -1 when they cannot be listed. */
inline int openDescriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return -1;
    }
    while (readdir(d) != nullptr) {
        n++;
    }
    closedir(d);
    return n;
}

#endif
