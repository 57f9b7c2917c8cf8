#pragma once
#include <filesystem>

#include "MemoryRegistry.h"

// The registry of a system without one (Linux): held in memory, kept in one JSON file that
// holds every key and value with its registry type, so a value reads back exactly as written,
// wrong type included. Every change is saved at once; a change that cannot be saved fails and
// is undone, as a registry write that is not permitted does.
class FileRegistry final : public MemoryRegistry {
 public:
  // Loads the file. A missing file is an empty registry. A file that cannot be read or is not such a
  // registry is put aside under "<name>.corrupt-<UTC time>" before anything is saved over it, and the
  // registry starts empty; TakeOpenProblem tells the user. When it cannot even be put aside, nothing is
  // saved over it: every change fails.
  explicit FileRegistry(std::filesystem::path file);

  // $XDG_CONFIG_HOME/tamrick/registry.json, or ~/.config/tamrick/registry.json without it.
  static std::filesystem::path DefaultPath();

  const std::filesystem::path& Path() const { return file_; }

  std::string TakeOpenProblem() override;
  std::string ChangeFailure() const override { return changeFailure_; }

 protected:
  bool Commit() override;

 private:
  // Empty when the file was loaded or is missing; otherwise why it cannot be used.
  std::string Load();
  void PutAside(const std::string& reason);
  bool Fail(const std::string& reason);

  std::filesystem::path file_;
  std::string openProblem_;
  std::string changeFailure_;
  bool keepFile_ = false;  // a damaged file that could not be put aside, kept from being overwritten
};
