// Preloaded in front of umockdev's library for --refused: opening the emulated device's node
// (EMULATED_FTDI_REFUSE, the /dev path) fails with EACCES, as for a user the node's mode keeps
// out. A file mode alone would not do it: root opens any file.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool Refused(const char* path) {
  const char* node = std::getenv("EMULATED_FTDI_REFUSE");
  return node && path && std::strcmp(path, node) == 0;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0; }

}  // namespace

#define REFUSING_OPEN(name)                                                                      \
  extern "C" __attribute__((visibility("default"))) int name(const char* path, int flags, ...) { \
    va_list args;                                                                                \
    va_start(args, flags);                                                                       \
    const mode_t mode = ModeOf(flags, args);                                                     \
    va_end(args);                                                                                \
    if (Refused(path)) {                                                                         \
      errno = EACCES;                                                                            \
      return -1;                                                                                 \
    }                                                                                            \
    return Next<int (*)(const char*, int, ...)>(#name)(path, flags, mode);                       \
  }

#define REFUSING_OPENAT(name)                                                                             \
  extern "C" __attribute__((visibility("default"))) int name(int dir, const char* path, int flags, ...) { \
    va_list args;                                                                                         \
    va_start(args, flags);                                                                                \
    const mode_t mode = ModeOf(flags, args);                                                              \
    va_end(args);                                                                                         \
    if (Refused(path)) {                                                                                  \
      errno = EACCES;                                                                                     \
      return -1;                                                                                          \
    }                                                                                                     \
    return Next<int (*)(int, const char*, int, ...)>(#name)(dir, path, flags, mode);                      \
  }

REFUSING_OPEN(open)
REFUSING_OPEN(open64)
REFUSING_OPENAT(openat)
REFUSING_OPENAT(openat64)

extern "C" __attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  if (Refused(path)) {
    errno = EACCES;
    return -1;
  }
  return Next<int (*)(const char*, int)>("__open_2")(path, flags);
}

extern "C" __attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  if (Refused(path)) {
    errno = EACCES;
    return -1;
  }
  return Next<int (*)(const char*, int)>("__open64_2")(path, flags);
}
