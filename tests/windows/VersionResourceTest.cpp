#include <gtest/gtest.h>

#include "VersionInfo.h"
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

}  // namespace
