// Files of this test process's object namespace left in the object directories.
#ifndef SXPLAT_TEST_OBJECT_FILES_H
#define SXPLAT_TEST_OBJECT_FILES_H

#include <dirent.h>
#include <cstdlib>
#include <string>

// Counts the entries in /dev/shm and /tmp whose names start with "sxlink-mutex.", the namespace
// and a dot; the closing dot keeps namespace "ab" from matching files of "abc".
inline int namespace_files()
{
    const char *ns = getenv("SXLINK_OBJECT_NAMESPACE");
    std::string prefix = std::string("sxlink-mutex.") + (ns ? ns : "default") + ".";
    int n = 0;
    for (const char *dir : {"/dev/shm", "/tmp"}) {
        DIR *d = opendir(dir);
        // A directory that cannot be opened adds nothing to the count.
        if (!d)
            continue;
        while (dirent *e = readdir(d)) {
            if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0)
                ++n;
        }
        closedir(d);
    }
    return n;
}

#endif
