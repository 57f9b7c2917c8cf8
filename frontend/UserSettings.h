#pragma once
#include <optional>
#include <string>
#include <vector>

#include "RegistryStore.h"

// What a window keeps from run to run, in the registry. Kept under HKEY_CURRENT_USER, which a
// standard user may write. An earlier version kept them under HKEY_LOCAL_MACHINE: such a value is
// still read while the user's key has none of that name. Texts are the registry's 8-bit bytes.
namespace settings {

inline constexpr char kKey[] = "Software\\Tamrick";

inline constexpr char kDataDir[] = "DataDir";
inline constexpr char kPort[] = "Port";
inline constexpr char kProcessor[] = "Processor";
inline constexpr char kEeprom[] = "EepromType";
inline constexpr char kLockbits[] = "Lockbits";
inline constexpr char kGivenPorts[] = "GivenPorts";
inline constexpr char kVerify[] = "VerifyAfterProgramming";
inline constexpr char kFast[] = "FastProgramming";
inline constexpr char kSlow[] = "DatasheetTiming";

// Files loaded into each memory (flash, internal EEPROM, external EEPROM), the latest first.
inline constexpr int kRecentFiles = 5;
// The value holding a memory's `index`th recent file (from 0): "RecentFlash1" and on.
std::string RecentValueName(int slot, int index);

// The data directory before the user chooses one: the current folder.
inline constexpr char kDefaultDataDir[] = ".\\";

// A file just loaded goes first in its memory's list, once, and the oldest beyond kRecentFiles
// goes. Names are compared as the system does: ignoring ASCII case on Windows.
void AddRecentFile(std::vector<std::string>& files, const std::string& file);

// A failure's text for the user: empty when the operation went through.
using Failure = std::string;

// The window's settings in one store; a null store is one in which no key opens.
class UserSettings {
 public:
  explicit UserSettings(RegistryStore* store) : store_(store) {}

  // The stored text, HKEY_CURRENT_USER first; nothing when neither root has the value, or the
  // store is null. A value that cannot be read gives nothing and sets `failure`.
  std::optional<std::string> Read(const std::string& name, Failure& failure) const;
  // Writes `value` to the user's key, created when missing.
  Failure Write(const std::string& name, const std::string& value);
  // Writes only a change, so that a store that cannot be written is no bother while nothing
  // changes; an empty text is as good as no value. Nothing at all with a null store.
  Failure Remember(const std::string& name, const std::string& value);

  // A switch: a stored "1" is on and any other stored text (one written by hand, say) is off;
  // with nothing stored, or a value that cannot be read, it keeps its default.
  bool ReadSwitch(const std::string& name, bool byDefault, Failure& failure) const;
  Failure WriteSwitch(const std::string& name, bool on) { return Write(name, on ? "1" : "0"); }

  // The Lockbits tick as stored: nothing unless "1" or "0".
  std::optional<bool> ReadLockbits(Failure& failure) const;

  // The data directory, the default when none is stored or it cannot be read.
  std::string ReadDataDir(Failure& failure) const;

  // A memory's recent files: empty entries and repeats left out, at most kRecentFiles.
  std::vector<std::string> ReadRecentFiles(int slot, Failure& failure) const;
  // Every one of the memory's values: the list's files, then empty ones for the rest. The first
  // failure is returned.
  Failure RememberRecentFiles(int slot, const std::vector<std::string>& files);

 private:
  // The store's own account of a failed change on a new line: it names the file and the reason,
  // which the registry layer's text does not.
  Failure WithChangeFailure(const std::string& message) const;

  RegistryStore* store_;
};

}  // namespace settings
