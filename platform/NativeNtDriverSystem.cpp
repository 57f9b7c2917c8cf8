#include "NativeNtDriverSystem.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsvc.h>

#include "WindowsText.h"

namespace {

SC_HANDLE Sc(NtDriverSystem::Handle handle) { return static_cast<SC_HANDLE>(handle); }

}  // namespace

bool NativeNtDriverSystem::Copy(const std::string& from, const std::string& to) {
  if (utf8_) return CopyFileW(WideText(from).c_str(), WideText(to).c_str(), FALSE) != 0;
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

bool NativeNtDriverSystem::MakeDirectory(const std::string& path) {
  if (utf8_) return CreateDirectoryW(WideText(path).c_str(), nullptr) != 0;
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool NativeNtDriverSystem::Exists(const std::string& path) {
  const DWORD attributes =
      utf8_ ? GetFileAttributesW(WideText(path).c_str()) : GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool NativeNtDriverSystem::Remove(const std::string& path) {
  if (utf8_) return DeleteFileW(WideText(path).c_str()) != 0;
  return DeleteFileA(path.c_str()) != 0;
}

NtDriverSystem::Handle NativeNtDriverSystem::OpenManager() {
  if (utf8_) return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  return OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
}

NtDriverSystem::Handle NativeNtDriverSystem::OpenExisting(Handle manager, const std::string& name) {
  if (utf8_) return OpenServiceW(Sc(manager), WideText(name).c_str(), SERVICE_QUERY_STATUS);
  return OpenServiceA(Sc(manager), name.c_str(), SERVICE_QUERY_STATUS);
}

NtDriverSystem::Handle NativeNtDriverSystem::Create(Handle manager, const ServiceSpec& service) {
  if (utf8_)
    return CreateServiceW(Sc(manager), WideText(service.name).c_str(), WideText(service.displayName).c_str(),
                          service.desiredAccess, service.serviceType, service.startType, service.errorControl,
                          WideText(service.binaryPath).c_str(), WideText(service.loadOrderGroup).c_str(), nullptr,
                          nullptr, nullptr, nullptr);
  return CreateServiceA(Sc(manager), service.name.c_str(), service.displayName.c_str(), service.desiredAccess,
                        service.serviceType, service.startType, service.errorControl, service.binaryPath.c_str(),
                        service.loadOrderGroup.c_str(), nullptr, nullptr, nullptr, nullptr);
}

bool NativeNtDriverSystem::Close(Handle handle) { return CloseServiceHandle(Sc(handle)) != 0; }

static_assert(kServiceAllAccess == SERVICE_ALL_ACCESS && kServiceKernelDriver == SERVICE_KERNEL_DRIVER &&
              kServiceAutoStart == SERVICE_AUTO_START && kServiceErrorNormal == SERVICE_ERROR_NORMAL);
