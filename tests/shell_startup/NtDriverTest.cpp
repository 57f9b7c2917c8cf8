/*
 * Runs the command that installs the port driver on a simulated machine: it copies a DLL and a SYS
 * file into the system folders and registers the SYS file as a service. The tests compare the
 * exact order of system calls, the boxes shown and the status text. SetUp describes an NT machine
 * in services before any window starts, and StartNt() then drops the start-up box and hooks the
 * recorder. Tests that go through several cases in one body destroy the window after each.
 */
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>

#include "RecordingNtDriverSystem.h"
#include "StartupFixture.h"

namespace {

// A window started on the NT family, its program in C:\Program Files\Tamrick, with a machine
// of files and services that records every call and the status text showing at that moment.
class NtDriverTest : public StartupTest {
 protected:
  RecordingNtDriverSystem system;
  // Filled only by the hook that StartNt() sets, whereas system.calls is kept by the machine
  // itself.
  std::vector<std::string> seen;  // "<call> | <status text>"

  void SetUp() override {
    StartupTest::SetUp();
    services.lpt.family.platformId = PlatformId::Win32NT;
    services.systemDirectory = "C:\\WINNT\\System32";
    services.executablePath = "C:\\Program Files\\Tamrick\\Tamrick.exe";
    services.ntDriver = &system;
    FreshMachine();
  }

  void FreshMachine() {
    // Assigning a new value drops the calls, services, refusals and the hook of the case before,
    // while services.ntDriver still points at the same object.
    system = {};
    for (const char* dir : {"C:", "C:\\WINNT", "C:\\WINNT\\System32", "C:\\WINNT\\System32\\DRIVERS",
                            "C:\\Program Files", "C:\\Program Files\\Tamrick", "D:"})
      system.AddDirectory(dir);
    system.AddFile("C:\\Program Files\\Tamrick\\DLPortIO.DLL");
    system.AddFile("C:\\Program Files\\Tamrick\\DLPortIO.SYS");
  }

  // Started, with the start-up box about the missing port put aside.
  TMainForm& StartNt() {
    TMainForm& f = Start();
    prompts.calls.clear();
    // Set after Start(), so only calls made from here on are noted. The hook refers to this
    // window, so once the window is destroyed it must be replaced or dropped before the machine is
    // called again.
    system.onCall = [this, &f](const std::string& call) {
      seen.push_back(call + " | " + f.StatusText().toStdString());
    };
    return f;
  }

