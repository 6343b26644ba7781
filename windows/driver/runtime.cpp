// What the compiler and the standard library's headers expect of a C and C++ runtime, for a
// driver that has none: the pool for new and delete, a stop of the system where the library
// would throw (the driver is built without exceptions), and the few C functions that the
// kernel does not export.
#include "kernel.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

void *operator new(size_t n) { return kern_alloc(n); }
void *operator new[](size_t n) { return kern_alloc(n); }
void operator delete(void *p) noexcept { kern_free(p); }
void operator delete[](void *p) noexcept { kern_free(p); }
void operator delete(void *p, size_t) noexcept { kern_free(p); }
void operator delete[](void *p, size_t) noexcept { kern_free(p); }

namespace {
constexpr uint32_t kStopLibraryError = 0xE0000002u;
}

namespace std {
void __throw_bad_alloc() { kern_fatal(0xE0000001u); __builtin_unreachable(); }
void __throw_bad_array_new_length() { kern_fatal(0xE0000001u); __builtin_unreachable(); }
void __throw_length_error(const char *) { kern_fatal(kStopLibraryError); __builtin_unreachable(); }
void __throw_logic_error(const char *) { kern_fatal(kStopLibraryError); __builtin_unreachable(); }
void __throw_out_of_range(const char *) { kern_fatal(kStopLibraryError); __builtin_unreachable(); }
void __throw_out_of_range_fmt(const char *, ...) { kern_fatal(kStopLibraryError); __builtin_unreachable(); }
void __throw_invalid_argument(const char *) { kern_fatal(kStopLibraryError); __builtin_unreachable(); }
void __throw_system_error(int) { kern_fatal(kStopLibraryError); __builtin_unreachable(); }
void __throw_bad_function_call() { kern_fatal(kStopLibraryError); __builtin_unreachable(); }
// The library's own checks are on (_GLIBCXX_ASSERTIONS), which also has std::string's members
// compiled here instead of taken from the library binary.
void __glibcxx_assert_fail(const char *, int, const char *, const char *) noexcept
{
    kern_fatal(kStopLibraryError);
    __builtin_unreachable();
}
// Asked only by std::get_deleter, which the model never calls; without type information there
// is nothing to compare with.
bool _Sp_make_shared_tag::_S_eq(const type_info &) noexcept { return false; }
} // namespace std

extern "C" {

void __cxa_pure_virtual() { kern_fatal(kStopLibraryError); }

// The driver is never unloaded (it sets no unload routine), so static objects are never destroyed.
int atexit(void (*)(void)) { return 0; }

// The standard library's atomic reference counts: on, since the driver runs many threads.
int _CRT_MT = 1;

// C99 snprintf on the kernel's _vsnprintf, which leaves a truncated text unterminated and
// returns -1 for it. The model never uses the count, only the terminated text.
int __mingw_vsnprintf(char *buf, size_t n, const char *fmt, va_list ap)
{
    if (n == 0)
        return 0;
    int r = _vsnprintf(buf, n - 1, fmt, ap);
    buf[n - 1] = '\0';
    if (r < 0 || size_t(r) >= n - 1)
        r = int(strlen(buf));
    return r;
}

// The x87 instruction: the model takes sines of small whole numbers only (a hash's table).
double sin(double x)
{
    double r;
    __asm__("fsin" : "=t"(r) : "0"(x));
    return r;
}

char *strpbrk(const char *s, const char *accept)
{
    for (; *s; ++s) {
        if (strchr(accept, *s))
            return const_cast<char *>(s);
    }
    return nullptr;
}

} // extern "C"
