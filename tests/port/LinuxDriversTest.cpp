#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "DirectIoDriver.h"
#include "Exception.h"
#include "FakeKernel.h"
#include "LinuxDriverSource.h"
#include "LptFixture.h"
#include "PowerGuard.h"
#include "PpdevDriver.h"

namespace {

using Calls = std::vector<std::string>;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

const std::vector<PortDevice> kTwoPorts = {{0x378, "/dev/parport0"}, {0x278, "/dev/parport1"}};

TEST(PpdevDriverTest, APortIsClaimedAtItsFirstAccessAndPoweredOffAndReleasedAtTheEnd) {
  FakeKernel kernel;
  {
    PpdevDriver driver(kTwoPorts, kernel);
    EXPECT_TRUE(kernel.calls.empty());
    driver.WritePort(0x378, 0x55);
    driver.WritePort(0x378, 0x07);
    kernel.status = 0x40;
    EXPECT_EQ(driver.ReadPort(0x379), 0x40);
    EXPECT_EQ(driver.ReadPort(0x378), 0x07);
    EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport0", "ioctl 3 PPCLAIM", "ioctl 3 PPWDATA 0x55",
                                   "ioctl 3 PPWDATA 0x7", "ioctl 3 PPRSTATUS", "ioctl 3 PPRDATA"}));
    kernel.calls.clear();
    driver.ReadPort(0x279);  // the second port, on its own device
    EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport1", "ioctl 4 PPCLAIM", "ioctl 4 PPRSTATUS"}));
    kernel.calls.clear();
  }
  // The kernel would leave the supply lines (data bits) high: only a port written to needs the 0.
  EXPECT_EQ(kernel.calls, (Calls{"ioctl 3 PPWDATA 0x0", "ioctl 3 PPRELEASE", "close 3", "ioctl 4 PPRELEASE",
                                 "close 4"}));
}

TEST(PpdevDriverTest, OnlyPortsThatWereUsedAreReleased) {
  FakeKernel kernel;
  { PpdevDriver unused(kTwoPorts, kernel); }
  EXPECT_TRUE(kernel.calls.empty());
  {
    PpdevDriver driver(kTwoPorts, kernel);
    driver.WritePort(0x278, 1);
    kernel.calls.clear();
  }
  EXPECT_EQ(kernel.calls, (Calls{"ioctl 3 PPWDATA 0x0", "ioctl 3 PPRELEASE", "close 3"}));
}

TEST(PpdevDriverTest, ClaimAndReleaseFrameEachCommandOnTheDeviceOpenedOnce) {
  FakeKernel kernel;
  {
    PpdevDriver driver(kTwoPorts, kernel);
    driver.Claim(0x278);
    driver.Claim(0x278);  // held already
    EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport1", "ioctl 3 PPCLAIM"}));
    kernel.calls.clear();
    driver.WritePort(0x278, 0x07);
    driver.ReadPort(0x279);
    driver.Release();
    driver.Release();  // nothing held
    EXPECT_EQ(kernel.calls, (Calls{"ioctl 3 PPWDATA 0x7", "ioctl 3 PPRSTATUS", "ioctl 3 PPWDATA 0x0",
                                   "ioctl 3 PPRELEASE"}));

    // The next command: the same device; a command that wrote nothing has nothing to power off.
    kernel.calls.clear();
    driver.Claim(0x27A);  // any of the port's registers names it
    driver.ReadPort(0x279);
    driver.Release();
    EXPECT_EQ(kernel.calls, (Calls{"ioctl 3 PPCLAIM", "ioctl 3 PPRSTATUS", "ioctl 3 PPRELEASE"}));

    // An access without a claim still claims, and Release gives that back too.
    kernel.calls.clear();
    driver.WritePort(0x378, 0x01);
    driver.ReadPort(0x279);
    driver.Release();
    EXPECT_EQ(kernel.calls,
              (Calls{"open /dev/parport0", "ioctl 4 PPCLAIM", "ioctl 4 PPWDATA 0x1", "ioctl 3 PPCLAIM",
                     "ioctl 3 PPRSTATUS", "ioctl 4 PPWDATA 0x0", "ioctl 4 PPRELEASE", "ioctl 3 PPRELEASE"}));

    EXPECT_EQ(ErrorOf([&] { driver.Claim(0x3BC); }), "No parallel port at 0x03BC");
    kernel.calls.clear();
  }
  EXPECT_EQ(kernel.calls, (Calls{"close 4", "close 3"}));
}

