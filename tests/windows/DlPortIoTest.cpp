#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The record's lines for these registers, in order, as "W 0378=A5".
std::vector<std::string> AccessesOf(const char* library, const std::vector<std::string>& ports) {
  const HMODULE module = GetModuleHandleA(library);
  if (!module) return {};
  const auto accesses =
      reinterpret_cast<int (*)(char*, int)>(reinterpret_cast<void*>(GetProcAddress(module, "StandInAccesses")));
  std::vector<char> text(1 << 16);
  accesses(text.data(), int(text.size()));
  std::vector<std::string> lines;
  std::istringstream in(text.data());
  for (std::string line; std::getline(in, line);)
    if (std::find(ports.begin(), ports.end(), line.substr(2, 4)) != ports.end()) lines.push_back(line);
  return lines;
}

std::string LoadError(DlPortIoSource&& source) {
  try {
    static_cast<void>(source.Load({{0x378, ""}}));
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(loaded)";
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
  // The claim's look for an extended control register aside (0x37A, 0x77A).
  EXPECT_EQ(AccessesOf("DLPortIO.dll", {"0378", "027A", "03BD", "0278"}),
            (std::vector<std::string>{"W 0378=07", "W 027A=04", "R 03BD=00", "W 0378=00", "W 0278=00"}));
  FreeLibrary(held);
}

// Each library tried is named with why it was not taken; none is kept loaded.
TEST(DlPortIo, WhenNoLibraryCanBeUsedEachOneTriedIsNamedWithItsReason) {
  // What a 32-bit DLPortIO.dll is to a 64-bit program: a file the system cannot load.
  { std::ofstream(ProgramFolder() + "\\NotALibrary.dll") << "MZ, but nothing after it"; }
  const std::string message =
      LoadError(DlPortIoSource({{"NoSuchPortIO.dll"}, {"PortIoWithoutWrite.dll"}, {"NotALibrary.dll"}}));
  // The stand-in InpOut with its driver not opened: a first run that was not an administrator's.
  SetEnvironmentVariableA("TAMRICK_STAND_IN_INPOUT_CLOSED", "1");
  const std::string closed = LoadError(DlPortIoSource({{"inpoutx64.dll", true}}));
  SetEnvironmentVariableA("TAMRICK_STAND_IN_INPOUT_CLOSED", nullptr);

  EXPECT_EQ(message.substr(0, message.find("\nOn 64-bit")),
            "No port driver library could be used:\n"
            "- NoSuchPortIO.dll: not found\n"
            "- PortIoWithoutWrite.dll: it has no DlPortWritePortUchar entry (InpOut has it from version 1.0.0.7)\n"
            "- NotALibrary.dll: not a 64-bit library (this program is 64-bit)");
  EXPECT_EQ(closed.substr(0, closed.find("\nOn 64-bit")),
            "No port driver library could be used:\n"
            "- inpoutx64.dll: it is there, but its driver could not be opened: access refused");
  EXPECT_NE(closed.find("inpoutx64.dll beside this program and run it once as administrator"), std::string::npos)
      << closed;
  for (const char* library : {"PortIoWithoutWrite.dll", "NotALibrary.dll", "inpoutx64.dll"})
    EXPECT_EQ(GetModuleHandleA(library), nullptr) << library;
}

// InpOut, after DLPortIO: its entries take the port as 16 bits.
TEST(DlPortIo, InpOutIsTakenWhenDlPortIoIsMissingAndSaysSo) {
  std::vector<DlPortIoSource::Library> libraries = DlPortIoSource::DefaultLibraries();
  ASSERT_EQ(libraries.size(), 2u);
  EXPECT_EQ(libraries[0].name, "DLPortIO.dll");
  EXPECT_EQ(libraries[1].name, "inpoutx64.dll");
  EXPECT_TRUE(libraries[1].inpOut);
  libraries[0].name = "NoSuchPortIO.dll";
  DlPortIoSource source(libraries);
  std::unique_ptr<PortDriver> driver = source.Load({{0x378, ""}});
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(source.InUse(), ProgramFolder() + "\\inpoutx64.dll");
  EXPECT_EQ(GetModuleHandleA("DLPortIO.dll"), nullptr);
  driver->WritePort(0x378, 0x5A);
  EXPECT_EQ(driver->ReadPort(0x378), 0x5A);
  EXPECT_EQ(AccessesOf("inpoutx64.dll", {"0378"}), (std::vector<std::string>{"W 0378=5A", "R 0378=5A"}));
  driver.reset();
  EXPECT_EQ(GetModuleHandleA("inpoutx64.dll"), nullptr);
}

// An extended control register found as parport_pc's parport_ECR_present finds it: PS/2 mode (001)
// while claimed, the mode found back at release; a port with none, or with its control register
// seen again at base + 0x402, has nothing written there and its control register as it was.
TEST(DlPortIo, AnEcpPortIsInPs2ModeWhileClaimedAndGetsItsModeBackAtRelease) {
  struct Case {
    const char* name;
    int kind;  // the stand-in's: 0 none, 1 an ECP port's, 2 the control register again
    UCHAR ecr, control;
    UCHAR claimedEcr, releasedEcr, claimedControl;
  };
  const Case cases[] = {
      // ECP mode (011), the FIFO empty bit reading 1; PS/2 mode wants the direction bit (5) clear.
      {"ECP port", 1, 0x60, 0x24, 0x35, 0x61, 0x04},
      {"no ECR", 0, 0x00, 0x04, 0x00, 0x00, 0x04},
      {"control register seen again", 2, 0x00, 0x04, 0x04, 0x04, 0x04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HMODULE held = LoadLibraryA("DLPortIO.dll");
    ASSERT_NE(held, nullptr);
    const auto setRegister = StandInEntry<void (*)(ULONG, UCHAR)>("StandInSetRegister");
    const auto reg = StandInEntry<UCHAR (*)(ULONG)>("StandInRegister");
    StandInEntry<void (*)(ULONG, int)>("StandInEcr")(0x77A, c.kind);
    if (c.kind != 2) setRegister(0x77A, c.ecr);
    setRegister(0x37A, c.control);
    {
      std::unique_ptr<PortDriver> driver = DlPortIoSource().Load({{0x378, ""}});
      ASSERT_NE(driver, nullptr);
      driver->Claim(0x378);
      EXPECT_EQ(reg(0x77A), c.claimedEcr);
      EXPECT_EQ(reg(0x37A), c.claimedControl);
      driver->WritePort(0x378, 0x07);
      driver->Release();
      EXPECT_EQ(reg(0x77A), c.releasedEcr);
      // The next command's claim sets it again; the driver's end puts it back.
      driver->Claim(0x378);
      EXPECT_EQ(reg(0x77A), c.claimedEcr);
    }
    EXPECT_EQ(reg(0x77A), c.releasedEcr);
    const std::vector<std::string> ecrWrites = AccessesOf("DLPortIO.dll", {"077A"});
    const bool written =
        std::any_of(ecrWrites.begin(), ecrWrites.end(), [](const std::string& a) { return a[0] == 'W'; });
    EXPECT_EQ(written, c.kind == 1);
    FreeLibrary(held);
  }
}

// Nothing restores the data register before us either: the port component writes 0 to every port it
// found as it opens, and the library's end writes it again.
TEST(DlPortIo, OpeningThePortComponentClearsEachPortsDataRegister) {
  const HMODULE held = LoadLibraryA("DLPortIO.dll");
  ASSERT_NE(held, nullptr);
  StandInEntry<void (*)(ULONG, UCHAR)>("StandInSetRegister")(0x378, 0x04);
  // The first port in ECP mode: its 0 goes to the lines in PS/2 mode, then the mode goes back.
  StandInEntry<void (*)(ULONG, int)>("StandInEcr")(0x77A, 1);
  StandInEntry<void (*)(ULONG, UCHAR)>("StandInSetRegister")(0x77A, 0x60);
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
    std::vector<std::string> writes;
    for (const std::string& access : AccessesOf("DLPortIO.dll", {"0378", "077A"}))
      if (access[0] == 'W') writes.push_back(access);
    EXPECT_EQ(writes, (std::vector<std::string>{"W 077A=34", "W 0378=00", "W 077A=61"}));
    EXPECT_EQ(AccessesOf("DLPortIO.dll", {"0278"}), std::vector<std::string>{"W 0278=00"});
  }
  FreeLibrary(held);
}

}  // namespace
