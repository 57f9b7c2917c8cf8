// The embedded loader lines: well-formed Intel HEX that fits the smaller chip, and exactly what the loader's
// source assembles to now.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "LoaderImage.h"

using loadertest::EmbeddedLines;
using loadertest::ParseRecord;

namespace {

constexpr int kAt90s4414FlashBytes = 4096;

TEST(LoaderLines, AreUpperCaseRecordsWithCorrectChecksumsEndingInTheEndOfFileRecord) {
  const auto lines = EmbeddedLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), ":00000001FF");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto record = ParseRecord(lines[i]);
    ASSERT_TRUE(record.has_value()) << "not an upper-case Intel HEX record";
    EXPECT_TRUE(record->checksumOk);
    if (i + 1 < lines.size()) {
      // The installer stops at the first end-of-file record, so there must be no other record type before it.
      EXPECT_EQ(record->type, 0);
      EXPECT_GE(record->count, 1);
      EXPECT_LE(record->count, 16);
    }
  }
}

TEST(LoaderLines, FitTheAt90s4414FlashWithoutOverlapAndStartAtTheResetVector) {
  std::set<int> written;
  int highest = -1;
  for (const auto& line : EmbeddedLines()) {
    const auto record = ParseRecord(line);
    ASSERT_TRUE(record.has_value()) << line;
    if (record->type != 0) break;
    for (int i = 0; i < record->count; ++i) {
      EXPECT_TRUE(written.insert(record->address + i).second) << "address written twice: " << record->address + i;
      highest = std::max(highest, record->address + i);
    }
  }
  EXPECT_LT(highest, kAt90s4414FlashBytes);
  // The controller starts at word 0 after reset.
  EXPECT_TRUE(written.count(0) && written.count(1));
  // Whole instruction words only.
  EXPECT_EQ(written.size() % 2, 0u);
}

TEST(LoaderLines, AreWhatTheLoaderSourceAssemblesToNow) {
  std::ifstream fresh(LOADER_FRESH_LINES);
  ASSERT_TRUE(fresh) << "missing " << LOADER_FRESH_LINES;
  std::vector<std::string> assembled;
  for (std::string line; std::getline(fresh, line);) assembled.push_back(line);
  EXPECT_EQ(EmbeddedLines(), assembled)
      << "loader/F1unit.cpp is out of date with loader/card/loader.S: build the target regenerate_loader and commit "
         "loader/F1unit.cpp";
}

}  // namespace

namespace {

// The fast loader's lines: the same checks in one.
TEST(FastLoaderLines, AreWellFormedFitTheAt90s4414AndAreWhatTheSourceAssemblesToNow) {
  const auto lines = loadertest::FastEmbeddedLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), ":00000001FF");
  std::set<int> written;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto record = ParseRecord(lines[i]);
    ASSERT_TRUE(record.has_value()) << lines[i];
    EXPECT_TRUE(record->checksumOk) << lines[i];
    EXPECT_EQ(record->type, 0) << lines[i];
    for (int b = 0; b < record->count; ++b) EXPECT_TRUE(written.insert(record->address + b).second);
  }
  ASSERT_FALSE(written.empty());
  EXPECT_LT(*written.rbegin(), kAt90s4414FlashBytes);
  EXPECT_TRUE(written.count(0) && written.count(1));

  std::ifstream fresh(FAST_LOADER_FRESH_LINES);
  ASSERT_TRUE(fresh) << "missing " << FAST_LOADER_FRESH_LINES;
  std::vector<std::string> assembled;
  for (std::string line; std::getline(fresh, line);) assembled.push_back(line);
  EXPECT_EQ(lines, assembled) << "loader/FastLoaderLines.cpp is out of date with loader/card/fastloader.S: build the "
                                 "target regenerate_fast_loader and commit loader/FastLoaderLines.cpp";
}

}  // namespace
