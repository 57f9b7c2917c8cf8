#include "PortChoice.h"

#include <algorithm>
#include <cstdio>

#include "PortAddress.h"

namespace frontend {

namespace {

std::string Trimmed(const std::string& text) {
  const char* const blanks = " \t\n\r\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool HasHexPrefix(const std::string& text) { return text.size() >= 2 && text[0] == '0' && (text[1] | 0x20) == 'x'; }

}  // namespace

std::string PortEntryText(uint16_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", unsigned(address));
  return text;
}

std::optional<int> EntryIndex(const std::vector<std::string>& entries, const std::string& text) {
  const auto found = std::find(entries.begin(), entries.end(), text);
  if (found == entries.end()) return std::nullopt;
  return int(found - entries.begin());
}

std::string PortStatusText(const std::string& caption, const std::string& driverLibrary, bool usbEntry) {
  if (caption.empty()) return {};
  std::string text = "Port: " + caption;
  if (!driverLibrary.empty() && !usbEntry)
    text += " (" + driverLibrary.substr(driverLibrary.find_last_of("\\/") + 1) + ")";
  return text;
}

TypedPort ParseTypedPort(const std::string& typed) {
  const std::string trimmed = Trimmed(typed);
  const std::string text = HasHexPrefix(trimmed) ? trimmed : "0x" + trimmed;
  TypedPort result;
  const std::optional<uint16_t> address = ParsePortAddress(text);
  if (!address) {
    result.error = "Not a port address: " + trimmed + "\nGive the base address in hexadecimal, such as 0xD010.";
  } else if (*address < kLowestPortAddress) {
    result.error = "No parallel port has its base address below 0x100: " + text;
  } else {
    result.address = address;
    result.entry = PortEntryText(*address);
  }
  return result;
}

ControlStates ControlsFor(bool idle, bool portOpen) {
  return {.page = idle,
          .menus = idle,
          .fileTexts = idle,
          .lists = idle,
          .clearFiles = idle,
          .lockbits = idle,
          .program = idle && portOpen,
          .erase = idle && portOpen};
}

}  // namespace frontend
