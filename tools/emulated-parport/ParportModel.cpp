#include "ParportModel.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "CardFile.h"
#include "CardFileLock.h"
#include "VirtualPort.h"
#include "avr/AvrController.h"
#include "i2c/Eeprom24C64.h"

namespace parport_model {

namespace {

// The phases of include/linux/parport.h's enum ieee1284_phase that ppdev's init_phase picks.
constexpr int kPhaseForwardIdle = 1;
constexpr int kPhaseReverseIdle = 5;

int InitPhase(int mode) {
  const int base = mode & ~(IEEE1284_DEVICEID | IEEE1284_ADDR);
  return base == IEEE1284_MODE_NIBBLE || base == IEEE1284_MODE_BYTE ? kPhaseReverseIdle : kPhaseForwardIdle;
}

// The lines parport_pc's write_control and read_control pass (the other bits are the port's own).
constexpr uint8_t kControlLines =
    PARPORT_CONTROL_STROBE | PARPORT_CONTROL_AUTOFD | PARPORT_CONTROL_INIT | PARPORT_CONTROL_SELECT;
constexpr uint8_t kDirection = 0x20;  // the data lines read in, not drive out

// The status inputs the card leaves alone, as the register shows them: nERROR, SELECT and PAPER
// END pulled high, BUSY pulled high and read inverted, the three unused bits 1. ACK carries MISO.
constexpr uint8_t kStatusPulledUp = 0x07 | PARPORT_STATUS_ERROR | PARPORT_STATUS_SELECT | PARPORT_STATUS_PAPEROUT;
constexpr bool kBusyLine = true;
constexpr uint8_t kStatusIdle = kStatusPulledUp | (kBusyLine ? 0 : PARPORT_STATUS_BUSY);

// Locks on bytes of the status file, far past its text: one per device that registered (shared,
// or exclusive for PPEXCL), and the claim.
constexpr off_t kRegistrationByte = off_t(1) << 20;
constexpr off_t kClaimByte = kRegistrationByte + 1;

bool LockByte(int fd, off_t byte, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

int Fail(int error) {
  errno = error;
  return -1;
}

template <typename T>
T In(void* arg) {
  T value;
  std::memcpy(&value, arg, sizeof value);
  return value;
}

template <typename T>
int Out(void* arg, T value) {
  std::memcpy(arg, &value, sizeof value);
  return 0;
}

struct Interrupted {};

}  // namespace

struct Model::Device {
  int fd = -1;
  int lockFd = -1;  // its own open file of the status: its registration and its claim
  std::atomic<bool> claimed{false};
  std::atomic<bool> closedLate{false};  // closed by a handler, or by another thread while it waits
  bool waiting = false;                 // in a claim that let go of the model while it sleeps
  bool registered = false;
  bool exclusive = false;
  int mode = IEEE1284_MODE_COMPAT;
  int phase = kPhaseForwardIdle;
  int flags = 0;
  uint8_t irqControl = 0;
  // The device's own control register (parport_pc_init_state), put in place by each claim.
  uint8_t control = PortStatus::kIdleControl;
  // The port's control register as the claim found it.
  uint8_t controlBefore = PortStatus::kIdleControl;
};

Model::Model(Settings settings, Clock& realTime, Pause pause, std::function<void(const std::string&)> report)
    : settings_(std::move(settings)), realTime_(realTime), pause_(std::move(pause)), report_(std::move(report)) {}

Model::~Model() { Exit(); }

bool Model::Enter() {
  const pthread_t self = pthread_self();
  if (owner_.load(std::memory_order_acquire) == self) return false;
  pthread_t none = 0;
  while (!owner_.compare_exchange_weak(none, self, std::memory_order_acquire)) {
    none = 0;
    sched_yield();
  }
  return true;
}

void Model::Leave() {
  ApplyPending();
  for (auto it = owned_.begin(); it != owned_.end();) {
    if ((*it)->closedLate.load() && !(*it)->waiting) {
      Finish(**it);
      it = owned_.erase(it);
    } else {
      ++it;
    }
  }
  owner_.store(0, std::memory_order_release);
}

int Model::Open(int flags) {
  if (settings_.refuse) return Fail(EACCES);
  const int fd = ::open(settings_.device.c_str(), (flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK)) | O_NOCTTY);
  if (fd < 0) return -1;
  if (fd >= kMaxFds) {
    ::close(fd);
    return Fail(EMFILE);
  }
  const bool entered = Enter();
  if (!entered) {
    ::close(fd);
    return Fail(EAGAIN);
  }
  int result = fd;
  try {
    if (!status_.Mapped()) {
      // The card file is read now so that one that cannot be used stops the program at its first
      // open; each claim reads it again, under its lock.
      struct stat info {};
      if (::stat(settings_.cardFile.c_str(), &info) == 0 && info.st_size > 0)
        static_cast<void>(sim::ReadCardFile(settings_.cardFile));
      status_.Map(PortStatus::PathFor(settings_.cardFile));
    }
    auto device = std::make_unique<Device>();
    device->fd = fd;
    devices_[size_t(fd)].store(device.get(), std::memory_order_release);
    owned_.push_back(std::move(device));
  } catch (const std::exception& e) {
    report_(e.what());
    ::close(fd);
    result = Fail(EIO);
  }
  const int error = errno;
  Leave();
  errno = error;
  return result;
}

int Model::Close(int fd) {
  Device* device = devices_[size_t(fd)].load(std::memory_order_acquire);
  if (!device) return ::close(fd);
  const bool entered = Enter();
  devices_[size_t(fd)].store(nullptr, std::memory_order_release);
  if (!entered || device->waiting) {
    // A handler closes while this thread is inside, or another thread while this device waits for
    // its claim: the rest waits for the interrupted call.
    device->closedLate.store(true);
    if (entered) Leave();
    return ::close(fd);
  }
  for (auto it = owned_.begin(); it != owned_.end(); ++it) {
    if (it->get() != device) continue;
    Finish(*device);
    owned_.erase(it);
    break;
  }
  Leave();
  return ::close(fd);
}

// ppdev's pp_release: a claim left standing is released, then the registration goes.
void Model::Finish(Device& device) {
  if (forgotten_) return;
  if (device.claimed.load()) Release(device);
  if (status_.Mapped()) status_.Closed(status_.Data());
  if (device.lockFd >= 0) ::close(device.lockFd);
  device.lockFd = -1;
  device.registered = false;
}

int Model::Ioctl(int fd, unsigned long request, void* arg) {
  Device* device = devices_[size_t(fd)].load(std::memory_order_acquire);
  if (!device) return Fail(EBADF);
  if (!Enter()) return InHandler(*device, request, arg);
  int result;
  try {
    result = Dispatch(*device, request, arg);
  } catch (const std::exception& e) {
    report_(e.what());
    result = Fail(EIO);
  }
  const int error = errno;
  Leave();
  errno = error;
  return result;
}

int Model::InHandler(Device& device, unsigned long request, void* arg) {
  if (forgotten_ || !device.claimed.load()) return Fail(EINVAL);
  if (!arg && _IOC_SIZE(request) > 0) return Fail(EFAULT);
  switch (request) {
    case PPWDATA: {
      const uint8_t value = In<uint8_t>(arg);
      status_.SetData(value);
      pendingData_.store(value);
      return 0;
    }
    case PPRDATA:
      return Out<uint8_t>(arg, status_.Data());
    case PPRSTATUS:
      return Out<uint8_t>(arg, lastStatus_.load());
    case PPRCONTROL:
      return Out<uint8_t>(arg, status_.Control() & kControlLines);
    default:
      return Fail(EAGAIN);
  }
}

void Model::ApplyPending() {
  const int value = pendingData_.exchange(-1);
  if (value < 0 || !session_) return;
  Access();
  session_->port.WritePort(settings_.base, uint8_t(value));
}

int Model::Dispatch(Device& device, unsigned long request, void* arg) {
  // The child of a fork shares the parent's open files; the port stays with the parent.
  if (forgotten_) return Fail(EIO);
  // Where the kernel's copy from or to the caller would fault.
  const bool unreachable = !arg && _IOC_SIZE(request) > 0;

  // ppdev.c, pp_do_ioctl: the requests that need no claim.
  switch (request) {
    case PPCLAIM:
      return Claim(device);
    case PPEXCL:
      if (device.registered) return device.exclusive ? 0 : Fail(EINVAL);
      device.exclusive = true;
      return 0;
    case PPSETMODE:
    case PPGETMODE:
    case PPSETPHASE:
    case PPGETPHASE:
    case PPGETMODES:
    case PPSETFLAGS:
    case PPGETFLAGS:
      if (unreachable) return Fail(EFAULT);
      break;
    default:
      break;
  }
  switch (request) {
    case PPSETMODE:
      device.mode = In<int>(arg);
      device.phase = InitPhase(device.mode);
      return 0;
    case PPGETMODE:
      return Out<int>(arg, device.mode);
    case PPSETPHASE:
      device.phase = In<int>(arg);
      return 0;
    case PPGETPHASE:
      return Out<int>(arg, device.phase);
    case PPGETMODES:
      return Out<unsigned>(arg, PARPORT_MODE_PCSPP | PARPORT_MODE_SAFEININT);
    case PPSETFLAGS:
      device.flags = In<int>(arg) & PP_FLAGMASK;
      return 0;
    case PPGETFLAGS:
      return Out<int>(arg, device.flags);
    default:
      break;
  }
  // "Everything else requires the port to be claimed."
  if (!device.claimed.load()) return Fail(EINVAL);
  if (unreachable) return Fail(EFAULT);

  switch (request) {
    case PPRSTATUS:
      return Out<uint8_t>(arg, Status());
    case PPRDATA:
      Access();
      return Out<uint8_t>(arg, uint8_t(session_->port.ReadPort(settings_.base)));
    case PPWDATA: {
      const uint8_t value = In<uint8_t>(arg);
      status_.SetData(value);
      Access();
      session_->port.WritePort(settings_.base, value);
      return 0;
    }
    case PPRCONTROL:
      return Out<uint8_t>(arg, status_.Control() & kControlLines);
    case PPWCONTROL: {
      // parport_pc_write_control: bit 5 turns the data lines round; only the four lines change.
      const uint8_t value = In<uint8_t>(arg);
      uint8_t control = status_.Control();
      if (value & kDirection) control |= kDirection;
      status_.SetControl(uint8_t((control & ~kControlLines) | (value & kControlLines)));
      return 0;
    }
    case PPFCONTROL: {
      const auto frob = In<ppdev_frob_struct>(arg);
      uint8_t control = status_.Control();
      if (frob.mask & kDirection) control = uint8_t((control & ~kDirection) | (frob.val & kDirection));
      const uint8_t mask = frob.mask & kControlLines;
      status_.SetControl(uint8_t((control & ~mask) ^ (frob.val & mask)));
      return 0;
    }
    case PPDATADIR: {
      const uint8_t control = status_.Control();
      status_.SetControl(In<int>(arg) ? uint8_t(control | kDirection) : uint8_t(control & ~kDirection));
      return 0;
    }
    case PPRELEASE:
      Release(device);
      return 0;
    case PPYIELD:
      // Nothing here takes the port without a claim of its own.
      return 0;
    case PPNEGOT:
      // parport_negotiate: compatibility mode needs no handshake; nothing on the card answers one.
      return In<int>(arg) == IEEE1284_MODE_COMPAT ? 0 : Fail(EIO);
    case PPWCTLONIRQ:
      device.irqControl = In<uint8_t>(arg);
      return 0;
    case PPCLRIRQ:
      // The card never raises ACK as an interrupt: the port has no IRQ here.
      return Out<int>(arg, 0);
    default:
      return Fail(EINVAL);
  }
}

bool Model::Register(Device& device) {
  if (device.registered) return true;
  const int fd = ::open(PortStatus::PathFor(settings_.cardFile).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  if (!LockByte(fd, kRegistrationByte, device.exclusive ? F_WRLCK : F_RDLCK)) {
    ::close(fd);
    return false;
  }
  device.lockFd = fd;
  device.registered = true;
  return true;
}

int Model::Claim(Device& device) {
  if (device.claimed.load()) return Fail(EINVAL);
  // parport_register_dev_model refuses a device beside an exclusive one, and an exclusive one
  // beside any other; ppdev answers ENXIO.
  if (!Register(device)) return Fail(ENXIO);
  while (!LockByte(device.lockFd, kClaimByte, F_WRLCK)) {
    if (errno != EAGAIN && errno != EACCES) return -1;
    // The model is let go while the claim sleeps: the holder may be another device of this process.
    device.waiting = true;
    Leave();
    const bool slept = pause_();
    Enter();
    device.waiting = false;
    if (device.closedLate.load()) return Fail(EBADF);
    if (!slept) return Fail(EINTR);
  }
  // Waiting for the card file lets go of the model as well.
  device.waiting = true;
  int error = 0;
  try {
    StartSession();
  } catch (const Interrupted&) {
    error = EINTR;
  } catch (const std::exception& e) {
    report_(e.what());
    error = EIO;
  }
  device.waiting = false;
  if (!error && device.closedLate.load()) {
    EndSession();
    error = EBADF;
  }
  if (error) {
    LockByte(device.lockFd, kClaimByte, F_UNLCK);
    return Fail(error);
  }
  // share.c: the claim restores the device's own control register.
  device.controlBefore = status_.Control();
  status_.SetControl(device.control);
  status_.SetHolder(uint32_t(::getpid()));
  device.claimed.store(true);
  return 0;
}

void Model::StartSession() {
  SteadyClock steady;
  sim::CardFileLock lock = sim::LockCardFile(settings_.cardFile, steady, uint64_t(1) << 40, [this] {
    Leave();
    const bool slept = pause_();
    Enter();
    if (!slept) throw Interrupted{};
  });
  auto session = std::make_unique<sim::CardSession>(std::move(lock), settings_.newCardChip, settings_.base);
  session->port.SetStatusIdle(kStatusIdle);
  lastAccess_ = realTime_.NowMicros();
  session_ = std::move(session);
  // The lines stand as the last holder left the data register.
  if (const uint8_t data = status_.Data()) {
    Access();
    session_->port.WritePort(settings_.base, data);
  }
  lastStatus_.store(Status());
}

// ppdev's PPRELEASE: the port goes back; the card goes back into its file for whoever claims next.
void Model::Release(Device& device) {
  ApplyPending();
  device.control = status_.Control();
  status_.SetControl(device.controlBefore);
  status_.Released(status_.Data());
  status_.SetHolder(0);
  EndSession();
  device.claimed.store(false);
  LockByte(device.lockFd, kClaimByte, F_UNLCK);
}

void Model::EndSession() {
  if (!session_) return;
  try {
    session_->Save();
  } catch (const std::exception& e) {
    report_(e.what());
  }
  session_.reset();
}

void Model::Access() {
  // The card's time runs on by what the program spent since its last access, at least the
  // simulated port's access time (which the port adds itself).
  const uint64_t now = realTime_.NowMicros();
  const uint64_t spent = now - lastAccess_;
  lastAccess_ = now;
  if (spent > sim::VirtualPort::kDefaultAccessMicros)
    session_->clock.Advance(spent - sim::VirtualPort::kDefaultAccessMicros);
}

uint8_t Model::Status() {
  Access();
  const uint8_t status = session_->port.ReadPort(settings_.base + 1);
  lastStatus_.store(status);
  return status;
}

ssize_t Model::Read(int fd) {
  Device* device = devices_[size_t(fd)].load(std::memory_order_acquire);
  if (!device || !device->claimed.load()) return Fail(device ? EINVAL : EBADF);
  return Fail(EIO);
}

ssize_t Model::Write(int fd) { return Read(fd); }

void Model::Exit() {
  if (exited_) return;
  if (!Enter()) return;  // from a handler that interrupted the model: the kernel closes the files
  exited_ = true;
  if (!forgotten_)
    for (auto& device : owned_) Finish(*device);
  Leave();
}

void Model::ForgetAfterFork() {
  owner_.store(0);
  forgotten_ = true;
  // Its locks and files are the parent's too: letting them go here would let go of the parent's.
  static_cast<void>(session_.release());
}

}  // namespace parport_model
