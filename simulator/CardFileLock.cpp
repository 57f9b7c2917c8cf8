#include "CardFileLock.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "CardFile.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <optional>

#include "WindowsText.h"
#endif

namespace sim {

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw std::runtime_error(path + ": " + what); }

std::string Folder(const std::string& file) {
#ifdef _WIN32
  // The system's own separators, either of them; names are UTF-8, which the path would take for ANSI.
  const size_t cut = file.find_last_of("\\/");
  if (cut == std::string::npos) return file.size() >= 2 && file[1] == ':' ? file.substr(0, 2) : ".";
  return file.substr(0, cut == 2 && file[1] == ':' ? 3 : cut == 0 ? 1 : cut);
#else
  const std::string parent = std::filesystem::path(file).parent_path().string();
  return parent.empty() ? "." : parent;
#endif
}

constexpr char kTemporaryDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr size_t kTemporaryDigitCount = 10;
// "." and the digits before it, ".tmp" after.
constexpr size_t kTemporarySuffix = 1 + kTemporaryDigitCount + 4;

#ifndef _WIN32
// The name the temporary files of `file` begin with: the file's own, cut where the temporary's would not
// fit the folder's limits on a name and a path (at a character's start), so that a long card file name
// still saves.
std::string TemporaryStem(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  const size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = Folder(file);
  long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  long pathMax = ::pathconf(folder.c_str(), _PC_PATH_MAX);
  if (nameMax <= 0) nameMax = 255;
  if (pathMax <= 0) pathMax = 4096;
  size_t keep = file.size() - baseAt;
  if (keep + kTemporarySuffix > size_t(nameMax)) keep = size_t(nameMax) > kTemporarySuffix ? size_t(nameMax) - kTemporarySuffix : 0;
  // A path, with its terminating NUL, holds at most pathMax bytes.
  if (baseAt + keep + kTemporarySuffix >= size_t(pathMax))
    keep = size_t(pathMax) > baseAt + kTemporarySuffix + 1 ? size_t(pathMax) - 1 - baseAt - kTemporarySuffix : 0;
  while (keep > 0 && (static_cast<unsigned char>(file[baseAt + keep]) & 0xC0) == 0x80) --keep;
  return file.substr(0, baseAt + keep);
}
#else
std::string TemporaryStem(const std::string& file) { return file; }
#endif

std::string TemporaryName(const std::string& file) {
  std::random_device random;
  uint64_t bits = uint64_t(random()) << 32 | random();
  std::string suffix;
  for (size_t i = 0; i < kTemporaryDigitCount; ++i, bits /= 36) suffix += kTemporaryDigits[bits % 36];
  return TemporaryStem(file) + "." + suffix + ".tmp";
}

[[noreturn]] void TooLarge(const std::string& path, uintmax_t size) {
  Fail(path, std::to_string(size) + " bytes is larger than any card's contents could need (at most " +
                 std::to_string(kMaxCardFileBytes) + ")");
}

}  // namespace

CardFileLock::CardFileLock(CardFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      new_(other.new_),
      created_(std::exchange(other.created_, false)) {}

CardFileLock& CardFileLock::operator=(CardFileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    new_ = other.new_;
    created_ = std::exchange(other.created_, false);
  }
  return *this;
}

#ifndef _WIN32

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

