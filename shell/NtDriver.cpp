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
  bool Exists(const std::string&) override { return false; }
  bool Remove(const std::string&) override { return false; }
  Handle OpenManager() override { return nullptr; }
  Handle OpenExisting(Handle, const std::string&) override { return nullptr; }
  Handle Create(Handle, const ServiceSpec&) override { return nullptr; }
  bool Close(Handle) override { return false; }
};

NtDriverSystem& SystemOf(const MainFormServices& services) {
  static NoNtDriverSystem none;
  return services.ntDriver ? *services.ntDriver : none;
}

// The installation in the status bar and the window's boxes.
class WindowInstallView final : public NtDriverInstallView {
 public:
  WindowInstallView(TMainForm& form, CardPrompts& prompts) : form_(form), prompts_(prompts) {}

  void Status(const std::string& text) override { form_.SetStatusText(QString::fromStdString(text)); }
  // Once, so the window paints the first text before the copies begin.
  void FirstStatusShown() override { QCoreApplication::processEvents(); }
  std::string Shown(const std::string& path) override { return QString::fromLocal8Bit(path).toLower().toStdString(); }
  CardPrompts& Prompts() override { return prompts_; }

 private:
  TMainForm& form_;
  CardPrompts& prompts_;
};

}  // namespace

void TMainForm::InstallNTPortDrivers1Click() {
  if (!RunningNT) return;
  WindowInstallView view(*this, services_.prompts);
  static_cast<void>(InstallNtPortDrivers(SystemOf(services_), {Ansi(ExeDir), Ansi(SystemDir), Ansi(DriversDir)}, view));
}

bool TMainForm::InstallDriverService() {
  if (!RunningNT) return false;
  return RegisterDriverService(SystemOf(services_), Ansi(DriversDir));
}