TEST(PpdevDriverTest, AReleaseThatFailsStillReleasesEveryPortAndReportsTheFirstFailure) {
  FakeKernel kernel;
  PpdevDriver driver(kTwoPorts, kernel);
  driver.WritePort(0x378, 1);
  driver.WritePort(0x278, 1);
  kernel.calls.clear();
  kernel.ioctlErrors[PPWDATA] = EIO;
  EXPECT_EQ(ErrorOf([&] { driver.Release(); }), "Cannot reach port 0x0378 on /dev/parport0: Input/output error");
  EXPECT_EQ(kernel.calls, (Calls{"ioctl 3 PPWDATA 0x0", "ioctl 3 PPRELEASE", "ioctl 4 PPWDATA 0x0",
                                 "ioctl 4 PPRELEASE"}));

  kernel.ioctlErrors = {{PPRELEASE, EINVAL}};
  driver.Claim(0x378);
  EXPECT_EQ(ErrorOf([&] { driver.Release(); }), "Cannot release /dev/parport0: Invalid argument");
}

// The kernel's PPCLAIM sleeps for as long as another program holds the port.
TEST(PpdevDriverTest, AClaimStillWaitingAtTheDeadlineIsInterruptedAndTheDeviceClosed) {
  FakeKernel kernel;
  kernel.portHeld = true;
  PpdevDriver driver(kTwoPorts, kernel, std::chrono::milliseconds(20));
  const struct {
    std::function<void()> claim;
    Calls calls;
  } cases[] = {
      {[&] { driver.Claim(0x378); }, {"open /dev/parport0", "ioctl 3 PPCLAIM", "close 3"}},
      {[&] { driver.WritePort(0x378, 7); }, {"open /dev/parport0", "ioctl 4 PPCLAIM", "close 4"}},
  };
  for (const auto& c : cases) {
    kernel.calls.clear();
    try {
      c.claim();
      ADD_FAILURE() << "claimed a held port";
    } catch (const PortInUse& e) {
      EXPECT_STREQ(e.what(), "in use by another program");
    }
    // Closing withdraws the claim the kernel would otherwise grant once the holder lets go.
    EXPECT_EQ(kernel.calls, c.calls);
  }

  kernel.portHeld = false;
  kernel.calls.clear();
  driver.Claim(0x378);
  EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport0", "ioctl 5 PPCLAIM"}));
}

TEST(PpdevDriverTest, AClaimThatReturnsBeforeTheDeadlineDoesNotWaitForIt) {
  FakeKernel kernel;
  // A deadline no test could sit out: the claim must not wait for it.
  PpdevDriver driver(kTwoPorts, kernel, std::chrono::hours(1));
  driver.Claim(0x378);
  // Someone else's signal interrupts the sleep before the deadline: the claim is made again.
  kernel.strayInterrupts = 2;
  driver.Claim(0x278);
  EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport0", "ioctl 3 PPCLAIM", "open /dev/parport1", "ioctl 4 PPCLAIM",
                                 "ioctl 4 PPCLAIM", "ioctl 4 PPCLAIM"}));
}

TEST(PpdevDriverTest, ADeviceThatDoesNotOpenOrClaimIsReportedAndTriedAgain) {
  FakeKernel kernel;
  kernel.openErrors["/dev/parport0"] = EACCES;
  PpdevDriver driver(kTwoPorts, kernel);
  EXPECT_EQ(ErrorOf([&] { driver.WritePort(0x378, 1); }), "Cannot open /dev/parport0: Permission denied");
  EXPECT_EQ(ErrorOf([&] { driver.Claim(0x378); }), "Cannot open /dev/parport0: Permission denied");

  kernel.openErrors.clear();
  kernel.ioctlErrors[PPCLAIM] = EBUSY;
  kernel.calls.clear();
  EXPECT_EQ(ErrorOf([&] { driver.ReadPort(0x379); }), "Cannot claim /dev/parport0: Device or resource busy");
  EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport0", "ioctl 3 PPCLAIM", "close 3"}));

  kernel.ioctlErrors.clear();
  kernel.calls.clear();
  driver.WritePort(0x378, 2);
  EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport0", "ioctl 4 PPCLAIM", "ioctl 4 PPWDATA 0x2"}));
}

