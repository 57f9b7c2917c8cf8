#include <gtest/gtest.h>

#include <windows.h>

#include "DlPortIoDriver.h"
#include "MemoryRegistry.h"
#include "TLpt.h"
#include "WindowsRegistry.h"

namespace {

template <typename Entry>
Entry StandInEntry(const char* name) {
  const HMODULE library = GetModuleHandleA("DLPortIO.dll");
  return library ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, name))) : nullptr;
}

std::string LoadedFrom(const char* library) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(GetModuleHandleA(library), path, MAX_PATH);
  const std::string file(path, length);
  return file.substr(0, file.find_last_of('\\'));
}

TEST(DlPortIo, TheLibraryBesideTheProgramIsBoundAndReleasedOnClose) {
  ASSERT_EQ(GetModuleHandleA("DLPortIO.dll"), nullptr);
  DlPortIoSource source;
  std::unique_ptr<PortDriver> driver = source.Load({{0x378, ""}});
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(LoadedFrom("DLPortIO.dll"), ProgramFolder());

  const auto setRegister = StandInEntry<void (*)(ULONG, UCHAR)>("StandInSetRegister");
  const auto accesses = StandInEntry<int (*)(char*, int)>("StandInAccesses");
  ASSERT_TRUE(setRegister && accesses);
  setRegister(0x379, 0x40);  // ACK high

  driver->WritePort(0x378, 0xA5);
  EXPECT_EQ(driver->ReadPort(0x379), 0x40);
  EXPECT_EQ(driver->ReadPort(0x378), 0xA5);
  driver->WritePort(0x378, 0x00);
  char text[256];
  accesses(text, sizeof text);
  EXPECT_STREQ(text, "W 0378=A5\nR 0379=40\nR 0378=A5\nW 0378=00\n");

  driver.reset();
  EXPECT_EQ(GetModuleHandleA("DLPortIO.dll"), nullptr);
}

// The card's supply lines are data bits, and nothing restores the data register after us.
TEST(DlPortIo, EachPortWrittenToGetsZeroInItsDataRegisterBeforeTheLibraryGoes) {
  // A hold of our own keeps the stand-in, and its record, past the driver's end.
  const HMODULE held = LoadLibraryA("DLPortIO.dll");
  ASSERT_NE(held, nullptr);
  {
    std::unique_ptr<PortDriver> driver = DlPortIoSource().Load({{0x378, ""}, {0x278, ""}, {0x3BC, ""}});
    ASSERT_NE(driver, nullptr);
    driver->WritePort(0x378, 0x07);
    driver->WritePort(0x27A, 0x04);  // the second port's control register
    driver->ReadPort(0x3BD);         // the third port is only read
    driver->Claim(0x378);            // nothing to claim
    driver->Release();
  }
  char text[256];
  StandInEntry<int (*)(char*, int)>("StandInAccesses")(text, sizeof text);
  EXPECT_STREQ(text, "W 0378=07\nW 027A=04\nR 03BD=00\nW 0378=00\nW 0278=00\n");
  FreeLibrary(held);
}

TEST(DlPortIo, AMissingLibraryOrOneWithoutAnEntryGivesNoDriver) {
  EXPECT_EQ(DlPortIoSource("NoSuchPortIO.dll").Load({{0x378, ""}}), nullptr);
  // It has the read entry but no write entry; it is not kept loaded.
  EXPECT_EQ(DlPortIoSource("PortIoWithoutWrite.dll").Load({{0x378, ""}}), nullptr);
  EXPECT_EQ(GetModuleHandleA("PortIoWithoutWrite.dll"), nullptr);
}

// Nothing restores the data register before us either: the port component writes 0 to every port it
// found as it opens, and the library's end writes it again.
TEST(DlPortIo, OpeningThePortComponentClearsEachPortsDataRegister) {
  const HMODULE held = LoadLibraryA("DLPortIO.dll");
  ASSERT_NE(held, nullptr);
  StandInEntry<void (*)(ULONG, UCHAR)>("StandInSetRegister")(0x378, 0x04);
  MemoryRegistry registry;
  for (const auto& [controller, address] : {std::pair{"0", 0x378}, std::pair{"1", 0x278}}) {
    const std::string key = kMultifunctionAdapters + "\\0\\ParallelController\\" + controller;
    registry.AddKey(HKEY_LOCAL_MACHINE, key);
    registry.SetText(HKEY_LOCAL_MACHINE, key, "Identifier", "PARALLEL1");
    registry.Set(HKEY_LOCAL_MACHINE, key, "Configuration Data", REG_FULL_RESOURCE_DESCRIPTOR,
                 ConfigData(uint16_t(address)));
  }
  DlPortIoSource source;
  LptEnvironment env;
  env.family.platformId = PlatformId::Win32NT;
  env.registry = &registry;
  env.drivers = &source;
  {
    TLptPort port(env);
    port.SetActive(true);
    ASSERT_TRUE(port.Active()) << port.ErrorText();
    char text[256];
    StandInEntry<int (*)(char*, int)>("StandInAccesses")(text, sizeof text);
    EXPECT_STREQ(text, "W 0378=00\nW 0278=00\n");
  }
  FreeLibrary(held);
}

}  // namespace
