// The formats besides Intel HEX: S-records, raw binaries and avr-gcc's ELF programs, how a file's
// format is told, and saving a read memory as a raw binary.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "HexFileUnit.h"
#include "HexWriter.h"
#include "ImageFormat.h"

namespace {

const std::string kFormats = TAMRICK_FORMATS_DIR;

std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

std::vector<uint8_t> Bytes(const THexFile& image) {
  std::vector<uint8_t> out(size_t(image.Size()));
  for (int pos = 0; pos < image.Size(); ++pos) out[size_t(pos)] = image.ByteAt(pos >> 8, pos & 0xFF);
  return out;
}

// The image `size` bytes long that holds `bytes` from `start`, 0xFF elsewhere.
std::vector<uint8_t> Image(int32_t size, const std::string& bytes, int start = 0) {
  std::vector<uint8_t> out(size_t(size), 0xFF);
  std::copy(bytes.begin(), bytes.end(), out.begin() + start);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A well-formed S-record with the right checksum.
std::string SRec(int type, int64_t address, const std::string& data) {
  static const int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  const int addressBytes = kAddressBytes[type];
  const int count = addressBytes + int(data.size()) + 1;
  char field[8];
  std::snprintf(field, sizeof field, "S%d%02X", type, unsigned(count));
  std::string line = field;
  int sum = count;
  auto put = [&](unsigned byte) {
    std::snprintf(field, sizeof field, "%02X", byte & 0xFF);
    line += field;
    sum += int(byte & 0xFF);
  };
  for (int k = addressBytes - 1; k >= 0; --k) put(unsigned(address >> (8 * k)));
  for (char c : data) put(static_cast<unsigned char>(c));
  std::snprintf(field, sizeof field, "%02X", unsigned(~sum & 0xFF));
  return line + field;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string OutOfRange(int line, const std::string& address, int size) {
  return "Address out of range for buffer! Line " + std::to_string(line) + " puts data at 0x" + address +
         ", past the image's " + std::to_string(size) + " bytes.";
}
std::string BadSRecord(int n, const std::string& reason) {
  return "Line " + std::to_string(n) + " is not a valid S-record: " + reason;
}

class Files : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
  QTemporaryDir dir;
};

// Every file made from tests/hexfile/programs/eemem.c by avr-gcc, avr-objcopy and srec_cat (see the
// CMakeLists.txt) loads to the bytes of avr-objcopy's Intel HEX of the same memory.
TEST(ToolFormats, LoadToTheBytesOfAvrObjcopysIntelHex) {
  THexFile flashHex(8192, ImageMemory::kFlash), eepromHex(512, ImageMemory::kIntEeprom);
  flashHex.LoadFromFile(kFormats + "/flash.hex");
  eepromHex.LoadFromFile(kFormats + "/eeprom.hex");
  const std::vector<uint8_t> flash = Bytes(flashHex), eeprom = Bytes(eepromHex);
  // What the program put there: the code and its PROGMEM string, .data's initial values after them,
  // and the EEMEM variables from 0.
  const std::string flashText(flash.begin(), flash.end());
  EXPECT_NE(flashText.find("flash banner"), std::string::npos);
  EXPECT_NE(flashText.find("\x34\x12\x78\x56\xBC\x9A"), std::string::npos);
  EXPECT_EQ(eeprom, Image(512, std::string("Tamrick\0\x01\x02\x03\xFF\x00\x5A", 14)));

  const struct {
    const char* file;
    ImageMemory memory;
    ImageFormat format;
  } rows[] = {
      {"flash.bin", ImageMemory::kFlash, ImageFormat::kBinary},
      {"flash.srec", ImageMemory::kFlash, ImageFormat::kSRecord},
      {"flash.s19", ImageMemory::kFlash, ImageFormat::kSRecord},
      {"flash.s28", ImageMemory::kFlash, ImageFormat::kSRecord},
      {"flash.s37", ImageMemory::kFlash, ImageFormat::kSRecord},
      {"eemem.elf", ImageMemory::kFlash, ImageFormat::kElf},
      {"eeprom.bin", ImageMemory::kIntEeprom, ImageFormat::kBinary},
      {"eeprom.srec", ImageMemory::kIntEeprom, ImageFormat::kSRecord},
      {"eeprom.s19", ImageMemory::kIntEeprom, ImageFormat::kSRecord},
      {"eeprom.s28", ImageMemory::kIntEeprom, ImageFormat::kSRecord},
      {"eeprom.s37", ImageMemory::kIntEeprom, ImageFormat::kSRecord},
      {"eemem.elf", ImageMemory::kIntEeprom, ImageFormat::kElf},
      // Text and binary files are the same bytes whichever memory they go to.
      {"eeprom.s37", ImageMemory::kExtEeprom, ImageFormat::kSRecord},
      {"eeprom.bin", ImageMemory::kExtEeprom, ImageFormat::kBinary},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const int32_t size = row.memory == ImageMemory::kIntEeprom ? 512 : 8192;
    THexFile image(size, row.memory);
    const std::string path = kFormats + "/" + row.file;
    image.LoadFromFile(path);
    EXPECT_EQ(image.Format(), row.format);
    EXPECT_EQ(image.FileName(), path);
    EXPECT_EQ(image.BadChecksumCount(), 0);
    EXPECT_FALSE(image.EndRecordMissing());
    const std::vector<uint8_t>& expected = row.memory == ImageMemory::kFlash ? flash : eeprom;
    std::vector<uint8_t> got = Bytes(image);
    got.resize(expected.size());  // the 512 EEPROM bytes at the start of an 8 KB image
    EXPECT_EQ(got, expected);
    for (int32_t pos = int32_t(expected.size()); pos < size; ++pos) ASSERT_EQ(image.ByteAt(pos >> 8, pos & 0xFF), 0xFF);
  }
}

TEST_F(Files, TheFirstBytesTellTheFormatAndTheNameOnlyWhatIsNotRecords) {
  const std::string binaryCode("\x0C\x94\x2A\x00\xFF", 5);
  const std::string hexRecord = ":0100000041BE";
  const struct {
    const char* name;
    std::string content;
    std::string error;  // empty: loads
    ImageFormat format = ImageFormat::kIntelHex;
    std::string bytes = {};  // from 0
  } rows[] = {
      {"flash", binaryCode, "", ImageFormat::kBinary, binaryCode},
      {"flash.img", Lines({hexRecord}), "", ImageFormat::kIntelHex, "A"},
      // The content decides over the name.
      {"flash.srec", Lines({hexRecord}), "", ImageFormat::kIntelHex, "A"},
      {"flash.hex", Lines({SRec(1, 0, "AB"), SRec(9, 0, "")}), "", ImageFormat::kSRecord, "AB"},
      {"flash.elf", "\n\n" + Lines({SRec(1, 0, "AB")}), "", ImageFormat::kSRecord, "AB"},
      // A .bin is the bytes themselves, also when they parse as records: an EEPROM read back may begin so.
      {"renamed.bin", Lines({hexRecord, ":00000001FF"}), "", ImageFormat::kBinary, Lines({hexRecord, ":00000001FF"})},
      {"backup.BIN", hexRecord, "", ImageFormat::kBinary, hexRecord},
      {"flash.bin", "\x7F" "ELF\x01", "", ImageFormat::kBinary, "\x7F" "ELF\x01"},
      // A UTF-8 byte order mark, as some editors write, and blank lines before the first record.
      {"bom.hex", "\xEF\xBB\xBF" + Lines({hexRecord}), "", ImageFormat::kIntelHex, "A"},
      {"bom.s19", "\xEF\xBB\xBF \r\n\t\n" + Lines({SRec(1, 0, "C")}), "", ImageFormat::kSRecord, "C"},
      // Records that do not parse are errors of their format, not a binary image.
      {"flash.img", ":0100000041BE\n:01000\n", "Line 2 is not a valid Intel HEX record: its header is incomplete"},
      {"flash", "S0" + binaryCode, BadSRecord(1, "non-hexadecimal character in its byte count")},
      // A name that says text or ELF keeps the bytes from being taken as a binary image.
      {"flash.hex", binaryCode, "Line 1 is not a valid Intel HEX record: it does not begin with a colon"},
      {"flash.S19", binaryCode, BadSRecord(1, "it does not begin with S")},
      {"flash.elf", binaryCode, "The file is not a valid ELF file."},
      {"flash.hex", "# flash image\n" + Lines({hexRecord}),
       "Line 1 is not a valid Intel HEX record: it does not begin with a colon"},
      // A card's memory read back into a .bin may begin like a record: when the records do not parse,
      // the bytes are the image.
      {"eeprom.bin", ":\x01\x02", "", ImageFormat::kBinary, ":\x01\x02"},
      {"eeprom.BIN", "S1 config\xFF", "", ImageFormat::kBinary, "S1 config\xFF"},
      {"eeprom.bin", std::string("\xEF\xBB\xBF:\x00\r\n", 7), "", ImageFormat::kBinary, std::string("\xEF\xBB\xBF:\x00\r\n", 7)},
      {"eeprom.bin", ":00000001FF\n\x01", "", ImageFormat::kBinary, ":00000001FF\n\x01"},
      {"eeprom.bin", ":" + std::string(512, 'x'),
       "Address out of range for buffer! The file is longer than the image's 512 bytes: its byte at offset 0x0200 "
       "has no place in it."},
      {"S", "S", "", ImageFormat::kBinary, "S"},
      {"elf", "\x7F" "EL", "", ImageFormat::kBinary, "\x7F" "EL"},
      // Nothing to program.
      {"empty", "", "holds no data records."},
      {"blank.s19", " \r\n\n", "holds no data records."},
      {"empty.bin", "", "holds no data: the file is empty."},
      {"header.srec", Lines({SRec(0, 0, "eemem"), SRec(5, 0, ""), SRec(9, 0, "")}),
       "holds no data records."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ": " + row.content.substr(0, 20));
    const std::string path = Write(row.name, row.content);
    THexFile image(512, ImageMemory::kIntEeprom);
    if (row.error.empty()) {
      image.LoadFromFile(path);
      EXPECT_EQ(image.Format(), row.format);
      EXPECT_EQ(Bytes(image), Image(512, row.bytes));
    } else {
      // A message that names no line names the file.
      const std::string expected = row.error.rfind("holds", 0) == 0 ? "\"" + path + "\" " + row.error : row.error;
      EXPECT_EQ(Message([&] { image.LoadFromFile(path); }), expected);
      EXPECT_FALSE(image.Loaded());
      EXPECT_TRUE(image.FileName().empty());
    }
  }
}

struct SRecordCase {
  const char* name;
  std::vector<std::string> lines;
  std::string error;  // empty: the load succeeds
  std::map<int, std::string> contents{};
  int badChecksums = 0;
  bool endMissing = false;
};

std::ostream& operator<<(std::ostream& os, const SRecordCase& c) { return os << c.name; }

class SRecords : public testing::TestWithParam<SRecordCase> {};

// As lines, and as a file read as it comes: the two give the same.
TEST_P(SRecords, LeaveTheImageAsExpected) {
  const SRecordCase& c = GetParam();
  QTemporaryDir dir;
  const std::string path = dir.filePath("image.srec").toStdString();
  std::ofstream(path, std::ios::binary) << Lines(c.lines);
  for (bool file : {false, true}) {
    SCOPED_TRACE(file ? "file" : "lines");
    THexFile image(512);
    const auto load = [&] { file ? image.LoadFromFile(path) : image.LoadFromLines(c.lines); };
    if (c.error.empty()) {
      load();
      EXPECT_EQ(image.Format(), ImageFormat::kSRecord);
      std::vector<uint8_t> expected(512, 0xFF);
      for (const auto& [start, bytes] : c.contents) std::copy(bytes.begin(), bytes.end(), expected.begin() + start);
      EXPECT_EQ(Bytes(image), expected);
      EXPECT_EQ(image.BadChecksumCount(), c.badChecksums);
      EXPECT_EQ(image.EndRecordMissing(), c.endMissing);
    } else {
      EXPECT_EQ(Message(load), c.error);
      EXPECT_FALSE(image.Loaded());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SRecords,
    testing::Values(
        SRecordCase{"EveryAddressSizeHeaderAndCount",
                    {SRec(0, 0, "eemem.c"), SRec(1, 0x0010, "ab"), SRec(2, 0x000100, "cd"), SRec(3, 0x000001F0, "ef"),
                     SRec(1, 0x0011, "X"), SRec(5, 4, ""), SRec(9, 0, "")},
                    "",
                    {{0x10, "aX"}, {0x100, "cd"}, {0x1F0, "ef"}}},
        SRecordCase{"TwentyFourBitCountAndEachEndRecord",
                    {SRec(2, 0, "1"), SRec(6, 1, ""), SRec(8, 0, ""), "garbage"},
                    "",
                    {{0, "1"}}},
        SRecordCase{"ThirtyTwoBitEnd", {SRec(3, 5, "3"), SRec(7, 0x12345678, ""), "end"}, "", {{5, "3"}}},
        SRecordCase{"ARecordAfterTheEndIsRefused",
                    {SRec(3, 5, "3"), SRec(7, 0x12345678, ""), "", SRec(1, 1, "2")},
                    "Line 4 holds a record after the end record of line 2: a file holds one image, and the records "
                    "after its end would be left out (two files joined? take out the end record between them)."},
        SRecordCase{"LowerCaseDigitsBlankLinesAndTrailingSpace",
                    {"", "S1050001616a2e \t", "  ", "S9030000fc"},
                    "",
                    {{1, "aj"}}},
        // srec_cat ends with a count record when it has no start address for an end record.
        SRecordCase{"ACountRecordLastStandsForTheEnd", {SRec(1, 2, "A"), SRec(5, 1, "")}, "", {{2, "A"}}},
        SRecordCase{"ButNotWithDataAfterIt",
                    {SRec(1, 2, "A"), SRec(5, 1, ""), SRec(1, 3, "B")},
                    "",
                    {{2, "AB"}},
                    0,
                    true},
        SRecordCase{"WrongOrMissingChecksumsLoadButAreCounted",
                    {"S10500004142FF", "S104000243ZZ", SRec(1, 4, "E")},
                    "",
                    {{0, "AB"}, {2, "C"}, {4, "E"}},
                    2,
                    true},
        SRecordCase{"CountRecordThatDisagrees",
                    {SRec(1, 0, "A"), SRec(1, 1, "B"), SRec(5, 3, "")},
                    BadSRecord(3, "it counts 3 data records, but 2 came before it")},
        SRecordCase{"NoS", {SRec(1, 0, "A"), ":0100000041BE"}, BadSRecord(2, "it does not begin with S")},
        SRecordCase{"TypeNotADigit", {SRec(1, 0, "A"), "SX0300FC"}, BadSRecord(2, "its type is not a digit")},
        SRecordCase{"TypeFour", {"S4030000FC"}, BadSRecord(1, "unknown record type S4")},
        SRecordCase{"ShortHeader", {"S10"}, BadSRecord(1, "its header is incomplete")},
        SRecordCase{"CountTooSmallForTheAddress",
                    {"S3040000000000"},
                    BadSRecord(1, "its byte count 4 leaves no room for its 4-byte address and the checksum")},
        SRecordCase{"FewerDigitsThanTheCount", {"S10500004142"}, BadSRecord(1, "fewer digits than its byte count announces")},
        SRecordCase{"NotHexInTheCount", {"S1G50000414200"}, BadSRecord(1, "non-hexadecimal character in its byte count")},
        SRecordCase{"NotHexInTheAddress", {"S10500X0414200"}, BadSRecord(1, "non-hexadecimal character in its address")},
        SRecordCase{"NotHexInTheData", {"S105000041 200"}, BadSRecord(1, "non-hexadecimal character in its data")},
        SRecordCase{"PastTheImageOnItsNinthByte",
                    {SRec(1, 0, "A"), SRec(1, 0x01F8, "0123456789ABCDEF")},
                    OutOfRange(2, "0200", 512)},
        SRecordCase{"HighestAddress", {SRec(3, 0xFFFFFFFF, "A")}, OutOfRange(1, "FFFFFFFF", 512)},
        SRecordCase{"ALineOver4096Characters",
                    {SRec(1, 0, "A"), SRec(1, 1, "B") + std::string(4097, ' ')},
                    BadSRecord(2, "it is longer than 4096 characters")}),
    [](const testing::TestParamInfo<SRecordCase>& info) { return std::string(info.param.name); });

TEST_F(Files, ARawBinaryFillsFromZeroAndNoFurtherThanTheImage) {
  THexFile image(512);
  image.LoadFromFile(Write("whole.bin", std::string(512, '\x5A')));
  EXPECT_EQ(Bytes(image), std::vector<uint8_t>(512, 0x5A));
  image.LoadFromFile(Write("ff.bin", "\xFF"));
  EXPECT_TRUE(image.Loaded());  // erased bytes written on purpose are data

  const std::string longer = Write("long.bin", std::string(513, '\x5A'));
  try {
    image.LoadFromFile(longer);
    ADD_FAILURE() << "loaded";
  } catch (const ImageOverflow& e) {
    EXPECT_EQ(e.Message(),
              "Address out of range for buffer! The file is longer than the image's 512 bytes: its byte at offset "
              "0x0200 has no place in it.");
    EXPECT_EQ(e.Line(), 0);
    EXPECT_EQ(e.Address(), 0x200);
  }
  EXPECT_FALSE(image.Loaded());
}

// The whole ELF file is read before libelf looks at it, so it can come through a pipe too.
TEST_F(Files, BinaryAndElfComeThroughPipes) {
  const std::string elf = ReadAll(kFormats + "/eemem.elf");
  THexFile reference(8192);
  reference.LoadFromFile(kFormats + "/flash.hex");
  for (const std::string& content : {ReadAll(kFormats + "/flash.bin"), elf}) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < content.size();) {
        const ssize_t n = ::write(ends[1], content.data() + at, std::min<size_t>(content.size() - at, 100));
        if (n <= 0) break;
        at += size_t(n);
      }
      ::close(ends[1]);
    });
    THexFile image(8192);
    image.LoadFromFile("/proc/self/fd/" + std::to_string(ends[0]));
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(Bytes(image), Bytes(reference));
  }
  std::istringstream stream(elf);
  THexFile image(8192);
  image.LoadFromStream(stream, "card.elf");
  EXPECT_EQ(Bytes(image), Bytes(reference));
}

