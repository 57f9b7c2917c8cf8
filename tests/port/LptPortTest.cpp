#include <gtest/gtest.h>

#include "Exception.h"
#include "LptFixture.h"

namespace {

using Access = RecordingDriver::Access;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// Three NT ports: 0x378, 0x278, 0x3BC.
class LptPortTest : public LptFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    AddController(registry, "0", "0", ConfigData(0x378));
    AddController(registry, "0", "1", ConfigData(0x278));
    AddController(registry, "1", "0", ConfigData(0x3BC));
  }
  TLptPort* OpenNt() { return Open(Environment(PlatformId::Win32NT)); }
};

TEST_F(LptPortTest, ACreatedComponentIsClosedAndEmpty) {
  TLptPort port(Environment(PlatformId::Win32NT));
  EXPECT_TRUE(port.RunningNT());
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.PortCount(), 0);
  EXPECT_EQ(port.BaseAddr(), 0);
  EXPECT_TRUE(port.ErrorText().empty());
  EXPECT_EQ(port.LibHandle(), nullptr);
  EXPECT_FALSE(port.ReadPort);
  EXPECT_FALSE(port.WritePort);
  EXPECT_EQ(drivers.LoadCount(), 0);  // nothing discovered or loaded at creation
}

TEST_F(LptPortTest, OpeningSelectsTheFirstPortAndBindsTheDriver) {
  TLptPort* port = OpenNt();
  ASSERT_TRUE(port->Active());
  EXPECT_EQ(port->PortCount(), 3);
  EXPECT_EQ(port->BaseAddr(), port->PortAddress(0));
  EXPECT_EQ(port->BaseAddr(), 0x378);
  EXPECT_TRUE(port->ReadPort);
  EXPECT_TRUE(port->WritePort);
  EXPECT_NE(port->LibHandle(), nullptr);
  EXPECT_EQ(drivers.LoadCount(), 1);
  EXPECT_TRUE(port->ErrorText().empty());
  // Opening writes 0 to each port's data register: a card in the slot is not left on what it held.
  EXPECT_EQ(driver.Log(), (std::vector<Access>{{true, 0x378, 0}, {true, 0x278, 0}, {true, 0x3BC, 0}}));
  // NT ports reach the driver without device names.
  EXPECT_EQ(drivers.LastPorts(), (std::vector<PortDevice>{{0x378, ""}, {0x278, ""}, {0x3BC, ""}}));
}

TEST_F(LptPortTest, OpeningAnOpenComponentDoesNothingAndClosingTwiceNeither) {
  TLptPort* port = OpenNt();
  AddController(registry, "1", "1", ConfigData(0x2BC));
  port->SelectPort(1);
  port->SetActive(true);
  EXPECT_EQ(port->PortCount(), 3);    // not discovered again
  EXPECT_EQ(drivers.LoadCount(), 1);  // not loaded again
  EXPECT_EQ(port->BaseAddr(), 0x278);

  port->SetActive(false);
  port->SetActive(false);
  EXPECT_FALSE(port->Active());
  EXPECT_EQ(drivers.LiveCount(), 0);
}

TEST_F(LptPortTest, ClosingUnloadsTheDriverAndKeepsTheTables) {
  TLptPort* port = OpenNt();
  driver.ClearLog();
  port->SelectPort(2);
  port->SetActive(false);
  EXPECT_FALSE(port->Active());
  EXPECT_EQ(drivers.LiveCount(), 0);
  EXPECT_EQ(port->LibHandle(), nullptr);
  EXPECT_EQ(port->PortCount(), 3);
  EXPECT_EQ(port->BaseAddr(), 0x3BC);
  for (int i = -1; i <= 3; ++i) EXPECT_EQ(port->PortAddress(i), 0u) << i;
  port->SelectPort(0);
  EXPECT_EQ(port->BaseAddr(), 0x3BC);
  // The entries point nowhere now: a call is an error, not a jump into an unloaded driver.
  EXPECT_FALSE(port->WritePort);
  EXPECT_THROW(port->WritePort(0x378, 1), Exception);
  try {
    port->ReadAck();
    ADD_FAILURE() << "ReadAck on a closed component";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The LPT port is not open.");
  }
  EXPECT_TRUE(driver.Log().empty());
}

