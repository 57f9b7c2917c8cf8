#include <gtest/gtest.h>

#include "SystemFamily.h"

namespace {

// Wine answers as the NT family by default.
TEST(Family, GetVersionExReportsTheNtFamily) {
  const SystemFamily family = SystemFamily::Host();
  EXPECT_EQ(family.platformId, PlatformId::Win32NT);
  EXPECT_TRUE(family.RunningNT());
  EXPECT_FALSE(family.RunningLinux());
  EXPECT_GE(family.majorVersion, 5u);
}

// Run as a program of its own name, for which wine's AppDefaults say "win98".
TEST(Win98Family, GetVersionExReportsThe9xFamily) {
  const SystemFamily family = SystemFamily::Host();
  EXPECT_EQ(family.platformId, PlatformId::Win32Windows);
  EXPECT_FALSE(family.RunningNT());
  EXPECT_EQ(family.majorVersion, 4u);
  EXPECT_EQ(family.minorVersion, 10u);
}

}  // namespace
