#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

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

  // The strict card's line comes after the faults.
  CardFileContents strict = Sample();
  strict.strict = true;
  EXPECT_NE(Text(strict).find("\nfault no-24c64\ntiming strict\nend\n"), std::string::npos);
  std::istringstream in5(Text(strict));
  EXPECT_EQ(sim::ReadCardFile(in5, "card.txt"), strict);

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

TEST(CardFileTest, SaveReplacesTheFileWhole) {
  const std::string dir = ::testing::TempDir() + "/card-save";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/card.txt";
  sim::WriteCardFile(path, Sample());
  EXPECT_EQ(sim::ReadCardFile(path), Sample());
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // A save that cannot write leaves the old file as it was.
  std::filesystem::create_directory(path + ".tmp");
  EXPECT_THROW(sim::WriteCardFile(path, sim::BlankCardFile(Chip::kAt90s8515)), std::runtime_error);
  EXPECT_EQ(sim::ReadCardFile(path), Sample());

  EXPECT_THROW(sim::ReadCardFile(dir), std::runtime_error);
  EXPECT_THROW(sim::ReadCardFile(dir + "/missing.txt"), std::runtime_error);
  std::filesystem::remove_all(dir);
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

}  // namespace
