#include "FileRows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HexFileUnit.h"

namespace {

using frontend::ImageSlot;

TEST(FileRowRules, FileNameIsThePartAfterTheLastSeparator) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/ann/flash.hex", "flash.hex"},
      {"flash.hex", "flash.hex"},
      {"/home/ann/", ""},
      {"", ""},
      {"/home/ann/\xC3\xA9t\xC3\xA9.hex", "\xC3\xA9t\xC3\xA9.hex"},  // UTF-8 bytes are never split
#ifdef _WIN32
      {"C:\\cards\\int.eep", "int.eep"},
      {"C:int.eep", "int.eep"},
      {"C:\\cards/mixed\\ext.bin", "ext.bin"},
#else
      {"a\\b.hex", "a\\b.hex"},  // a backslash is part of a name here
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(frontend::FileNameOf(c.path), c.name) << c.path;
}

TEST(FileRowRules, FileTextNamesTheRowAndItsFile) {
  const frontend::FileText none = frontend::FileTextOf(ImageSlot::kInt, "");
  EXPECT_EQ(none.text, "");
  EXPECT_EQ(none.toolTip, "");
  EXPECT_EQ(none.accessibleName, "Int. eeprom file: none");
  EXPECT_EQ(none.accessibleDescription, "Enter or Space chooses a file; a file dropped here is loaded.");

  const struct {
    ImageSlot slot;
    const char* name;
  } rows[] = {{ImageSlot::kFlash, "Flash file: a.hex"},
              {ImageSlot::kInt, "Int. eeprom file: a.hex"},
              {ImageSlot::kExt, "Ext. eeprom file: a.hex"}};
  for (const auto& row : rows) {
    const frontend::FileText shown = frontend::FileTextOf(row.slot, "/cards/a.hex");
    EXPECT_EQ(shown.text, "/cards/a.hex");
    EXPECT_EQ(shown.toolTip, "/cards/a.hex");
    EXPECT_EQ(shown.accessibleName, row.name);
    EXPECT_EQ(shown.accessibleDescription,
              "/cards/a.hex. Enter or Space chooses a file; a file dropped here is loaded.");
  }
}

class LoadNoteRules : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("frontend-notes-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Note(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    THexFile image(8192);
    image.LoadFromFile(path);
    return frontend::LoadNote(image);
  }

  std::filesystem::path dir_;
};

TEST_F(LoadNoteRules, SaysWhatWasTakenAsWritten) {
  const std::string oneBad = ":0100000055AB\n";
  const std::string twoBad = oneBad + ":0100010066AB\n";
  const struct {
    const char* name;
    std::string content;
    const char* note;
  } cases[] = {
      {"clean.hex", ":0100000055AA\n:00000001FF\n", ""},
      {"one.hex", oneBad + ":00000001FF\n", "one.hex: 1 record with a wrong checksum, loaded as written."},
      {"two.hex", twoBad + ":00000001FF\n", "two.hex: 2 records with a wrong checksum, loaded as written."},
      {"cut.hex", ":0100000055AA\n", "cut.hex: no end record, loaded as written (the file may be cut short)."},
      {"both.hex", twoBad,
       "both.hex: 2 records with a wrong checksum and no end record, loaded as written (the file may be cut "
       "short)."},
      {"flash.img", "\x55\x66", "flash.img: no records (its bytes taken as a raw binary from address 0), loaded as written."},
      {"flash.bin", "\x55\x66", ""},  // a raw binary by its name
  };
  for (const auto& c : cases) EXPECT_EQ(Note(c.name, c.content), c.note) << c.name;
}

TEST(FileRowRules, ClearFilesForgetsWhatTheAnswerAndTheTicksSay) {
  using frontend::ClearAnswer;
  using Ticks = std::array<bool, frontend::kImageSlots>;
  const Ticks none{false, false, false}, all{true, true, true}, intOnly{false, true, false};
  const struct {
    const char* what;
    ClearAnswer answer;
    Ticks ticked;
    Ticks cleared;
  } cases[] = {
      {"OK clears the ticked", ClearAnswer::kOk, intOnly, intOnly},
      {"OK with none ticked clears none", ClearAnswer::kOk, none, none},
      {"All clears all, ticked or not", ClearAnswer::kAll, none, all},
      {"Cancel clears none, whatever is ticked", ClearAnswer::kCancel, all, none},
  };
  for (const auto& c : cases) EXPECT_EQ(frontend::ImagesToClear(c.answer, c.ticked), c.cleared) << c.what;
}

TEST(FileRowRules, ADropLoadsItsOneLocalFileOrSaysWhyNot) {
  const frontend::DroppedItem local{true, "/cards/a.hex", "/cards/a.hex"};
  const frontend::DroppedItem remote{false, "https://example.org/a.hex", ""};
  const struct {
    const char* what;
    std::vector<frontend::DroppedItem> items;
    bool busy;
    const char* refusal;
  } cases[] = {
      {"one local file", {local}, false, ""},
      {"nothing with an address", {}, false, "Only a file can be dropped here."},
      {"two files", {local, local}, false,
       "2 files were dropped: drop one file on a row, and it loads into that row's memory."},
      {"two files while busy: the count is the fault", {local, local}, true,
       "2 files were dropped: drop one file on a row, and it loads into that row's memory."},
      {"not on this computer", {remote}, false,
       "\"https://example.org/a.hex\" is not a file on this computer: only such a file can be loaded."},
      {"while a command runs", {local}, true, frontend::kBusyDropRefusal},
  };
  for (const auto& c : cases) {
    const frontend::DropDecision decision = frontend::DecideDrop(c.items, c.busy);
    EXPECT_EQ(decision.refusal, c.refusal) << c.what;
    if (decision.refusal.empty()) {
      EXPECT_EQ(decision.file, "/cards/a.hex") << c.what;
    }
  }
}

}  // namespace
