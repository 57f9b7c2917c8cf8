// The engine's start-up and shut-down: the port component, the port selection and the images.
#include <cstdio>
#include <string>

#include "CardEngine.h"
#include "Hex.h"
#include "HexFileUnit.h"
#include "TLpt.h"

namespace {

// On Linux the reasons are the user's to mend, so the box names them: the driver source's text
// names the device, the reason and the fix.
std::string LinuxPortProblem(const TLptPort& port) {
  if (port.PortCount() > 0) return port.ErrorText();
  const std::vector<std::string>& usb = port.UsbAdapters();
  if (usb.size() == 1)
    return "Only a USB printer adapter was found (" + usb.front() +
           "). It cannot read the card's answer line, so it cannot drive this programmer: "
           "use a parallel port on the mainboard or a PCI/PCIe card.";
  if (usb.size() > 1) {
    std::string list;
    for (const std::string& adapter : usb) list += (list.empty() ? "" : ", ") + adapter;
    return "Only USB printer adapters were found (" + list +
           "). They cannot read the card's answer line, so they cannot drive this programmer: "
           "use a parallel port on the mainboard or a PCI/PCIe card.";
  }
  return "No parallel port was found: there is no /dev/parportN.\n"
         "Load the parallel port modules (as root: modprobe -a parport_pc ppdev); "
         "if no port appears then, this machine has no parallel port.";
}

// On Windows the registry's hardware description is where discovery looks.
constexpr const char* kWindowsNoPort =
    "No parallel port was found in the system's hardware list.\n"
    "If this PC has one (on the mainboard, or a PCI or PCIe card), check that it is enabled in the BIOS "
    "setup and listed in Device Manager under Ports (COM & LPT). A USB printer adapter cannot drive this "
    "programmer.";

}  // namespace

TCardEngine::TCardEngine(const EngineServices& services)
    : host_(services.host),
      lpt_(services.lpt),
      link_(services) {}

TCardEngine::~TCardEngine() { Close(); }

bool TCardEngine::OpenPort() {
  link_.PowerCycleRetry = true;  // the run starts here
  TLptPort*& port = link_.LptPort;
  if (!port) port = new TLptPort(lpt_);
  port->SetActive(true);
  // With no port to load it for, the driver library is tried alone, so that the message names
  // every cause at once.
  libraryProblem_.clear();
  if (!port->Active() && port->PortCount() == 0 && !lpt_.family.RunningLinux() && !lpt_.simulatedPort && lpt_.drivers) {
    try {
      static_cast<void>(lpt_.drivers->Load({}));
    } catch (const Exception& e) {
      libraryProblem_ = e.Message();
    }
  }
  usb_ = lpt_.usb ? lpt_.usb->Find() : std::vector<UsbAdapter>{};
  usable_.clear();
  for (const UsbAdapter& adapter : usb_)
    if (adapter.refused.empty()) usable_.push_back(adapter.name);
  if (!PortOpen()) return false;
  SelectPort(0);
  return true;
}

void TCardEngine::SetGivenPorts(const std::vector<uint16_t>& addresses) {
  lpt_.givenPorts = addresses;
  if (TLptPort*& port = link_.LptPort) {
    port->SetActive(false);
    delete port;
    port = nullptr;
  }
}

int TCardEngine::LptEntries() const {
  const TLptPort* port = link_.LptPort;
  return port && port->Active() ? port->PortCount() : 0;
}

int TCardEngine::PortEntries() const { return LptEntries() + int(usable_.size()); }

std::string TCardEngine::PortCaption(int index) const {
  return IsUsbEntry(index) ? "USB adapter " + PortText(index) : PortText(index);
}

std::string TCardEngine::PortSubject() const {
  if (IsUsbEntry(selectedPort_)) return "The USB adapter " + PortText(selectedPort_);
  const TLptPort* port = link_.LptPort;
  const std::string name = port && selectedPort_ >= 0 && selectedPort_ < port->PortCount()
                               ? port->PortNames()[size_t(selectedPort_)]
                               : std::string();
  return "The LPT port " + (name.empty() ? std::string() : name + " ") + "at " + Hex4(link_.BaseAddr);
}