// The kernel's PPCLAIM and PPRELEASE leave the data register as they find it: clearing claims, writes
// 0 and releases; a port already claimed only gets the 0; one another program holds is left to it
// once a short wait has shown so, and a device that does not open raises.
TEST(PpdevDriverTest, ClearingWritesZeroInAClaimOfItsOwnAndSkipsAPortInUse) {
  FakeKernel kernel;
  PpdevDriver driver(kTwoPorts, kernel);
  driver.Clear(0x378);
  EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport0", "ioctl 3 PPCLAIM", "ioctl 3 PPWDATA 0x0", "ioctl 3 PPRELEASE"}));

  kernel.calls.clear();
  driver.Claim(0x378);
  driver.Clear(0x378);
  driver.Release();
  EXPECT_EQ(kernel.calls, (Calls{"ioctl 3 PPCLAIM", "ioctl 3 PPWDATA 0x0", "ioctl 3 PPWDATA 0x0", "ioctl 3 PPRELEASE"}));

  kernel.calls.clear();
  kernel.portHeld = true;
  const auto start = std::chrono::steady_clock::now();
  driver.Clear(0x278);
  EXPECT_LT(std::chrono::steady_clock::now() - start, PpdevDriver::kClaimDeadline);
  EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport1", "ioctl 4 PPCLAIM", "close 4"}));

  kernel.portHeld = false;
  kernel.openErrors["/dev/parport1"] = EACCES;
  EXPECT_EQ(ErrorOf([&] { driver.Clear(0x278); }).rfind("Cannot open /dev/parport1", 0), 0u);
}

TEST(PpdevDriverTest, FailedAndUnsupportedAccessesRaise) {
  FakeKernel kernel;
  PpdevDriver driver(kTwoPorts, kernel);
  EXPECT_EQ(ErrorOf([&] { driver.WritePort(0x3BC, 1); }), "No parallel port at 0x03BC");
  EXPECT_EQ(ErrorOf([&] { driver.ReadPort(0x37B); }), "No parallel port at 0x037B");
  EXPECT_EQ(ErrorOf([&] { driver.WritePort(0x379, 1); }), "Writing port 0x0379 is not supported on /dev/parport0");
  EXPECT_EQ(ErrorOf([&] { driver.ReadPort(0x37A); }), "Reading port 0x037A is not supported on /dev/parport0");
  kernel.ioctlErrors[PPWDATA] = EIO;
  EXPECT_EQ(ErrorOf([&] { driver.WritePort(0x378, 1); }),
            "Cannot reach port 0x0378 on /dev/parport0: Input/output error");
}

// The power-off a signal handler makes (power_guard::PowerOff) through ppdev: one PPWDATA on the
// port still held. A 0 that did not go through leaves the card powered for it; a port already
// given back is left alone, since reaching it again would open the device, start the claim's
// watchdog thread and sleep in PPCLAIM, none of which a handler may do.
TEST(PpdevDriverTest, TheSignalPowerOffWritesOnlyAPortStillHeldAndRetriesAFailedZero) {
  FakeKernel kernel;
  {
    power_guard::GuardedDriver guarded(std::make_unique<PpdevDriver>(kTwoPorts, kernel));
    guarded.WritePort(0x378, 0x17);
    kernel.ioctlErrors[PPWDATA] = EIO;
    EXPECT_THROW(guarded.WritePort(0x378, 0x00), Exception);
    kernel.ioctlErrors.clear();
    EXPECT_EQ(kernel.data, 0x17) << "the command's power-off failed";
    kernel.calls.clear();
    power_guard::PowerOff();
    EXPECT_EQ(kernel.calls, (Calls{"ioctl 3 PPWDATA 0x0"}));
    EXPECT_EQ(kernel.data, 0x00);

    guarded.WritePort(0x378, 0x1F);
    kernel.ioctlErrors[PPWDATA] = EIO;
    EXPECT_THROW(guarded.Release(), Exception) << "its 0 fails as well";
    kernel.ioctlErrors.clear();
    kernel.calls.clear();
    power_guard::PowerOff();
    EXPECT_EQ(kernel.calls, Calls{}) << "released: no claim from the handler";
  }
  kernel.calls.clear();
  power_guard::PowerOff();
  EXPECT_EQ(kernel.calls, Calls{});
}