std::string Why(int error) { return std::generic_category().message(error); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void RequireRegular(const std::string& path, mode_t mode) {
  if (S_ISREG(mode)) return;
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  Fail(path, std::string("is ") + kind + ", not a card file");
}

// The file at the end of the path's links: the one a save replaces. A name that does not exist (a missing
// file, or a link to one) is its own end.
std::string FinalTarget(const std::string& path) {
  std::string file = path;
  for (int links = 0;; ++links) {
    struct stat status;
    if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return file;
    if (links == 40) Fail(path, "cannot follow its links: " + Why(ELOOP));
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(file, error);
    if (error) Fail(path, "cannot follow its links: " + error.message());
    file = target.is_absolute() ? target.string() : (std::filesystem::path(Folder(file)) / target).string();
  }
}

// -1 with errno when the open fails. The type is checked before opening (opening a device may do something)
// and again on what was opened; O_NONBLOCK keeps a FIFO put there in between from holding the open.
int OpenRegular(const std::string& path, const std::string& file, int flags) {
  struct stat status;
  if (::stat(file.c_str(), &status) == 0) RequireRegular(path, status.st_mode);
  Fd fd(::open(file.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) return -1;
  if (::fstat(fd.Get(), &status) != 0) Fail(path, Why(errno));
  RequireRegular(path, status.st_mode);
  return fd.Release();
}

// Whether a save could replace `file`; its status when it exists.
bool CheckWritable(const std::string& path, const std::string& file, struct stat& status) {
  bool exists = true;
  if (::stat(file.c_str(), &status) != 0) {
    if (errno != ENOENT) Fail(path, "cannot be written: " + Why(errno));
    exists = false;
  } else {
    RequireRegular(path, status.st_mode);
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) Fail(path, "cannot be written: " + Why(errno));
  }
  // The temporary file is created there and renamed over the file.
  const std::string folder = Folder(file);
  struct stat folderStatus;
  if (::stat(folder.c_str(), &folderStatus) != 0) {
    if (errno == ENOENT) Fail(path, "cannot be written: the folder " + folder + " does not exist");
    Fail(path, "cannot be written: the folder " + folder + ": " + Why(errno));
  }
  if (!S_ISDIR(folderStatus.st_mode)) Fail(path, "cannot be written: " + folder + " is not a folder");
  if (const long pathMax = ::pathconf(folder.c_str(), _PC_PATH_MAX);
      pathMax > 0 && TemporaryStem(file).size() + kTemporarySuffix >= size_t(pathMax))
    Fail(path, "cannot be written: its path is too long for the temporary file a save writes beside it");
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    Fail(path, "cannot be written: the folder " + folder + ": " + Why(errno));
  // In a sticky folder (/tmp) only the file's or the folder's owner may rename over the file.
  const uid_t user = ::geteuid();
  if (exists && (folderStatus.st_mode & S_ISVTX) && user != 0 && status.st_uid != user && folderStatus.st_uid != user)
    Fail(path, "cannot be written: the folder " + folder + " lets only the file's owner replace it");
  return exists;
}

// A save killed before its rename (SIGKILL, a power cut) leaves its temporary file. Each save holds its
// temporary locked while it exists, so one that nobody holds is such a leftover; the caller holds the
// card file, so no save of this card is under way.
void RemoveStaleTemporaries(const std::string& file) {
  const std::string stem = TemporaryStem(file);
  const size_t slash = stem.find_last_of('/');
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  const std::string folder = Folder(file);
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != base.size() + kTemporarySuffix || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    const std::string digits = name.substr(base.size() + 1, kTemporaryDigitCount);
    if (digits.find_first_not_of(kTemporaryDigits) != std::string::npos) continue;
    const std::string leftover = (std::filesystem::path(folder) / name).string();
    Fd fd(::open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held, named;
    if (fd.Get() < 0 || ::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode) ||
        ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    if (::lstat(leftover.c_str(), &named) == 0 && SameFile(held, named)) ::unlink(leftover.c_str());
  }
}

std::string ReadOpenCardFile(const std::string& path, int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) Fail(path, "cannot read the card file: " + Why(errno));
  if (uintmax_t(status.st_size) > kMaxCardFileBytes) TooLarge(path, uintmax_t(status.st_size));
  // From the start whatever the offset, and one byte past the bound so a file that grew is still caught.
  std::string bytes(kMaxCardFileBytes + 1, '\0');
  size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t got = ::pread(fd, bytes.data() + total, bytes.size() - total, off_t(total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(path, "the card file could not be read whole: " + Why(errno));
    if (got == 0) break;
    total += size_t(got);
  }
  bytes.resize(total);
  return bytes;
}

}  // namespace

