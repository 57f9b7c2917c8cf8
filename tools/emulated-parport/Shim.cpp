// Preloaded into a program (LD_PRELOAD), this makes the modeled port (ParportModel.h) the
// machine's /dev/parport0 and shows the program a machine with that one port: the paths its port
// discovery reads lead into the runner's folder of stand-ins instead.
//
//   EMULATED_PARPORT_CARD    the card file behind the port
//   EMULATED_PARPORT_ROOT    the runner's folder: proc/sys/dev/parport/parport0/base-addr,
//                            dev/parport0 (the device's stand-in; missing: no device), dev/usb
//   EMULATED_PARPORT_REFUSE  1: opening the device fails with EACCES
//   EMULATED_PARPORT_CHIP    4414 or 8515: the chip of a card file that does not exist yet
//
// Without the first two it passes everything through. Taken over: /dev/parport0 itself (open,
// ioctl, read, write, close); for every /dev/parportN, /proc/sys/dev/parport and /dev/usb, opening,
// opendir, stat, access and the extended attributes find the stand-ins. ioperm and iopl are refused, so that nothing
// under the model reaches a real port's registers.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ParportModel.h"

namespace {

constexpr char kDevice[] = "/dev/parport0";
constexpr int kMajor = 99;  // ppdev's character major (include/uapi/linux/major.h, PP_MAJOR)

struct Config {
  bool active = false;
  std::string root;
  parport_model::Settings settings;
};

Config& TheConfig() {
  static Config* config = new Config;
  return *config;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The functions this library stands in front of, as the next library in line has them.
struct Real {
  int (*openat)(int, const char*, int, ...);
  FILE* (*fopen)(const char*, const char*);
  FILE* (*fopen64)(const char*, const char*);
  DIR* (*opendir)(const char*);
  int (*stat)(const char*, struct stat*);
  int (*stat64)(const char*, struct stat64*);
  int (*lstat)(const char*, struct stat*);
  int (*lstat64)(const char*, struct stat64*);
  int (*fstatat)(int, const char*, struct stat*, int);
  int (*fstatat64)(int, const char*, struct stat64*, int);
  int (*statx)(int, const char*, int, unsigned, struct statx*);
  int (*access)(const char*, int);
  int (*faccessat)(int, const char*, int, int);
  ssize_t (*getxattr)(const char*, const char*, void*, size_t);
  ssize_t (*lgetxattr)(const char*, const char*, void*, size_t);
  ssize_t (*listxattr)(const char*, char*, size_t);
  ssize_t (*llistxattr)(const char*, char*, size_t);
  int (*ioperm)(unsigned long, unsigned long, int);
  int (*iopl)(int);
  int (*ioctl)(int, unsigned long, ...);
  int (*close)(int);
  ssize_t (*read)(int, void*, size_t);
  ssize_t (*write)(int, const void*, size_t);
  int (*dup2)(int, int);
  int (*dup3)(int, int, int);
};

Real& Reals() {
  static Real real = [] {
    Real r{};
    r.openat = Next<decltype(r.openat)>("openat");
    r.fopen = Next<decltype(r.fopen)>("fopen");
    r.fopen64 = Next<decltype(r.fopen64)>("fopen64");
    r.opendir = Next<decltype(r.opendir)>("opendir");
    r.stat = Next<decltype(r.stat)>("stat");
    r.stat64 = Next<decltype(r.stat64)>("stat64");
    r.lstat = Next<decltype(r.lstat)>("lstat");
    r.lstat64 = Next<decltype(r.lstat64)>("lstat64");
    r.fstatat = Next<decltype(r.fstatat)>("fstatat");
    r.fstatat64 = Next<decltype(r.fstatat64)>("fstatat64");
    r.statx = Next<decltype(r.statx)>("statx");
    r.access = Next<decltype(r.access)>("access");
    r.faccessat = Next<decltype(r.faccessat)>("faccessat");
    r.getxattr = Next<decltype(r.getxattr)>("getxattr");
    r.lgetxattr = Next<decltype(r.lgetxattr)>("lgetxattr");
    r.listxattr = Next<decltype(r.listxattr)>("listxattr");
    r.llistxattr = Next<decltype(r.llistxattr)>("llistxattr");
    r.ioperm = Next<decltype(r.ioperm)>("ioperm");
    r.iopl = Next<decltype(r.iopl)>("iopl");
    r.ioctl = Next<decltype(r.ioctl)>("ioctl");
    r.close = Next<decltype(r.close)>("close");
    r.read = Next<decltype(r.read)>("read");
    r.write = Next<decltype(r.write)>("write");
    r.dup2 = Next<decltype(r.dup2)>("dup2");
    r.dup3 = Next<decltype(r.dup3)>("dup3");
    return r;
  }();
  return real;
}

std::atomic<parport_model::Model*> theModel{nullptr};

// Only once the device has been opened; until then no descriptor can be the model's.
parport_model::Model* ModelIfAny() { return theModel.load(std::memory_order_acquire); }

bool Owned(int fd) {
  parport_model::Model* model = ModelIfAny();
  return model && model->Owns(fd);
}

void Report(const std::string& text) {
  const std::string line = "emulated parport: " + text + "\n";
  static_cast<void>(Reals().write(2, line.data(), line.size()));
}

bool PauseClaim() {
  const timespec wait{0, 1'000'000};
  return ::nanosleep(&wait, nullptr) == 0 || errno != EINTR;
}

void AtExit() {
  if (parport_model::Model* model = ModelIfAny()) model->Exit();
}

void AfterFork() {
  if (parport_model::Model* model = ModelIfAny()) model->ForgetAfterFork();
}

parport_model::Model& TheModel() {
  static std::once_flag once;
  std::call_once(once, [] {
    static SteadyClock steady;
    theModel.store(new parport_model::Model(TheConfig().settings, steady, PauseClaim, Report),
                   std::memory_order_release);
    std::atexit(AtExit);
    pthread_atfork(nullptr, nullptr, AfterFork);
  });
  return *ModelIfAny();
}

__attribute__((constructor)) void Configure() {
  Reals();
  Config& config = TheConfig();
  const char* card = std::getenv("EMULATED_PARPORT_CARD");
  const char* root = std::getenv("EMULATED_PARPORT_ROOT");
  if (!card || !*card || !root || !*root) return;
  config.root = root;
  config.settings.cardFile = card;
  config.settings.device = config.root + kDevice;
  const char* refuse = std::getenv("EMULATED_PARPORT_REFUSE");
  config.settings.refuse = refuse && std::strcmp(refuse, "1") == 0;
  const char* chip = std::getenv("EMULATED_PARPORT_CHIP");
  if (chip && std::strcmp(chip, "4414") == 0) config.settings.newCardChip = sim::Chip::kAt90s4414;
  config.active = true;
}

enum class Route { kPass, kDevice, kStandIn };

bool Under(const char* path, const char* folder) {
  const size_t length = std::strlen(folder);
  return std::strncmp(path, folder, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

// Where an absolute path leads: on (kPass), to the model (kDevice), or to the stand-in written
// into `standIn` (kDevice fills it as well, for stat and access).
Route RouteOf(const char* path, char (&standIn)[PATH_MAX]) {
  const Config& config = TheConfig();
  if (!config.active || !path || path[0] != '/') return Route::kPass;
  // Most paths are none of these, and leave here.
  if (!std::strstr(path, "parport") && !std::strstr(path, "usb")) return Route::kPass;
  // Lexically the same name: "//" and "/./" fold away, as does a trailing "/".
  char name[PATH_MAX];
  size_t n = 0;
  for (const char* p = path; *p;) {
    if (p[0] == '/' && (p[1] == '/' || (p[1] == '.' && (p[2] == '/' || p[2] == '\0')))) {
      p += p[1] == '/' ? 1 : 2;
      continue;
    }
    if (n + 1 >= sizeof name) return Route::kPass;
    name[n++] = *p++;
  }
  while (n > 1 && name[n - 1] == '/') --n;
  name[n] = '\0';

  const bool anyDevice = std::strncmp(name, "/dev/parport", 12) == 0 && name[12] != '\0' &&
                         std::strspn(name + 12, "0123456789") == std::strlen(name + 12);
  if (!anyDevice && !Under(name, "/proc/sys/dev/parport") && !Under(name, "/dev/usb")) return Route::kPass;
  const Route route = std::strcmp(name, kDevice) == 0 ? Route::kDevice : Route::kStandIn;
  if (config.root.size() + n + 1 > sizeof standIn) return Route::kPass;
  std::memcpy(standIn, config.root.data(), config.root.size());
  std::memcpy(standIn + config.root.size(), name, n + 1);
  return route;
}

Route RouteAt(int dirfd, const char* path, char (&standIn)[PATH_MAX]) {
  // A relative name under another folder is none of these, unless a program walks into /dev.
  static_cast<void>(dirfd);
  return RouteOf(path, standIn);
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  char standIn[PATH_MAX];
  switch (RouteAt(dirfd, path, standIn)) {
    case Route::kDevice:
      return TheModel().Open(flags);
    case Route::kStandIn:
      return Reals().openat(dirfd, standIn, flags, mode);
    case Route::kPass:
      break;
  }
  return Reals().openat(dirfd, path, flags, mode);
}

int OpenFlags(const char* mode) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  int flags = mode[0] == 'r' ? (plus ? O_RDWR : O_RDONLY) : (plus ? O_RDWR : O_WRONLY);
  if (std::strchr(mode, 'e')) flags |= O_CLOEXEC;
  return flags;
}

FILE* OpenFile(const char* path, const char* mode, FILE* (*real)(const char*, const char*)) {
  char standIn[PATH_MAX];
  switch (RouteOf(path, standIn)) {
    case Route::kDevice: {
      const int fd = TheModel().Open(OpenFlags(mode));
      if (fd < 0) return nullptr;
      FILE* file = ::fdopen(fd, mode);
      if (!file) TheModel().Close(fd);
      return file;
    }
    case Route::kStandIn:
      return real(standIn, mode);
    case Route::kPass:
      break;
  }
  return real(path, mode);
}

// The stand-in is a plain file; the device is a character device of ppdev's.
template <typename Stat>
void AsDevice(Stat* info) {
  info->st_mode = S_IFCHR | (info->st_mode & 07777);
  info->st_rdev = makedev(kMajor, 0);
  info->st_size = 0;
}

template <typename Stat>
int StatPath(const char* path, Stat* info, int (*real)(const char*, Stat*)) {
  char standIn[PATH_MAX];
  const Route route = RouteOf(path, standIn);
  if (route == Route::kPass) return real(path, info);
  const int result = real(standIn, info);
  if (result == 0 && route == Route::kDevice) AsDevice(info);
  return result;
}

template <typename Stat>
int StatAt(int dirfd, const char* path, Stat* info, int flags, int (*real)(int, const char*, Stat*, int)) {
  char standIn[PATH_MAX];
  const Route route = RouteAt(dirfd, path, standIn);
  if (route == Route::kPass) return real(dirfd, path, info, flags);
  const int result = real(dirfd, standIn, info, flags);
  if (result == 0 && route == Route::kDevice) AsDevice(info);
  return result;
}

// access() of the device as the open would answer: a refused user may see it, not use it.
int Access(int dirfd, const char* path, int mode, int flags, bool at) {
  char standIn[PATH_MAX];
  const Route route = RouteAt(dirfd, path, standIn);
  if (route == Route::kPass) return at ? Reals().faccessat(dirfd, path, mode, flags) : Reals().access(path, mode);
  if (route == Route::kDevice && (mode & (R_OK | W_OK)) && TheConfig().settings.refuse &&
      Reals().access(standIn, F_OK) == 0) {
    errno = EACCES;
    return -1;
  }
  return at ? Reals().faccessat(dirfd, standIn, mode, flags) : Reals().access(standIn, mode);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAt(AT_FDCWD, path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAt(AT_FDCWD, path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAt(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAt(dirfd, path, flags, mode);
}

// The fortified entries (_FORTIFY_SOURCE) take no mode: they are for opens that create nothing.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  return OpenAt(AT_FDCWD, path, flags, 0);
}
__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  return OpenAt(AT_FDCWD, path, flags, 0);
}
__attribute__((visibility("default"))) int __openat_2(int dirfd, const char* path, int flags) {
  return OpenAt(dirfd, path, flags, 0);
}
__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char* path, int flags) {
  return OpenAt(dirfd, path, flags, 0);
}

__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
  return OpenFile(path, mode, Reals().fopen);
}

__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode) {
  return OpenFile(path, mode, Reals().fopen64);
}

__attribute__((visibility("default"))) DIR* opendir(const char* path) {
  char standIn[PATH_MAX];
  return Reals().opendir(RouteOf(path, standIn) == Route::kPass ? path : standIn);
}

__attribute__((visibility("default"))) int stat(const char* path, struct stat* info) noexcept {
  return StatPath(path, info, Reals().stat);
}

__attribute__((visibility("default"))) int stat64(const char* path, struct stat64* info) noexcept {
  return StatPath(path, info, Reals().stat64);
}

__attribute__((visibility("default"))) int lstat(const char* path, struct stat* info) noexcept {
  return StatPath(path, info, Reals().lstat);
}

__attribute__((visibility("default"))) int lstat64(const char* path, struct stat64* info) noexcept {
  return StatPath(path, info, Reals().lstat64);
}

__attribute__((visibility("default"))) int fstatat(int dirfd, const char* path, struct stat* info, int flags) noexcept {
  return StatAt(dirfd, path, info, flags, Reals().fstatat);
}

__attribute__((visibility("default"))) int fstatat64(int dirfd, const char* path, struct stat64* info,
                                                     int flags) noexcept {
  return StatAt(dirfd, path, info, flags, Reals().fstatat64);
}

__attribute__((visibility("default"))) int statx(int dirfd, const char* path, int flags, unsigned mask,
                                                 struct statx* info) noexcept {
  char standIn[PATH_MAX];
  const Route route = RouteAt(dirfd, path, standIn);
  if (route == Route::kPass) return Reals().statx(dirfd, path, flags, mask, info);
  const int result = Reals().statx(dirfd, standIn, flags, mask, info);
  if (result == 0 && route == Route::kDevice) {
    info->stx_mode = uint16_t(S_IFCHR | (info->stx_mode & 07777));
    info->stx_rdev_major = kMajor;
    info->stx_rdev_minor = 0;
    info->stx_size = 0;
  }
  return result;
}

__attribute__((visibility("default"))) int access(const char* path, int mode) noexcept {
  return Access(AT_FDCWD, path, mode, 0, false);
}

__attribute__((visibility("default"))) int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
  return Access(dirfd, path, mode, flags, true);
}

