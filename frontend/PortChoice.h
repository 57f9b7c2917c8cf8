#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The port list of a window and what follows from its selection, without a window toolkit.
namespace frontend {

// A parallel port's entry in the list: its base address, "0x0378". A USB adapter's entry is the
// engine's text for it.
std::string PortEntryText(uint16_t address);

// The entry of exactly this text; nothing when the list has none (a port taken out, a text written
// by hand), and the selection stays as it is.
std::optional<int> EntryIndex(const std::vector<std::string>& entries, const std::string& text);

// The status bar's line once a port is selected: where the card is looked for, and for a parallel
// port which of the Windows libraries drives it, by its file's name. Empty when there is no caption.
std::string PortStatusText(const std::string& caption, const std::string& driverLibrary, bool usbEntry);

// A base address typed by the user, in hexadecimal with or without "0x", around blanks.
struct TypedPort {
  std::optional<uint16_t> address;
  std::string entry;  // its entry in the list, when there is an address
  std::string error;  // why it is refused, for the box
};
TypedPort ParseTypedPort(const std::string& typed);

// What the window enables, idle or busy. What start-up disabled for want of a port stays so.
struct ControlStates {
  bool page, menus, fileTexts, lists, clearFiles, lockbits;
  bool program, erase;
};
ControlStates ControlsFor(bool idle, bool portOpen);

}  // namespace frontend
