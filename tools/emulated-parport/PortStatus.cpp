#include "PortStatus.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace parport_model {

namespace {

constexpr std::string_view kIdle =
    "tamrick emulated parport 1\n"
    "data 00\n"
    "control 0c\n"
    "holder 0000000000\n"
    "released 00 0000000000\n"
    "closed 00 0000000000\n";

static_assert(kIdle.size() == PortStatus::kSize);
static_assert(kIdle.substr(PortStatus::kData - 5, 5) == "data ");
static_assert(kIdle.substr(PortStatus::kControl - 8, 8) == "control ");
static_assert(kIdle.substr(PortStatus::kHolder - 7, 7) == "holder ");
static_assert(kIdle.substr(PortStatus::kReleasedData - 9, 9) == "released ");
static_assert(kIdle.substr(PortStatus::kReleases - 1, 1) == " ");
static_assert(kIdle.substr(PortStatus::kClosedData - 7, 7) == "closed ");
static_assert(kIdle.substr(PortStatus::kCloses - 1, 1) == " ");

// The first line names the format; the rest is checked value by value when read.
constexpr std::string_view kHeader = kIdle.substr(0, 27);

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

std::string Why(int error) { return std::generic_category().message(error); }

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Valid(std::string_view text) {
  if (text.size() < PortStatus::kSize || text.substr(0, kHeader.size()) != kHeader) return false;
  for (size_t i = 0; i < PortStatus::kSize; ++i) {
    const char c = text[i], idle = kIdle[i];
    const bool digit = idle == '0' || (idle == 'c' && i == PortStatus::kControl + 1);
    if (digit ? Digit(c) < 0 : c != idle) return false;
  }
  return true;
}

// Serialises the setting up of a new file between processes that start together.
class SetupLock {
 public:
  explicit SetupLock(int fd) : fd_(fd) { Lock(F_WRLCK); }
  ~SetupLock() { Lock(F_UNLCK); }

 private:
  void Lock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    while (::fcntl(fd_, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
  }
  int fd_;
};

}  // namespace

PortStatus::~PortStatus() {
  if (text_) ::munmap(text_, kSize);
}

void PortStatus::Map(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) Fail(path, "cannot open the port's status: " + Why(errno));
  try {
    SetupLock setup(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) Fail(path, Why(errno));
    if (!S_ISREG(info.st_mode)) Fail(path, "is not a regular file");
    if (info.st_size == 0) {
      if (::pwrite(fd, kIdle.data(), kIdle.size(), 0) != ssize_t(kIdle.size()))
        Fail(path, "cannot write the port's status: " + Why(errno));
    } else {
      char text[kSize];
      if (info.st_size != ssize_t(kSize) || ::pread(fd, text, kSize, 0) != ssize_t(kSize) ||
          !Valid(std::string_view(text, kSize)))
        Fail(path, "is not the status of an emulated port");
    }
    void* mapping = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) Fail(path, "cannot map the port's status: " + Why(errno));
    text_ = static_cast<char*>(mapping);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

uint8_t PortStatus::Hex(size_t at) const {
  return uint8_t(Digit(__atomic_load_n(&text_[at], __ATOMIC_RELAXED)) << 4 |
                 Digit(__atomic_load_n(&text_[at + 1], __ATOMIC_RELAXED)));
}

void PortStatus::PutHex(size_t at, uint8_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  __atomic_store_n(&text_[at], kDigits[value >> 4], __ATOMIC_RELAXED);
  __atomic_store_n(&text_[at + 1], kDigits[value & 0xF], __ATOMIC_RELAXED);
}

uint32_t PortStatus::Decimal(size_t at) const {
  uint32_t value = 0;
  for (size_t i = 0; i < 10; ++i) value = value * 10 + uint32_t(text_[at + i] - '0');
  return value;
}

void PortStatus::PutDecimal(size_t at, uint32_t value) {
  for (size_t i = 10; i-- > 0; value /= 10) __atomic_store_n(&text_[at + i], char('0' + value % 10), __ATOMIC_RELAXED);
}

void PortStatus::Released(uint8_t data) {
  PutHex(kReleasedData, data);
  PutDecimal(kReleases, Decimal(kReleases) + 1);
}

void PortStatus::Closed(uint8_t data) {
  PutHex(kClosedData, data);
  PutDecimal(kCloses, Decimal(kCloses) + 1);
}

PortStatus::Values PortStatus::Read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(path, Why(errno));
  char text[kSize];
  const ssize_t got = ::pread(fd, text, kSize, 0);
  ::close(fd);
  if (got != ssize_t(kSize) || !Valid(std::string_view(text, kSize)))
    Fail(path, "is not the status of an emulated port");
  PortStatus view;
  view.text_ = text;
  Values values;
  values.data = view.Data();
  values.control = view.Control();
  values.holder = view.Decimal(kHolder);
  values.releasedData = view.Hex(kReleasedData);
  values.releases = view.Decimal(kReleases);
  values.closedData = view.Hex(kClosedData);
  values.closes = view.Decimal(kCloses);
  view.text_ = nullptr;
  return values;
}

}  // namespace parport_model