TEST_F(Files, ElfProgramsThatGiveNoImage) {
  std::string elf = ReadAll(kFormats + "/eemem.elf");
  ASSERT_EQ(elf.substr(0, 4), "\x7F" "ELF");
  std::string otherMachine = elf;
  otherMachine[18] = 3;  // e_machine: EM_386
  otherMachine[19] = 0;
  std::string bigEndian = elf;
  bigEndian[5] = 2;  // EI_DATA: ELFDATA2MSB
  const std::string path = kFormats + "/eemem.elf";
  const struct {
    const char* name;
    std::string file;  // content, or a path when it begins with '/'
    ImageMemory memory;
    int32_t size;
    std::string error;
  } rows[] = {
      {"the external EEPROM", path, ImageMemory::kExtEeprom, 8192,
       "\"" + path +
           "\" is an ELF program, which holds nothing for the external EEPROM: give the external EEPROM's bytes as "
           "Intel HEX, S-record or raw binary."},
      {"no .eeprom section", kFormats + "/noeeprom.elf", ImageMemory::kIntEeprom, 512,
       "\"" + kFormats + "/noeeprom.elf\" holds no data for the internal EEPROM: it has no .eeprom section with contents."},
      {"an object file", kFormats + "/eemem.o", ImageMemory::kFlash, 8192,
       "The ELF file is an object file: give the program that avr-gcc linked."},
      {"another processor", otherMachine, ImageMemory::kFlash, 8192, "The ELF file is not an AVR program: its machine is 3."},
      {"big-endian", bigEndian, ImageMemory::kFlash, 8192, "The ELF file is not a little-endian one, as AVR programs are."},
      {"64-bit", "/usr/bin/true", ImageMemory::kFlash, 8192, "The ELF file is not a 32-bit one, as AVR programs are."},
      {"cut short", elf.substr(0, 0x100), ImageMemory::kFlash, 8192,
       "The ELF file is cut short: its section headers lie past its end."},
      {"only its header", elf.substr(0, 20), ImageMemory::kFlash, 8192, "The file is not a valid ELF file."},
      {"code past a small flash", path, ImageMemory::kFlash, 128,
       "Address out of range for buffer! Section .text puts data at 0x0080, past the image's 128 bytes."},
      {"larger than 16 MB", "\x7F" "ELF" + std::string(16 * 1024 * 1024, '\0'), ImageMemory::kFlash, 8192,
       "The file is larger than 16 MB."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = row.file[0] == '/' ? row.file : Write("program.elf", row.file);
    THexFile image(row.size, row.memory);
    EXPECT_EQ(Message([&] { image.LoadFromFile(file); }), row.error);
    EXPECT_FALSE(image.Loaded());
    EXPECT_EQ(image.Format(), ImageFormat::kElf);
  }

  // .data's initial values, named when they do not fit.
  THexFile reference(8192);
  reference.LoadFromFile(kFormats + "/flash.hex");
  const std::vector<uint8_t> flash = Bytes(reference);
  const size_t table = std::string(flash.begin(), flash.end()).find("\x34\x12\x78\x56\xBC\x9A");
  ASSERT_NE(table, std::string::npos);
  const int32_t end = int32_t(table) + 3;
  THexFile tight(end - 1);
  try {
    tight.LoadFromFile(path);
    ADD_FAILURE() << "loaded";
  } catch (const ImageOverflow& e) {
    EXPECT_EQ(e.Address(), end - 1);
    EXPECT_EQ(e.Line(), 0);
    EXPECT_NE(e.Message().find("Section .data puts data at"), std::string::npos) << e.Message();
  }
}

TEST_F(Files, AReadMemorySavedAsBinaryLoadsBackAsItWas) {
  std::mt19937 random(3);
  for (const std::string& start : {std::string(":0"), std::string("S1"), std::string("\x7F" "EL"), std::string(),
                                    std::string(":0100000041BE\n:00000001FF\n"), std::string("S104000041BA\n"),
                                    std::string("\x7F" "ELF")}) {
    std::vector<uint8_t> bytes(512);
    for (uint8_t& b : bytes) b = uint8_t(random());
    std::copy(start.begin(), start.end(), bytes.begin());
    for (const char* name : {"read.bin", "READ.BIN", "read.hex"}) {
      SCOPED_TRACE(std::string(name) + " beginning with " + start);
      const std::string path = Path(name);
      SaveImage(path, bytes);
      const std::string written = ReadAll(path);
      if (FormatOfName(name) == ImageFormat::kBinary)
        EXPECT_EQ(written, std::string(bytes.begin(), bytes.end()));
      else
        EXPECT_EQ(written, IntelHexText(bytes));
      THexFile image(512);
      image.LoadFromFile(path);
      EXPECT_EQ(Bytes(image), bytes);
      ::unlink(path.c_str());
    }
  }
  // The same checks as for Intel HEX, before anything is written.
  const std::string fifo = Path("pipe.bin");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Message([&] { SaveImage(fifo, std::vector<uint8_t>{1}); }),
            fifo + ": cannot write the file: it is a named pipe");
  const std::string target = Write("target.bin", "old");
  ASSERT_EQ(::symlink(target.c_str(), Path("link.bin").c_str()), 0);
  SaveImage(Path("link.bin"), std::vector<uint8_t>{1, 2});
  EXPECT_EQ(ReadAll(target), "\x01\x02");
  struct stat info {};
  ASSERT_EQ(::lstat(Path("link.bin").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

}  // namespace
