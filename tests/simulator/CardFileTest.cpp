#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../ErrorOf.h"
#include "CardFile.h"

namespace {

using sim::CardFileContents;
using sim::Chip;

std::string Text(const CardFileContents& contents) {
  std::ostringstream out;
  sim::WriteCardFile(out, contents);
  return out.str();
}

CardFileContents Sample() {
  CardFileContents c = sim::BlankCardFile(Chip::kAt90s4414);
  c.flash[0] = 0x12;
  c.flash[4095] = 0x34;
  c.eeprom[255] = 0x56;
  c.bus[8191] = 0x78;
  c.lock = 0x02;
  c.faults.pullOutAfter = 1234;
  c.faults.no24c64 = true;
  return c;
}

// Replaces the first `from` in `text`.
std::string With(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(CardFileTest, WrittenFileReadsBackWithFaults) {
  const CardFileContents sample = Sample();
  std::istringstream in(Text(sample));
  EXPECT_EQ(sim::ReadCardFile(in, "card.txt"), sample);

  // Carriage returns (a file edited on Windows) and lower-case digits read the same.
  std::string crlf;
  for (char c : Text(sample)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::istringstream in2(With(crlf, "12FF", "12ff"));
  EXPECT_EQ(sim::ReadCardFile(in2, "card.txt"), sample);

  // The write-protected 24C64, alone among the faults.
  CardFileContents protectedBus = sim::BlankCardFile(Chip::kAt90s8515);
  protectedBus.faults.writeProtect24c64 = true;
  EXPECT_NE(Text(protectedBus).find("\nfault 24c64-write-protect\nend\n"), std::string::npos);
  std::istringstream in4(Text(protectedBus));
  EXPECT_EQ(sim::ReadCardFile(in4, "card.txt"), protectedBus);

  // The missed XTAL1 pulse comes between the card's other faults; 0 is the run's first pulse.
  CardFileContents slip = Sample();
  slip.faults.slipXtal1After = 0;
  EXPECT_NE(Text(slip).find("\nfault pull-out-after 1234\nfault slip-xtal1-after 0\nfault no-24c64\n"),
            std::string::npos);
  std::istringstream in6(Text(slip));
  EXPECT_EQ(sim::ReadCardFile(in6, "card.txt"), slip);

  // The strict card's line comes after the faults.
  CardFileContents strict = Sample();
  strict.strict = true;
  EXPECT_NE(Text(strict).find("\nfault no-24c64\ntiming strict\nend\n"), std::string::npos);
  std::istringstream in5(Text(strict));
  EXPECT_EQ(sim::ReadCardFile(in5, "card.txt"), strict);

  // The card's own oscillator comes last.
  CardFileContents oscillator = strict;
  oscillator.ownOscillator = true;
  EXPECT_NE(Text(oscillator).find("\ntiming strict\nclock own-oscillator\nend\n"), std::string::npos);
  std::istringstream in7(Text(oscillator));
  EXPECT_EQ(sim::ReadCardFile(in7, "card.txt"), oscillator);
  std::istringstream in8(
      With(Text(oscillator), "timing strict\nclock own-oscillator", "clock own-oscillator\ntiming strict"));
  EXPECT_THROW(sim::ReadCardFile(in8, "card.txt"), std::runtime_error);

  // Without the optional sections.
  CardFileContents plain = sim::BlankCardFile(Chip::kAt90s8515);
  plain.bus.clear();
  std::istringstream in3(Text(plain));
  EXPECT_EQ(sim::ReadCardFile(in3, "card.txt"), plain);
}

TEST(CardFileTest, FormatErrorsNameTheFileAndTheLine) {
  const std::string good = Text(Sample());
  // flash: line 4, its data lines 5-132; eeprom: 133, data 134-141; bus: 142, data 143-398; faults 399-400;
  // end 401.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "card.txt: line 1: the file is empty"},
      {With(good, "card 1", "card 2"), "card.txt: line 1: not a card file"},
      {With(good, "chip AT90S4414\n", ""), "card.txt: line 2: expected the chip line"},
      {With(good, "chip AT90S4414", "chip AT90S2313"), "card.txt: line 2: unknown chip \"AT90S2313\""},
      {With(good, "chip AT90S4414", "chip  AT90S4414"), "card.txt: line 2: unknown chip"},
      {With(good, "lock 02", "lock 08"), "card.txt: line 3: lock bits \"08\""},
      {With(good, "lock 02\n", ""), "card.txt: line 3: expected \"lock <bits>\""},
      {With(good, "flash 4096", "flash 8192"), "card.txt: line 4: flash size 8192, expected 4096"},
      {With(good, "12FF", "1GFF"), "card.txt: line 5: flash data: \"1G\" is not a hexadecimal byte"},
      {With(good, "12FF", "12F"), "card.txt: line 5: flash data: expected 64 hexadecimal digits"},
      {With(good, "eeprom 256", "flash 4096"), "card.txt: line 133: expected \"eeprom <size>\""},
      {good.substr(0, good.find("eeprom 256")), "card.txt: line 133: the file ends where the eeprom section"},
      {With(good, "bus 8192", "bus 8193"), "card.txt: line 142: bus size 8193, expected 1 to 8192"},
      {With(good, "fault no-24c64", "fault pull-out-after 5"), "line 400: the fault \"pull-out-after\" is repeated"},
      {With(good, "fault pull-out-after 1234", "fault no-24c64"), "line 400: the fault \"no-24c64\" is repeated"},
      {With(good, "pull-out-after 1234", "pull-out-after -1"), "line 399: pull-out-after needs a count"},
      {With(good, "fault no-24c64", "fault slip-xtal1-after 5\nfault slip-xtal1-after 5"),
       "line 401: the fault \"slip-xtal1-after\" is repeated"},
      {With(good, "fault no-24c64", "fault slip-xtal1-after 05"),
       "line 400: slip-xtal1-after needs a count of XTAL1 pulses, found \"05\""},
      {With(good, "fault no-24c64", "fault slip-xtal1-after"), "line 400: unknown fault \"slip-xtal1-after\""},
      {With(good, "fault no-24c64", "fault hot"), "line 400: unknown fault \"hot\""},
      {With(good, "end\n", "fault 24c64-write-protect\nfault 24c64-write-protect\nend\n"),
       "line 402: the fault \"24c64-write-protect\" is repeated"},
      {With(good, "end\n", "bus 1\nFF\nend\n"), "line 401: expected \"end\", found \"bus 1\""},
      {With(good, "end\n", ""), "line 401: the file ends where the end line should be"},
      {With(good, "end\n", "timing strict\ntiming strict\nend\n"), "line 402: expected \"end\", found \"timing strict\""},
      {With(good, "fault pull", "timing strict\nfault pull"), "line 400: expected \"end\", found \"fault pull-out-after"},
      {With(good, "end\n", "timing lenient\nend\n"), "line 401: expected \"end\", found \"timing lenient\""},
      {good + "\n", "line 402: something follows the end line"},
      {good + "end\n", "line 402: something follows the end line"},
      {With(good, "lock 02", "lock 02" + std::string(200, ' ')), "line 3: the line is longer than 128 characters"},
      // A NUL or another control character is shown, with the whole line, rather than ending the message.
      {With(good, "lock 02", std::string("lock 0\0" "2", 8)), "line 3: lock bits \"0\\x002\": expected 06, 04, 02 or 00"},
      {With(good, "chip AT90S4414", std::string("chip AT90S4414\0\x1B[2J", 19)),
       "line 2: unknown chip \"AT90S4414\\x00\\x1B[2J\""},
      {With(good, "12FF", std::string("1\0FF", 4)),
       "line 5: flash data: \"1\\x00\" is not a hexadecimal byte (the line: \"1\\x00FF"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    try {
      sim::ReadCardFile(in, "card.txt");
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what() << "\nexpected: " << c.error;
    }
  }
}

TEST(CardFileTest, InputBeyondAnyCardIsNotReadWhole) {
  // A stream with no end and no line feed (/dev/zero, a pipe): refused at the line bound.
  std::istringstream endless("Tamrick simulated card 1\n" + std::string(1 << 20, '0'));
  EXPECT_THROW(sim::ReadCardFile(endless, "pipe"), std::runtime_error);
  EXPECT_LE(size_t(endless.tellg()), 25 + sim::kMaxCardFileLine + 1);

  // Short lines past the size bound.
  std::string lines = "Tamrick simulated card 1\n";
  while (lines.size() <= sim::kMaxCardFileBytes) lines += "\n";
  std::istringstream blank(lines + std::string(1 << 20, '\n'));
  EXPECT_THROW(sim::ReadCardFile(blank, "pipe"), std::runtime_error);
  EXPECT_LE(size_t(blank.tellg()), sim::kMaxCardFileBytes + 1);

  // A regular file larger than the bound is refused by its size, before it is opened.
  const std::string path = ::testing::TempDir() + "/huge-card.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << Text(Sample());
  }
  std::filesystem::resize_file(path, 100u << 20);
  try {
    sim::ReadCardFile(path);
    ADD_FAILURE() << "a 100 MB file was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path + ": 104857600 bytes is larger than any card's"), std::string::npos)
        << e.what();
  }
  std::filesystem::remove(path);
}

TEST(CardFileTest, ContentsGoIntoACardOfTheSameChipOnly) {
  VirtualClock clock;
  sim::Card card(clock, Chip::kAt90s4414);
  CardFileContents sample = Sample();
  sample.bus.clear();
  sim::ApplyContents(sample, card, nullptr);
  EXPECT_EQ(card.Flash()[4095], 0x34);
  EXPECT_EQ(card.LockBits(), 0x02);
  EXPECT_EQ(sim::ContentsOf(card, nullptr, sample.faults), sample);

  sim::Card other(clock, Chip::kAt90s8515);
  EXPECT_THROW(sim::ApplyContents(sample, other, nullptr), std::runtime_error);
  // A bus memory and no device to hold it: refused, the card unchanged.
  sample.bus.assign(8192, 0);
  sample.flash[0] = 0x99;
  EXPECT_THROW(sim::ApplyContents(sample, card, nullptr), std::runtime_error);
  EXPECT_EQ(card.Flash()[0], 0x12);
}

TEST(CardFileTest, StrictSettingGoesIntoTheCardAndComesBack) {
  VirtualClock clock;
  sim::Card card(clock, Chip::kAt90s4414);
  CardFileContents contents = sim::BlankCardFile(Chip::kAt90s4414);
  contents.bus.clear();
  contents.strict = true;
  sim::ApplyContents(contents, card, nullptr);
  EXPECT_TRUE(card.Strict());
  EXPECT_EQ(card.GetTiming().flashWriteMicros, 20000u);
  EXPECT_TRUE(sim::ContentsOf(card, nullptr).strict);

  // A timing set on the strict card stays when the file keeps the setting; a file without it makes the card
  // lenient with its default timing.
  sim::Timing timing = card.GetTiming();
  timing.flashWriteMicros = 30000;
  card.SetTiming(timing);
  sim::ApplyContents(contents, card, nullptr);
  EXPECT_EQ(card.GetTiming().flashWriteMicros, 30000u);
  contents.strict = false;
  sim::ApplyContents(contents, card, nullptr);
  EXPECT_FALSE(card.Strict());
  EXPECT_EQ(card.GetTiming().flashWriteMicros, 9000u);
}

// A card on its own oscillator answers a programmer that makes no clock: every SCK change is an edge, and
// XTAL1 never rises here. The same card from a file without the line gives no echo.
TEST(CardFileTest, OwnOscillatorGoesIntoTheCardAndComesBack) {
  struct Answer {
    uint8_t enableEcho;  // the third byte of Programming Enable echoes its 0x53
    uint8_t signature;   // the first signature byte
    bool saved;
  };
  const auto ask = [](const CardFileContents& contents) {
    VirtualClock clock;
    sim::Card card(clock, Chip::kAt90s8515);
    sim::ApplyContents(contents, card, nullptr);
    const auto set = [&](uint8_t lines, uint64_t micros = 10) {
      clock.Advance(micros);
      card.SetLines(lines);
    };
    constexpr uint8_t kVcc = sim::Card::kVcc;  // RESET low: programming mode
    set(kVcc, 30000);
    set(kVcc | sim::Card::kReset);
    set(kVcc);
    clock.Advance(25000);
    std::vector<uint8_t> replies;
    for (uint32_t frame : {0xAC530000u, 0x30000000u}) {
      for (int byte = 3; byte >= 0; --byte) {
        uint8_t reply = 0;
        for (int bit = 7; bit >= 0; --bit) {
          const uint8_t mosi = (frame >> (byte * 8 + bit)) & 1 ? sim::Card::kMosi : 0;
          set(kVcc | mosi);
          set(kVcc | mosi | sim::Card::kSck);
          reply = static_cast<uint8_t>(reply << 1 | card.Miso());
          set(kVcc | mosi);
        }
        replies.push_back(reply);
      }
    }
    return Answer{replies[2], replies[7], sim::ContentsOf(card, nullptr).ownOscillator};
  };
  CardFileContents contents = sim::BlankCardFile(Chip::kAt90s8515);
  contents.bus.clear();
  contents.ownOscillator = true;
  const Answer own = ask(contents);
  EXPECT_EQ(own.enableEcho, 0x53);
  EXPECT_EQ(own.signature, 0x1E);
  EXPECT_TRUE(own.saved);

  contents.ownOscillator = false;
  const Answer pulses = ask(contents);
  EXPECT_NE(pulses.enableEcho, 0x53);
  EXPECT_FALSE(pulses.saved);
}

#ifndef _WIN32

// Card files in a folder of the test's own.
class CardFileDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "/card-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    path = dir + "/card.txt";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }
  // Fails at once when the file is locked.
  sim::CardFileLock Lock(uint64_t timeoutMicros = 0, const std::function<void()>& pause = [] {}) {
    return sim::LockCardFile(path, clock, timeoutMicros, pause);
  }
  std::string InUse() const { return path + ": card file in use by another run"; }

  std::string dir, path;
  VirtualClock clock;
};

TEST_F(CardFileDiskTest, SaveUsesAFreshTemporaryAndLeavesNoneBehind) {
  sim::WriteCardFile(path, Sample());
  EXPECT_EQ(sim::ReadCardFile(path), Sample());
  EXPECT_EQ(Names(dir), std::set<std::string>{"card.txt"});

  // A link planted under the name a temporary could have: not followed.
  {
    std::ofstream victim(dir + "/victim");
    victim << "keep";
  }
  std::filesystem::create_symlink(dir + "/victim", path + ".tmp");
  const CardFileContents blank = sim::BlankCardFile(Chip::kAt90s8515);
  sim::WriteCardFile(path, blank);
  EXPECT_EQ(sim::ReadCardFile(path), blank);
  std::ifstream victim(dir + "/victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"card.txt", "card.txt.tmp", "victim"}));

  EXPECT_NE(ErrorOf([&] { sim::ReadCardFile(dir); }).find(dir + ": is a directory, not a card file"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { sim::ReadCardFile(dir + "/missing"); }).find("cannot read the card file"), std::string::npos);
}

// A name near the folder's limit: the temporary's name is cut to fit, and a save still lands.
TEST_F(CardFileDiskTest, ALongNameSavesThroughATemporaryThatFits) {
  const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  for (size_t length : {size_t(241), size_t(nameMax)}) {
    SCOPED_TRACE(length);
    path = dir + "/" + std::string(length - 4, 'c') + ".txt";
    sim::CheckCardFileWritable(path);
    sim::CardFileLock lock = Lock();
    sim::WriteCardFile(lock, Sample());
    lock.Release();
    EXPECT_EQ(sim::ReadCardFile(path), Sample());
    EXPECT_EQ(Names(dir), std::set<std::string>{std::filesystem::path(path).filename()});
    std::filesystem::remove(path);
  }
}

// What a save killed before its rename left (SIGKILL): the next run that takes the card file removes it,
// unless a process holds it; other names are not touched.
TEST_F(CardFileDiskTest, TheNextRunRemovesATemporaryASaveLeftBehind) {
  sim::WriteCardFile(path, Sample());
  const auto make = [&](const std::string& name) {
    std::ofstream(dir + "/" + name) << "Tamrick simulated card 1\n";
    return dir + "/" + name;
  };
  make("card.txt.0a1b2c3d4e.tmp");
  const std::string held = make("card.txt.zzzzzzzzzz.tmp");
  make("card.txt.0A1B2C3D4E.tmp");  // not a name a save gives
  make("card.txt.0a1b2c3d4.tmp");
  make("other.txt.0a1b2c3d4e.tmp");
  const int holder = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  {
    sim::CardFileLock lock = Lock();
    EXPECT_EQ(Names(dir), (std::set<std::string>{"card.txt", "card.txt.zzzzzzzzzz.tmp", "card.txt.0A1B2C3D4E.tmp",
                                                 "card.txt.0a1b2c3d4.tmp", "other.txt.0a1b2c3d4e.tmp"}));
  }
  ::close(holder);
  { sim::CardFileLock lock = Lock(); }
  EXPECT_FALSE(std::filesystem::exists(held));
  EXPECT_EQ(sim::ReadCardFile(path), Sample());
}

TEST_F(CardFileDiskTest, SaveWritesThroughLinksAndKeepsTheMode) {
  // b -> links/a -> ../real/card.txt, relative at each step.
  std::filesystem::create_directories(dir + "/real");
  std::filesystem::create_directories(dir + "/links");
  const std::string target = dir + "/real/card.txt";
  sim::WriteCardFile(target, sim::BlankCardFile(Chip::kAt90s4414));
  ::chmod(target.c_str(), 0640);
  std::filesystem::create_symlink("../real/card.txt", dir + "/links/a");
  std::filesystem::create_symlink("links/a", dir + "/b");

  sim::WriteCardFile(dir + "/b", Sample());
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/b"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/links/a"));
  EXPECT_EQ(sim::ReadCardFile(target), Sample());
  struct stat status;
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(dir + "/real"), std::set<std::string>{"card.txt"});
  EXPECT_EQ(Names(dir + "/links"), std::set<std::string>{"a"});

  // A link to a card not yet saved: the save creates it, and the link stays.
  std::filesystem::create_symlink("real/new.txt", dir + "/c");
  sim::WriteCardFile(dir + "/c", Sample());
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/c"));
  EXPECT_EQ(sim::ReadCardFile(dir + "/real/new.txt"), Sample());
}