  // Recorded calls keep the paths' letter case, while the program's own messages show the same
  // paths in lower case.
  static inline const std::string kLibraryCopy =
      "Copy C:\\Program Files\\Tamrick\\DLPortIO.DLL > C:\\WINNT\\System32\\DLPortIO.DLL";
  static inline const std::string kDriverCopy =
      "Copy C:\\Program Files\\Tamrick\\DLPortIO.SYS > C:\\WINNT\\System32\\DRIVERS\\DLPortIO.SYS";
  static inline const QString kDone = "Installation complete.\n\nYou need to reboot before using driver.";
  static inline const QString kNotInstalled =
      "Could not install Windows NT driver\nMake sure you are loggend in under an administrator account.";
};

TEST_F(NtDriverTest, TheMenuCommandCopiesBothFilesAndRegistersTheKernelDriver) {
  TMainForm& f = StartNt();
  ASSERT_TRUE(f.InstallNTPortDrivers1->isEnabled());
  // Runs in the one message processing after the first text.
  QString firstText;
  // A timer of zero fires as soon as events are processed, so it catches a text that is replaced
  // before the first system call is recorded.
  QTimer::singleShot(0, &f, [&] { firstText = f.StatusText(); });
  // No busy state: the page, the menus and the cursor stay as they are.
  bool busy = false;
  // The capture copies the recorder before the assignment replaces it, so both run on each call.
  system.onCall = [&, record = system.onCall](const std::string& call) {
    record(call);
    // The result is collected with |=, so a busy state during a single call is enough to be
    // noticed.
    busy |= !f.PageControl1->isEnabled() || !f.System1->menuAction()->isEnabled() || QApplication::overrideCursor();
  };

  // Going through the action tests its connection too. The other tests call the handler directly.
  f.InstallNTPortDrivers1->trigger();

  EXPECT_EQ(firstText, "Installing Windows NT driver... ");
  EXPECT_FALSE(busy);
  const std::string copyingDll = "\nCopying 'dlportio.dll' into c:\\winnt\\system32...";
  const std::string copyingSys = "Copying 'dlportio.sys' into c:\\winnt\\system32\\drivers...";
  const std::string installing = "Installing Windows NT driver...";
  // Each text is set before the work it announces. The drivers folder is asked for even though it
  // exists, and it belongs to the SYS step. OpenExisting finds no service and so leaves no handle
  // to close; the one "Close service" is for the handle from Create, and the manager is closed
  // last.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      kLibraryCopy + " | " + copyingDll,
                      "MakeDirectory C:\\WINNT\\System32\\DRIVERS | " + copyingSys,
                      kDriverCopy + " | " + copyingSys,
                      "OpenManager | " + installing,
                      "OpenExisting DLPortIO | " + installing,
                      "Create DLPortIO | " + installing,
                      "Close service | " + installing,
                      "Close manager | " + installing,
                  }));
  EXPECT_EQ(prompts.calls, (Calls{{"information", kDone}}));  // no beep before it
  EXPECT_EQ(f.StatusText(), "");
  EXPECT_TRUE(system.HasFile("C:\\WINNT\\System32\\DLPortIO.DLL"));
  EXPECT_TRUE(system.HasFile("C:\\WINNT\\System32\\DRIVERS\\DLPortIO.SYS"));
  EXPECT_EQ(system.OpenHandles(), 0u);

  // The simulated machine files services under lower-case names, while the spec keeps the name as
  // it was given.
  ASSERT_EQ(system.services.count("dlportio"), 1u);
  const NtDriverSystem::ServiceSpec& s = system.services["dlportio"];
  EXPECT_EQ(s.name, "DLPortIO");
  EXPECT_EQ(s.displayName, "DriverLINX Port I/O Driver");
  EXPECT_EQ(s.desiredAccess, 0xF01FFu);  // SERVICE_ALL_ACCESS
  EXPECT_EQ(s.serviceType, 1u);          // kernel driver
  EXPECT_EQ(s.startType, 2u);            // automatic
  EXPECT_EQ(s.errorControl, 1u);         // normal
  // The service points at the copy in the drivers folder, not at the file beside the program.
  EXPECT_EQ(s.binaryPath, "C:\\WINNT\\System32\\DRIVERS\\DLPortIO.SYS");
  EXPECT_EQ(s.loadOrderGroup, "SST miniport drivers");
}

