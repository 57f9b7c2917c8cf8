#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "HexFileUnit.h"

namespace {

// A well-formed record with the right checksum.
std::string Rec(int type, int address, const std::vector<uint8_t>& data) {
  int sum = static_cast<int>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  char field[16];
  std::snprintf(field, sizeof field, ":%02X%04X%02X", unsigned(data.size()), unsigned(address), unsigned(type));
  std::string line = field;
  for (uint8_t b : data) {
    std::snprintf(field, sizeof field, "%02X", b);
    line += field;
    sum += b;
  }
  std::snprintf(field, sizeof field, "%02X", unsigned(-sum & 0xFF));
  return line + field;
}

const std::string kEnd = ":00000001FF";

std::vector<uint8_t> Repeat(const std::string& text, size_t length) {
  std::vector<uint8_t> out;
  while (out.size() < length) out.push_back(static_cast<uint8_t>(text[out.size() % text.size()]));
  return out;
}

// Runs of bytes by start position; every other byte of the image must be 0xFF.
using Contents = std::map<int, std::vector<uint8_t>>;

std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

void ExpectImage(const THexFile& image, const Contents& contents) {
  std::vector<uint8_t> expected(image.Size(), 0xFF);
  for (const auto& [start, bytes] : contents) std::copy(bytes.begin(), bytes.end(), expected.begin() + start);
  std::vector<uint8_t> actual(image.Size());
  for (int pos = 0; pos < image.Size(); ++pos) actual[pos] = image.ByteAt(pos >> 8, pos & 0xFF);
  for (int pos = 0; pos < image.Size(); ++pos) {
    ASSERT_EQ(actual[pos], expected[pos]) << "at position 0x" << std::hex << pos;
  }
}

struct ParseCase {
  const char* name;
  int32_t size;
  std::vector<std::string> lines;
  std::string error;  // empty: the load succeeds
  Contents contents{};
  int badChecksums = 0;
  bool endMissing = false;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

class LoadFromLines : public testing::TestWithParam<ParseCase> {};

TEST_P(LoadFromLines, LeavesTheImageAsExpected) {
  const ParseCase& c = GetParam();
  auto image = std::make_unique<THexFile>(c.size);
  if (c.error.empty()) {
    image->LoadFromLines(c.lines);
    ASSERT_TRUE(image->Loaded());
    ExpectImage(*image, c.contents);
    EXPECT_EQ(image->BadChecksumCount(), c.badChecksums);
    EXPECT_EQ(image->EndRecordMissing(), c.endMissing);
  } else {
    EXPECT_EQ(Message([&] { image->LoadFromLines(c.lines); }), c.error);
    EXPECT_FALSE(image->Loaded());
    EXPECT_EQ(Message([&] { image->ByteAt(0, 0); }), "Buffer not loaded!");
  }
  EXPECT_TRUE(image->FileName().empty());
}

std::string OutOfRange(int line, const std::string& address, int size) {
  return "Address out of range for buffer! Line " + std::to_string(line) + " puts data at 0x" + address +
         ", past the image's " + std::to_string(size) + " bytes.";
}
std::string BadLine(int n, const std::string& reason) {
  return "Line " + std::to_string(n) + " is not a valid Intel HEX record: " + reason;
}

INSTANTIATE_TEST_SUITE_P(
    Records, LoadFromLines,
    testing::Values(
        // The built-in loader comes as lines: no data there is not refused.
        ParseCase{"NoLinesAtAll", 8192, {}, "", {}, 0, true}, ParseCase{"OnlyTheEndRecord", 8192, {kEnd}, "", {}},
        ParseCase{"DataInAnyOrderLaterRecordWins",
                  8192,
                  {Rec(0, 0x1FF0, {1, 2, 3, 4}), Rec(0, 0x0000, {0xAA, 0xBB, 0xCC}), Rec(0, 0x0001, {0x11}),
                   Rec(0, 0x0100, {}), kEnd},
                  "",
                  {{0x0000, {0xAA, 0x11, 0xCC}}, {0x1FF0, {1, 2, 3, 4}}}},
        ParseCase{"LowerCaseDigits", 512, {":0300fe00a1b2c3e9", kEnd}, "", {{0x00FE, {0xA1, 0xB2, 0xC3}}}},
        ParseCase{"WrongOrMissingChecksumLoadsButIsCounted",
                  512,
                  {":0100000041BE", ":0100010042FF", ":0100020043", kEnd},
                  "",
                  {{0, {0x41, 0x42, 0x43}}},
                  2},
        // Text after the end record is not the image's, however long; a record is refused (below).
        ParseCase{"TextAfterTheEndRecordIsNotLookedAt",
                  512,
                  {Rec(0, 0, {7}), kEnd, "garbage", "\x1A", std::string(5000, 'x'), " ; :comment"},
                  "",
                  {{0, {7}}}},
        ParseCase{"ARecordAfterTheEndRecordIsRefused",
                  512,
                  {Rec(0, 0, {7}), kEnd, "", "garbage", "  " + Rec(0, 1, {8})},
                  "Line 5 holds a record after the end record of line 2: a file holds one image, and the records "
                  "after its end would be left out (two files joined? take out the end record between them)."},
        // Lines are Latin-1: its NEL and no-break space are white space too.
        ParseCase{"BlankLinesAndTrailingWhiteSpaceAreSkipped",
                  512,
                  {"", "   \t", Rec(0, 4, {5, 6}) + " \t\xA0 ", "\t\x85", kEnd + "  "},
                  "",
                  {{4, {5, 6}}}},
        ParseCase{
            "AnythingAfterTheChecksumIsIgnored", 512, {":0100000041BE;" + std::string(600, 'x'), kEnd}, "", {{0, {0x41}}}},
        ParseCase{"LongestRecordAtTheImageEnd",
                  512,
                  {Rec(0, 512 - 255, Repeat("x", 255)), kEnd},
                  "",
                  {{512 - 255, Repeat("x", 255)}}},
        ParseCase{"StartAddressRecordsAreSkipped",
                  512,
                  {Rec(3, 0, {0, 0, 1, 0}), Rec(5, 0, {0, 0, 0, 0}), Rec(0, 2, {9}), kEnd},
                  "",
                  {{2, {9}}}},
        ParseCase{"ZeroExtendedBasesChangeNothing",
                  512,
                  {Rec(4, 0, {0, 0}), Rec(0, 0x10, {1}), Rec(2, 0, {0, 0}), Rec(0, 0x11, {2}), kEnd},
                  "",
                  {{0x10, {1, 2}}}},
        ParseCase{"SegmentBaseIsSixteenTimesItsValue",
                  8192,
                  {Rec(0, 0x0004, {1}), Rec(2, 0, {0x01, 0x00}), Rec(0, 0x0004, {2}), kEnd},
                  "",
                  {{0x0004, {1}}, {0x1004, {2}}}},
        ParseCase{"LaterBaseReplacesTheEarlierOne",
                  8192,
                  {Rec(2, 0, {0x00, 0x10}), Rec(0, 0, {1}), Rec(4, 0, {0, 0}), Rec(0, 0, {2}), kEnd},
                  "",
                  {{0x0000, {2}}, {0x0100, {1}}}},
        ParseCase{"NoEndRecordStillLoads", 512, {Rec(0, 0x1FF, {0x5A})}, "", {{0x1FF, {0x5A}}}, 0, true},
        ParseCase{"InternalEepromOverflowsOnTheNinthByte",
                  512,
                  {Rec(0, 0x01F8, Repeat("0123456789ABCDEF", 16))},
                  OutOfRange(1, "0200", 512)},
        ParseCase{"LinearBasePushesDataOutOfTheImage",
                  8192,
                  {Rec(4, 0, {0, 1}), Rec(0, 0, {1}), kEnd},
                  OutOfRange(2, "10000", 8192)},
        ParseCase{"SegmentBasePushesDataOutOfTheImage",
                  8192,
                  {Rec(0, 0, {1}), Rec(2, 0, {0x02, 0x00}), Rec(0, 0, {1}), kEnd},
                  OutOfRange(3, "2000", 8192)},
        ParseCase{"HighestLinearAddress",
                  512,
                  {Rec(4, 0, {0xFF, 0xFF}), Rec(0, 0xFFFF, {1}), kEnd},
                  OutOfRange(2, "FFFFFFFF", 512)},
        ParseCase{"NoColon", 512, {Rec(0, 0, {1}), "0100000041BE"}, BadLine(2, "it does not begin with a colon")},
        ParseCase{"LeadingWhiteSpace", 512, {" :0100000041BE"}, BadLine(1, "it does not begin with a colon")},
        ParseCase{"ShortHeader", 512, {"", ":0100"}, BadLine(2, "its header is incomplete")},
        ParseCase{"HeaderNotHex", 512, {":01G0000041BF"}, BadLine(1, "non-hexadecimal character in its header")},
        ParseCase{"DataNotHex",
                  512,
                  {Rec(0, 0, {1}), Rec(0, 1, {1}), ":02000000 41FF"},
                  BadLine(3, "non-hexadecimal character in its data")},
        ParseCase{"FewerDigitsThanTheCount",
                  512,
                  {":0400000041424344", ":0500000041424344"},
                  BadLine(2, "fewer data digits than its byte count announces")},
        ParseCase{"UnknownRecordType", 512, {":00000006FA"}, BadLine(1, "unknown record type 06")},
        ParseCase{"ExtendedAddressOfWrongLength",
                  512,
                  {Rec(4, 0, {1})},
                  BadLine(1, "an extended address record must hold 2 data bytes")},
        ParseCase{
            "ALineOf4096CharactersLoads", 512, {":0100000041BE" + std::string(4096 - 13, ' '), kEnd}, "", {{0, {0x41}}}},
        ParseCase{"ALineOf4097CharactersDoesNot",
                  512,
                  {Rec(0, 1, {2}), ":0100000041BE" + std::string(4097 - 13, ' ')},
                  BadLine(2, "it is longer than 4096 characters")}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(LoadFromLines, EveryLoadStartsFromAnErasedImage) {
  THexFile image(512);
  image.LoadFromLines({Rec(0, 0x10, {1, 2}), ":0100000041FF"});
  ASSERT_EQ(image.BadChecksumCount(), 1);
  image.LoadFromLines({Rec(0, 0x20, {3})});
  ExpectImage(image, {{0x20, {3}}});
  EXPECT_EQ(image.BadChecksumCount(), 0);
}

struct ByteAtCase {
  int high, low;
  std::string error;
  int position = -1;
};

TEST(ByteAt, ChecksLoadedFirstThenTheRange) {
  THexFile image(8192);
  const ByteAtCase unloaded[] = {
      {0, 0, "Buffer not loaded!"}, {32, 0, "Buffer not loaded!"}, {-1, 0, "Buffer not loaded!"}};
  for (const auto& c : unloaded) EXPECT_EQ(Message([&] { image.ByteAt(c.high, c.low); }), c.error);

  image.LoadFromLines({Rec(0, 0x0000, {0x12}), Rec(0, 0x1FFF, {0x34}), Rec(0, 0x0123, {0x56})});
  const ByteAtCase loaded[] = {
      {0, 0, "", 0x0000},
      {31, 255, "", 0x1FFF},
      {1, 0x23, "", 0x0123},
      {32, 0, "Address out of range!"},
      {0, -1, "Address out of range!"},
      {-1, 0xFF, "Address out of range!"},
      {0x01000000, 0, "Address out of range!"},  // must not wrap round to 0
      {0x7FFFFFFF, 0x7FFFFFFF, "Address out of range!"},
  };
  const std::map<int, uint8_t> values{{0x0000, 0x12}, {0x1FFF, 0x34}, {0x0123, 0x56}};
  for (const auto& c : loaded) {
    SCOPED_TRACE(testing::Message() << "high " << c.high << " low " << c.low);
    if (c.error.empty()) {
      EXPECT_EQ(image.ByteAt(c.high, c.low), values.at(c.position));
    } else {
      EXPECT_EQ(Message([&] { image.ByteAt(c.high, c.low); }), c.error);
      EXPECT_TRUE(image.Loaded());
    }
  }
  image.Clear();
  EXPECT_EQ(Message([&] { image.ByteAt(0, 0); }), "Buffer not loaded!");
}

// A stream whose buffer hands out at most `step` bytes at a time and, when `failAt` is set, fails once
// that many bytes have gone.
class Trickle : public std::istream {
 public:
  Trickle(std::string data, size_t step, size_t failAt = std::string::npos)
      : std::istream(&buffer_), buffer_(std::move(data), step, failAt) {}

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(std::string data, size_t step, size_t failAt) : data_(std::move(data)), step_(step), failAt_(failAt) {}

   protected:
    int_type underflow() override {
      size_t end = data_.size();
      if (failAt_ != std::string::npos) {
        if (pos_ >= failAt_) throw std::runtime_error("Input/output error");
        end = std::min(end, failAt_);
      }
      if (pos_ >= end) return traits_type::eof();
      char* at = data_.data() + pos_;
      pos_ += std::min(step_, end - pos_);
      setg(at, at, data_.data() + pos_);
      return traits_type::to_int_type(*at);
    }

   private:
    std::string data_;
    size_t step_, failAt_, pos_ = 0;
  };
  Buffer buffer_;
};

class LoadFromFile : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
  QTemporaryDir dir;
  std::unique_ptr<THexFile> owned = std::make_unique<THexFile>(512);
  THexFile* image = owned.get();
};

TEST_F(LoadFromFile, SplitsAtEveryKindOfLineEnd) {
  const std::string records[] = {":0100000041BE", ":0100010042BC", ":0100020043BA"};
  const char* endings[][3] = {
      {"\n", "\n", "\n"}, {"\r\n", "\r\n", "\r\n"}, {"\r", "\r", "\r"}, {"\r\n", "\r", ""}, {"\n", "\r\n", ""}};
  for (const auto& ends : endings) {
    std::string text;
    for (int i = 0; i < 3; ++i) text += records[i] + ends[i];
    SCOPED_TRACE(text);
    image->LoadFromFile(Write("lines.hex", text));
    ExpectImage(*image, {{0, {0x41, 0x42, 0x43}}});
    EXPECT_EQ(image->BadChecksumCount(), 0);
    // One byte per read: every line end, a CR LF too, falls across reads.
    Trickle trickle(text, 1);
    image->LoadFromStream(trickle);
    ExpectImage(*image, {{0, {0x41, 0x42, 0x43}}});

    // A CR LF is one line end: the fourth line is numbered 4.
    EXPECT_EQ(Message([&] { image->LoadFromFile(Write("bad.hex", text + (ends[2][0] ? "" : "\n") + "nope")); }),
              BadLine(4, "it does not begin with a colon"));
  }
}

TEST_F(LoadFromFile, RemembersTheNameOnlyOfASuccessfulParse) {
  const std::string good = Write("good.hex", ":0100000041BE\r\n:00000001FF\r\n");
  image->LoadFromFile(good);
  EXPECT_TRUE(image->Loaded());
  EXPECT_EQ(image->FileName(), good);

  EXPECT_EQ(Message([&] { image->LoadFromFile(Write("over.hex", ":0102000041BC\n")); }), OutOfRange(1, "0200", 512));
  EXPECT_FALSE(image->Loaded());
  EXPECT_TRUE(image->FileName().empty());
  EXPECT_EQ(Message([&] { image->ByteAt(0, 0); }), "Buffer not loaded!");
}

// Such an image would only erase the card, and Program would report success.
TEST_F(LoadFromFile, RefusesAFileIntoWhichNoDataRecordWrote) {
  const struct {
    const char* name;
    std::string text;
  } rows[] = {
      {"empty", ""},
      {"blank lines", "\r\n\n  \t\n"},
      {"only the end record", ":00000001FF\n"},
      {"records without data bytes", ":020000040000FA\n:0400000300000100F8\n:0000000000\n:00000001FF\n"},
  };
  const std::string good = Write("good.hex", ":0100000041BE\n");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    image->LoadFromFile(good);
    const std::string path = Write(std::string(row.name) + ".hex", row.text);
    EXPECT_EQ(Message([&] { image->LoadFromFile(path); }), "\"" + path + "\" holds no data records.");
    EXPECT_FALSE(image->Loaded());
    EXPECT_TRUE(image->FileName().empty());

    image->LoadFromFile(good);
    Trickle stream(row.text, 3);
    EXPECT_EQ(Message([&] { image->LoadFromStream(stream, "card.hex"); }), "\"card.hex\" holds no data records.");
    EXPECT_FALSE(image->Loaded());
  }
  EXPECT_EQ(Message([&] { image->LoadFromFile("/dev/null"); }), "\"/dev/null\" holds no data records.");

