// The engine's start-up and shut-down: the port component, the port selection and the images.
#include <cstdio>
#include <string>

#include "CardEngine.h"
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
  if (!port->Active()) return false;
  port->SelectPort(0);
  link_.BaseAddr = port->BaseAddr();
  selectedPort_ = 0;
  return true;
}

std::string TCardEngine::PortOpenFailure() const {
  if (lpt_.family.RunningNT())
    return "Cannot initialize Port Driver.\n"
           "Please select System|Install when logged\n"
           "in as Administrator, then reboot.";
  if (lpt_.family.RunningLinux() && link_.LptPort) return LinuxPortProblem(*link_.LptPort);
  return "Cannot initialize Port-driver";
}

std::string TCardEngine::RefusedPortsText() const {
  if (!link_.LptPort) return {};
  std::string text;
  for (const TLptPort::Refused& r : link_.LptPort->RefusedPorts()) {
    char address[8];
    std::snprintf(address, sizeof address, "0x%04X", unsigned(r.address));
    text += (text.empty() ? "" : "\n") + ("The parallel port " + r.name + " (" + address +
                                          ") is left out; the other ports work.\n" + r.message);
  }
  return text;
}

std::string TCardEngine::PortText(int index) const {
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
  TLptPort* port = link_.LptPort;
  if (!port || !port->Active()) return;
  // No entry selected (-1) reaches the component as 65535 and selects nothing.
  port->SelectPort(uint16_t(index));
  link_.BaseAddr = port->BaseAddr();
}
