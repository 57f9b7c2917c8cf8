#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "LptFixture.h"

namespace {

// ---- the 95/98 family -----------------------------------------------------------------------

class Win9xDiscoveryTest : public LptFixture, public ::testing::Test {};

TEST_F(Win9xDiscoveryTest, OneDeviceIsTakenOnlyWhenEveryTestPasses) {
  auto with = [](auto change) {
    Device9x d;
    change(d);
    return d;
  };
  const struct Case {
    const char* what;
    Device9x device;
    std::vector<uint16_t> found;
  } cases[] = {
      {"a working LPT1", Device9x{}, {888}},
      {"a problem byte set",
       with([](Device9x& d) {
         d.problem = std::vector<uint8_t>{0, 0, 1, 0};
       }),
       {}},
      {"Problem not binary", with([](Device9x& d) { d.problemType = REG_DWORD; }), {}},
      {"no Problem", with([](Device9x& d) { d.problem.reset(); }), {}},
      {"an empty Problem", with([](Device9x& d) { d.problem = std::vector<uint8_t>{}; }), {888}},
      {"no HardWareKey", with([](Device9x& d) { d.hardwareKey.reset(); }), {}},
      {"no PortName", with([](Device9x& d) { d.portName.reset(); }), {}},
      {"COM1", with([](Device9x& d) { d.portName = "COM1"; }), {}},
      {"LPT further in", with([](Device9x& d) { d.portName = "ECP Printer Port (LPT2)"; }), {888}},
      {"lpt1", with([](Device9x& d) { d.portName = "lpt1"; }), {}},
      {"no Allocation", with([](Device9x& d) { d.allocation.reset(); }), {}},
      {"Allocation a number", with([](Device9x& d) { d.allocationType = REG_DWORD; }), {}},
      {"Allocation text", with([](Device9x& d) { d.allocationType = REG_SZ; }), {}},
      {"12 then 0, then 12 then 632",
       with([](Device9x& d) {
         d.allocation = Words({12, 0, 12, 632});
       }),
       {632}},
      {"first 12 pair wins",
       with([](Device9x& d) {
         d.allocation = Words({12, 0x3BC, 12, 0x278});
       }),
       {0x3BC}},
      {"no 12 with an address",
       with([](Device9x& d) {
         d.allocation = Words({1, 2, 3, 12, 0});
       }),
       {}},
      {"12 in the last word",
       with([](Device9x& d) {
         d.allocation = Words({1, 2, 12});
       }),
       {}},
      {"address cut off by the end",
       with([](Device9x& d) {
         d.allocation = std::vector<uint8_t>{12, 0, 0x78};
       }),
       {}},
      {"12 at an odd offset",
       with([](Device9x& d) {
         d.allocation = std::vector<uint8_t>{0, 12, 0, 0x78, 3};
       }),
       {}},
      {"empty Allocation", with([](Device9x& d) { d.allocation = std::vector<uint8_t>{}; }), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry fresh;
    AddDevice(fresh, c.device);
    LptEnvironment env = Environment(PlatformId::Win32Windows);
    env.registry = &fresh;
    TLptPort* port = Open(env);
    EXPECT_EQ(Table(*port), c.found);
    if (c.found.empty()) {
      EXPECT_FALSE(port->Active());
      EXPECT_EQ(port->ErrorText(), "Cannot find any LPT ports.");
    } else {
      EXPECT_TRUE(port->Active());
      EXPECT_EQ(port->PortNames()[0], *c.device.portName);
    }
  }
}

TEST_F(Win9xDiscoveryTest, DevicesAppearInEnumerationOrderWithTheirNames) {
  AddDevice(
      registry,
      {.name = "Serial", .hardwareKey = "Root\\*PNP0500\\0000", .portName = "COM1", .allocation = Words({12, 0x3F8})});
  AddDevice(registry,
            {.name = "B", .hardwareKey = "Root\\*PNP0400\\0001", .portName = "LPT2", .allocation = Words({12, 0x278})});
  AddDevice(registry,
            {.name = "A", .hardwareKey = "Root\\*PNP0400\\0000", .portName = "LPT1", .allocation = Words({12, 0x378})});
  // The same address twice is listed twice.
  AddDevice(registry,
            {.name = "C", .hardwareKey = "BIOS\\*PNP0400\\0000", .portName = "LPT3", .allocation = Words({12, 0x378})});
  TLptPort* port = Open(Environment(PlatformId::Win32Windows));
  ASSERT_TRUE(port->Active());
  EXPECT_EQ(Table(*port), (std::vector<uint16_t>{0x278, 0x378, 0x378}));
  EXPECT_EQ(port->PortNames()[0], "LPT2");
  EXPECT_EQ(port->PortNames()[1], "LPT1");
  EXPECT_EQ(port->PortNames()[2], "LPT3");
  EXPECT_EQ(port->BaseAddr(), 0x278);
  EXPECT_FALSE(port->RunningNT());
}

TEST_F(Win9xDiscoveryTest, Win32sUsesThe9xRoutine) {
  AddDevice(registry, Device9x{});
  TLptPort* port = Open(Environment(PlatformId::Win32s));
  EXPECT_TRUE(port->Active());
  EXPECT_EQ(Table(*port), std::vector<uint16_t>{888});
}

TEST_F(Win9xDiscoveryTest, AValueThatIsNotTextEndsDiscoveryWithItsMessage) {
  const struct {
    const char* what;
    std::function<void(MemoryRegistry&)> spoil;
    std::string message;
  } cases[] = {
      {"HardWareKey binary",
       [](MemoryRegistry& r) {
         r.SetBinary(HKEY_DYN_DATA, kEnum + "\\Bad", "HardWareKey", {1, 2});
       },
       "Invalid data type for 'HardWareKey'"},
      {"PortName a number", [](MemoryRegistry& r) { r.SetDword(HKEY_LOCAL_MACHINE, "Enum\\Hw\\Bad", "PortName", 1); },
       "Invalid data type for 'PortName'"},
      {"PortName unreadable",
       [](MemoryRegistry& r) { r.SetText(HKEY_LOCAL_MACHINE, "Enum\\Hw\\Bad", "PortName", "LPT2").unreadable = true; },
       "Failed to get data for 'PortName'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry fresh;
    AddDevice(fresh, {.name = "Good"});
    AddDevice(fresh, {.name = "Bad", .hardwareKey = "Hw\\Bad", .portName = "LPT2", .allocation = Words({12, 632})});
    AddDevice(fresh, {.name = "After", .hardwareKey = "Hw\\After", .allocation = Words({12, 0x3BC})});
    c.spoil(fresh);
    LptEnvironment env = Environment(PlatformId::Win32Windows);
    env.registry = &fresh;
    FixedDriverSource source(&driver);
    env.drivers = &source;
    TLptPort* port = Open(env);
    EXPECT_FALSE(port->Active());
    EXPECT_EQ(port->ErrorText(), c.message);
    // The port found before the error stays; nothing after it is looked at; no driver is loaded.
    EXPECT_EQ(Table(*port), std::vector<uint16_t>{888});
    EXPECT_EQ(source.LoadCount(), 0);
  }
}

// ---- the NT family --------------------------------------------------------------------------

class NtDiscoveryTest : public LptFixture, public ::testing::Test {};

TEST_F(NtDiscoveryTest, EachControllerGivesTheWordAtOffset20) {
  const struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> config;
    uint32_t type;
    std::vector<uint16_t> found;
  } cases[] = {
      {"a port at 0x378", ConfigData(0x378), REG_FULL_RESOURCE_DESCRIPTOR, {0x378}},
      {"bytes 0xBC 0x03", ConfigData(0x3BC), REG_FULL_RESOURCE_DESCRIPTOR, {0x3BC}},
      {"address 0 taken unchanged", ConfigData(0), REG_FULL_RESOURCE_DESCRIPTOR, {0}},
      {"exactly 64 bytes", ConfigData(0x278, 64), REG_FULL_RESOURCE_DESCRIPTOR, {0x278}},
      {"binary type", ConfigData(0x278), REG_BINARY, {0x278}},
      {"22 bytes", ConfigData(0x278, 22), REG_FULL_RESOURCE_DESCRIPTOR, {0x278}},
      {"21 bytes: no address", ConfigData(0x278, 21), REG_FULL_RESOURCE_DESCRIPTOR, {}},
      {"empty", std::vector<uint8_t>{}, REG_FULL_RESOURCE_DESCRIPTOR, {}},
      {"no Configuration Data", std::nullopt, REG_FULL_RESOURCE_DESCRIPTOR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry fresh;
    AddController(fresh, "0", "0", c.config, c.type);
    LptEnvironment env = Environment(PlatformId::Win32NT);
    env.registry = &fresh;
    TLptPort* port = Open(env);
    EXPECT_EQ(Table(*port), c.found);
    EXPECT_EQ(port->Active(), !c.found.empty());
    if (c.found.empty()) {
      EXPECT_EQ(port->ErrorText(), "Cannot find any LPT ports.");
    }
    EXPECT_TRUE(port->PortNames()[0].empty());
  }
}

TEST_F(NtDiscoveryTest, PortsComeInEnumerationOrderAdaptersOutermost) {
  AddController(registry, "2", "0", ConfigData(0x3BC));
  AddController(registry, "2", "1", ConfigData(0x378));
  registry.AddKey(HKEY_LOCAL_MACHINE, kAdapters + "\\1\\DiskController\\0");  // no parallel controller
  AddController(registry, "0", "1", ConfigData(0x278));
  AddController(registry, "0", "0", std::nullopt);
  AddController(registry, "0", "2", ConfigData(0x378));  // the same address on two adapters: twice
  TLptPort* port = Open(Environment(PlatformId::Win32NT));
  ASSERT_TRUE(port->Active());
  EXPECT_TRUE(port->RunningNT());
  EXPECT_EQ(Table(*port), (std::vector<uint16_t>{0x3BC, 0x378, 0x278, 0x378}));
  EXPECT_EQ(port->BaseAddr(), 0x3BC);
}

TEST_F(NtDiscoveryTest, AConfigurationDataThatCannotBeReadEndsDiscovery) {
  const struct {
    const char* what;
    std::vector<uint8_t> data;
    uint32_t type;
    bool unreadable;
    std::string message;
  } cases[] = {
      {"65 bytes", ConfigData(0x278, 65), REG_FULL_RESOURCE_DESCRIPTOR, false,
       "Invalid data type for 'Configuration Data'"},
      {"text", RegTextData("0x278"), REG_SZ, false, "Invalid data type for 'Configuration Data'"},
      {"expandable text", RegTextData("0x278"), REG_EXPAND_SZ, false, "Invalid data type for 'Configuration Data'"},
      {"a number", RegDwordData(0x278), REG_DWORD, false, "Invalid data type for 'Configuration Data'"},
      {"unreadable", ConfigData(0x278), REG_FULL_RESOURCE_DESCRIPTOR, true,
       "Failed to get data for 'Configuration Data'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry fresh;
    AddController(fresh, "0", "0", ConfigData(0x378));
    AddController(fresh, "0", "1", c.data, c.type);
    AddController(fresh, "1", "0", ConfigData(0x3BC));
    if (c.unreadable)
      fresh.AddKey(HKEY_LOCAL_MACHINE, kAdapters + "\\0\\ParallelController\\1")
          .FindValue("Configuration Data")
          ->unreadable = true;
    LptEnvironment env = Environment(PlatformId::Win32NT);
    env.registry = &fresh;
    TLptPort* port = Open(env);
    EXPECT_FALSE(port->Active());
    EXPECT_EQ(port->ErrorText(), c.message);
    EXPECT_EQ(Table(*port), std::vector<uint16_t>{0x378});
  }
}

TEST_F(NtDiscoveryTest, PlugAndPlayPortsFollowTheRegistrysOnceEachWithTheirNames) {
  const struct {
    const char* what;
    std::vector<uint16_t> registry;
    std::vector<PlugAndPlayPort> plugAndPlay;
    std::vector<uint16_t> found;
    std::vector<std::string> names;
  } cases[] = {
      {"a PCIe card alone", {}, {{"LPT3", 0xD010}}, {0xD010}, {"LPT3"}},
      {"the board's port in both, named",
       {0x378},
       {{"LPT1", 0x378}, {"LPT3", 0xD010}},
       {0x378, 0xD010},
       {"LPT1", "LPT3"}},
      {"the registry's order stays", {0x278, 0x378}, {{"LPT1", 0x378}}, {0x278, 0x378}, {"", "LPT1"}},
      {"Plug and Play without ports", {0x378}, {}, {0x378}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry fresh;
    for (size_t i = 0; i < c.registry.size(); ++i)
      AddController(fresh, "0", std::to_string(i), ConfigData(c.registry[i]));
    ScriptedPlugAndPlayPorts plugAndPlay(c.plugAndPlay);
    LptEnvironment env = Environment(PlatformId::Win32NT);
    env.registry = &fresh;
    env.plugAndPlay = &plugAndPlay;
    TLptPort* port = Open(env);
    ASSERT_TRUE(port->Active());
    EXPECT_EQ(Table(*port), c.found);
    EXPECT_EQ(std::vector<std::string>(port->PortNames().begin(), port->PortNames().begin() + port->PortCount()),
              c.names);
    EXPECT_EQ(port->BaseAddr(), c.found.front());
    // The driver takes every port, named or not, and no device: DLPortIO needs none.
    EXPECT_EQ(drivers.LastPorts().size(), c.found.size());
    EXPECT_TRUE(drivers.LastPorts().back().device.empty());
  }
}

TEST_F(NtDiscoveryTest, OnlyTheNtFamilyAsksPlugAndPlay) {
  ScriptedPlugAndPlayPorts plugAndPlay({{"LPT3", 0xD010}});
  AddDevice(registry, Device9x{});
  LptEnvironment env = Environment(PlatformId::Win32Windows);
  env.plugAndPlay = &plugAndPlay;
  EXPECT_EQ(Table(*Open(env)), std::vector<uint16_t>{0x378});
}

TEST_F(NtDiscoveryTest, PortNamesOfTheParallelKind) {
  for (const char* name : {"LPT1", "lpt3", "LPT10", "LPT123"}) EXPECT_TRUE(IsParallelPortName(name)) << name;
  for (const char* name : {"", "LPT", "COM1", "LPT1:", "LPTx", "XLPT1", "LPT1234"})
    EXPECT_FALSE(IsParallelPortName(name)) << name;
}

// ---- ports given by hand --------------------------------------------------------------------

TEST_F(NtDiscoveryTest, GivenAddressesFollowTheFoundOnesAndOpenWhenNoneWasFound) {
  const struct {
    const char* what;
    PlatformId family;
    std::vector<uint16_t> registry;
    std::vector<uint16_t> given;
    std::vector<uint16_t> table;
    int found;
  } cases[] = {
      {"nothing found", PlatformId::Win32NT, {}, {0x378}, {0x378}, 0},
      {"after the found", PlatformId::Win32NT, {0x378}, {0xD010}, {0x378, 0xD010}, 1},
      {"one found already is not added", PlatformId::Win32NT, {0x378}, {0x378}, {0x378}, 1},
      {"the 95/98 family too", PlatformId::Win32Windows, {}, {0xD010}, {0xD010}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry fresh;
    for (size_t i = 0; i < c.registry.size(); ++i)
      AddController(fresh, "0", std::to_string(i), ConfigData(c.registry[i]));
    LptEnvironment env = Environment(c.family);
    env.registry = &fresh;
    env.givenPorts = c.given;
    TLptPort* port = Open(env);
    ASSERT_TRUE(port->Active());
    EXPECT_EQ(Table(*port), c.table);
    EXPECT_EQ(port->FoundCount(), c.found);
    EXPECT_EQ(drivers.LastPorts().back().base, c.table.back());
  }
}

TEST_F(NtDiscoveryTest, LinuxAndTheSimulatedPortTakeNoGivenAddress) {
  LptEnvironment onLinux = Environment(PlatformId::Linux);
  onLinux.givenPorts = {0x378};
  TLptPort* none = Open(onLinux);
  EXPECT_FALSE(none->Active());
  EXPECT_EQ(none->PortCount(), 0);
  RecordingDriver simulated;
  LptEnvironment sim = WithSimulatedPort(Environment(PlatformId::Win32NT), simulated);
  sim.givenPorts = {0xD010};
  EXPECT_EQ(Table(*Open(sim)), std::vector<uint16_t>{kSimulatedPortAddress});
}

TEST_F(NtDiscoveryTest, AnEleventhPortIsIgnored) {
  for (int i = 0; i < 11; ++i) AddController(registry, "0", std::to_string(i), ConfigData(uint16_t(0x100 + i)));
  TLptPort* port = Open(Environment(PlatformId::Win32NT));
  ASSERT_TRUE(port->Active());
  EXPECT_EQ(port->PortCount(), 10);
  EXPECT_EQ(port->PortAddress(9), 0x109u);
  EXPECT_EQ(port->PortAddress(10), 0u);
}

TEST_F(NtDiscoveryTest, NoRegistryOrNoAdapterKeyFindsNoPort) {
  TLptPort* empty = Open(Environment(PlatformId::Win32NT));
  EXPECT_EQ(empty->ErrorText(), "Cannot find any LPT ports.");
  LptEnvironment env = Environment(PlatformId::Win32NT);
  env.registry = nullptr;
  TLptPort* none = Open(env);
  EXPECT_FALSE(none->Active());
  EXPECT_EQ(none->ErrorText(), "Cannot find any LPT ports.");
  EXPECT_EQ(drivers.LoadCount(), 0);
}

// ---- Linux ----------------------------------------------------------------------------------

class LinuxDiscoveryTest : public LptFixture, public ::testing::Test {
 protected:
  QTemporaryDir tree;

  void AddParport(const std::string& name, const std::string& baseAddr) {
    const std::filesystem::path dir = std::filesystem::path(tree.path().toStdString()) / name;
    std::filesystem::create_directories(dir);
    if (!baseAddr.empty()) std::ofstream(dir / "base-addr") << baseAddr;
  }

  // A USB printer's device, as the usblp driver names it.
  void AddUsbPrinter(const std::string& name) {
    std::filesystem::create_directories(UsbRoot());
    std::ofstream(UsbRoot() / name);
  }
  std::filesystem::path UsbRoot() { return std::filesystem::path(tree.path().toStdString()) / "usb"; }

  LptEnvironment LinuxEnvironment() {
    LptEnvironment env = Environment(PlatformId::Linux);
    env.parportRoot = tree.path().toStdString();
    env.usbPrinterRoot = UsbRoot();
    return env;
  }
};

TEST_F(LinuxDiscoveryTest, PortsComeFromTheKernelsTableInNumberOrder) {
  ASSERT_TRUE(tree.isValid());
  AddParport("parport10", "1234\t0\n");
  AddParport("parport2", "632\t1656\n");
  AddParport("parport0", "888\t1912\n");
  AddParport("default", "");  // the kernel's defaults, not a port
  std::filesystem::create_directories(std::filesystem::path(tree.path().toStdString()) / "default" / "base-addr");
  AddParport("parport3", "");            // no base-addr
  AddParport("parport4", "none\n");      // not a number
  AddParport("parport5", "65536\t0\n");  // not a port address
  AddParport("parportx", "956\t0\n");
  AddParport("parport1", "59392\t59400\n");  // a PCI card

  TLptPort* port = Open(LinuxEnvironment());
  ASSERT_TRUE(port->Active());
  EXPECT_FALSE(port->RunningNT());
  EXPECT_EQ(Table(*port), (std::vector<uint16_t>{888, 59392, 632, 1234}));
  EXPECT_EQ(port->PortNames()[0], "/dev/parport0");
  EXPECT_EQ(port->PortNames()[1], "/dev/parport1");
  EXPECT_EQ(port->PortNames()[3], "/dev/parport10");
  // The driver learns which device serves which address.
  EXPECT_EQ(drivers.LastPorts(),
            (std::vector<PortDevice>{
                {888, "/dev/parport0"}, {59392, "/dev/parport1"}, {632, "/dev/parport2"}, {1234, "/dev/parport10"}}));
}

// Neither a USB printer cable nor a USB-backed parport can read the card's answer line.
TEST_F(LinuxDiscoveryTest, UsbAdaptersAreNotOfferedButNamed) {
  ASSERT_TRUE(tree.isValid());
  AddParport("parport1", "0\t0\n");  // a parport a USB adapter emulates has no registers
  AddUsbPrinter("lp1");
  AddUsbPrinter("lp0");
  AddUsbPrinter("hiddev0");
  const std::string usb = UsbRoot().string();
  const std::vector<std::string> adapters{"/dev/parport1", usb + "/lp0", usb + "/lp1"};

  TLptPort* alone = Open(LinuxEnvironment());
  EXPECT_FALSE(alone->Active());
  EXPECT_EQ(alone->ErrorText(), "Cannot find any LPT ports.");
  EXPECT_EQ(alone->UsbAdapters(), adapters);
  EXPECT_EQ(drivers.LoadCount(), 0);

  AddParport("parport0", "888\t1912\n");
  TLptPort* beside = Open(LinuxEnvironment());
  ASSERT_TRUE(beside->Active());
  EXPECT_EQ(Table(*beside), std::vector<uint16_t>{888});
  EXPECT_EQ(drivers.LastPorts(), (std::vector<PortDevice>{{888, "/dev/parport0"}}));
  EXPECT_EQ(beside->UsbAdapters(), adapters);

  // Each open looks again.
  std::filesystem::remove_all(UsbRoot());
  std::filesystem::remove_all(std::filesystem::path(tree.path().toStdString()) / "parport1");
  beside->SetActive(false);
  beside->SetActive(true);
  EXPECT_TRUE(beside->UsbAdapters().empty());
}

TEST_F(LinuxDiscoveryTest, NoTableOrAnEmptyOneFindsNoPortAndElevenAreTen) {
  ASSERT_TRUE(tree.isValid());
  TLptPort* empty = Open(LinuxEnvironment());
  EXPECT_EQ(empty->ErrorText(), "Cannot find any LPT ports.");
  TLptPort* missing = Open(Environment(PlatformId::Linux));  // a root that does not exist
  EXPECT_EQ(missing->ErrorText(), "Cannot find any LPT ports.");

  for (int i = 0; i < 11; ++i) AddParport("parport" + std::to_string(i), std::to_string(0x200 + 8 * i));
  TLptPort* full = Open(LinuxEnvironment());
  EXPECT_EQ(full->PortCount(), 10);
  EXPECT_EQ(full->PortNames()[9], "/dev/parport9");
}

}  // namespace