TEST_F(NtDriverTest, EachFailureEndsWithTheBeepItsErrorBoxAndAnEmptyStatus) {
  const std::string cannotDll =
      "Cannot copy c:\\program files\\tamrick\\dlportio.dll\ninto c:\\winnt\\system32\\dlportio.dll";
  const std::string cannotSys =
      "Cannot copy c:\\program files\\tamrick\\dlportio.sys\ninto c:\\winnt\\system32\\drivers\\dlportio.sys";
  // The calls of a case stop at the step that failed, followed only by closing what was open. When
  // creation is refused the manager was already open, so "Close manager" still comes; when the
  // manager itself cannot be opened there is nothing to close.
  const struct Case {
    const char* what;
    std::function<void(RecordingNtDriverSystem&)> arrange;
    std::string error;
    std::vector<std::string> calls;
    // Nothing is undone after a failure: from the third case on the DLL is already in the system
    // folder and stays there.
    bool libraryCopied;
  } cases[] = {
      {"DLPortIO.DLL missing beside the program",
       [](RecordingNtDriverSystem& s) { s.RemoveFile("C:\\Program Files\\Tamrick\\DLPortIO.DLL"); },
       cannotDll,
       {kLibraryCopy},
       false},
      {"no write right to the system folder",
       [](RecordingNtDriverSystem& s) { s.readOnlyDirectories.insert("c:\\winnt\\system32"); },
       cannotDll,
       {kLibraryCopy},
       false},
      {"DLPortIO.SYS missing beside the program",
       [](RecordingNtDriverSystem& s) { s.RemoveFile("C:\\Program Files\\Tamrick\\DLPortIO.SYS"); },
       cannotSys,
       {kLibraryCopy, "MakeDirectory C:\\WINNT\\System32\\DRIVERS", kDriverCopy},
       true},
      {"no write right to the drivers folder",
       [](RecordingNtDriverSystem& s) { s.readOnlyDirectories.insert("c:\\winnt\\system32\\drivers"); },
       cannotSys,
       {kLibraryCopy, "MakeDirectory C:\\WINNT\\System32\\DRIVERS", kDriverCopy},
       true},
      {"no administrator rights for the service manager",
       [](RecordingNtDriverSystem& s) { s.administrator = false; },
       kNotInstalled.toStdString(),
       {kLibraryCopy, "MakeDirectory C:\\WINNT\\System32\\DRIVERS", kDriverCopy, "OpenManager"},
       true},
      {"creation refused",
       [](RecordingNtDriverSystem& s) { s.createRefused = true; },
       kNotInstalled.toStdString(),
       {kLibraryCopy, "MakeDirectory C:\\WINNT\\System32\\DRIVERS", kDriverCopy, "OpenManager", "OpenExisting DLPortIO",
        "Create DLPortIO", "Close manager"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before arrange, which changes the new machine, and before StartNt(), whose hook it
    // would otherwise wipe out.
    FreshMachine();
    c.arrange(system);
    TMainForm& f = StartNt();
    // Runs before the call is added to the list, so at the error box the list must hold the beep
    // alone. It is set after StartNt() to keep the start-up box out of this check.
    prompts.onCall = [&](const ScriptedPrompts::Call& call) {
      if (call.kind == "error") {
        EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}}));  // the beep comes first
      }
    };

    f.InstallNTPortDrivers1Click();

    EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"error", QString::fromStdString(c.error)}}));
    EXPECT_EQ(f.StatusText(), "");
    // This list covers the start of the window too, so it also shows that start-up makes no system
    // calls.
    EXPECT_EQ(system.calls, c.calls);
    EXPECT_EQ(system.HasFile("C:\\WINNT\\System32\\DLPortIO.DLL"), c.libraryCopied);
    EXPECT_TRUE(system.services.empty());
    EXPECT_EQ(system.OpenHandles(), 0u);
    // The hook belongs to this pass and must not see the next window's start-up box.
    prompts.onCall = nullptr;
    prompts.calls.clear();
    form.reset();
  }
}

TEST_F(NtDriverTest, AServiceAlreadyThereCountsAsInstalledAndIsLeftAsItWas) {
  // Another folder and start type 3 in place of the 2 a new installation uses make this entry
  // differ, so overwriting it would show in the comparison at the end.
  NtDriverSystem::ServiceSpec old = DriverServiceSpec("C:\\ELSEWHERE");
  old.startType = 3;  // on demand
  system.services["dlportio"] = old;
  // With a DLL already at the target, the copy has to replace it and not fail.
  system.AddFile("C:\\WINNT\\System32\\DLPortIO.DLL");
  TMainForm& f = StartNt();

  f.InstallNTPortDrivers1Click();

  // Both files are copied again, over the ones there.
  EXPECT_EQ(system.calls,
            (std::vector<std::string>{kLibraryCopy, "MakeDirectory C:\\WINNT\\System32\\DRIVERS", kDriverCopy,
                                      "OpenManager", "OpenExisting DLPortIO", "Close service", "Close manager"}));
  EXPECT_EQ(prompts.calls, (Calls{{"information", kDone}}));
  EXPECT_EQ(system.services["dlportio"], old);
  EXPECT_EQ(system.OpenHandles(), 0u);
}

