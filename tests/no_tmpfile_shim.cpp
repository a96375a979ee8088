// Test helper, preloaded into the converter (LD_PRELOAD): a file system without O_TMPFILE, as
// FAT and exFAT sticks, NFS and CIFS are. Every open that asks for an unnamed file fails with
// EOPNOTSUPP, as theirs do; every other open goes through unchanged.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {
bool unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }
}  // namespace

// The mode argument is there only with O_CREAT or O_TMPFILE; passing it on is harmless otherwise.
#define MODE_OF(flags)                     \
  mode_t mode = 0;                         \
  if ((flags) & (O_CREAT | __O_TMPFILE)) { \
    va_list rest;                          \
    va_start(rest, flags);                 \
    mode = static_cast<mode_t>(va_arg(rest, int));      \
    va_end(rest);                          \
  }

#define OPEN(name)                                                       \
  extern "C" int name(const char* path, int flags, ...) {                        \
    MODE_OF(flags)                                                      \
    if (unnamed(flags)) {                                               \
      errno = EOPNOTSUPP;                                               \
      return -1;                                                        \
    }                                                                   \
    int (*real)(const char*, int, ...) = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, #name)); \
    return real(path, flags, mode);                                     \
  }

#define OPENAT(name)                                                     \
  extern "C" int name(int folder, const char* path, int flags, ...) {            \
    MODE_OF(flags)                                                      \
    if (unnamed(flags)) {                                               \
      errno = EOPNOTSUPP;                                               \
      return -1;                                                        \
    }                                                                   \
    int (*real)(int, const char*, int, ...) = reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, #name)); \
    return real(folder, path, flags, mode);                             \
  }

OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)
