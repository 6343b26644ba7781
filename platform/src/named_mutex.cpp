// The cross-process part of a named mutex: one file per name in /dev/shm (or /tmp).
// - Existence: every process holding the name keeps a shared open-file-description lock on
//   byte 0. A name exists exactly while someone holds that lock, so a file left behind by a
//   process that died counts for nothing. Whoever gets the lock exclusively is alone: a creator
//   then (re)initialises the file, a last closer removes it.
// - Ownership: a robust process-shared pthread mutex mapped from the file; a process that dies
//   holding it leaves it "owner dead", which the next acquirer reports as abandoned. A thread
//   that ends holding it sets the abandoned word before unlocking.
// The name is never used as a path: it is escaped into one file name, scoped by the
// environment variable SXLINK_OBJECT_NAMESPACE so that test processes do not meet.
#include "objects.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMagic = 0x53584d58; // "SXMX"

struct SharedRegion {
    pthread_mutex_t mutex;
    uint32_t abandoned;
    uint32_t magic;
};

constexpr size_t kMapLen = 4096;
static_assert(sizeof(SharedRegion) <= kMapLen, "the shared region fits its mapping");

const std::string &object_dir()
{
    static const std::string *dir = [] {
        struct stat st;
        if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK | X_OK) == 0)
            return new std::string("/dev/shm");
        return new std::string("/tmp");
    }();
    return *dir;
}

void escape_into(std::string &out, const char *s)
{
    static const char hex[] = "0123456789ABCDEF";
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

uint64_t fnv1a(const std::string &s, uint64_t h)
{
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Too long for a file name: a 128-bit digest stays unique in practice. '#' never comes out of
// escape_into, so a digest cannot meet an escaped name.
std::string digest(const std::string &s)
{
    char buf[40];
    snprintf(buf, sizeof buf, "#%016llx%016llx", static_cast<unsigned long long>(fnv1a(s, 0xcbf29ce484222325ull)),
             static_cast<unsigned long long>(fnv1a(s, 0x84222325cbf29ce4ull)));
    return buf;
}

std::string file_path(const char *name)
{
    const char *ns = getenv("SXLINK_OBJECT_NAMESPACE");
    if (!ns || !*ns)
        ns = "default";
    std::string nsPart;
    escape_into(nsPart, ns);
    if (nsPart.size() > 100)
        nsPart = digest(nsPart);
    std::string namePart;
    escape_into(namePart, name);
    std::string file = "sxlink-mutex." + nsPart + ".";
    if (file.size() + namePart.size() > 200)
        namePart = digest(namePart);
    return object_dir() + "/" + file + namePart;
}

int lock_byte0(int fd, short type, bool wait)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    int rc;
    do {
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// The path still names the file we hold (nobody removed or replaced it meanwhile).
bool same_file(int fd, const std::string &path)
{
    struct stat a, b;
    if (fstat(fd, &a) != 0 || lstat(path.c_str(), &b) != 0)
        return false;
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

DWORD win32_error(int e)
{
    switch (e) {
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
    case EDQUOT:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

SharedRegion *map_region(int fd)
{
    void *p = mmap(nullptr, kMapLen, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<SharedRegion *>(p);
}

// Alone on the file (exclusive lock): give it a fresh, unowned mutex.
SharedRegion *init_region(int fd)
{
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, kMapLen) != 0)
        return nullptr;
    SharedRegion *r = map_region(fd);
    if (!r)
        return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    int rc = pthread_mutex_init(&r->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        munmap(r, kMapLen);
        return nullptr;
    }
    r->abandoned = 0;
    r->magic = kMagic;
    return r;
}

// Locks with a CLOCK_MONOTONIC deadline. ThreadSanitizer of this compiler does not know
// pthread_mutex_clocklock and would report every later unlock, so its build converts the
// deadline to the realtime clock that pthread_mutex_timedlock takes.
int clock_lock(pthread_mutex_t *m, const struct timespec *deadline)
{
#if defined(__SANITIZE_THREAD__)
    struct timespec mono, real;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    int64_t ns = (deadline->tv_sec - mono.tv_sec) * 1000000000LL + (deadline->tv_nsec - mono.tv_nsec);
    ns += real.tv_sec * 1000000000LL + real.tv_nsec;
    struct timespec at = {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    return pthread_mutex_timedlock(m, &at);
#else
    return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, deadline);
#endif
}

} // namespace

struct NamedMutex {
    int fd;
    SharedRegion *region;
    std::string path;
    pid_t pid; // a forked child shares our lock and must not decide for us
};

NamedMutex *sx_named_open(const char *name, bool create, NamedResult *result, DWORD *err)
{
    std::string path = file_path(name);
    *err = 0;
    // Retried only when the file was removed or replaced between our open and our lock.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOENT && !create) {
                *result = NamedResult::Missing;
                return nullptr;
            }
            *result = NamedResult::Failed;
            *err = win32_error(errno);
            return nullptr;
        }
        SharedRegion *region = nullptr;
        bool created = false;
        if (lock_byte0(fd, F_WRLCK, false) == 0) {
            if (!same_file(fd, path)) {
                close(fd);
                continue;
            }
            if (!create) {
                // Nobody holds it: a leftover of a process that died.
                unlink(path.c_str());
                close(fd);
                *result = NamedResult::Missing;
                return nullptr;
            }
            region = init_region(fd);
            if (!region) {
                *err = win32_error(errno);
                unlink(path.c_str());
                close(fd);
                *result = NamedResult::Failed;
                return nullptr;
            }
            lock_byte0(fd, F_RDLCK, false); // atomic downgrade: others may join now
            created = true;
        } else {
            if ((errno != EAGAIN && errno != EACCES) || lock_byte0(fd, F_RDLCK, true) != 0) {
                *err = win32_error(errno);
                close(fd);
                *result = NamedResult::Failed;
                return nullptr;
            }
            if (!same_file(fd, path)) {
                close(fd);
                continue;
            }
            struct stat st;
            if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kMapLen)
                region = map_region(fd);
            if (!region || region->magic != kMagic) {
                if (region)
                    munmap(region, kMapLen);
                close(fd);
                *result = NamedResult::Failed;
                *err = ERROR_INVALID_HANDLE; // the name is taken by something that is no mutex
                return nullptr;
            }
        }
        *result = created ? NamedResult::Created : NamedResult::Existed;
        return new NamedMutex{fd, region, path, getpid()};
    }
    *result = NamedResult::Failed;
    *err = ERROR_GEN_FAILURE;
    return nullptr;
}

