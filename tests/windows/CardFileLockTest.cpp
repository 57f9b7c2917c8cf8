// The card file on Windows: LockFileEx held for the run and moved on with each save, and the
// save that must let go of the old file before the new one can take its name.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "../ErrorOf.h"
#include "CardFile.h"
#include "SamePath.h"

namespace {

namespace fs = std::filesystem;

sim::CardFileContents Sample() {
  sim::CardFileContents c = sim::BlankCardFile(sim::Chip::kAt90s4414);
  c.flash[0] = 0x12;
  c.eeprom[255] = 0x56;
  return c;
}

class CardFileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name beyond any ANSI code page: names are UTF-8 throughout.
    dir = NameOf(fs::temp_directory_path() / fs::path(u8"card-\u00e9\u4e2d-")) +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(PathOf(dir));
    fs::create_directories(PathOf(dir));
    path = dir + "\\card.txt";
  }
  void TearDown() override { fs::remove_all(PathOf(dir)); }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(PathOf(dir))) names.insert(NameOf(entry.path().filename()));
    return names;
  }
  sim::CardFileLock Lock(const std::string& file, uint64_t timeoutMicros = 0) {
    return sim::LockCardFile(file, clock, timeoutMicros, [&] { clock.Advance(10'000); });
  }
  std::string InUse() const { return path + ": card file in use by another run"; }

  std::string dir, path;
  VirtualClock clock;
};

TEST_F(CardFileLockTest, HeldForTheRunAndMovedOnWithEachSave) {
  {
    const sim::CardFileLock lock = Lock(path);
    EXPECT_TRUE(lock.IsNew());
    EXPECT_EQ(ErrorOf([&] { Lock(path, 100'000); }), InUse());
    EXPECT_GE(clock.Peek(), 100'000u);
  }
  EXPECT_FALSE(fs::exists(PathOf(path))) << "released without a save: no card to keep";

  sim::CardFileLock lock = Lock(path);
  sim::WriteCardFile(lock, Sample());
  EXPECT_FALSE(lock.IsNew());
  EXPECT_EQ(Names(), std::set<std::string>{"card.txt"});
  // The saved file is the one held, and others may read it meanwhile.
  EXPECT_EQ(ErrorOf([&] { Lock(path); }), InUse());
  EXPECT_EQ(sim::ReadCardFile(path), Sample());
  sim::WriteCardFile(lock, sim::BlankCardFile(sim::Chip::kAt90s8515));
  lock.Release();
  EXPECT_EQ(sim::ReadCardFile(Lock(path)), sim::BlankCardFile(sim::Chip::kAt90s8515));
}

TEST_F(CardFileLockTest, AWaiterEndsOnTheFileTheHolderSaved) {
  sim::WriteCardFile(path, sim::BlankCardFile(sim::Chip::kAt90s8515));
  std::optional<sim::CardFileLock> holder = Lock(path);
  const sim::CardFileLock lock = sim::LockCardFile(path, clock, 100'000, [&] {
    if (!holder) return;
    sim::WriteCardFile(*holder, Sample());
    holder.reset();
  });
  EXPECT_EQ(sim::ReadCardFile(lock), Sample());
  EXPECT_EQ(Names(), std::set<std::string>{"card.txt"});
}

// Between the holder's letting go of the old file and the rename, the old file is free to lock:
// the locked saving file beside it keeps the waiter out. One a crashed save left is no hindrance.
TEST_F(CardFileLockTest, ALockedSavingFileKeepsWaitersOffTheOldFile) {
  sim::WriteCardFile(path, Sample());
  {
    const sim::CardFileLock saving = Lock(path + ".saving");
    EXPECT_EQ(ErrorOf([&] { Lock(path, 50'000); }), InUse());
  }
  sim::WriteCardFile(path + ".saving", sim::BlankCardFile(sim::Chip::kAt90s8515));
  sim::CardFileLock lock = Lock(path);
  EXPECT_EQ(sim::ReadCardFile(lock), Sample());
  sim::WriteCardFile(lock, Sample());
  EXPECT_EQ(Names(), std::set<std::string>{"card.txt"});
}

TEST_F(CardFileLockTest, OnlyAWritableDiskFileIsACardFile) {
  fs::create_directory(PathOf(dir + "\\folder"));
  EXPECT_EQ(ErrorOf([&] { Lock(dir + "\\folder"); }), dir + "\\folder: is a directory, not a card file");
  EXPECT_EQ(ErrorOf([&] { sim::ReadCardFile(dir + "\\folder"); }), dir + "\\folder: is a directory, not a card file");
  EXPECT_EQ(ErrorOf([&] { Lock("NUL"); }), "NUL: is a device, not a card file");
  EXPECT_EQ(ErrorOf([&] { sim::CheckCardFileWritable(dir + "\\none\\card.txt"); }),
            dir + "\\none\\card.txt: cannot be written: the folder " + dir + "\\none does not exist");

  sim::WriteCardFile(path, Sample());
  ASSERT_TRUE(SetFileAttributesW(PathOf(path).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ErrorOf([&] { sim::CheckCardFileWritable(path); }), path + ": cannot be written: the file is read-only");
  SetFileAttributesW(PathOf(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
