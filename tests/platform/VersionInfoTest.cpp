#include <gtest/gtest.h>

#include "VersionInfo.h"

TEST(ShortVersion, JoinsMinorAndReleaseAfterDroppingTheBuild) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.0.0", "1.00"}, {"2.1.3.7", "2.13"}, {"1.2.3", "12"}, {"1.2", "1"}, {"100", ""}, {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(ShortVersion(in), out) << in;
}

TEST(VersionInfo, ProgramResourceAnswersLookupsWithoutRegardToCase) {
  const VersionInfo& v = VersionInfo::Program();
  EXPECT_EQ(v.Query("ProductName"), "Brinmore Programmer");
  EXPECT_EQ(v.Query("FileVersion"), "1.0.0.0");
  EXPECT_TRUE(v.Query("LegalCopyRight").has_value());
  EXPECT_EQ(v.Query("NoSuchEntry"), std::nullopt);
  EXPECT_FALSE(v.DebugBuild());
  EXPECT_EQ(v.fileFlagsMask, 0x3Fu);
}
