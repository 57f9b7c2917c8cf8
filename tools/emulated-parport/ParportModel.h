#pragma once
// /dev/parport0 as the kernel's ppdev driver presents it, at the system-call boundary, with the
// simulated card behind its data and status registers. Written from the kernel's
// include/uapi/linux/ppdev.h, drivers/char/ppdev.c, drivers/parport/share.c and parport_pc.c, and
// Documentation/driver-api/parport-lowlevel.rst:
//
//   open     the stand-in file's own answer (missing: ENOENT), or EACCES when the runner refuses
//            the device. Nothing is registered yet (ppdev defers that to the first claim).
//   PPEXCL   before the first claim: register exclusively; later: 0 if already so, else EINVAL.
//   PPCLAIM  registers the device on the first claim (ENXIO when an exclusive device is on the
//            port, or when this one is exclusive and another is registered), then sleeps until
//            the holder releases. A signal ends the sleep with EINTR, SA_RESTART or not
//            (parport_claim_or_block). Claiming twice is EINVAL.
//   PPSETMODE, PPGETMODE, PPSETPHASE, PPGETPHASE, PPGETMODES, PPSETFLAGS, PPGETFLAGS: claimed or not.
//   Everything else needs the claim: EINVAL without it, and for requests ppdev does not know.
//   PPWDATA, PPRDATA: the data register (bits 0-2 VCC, 3 XTAL1, 4 RESET, 5 MOSI, 6 SCK).
//   PPRSTATUS: the status lines as the register shows them: BUSY (bit 7) inverted by the port,
//            MISO on ACK (bit 6), the unconnected inputs pulled high.
//   PPWCONTROL, PPRCONTROL, PPFCONTROL: the four control lines (parport_pc masks them to 0x0F);
//            bit 5 of a write turns the data lines round, as PPDATADIR does.
//   PPRELEASE: the device's control register is kept for its next claim, the port's is put back
//            as the claim found it; the data register stays as it is.
//   close    releases a claim left standing, then unregisters the device.
//   read, write: EINVAL without the claim; with it EIO, as nothing on the card speaks IEEE 1284.
//
// Shared between processes, beside the card file: the port's registers and holder (PortStatus),
// and the claim and the registrations as open-file-description locks on that file, which the
// kernel drops with the last descriptor of a process that dies. While a device of this process
// holds the claim the card is here, read from the card file under its lock; the release saves it
// and lets go of the file, so whichever process claims next finds the card as it was left.
//
// The card's time is its own virtual clock, advanced per port access as the simulated port
// advances it, and by the real time that passed between accesses: the program waits on the
// real clock, and a card whose write takes 4 ms must have taken them when the program looks again.
//
// Signals: a handler that interrupts this thread inside the model (the programmer's power-off
// writes 0 to the data register from its SIGTERM handler) may write, and read, the registers: the
// write reaches the status at once and the card when the interrupted call finishes. Any other
// request from there is EAGAIN.
#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Card.h"
#include "CardSession.h"
#include "Clock.h"
#include "PortStatus.h"

namespace parport_model {

struct Settings {
  std::string cardFile;
  // The stand-in the device's file opens; missing, the device is missing.
  std::string device;
  // Every open is refused with EACCES, as for a user outside the device's group.
  bool refuse = false;
  // For a card file that does not exist yet.
  sim::Chip newCardChip = sim::Chip::kAt90s8515;
  uint32_t base = 0x378;
};

// Waits once between two tries of a claim that another device holds; false when a signal
// interrupted the wait.
using Pause = std::function<bool()>;

class Model {
 public:
  static constexpr int kMaxFds = 1 << 16;

  // realTime: the clock the program waits on. Messages about the card file go to `report`.
  Model(Settings settings, Clock& realTime, Pause pause, std::function<void(const std::string&)> report);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Each answers as the system call: -1 with errno set on failure.
  int Open(int flags);
  int Close(int fd);
  int Ioctl(int fd, unsigned long request, void* arg);
  ssize_t Read(int fd);
  ssize_t Write(int fd);
  // Whether the descriptor is one of this model's devices.
  bool Owns(int fd) const { return fd >= 0 && fd < kMaxFds && devices_[size_t(fd)].load(std::memory_order_acquire); }
  // The process ends: claims are released and the card saved, as the kernel's close would.
  void Exit();
  // In a child after fork: the devices stay the parent's; the child only closes its descriptors.
  void ForgetAfterFork();

 private:
  struct Device;

  bool Enter();
  void Leave();
  int Dispatch(Device& device, unsigned long request, void* arg);
  int InHandler(Device& device, unsigned long request, void* arg);
  int Claim(Device& device);
  void Release(Device& device);
  bool Register(Device& device);
  void Finish(Device& device);
  void StartSession();
  void EndSession();
  void Access();
  void ApplyPending();
  uint8_t Status();

  Settings settings_;
  Clock& realTime_;
  Pause pause_;
  std::function<void(const std::string&)> report_;
  PortStatus status_;
  std::array<std::atomic<Device*>, kMaxFds> devices_{};
  std::vector<std::unique_ptr<Device>> owned_;
  std::unique_ptr<sim::CardSession> session_;  // while a device of this process holds the claim
  uint64_t lastAccess_ = 0;                    // real time, of the session's last access
  std::atomic<pthread_t> owner_{0};
  std::atomic<int> pendingData_{-1};
  std::atomic<uint8_t> lastStatus_{0};
  bool forgotten_ = false;
  bool exited_ = false;
};

}  // namespace parport_model
