#include "NtDriverSystem.h"

NtDriverSystem::ServiceSpec DriverServiceSpec(const std::string& driversDir) {
  return {DriverServiceName,
          DriverDisplayName,
          kServiceAllAccess,
          kServiceKernelDriver,
          kServiceAutoStart,
          kServiceErrorNormal,
          driversDir + "\\" + DriverServiceName + ".SYS",
          DriverLoadOrderGroup};
}

bool RegisterDriverService(NtDriverSystem& system, const std::string& driversDir) {
  const NtDriverSystem::ServiceSpec service = DriverServiceSpec(driversDir);
  const NtDriverSystem::Handle manager = system.OpenManager();
  if (!manager) return false;
  if (const NtDriverSystem::Handle existing = system.OpenExisting(manager, service.name)) {
    static_cast<void>(system.Close(existing));
    static_cast<void>(system.Close(manager));
    return true;
  }
  const NtDriverSystem::Handle created = system.Create(manager, service);
  if (created) static_cast<void>(system.Close(created));
  static_cast<void>(system.Close(manager));
  return created != nullptr;
}

NtDriverFolders NtDriverFoldersOf(const std::string& executablePath, const std::string& systemDir) {
  const size_t separator = executablePath.find_last_of("\\/");
  return {separator == std::string::npos ? std::string() : executablePath.substr(0, separator), systemDir,
          systemDir + "\\DRIVERS"};
}

bool InstallNtPortDrivers(NtDriverSystem& system, const NtDriverFolders& folders, NtDriverInstallView& view) {
  CardPrompts& prompts = view.Prompts();
  view.Status("Installing Windows NT driver... ");
  view.FirstStatusShown();

  const std::string libraryFrom = folders.program + "\\DLPortIO.DLL";
  const std::string driverFrom = folders.program + "\\DLPortIO.SYS";
  const std::string libraryTo = folders.system + "\\DLPortIO.DLL";
  const std::string driverTo = folders.drivers + "\\DLPortIO.SYS";
  const auto copyFailed = [&](const std::string& from, const std::string& to) {
    prompts.Beep();
    prompts.Error("Cannot copy " + view.Shown(from) + "\ninto " + view.Shown(to));
    view.Status(std::string());
    return false;
  };

  view.Status("\nCopying 'dlportio.dll' into " + view.Shown(folders.system) + "...");
  if (!system.Copy(libraryFrom, libraryTo)) return copyFailed(libraryFrom, libraryTo);

  view.Status("Copying 'dlportio.sys' into " + view.Shown(folders.drivers) + "...");
  // Normally there already; whether it was made is seen in the copy.
  static_cast<void>(system.MakeDirectory(folders.drivers));
  if (!system.Copy(driverFrom, driverTo)) return copyFailed(driverFrom, driverTo);

  view.Status("Installing Windows NT driver...");
  const bool installed = RegisterDriverService(system, folders.drivers);
  if (installed) {
    prompts.Information(
        "Installation complete.\n\n"
        "You need to reboot before using driver.");
  } else {
    prompts.Beep();
    prompts.Error(
        "Could not install Windows NT driver\n"
        "Make sure you are loggend in under an administrator account.");
  }
  view.Status(std::string());
  return installed;
}