// Holding the exclusive lock while removing the name makes any process that opened the old
// file meanwhile notice the swap and start over.
static bool take_name_away(NamedMutex *n)
{
    if (n->pid != getpid() || lock_byte0(n->fd, F_WRLCK, false) != 0 || !same_file(n->fd, n->path))
        return false;
    unlink(n->path.c_str());
    return true;
}

void sx_named_close(NamedMutex *n)
{
    // Alone on it: the name goes with us.
    bool alone = take_name_away(n);
    if (alone)
        pthread_mutex_destroy(&n->region->mutex);
    munmap(n->region, kMapLen);
    close(n->fd);
    delete n;
}

void sx_named_exit(NamedMutex *n)
{
    // The process ends with the handle open: the name goes if nobody else holds it. The
    // mapping stays for threads that still run until the end.
    take_name_away(n);
}

int sx_named_lock(NamedMutex *n, const struct timespec *deadline)
{
    SharedRegion *r = n->region;
    int rc = deadline ? clock_lock(&r->mutex, deadline) : pthread_mutex_lock(&r->mutex);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&r->mutex);
        r->abandoned = 0;
        return 1;
    }
    if (rc == ETIMEDOUT)
        return -1;
    if (rc != 0)
        return -2;
    if (r->abandoned) {
        r->abandoned = 0;
        return 1;
    }
    return 0;
}

bool sx_named_trylock(NamedMutex *n, bool *abandoned)
{
    SharedRegion *r = n->region;
    int rc = pthread_mutex_trylock(&r->mutex);
    *abandoned = false;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&r->mutex);
        *abandoned = true;
    } else if (rc != 0) {
        return false;
    }
    if (r->abandoned)
        *abandoned = true;
    r->abandoned = 0;
    return true;
}

void sx_named_unlock(NamedMutex *n, bool abandon)
{
    n->region->abandoned = abandon ? 1 : 0;
    pthread_mutex_unlock(&n->region->mutex);
}