  // Erased bytes written on purpose are data.
  image->LoadFromFile(Write("ff.hex", ":01000000FF00\n:00000001FF\n"));
  EXPECT_TRUE(image->Loaded());
}

// Two images joined with cat: the second would be dropped without a word, and Program would succeed.
TEST_F(LoadFromFile, RefusesRecordsAfterTheEndRecord) {
  const std::string first = Rec(0, 0, {0x41}) + "\r\n" + kEnd + "\r\n";
  const std::string second = Rec(0, 0x10, {0x42}) + "\n" + kEnd + "\n";
  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty: loads 0x41 at 0
  } rows[] = {
      {"joined.hex", first + second,
       "Line 3 holds a record after the end record of line 2: a file holds one image, and the records after its end "
       "would be left out (two files joined? take out the end record between them)."},
      {"only the end after.hex", first + kEnd, "Line 3 holds a record after the end record of line 2"},
      {"joined.srec", "S104000041BA\nS9030000FC\nS0030000FC\nS104001042A9\nS9030000FC\n",
       "Line 3 holds a record after the end record of line 2"},
      {"trailer.hex", first + "\n\x1A", ""},
      {"long trailer.hex", first + std::string(10000, 'x') + "\nend\n", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Write(row.name, row.text);
    if (row.error.empty()) {
      image->LoadFromFile(path);
      ExpectImage(*image, {{0, {0x41}}});
      EXPECT_FALSE(image->EndRecordMissing());
    } else {
      EXPECT_EQ(Message([&] { image->LoadFromFile(path); }).substr(0, row.error.size()), row.error);
      EXPECT_FALSE(image->Loaded());
    }
  }
}

TEST_F(LoadFromFile, SaysWhetherTheEndRecordWasMissing) {
  const struct {
    const char* name;
    std::string text;
    bool missing;
  } rows[] = {
      {"ended", ":0100000041BE\r\n:00000001FF\r\n", false},
      {"end record without a line end", ":0100000041BE\n:00000001FF", false},
      {"end record then blank lines", ":0100000041BE\n:00000001FF\n\n\n", false},
      {"cut after a line", ":0100000041BE\r\n:0100010042BC\r\n", true},
      {"cut after a line without its end", ":0100000041BE\n:0100010042BC", true},
      {"blank lines but no end record", ":0100000041BE\n\n\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    image->LoadFromFile(Write("cut.hex", row.text));
    EXPECT_EQ(image->ByteAt(0, 0), 0x41);
    EXPECT_EQ(image->EndRecordMissing(), row.missing);
    EXPECT_EQ(image->BadChecksumCount(), 0);
  }
  image->Clear();
  EXPECT_FALSE(image->EndRecordMissing());
}

TEST_F(LoadFromFile, DataPastTheImageRaisesWhereItWent) {
  const std::string path = Write("over.hex", ":0100000041BE\n:020000040001F9\n:0101FF0042BD\n:1000000000\n");
  try {
    image->LoadFromFile(path);
    ADD_FAILURE() << "loaded";
  } catch (const ImageOverflow& e) {
    EXPECT_EQ(e.Message(), OutOfRange(3, "101FF", 512));
    EXPECT_EQ(e.Line(), 3);
    EXPECT_EQ(e.Address(), 0x101FF);
  }
  EXPECT_FALSE(image->Loaded());
}

TEST_F(LoadFromFile, AFileThatCannotBeOpenedLeavesTheNameButUnloads) {
  const std::string good = Write("good.hex", ":0100000041BE\n");
  for (const std::string& bad : {Path("missing.hex"), dir.path().toStdString(), std::string()}) {
    image->LoadFromFile(good);
    const std::string message = Message([&] { image->LoadFromFile(bad); });
    EXPECT_EQ(message.rfind("Cannot open file \"" + bad + "\". ", 0), 0u) << message;
    EXPECT_FALSE(image->Loaded());
    EXPECT_EQ(image->FileName(), good);
  }
}

// What a hostile or mistaken file costs: reading stops at the end record, at a line over 4096 characters,
// or past 16 MB, and never holds more than one line.
TEST_F(LoadFromFile, ReadingStopsAtTheLimits) {
  const size_t mb16 = THexFile::kMaxFileBytes;
  std::string crLfLines;
  for (size_t i = 0; i < (mb16 - 14) / 2; ++i) crLfLines += "\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"16 MB with blank lines", ":0100000041BE\n" + std::string(mb16 - 14, '\n'), ""},
      {"one byte more", std::string(mb16 + 1, '\n'), "The file is larger than 16 MB: reading stopped at line 16777217."},
      // The limit falls on the LF of the last line's CR LF: that line is named, not the next.
      {"CR LF lines", ":0100000041BE\r\n" + crLfLines, "The file is larger than 16 MB: reading stopped at line 8388602."},
      {"an end record early in a larger file", ":0100000041BE\n:00000001FF\n" + std::string(mb16 + 100, 'x'), ""},
      {"a line over the limit", ":0100000041BE\n" + std::string(4097, ' ') + "\n",
       BadLine(2, "it is longer than 4096 characters")},
      {"one endless line", std::string(mb16 + 1, 'x'), BadLine(1, "it is longer than 4096 characters")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("big.hex", c.text);
    if (c.error.empty()) {
      image->LoadFromFile(path);
      EXPECT_TRUE(image->Loaded());
      EXPECT_EQ(image->FileName(), path);
    } else {
      EXPECT_EQ(Message([&] { image->LoadFromFile(path); }), c.error);
      EXPECT_FALSE(image->Loaded());
    }
  }
  // A device without end: its zeros are a raw binary, read one byte past the image.
  EXPECT_EQ(Message([&] { image->LoadFromFile("/dev/zero"); }),
            "Address out of range for buffer! The file is longer than the image's 512 bytes: its byte at offset 0x0200 "
            "has no place in it.");
}

TEST_F(LoadFromFile, AStreamThatFailsUnloadsTheImage) {
  image->LoadFromFile(Write("good.hex", ":0100000041BE\n"));
  Trickle failing(":0100000041BE\n:0100010042BC\n", 7, 20);
  EXPECT_EQ(Message([&] { image->LoadFromStream(failing, "card.hex"); }),
            "Cannot read file \"card.hex\". Input/output error");
  EXPECT_FALSE(image->Loaded());
  EXPECT_TRUE(image->FileName().empty());
}

// Writes into a named pipe from a thread of its own until the text is out or, endless, until the pipe
// has no reader left. The writer is in place before the constructor returns, as a program started
// first would be. A reader of its own that never reads keeps the pipe open while the load runs, so
// the writer does not wait for one; closing it at the end lets an endless writer fail and stop.
class PipeWriter {
 public:
  PipeWriter(const std::string& path, std::string text, bool endless)
      : keeper_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
    std::promise<void> opened;
    std::future<void> ready = opened.get_future();
    thread_ = std::thread([&path, text, endless, &opened] { Run(path, text, endless, opened); });
    ready.wait();
  }
  ~PipeWriter() {
    ::close(keeper_);
    thread_.join();
  }

 private:
  static void Run(const std::string& path, const std::string& text, bool endless, std::promise<void>& opened) {
    // A pipe without readers makes write fail with EPIPE instead of killing the test.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const int fd = ::open(path.c_str(), O_WRONLY);
    opened.set_value();
    if (fd < 0) return;
    do {
      for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0) {
          ::close(fd);
          return;
        }
        at += size_t(n);
      }
    } while (endless);
    ::close(fd);
  }

  int keeper_;
  std::thread thread_;
};

