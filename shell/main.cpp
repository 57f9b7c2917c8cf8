#include <QApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <memory>

#include "HostServices.h"
#ifdef TAMRICK_HAVE_LIBFTDI
#include "LibFtdi.h"
#elif defined(TAMRICK_HAVE_D2XX)
#include "D2xx.h"
#endif
#include "MainServices.h"
#include "MainUnit.h"
#include "Options.h"
#include "PortDriverSource.h"
#include "PowerGuard.h"
#include "QtPrompts.h"
#include "SimulatedCard.h"
#include "StandardDescriptors.h"
#include "SystemFamily.h"

#ifdef _WIN32
#include "NativeNtDriverSystem.h"
#endif

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  // The options are read from the command line as given, before Qt takes its own out of it.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const ImageOptions images = TakeImageOptions(arguments);
  if (const std::optional<QString> text = InformationRequest(images.rest)) {
    std::fputs(text->toLocal8Bit().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  ParseOptions(CommandTail(images.rest));

  QApplication app(argc, argv);
  // The desktop entry's name, so a desktop matches the window to its entry and icon.
  QGuiApplication::setDesktopFileName("org.brinmore.Tamrick");
  QtPrompts prompts;
  try {
    SteadyClock steadyClock;
    std::unique_ptr<SimulatedCard> simulated;
    if (UseSimulator) simulated = std::make_unique<SimulatedCard>();
    const std::unique_ptr<RegistryStore> registry = HostRegistry();
    const std::unique_ptr<PortDriverSource> drivers = PortDriverSource::Host();

    MainFormServices services{prompts, simulated ? static_cast<Clock&>(simulated->clock) : steadyClock,
                              &VersionInfo::Program()};
    services.lpt.family = SystemFamily::Host();
    services.lpt.registry = registry.get();
    // A signal or a crash powers a real port's card off before the process ends.
    power_guard::GuardedDriverSource guardedDrivers(*drivers);
    power_guard::InstallExitHandlers();
    power_guard::InstallCrashHandlers();
    services.lpt.drivers = &guardedDrivers;
    if (simulated) services.lpt.simulatedPort = &simulated->port;
#if defined(TAMRICK_HAVE_LIBFTDI) || defined(TAMRICK_HAVE_D2XX)
    // The USB adapters after the parallel ports, for a run on real ports only.
    std::unique_ptr<UsbAdapterSource> usbAdapters;
    if (!simulated) usbAdapters = ftdi::HostAdapters();
    services.lpt.usb = usbAdapters.get();
#endif
    services.registry = registry.get();
    services.systemDirectory = SystemDirectory();
    services.executablePath = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
#ifdef _WIN32
    NativeNtDriverSystem ntDriver;
    services.ntDriver = &ntDriver;
#endif

    TMainForm form(services);
    form.show();
    if (!images.error.isEmpty()) {
      prompts.Beep();
      prompts.Error(images.error);
    }
    form.LoadStartupImages(images.images);
    app.exec();
  } catch (const std::exception& e) {
    prompts.Error(QString::fromStdString(e.what()));
  }
  return 0;
}