std::string ReadCardFileBytes(const std::string& path) {
  Fd fd(OpenRegular(path, path, O_RDONLY));
  if (fd.Get() < 0) Fail(path, "cannot read the card file: " + Why(errno));
  return ReadOpenCardFile(path, fd.Get());
}

std::string ReadCardFileBytes(const CardFileLock& lock) {
  if (!lock.Held()) throw std::logic_error("the card file is not locked");
  return ReadOpenCardFile(lock.path_, lock.fd_);
}

void CheckCardFileWritable(const std::string& path) {
  struct stat status;
  CheckWritable(path, FinalTarget(path), status);
}

CardFileLock LockCardFile(const std::string& path, Clock& clock, uint64_t timeoutMicros,
                          const std::function<void()>& pause) {
  const uint64_t deadline = clock.NowMicros() + timeoutMicros;
  const auto inUse = [&] {
    if (clock.NowMicros() >= deadline) Fail(path, "card file in use by another run");
  };
  bool createdOne = false;
  struct stat created {};
  Fd fd;
  std::string file;
  for (;;) {
    if (fd.Get() < 0) {
      file = FinalTarget(path);
      fd.Reset(OpenRegular(path, file, O_RDONLY));
      if (fd.Get() < 0 && errno == ENOENT) {
        fd.Reset(::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
        if (fd.Get() < 0 && errno == EEXIST) {
          // Another run created it first.
          inUse();
          continue;
        }
        if (fd.Get() < 0) Fail(path, "cannot create the card file: " + Why(errno));
        createdOne = ::fstat(fd.Get(), &created) == 0;
      }
      if (fd.Get() < 0) Fail(path, "cannot open the card file: " + Why(errno));
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
      struct stat held, named;
      if (::fstat(fd.Get(), &held) != 0) Fail(path, "cannot lock the card file: " + Why(errno));
      if (::stat(path.c_str(), &named) == 0 && SameFile(held, named)) {
        CardFileLock lock;
        lock.fd_ = fd.Release();
        lock.path_ = path;
        lock.target_ = file;
        lock.new_ = held.st_size == 0;
        lock.created_ = createdOne && SameFile(held, created) && lock.new_;
        RemoveStaleTemporaries(file);
        return lock;
      }
      // Saved or removed while we waited: what the name holds now is the card file.
      fd.Close();
      inUse();
      continue;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) Fail(path, "cannot lock the card file: " + Why(errno));
    inUse();
    pause();
  }
}

void CardFileLock::Release() noexcept {
  if (fd_ < 0) return;
  if (created_) {
    // Still the empty file this lock created, under its name: the run made no card to keep. Removed before the
    // lock goes, so a waiter finds the name free.
    struct stat held, named;
    if (::fstat(fd_, &held) == 0 && held.st_size == 0 && ::lstat(target_.c_str(), &named) == 0 &&
        SameFile(held, named))
      ::unlink(target_.c_str());
  }
  ::close(std::exchange(fd_, -1));
  created_ = false;
}

void ReplaceCardFileBytes(const std::string& path, const std::string& bytes, CardFileLock* lock) {
  if (lock && !lock->Held()) throw std::logic_error("the card file is not locked");
  // With a lock, the file it holds, even if the links were changed since.
  const std::string file = lock ? lock->target_ : FinalTarget(path);
  struct stat old;
  const bool exists = CheckWritable(path, file, old);

  std::string temporary;
  Fd fd;
  for (int tries = 0; fd.Get() < 0; ++tries) {
    temporary = TemporaryName(file);
    // Private until it is complete; the file's own bits go on before the rename.
    fd.Reset(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0666));
    if (fd.Get() < 0 && (errno != EEXIST || tries == 100))
      Fail(path, "cannot write the card file: " + Why(errno));
  }
  // Held while it exists, which tells a later run that a temporary nobody holds is a leftover. Under a
  // card file lock it is the lock's file once renamed.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) Fail(path, "cannot lock the card file: " + Why(errno));
  struct Remove {
    const std::string* name;
    ~Remove() {
      if (name) ::unlink(name->c_str());
    }
  } remove{&temporary};

  for (size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) Fail(path, "cannot write the card file: " + Why(errno));
    done += size_t(wrote);
  }
  if (exists && ::fchmod(fd.Get(), old.st_mode & 07777) != 0) Fail(path, "cannot write the card file: " + Why(errno));
  // The rename must not land before the data does, or a crash could leave an empty card.
  if (::fsync(fd.Get()) != 0) Fail(path, "cannot write the card file: " + Why(errno));

  if (lock) {
    struct stat held, named;
    if (::fstat(lock->fd_, &held) != 0 || ::lstat(file.c_str(), &named) != 0 || !SameFile(held, named))
      Fail(path, "cannot replace the card file: it was replaced or removed during the run");
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) Fail(path, "cannot replace the card file: " + Why(errno));
  remove.name = nullptr;

  if (lock) {
    // Closing the old file lets its waiters in, to find it replaced.
    ::close(std::exchange(lock->fd_, fd.Release()));
    lock->new_ = false;
    lock->created_ = false;
  }
  Fd folder(::open(Folder(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() >= 0) ::fsync(folder.Get());
}

#else  // _WIN32

// A Windows file cannot take another's name while anything has that file open, not even its own
// holder; so a save, unlike on POSIX, lets go of the old file before its new one takes the name.
// The new file is written under a fixed name beside the card file ("<file>.saving") and locked
// before the old one is let go: a waiter that locks the old file in between finds the saving
// file locked and waits on. Waiters open the file only while they try it, so that the rename
// is held up no longer than that. The lock is a byte far past the end of any card file:
// Windows locks bind reads too, and the card file stays readable to everyone.

namespace {

constexpr DWORD kLockOffsetHigh = 0x40000000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring Wide(const std::string& name) { return WideText(name); }
std::string SystemText(DWORD error) { return SystemErrorText(error); }

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  void Close() {
    if (Valid()) CloseHandle(Release());
  }

 private:
  HANDLE handle_;
};

HANDLE Open(const std::string& file, DWORD access, DWORD disposition) {
  return CreateFileW(Wide(file).c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool TryLock(HANDLE file) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<FileId> IdOf(const std::string& file) {
  const Handle handle(CreateFileW(Wide(file).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.Valid() ? IdOf(handle.Get()) : std::nullopt;
}

uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(file, &size) ? uint64_t(size.QuadPart) : 0;
}

// The handle's file kept for the CRT descriptor the lock holds.
int Descriptor(HANDLE file) { return _open_osfhandle(intptr_t(file), _O_RDONLY | _O_BINARY); }
HANDLE HandleOf(int fd) { return HANDLE(_get_osfhandle(fd)); }

void RequireRegular(const std::string& path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) Fail(path, "is a directory, not a card file");
  if (attributes & FILE_ATTRIBUTE_DEVICE) Fail(path, "is a device, not a card file");
}

// After the open: a device name ("NUL", "COM1") opens as anything but a disk file.
void RequireDisk(const std::string& path, HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) Fail(path, "is a device, not a card file");
}

// The file at the end of the path's links, as far as the system resolves them.
std::string FinalTarget(const std::string& path) {
  const std::optional<std::string> final = FinalPathText(path);
  if (!final) Fail(path, "cannot follow its links: " + SystemText(GetLastError()));
  return *final;
}

// Whether a save could replace `file` (it exists).
bool CheckWritable(const std::string& path, const std::string& file) {
  const DWORD attributes = GetFileAttributesW(Wide(file).c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    RequireRegular(path, attributes);
    if (attributes & FILE_ATTRIBUTE_READONLY) Fail(path, "cannot be written: the file is read-only");
  } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    Fail(path, "cannot be written: " + SystemText(error));
  }
  const std::string folder = Folder(file);
  const DWORD folderAttributes = GetFileAttributesW(Wide(folder).c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES)
    Fail(path, "cannot be written: the folder " + folder + " does not exist");
  if (!(folderAttributes & FILE_ATTRIBUTE_DIRECTORY)) Fail(path, "cannot be written: " + folder + " is not a folder");
  return exists;
}

std::string ReadOpenCardFile(const std::string& path, HANDLE file) {
  const uint64_t size = SizeOf(file);
  if (size > kMaxCardFileBytes) TooLarge(path, size);
  // From the start whatever the position, and one byte past the bound so a file that grew is still caught.
  std::string bytes(kMaxCardFileBytes + 1, '\0');
  size_t total = 0;
  while (total < bytes.size()) {
    OVERLAPPED at{};
    at.Offset = DWORD(total);
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + total, DWORD(bytes.size() - total), &got, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      Fail(path, "the card file could not be read whole: " + SystemText(error));
    }
    if (got == 0) break;
    total += got;
  }
  bytes.resize(total);
  return bytes;
}

