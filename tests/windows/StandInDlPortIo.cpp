// A stand-in for the port driver library: the two entries of DLPortIO.dll over a register file
// of its own, recording every access, and entries of its own through which the tests preset
// registers and read the record. Built without the write entry, it is a library that lacks one.
// Built as InpOut (STAND_IN_INPOUT: inpoutx64.dll), its entries take a 16-bit port and it has
// IsInpOutDriverOpen, false while TAMRICK_STAND_IN_INPOUT_CLOSED is set (a first run that was
// not an administrator's).
//
// An extended control register is modelled where a test arms one: at base + 0x402, two low bits
// that read FIFO empty and not full whatever was written (an ECP port's, as its datasheets give
// it), or the control register at base + 2 seen again there (an ISA card decoding 10 address bits).
//
// With TAMRICK_STAND_IN_CARD=<card file> in the environment when it loads, the simulated card of
// that file (tamrick-cli's --sim format; a missing file is a blank AT90S8515) is wired to the port
// at 0x378 instead, as the programmer wires a real one: a program that drives DLPortIO drives the
// card. TAMRICK_STAND_IN_PORT=<hexadecimal base> puts that port elsewhere (a PCIe card's, say).
// A card file that does not load fails the load, and is never overwritten. The card goes
// back into its file, through a temporary file and a rename, whenever its supply is switched
// off and when the library is let go, each time only if it changed: a process killed mid-run
// leaves the file as the last power-off left it.
//
// With TAMRICK_STAND_IN_ECR=<hex> as well, the card's port is an ECP port whose extended control
// register starts at that value: in a mode above PS/2 (001) the data register is a FIFO, and what
// is written there never reaches the card's lines. The register's last value is printed at the
// library's end.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardFile.h"
#include "SimulatedCard.h"

namespace {

struct Access {
  bool write;
  ULONG port;
  UCHAR value;
};

UCHAR registers[0x10000];
std::vector<Access> accesses;

enum EcrKind : UCHAR { kNoEcr, kEcp, kMirror };
EcrKind ecrs[0x10000];

#ifdef STAND_IN_INPOUT
using PortNumber = USHORT;
#else
using PortNumber = ULONG;
#endif

UCHAR ReadRegister(ULONG port) {
  port &= 0xFFFF;
  if (ecrs[port] == kMirror) return registers[port - 0x400];
  if (ecrs[port] == kEcp) return UCHAR((registers[port] & ~0x3) | 0x1);
  return registers[port];
}

void WriteRegister(ULONG port, UCHAR value) {
  port &= 0xFFFF;
  registers[ecrs[port] == kMirror ? port - 0x400 : port] = value;
}

class CardBehindThePort {
 public:
  explicit CardBehindThePort(std::string path) : path_(std::move(path)) {
    if (std::filesystem::exists(path_)) inFile_ = sim::ReadCardFile(path_);
    card_ = std::make_unique<SimulatedCard>(inFile_ ? inFile_->chip : sim::Chip::kAt90s8515);
    if (inFile_) {
      sim::ApplyContents(*inFile_, card_->card, &card_->eeprom);
      faults_ = inFile_->faults;
    }
    if (faults_.pullOutAfter) card_->port.PullCardOutAfter(*faults_.pullOutAfter);
    if (faults_.slipXtal1After) card_->port.SlipXtal1After(*faults_.slipXtal1After);
    card_->eeprom.GetFaults().absent = faults_.no24c64;
    card_->eeprom.GetFaults().writeProtected = faults_.writeProtect24c64;
  }

  UCHAR Read(ULONG port) {
    const std::lock_guard<std::mutex> hold(mutex_);
    PassTime();
    if (ecr_ && port == kEcr) return UCHAR((*ecr_ & ~0x3) | 0x1);
    return card_->port.ReadPort(port);
  }

  void Write(ULONG port, UCHAR value) {
    const std::lock_guard<std::mutex> hold(mutex_);
    PassTime();
    if (ecr_ && port == kEcr) {
      ecr_ = value;
      return;
    }
    if (ecr_ && port == kData && (*ecr_ >> 5) > 1) return;  // into the FIFO
    const bool powered = card_->card.Powered();
    card_->port.WritePort(port, value);
    if (powered && !card_->card.Powered()) Save();
  }

  // At the library's end. A process that is ending may have lost a thread inside an entry: then
  // the last power-off's save stands.
  void Detach(bool processEnding) {
    std::unique_lock<std::mutex> hold(mutex_, std::defer_lock);
    if (!processEnding)
      hold.lock();
    else if (!hold.try_lock())
      return;
    Save();
    if (ecr_) std::fprintf(stderr, "DLPortIO stand-in: ECR %02X\n", unsigned(*ecr_));
  }

  void ModelEcr(UCHAR value) { ecr_ = value; }