TEST(DirectIoDriverTest, EachPortGetsIopermOverItsThreeRegistersWhereverItLies) {
  const struct {
    std::vector<uint16_t> bases;
    Calls granted;
    Calls givenBack;
  } cases[] = {
      {{0x378}, {"ioperm 0x378 3 1"}, {"ioperm 0x378 3 0"}},
      {{0x3BC, 0x278}, {"ioperm 0x3BC 3 1", "ioperm 0x278 3 1"}, {"ioperm 0x3BC 3 0", "ioperm 0x278 3 0"}},
      {{0x100}, {"ioperm 0x100 3 1"}, {"ioperm 0x100 3 0"}},
      {{0x3FE}, {"ioperm 0x3FE 3 1"}, {"ioperm 0x3FE 3 0"}},  // across 0x3FF
      {{0xE800, 0xFFFD}, {"ioperm 0xE800 3 1", "ioperm 0xFFFD 3 1"}, {"ioperm 0xE800 3 0", "ioperm 0xFFFD 3 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.granted.front());
    FakeKernel kernel;
    std::vector<PortDevice> ports;
    for (uint16_t base : c.bases) ports.push_back({base, ""});
    auto driver = DirectIoDriver::Open(ports, kernel);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(kernel.calls, c.granted);
    kernel.calls.clear();
    driver.reset();
    EXPECT_EQ(kernel.calls, c.givenBack);
  }
}

TEST(DirectIoDriverTest, RegistersAreReachedWithInAndOutAndWrittenPortsEndAtZero) {
  FakeKernel kernel;
  auto driver = DirectIoDriver::Open(kTwoPorts, kernel);
  ASSERT_NE(driver, nullptr);
  kernel.calls.clear();
  kernel.in = 0x40;
  driver->WritePort(0x378, 0x5A);
  EXPECT_EQ(driver->ReadPort(0x279), 0x40);
  EXPECT_EQ(kernel.calls, (Calls{"outb 0x5A 0x378", "inb 0x279"}));
  EXPECT_EQ(ErrorOf([&] { driver->WritePort(0x80, 0); }), "No parallel port at 0x0080");
  kernel.calls.clear();
  driver->Claim(0x378);  // nothing to claim
  driver->Release();
  EXPECT_TRUE(kernel.calls.empty());
  driver->Clear(0x278);  // the open's clear: one out, nothing to claim around it
  EXPECT_EQ(kernel.calls, (Calls{"outb 0x0 0x278"}));
  kernel.calls.clear();
  driver.reset();
  // The power off before the rights go: only the port written to.
  EXPECT_EQ(kernel.calls, (Calls{"outb 0x0 0x378", "outb 0x0 0x278", "ioperm 0x378 3 0", "ioperm 0x278 3 0"}));
}

TEST(DirectIoDriverTest, APortBelow0x100IsRefusedBeforeAnyRightIsAsked) {
  const struct {
    std::vector<PortDevice> ports;
    std::string text;
  } cases[] = {
      {{{0x0000, "/dev/parport1"}},
       "The parallel port /dev/parport1 at 0x0000 cannot be reached directly: the addresses below 0x0100 belong to "
       "the mainboard's own controllers (a USB adapter reports 0x0000)."},
      {{{0x378, ""}, {0x00FD, ""}},
       "The parallel port at 0x00FD cannot be reached directly: the addresses below 0x0100 belong to the mainboard's "
       "own controllers (a USB adapter reports 0x0000)."},
  };
  for (const auto& c : cases) {
    FakeKernel kernel;
    EXPECT_EQ(ErrorOf([&] { DirectIoDriver::Open(c.ports, kernel); }), c.text);
    EXPECT_TRUE(kernel.calls.empty());
  }
}

TEST(DirectIoDriverTest, RefusedAccessGivesNoDriverAndReturnsWhatWasGranted) {
  FakeKernel kernel;
  kernel.iopermErrors[0xE800] = EPERM;
  EXPECT_EQ(DirectIoDriver::Open({{0x378, ""}, {0xE800, ""}}, kernel), nullptr);
  EXPECT_EQ(kernel.calls, (Calls{"ioperm 0x378 3 1", "ioperm 0xE800 3 1", "ioperm 0x378 3 0"}));

  FakeKernel refused;
  refused.iopermError = EPERM;
  EXPECT_EQ(DirectIoDriver::Open(kTwoPorts, refused), nullptr);
  EXPECT_EQ(refused.calls, (Calls{"ioperm 0x378 3 1"}));
}

TEST(LinuxDriverSourceTest, PpdevWhenItsDevicesExistElseDirectIoWhenPermitted) {
  FakeKernel kernel;
  LinuxDriverSource source(kernel);

  // Each device is tried once at the load, and opened for good at its first access.
  kernel.devices = {"/dev/parport0", "/dev/parport1"};
  auto ppdev = source.Load(kTwoPorts);
  ASSERT_NE(ppdev, nullptr);
  EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport0", "close 3", "open /dev/parport1", "close 4"}));
  kernel.calls.clear();
  ppdev->WritePort(0x278, 1);
  EXPECT_EQ(kernel.calls.front(), "open /dev/parport1");
  ppdev.reset();

  kernel.devices.clear();
  kernel.calls.clear();
  auto direct = source.Load(kTwoPorts);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(kernel.calls, (Calls{"ioperm 0x378 3 1", "ioperm 0x278 3 1"}));
}

// What the user reads in the start-up box when no driver can be had.
TEST(LinuxDriverSourceTest, NoDriverRaisesTheDeviceTheReasonAndTheFix) {
  const std::string join = "then log out and in again.";
  const std::string ppdev = "Load the ppdev module (as root: modprobe ppdev).";
  struct Case {
    const char* name;
    int openError;  // 0: the devices do not exist
    std::string group;
    std::string text;
  };
  const Case cases[] = {
      {"outside the device's group", EACCES, "lp",
       "Cannot open the parallel port /dev/parport0: Permission denied.\n"
       "Join the group \"lp\" that owns the device (as root: usermod -aG lp <user>), " + join},
      {"another group", EACCES, "plugdev",
       "Cannot open the parallel port /dev/parport0: Permission denied.\n"
       "Join the group \"plugdev\" that owns the device (as root: usermod -aG plugdev <user>), " + join},
      {"group unknown", EPERM, "",
       "Cannot open the parallel port /dev/parport0: Operation not permitted.\n"
       "Join the group that owns the device, usually \"lp\", " + join},
      {"root's own group", EACCES, "root",
       "Cannot open the parallel port /dev/parport0: Permission denied.\n"
       "Join the group that owns the device, usually \"lp\", " + join},
      {"a node without its driver", ENODEV, "lp", "Cannot open the parallel port /dev/parport0: No such device.\n" + ppdev},
      {"another reason", EIO, "lp", "Cannot open the parallel port /dev/parport0: Input/output error."},
      {"no device, no direct access", 0, "",
       "There is no /dev/parport0 for the parallel port at 0x0378, and without it this program may not reach the "
       "port.\n" + ppdev},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    LinuxDriverSource source(kernel);
    if (c.openError) {
      kernel.devices = {"/dev/parport0", "/dev/parport1"};
      kernel.openErrors["/dev/parport0"] = c.openError;
      kernel.groups["/dev/parport0"] = c.group;
    } else {
      kernel.iopermError = EPERM;
    }
    EXPECT_EQ(ErrorOf([&] { source.Load(kTwoPorts); }), c.text);
  }
}

// The whole road on Linux: the kernel's table, the component, ppdev.
TEST(LinuxPortTest, TheComponentDrivesTheDeviceOfTheSelectedPort) {
  QTemporaryDir tree;
  ASSERT_TRUE(tree.isValid());
  for (auto [name, base] : {std::pair{"parport0", "888\t1912\n"}, std::pair{"parport1", "632\t0\n"}}) {
    std::filesystem::create_directories(tree.path().toStdString() + "/" + name);
    std::ofstream(tree.path().toStdString() + "/" + name + "/base-addr") << base;
  }
  FakeKernel kernel;
  kernel.devices = {"/dev/parport0", "/dev/parport1"};
  kernel.status = 0x40;
  LinuxDriverSource source(kernel);
  LptEnvironment env;
  env.family.platformId = PlatformId::Linux;
  env.parportRoot = tree.path().toStdString();
  env.usbPrinterRoot = tree.path().toStdString() + "/usb";
  env.drivers = &source;

  TLptPort port(env);
  port.SetActive(true);
  ASSERT_TRUE(port.Active());
  port.SelectPort(1);
  port.ClaimPort();
  port.WritePort(port.BaseAddr(), 0x11);
  EXPECT_EQ(port.ReadAck(), 1);
  port.ReleasePort();
  port.ReadAck();  // claims again without ClaimPort
  port.SetActive(false);
  // Opening clears each port's data register in a claim of its own.
  EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport0", "close 3", "open /dev/parport1", "close 4",
                                 "open /dev/parport0", "ioctl 5 PPCLAIM", "ioctl 5 PPWDATA 0x0", "ioctl 5 PPRELEASE",
                                 "open /dev/parport1", "ioctl 6 PPCLAIM", "ioctl 6 PPWDATA 0x0", "ioctl 6 PPRELEASE",
                                 "ioctl 6 PPCLAIM", "ioctl 6 PPWDATA 0x11", "ioctl 6 PPRSTATUS",
                                 "ioctl 6 PPWDATA 0x0", "ioctl 6 PPRELEASE", "ioctl 6 PPCLAIM", "ioctl 6 PPRSTATUS",
                                 "close 5", "ioctl 6 PPRELEASE", "close 6"}));

  // A device the user may not open: the open reports it, not the first access, and the other port
  // still works without it.
  kernel.calls.clear();
  kernel.openErrors["/dev/parport0"] = EACCES;
  kernel.groups["/dev/parport0"] = "lp";
  port.SetActive(true);
  ASSERT_TRUE(port.Active());
  EXPECT_EQ(port.PortCount(), 1);
  EXPECT_EQ(port.PortNames()[0], "/dev/parport1");
  EXPECT_EQ(port.PortAddress(0), 0x278u);
  EXPECT_EQ(port.BaseAddr(), 0x278);
  ASSERT_EQ(port.RefusedPorts().size(), 1u);
  EXPECT_EQ(port.RefusedPorts()[0].name, "/dev/parport0");
  EXPECT_EQ(port.RefusedPorts()[0].address, 0x378);
  EXPECT_EQ(port.RefusedPorts()[0].message.rfind("Cannot open the parallel port /dev/parport0: Permission denied.\nJoin", 0),
            0u);
  // The other device opens again without the refused one, and its register is cleared.
  EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport0", "open /dev/parport1", "close 7", "open /dev/parport1",
                                 "ioctl 8 PPCLAIM", "ioctl 8 PPWDATA 0x0", "ioctl 8 PPRELEASE"}));
  port.SetActive(false);

  // Every device refused: the open fails naming each, and the tables keep what discovery found.
  kernel.calls.clear();
  kernel.openErrors["/dev/parport1"] = EACCES;
  kernel.groups["/dev/parport1"] = "lp";
  port.SetActive(true);
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.ErrorText().rfind("Cannot open the parallel port /dev/parport0: Permission denied.\nJoin", 0), 0u)
      << port.ErrorText();
  EXPECT_NE(port.ErrorText().find("\nCannot open the parallel port /dev/parport1: Permission denied.\nJoin"),
            std::string::npos)
      << port.ErrorText();
  EXPECT_EQ(port.PortCount(), 2);
  EXPECT_EQ(port.PortAddresses()[0], 0x378);
  EXPECT_EQ(port.PortAddresses()[1], 0x278);
  EXPECT_EQ(kernel.calls, (Calls{"open /dev/parport0", "open /dev/parport1"}));
}

}  // namespace
