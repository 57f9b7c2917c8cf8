#include "TLpt.h"

#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

#include "Exception.h"
#include "RegistryPorts.h"

void PortDriverNotLoaded() { throw Exception("The LPT port is not open."); }

TLptPort::TLptPort(const LptEnvironment& environment)
    : FRunningNT(environment.family.RunningNT()), environment_(environment) {
  if (environment_.simulatedPort) simulatedSource_ = std::make_unique<FixedDriverSource>(environment_.simulatedPort);
}

TLptPort::~TLptPort() { SetActive(false); }

void TLptPort::SetActive(bool open) {
  if (open == FActive) return;
  if (!open) {
    Bind(nullptr);
    FLibHandle.reset();
    FActive = false;
    return;
  }
  try {
    Open();
  } catch (const Exception& error) {
    FErrorText = error.Message();
  }
}

void TLptPort::Open() {
  // Every open looks at the machine afresh.
  FPortCount = 0;
  FFoundCount = 0;
  FPortAddresses.fill(0);
  FPortNames.fill(std::string());
  FUsbAdapters.clear();
  FRefused.clear();
  FBaseAddr = 0;

  if (environment_.simulatedPort)
    FindPortsSimulated();
  else if (FRunningNT)
    FindPortsNT();
  else if (environment_.family.RunningLinux())
    FindPortsLinux();
  else
    FindPortsWin9x();
  FFoundCount = FPortCount;
  if (!environment_.simulatedPort && !environment_.family.RunningLinux())
    for (const uint16_t address : environment_.givenPorts)
      if (std::find(FPortAddresses.begin(), FPortAddresses.begin() + FPortCount, address) ==
          FPortAddresses.begin() + FPortCount)
        AddPort(address, std::string());

  if (FPortCount == 0) {
    FErrorText = "Cannot find any LPT ports.";
    return;
  }

  std::vector<PortDevice> devices;
  const bool named = environment_.family.RunningLinux() && !environment_.simulatedPort;
  for (int i = 0; i < FPortCount; ++i)
    devices.push_back({FPortAddresses[i], named ? FPortNames[i] : std::string()});
  PortDriverSource* source = simulatedSource_ ? simulatedSource_.get() : environment_.drivers;
  // A port the driver refuses is left out, and the others are tried without it: a card on another
  // port still works. Only when none is left does the open fail, naming every one refused.
  std::vector<Refused> refused;
  while (source) {
    try {
      FLibHandle = source->Load(devices);
      break;
    } catch (const PortRefused& e) {
      const auto it = std::find_if(devices.begin(), devices.end(),
                                   [&](const PortDevice& d) { return !d.device.empty() && d.device == e.Device(); });
      if (it == devices.end()) throw;
      refused.push_back({it->device, it->base, e.Message()});
      devices.erase(it);
      if (devices.empty()) {
        std::string text;
        for (const Refused& r : refused) text += (text.empty() ? "" : "\n") + r.message;
        throw Exception(text);
      }
    }
  }
  if (!FLibHandle) {
    FErrorText = "Cannot load library.";
    return;
  }
  if (!refused.empty()) {
    // The tables hold what the driver drives, so that an index means the same port to both.
    FPortCount = 0;
    FPortAddresses.fill(0);
    FPortNames.fill(std::string());
    for (const PortDevice& d : devices) AddPort(d.base, d.device);
    FFoundCount = FPortCount;
    FRefused = std::move(refused);
  }
  Bind(FLibHandle.get());
  FActive = true;  // before selecting, which works only while open
  SelectPort(0);
  // Nothing puts a port's data register back: it holds what the last user or the kernel's probes
  // left, and a card in the slot sits on it until the first command. A simulated port starts at 0.
  for (int i = 0; i < FPortCount && !environment_.simulatedPort; ++i) {
    try {
      FLibHandle->Clear(FPortAddresses[i]);
    } catch (const Exception&) {
      // A port that cannot be reached now fails its command with the reason.
    }
  }
}

void TLptPort::Bind(PortDriver* driver) {
  ReadPort.driver_ = driver;
  WritePort.driver_ = driver;
}

uint32_t TLptPort::PortAddress(int32_t index) const {
  if (!FActive || index < 0 || index >= FPortCount) return 0;
  return FPortAddresses[index];
}

void TLptPort::SelectPort(uint16_t index) {
  if (FActive && index < FPortCount) FBaseAddr = FPortAddresses[index];
}

int32_t TLptPort::ReadAck() { return (ReadPort(uint16_t(FBaseAddr + 1)) & 0x40) ? 1 : 0; }

void TLptPort::ClaimPort() {
  if (!FLibHandle) PortDriverNotLoaded();
  FLibHandle->Claim(FBaseAddr);
}

void TLptPort::ReleasePort() {
  if (FLibHandle) FLibHandle->Release();
}

void TLptPort::AddPort(uint16_t address, const std::string& name) {
  if (FPortCount >= kMaxPorts) return;
  FPortAddresses[FPortCount] = address;
  FPortNames[FPortCount] = name;
  ++FPortCount;
}

void TLptPort::FindPortsSimulated() { AddPort(kSimulatedPortAddress, "SIM"); }

// The registry walks are the platform library's, so the same routines run on Windows's own registry.
void TLptPort::FindPortsWin9x() {
  WalkRegistryPortsWin9x(environment_.registry,
                         [this](uint16_t address, const std::string& name) { AddPort(address, name); });
}

// The registry's hardware description first, as before Plug and Play was asked (its first port
// stays the default), each named as Plug and Play names it; then the ports only Plug and Play
// knows, PCI and PCIe cards among them. An address is listed once.
void TLptPort::FindPortsNT() {
  WalkRegistryPortsNT(environment_.registry,
                      [this](uint16_t address, const std::string&) { AddPort(address, std::string()); });
  if (!environment_.plugAndPlay) return;
  for (const PlugAndPlayPort& found : environment_.plugAndPlay->Find()) {
    const auto end = FPortAddresses.begin() + FPortCount;
    const auto known = std::find(FPortAddresses.begin(), end, found.base);
    if (known == end)
      AddPort(found.base, found.name);
    else if (FPortNames[size_t(known - FPortAddresses.begin())].empty())
      FPortNames[size_t(known - FPortAddresses.begin())] = found.name;
  }
}

namespace {

// The entries of a folder named prefix + a number, in number order.
std::vector<std::string> Numbered(const std::filesystem::path& root, const std::string& prefix) {
  namespace fs = std::filesystem;
  std::vector<std::pair<unsigned long, std::string>> found;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string number = name.substr(std::min(name.size(), prefix.size()));
    if (name.rfind(prefix, 0) != 0 || number.empty() || number.size() > 6 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;  // "default" and anything else that is not one
    found.emplace_back(std::stoul(number), name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& entry : found) names.push_back(std::move(entry.second));
  return names;
}

}  // namespace

void TLptPort::FindPortsLinux() {
  for (const std::string& name : Numbered(environment_.parportRoot, "parport")) {
    // "888\t0": the base, then the upper base of an ECP port.
    std::ifstream file(environment_.parportRoot / name / "base-addr");
    unsigned long base = 0;
    if (!(file >> base) || base > 0xFFFF) continue;
    const std::string device = "/dev/" + name;
    // A parport without registers is one a USB adapter emulates.
    if (base == 0)
      FUsbAdapters.push_back(device);
    else
      AddPort(uint16_t(base), device);
  }
  for (const std::string& name : Numbered(environment_.usbPrinterRoot, "lp"))
    FUsbAdapters.push_back((environment_.usbPrinterRoot / name).string());
}