__attribute__((visibility("default"))) int eaccess(const char* path, int mode) noexcept {
  return Access(AT_FDCWD, path, mode, AT_EACCESS, true);
}

__attribute__((visibility("default"))) int euidaccess(const char* path, int mode) noexcept {
  return Access(AT_FDCWD, path, mode, AT_EACCESS, true);
}

// A listing (ls -l) asks for the attributes of what it has just found.
__attribute__((visibility("default"))) ssize_t getxattr(const char* path, const char* name, void* value,
                                                        size_t size) noexcept {
  char standIn[PATH_MAX];
  return Reals().getxattr(RouteOf(path, standIn) == Route::kPass ? path : standIn, name, value, size);
}

__attribute__((visibility("default"))) ssize_t lgetxattr(const char* path, const char* name, void* value,
                                                         size_t size) noexcept {
  char standIn[PATH_MAX];
  return Reals().lgetxattr(RouteOf(path, standIn) == Route::kPass ? path : standIn, name, value, size);
}

__attribute__((visibility("default"))) ssize_t listxattr(const char* path, char* list, size_t size) noexcept {
  char standIn[PATH_MAX];
  return Reals().listxattr(RouteOf(path, standIn) == Route::kPass ? path : standIn, list, size);
}

__attribute__((visibility("default"))) ssize_t llistxattr(const char* path, char* list, size_t size) noexcept {
  char standIn[PATH_MAX];
  return Reals().llistxattr(RouteOf(path, standIn) == Route::kPass ? path : standIn, list, size);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (Owned(fd)) {
    // The file layer answers these before any driver sees them.
    if (request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC)
      return Reals().ioctl(fd, request, arg);
    return ModelIfAny()->Ioctl(fd, request, arg);
  }
  return Reals().ioctl(fd, request, arg);
}

