#include <gtest/gtest.h>

#include "PortAddress.h"

namespace {

TEST(PortAddress, HexadecimalAfter0xUpToFourDigits) {
  const struct {
    const char* text;
    std::optional<uint16_t> address;
  } cases[] = {
      {"0x378", 0x378},        {"0XD010", 0xD010},       {"0xd010", 0xD010},     {"0x0", 0},
      {"0xFFFF", 0xFFFF},      {"0x", std::nullopt},     {"378", std::nullopt},  {"0x10000", std::nullopt},
      {"0x37G", std::nullopt}, {" 0x378", std::nullopt}, {"LPT1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePortAddress(c.text), c.address) << c.text;
}

TEST(PortAddress, AKeptListDropsWhatIsNoPortAndRepeats) {
  EXPECT_EQ(ParsePortList("0xD010,0xe000"), (std::vector<uint16_t>{0xD010, 0xE000}));
  EXPECT_EQ(ParsePortList("0x80,junk,,0xD010,0xd010,0x100"), (std::vector<uint16_t>{0xD010, 0x100}));
  EXPECT_EQ(ParsePortList(""), std::vector<uint16_t>{});
  EXPECT_EQ(PortListText({0xD010, 0x378}), "0xD010,0x0378");
  EXPECT_EQ(ParsePortList(PortListText({0xD010, 0x378})), (std::vector<uint16_t>{0xD010, 0x378}));
}

}  // namespace
