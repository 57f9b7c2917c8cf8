#pragma once
#include "NtDriverSystem.h"

// Windows: the system's own file copy, directory creation and service control manager. The
// window's paths are ANSI, as its Part has them (the A calls); the command line's are UTF-8 and
// go to the wide calls, so a folder outside the ANSI code page works.
class NativeNtDriverSystem final : public NtDriverSystem {
 public:
  enum class Paths { Ansi, Utf8 };
  explicit NativeNtDriverSystem(Paths paths = Paths::Ansi) : utf8_(paths == Paths::Utf8) {}

  bool Copy(const std::string& from, const std::string& to) override;
  bool MakeDirectory(const std::string& path) override;
  bool Exists(const std::string& path) override;
  bool Remove(const std::string& path) override;
  Handle OpenManager() override;
  Handle OpenExisting(Handle manager, const std::string& name) override;
  Handle Create(Handle manager, const ServiceSpec& service) override;
  bool Close(Handle handle) override;

 private:
  bool utf8_;
};