TEST_F(LptPortTest, NoPortMeansNoDriverIsLoaded) {
  MemoryRegistry empty;
  LptEnvironment env = Environment(PlatformId::Win32NT);
  env.registry = &empty;
  TLptPort* port = Open(env);
  EXPECT_FALSE(port->Active());
  EXPECT_EQ(port->ErrorText(), "Cannot find any LPT ports.");
  EXPECT_EQ(drivers.LoadCount(), 0);
  EXPECT_FALSE(port->WritePort);
}

TEST_F(LptPortTest, NoDriverLeavesThePortsListedButUnusable) {
  FixedDriverSource nothing(nullptr);
  LptEnvironment noLibrary = Environment(PlatformId::Win32NT);
  noLibrary.drivers = &nothing;
  LptEnvironment noSource = Environment(PlatformId::Win32NT);
  noSource.drivers = nullptr;
  for (const LptEnvironment& env : {noLibrary, noSource}) {
    TLptPort* port = Open(env);
    EXPECT_FALSE(port->Active());
    EXPECT_EQ(port->ErrorText(), "Cannot load library.");
    EXPECT_EQ(port->PortCount(), 3);
    for (int i = -1; i <= 3; ++i) EXPECT_EQ(port->PortAddress(i), 0u) << i;
    port->SelectPort(0);
    EXPECT_EQ(port->BaseAddr(), 0);
    EXPECT_FALSE(port->ReadPort);
  }
  EXPECT_EQ(nothing.LoadCount(), 1);
}

TEST_F(LptPortTest, ALaterOpenLooksAgainAndKeepsTheOldErrorText) {
  MemoryRegistry changing;
  LptEnvironment env = Environment(PlatformId::Win32NT);
  env.registry = &changing;
  TLptPort* port = Open(env);
  ASSERT_EQ(port->ErrorText(), "Cannot find any LPT ports.");

  AddController(changing, "0", "0", ConfigData(0x278));
  port->SetActive(true);
  ASSERT_TRUE(port->Active());
  EXPECT_EQ(Table(*port), std::vector<uint16_t>{0x278});
  EXPECT_EQ(port->ErrorText(), "Cannot find any LPT ports.");  // only a failed open writes it

  port->SetActive(false);
  AddController(changing, "0", "1", ConfigData(0x3BC));
  port->SetActive(true);
  EXPECT_EQ(Table(*port), (std::vector<uint16_t>{0x278, 0x3BC}));  // not appended to the old tables
  EXPECT_EQ(drivers.LiveCount(), 1);
}

TEST_F(LptPortTest, SelectingChangesBaseAddrOnlyForAPortInRange) {
  TLptPort* port = OpenNt();
  const struct {
    int select;
    uint16_t base;
  } steps[] = {
      {2, 0x3BC},  {3, 0x3BC} /* = PortCount */, {1, 0x278}, {-1, 0x278} /* no list selection: 65535 */, {0, 0x378},
      {10, 0x378},
  };
  for (const auto& s : steps) {
    port->SelectPort(uint16_t(s.select));
    EXPECT_EQ(port->BaseAddr(), s.base) << "select " << s.select;
  }
  EXPECT_EQ(port->PortAddress(-1), 0u);
  EXPECT_EQ(port->PortAddress(3), 0u);
  EXPECT_EQ(port->PortAddress(1), 0x278u);
}

TEST_F(LptPortTest, ReadAckSamplesBit6OfTheSelectedStatusRegister) {
  TLptPort* port = OpenNt();
  port->SelectPort(1);
  const struct {
    uint8_t status;
    int32_t ack;
  } cases[] = {{0x40, 1}, {0xFF, 1}, {0x7F, 1}, {0x00, 0}, {0xBF, 0}, {0x80, 0}};
  for (const auto& c : cases) {
    driver.ClearLog();
    driver.QueueReads({c.status});
    EXPECT_EQ(port->ReadAck(), c.ack) << int(c.status);
    EXPECT_EQ(driver.Log(), (std::vector<Access>{{false, 0x279, c.status}}));
  }
}

