#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "NtDriverSystem.h"

// Test double: a small Windows machine of files, folders and services that records every call
// in order. Paths and service names compare without regard to letter case, as Windows's do.
class RecordingNtDriverSystem final : public NtDriverSystem {
 public:
  bool Copy(const std::string& from, const std::string& to) override;
  bool MakeDirectory(const std::string& path) override;
  bool Exists(const std::string& path) override;
  bool Remove(const std::string& path) override;
  Handle OpenManager() override;
  Handle OpenExisting(Handle manager, const std::string& name) override;
  Handle Create(Handle manager, const ServiceSpec& service) override;
  bool Close(Handle handle) override;

  // The machine. A copy needs its source file and the target's folder; it fails into a
  // read-only folder (no write right). A new folder needs its parent.
  void AddFile(const std::string& path);
  void RemoveFile(const std::string& path);
  void AddDirectory(const std::string& path);
  void DropDirectory(const std::string& path);
  bool HasFile(const std::string& path) const;
  bool HasDirectory(const std::string& path) const;
  std::set<std::string> readOnlyDirectories;  // lower case
  // Without administrator rights the service manager does not open with all access.
  bool administrator = true;
  // The manager opens, but creating a service is refused.
  bool createRefused = false;
  // Registered services by lower-case name.
  std::map<std::string, ServiceSpec> services;

  // Every call in order, as "Copy <from> > <to>", "MakeDirectory <path>", "Exists <path>",
  // "Remove <path>", "OpenManager",
  // "OpenExisting <name>", "Create <name>", "Close manager", "Close service".
  std::vector<std::string> calls;
  // Sees every call before it is carried out (a test looks at the window meanwhile).
  std::function<void(const std::string&)> onCall;
  // Handles given out and not yet closed.
  size_t OpenHandles() const { return handles_.size(); }

 private:
  void Record(const std::string& call);
  Handle NewHandle(bool manager);

  std::set<std::string> files_;
  std::set<std::string> directories_;
  std::map<Handle, bool> handles_;  // the handle, and whether it is the manager's
  uintptr_t next_ = 0x100;
};
