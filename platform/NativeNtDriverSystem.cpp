#include "NativeNtDriverSystem.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsvc.h>

namespace {

SC_HANDLE Sc(NtDriverSystem::Handle handle) { return static_cast<SC_HANDLE>(handle); }

}  // namespace

bool NativeNtDriverSystem::Copy(const std::string& from, const std::string& to) {
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

bool NativeNtDriverSystem::MakeDirectory(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

NtDriverSystem::Handle NativeNtDriverSystem::OpenManager() {
  return OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
}

NtDriverSystem::Handle NativeNtDriverSystem::OpenExisting(Handle manager, const std::string& name) {
  return OpenServiceA(Sc(manager), name.c_str(), SERVICE_QUERY_STATUS);
}

NtDriverSystem::Handle NativeNtDriverSystem::Create(Handle manager, const ServiceSpec& service) {
  return CreateServiceA(Sc(manager), service.name.c_str(), service.displayName.c_str(), service.desiredAccess,
                        service.serviceType, service.startType, service.errorControl, service.binaryPath.c_str(),
                        service.loadOrderGroup.c_str(), nullptr, nullptr, nullptr, nullptr);
}

bool NativeNtDriverSystem::Close(Handle handle) { return CloseServiceHandle(Sc(handle)) != 0; }

static_assert(kServiceAllAccess == SERVICE_ALL_ACCESS && kServiceKernelDriver == SERVICE_KERNEL_DRIVER &&
              kServiceAutoStart == SERVICE_AUTO_START && kServiceErrorNormal == SERVICE_ERROR_NORMAL);