TEST_F(LoadFromFile, PipesAreReadAsTheyCome) {
  const std::string fifo = Path("card.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    const PipeWriter writer(fifo, ":0100000041BE\r\n:0100010042BC\r\n:00000001FF\r\n", false);
    image->LoadFromFile(fifo);
  }
  ExpectImage(*image, {{0, {0x41, 0x42}}});
  EXPECT_EQ(image->FileName(), fifo);

  {
    const PipeWriter endless(fifo, std::string(4096, '\n'), true);
    EXPECT_EQ(Message([&] { image->LoadFromFile(fifo); }),
              "The file is larger than 16 MB: reading stopped at line 16777217.");
  }
  EXPECT_FALSE(image->Loaded());

  // Nobody writes: no wait, and no empty image taken for a loaded one.
  EXPECT_EQ(Message([&] { image->LoadFromFile(fifo); }),
            "Nothing came through the pipe \"" + fifo +
                "\": start the program that writes into it first.");
  EXPECT_FALSE(image->Loaded());

  // A pipe already filled and closed by its writer, as a shell's process substitution gives it.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string text = ":0100050077B3\n";
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), ssize_t(text.size()));
  ::close(ends[1]);
  image->LoadFromFile("/proc/self/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  ExpectImage(*image, {{5, {0x77}}});
}