bool Locked(const std::string& file) {
  const Handle handle(Open(file, GENERIC_READ, OPEN_EXISTING));
  return handle.Valid() && !TryLock(handle.Get());
}

std::string SavingName(const std::string& file) { return file + ".saving"; }

}  // namespace

std::string ReadCardFileBytes(const std::string& path) {
  RequireRegular(path, GetFileAttributesW(Wide(path).c_str()));
  const Handle file(Open(path, GENERIC_READ, OPEN_EXISTING));
  if (!file.Valid()) Fail(path, "cannot read the card file: " + SystemText(GetLastError()));
  RequireDisk(path, file.Get());
  return ReadOpenCardFile(path, file.Get());
}

std::string ReadCardFileBytes(const CardFileLock& lock) {
  if (!lock.Held()) throw std::logic_error("the card file is not locked");
  return ReadOpenCardFile(lock.path_, HandleOf(lock.fd_));
}

void CheckCardFileWritable(const std::string& path) { CheckWritable(path, FinalTarget(path)); }

CardFileLock LockCardFile(const std::string& path, Clock& clock, uint64_t timeoutMicros,
                          const std::function<void()>& pause) {
  const uint64_t deadline = clock.NowMicros() + timeoutMicros;
  const auto inUse = [&] {
    if (clock.NowMicros() >= deadline) Fail(path, "card file in use by another run");
  };
  for (;;) {
    const std::string file = FinalTarget(path);
    RequireRegular(path, GetFileAttributesW(Wide(file).c_str()));
    bool created = false;
    Handle handle(Open(file, GENERIC_READ | GENERIC_WRITE | DELETE, OPEN_EXISTING));
    if (!handle.Valid() && GetLastError() == ERROR_FILE_NOT_FOUND) {
      handle.Reset(Open(file, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW));
      created = handle.Valid();
      if (!created && GetLastError() == ERROR_FILE_EXISTS) {
        // Another run created it first.
        inUse();
        continue;
      }
      if (!created) Fail(path, "cannot create the card file: " + SystemText(GetLastError()));
    }
    if (!handle.Valid()) {
      // A file on its way out (a run removing the new card it never saved) refuses opens a moment.
      if (GetLastError() != ERROR_ACCESS_DENIED || clock.NowMicros() >= deadline)
        Fail(path, "cannot open the card file: " + SystemText(GetLastError()));
      pause();
      continue;
    }
    RequireDisk(path, handle.Get());
    if (TryLock(handle.Get())) {
      // A save that has let go of the old file and not yet put the new one in its place.
      const bool saving = Locked(SavingName(file));
      const std::optional<FileId> held = IdOf(handle.Get()), named = IdOf(path);
      if (!saving && held && named && *held == *named) {
        CardFileLock lock;
        lock.fd_ = Descriptor(handle.Get());
        if (lock.fd_ < 0) Fail(path, "cannot lock the card file: too many open files");
        handle.Release();
        lock.path_ = path;
        lock.target_ = file;
        lock.new_ = SizeOf(HandleOf(lock.fd_)) == 0;
        lock.created_ = created && lock.new_;
        return lock;
      }
      // Saved or removed while we waited: what the name holds now is the card file.
      handle.Close();
      inUse();
      if (saving) pause();
      continue;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
      Fail(path, "cannot lock the card file: " + SystemText(error));
    // Let go while waiting: an open file cannot be replaced, and the holder's save would wait for us.
    handle.Close();
    inUse();
    pause();
  }
}

void CardFileLock::Release() noexcept {
  if (fd_ < 0) return;
  if (created_) {
    // Still the empty file this lock created: the run made no card to keep. Marked for deletion
    // through the held handle, so the name is gone when the lock goes.
    const HANDLE file = HandleOf(fd_);
    const std::optional<FileId> held = IdOf(file), named = IdOf(target_);
    if (SizeOf(file) == 0 && held && named && *held == *named) {
      FILE_DISPOSITION_INFO dispose{};
      dispose.DeleteFile = TRUE;
      SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
    }
  }
  _close(std::exchange(fd_, -1));
  created_ = false;
}

void ReplaceCardFileBytes(const std::string& path, const std::string& bytes, CardFileLock* lock) {
  if (lock && !lock->Held()) throw std::logic_error("the card file is not locked");
  // With a lock, the file it holds, even if the links were changed since.
  const std::string file = lock ? lock->target_ : FinalTarget(path);
  CheckWritable(path, file);

  std::string temporary = lock ? SavingName(file) : TemporaryName(file);
  Handle out;
  for (int tries = 0; !out.Valid(); ++tries) {
    // Under the lock the saving name is this run's alone; what a crashed save left there goes.
    out.Reset(Open(temporary, GENERIC_READ | GENERIC_WRITE | DELETE, lock ? CREATE_ALWAYS : CREATE_NEW));
    if (!out.Valid() && (lock || GetLastError() != ERROR_FILE_EXISTS || tries == 100))
      Fail(path, "cannot write the card file: " + SystemText(GetLastError()));
    if (!out.Valid()) temporary = TemporaryName(file);
  }
  struct Remove {
    HANDLE file;
    ~Remove() {
      if (file == INVALID_HANDLE_VALUE) return;
      FILE_DISPOSITION_INFO dispose{};
      dispose.DeleteFile = TRUE;
      SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
    }
  } remove{out.Get()};

  DWORD wrote = 0;
  if (!WriteFile(out.Get(), bytes.data(), DWORD(bytes.size()), &wrote, nullptr) || wrote != bytes.size())
    Fail(path, "cannot write the card file: " + SystemText(GetLastError()));
  // The rename must not land before the data does, or a crash could leave an empty card.
  if (!FlushFileBuffers(out.Get())) Fail(path, "cannot write the card file: " + SystemText(GetLastError()));

  if (lock) {
    const HANDLE old = HandleOf(lock->fd_);
    const std::optional<FileId> held = IdOf(old), named = IdOf(file);
    if (!held || !named || *held != *named)
      Fail(path, "cannot replace the card file: it was replaced or removed during the run");
    // No one else has the new file open: this cannot wait.
    if (!TryLock(out.Get())) Fail(path, "cannot lock the card file: " + SystemText(GetLastError()));
    // The old file's handle goes first, or the rename cannot take its name.
    _close(std::exchange(lock->fd_, -1));
    lock->created_ = false;
  }
  // A waiter may have the old file open for the moment it tries its lock: a few more tries.
  DWORD error = ERROR_SUCCESS;
  for (int tries = 0; tries < 1000; ++tries) {
    if (MoveFileExW(Wide(temporary).c_str(), Wide(file).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    Sleep(tries < 100 ? 0 : 1);
  }
  if (error != ERROR_SUCCESS) Fail(path, "cannot replace the card file: " + SystemText(error));
  remove.file = INVALID_HANDLE_VALUE;

  if (lock) {
    lock->fd_ = Descriptor(out.Release());
    lock->new_ = false;
  }
}

#endif

}  // namespace sim