TEST_F(NtDriverTest, AMissingDriversFolderIsMadeBeforeTheDriverIsCopiedIntoIt) {
  FreshMachine();
  // SetUp made the folder, so it is taken away again before the window starts.
  system.DropDirectory("C:\\WINNT\\System32\\DRIVERS");
  TMainForm& f = StartNt();

  f.InstallNTPortDrivers1Click();

  // Index 0 is the copy of the DLL, which does not need this folder, so making it comes second and
  // the driver's copy third.
  EXPECT_EQ(system.calls[1], "MakeDirectory C:\\WINNT\\System32\\DRIVERS");
  EXPECT_EQ(system.calls[2], kDriverCopy);
  EXPECT_TRUE(system.HasFile("C:\\WINNT\\System32\\DRIVERS\\DLPortIO.SYS"));
  EXPECT_EQ(prompts.calls, (Calls{{"information", kDone}}));
}

TEST_F(NtDriverTest, AProgramAtADriveRootTakesItsFilesFromThatRoot) {
  services.executablePath = "D:\\TAMRICK.EXE";
  TMainForm& f = StartNt();
  // The folder is kept without its final backslash, so adding "\\DLPortIO.DLL" gives
  // "D:\\DLPortIO.DLL" and not a doubled backslash.
  EXPECT_EQ(A::ExeDir(f), "D:");

  // Nothing there yet: the box names the source with a single backslash.
  f.InstallNTPortDrivers1Click();
  EXPECT_EQ(prompts.Texts("error"),
            (std::vector<QString>{"Cannot copy d:\\dlportio.dll\ninto c:\\winnt\\system32\\dlportio.dll"}));

  system.AddFile("D:\\DLPortIO.DLL");
  system.AddFile("D:\\DLPortIO.SYS");
  // Emptying the list makes the indexes below count from the second attempt. It runs in the same
  // window, so a failed attempt must not block a later one.
  system.calls.clear();
  prompts.calls.clear();
  f.InstallNTPortDrivers1Click();
  EXPECT_EQ(system.calls[0], "Copy D:\\DLPortIO.DLL > C:\\WINNT\\System32\\DLPortIO.DLL");
  EXPECT_EQ(system.calls[2], "Copy D:\\DLPortIO.SYS > C:\\WINNT\\System32\\DRIVERS\\DLPortIO.SYS");
  EXPECT_EQ(prompts.calls, (Calls{{"information", kDone}}));
}

TEST_F(NtDriverTest, WithoutTheSystemsCallsNothingIsReportedAsInstalled) {
  // With no system to call, the command has to end as if the first copy had failed.
  services.ntDriver = nullptr;
  TMainForm& f = StartNt();

  f.InstallNTPortDrivers1Click();
  EXPECT_EQ(prompts.Texts("error"),
            (std::vector<QString>{
                "Cannot copy c:\\program files\\tamrick\\dlportio.dll\ninto c:\\winnt\\system32\\dlportio.dll"}));
  // Registering the service is also tried on its own, since the command stops at the copy and
  // never gets that far.
  EXPECT_FALSE(f.InstallDriverService());
}

TEST_F(NtDriverTest, OffTheNtFamilyTheCommandIsDisabledAndDoesNothing) {
  for (PlatformId id : {PlatformId::Win32Windows, PlatformId::Win32s, PlatformId::Linux}) {
    SCOPED_TRACE(uint32_t(id));
    // The platform must be set before the window starts for the command to come up disabled.
    services.lpt.family.platformId = id;
    TMainForm& f = StartNt();
    // A command that ran would end with an empty status, so this text staying shows that nothing
    // was done.
    f.SetStatusText("Device programmed.");

    EXPECT_FALSE(f.InstallNTPortDrivers1->isEnabled());
    // The direct call goes past the disabled action and shows that the handler checks the platform
    // itself.
    f.InstallNTPortDrivers1Click();
    EXPECT_FALSE(f.InstallDriverService());

    EXPECT_TRUE(system.calls.empty());
    EXPECT_TRUE(prompts.calls.empty());
    EXPECT_EQ(f.StatusText(), "Device programmed.");
    form.reset();
  }
}

}  // namespace
