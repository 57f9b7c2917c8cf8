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
#include <fstream>
#include <io.h>
#include <sys/stat.h>
#endif

namespace sim {

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw std::runtime_error(path + ": " + what); }

std::string Why(int error) { return std::generic_category().message(error); }

std::string Folder(const std::string& file) {
  const std::string parent = std::filesystem::path(file).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string TemporaryName(const std::string& file) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  uint64_t bits = uint64_t(random()) << 32 | random();
  std::string suffix;
  for (int i = 0; i < 10; ++i, bits /= 36) suffix += kDigits[bits % 36];
  return file + "." + suffix + ".tmp";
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
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    Fail(path, "cannot be written: the folder " + folder + ": " + Why(errno));
  // In a sticky folder (/tmp) only the file's or the folder's owner may rename over the file.
  const uid_t user = ::geteuid();
  if (exists && (folderStatus.st_mode & S_ISVTX) && user != 0 && status.st_uid != user && folderStatus.st_uid != user)
    Fail(path, "cannot be written: the folder " + folder + " lets only the file's owner replace it");
  return exists;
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
    // No one else has the new file open: this cannot wait.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) Fail(path, "cannot lock the card file: " + Why(errno));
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

#else  // _WIN32: no locking, and none of POSIX's file types or modes.

std::string ReadCardFileBytes(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    Fail(path, std::filesystem::is_directory(status) ? "is a directory, not a card file" : "is a special file, not a card file");
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxCardFileBytes) TooLarge(path, size);
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot read the card file: " + Why(errno));
  std::string bytes(kMaxCardFileBytes + 1, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  if (in.bad()) Fail(path, "the card file could not be read whole");
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

void CheckCardFileWritable(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status)) Fail(path, "is not a regular file, not a card file");
    if ((status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
      Fail(path, "cannot be written: the file is read-only");
  }
  const std::string folder = Folder(path);
  if (!std::filesystem::is_directory(folder, error)) Fail(path, "cannot be written: the folder " + folder + " does not exist");
}

std::string ReadCardFileBytes(const CardFileLock&) { throw std::logic_error("the card file is not locked"); }

CardFileLock LockCardFile(const std::string& path, Clock&, uint64_t, const std::function<void()>&) {
  Fail(path, "locking the card file is not supported on this system");
}

void CardFileLock::Release() noexcept { fd_ = -1; }

void ReplaceCardFileBytes(const std::string& path, const std::string& bytes, CardFileLock* lock) {
  if (lock) Fail(path, "locking the card file is not supported on this system");
  CheckCardFileWritable(path);
  std::string temporary;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temporary = TemporaryName(path);
    fd = ::_open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0 && (errno != EEXIST || tries == 100)) Fail(path, "cannot write the card file: " + Why(errno));
  }
  bool written = true;
  for (size_t done = 0; written && done < bytes.size();) {
    const int wrote = ::_write(fd, bytes.data() + done, unsigned(bytes.size() - done));
    written = wrote > 0;
    if (written) done += size_t(wrote);
  }
  if (::_close(fd) != 0) written = false;
  std::error_code error;
  if (written) std::filesystem::rename(temporary, path, error);
  if (!written || error) {
    std::filesystem::remove(temporary, error);
    Fail(path, written ? "cannot replace the card file" : "cannot write the card file");
  }
}

#endif

}  // namespace sim
