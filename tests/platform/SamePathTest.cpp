#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "SamePath.h"

namespace {

namespace fs = std::filesystem;

class SamePathKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string pattern = (fs::temp_directory_path() / "samepath-XXXXXX").string();
    std::string buffer = pattern;
    ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
    dir = buffer;
    real = fs::canonical(dir).string();
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "file.hex") << "x";
    fs::create_symlink("file.hex", dir / "link.hex");
    fs::create_symlink("new.hex", dir / "dangling.hex");
    fs::create_symlink("sub", dir / "to-sub");
    fs::create_symlink(dir / "sub" / "later.hex", dir / "absolute-dangling.hex");
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::string real;  // the folder's own name, links resolved
};

TEST_F(SamePathKeyTest, NamesOfOneFileMeetAndANewNameIsKeyedByItsFolder) {
  const std::string d = dir.string();
  const struct {
    std::string name;
    std::string key;  // after the folder's real name
  } rows[] = {
      {d + "/file.hex", "/file.hex"},
      {d + "/./sub/../file.hex", "/file.hex"},
      {d + "//file.hex", "/file.hex"},
      {fs::relative(dir / "file.hex").string(), "/file.hex"},
      {d + "/link.hex", "/file.hex"},
      {d + "/sub", "/sub"},
      {d + "/sub/", "/sub"},
      // Not there yet: the folder's real name and the name.
      {d + "/new.hex", "/new.hex"},
      {d + "/sub/../new.hex", "/new.hex"},
      {d + "/to-sub/new.hex", "/sub/new.hex"},
      {fs::relative(dir / "to-sub").string() + "/new.hex", "/sub/new.hex"},
      // A dangling link names the file it would create.
      {d + "/dangling.hex", "/new.hex"},
      {d + "/absolute-dangling.hex", "/sub/later.hex"},
      {d + "/to-sub/../dangling.hex", "/new.hex"},
  };
  for (const auto& row : rows) EXPECT_EQ(SamePathKey(row.name), real + row.key) << row.name;

  // A folder that does not exist is taken as written, cleaned.
  EXPECT_EQ(SamePathKey(d + "/no/such/../x.hex"), d + "/no/x.hex");
  // A loop of links ends somewhere inside the loop, not in a hang.
  const std::string loop = SamePathKey(d + "/loop-a");
  EXPECT_TRUE(loop == real + "/loop-a" || loop == real + "/loop-b") << loop;
}

}  // namespace

TEST(WindowsDeviceName, TheReservedNamesInAnyCaseWithAnExtensionOrAsTheLastPartOfAPath) {
  const struct {
    const char* path;
    bool device;
  } cases[] = {
      {"NUL", true},          {"con", true},           {"Prn.hex", true},        {"aux.tar.gz", true},
      {"COM1", true},         {"lpt9.txt", true},      {"C:NUL", true},          {"out\\nul", true},
      {"D:\\cards\\CON.hex", true}, {"./Aux", true},   {"NUL .hex", true},       {"CON:", true},
      {"conout$", true},
      {"COM0", false},        {"LPT10", false},        {"COM", false},           {"null", false},
      {"console.hex", false}, {"nul\\flash.hex", false}, {"my-aux", false},      {"", false},
      {"C:", false},          {"flash.nul", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWindowsDeviceName(c.path), c.device) << c.path;
}
