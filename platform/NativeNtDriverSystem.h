#pragma once
#include "NtDriverSystem.h"

// Windows: the system's own file copy, directory creation and service control manager.
class NativeNtDriverSystem final : public NtDriverSystem {
 public:
  bool Copy(const std::string& from, const std::string& to) override;
  bool MakeDirectory(const std::string& path) override;
  Handle OpenManager() override;
  Handle OpenExisting(Handle manager, const std::string& name) override;
  Handle Create(Handle manager, const ServiceSpec& service) override;
  bool Close(Handle handle) override;
};
