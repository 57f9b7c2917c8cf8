#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LptEnvironment.h"
#include "PortDriver.h"
#include "PortDriverSource.h"

[[noreturn]] void PortDriverNotLoaded();

// An entry of the loaded driver: the port component's ReadPort and WritePort, called directly
// by the card link, one call per register access. Null while no driver is loaded; calling a
// null entry raises Exception rather than touching a driver that is gone.
class PortReadEntry {
 public:
  uint8_t operator()(uint32_t port) const {
    if (!driver_) PortDriverNotLoaded();
    return driver_->ReadPort(port);
  }
  explicit operator bool() const { return driver_ != nullptr; }

 private:
  friend class TLptPort;
  PortDriver* driver_ = nullptr;
};

class PortWriteEntry {
 public:
  void operator()(uint32_t port, uint8_t value) const {
    if (!driver_) PortDriverNotLoaded();
    driver_->WritePort(port, value);
  }
  explicit operator bool() const { return driver_ != nullptr; }

 private:
  friend class TLptPort;
  PortDriver* driver_ = nullptr;
};

// The port component: finds the machine's LPT ports, loads the port driver, keeps the selected
// port's base address and samples the ACK input of its status register.
// Data register at BaseAddr, status register at BaseAddr + 1; nothing else is touched here (a
// Windows driver's claim also sets an ECP port's mode).
// It shows no messages: a failed open leaves its reason in ErrorText.
class TLptPort {
 public:
  static constexpr int kMaxPorts = 10;

  explicit TLptPort(const LptEnvironment& environment);
  ~TLptPort();
  TLptPort(const TLptPort&) = delete;
  TLptPort& operator=(const TLptPort&) = delete;

  // Opens (discovers the ports, loads the driver, selects the first port) or closes. Errors of
  // discovery do not escape: read Active, and ErrorText after a failed open.
  void SetActive(bool open);

  bool Active() const { return FActive; }
  int16_t PortCount() const { return FPortCount; }
  // Entries 0 .. FoundCount - 1 are the ports discovery found; the rest were given (givenPorts).
  int16_t FoundCount() const { return FFoundCount; }
  uint16_t BaseAddr() const { return FBaseAddr; }
  const std::string& ErrorText() const { return FErrorText; }
  bool RunningNT() const { return FRunningNT; }

  // The port's base address while open and index is in range; otherwise 0.
  uint32_t PortAddress(int32_t index) const;
  // While open and index is in range: BaseAddr becomes that port's address. A list index of -1
  // arrives as 65535 and changes nothing.
  void SelectPort(uint16_t index);
  // 1 when bit 6 (ACK) of the selected port's status register is set, else 0. While open only.
  int32_t ReadAck();

  // Around each command: ClaimPort takes the selected port for this program alone, raising
  // PortInUse when another program keeps it past the driver's deadline; ReleasePort gives it
  // back with its data register at 0. While open only: ClaimPort raises as the entries do,
  // ReleasePort does nothing (closing released everything).
  void ClaimPort();
  void ReleasePort();

  // The tables as discovery left them; entries 0 .. PortCount - 1 are valid, open or not.
  const std::array<uint16_t, kMaxPorts>& PortAddresses() const { return FPortAddresses; }
  // Names as the system gave them: native bytes (the ANSI code page on Windows); on NT the LPTn of
  // Plug and Play, empty for a port only the registry lists.
  const std::array<std::string, kMaxPorts>& PortNames() const { return FPortNames; }
  // Linux: USB printer adapters discovery found and left out, since they cannot read the card's
  // answer line (/dev/usb/lp0, or /dev/parport1 for a USB-backed parport, which has base 0).
  const std::vector<std::string>& UsbAdapters() const { return FUsbAdapters; }
  // Ports discovery found but the driver refused (a /dev/parportN the user may not open), left out of the
  // tables of an open that the other ports made; each with the driver's message.
  struct Refused {
    std::string name;
    uint16_t address = 0;
    std::string message;
  };
  const std::vector<Refused>& RefusedPorts() const { return FRefused; }
  // The loaded driver; null while closed.
  const PortDriver* LibHandle() const { return FLibHandle.get(); }

 private:
  bool FRunningNT;
  bool FActive = false;
  std::unique_ptr<PortDriver> FLibHandle;
  int16_t FPortCount = 0;
  int16_t FFoundCount = 0;
  std::array<uint16_t, kMaxPorts> FPortAddresses{};
  std::array<std::string, kMaxPorts> FPortNames;
  std::vector<std::string> FUsbAdapters;
  std::vector<Refused> FRefused;
  std::string FErrorText;
  uint16_t FBaseAddr = 0;

 public:
  PortReadEntry ReadPort;
  PortWriteEntry WritePort;

 private:
  void Open();
  void FindPortsWin9x();
  void FindPortsNT();
  void FindPortsLinux();
  void FindPortsSimulated();
  // Appends a port; one past the tables' size is ignored.
  void AddPort(uint16_t address, const std::string& name);
  void Bind(PortDriver* driver);

  LptEnvironment environment_;
  std::unique_ptr<FixedDriverSource> simulatedSource_;
};
