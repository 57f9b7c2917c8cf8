// System | Install NT Port Drivers: the port driver's two files copied into the system folders
// and its kernel driver registered as a service.
#include <QCoreApplication>

#include "MainUnit.h"
#include "NtDriverSystem.h"

namespace {

std::string Ansi(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Without the system's calls nothing can be copied or registered.
class NoNtDriverSystem final : public NtDriverSystem {
 public:
  bool Copy(const std::string&, const std::string&) override { return false; }
  bool MakeDirectory(const std::string&) override { return false; }
  Handle OpenManager() override { return nullptr; }
  Handle OpenExisting(Handle, const std::string&) override { return nullptr; }
  Handle Create(Handle, const ServiceSpec&) override { return nullptr; }
  bool Close(Handle) override { return false; }
};

NtDriverSystem& SystemOf(const MainFormServices& services) {
  static NoNtDriverSystem none;
  return services.ntDriver ? *services.ntDriver : none;
}

}  // namespace

void TMainForm::InstallNTPortDrivers1Click() {
  if (!RunningNT) return;
  SetStatusText("Installing Windows NT driver... ");
  // Once, so the window paints the first text before the copies begin.
  QCoreApplication::processEvents();

  const QString libraryFrom = ExeDir + "\\DLPortIO.DLL";
  const QString driverFrom = ExeDir + "\\DLPortIO.SYS";
  const QString libraryTo = SystemDir + "\\DLPortIO.DLL";
  const QString driverTo = DriversDir + "\\DLPortIO.SYS";
  NtDriverSystem& system = SystemOf(services_);

  auto copyFailed = [this](const QString& from, const QString& to) {
    services_.prompts.Beep();
    services_.prompts.Error("Cannot copy " + from.toLower() + "\ninto " + to.toLower());
    SetStatusText(QString());
  };

  SetStatusText("\nCopying 'dlportio.dll' into " + SystemDir.toLower() + "...");
  if (!system.Copy(Ansi(libraryFrom), Ansi(libraryTo))) return copyFailed(libraryFrom, libraryTo);

  SetStatusText("Copying 'dlportio.sys' into " + DriversDir.toLower() + "...");
  // Normally there already; whether it was made is seen in the copy.
  static_cast<void>(system.MakeDirectory(Ansi(DriversDir)));
  if (!system.Copy(Ansi(driverFrom), Ansi(driverTo))) return copyFailed(driverFrom, driverTo);

  SetStatusText("Installing Windows NT driver...");
  if (InstallDriverService()) {
    services_.prompts.Information(
        "Installation complete.\n\n"
        "You need to reboot before using driver.");
  } else {
    services_.prompts.Beep();
    services_.prompts.Error(
        "Could not install Windows NT driver\n"
        "Make sure you are loggend in under an administrator account.");
  }
  SetStatusText(QString());
}

bool TMainForm::InstallDriverService() {
  if (!RunningNT) return false;
  return RegisterDriverService(SystemOf(services_), Ansi(DriversDir));
}
