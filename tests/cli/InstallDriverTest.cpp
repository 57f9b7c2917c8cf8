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
                "Exists C:\\Program Files\\Tamrick\\DLPortIO.DLL", "Exists C:\\Program Files\\Tamrick\\DLPortIO.SYS",
                "Exists C:\\WINNT\\System32\\DLPortIO.DLL",
                "Copy C:\\Program Files\\Tamrick\\DLPortIO.DLL > C:\\WINNT\\System32\\DLPortIO.DLL",
                "MakeDirectory C:\\WINNT\\System32\\DRIVERS", "Exists C:\\WINNT\\System32\\DRIVERS\\DLPortIO.SYS",
                "Copy C:\\Program Files\\Tamrick\\DLPortIO.SYS > C:\\WINNT\\System32\\DRIVERS\\DLPortIO.SYS",
                "OpenManager", "OpenExisting DLPortIO", "Create DLPortIO", "Close service", "Close manager"}));
  ASSERT_EQ(nt.system.services.count("dlportio"), 1u);
  EXPECT_EQ(nt.system.services["dlportio"], DriverServiceSpec("C:\\WINNT\\System32\\DRIVERS"));
}

const std::string kLibrary = "C:\\WINNT\\System32\\DLPortIO.DLL";
const std::string kDriver = "C:\\WINNT\\System32\\DRIVERS\\DLPortIO.SYS";

TEST(InstallDriver, AMissingFileIsNamedBeforeAnythingIsCopied) {
  for (const char* file : {"DLPortIO.DLL", "DLPortIO.SYS"}) {
    SCOPED_TRACE(file);
    NtMachine nt;
    nt.system.RemoveFile(std::string("C:\\Program Files\\Tamrick\\") + file);
    nt.Install();
    EXPECT_EQ(nt.code, 1);
    EXPECT_EQ(nt.out, "");
    EXPECT_EQ(nt.err.rfind("error: Cannot find c:\\program files\\tamrick\\" +
                               std::string(file == std::string("DLPortIO.DLL") ? "dlportio.dll" : "dlportio.sys") +
                               "\n  install-driver copies DLPortIO.dll and DLPortIO.sys from the program's folder",
                           0),
              0u)
        << nt.err;
    EXPECT_EQ(nt.err.find("Cannot copy"), std::string::npos);
    for (const std::string& call : nt.system.calls) EXPECT_EQ(call.rfind("Exists ", 0), 0u) << call;
  }
}

// Whatever step fails, the files this run brought are gone again; a file that was there before stays.
TEST(InstallDriver, AFailedStepIsAnErrorLineAndExitOneAndLeavesNothingBehind) {
  const struct {
    const char* what;
    std::function<void(RecordingNtDriverSystem&)> arrange;
    std::string out;
    std::string err;
    bool libraryStays;
  } cases[] = {
      {"no write right to the drivers folder",
       [](RecordingNtDriverSystem& s) { s.readOnlyDirectories.insert("c:\\winnt\\system32\\drivers"); },
       "Installing Windows NT driver... \nCopying 'dlportio.dll' into c:\\winnt\\system32...\n"
       "Copying 'dlportio.sys' into c:\\winnt\\system32\\drivers...\n",
       "error: Cannot copy c:\\program files\\tamrick\\dlportio.sys\n  into c:\\winnt\\system32\\drivers\\dlportio.sys\n",
       false},
      {"no administrator rights for the service manager", [](RecordingNtDriverSystem& s) { s.administrator = false; },
       kStatusLines,
       "error: Could not install Windows NT driver\n  Make sure you are loggend in under an administrator account.\n",
       false},
      {"a library installed before, and the service refused",
       [](RecordingNtDriverSystem& s) {
         s.AddFile(kLibrary);
         s.createRefused = true;
       },
       kStatusLines,
       "error: Could not install Windows NT driver\n  Make sure you are loggend in under an administrator account.\n",
       true},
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
    EXPECT_EQ(nt.system.HasFile(kLibrary), c.libraryStays);
    EXPECT_FALSE(nt.system.HasFile(kDriver));
  }
}

TEST(InstallDriver, ACopyThatCannotBeTakenBackIsNamed) {
  NtMachine nt;
  nt.system.administrator = false;
  nt.system.onCall = [&nt](const std::string& call) {
    if (call.rfind("Remove ", 0) == 0) nt.system.readOnlyDirectories.insert("c:\\winnt\\system32");
  };
  nt.Install();
  EXPECT_EQ(nt.code, 1);
  EXPECT_NE(nt.err.find("error: Cannot remove c:\\winnt\\system32\\dlportio.dll, copied by this installation"),
            std::string::npos)
      << nt.err;
  EXPECT_FALSE(nt.system.HasFile(kDriver));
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
