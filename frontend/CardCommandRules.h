#pragma once

// What the card commands of a window ask and say before the engine runs them.
namespace frontend {

// Reaching the external EEPROM goes through the loader, which takes the controller's flash.
inline constexpr char kEraseQuestion[] = "Reading the external EEPROM erases the controller's flash and EEPROM. Go on?";
inline constexpr char kNothingToVerify[] = "Nothing to do...";
// The save dialog's filter of Read card. What a read saves follows the name's ending: raw binary
// for ".bin", Intel HEX otherwise.
inline constexpr char kReadFilter[] = "Hex files|*.hex|Raw binary|*.bin|All files|*.*";
// The names the save dialog proposes, by memory: flash, internal EEPROM, external EEPROM.
inline constexpr const char* kReadProposals[] = {"flash.hex", "inteeprom.hex", "exteeprom.hex"};

// Verify card from which memories hold an image: nothing to compare is said, an external EEPROM
// image asks first, since reading it back erases the controller.
enum class VerifyStep { kNothingToDo, kConfirmErase, kVerify };
VerifyStep VerifyStepFor(bool flashLoaded, bool intLoaded, bool extLoaded);

}  // namespace frontend
