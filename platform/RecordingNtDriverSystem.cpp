#include "RecordingNtDriverSystem.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::string ParentOf(const std::string& path) {
  const size_t separator = path.find_last_of('\\');
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

void RecordingNtDriverSystem::AddFile(const std::string& path) { files_.insert(Lower(path)); }

void RecordingNtDriverSystem::RemoveFile(const std::string& path) { files_.erase(Lower(path)); }

void RecordingNtDriverSystem::AddDirectory(const std::string& path) { directories_.insert(Lower(path)); }

void RecordingNtDriverSystem::DropDirectory(const std::string& path) { directories_.erase(Lower(path)); }

bool RecordingNtDriverSystem::HasFile(const std::string& path) const { return files_.count(Lower(path)) != 0; }

bool RecordingNtDriverSystem::HasDirectory(const std::string& path) const {
  return directories_.count(Lower(path)) != 0;
}

void RecordingNtDriverSystem::Record(const std::string& call) {
  if (onCall) onCall(call);
  calls.push_back(call);
}

NtDriverSystem::Handle RecordingNtDriverSystem::NewHandle(bool manager) {
  const Handle handle = reinterpret_cast<Handle>(next_++);
  handles_[handle] = manager;
  return handle;
}

bool RecordingNtDriverSystem::Copy(const std::string& from, const std::string& to) {
  Record("Copy " + from + " > " + to);
  const std::string folder = Lower(ParentOf(to));
  if (!HasFile(from) || !HasDirectory(folder) || readOnlyDirectories.count(folder) != 0) return false;
  files_.insert(Lower(to));
  return true;
}

bool RecordingNtDriverSystem::MakeDirectory(const std::string& path) {
  Record("MakeDirectory " + path);
  if (HasDirectory(path) || HasFile(path) || !HasDirectory(ParentOf(path))) return false;
  AddDirectory(path);
  return true;
}

bool RecordingNtDriverSystem::Exists(const std::string& path) {
  Record("Exists " + path);
  return HasFile(path);
}

bool RecordingNtDriverSystem::Remove(const std::string& path) {
  Record("Remove " + path);
  const std::string folder = Lower(ParentOf(path));
  if (!HasFile(path) || readOnlyDirectories.count(folder) != 0) return false;
  RemoveFile(path);
  return true;
}

NtDriverSystem::Handle RecordingNtDriverSystem::OpenManager() {
  Record("OpenManager");
  return administrator ? NewHandle(true) : nullptr;
}

NtDriverSystem::Handle RecordingNtDriverSystem::OpenExisting(Handle manager, const std::string& name) {
  Record("OpenExisting " + name);
  if (handles_.count(manager) == 0 || !handles_[manager] || services.count(Lower(name)) == 0) return nullptr;
  return NewHandle(false);
}

NtDriverSystem::Handle RecordingNtDriverSystem::Create(Handle manager, const ServiceSpec& service) {
  Record("Create " + service.name);
  if (handles_.count(manager) == 0 || !handles_[manager] || createRefused || services.count(Lower(service.name)) != 0)
    return nullptr;
  services[Lower(service.name)] = service;
  return NewHandle(false);
}

bool RecordingNtDriverSystem::Close(Handle handle) {
  const auto it = handles_.find(handle);
  Record(it == handles_.end() ? "Close unknown" : it->second ? "Close manager" : "Close service");
  if (it == handles_.end()) return false;
  handles_.erase(it);
  return true;
}
