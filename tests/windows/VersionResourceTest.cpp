#include <gtest/gtest.h>

#include <string>

#include "VersionInfo.h"
#include "WindowsText.h"
#include "WindowsRegistry.h"

namespace {

TEST(VersionResource, TheRunningProgramsOwnResourceIsRead) {
  const VersionInfo& v = VersionInfo::Running();
  EXPECT_EQ(v.Query("FileVersion"), "2.1.3.7");
  EXPECT_EQ(ShortVersion(*v.Query("FileVersion")), "2.13");
  EXPECT_EQ(v.Query("productname"), "Stand-in Programmer");
  EXPECT_EQ(v.Query("LegalCopyRight"), "Made for the tests");
  EXPECT_EQ(v.Query("CompanyName"), std::nullopt);
  EXPECT_TRUE(v.DebugBuild());
  EXPECT_EQ(std::vector<uint16_t>(v.fileVersion, v.fileVersion + 4), (std::vector<uint16_t>{2, 1, 3, 7}));
  EXPECT_EQ(std::vector<uint16_t>(v.productVersion, v.productVersion + 4), (std::vector<uint16_t>{2, 1, 0, 0}));
}

// tamrick-cli.exe carries what the compiled-in resource holds, entry for entry.
TEST(VersionResource, TheCommandLinesResourceIsTheProgramsOwn) {
  const std::optional<VersionInfo> cli = VersionInfo::OfFile(ProgramFolder() + "\\tamrick-cli.exe");
  ASSERT_TRUE(cli.has_value());
  const VersionInfo& program = VersionInfo::Program();
  EXPECT_EQ(cli->strings, program.strings);
  EXPECT_EQ(std::vector<uint16_t>(cli->fileVersion, cli->fileVersion + 4),
            std::vector<uint16_t>(program.fileVersion, program.fileVersion + 4));
  EXPECT_EQ(std::vector<uint16_t>(cli->productVersion, cli->productVersion + 4),
            std::vector<uint16_t>(program.productVersion, program.productVersion + 4));
  EXPECT_EQ(cli->fileFlagsMask, program.fileFlagsMask);
  EXPECT_EQ(cli->fileFlags, program.fileFlags);
  EXPECT_EQ(cli->fileOS, program.fileOS);
  EXPECT_EQ(cli->fileType, program.fileType);

  EXPECT_EQ(VersionInfo::OfFile(ProgramFolder() + "\\DLPortIO.SYS"), std::nullopt);
}

// The manifest the system reads when it starts tamrick-cli.exe.
TEST(VersionResource, TheCommandLineCarriesItsManifest) {
  const std::wstring exe = WideText(ProgramFolder() + "\\tamrick-cli.exe");
  const HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  const HGLOBAL loaded = LoadResource(module, found);
  const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
  FreeLibrary(module);
  for (const char* part : {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
                           "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<",
                           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<",
                           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

}  // namespace
