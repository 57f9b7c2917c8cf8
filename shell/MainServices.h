#pragma once
#include <QString>
#include <functional>

#include "Clock.h"
#include "LptEnvironment.h"
#include "NtDriverSystem.h"
#include "Prompts.h"
#include "RegistryStore.h"
#include "VersionInfo.h"

// The desktop's "open" on an address (shell/AboutUnit.cpp).
void OpenWithDesktop(const QString& address);

// What the main window takes from its creator: the real services in the program, doubles in
// the tests. An aggregate, so a new service is one more member here and one more initialiser
// at each place that builds it. The objects pointed to must outlive the window.
struct MainFormServices {
  Prompts& prompts;
  Clock& clock;                // every wait of the card link
  const VersionInfo* version;  // null: the executable has no version resource
  // The port component's environment. Its family is the system the window runs on (RunningNT,
  // the start-up box); tests set it, and usually a simulated port with their own driver.
  LptEnvironment lpt{};
  // Where the settings and the data directory are kept (UserSettings.h); null: no key ever opens.
  RegistryStore* registry = nullptr;
  // Used on the NT family only: the Windows system directory and the executable's full path.
  QString systemDirectory{};
  QString executablePath{};
  // The calls that install the port driver on the NT family; null: none of them succeeds.
  NtDriverSystem* ntDriver = nullptr;
  // Hands the About box's web address to the desktop's browser; tests put a recorder here.
  std::function<void(const QString&)> openUrl = OpenWithDesktop;
};