 private:
  // The card's time runs on by what the program spent since its last access, at least the port's
  // own access time (which the port adds itself): the program waits on the real clock.
  void PassTime() {
    const auto now = std::chrono::steady_clock::now();
    if (used_) {
      const auto spent = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count());
      if (spent > sim::VirtualPort::kDefaultAccessMicros)
        card_->clock.Advance(spent - sim::VirtualPort::kDefaultAccessMicros);
    }
    last_ = now;
    used_ = true;
  }

  void Save() {
    if (!used_) return;
    sim::CardFileContents contents = sim::ContentsOf(card_->card, &card_->eeprom, faults_);
    if (inFile_ && contents == *inFile_) return;
    try {
      sim::WriteCardFile(path_, contents);
      inFile_ = std::move(contents);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "DLPortIO stand-in: %s\n", e.what());
    }
  }

  static constexpr ULONG kData = 0x378, kEcr = 0x378 + 0x402;
  std::optional<UCHAR> ecr_;  // none: a port without one
  std::string path_;
  std::optional<sim::CardFileContents> inFile_;  // none while a new card has not been saved
  sim::CardFaults faults_;
  std::unique_ptr<SimulatedCard> card_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
  bool used_ = false;
};

std::unique_ptr<CardBehindThePort> card;
// Where the card's port is; the simulated card answers at its own base.
ULONG cardBase = sim::VirtualPort::kDefaultBase;

// The card's address for a port address: the card's registers and their ECP range move with its base.
ULONG AtCard(ULONG port) {
  return port >= cardBase && port - cardBase < 0x408 ? port - cardBase + sim::VirtualPort::kDefaultBase : port;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::vector<char> path(32768);
    const DWORD length = GetEnvironmentVariableA("TAMRICK_STAND_IN_CARD", path.data(), DWORD(path.size()));
    char base[16] = {};
    const DWORD baseLength = GetEnvironmentVariableA("TAMRICK_STAND_IN_PORT", base, sizeof base);
    if (baseLength > 0 && baseLength < sizeof base) cardBase = std::strtoul(base, nullptr, 16);
    if (length > 0 && length < path.size()) {
      try {
        card = std::make_unique<CardBehindThePort>(std::string(path.data(), length));
        char ecr[8] = {};
        if (GetEnvironmentVariableA("TAMRICK_STAND_IN_ECR", ecr, sizeof ecr) > 0)
          card->ModelEcr(UCHAR(std::strtoul(ecr, nullptr, 16)));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "DLPortIO stand-in: %s\n", e.what());
        return FALSE;
      }
    }
  } else if (reason == DLL_PROCESS_DETACH && card) {
    const bool processEnding = reserved != nullptr;
    card->Detach(processEnding);
    // A lock left held by a thread that is gone cannot be destroyed; the process's memory goes anyway.
    if (processEnding)
      static_cast<void>(card.release());
    else
      card.reset();
  }
  return TRUE;
}

__declspec(dllexport) UCHAR __stdcall DlPortReadPortUchar(PortNumber port) {
  if (card) return card->Read(AtCard(port));
  const UCHAR value = ReadRegister(port);
  accesses.push_back({false, port, value});
  return value;
}

#ifndef STAND_IN_WITHOUT_WRITE
__declspec(dllexport) void __stdcall DlPortWritePortUchar(PortNumber port, UCHAR value) {
  if (card) return card->Write(AtCard(port), value);
  WriteRegister(port, value);
  accesses.push_back({true, port, value});
}
#endif

#ifdef STAND_IN_INPOUT
__declspec(dllexport) BOOL __stdcall IsInpOutDriverOpen() {
  return GetEnvironmentVariableA("TAMRICK_STAND_IN_INPOUT_CLOSED", nullptr, 0) == 0;
}
#endif

// kind: 0 none, 1 an ECP port's ECR, 2 the control register seen again; at the ECR's address.
__declspec(dllexport) void StandInEcr(ULONG port, int kind) { ecrs[port & 0xFFFF] = EcrKind(kind); }
__declspec(dllexport) UCHAR StandInRegister(ULONG port) { return ReadRegister(port); }

__declspec(dllexport) void StandInSetRegister(ULONG port, UCHAR value) { registers[port & 0xFFFF] = value; }

// The accesses so far, as "W 0378=A5" or "R 0379=40" lines.
__declspec(dllexport) int StandInAccesses(char* text, int size) {
  int used = 0;
  for (const Access& a : accesses) {
    if (size - used < 16) break;
    used += std::snprintf(text + used, size_t(size - used), "%c %04lX=%02X\n", a.write ? 'W' : 'R', a.port,
                          unsigned(a.value));
  }
  if (size > 0) text[used < size ? used : size - 1] = 0;
  return used;
}

}  // extern "C"