TEST_F(LptPortTest, TheEntriesGoStraightToTheDriver) {
  TLptPort* port = OpenNt();
  driver.ClearLog();
  port->WritePort(port->BaseAddr(), 0x5A);
  driver.QueueReads({0x87});
  EXPECT_EQ(port->ReadPort(port->BaseAddr() + 1), 0x87);
  port->WritePort(0x278, 0x00);
  EXPECT_EQ(driver.Log(), (std::vector<Access>{{true, 0x378, 0x5A}, {false, 0x379, 0x87}, {true, 0x278, 0x00}}));
}

TEST_F(LptPortTest, ClaimAndReleaseReachTheDriverForTheSelectedPortWhileOpen) {
  TLptPort* port = OpenNt();
  driver.ClearLog();
  port->SelectPort(1);
  port->ClaimPort();
  port->ReleasePort();
  EXPECT_EQ(driver.Claims(), std::vector<uint32_t>{0x278});
  EXPECT_EQ(driver.ReleaseCount(), 1);

  driver.portInUse = true;
  try {
    port->ClaimPort();
    ADD_FAILURE() << "claimed a port in use";
  } catch (const PortInUse& e) {
    EXPECT_EQ(e.Message(), kPortInUse);
  }

  port->SetActive(false);
  EXPECT_EQ(ErrorOf([&] { port->ClaimPort(); }), "The LPT port is not open.");
  port->ReleasePort();  // closing released it
  EXPECT_EQ(driver.Claims().size(), 2u);
  EXPECT_EQ(driver.ReleaseCount(), 1);
  EXPECT_TRUE(driver.Log().empty());
}

TEST_F(LptPortTest, TheStatusAddressWrapsIn16Bits) {
  MemoryRegistry top;
  AddController(top, "0", "0", ConfigData(0xFFFF));
  LptEnvironment env = Environment(PlatformId::Win32NT);
  env.registry = &top;
  TLptPort* port = Open(env);
  ASSERT_EQ(port->BaseAddr(), 0xFFFF);
  driver.ClearLog();
  EXPECT_EQ(port->ReadAck(), 0);
  EXPECT_EQ(driver.Log(), (std::vector<Access>{{false, 0x0000, 0}}));
}

TEST_F(LptPortTest, DestroyingTheComponentClosesIt) {
  {
    TLptPort port(Environment(PlatformId::Win32NT));
    port.SetActive(true);
    ASSERT_TRUE(port.Active());
    EXPECT_EQ(drivers.LiveCount(), 1);
  }
  EXPECT_EQ(drivers.LiveCount(), 0);
}

TEST_F(LptPortTest, ASimulatedRunFindsOnePortAt0x378DrivenByTheGivenDriver) {
  RecordingDriver card;
  for (PlatformId family : {PlatformId::Win32NT, PlatformId::Win32Windows, PlatformId::Linux}) {
    SCOPED_TRACE(uint32_t(family));
    card.ClearLog();
    const auto port = std::make_unique<TLptPort>(WithSimulatedPort(Environment(family), card));
    port->SetActive(true);
    ASSERT_TRUE(port->Active());
    EXPECT_EQ(Table(*port), std::vector<uint16_t>{0x0378});
    EXPECT_EQ(port->BaseAddr(), 0x0378);
    port->WritePort(port->BaseAddr(), 0x07);
    card.QueueReads({0x40});
    EXPECT_EQ(port->ReadAck(), 1);
    EXPECT_EQ(card.Log(), (std::vector<Access>{{true, 0x378, 0x07}, {false, 0x379, 0x40}}));
    port->SetActive(false);
  }
  // Neither the registry's ports nor the driver source were used.
  EXPECT_EQ(drivers.LoadCount(), 0);
  EXPECT_TRUE(driver.Log().empty());
}

}  // namespace