TEST_F(CardFileDiskTest, OnlyARegularFileIsACardFile) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  std::filesystem::create_symlink("fifo", dir + "/link");
  std::filesystem::create_directory(dir + "/folder");
  const struct {
    std::string path;
    std::string kind;
  } files[] = {{fifo, "a FIFO"}, {dir + "/link", "a FIFO"}, {dir + "/folder", "a directory"}};
  for (const auto& f : files) {
    // None of these may wait on a FIFO's other end.
    const std::function<void()> uses[] = {
        [&] { sim::ReadCardFile(f.path); },
        [&] { sim::WriteCardFile(f.path, Sample()); },
        [&] { sim::CheckCardFileWritable(f.path); },
        [&] { sim::LockCardFile(f.path, clock, 0, [] {}); },
    };
    for (const auto& use : uses) EXPECT_EQ(ErrorOf(use), f.path + ": is " + f.kind + ", not a card file");
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link"));
}

TEST_F(CardFileDiskTest, AFileASaveCouldNotReplaceIsRefusedBeforeTheRun) {
  sim::CheckCardFileWritable(path);  // missing: a new card
  sim::WriteCardFile(path, Sample());
  sim::CheckCardFileWritable(path);
  EXPECT_EQ(ErrorOf([&] { sim::CheckCardFileWritable(dir + "/none/card.txt"); }),
            dir + "/none/card.txt: cannot be written: the folder " + dir + "/none does not exist");

  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind root";
  ::chmod(path.c_str(), 0444);
  const std::string denied = path + ": cannot be written: Permission denied";
  EXPECT_EQ(ErrorOf([&] { sim::CheckCardFileWritable(path); }), denied);
  EXPECT_EQ(ErrorOf([&] { sim::WriteCardFile(path, sim::BlankCardFile(Chip::kAt90s8515)); }), denied);
  EXPECT_EQ(sim::ReadCardFile(path), Sample());

  ::chmod(path.c_str(), 0644);
  ::chmod(dir.c_str(), 0555);
  EXPECT_EQ(ErrorOf([&] { sim::CheckCardFileWritable(path); }),
            path + ": cannot be written: the folder " + dir + ": Permission denied");
  EXPECT_EQ(ErrorOf([&] { sim::CheckCardFileWritable(dir + "/new.txt"); }),
            dir + "/new.txt: cannot be written: the folder " + dir + ": Permission denied");
  ::chmod(dir.c_str(), 0755);
}

