// Plug and Play's port discovery on the system's calls: against the stand-in setupapi.dll's
// scripted devices (wine has no parallel ports), and on wine's own library.
#include <gtest/gtest.h>

#include <windows.h>

#include "MemoryRegistry.h"
#include "NativePlugAndPlay.h"
#include "TLpt.h"

namespace {

constexpr const char* kStandIn = "StandInSetupApi.dll";
constexpr const char* kDevices = "TAMRICK_STAND_IN_PLUG_AND_PLAY";

// Holds the stand-in loaded across the discoveries, so that its handle count lives on.
class PlugAndPlay : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(library_ = LoadLibraryA(kStandIn), nullptr); }
  void TearDown() override {
    SetEnvironmentVariableA(kDevices, nullptr);
    FreeLibrary(library_);
  }
  long OpenHandles() const {
    const auto count =
        reinterpret_cast<long (*)()>(reinterpret_cast<void*>(GetProcAddress(library_, "StandInPlugAndPlayHandles")));
    return count ? count() : -1;
  }

 private:
  HMODULE library_ = nullptr;
};

TEST_F(PlugAndPlay, ParallelPortsWithAnIoRangeAreFoundAndEveryHandleIsLetGo) {
  const struct {
    const char* what;
    const char* devices;
    std::vector<PlugAndPlayPort> found;
  } cases[] = {
      {"a PCIe card beside a COM port", "COM1=3F8,LPT3=D010", {{"LPT3", 0xD010}}},
      {"the boot configuration when none is allocated", "LPT1=boot:378", {{"LPT1", 0x378}}},
      {"in the system's order, names as given", "lpt2=278,LPT1=378", {{"lpt2", 0x278}, {"LPT1", 0x378}}},
      {"no I/O range, or one beyond the port space", "LPT1=,LPT2=10000", {}},
      {"no device", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetEnvironmentVariableA(kDevices, c.devices);
    EXPECT_EQ(NativePlugAndPlayPorts(kStandIn).Find(), c.found);
    EXPECT_EQ(OpenHandles(), 0);
  }
}

TEST_F(PlugAndPlay, TheNtFamilysDiscoveryListsThemAfterTheRegistrysPorts) {
  SetEnvironmentVariableA(kDevices, "LPT1=378,LPT3=D010");
  MemoryRegistry registry;  // an XP machine's board port, as its hardware description lists it
  registry.AddKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter\\0\\ParallelController\\0");
  std::vector<uint8_t> config(48, 0);
  config[20] = 0x78;
  config[21] = 0x03;
  registry.Set(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter\\0\\ParallelController\\0",
               "Configuration Data", REG_FULL_RESOURCE_DESCRIPTOR, config);
  NativePlugAndPlayPorts plugAndPlay(kStandIn);
  FixedDriverSource drivers(nullptr);
  LptEnvironment env;
  env.family.platformId = PlatformId::Win32NT;
  env.registry = &registry;
  env.plugAndPlay = &plugAndPlay;
  env.drivers = &drivers;
  TLptPort port(env);
  port.SetActive(true);
  ASSERT_EQ(port.PortCount(), 2);
  EXPECT_EQ(port.PortAddresses()[0], 0x378);
  EXPECT_EQ(port.PortNames()[0], "LPT1");
  EXPECT_EQ(port.PortAddresses()[1], 0xD010);
  EXPECT_EQ(port.PortNames()[1], "LPT3");
}

TEST(PlugAndPlayOnTheSystem, WinesOwnLibraryAnswersWithoutParallelPorts) {
  EXPECT_EQ(NativePlugAndPlayPorts().Find(), std::vector<PlugAndPlayPort>{});
  EXPECT_EQ(NativePlugAndPlayPorts("missing-setupapi.dll").Find(), std::vector<PlugAndPlayPort>{});
}

}  // namespace