__attribute__((visibility("default"))) int close(int fd) {
  if (Owned(fd)) return ModelIfAny()->Close(fd);
  return Reals().close(fd);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t size) {
  if (Owned(fd)) return ModelIfAny()->Read(fd);
  return Reals().read(fd, buffer, size);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer, size_t size) {
  if (Owned(fd)) return ModelIfAny()->Write(fd);
  return Reals().write(fd, buffer, size);
}

// A descriptor duplicated over the device's closes the device first.
__attribute__((visibility("default"))) int dup2(int from, int to) noexcept {
  if (from != to && Owned(to)) ModelIfAny()->Close(to);
  return Reals().dup2(from, to);
}

__attribute__((visibility("default"))) int dup3(int from, int to, int flags) noexcept {
  if (from != to && Owned(to)) ModelIfAny()->Close(to);
  return Reals().dup3(from, to, flags);
}

// Under the model no real port's registers may be reached, whoever runs it: as for a user
// without the right to them.
__attribute__((visibility("default"))) int ioperm(unsigned long from, unsigned long count, int on) noexcept {
  if (!TheConfig().active) return Reals().ioperm(from, count, on);
  errno = EPERM;
  return -1;
}

__attribute__((visibility("default"))) int iopl(int level) noexcept {
  if (!TheConfig().active) return Reals().iopl(level);
  errno = EPERM;
  return -1;
}

}  // extern "C"
