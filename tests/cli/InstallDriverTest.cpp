// tamrick-cli install-driver: the window's NT driver installation as lines, on a recorded
// Windows machine, and its refusal on any other system.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../CliFiles.h"
#include "InstallDriver.h"
#include "RecordingNtDriverSystem.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(char(c));
  return text;
}

// The program in C:\Program Files\Tamrick on an NT machine whose system folder is C:\WINNT\System32.
struct NtMachine {
  RecordingNtDriverSystem system;
  InstallDriverMachine machine{{PlatformId::Win32NT, 5, 1, 2600, ""},
                               &system,
                               "C:\\Program Files\\Tamrick\\tamrick-cli.exe",
                               "C:\\WINNT\\System32"};
  int code = -1;
  std::string out, err;

  NtMachine() {
    for (const char* dir : {"C:", "C:\\WINNT", "C:\\WINNT\\System32", "C:\\WINNT\\System32\\DRIVERS",
                            "C:\\Program Files", "C:\\Program Files\\Tamrick"})
      system.AddDirectory(dir);
    system.AddFile("C:\\Program Files\\Tamrick\\DLPortIO.DLL");
    system.AddFile("C:\\Program Files\\Tamrick\\DLPortIO.SYS");
  }

  void Install(bool quiet = false) {
    std::FILE* outFile = std::tmpfile();
    std::FILE* errFile = std::tmpfile();
    CliPrompts prompts(errFile, stdin, false);
    code = InstallDriver(machine, prompts, outFile, quiet);
    out = Contents(outFile);
    err = Contents(errFile);
    std::fclose(outFile);
    std::fclose(errFile);
  }
};

const std::string kStatusLines =
    "Installing Windows NT driver... \n"
    "Copying 'dlportio.dll' into c:\\winnt\\system32...\n"
    "Copying 'dlportio.sys' into c:\\winnt\\system32\\drivers...\n"
    "Installing Windows NT driver...\n";

TEST(InstallDriver, OnTheNtFamilyItCopiesBothFilesAndRegistersTheServiceAsTheWindowDoes) {
  NtMachine nt;
  nt.Install();
  EXPECT_EQ(nt.code, 0);
  EXPECT_EQ(nt.out, kStatusLines);
  EXPECT_EQ(nt.err, "note: Installation complete.\n  You need to reboot before using driver.\n");
  EXPECT_EQ(nt.system.calls,
            (std::vector<std::string>{
                "Copy C:\\Program Files\\Tamrick\\DLPortIO.DLL > C:\\WINNT\\System32\\DLPortIO.DLL",
                "MakeDirectory C:\\WINNT\\System32\\DRIVERS",
                "Copy C:\\Program Files\\Tamrick\\DLPortIO.SYS > C:\\WINNT\\System32\\DRIVERS\\DLPortIO.SYS",
                "OpenManager", "OpenExisting DLPortIO", "Create DLPortIO", "Close service", "Close manager"}));
  ASSERT_EQ(nt.system.services.count("dlportio"), 1u);
  EXPECT_EQ(nt.system.services["dlportio"], DriverServiceSpec("C:\\WINNT\\System32\\DRIVERS"));
}

TEST(InstallDriver, AFailedStepIsAnErrorLineAndExitOne) {
  const struct {
    const char* what;
    std::function<void(RecordingNtDriverSystem&)> arrange;
    std::string out;
    std::string err;
  } cases[] = {
      {"DLPortIO.DLL missing beside the program",
       [](RecordingNtDriverSystem& s) { s.RemoveFile("C:\\Program Files\\Tamrick\\DLPortIO.DLL"); },
       "Installing Windows NT driver... \nCopying 'dlportio.dll' into c:\\winnt\\system32...\n",
       "error: Cannot copy c:\\program files\\tamrick\\dlportio.dll\n  into c:\\winnt\\system32\\dlportio.dll\n"},
      {"no administrator rights for the service manager", [](RecordingNtDriverSystem& s) { s.administrator = false; },
       kStatusLines,
       "error: Could not install Windows NT driver\n  Make sure you are loggend in under an administrator account.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NtMachine nt;
    c.arrange(nt.system);
    nt.Install();
    EXPECT_EQ(nt.code, 1);
    EXPECT_EQ(nt.out, c.out);
    EXPECT_EQ(nt.err, c.err);
    EXPECT_TRUE(nt.system.services.empty());
  }
}

TEST(InstallDriver, QuietLeavesOutTheStatusLinesButNotTheOutcome) {
  NtMachine nt;
  nt.Install(true);
  EXPECT_EQ(nt.code, 0);
  EXPECT_EQ(nt.out, "");
  EXPECT_EQ(nt.err, "note: Installation complete.\n  You need to reboot before using driver.\n");
}

TEST(InstallDriver, OffTheNtFamilyNothingIsTouchedAndTheExitCodeIsTwo) {
  for (PlatformId id : {PlatformId::Linux, PlatformId::Win32Windows}) {
    SCOPED_TRACE(uint32_t(id));
    NtMachine nt;
    nt.machine.family.platformId = id;
    nt.Install();
    EXPECT_EQ(nt.code, 2);
    EXPECT_EQ(nt.out, "");
    EXPECT_EQ(nt.err.rfind("error: install-driver is for the Windows NT family only", 0), 0u) << nt.err;
    EXPECT_TRUE(nt.system.calls.empty());
  }
}

// The program itself, on this Linux machine.
TEST(InstallDriver, TheProgramRefusesOnLinux) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("install-driver-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string command = std::string("'") + TAMRICK_CLI + "' install-driver >'" + (dir / "out").string() +
                              "' 2>'" + (dir / "err").string() + "' </dev/null";
  const int status = std::system(command.c_str());
  const std::string err = cli_files::Slurp(dir / "err");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(cli_files::Slurp(dir / "out"), "");
  EXPECT_NE(err.find("on Linux the port is reached through ppdev"), std::string::npos) << err;
  fs::remove_all(dir);
}

}  // namespace