// Files written by srec_cat (see fixtures/README.md) and the sample images.
struct FixtureCase {
  const char* file;
  int32_t size;
  std::string error;
  Contents contents{};
};

std::ostream& operator<<(std::ostream& os, const FixtureCase& c) { return os << c.file; }

class ToolFiles : public testing::TestWithParam<FixtureCase> {};

TEST_P(ToolFiles, Load) {
  const FixtureCase& c = GetParam();
  const std::string path = TAMRICK_SOURCE_DIR "/" + std::string(c.file);
  THexFile image(c.size);
  if (c.error.empty()) {
    image.LoadFromFile(path);
    ExpectImage(image, c.contents);
    EXPECT_EQ(image.BadChecksumCount(), 0);
    EXPECT_FALSE(image.EndRecordMissing());
    EXPECT_EQ(image.FileName(), path);
  } else {
    EXPECT_EQ(Message([&] { image.LoadFromFile(path); }), c.error);
    EXPECT_FALSE(image.Loaded());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Srecord, ToolFiles,
    testing::Values(
        FixtureCase{"tests/hexfile/fixtures/linear.hex",
                    8192,
                    "",
                    {{0x0000, Repeat("Tamrick", 0x20)}, {0x1FF0, Repeat("\xA5\x5A", 16)}}},
        FixtureCase{"tests/hexfile/fixtures/segment.hex", 512, "", {{0x0100, Repeat("Tamrick", 0x18)}}},
        FixtureCase{"tests/hexfile/fixtures/linear_above_64k.hex", 8192, OutOfRange(2, "10000", 8192), {}},
        FixtureCase{"tests/hexfile/fixtures/segment_above_64k.hex", 8192, OutOfRange(2, "10000", 8192), {}},
        FixtureCase{
            "examples/flash.hex", 8192, "", {{0, {0x0F, 0xEF, 0x01, 0xBB, 0x05, 0xE5, 0x02, 0xBB, 0xFF, 0xCF}}}},
        FixtureCase{"examples/inteeprom.hex", 512, "", {{0, Repeat("Tamrick internal EEPROM. ", 0x40)}}},
        FixtureCase{"examples/exteeprom.hex", 8192, "", {{0, Repeat("Tamrick external EEPROM sample. ", 0x100)}}}),
    [](const testing::TestParamInfo<FixtureCase>& info) {
      std::string name = info.param.file;
      name = name.substr(name.rfind('/') + 1);
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
