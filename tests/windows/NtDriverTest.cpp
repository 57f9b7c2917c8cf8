#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>

#include "NativeNtDriverSystem.h"
#include "WindowsRegistry.h"

namespace {

// Forwards to the system's own calls and notes which were made.
class NotingSystem final : public NtDriverSystem {
 public:
  bool Copy(const std::string& from, const std::string& to) override { return native.Copy(from, to); }
  bool MakeDirectory(const std::string& path) override { return native.MakeDirectory(path); }
  bool Exists(const std::string& path) override { return native.Exists(path); }
  bool Remove(const std::string& path) override { return native.Remove(path); }
  Handle OpenManager() override { return Note("OpenManager", native.OpenManager()); }
  Handle OpenExisting(Handle manager, const std::string& name) override {
    return Note("OpenExisting", native.OpenExisting(manager, name));
  }
  Handle Create(Handle manager, const ServiceSpec& service) override {
    return Note("Create", native.Create(manager, service));
  }
  bool Close(Handle handle) override {
    calls.push_back("Close");
    return native.Close(handle);
  }

  std::vector<std::string> calls;  // with "-" after a call that failed

 private:
  Handle Note(const std::string& call, Handle result) {
    calls.push_back(result ? call : call + "-");
    return result;
  }
  NativeNtDriverSystem native;
};

std::string SystemFolder() {
  char path[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  return std::string(path, length);
}

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Wine's own service manager and system folders. Every run creates the service and the copies
// afresh: they are taken away before and after.
class NtDriverInstallTest : public ::testing::Test {
 protected:
  const std::string system = SystemFolder();
  const std::string drivers = system + "\\DRIVERS";

  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }

  void Clean() {
    if (const SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
      if (const SC_HANDLE service = OpenServiceA(manager, DriverServiceName, DELETE)) {
        DeleteService(service);
        CloseServiceHandle(service);
      }
      CloseServiceHandle(manager);
    }
    DeleteFileA((system + "\\DLPortIO.DLL").c_str());
    DeleteFileA((drivers + "\\DLPortIO.SYS").c_str());
  }

  // The service's configuration as the service manager tells it; empty when there is none.
  std::string ServiceConfig() {
    std::ostringstream text;
    const SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const SC_HANDLE service = manager ? OpenServiceA(manager, DriverServiceName, SERVICE_QUERY_CONFIG) : nullptr;
    if (service) {
      // 8 KB holds any service's configuration.
      std::vector<BYTE> buffer(8192);
      auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
      DWORD needed = 0;
      if (QueryServiceConfigA(service, config, DWORD(buffer.size()), &needed))
        text << config->dwServiceType << " " << config->dwStartType << " " << config->dwErrorControl << " | "
             << config->lpBinaryPathName << " | " << config->lpLoadOrderGroup << " | " << config->lpDisplayName;
      else
        text << "QueryServiceConfigA failed: " << GetLastError();
      CloseServiceHandle(service);
    } else if (!manager)
      text << "OpenSCManagerA failed: " << GetLastError();
    else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
      text << "OpenServiceA failed: " << GetLastError();
    if (manager) CloseServiceHandle(manager);
    return text.str();
  }
};

TEST_F(NtDriverInstallTest, TheServiceIsCreatedWithItsValuesAndFoundOnTheSecondCall) {
  ASSERT_EQ(ServiceConfig(), "");
  NotingSystem seam;

  EXPECT_TRUE(RegisterDriverService(seam, drivers));
  EXPECT_EQ(seam.calls, (std::vector<std::string>{"OpenManager", "OpenExisting-", "Create", "Close", "Close"}));
  const std::string expected =
      "1 2 1 | " + drivers + "\\DLPortIO.SYS | SST miniport drivers | DriverLINX Port I/O Driver";
  EXPECT_EQ(ServiceConfig(), expected);

  seam.calls.clear();
  EXPECT_TRUE(RegisterDriverService(seam, drivers));
  EXPECT_EQ(seam.calls, (std::vector<std::string>{"OpenManager", "OpenExisting", "Close", "Close"}));
  EXPECT_EQ(ServiceConfig(), expected);
}

TEST_F(NtDriverInstallTest, TheTwoFilesAreCopiedIntoTheSystemAndDriversFolders) {
  NativeNtDriverSystem seam;
  const std::string from = ProgramFolder();
  const std::string library = system + "\\DLPortIO.DLL", driver = drivers + "\\DLPortIO.SYS";

  ASSERT_TRUE(seam.Copy(from + "\\DLPortIO.DLL", library));
  EXPECT_EQ(Contents(library), Contents(from + "\\DLPortIO.DLL"));
  EXPECT_FALSE(seam.MakeDirectory(drivers));  // there already
  ASSERT_TRUE(seam.Copy(from + "\\DLPortIO.SYS", driver));
  EXPECT_EQ(Contents(driver), "A stand-in for the DLPortIO kernel driver.\n");
  // Again, over the copies.
  EXPECT_TRUE(seam.Copy(from + "\\DLPortIO.DLL", library));
  EXPECT_TRUE(seam.Copy(from + "\\DLPortIO.SYS", driver));

  EXPECT_FALSE(seam.Copy(from + "\\NoSuchFile.SYS", driver));
  EXPECT_FALSE(seam.Copy(from + "\\DLPortIO.SYS", system + "\\NoSuchFolder\\DLPortIO.SYS"));
}

TEST_F(NtDriverInstallTest, AMissingFolderIsMade) {
  NativeNtDriverSystem seam;
  const std::string folder = ProgramFolder() + "\\DRIVERS.TEST";
  RemoveDirectoryA(folder.c_str());
  EXPECT_TRUE(seam.MakeDirectory(folder));
  EXPECT_NE(GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

}  // namespace