TEST_F(CardFileDiskTest, ALockedFileIsWaitedForABoundedTime) {
  sim::WriteCardFile(path, Sample());
  // Another open file description, as another program's lock would be.
  const int other = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);

  int pauses = 0;
  const auto pause = [&] {
    ++pauses;
    clock.Advance(10'000);
  };
  EXPECT_EQ(ErrorOf([&] { Lock(100'000, pause); }), InUse());
  EXPECT_GE(clock.Peek(), 100'000u);
  EXPECT_LT(clock.Peek(), 120'000u);
  EXPECT_GE(pauses, 9);

  ::close(other);
  pauses = 0;
  const sim::CardFileLock lock = Lock(100'000, pause);
  EXPECT_EQ(pauses, 0);
  EXPECT_FALSE(lock.IsNew());
  EXPECT_EQ(sim::ReadCardFile(lock), Sample());
}

TEST_F(CardFileDiskTest, AMissingFileIsLockedAsANewCardUntilItsFirstSave) {
  {
    const sim::CardFileLock lock = Lock();
    EXPECT_TRUE(lock.IsNew());
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(ErrorOf([&] { Lock(); }), InUse());
  }
  // Released without a save: no card to keep.
  EXPECT_FALSE(std::filesystem::exists(path));

  sim::CardFileLock first = Lock();
  sim::WriteCardFile(first, Sample());
  EXPECT_FALSE(first.IsNew());
  EXPECT_EQ(Names(dir), std::set<std::string>{"card.txt"});
  // The lock went on to the saved file, and goes with a move.
  sim::CardFileLock moved = std::move(first);
  first = sim::CardFileLock();
  EXPECT_EQ(ErrorOf([&] { Lock(); }), InUse());
  moved.Release();
  EXPECT_EQ(sim::ReadCardFile(path), Sample());

  // An empty file left by a run that never ended is a new card too, and not this run's to remove.
  std::ofstream(path, std::ios::trunc).close();
  Lock().Release();
  EXPECT_TRUE(Lock().IsNew());
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(CardFileDiskTest, AWaiterEndsOnTheFileNowUnderTheName) {
  // The holder's run saves (a new inode under the name) and ends; the waiter got the old inode's lock.
  sim::WriteCardFile(path, sim::BlankCardFile(Chip::kAt90s8515));
  int other = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  {
    const sim::CardFileLock lock = Lock(100'000, [&] {
      sim::WriteCardFile(path, Sample());
      ::close(std::exchange(other, -1));
    });
    EXPECT_EQ(sim::ReadCardFile(lock), Sample());
    EXPECT_EQ(ErrorOf([&] { Lock(); }), InUse());
  }

  // The holder's run made the file for a new card and ends without saving, removing it.
  std::filesystem::remove(path);
  std::optional<sim::CardFileLock> holder = Lock();
  const sim::CardFileLock lock = Lock(100'000, [&] { holder.reset(); });
  EXPECT_TRUE(lock.IsNew());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ErrorOf([&] { Lock(); }), InUse());
}

TEST_F(CardFileDiskTest, ASaveUnderALockKeepsAFileReplacedBehindIt) {
  sim::WriteCardFile(path, sim::BlankCardFile(Chip::kAt90s8515));
  sim::CardFileLock lock = Lock();
  sim::WriteCardFile(path, Sample());  // not through the lock
  EXPECT_EQ(ErrorOf([&] { sim::WriteCardFile(lock, sim::BlankCardFile(Chip::kAt90s4414)); }),
            path + ": cannot replace the card file: it was replaced or removed during the run");
  EXPECT_EQ(sim::ReadCardFile(path), Sample());
  EXPECT_EQ(Names(dir), std::set<std::string>{"card.txt"});
}

#endif

}  // namespace
