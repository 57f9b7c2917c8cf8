#include <gtest/gtest.h>

#include <utility>

#include "Exception.h"
#include "NativeRegistry.h"
#include "RegistryAccess.h"
#include "RegistryPorts.h"
#include "WindowsRegistry.h"

namespace {

using Found = std::vector<std::pair<uint16_t, std::string>>;

Found Walk(void (*walk)(RegistryStore*, const RegistryPortSink&), RegistryStore& registry, std::string* error) {
  Found found;
  try {
    walk(&registry, [&](uint16_t address, const std::string& name) { found.emplace_back(address, name); });
  } catch (const Exception& e) {
    *error = e.Message();
  }
  return found;
}

// Wine's own registry: the adapters are taken away before and after.
class NtDiscoveryTest : public ::testing::Test {
 protected:
  const std::string adapters = kMultifunctionAdapters;
  NativeRegistry registry;

  void SetUp() override { DeleteKeyTree(HKEY_LOCAL_MACHINE, adapters); }
  void TearDown() override { DeleteKeyTree(HKEY_LOCAL_MACHINE, adapters); }

  void Controller(const std::string& adapter, const std::string& controller, const std::vector<uint8_t>* config) {
    ASSERT_TRUE(AddParallelController(adapter, controller, config));
  }
};

TEST_F(NtDiscoveryTest, EveryControllerOfEveryAdapterInTheRegistrysOrder) {
  std::string error;
  EXPECT_EQ(Walk(WalkRegistryPortsNT, registry, &error), Found{});  // no adapters key: no port

  const auto lpt1 = ConfigData(0x378), full = ConfigData(0x3BC, 64);
  Controller("0", "0", &lpt1);
  Controller("0", "1", nullptr);  // no "Configuration Data": skipped
  Controller("0", "2", &full);    // exactly 64 bytes: read
  ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, adapters + "\\1", REG_OPTION_VOLATILE));  // no controllers
  Controller("2", "0", &lpt1);  // the same address again: listed again

  EXPECT_EQ(Walk(WalkRegistryPortsNT, registry, &error), (Found{{0x378, ""}, {0x3BC, ""}, {0x378, ""}}));
  EXPECT_EQ(error, "");
}

TEST_F(NtDiscoveryTest, ADescriptorLongerThan64BytesEndsTheWalk) {
  const auto lpt1 = ConfigData(0x378), tooLong = ConfigData(0x278, 65);
  Controller("0", "0", &lpt1);
  Controller("0", "1", &tooLong);
  Controller("0", "2", &lpt1);

  std::string error;
  EXPECT_EQ(Walk(WalkRegistryPortsNT, registry, &error), (Found{{0x378, ""}}));
  EXPECT_EQ(error, "Invalid data type for 'Configuration Data'");
}

TEST(DataDirectory, IsKeptUnderSoftwareTamrickAndReadBack) {
  const std::string key = "Software\\Tamrick";
  DeleteKeyTree(HKEY_LOCAL_MACHINE, key);
  NativeRegistry registry;
  {
    RegistryAccess reg(&registry, HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.OpenKeyReadOnly(key));
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString("DataDir", "C:\\Cards\\");
  }
  RegistryAccess again(&registry, HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(again.OpenKeyReadOnly(key));
  EXPECT_EQ(again.GetDataType("DataDir"), uint32_t(REG_SZ));
  EXPECT_EQ(again.ReadString("DataDir"), "C:\\Cards\\");
  // Opened for reading, the key takes no change.
  try {
    again.WriteString("DataDir", "D:\\");
    ADD_FAILURE() << "written through a key opened for reading";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to set data for 'DataDir'");
  }
  DeleteKeyTree(HKEY_LOCAL_MACHINE, key);
}

// The 95/98 family's live devices, in HKEY_DYN_DATA, their hardware keys under HKEY_LOCAL_MACHINE\Enum.
class Win98FamilyDiscoveryTest : public ::testing::Test {
 protected:
  const std::string enumKey = "Config Manager\\Enum";
  const std::string hardware = "Enum\\TamrickTest";
  NativeRegistry registry;

  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  void Clean() {
    DeleteKeyTree(HKEY_DYN_DATA, enumKey);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, hardware);
  }

  void Device(const std::string& name, const std::string& portName, const std::vector<uint8_t>& problem,
              const std::vector<uint8_t>& allocation) {
    const std::string dynamic = enumKey + "\\" + name;
    ASSERT_TRUE(WriteText(HKEY_DYN_DATA, dynamic, "HardWareKey", "TamrickTest\\" + name));
    ASSERT_TRUE(WriteValue(HKEY_DYN_DATA, dynamic, "Problem", REG_BINARY, problem));
    ASSERT_TRUE(WriteValue(HKEY_DYN_DATA, dynamic, "Allocation", REG_BINARY, allocation));
    ASSERT_TRUE(WriteText(HKEY_LOCAL_MACHINE, hardware + "\\" + name, "PortName", portName));
  }
};

TEST_F(Win98FamilyDiscoveryTest, LiveLptDevicesWithTheirFirstIoRange) {
  const std::vector<uint8_t> ok = {0, 0, 0, 0};
  Device("D0", "LPT1", ok, Words({1, 12, 888, 895}));
  Device("D1", "COM1", ok, Words({12, 0x3F8}));
  Device("D2", "LPT3", {0, 0, 1, 0}, Words({12, 0x3BC}));  // a problem
  Device("D3", "ECP Printer Port (LPT2)", ok, Words({12, 0, 12, 632}));

  std::string error;
  EXPECT_EQ(Walk(WalkRegistryPortsWin9x, registry, &error), (Found{{888, "LPT1"}, {632, "ECP Printer Port (LPT2)"}}));
  EXPECT_EQ(error, "");

  // A hardware key that is no text ends the walk.
  ASSERT_TRUE(WriteValue(HKEY_DYN_DATA, enumKey + "\\D1", "HardWareKey", REG_DWORD, {1, 0, 0, 0}));
  EXPECT_EQ(Walk(WalkRegistryPortsWin9x, registry, &error), (Found{{888, "LPT1"}}));
  EXPECT_EQ(error, "Invalid data type for 'HardWareKey'");
}

}  // namespace
