// A double-click gives the program a console of its own, which closes with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OwnConsole.h"

namespace {

struct Outcome {
  int code = -1;
  std::string out, err;
  int waits = 0;
};

Outcome Started(std::vector<std::string> words, bool ownConsole) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Outcome run;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run.code = RunCliOnConsole(int(words.size()), argv.data(), ownConsole, [&run] { ++run.waits; });
  run.out = testing::internal::GetCapturedStdout();
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

TEST(OwnConsole, WithoutArgumentsItShowsTheUsageAndWaitsForAKey) {
  const Outcome run = Started({"tamrick-cli"}, true);
  EXPECT_EQ(run.waits, 1);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("tamrick-cli runs from a command prompt", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\"tamrick-cli --sim id\""), std::string::npos);
  EXPECT_NE(run.out.find("Usage: tamrick-cli"), std::string::npos) << run.out;
  const std::string last = "\nPress a key to close this window.";
  EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
}

// From a command prompt, or with a command, nothing waits: a script would hang.
TEST(OwnConsole, OnASharedConsoleOrWithACommandNothingWaits) {
  const struct {
    const char* what;
    std::vector<std::string> words;
    bool ownConsole;
    int code;
    const char* err;
  } cases[] = {
      {"a command prompt's console", {"tamrick-cli"}, false, 2, "A subcommand is required"},
      {"a command on its own console", {"tamrick-cli", "frobnicate"}, true, 2, "unknown subcommand"},
      {"the version on its own console", {"tamrick-cli", "--version"}, true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = Started(c.words, c.ownConsole);
    EXPECT_EQ(run.waits, 0);
    EXPECT_EQ(run.code, c.code);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Press a key"), std::string::npos);
  }
}

}  // namespace
