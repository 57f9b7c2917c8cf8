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
