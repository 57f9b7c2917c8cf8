#include "PortChoice.h"

#include <gtest/gtest.h>

using namespace frontend;

TEST(PortChoice, EntriesAreFourUpperCaseHexDigitsAndAreFoundByTheirExactText) {
  EXPECT_EQ(PortEntryText(0x378), "0x0378");
  EXPECT_EQ(PortEntryText(0xd010), "0xD010");
  const std::vector<std::string> entries = {"0x0378", "0xD010", "FT232R A50285BI"};
  EXPECT_EQ(EntryIndex(entries, "0xD010"), 1);
  EXPECT_EQ(EntryIndex(entries, "FT232R A50285BI"), 2);
  // A text written by hand in another case, or a port taken out, selects nothing.
  EXPECT_EQ(EntryIndex(entries, "0xd010"), std::nullopt);
  EXPECT_EQ(EntryIndex(entries, "0x0278"), std::nullopt);
  EXPECT_EQ(EntryIndex({}, ""), std::nullopt);
}

TEST(PortChoice, TheStatusLineNamesThePortAndTheLibraryDrivingAParallelOne) {
  struct Case {
    std::string caption, library;
    bool usb;
    std::string expected;
  };
  const Case cases[] = {
      {"0x0378 (LPT1)", "", false, "Port: 0x0378 (LPT1)"},
      {"0x0378 (LPT1)", "C:\\Program Files\\Tamrick\\inpoutx64.dll", false, "Port: 0x0378 (LPT1) (inpoutx64.dll)"},
      {"0x0378 (LPT1)", "/usr/lib/dlportio.so", false, "Port: 0x0378 (LPT1) (dlportio.so)"},
      {"0x0378 (LPT1)", "DLPortIO.dll", false, "Port: 0x0378 (LPT1) (DLPortIO.dll)"},
      {"FT232R A50285BI", "DLPortIO.dll", true, "Port: FT232R A50285BI"},
      {"", "DLPortIO.dll", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption + " " + c.library);
    EXPECT_EQ(PortStatusText(c.caption, c.library, c.usb), c.expected);
  }
}

TEST(PortChoice, ATypedAddressIsHexadecimalFrom0x100) {
  struct Case {
    const char* typed;
    std::optional<uint16_t> address;
    const char* entry;
    const char* error;
  };
  const Case cases[] = {
      {"0xD010", 0xd010, "0xD010", ""},
      {"  d010\t", 0xd010, "0xD010", ""},
      {"0Xe000", 0xe000, "0xE000", ""},
      {"100", 0x100, "0x0100", ""},
      {"ff", std::nullopt, "", "No parallel port has its base address below 0x100: 0xff"},
      {" zz ", std::nullopt, "", "Not a port address: zz\nGive the base address in hexadecimal, such as 0xD010."},
      {"", std::nullopt, "", "Not a port address: \nGive the base address in hexadecimal, such as 0xD010."},
      {"0x10000", std::nullopt, "",
       "Not a port address: 0x10000\nGive the base address in hexadecimal, such as 0xD010."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const TypedPort typed = ParseTypedPort(c.typed);
    EXPECT_EQ(typed.address, c.address);
    EXPECT_EQ(typed.entry, c.entry);
    EXPECT_EQ(typed.error, c.error);
  }
}

// Program and Erase need the port as well as an idle window; the rest follows the busy state alone.
TEST(PortChoice, ControlsAreOffWhileBusyAndTheCardButtonsWithoutAPort) {
  for (const bool portOpen : {false, true}) {
    SCOPED_TRACE(portOpen);
    const ControlStates busy = ControlsFor(false, portOpen);
    for (const bool on :
         {busy.page, busy.menus, busy.fileTexts, busy.lists, busy.clearFiles, busy.lockbits, busy.program, busy.erase})
      EXPECT_FALSE(on);
    const ControlStates idle = ControlsFor(true, portOpen);
    for (const bool on : {idle.page, idle.menus, idle.fileTexts, idle.lists, idle.clearFiles, idle.lockbits})
      EXPECT_TRUE(on);
    EXPECT_EQ(idle.program, portOpen);
    EXPECT_EQ(idle.erase, portOpen);
  }
}