std::string TCardEngine::PortOpenFailure() const {
  if (lpt_.family.RunningLinux()) return PortProblem();
  const std::string problem = PortProblem();
  const std::string cause = problem.empty() ? std::string() : "\n\n" + problem;
  if (lpt_.family.RunningNT())
    return "Cannot initialize Port Driver.\n"
           "Please select System|Install when logged\n"
           "in as Administrator, then reboot." +
           cause;
  return "Cannot initialize Port-driver" + cause;
}

std::string TCardEngine::PortDriverInUse() const {
  const TLptPort* port = link_.LptPort;
  if (!port || !port->Active() || lpt_.simulatedPort || !lpt_.drivers) return {};
  return lpt_.drivers->InUse();
}

std::string TCardEngine::PortProblem() const {
  if (!link_.LptPort) return {};
  const TLptPort& port = *link_.LptPort;
  if (lpt_.family.RunningLinux()) {
    // An FT232R this user may not open says so before the parallel ports' news.
    std::string refused;
    for (const UsbAdapter& adapter : usb_) refused += adapter.refused + "\n";
    return refused + LinuxPortProblem(port) +
           (lpt_.usb && refused.empty() ? "\nNo USB adapter (FT232R) was found either." : "");
  }
  if (port.PortCount() > 0) return port.ErrorText();
  return kWindowsNoPort + (libraryProblem_.empty() ? "" : "\n" + libraryProblem_);
}

std::string TCardEngine::RefusedPortsText() const {
  std::string text;
  for (const UsbAdapter& adapter : usb_)
    if (!adapter.refused.empty()) text += (text.empty() ? "" : "\n") + adapter.refused;
  if (!link_.LptPort) return text;
  for (const TLptPort::Refused& r : link_.LptPort->RefusedPorts()) {
    char address[8];
    std::snprintf(address, sizeof address, "0x%04X", unsigned(r.address));
    text += (text.empty() ? "" : "\n") + ("The parallel port " + r.name + " (" + address +
                                          ") is left out; the other ports work.\n" + r.message);
  }
  return text;
}

std::string TCardEngine::PortText(int index) const {
  if (IsUsbEntry(index)) return usable_[size_t(index - LptEntries())];
  return LptText(index);
}

std::string TCardEngine::LptText(int index) const {
  const TLptPort* port = link_.LptPort;
  if (!port || index < 0 || index >= port->PortCount()) return {};
  char address[8];
  std::snprintf(address, sizeof address, "0x%04X", unsigned(port->PortAddresses()[size_t(index)]));
  const std::string& name = port->PortNames()[size_t(index)];
  return name.empty() ? address : name + " " + address;
}

void TCardEngine::CreateImages() {
  link_.extHex = new THexFile(8192, ImageMemory::kExtEeprom);
  link_.intHex = new THexFile(512, ImageMemory::kIntEeprom);
  link_.flashHex = new THexFile(8192, ImageMemory::kFlash);
}

void TCardEngine::Close() {
  if (link_.LogFile) {
    std::fclose(link_.LogFile);
    link_.LogFile = nullptr;
  }
  for (THexFile** image : {&link_.extHex, &link_.intHex, &link_.flashHex}) {
    delete *image;
    *image = nullptr;
  }
  if (usbWire_ && &link_.CardWire() == usbWire_.get()) link_.UseWire(nullptr);
  usbWire_.reset();
  if (TLptPort*& port = link_.LptPort) {
    port->SetActive(false);
    delete port;
    port = nullptr;
  }
}

bool TCardEngine::ImagesReady() {
  if (link_.extHex && link_.intHex && link_.flashHex) return true;
  link_.Prompts().Beep();
  link_.Prompts().Error("The memory images were not created at start-up.");
  return false;
}

void TCardEngine::SelectPort(int index) {
  selectedPort_ = index;
  // A wire put in the link by someone else stays; only the adapter's own goes.
  if (usbWire_ && &link_.CardWire() == usbWire_.get()) link_.UseWire(nullptr);
  usbWire_.reset();
  if (IsUsbEntry(index)) {
    const std::string& name = usable_[size_t(index - LptEntries())];
    usbWire_ = lpt_.usb->Open(name);
    link_.UseWire(usbWire_.get(), "the USB adapter " + name);
    return;
  }
  TLptPort* port = link_.LptPort;
  if (!port || !port->Active()) return;
  // No entry selected (-1) reaches the component as 65535 and selects nothing.
  port->SelectPort(uint16_t(index));
  link_.BaseAddr = port->BaseAddr();
}
