#include "HexFileUnit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <streambuf>
#include <utility>

#ifdef _WIN32
#include <fstream>

#include "SamePath.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ElfImage.h"
#include "Exception.h"

namespace {

[[noreturn]] void Raise(const std::string& message) { throw Exception(message); }

[[noreturn]] void Malformed(ImageFormat format, size_t index, const std::string& reason) {
  Raise("Line " + std::to_string(index + 1) + " is not a valid " +
        (format == ImageFormat::kSRecord ? "S-record" : "Intel HEX record") + ": " + reason);
}

// At least `digits` upper-case hexadecimal digits.
std::string Hex(int64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte written as two hexadecimal digits at pos, or -1 when they are missing or not hexadecimal.
int HexByte(std::string_view line, size_t pos) {
  if (pos + 2 > line.size()) return -1;
  const int high = HexDigit(line[pos]);
  const int low = HexDigit(line[pos + 1]);
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// Lines are Latin-1 text: besides the ASCII white space, NEL and the no-break space count as such.
bool IsSpace(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= '\t' && u <= '\r') || u == 0x85 || u == 0xA0;
}

[[noreturn]] void CannotOpen(const std::string& name, const std::string& reason) {
  Raise("Cannot open file \"" + name + "\". " + reason);
}

[[noreturn]] void CannotRead(const std::string& name, const std::string& reason) {
  Raise("Cannot read file \"" + name + "\". " + reason);
}

// What the stream's buffer holds, after waiting for its first byte only, so that a line that has
// come is parsed before more arrive.
size_t ReadAvailable(std::streambuf& in, char* chunk, size_t size, const std::string& name) {
  using Traits = std::streambuf::traits_type;
  try {
    if (Traits::eq_int_type(in.sgetc(), Traits::eof())) return 0;
    const std::streamsize ready = std::clamp<std::streamsize>(in.in_avail(), 1, std::streamsize(size));
    return size_t(in.sgetn(chunk, ready));
  } catch (const std::exception& e) {
    CannotRead(name, e.what());
  }
}

#ifndef _WIN32
// A descriptor closed when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opened without waiting: a named pipe that no program writes into yet would otherwise hold the window
// until one does. Reads then wait as usual for a writer that is there.
int OpenForReading(const std::string& name, bool& pipe) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) CannotOpen(name, std::strerror(errno));
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0)
    error = errno;
  else if (S_ISDIR(info.st_mode))
    error = EISDIR;
  else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
    error = errno;
  if (error != 0) {
    ::close(fd);
    CannotOpen(name, std::strerror(error));
  }
  pipe = S_ISFIFO(info.st_mode);
  return fd;
}

// One read: what has come, up to `size` bytes.
size_t ReadFile(int fd, char* chunk, size_t size, const std::string& name) {
  ssize_t got;
  do got = ::read(fd, chunk, size);
  while (got < 0 && errno == EINTR);
  if (got < 0) CannotRead(name, std::strerror(errno));
  return size_t(got);
}
#endif

std::string_view WithoutByteOrderMark(std::string_view line) {
  return line.substr(0, kByteOrderMark.size()) == kByteOrderMark ? line.substr(kByteOrderMark.size()) : line;
}

std::string MegabytesText(int64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

enum RecordType {
  kData = 0,
  kEndOfFile = 1,
  kSegmentAddress = 2,
  kSegmentStart = 3,
  kLinearAddress = 4,
  kLinearStart = 5
};

}  // namespace

THexFile::THexFile(int32_t size, ImageMemory memory) : FMemory(memory) {
  if (size < 0) Raise("Invalid image size " + std::to_string(size));
  FSize = size;
  FBuffer.resize(static_cast<size_t>(size));
  Clear();
}

void THexFile::Clear() {
  FLoaded = false;
  std::fill(FBuffer.begin(), FBuffer.end(), uint8_t{0xFF});
  FFileName.clear();
  FBadChecksumCount = 0;
  FEndRecordMissing = false;
  FDataStored = false;
  FBase = 0;
  FDataRecords = 0;
  FAllCounted = false;
}

uint8_t THexFile::ByteAt(int high, int low) const {
  if (!FLoaded) Raise("Buffer not loaded!");
  // 64-bit, so that no high part can shift its way back into range.
  const int64_t position = int64_t{high} * 256 | int64_t{low};
  if (position < 0 || position >= FSize) Raise("Address out of range!");
  return FBuffer[static_cast<size_t>(position)];
}

void THexFile::LoadFromLines(const std::vector<std::string>& lines) {
  Clear();
  // The first character that is not white space tells, as it does in a file.
  FFormat = ImageFormat::kIntelHex;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = n == 0 ? WithoutByteOrderMark(lines[n]) : std::string_view(lines[n]);
    const auto first = std::find_if_not(line.begin(), line.end(), IsSpace);
    if (first == line.end()) continue;
    if (BeginsSRecord(line.substr(size_t(first - line.begin())))) FFormat = ImageFormat::kSRecord;
    break;
  }
  FEndRecordMissing = true;
  std::optional<size_t> end;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = n == 0 ? WithoutByteOrderMark(lines[n]) : std::string_view(lines[n]);
    if (end)
      RefuseRecordAfterEnd(line, n, *end);
    else if (!ParseLine(line, n))
      end = n;
  }
  FEndRecordMissing = !end && !FAllCounted;
  FLoaded = true;
}

bool THexFile::ParseLine(std::string_view line, size_t n) {
  if (line.size() > kMaxLineLength)
    Malformed(FFormat, n, "it is longer than " + std::to_string(kMaxLineLength) + " characters");
  while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
  if (line.empty()) return true;
  return FFormat == ImageFormat::kSRecord ? ParseSRecordLine(line, n) : ParseHexLine(line, n);
}

void THexFile::StoreRecord(int64_t address, const uint8_t* data, int count, size_t n) {
  for (int k = 0; k < count; ++k, ++address) {
    if (address >= FSize)
      throw ImageOverflow("Address out of range for buffer! Line " + std::to_string(n + 1) + " puts data at 0x" +
                              Hex(address, 4) + ", past the image's " + std::to_string(FSize) + " bytes.",
                          int64_t(n + 1), address);
    FBuffer[static_cast<size_t>(address)] = data[k];
  }
  FDataStored = FDataStored || count > 0;
}

bool THexFile::ParseHexLine(std::string_view line, size_t n) {
  const auto bad = [n](const std::string& reason) { Malformed(ImageFormat::kIntelHex, n, reason); };
  if (line[0] != ':') bad("it does not begin with a colon");
  if (line.size() < 9) bad("its header is incomplete");
  const int count = HexByte(line, 1);
  const int addressHigh = HexByte(line, 3);
  const int addressLow = HexByte(line, 5);
  const int type = HexByte(line, 7);
  if (count < 0 || addressHigh < 0 || addressLow < 0 || type < 0) bad("non-hexadecimal character in its header");
  if (type > kLinearStart) bad("unknown record type " + Hex(type, 2));

  const size_t checksumPos = 9 + 2 * size_t(count);
  if (line.size() < checksumPos) bad("fewer data digits than its byte count announces");
  std::array<uint8_t, 255> data{};
  int sum = count + addressHigh + addressLow + type;
  for (int k = 0; k < count; ++k) {
    const int value = HexByte(line, 9 + 2 * k);
    if (value < 0) bad("non-hexadecimal character in its data");
    data[k] = static_cast<uint8_t>(value);
    sum += value;
  }
  // A missing or unreadable checksum counts as a wrong one; what follows it is not looked at.
  const int checksum = HexByte(line, checksumPos);
  if (checksum < 0 || ((sum + checksum) & 0xFF) != 0) ++FBadChecksumCount;

  switch (type) {
    case kData:
      StoreRecord(FBase + (addressHigh << 8 | addressLow), data.data(), count, n);
      return true;
    case kEndOfFile:
      return false;
    case kSegmentAddress:
    case kLinearAddress: {
      if (count != 2) bad("an extended address record must hold 2 data bytes");
      const int64_t value = data[0] << 8 | data[1];
      FBase = type == kSegmentAddress ? value * 16 : value * 65536;
      return true;
    }
    default:  // start addresses mean nothing to a memory image
      return true;
  }
}

// S<type><count><address><data><checksum>: the count covers the address, the data and the checksum, and
// the checksum makes the sum of them all, count included, 0xFF.
bool THexFile::ParseSRecordLine(std::string_view line, size_t n) {
  const auto bad = [n](const std::string& reason) { Malformed(ImageFormat::kSRecord, n, reason); };
  if (line[0] != 'S') bad("it does not begin with S");
  if (line.size() < 4) bad("its header is incomplete");
  if (line[1] < '0' || line[1] > '9') bad("its type is not a digit");
  const int type = line[1] - '0';
  // Address bytes by type: S0 header, S1-S3 data, S4 unused, S5-S6 record counts, S7-S9 ends.
  static constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  if (type == 4) bad("unknown record type S4");
  const int count = HexByte(line, 2);
  if (count < 0) bad("non-hexadecimal character in its byte count");
  const int addressBytes = kAddressBytes[type];
  if (count < addressBytes + 1)
    bad("its byte count " + std::to_string(count) + " leaves no room for its " + std::to_string(addressBytes) +
        "-byte address and the checksum");
  const size_t checksumPos = 4 + 2 * size_t(count - 1);
  if (line.size() < checksumPos + 2) bad("fewer digits than its byte count announces");

  int sum = count;
  int64_t address = 0;
  for (int k = 0; k < addressBytes; ++k) {
    const int value = HexByte(line, 4 + 2 * size_t(k));
    if (value < 0) bad("non-hexadecimal character in its address");
    address = address << 8 | value;
    sum += value;
  }
  const int dataCount = count - addressBytes - 1;
  std::array<uint8_t, 255> data{};
  for (int k = 0; k < dataCount; ++k) {
    const int value = HexByte(line, 4 + 2 * size_t(addressBytes + k));
    if (value < 0) bad("non-hexadecimal character in its data");
    data[size_t(k)] = static_cast<uint8_t>(value);
    sum += value;
  }
  // As with Intel HEX: a wrong or unreadable checksum is counted, and what follows it is not looked at.
  const int checksum = HexByte(line, checksumPos);
  if (checksum < 0 || ((sum + checksum) & 0xFF) != 0xFF) ++FBadChecksumCount;

  switch (type) {
    case 1:
    case 2:
    case 3:
      ++FDataRecords;
      FAllCounted = false;
      StoreRecord(address, data.data(), dataCount, n);
      return true;
    case 5:
    case 6:
      // The count is there to show that no record went missing.
      if (address != FDataRecords)
        bad("it counts " + std::to_string(address) + " data records, but " + std::to_string(FDataRecords) +
            " came before it");
      FAllCounted = true;
      return true;
    case 7:
    case 8:
    case 9:
      return false;
    default:  // S0, the header: a name or comment
      return true;
  }
}

void THexFile::ReadRecords(const Reader& read) {
  std::array<char, 8192> chunk;
  std::string line;
  line.reserve(kMaxLineLength);
  size_t index = 0;
  int64_t total = 0;
  bool afterCr = false;  // an LF right after a CR belongs to the same line end
  std::optional<size_t> end;  // the line of the record that ended the image
  const auto take = [&](std::string_view text) {
    if (end)
      RefuseRecordAfterEnd(text, index, *end);
    else if (!ParseLine(text, index))
      end = index;
  };
  for (;;) {
    const size_t got = read(chunk.data(), chunk.size());
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      const bool restOfCrLf = std::exchange(afterCr, false) && c == '\n';
      if (++total > kMaxFileBytes) {
        // What follows an image's end is only looked at as far as the limit.
        if (end) {
          FLoaded = true;
          return;
        }
        Raise("The file is larger than " + MegabytesText(kMaxFileBytes) + ": reading stopped at line " +
              std::to_string(restOfCrLf ? index : index + 1) + ".");
      }
      if (restOfCrLf) continue;
      if (c == '\r' || c == '\n') {
        take(line);
        ++index;
        line.clear();
        afterCr = c == '\r';
        continue;
      }
      if (line.size() == kMaxLineLength) {
        if (end) continue;  // the start of a line is enough to tell a record
        Malformed(FFormat, index, "it is longer than " + std::to_string(kMaxLineLength) + " characters");
      }
      line.push_back(c);
    }
  }
  // A last line without a line end still counts, and may be the end record.
  if (!line.empty()) take(line);
  FEndRecordMissing = !end && !FAllCounted;
  FLoaded = true;
}

// Text after the end record (a trailer, an editor's ^Z) is not the image's; a record is: a file made
// by joining two images would otherwise lose the second without a word.
void THexFile::RefuseRecordAfterEnd(std::string_view line, size_t index, size_t end) const {
  const auto first = std::find_if_not(line.begin(), line.end(), IsSpace);
  if (first == line.end()) return;
  const std::string_view rest = line.substr(size_t(first - line.begin()));
  const bool record = FFormat == ImageFormat::kSRecord ? BeginsSRecord(rest) : rest[0] == ':';
  if (!record) return;
  Raise("Line " + std::to_string(index + 1) + " holds a record after the end record of line " +
        std::to_string(end + 1) + ": a file holds one image, and the records after its end would be left out " +
        "(two files joined? take out the end record between them).");
}

void THexFile::ReadBinary(std::string_view head, const Reader& read) {
  FFormat = ImageFormat::kBinary;
  size_t count = 0;
  const auto take = [&](const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (count == size_t(FSize))
        throw ImageOverflow("Address out of range for buffer! The file is longer than the image's " +
                                std::to_string(FSize) + " bytes: its byte at offset 0x" + Hex(int64_t(count), 4) +
                                " has no place in it.",
                            0, int64_t(count));
      FBuffer[count++] = static_cast<uint8_t>(bytes[i]);
    }
  };
  take(head.data(), head.size());
  // One byte past the image is enough to know that the file does not fit.
  std::array<char, 8192> chunk;
  while (count <= size_t(FSize)) {
    const size_t got = read(chunk.data(), std::min(chunk.size(), size_t(FSize) + 1 - count));
    if (got == 0) break;
    take(chunk.data(), got);
  }
  FDataStored = count > 0;
  FLoaded = true;
}

void THexFile::ReadElf(std::string_view head, const Reader& read, const std::string& name) {
  FFormat = ImageFormat::kElf;
  std::string file(head);
  std::array<char, 8192> chunk;
  for (size_t got; (got = read(chunk.data(), chunk.size())) > 0;) {
    if (int64_t(file.size() + got) > kMaxFileBytes) Raise("The file is larger than " + MegabytesText(kMaxFileBytes) + ".");
    file.append(chunk.data(), got);
  }
  for (const ElfPart& part : ElfImageParts(file, FMemory, name)) {
    for (size_t k = 0; k < part.bytes.size(); ++k) {
      const int64_t address = part.address + int64_t(k);
      if (address >= FSize)
        throw ImageOverflow("Address out of range for buffer! Section " + part.section + " puts data at 0x" +
                                Hex(address, 4) + ", past the image's " + std::to_string(FSize) + " bytes.",
                            0, address);
      FBuffer[size_t(address)] = static_cast<uint8_t>(part.bytes[k]);
    }
    FDataStored = FDataStored || !part.bytes.empty();
  }
  FLoaded = true;
}

void THexFile::ReadImage(const Reader& read, const std::string& name, bool pipe) {
  Clear();
  // Only the first bytes are looked at, and only as many as it takes: a pipe's first line is parsed
  // before more arrive.
  std::string head;
  bool ended = false;
  std::optional<Sniffed> sniffed;
  while (!(sniffed = SniffFormat(head, ended, name))) {
    const size_t had = head.size();
    head.resize(kSniffBytes);
    const size_t got = read(head.data() + had, kSniffBytes - had);
    head.resize(had + got);
    ended = got == 0;
  }
  if (pipe && ended && head.empty())
    Raise("Nothing came through the pipe \"" + name + "\": start the program that writes into it first.");
  FFormat = sniffed->format;

  size_t at = 0;  // of the head, what was handed on
  const Reader rest = [&](char* chunk, size_t size) -> size_t {
    if (at < head.size()) {
      const size_t n = std::min(size, head.size() - at);
      std::memcpy(chunk, head.data() + at, n);
      at += n;
      return n;
    }
    if (ended) return 0;
    const size_t got = read(chunk, size);
    ended = got == 0;
    return got;
  };
  if (FFormat == ImageFormat::kBinary) {
    at = head.size();
    ReadBinary(head, rest);
  } else if (FFormat == ImageFormat::kElf) {
    at = head.size();
    ReadElf(head, rest, name);
  } else {
    at = sniffed->skip;
    ReadRecords(rest);
  }
  RequireData(name);
}

void THexFile::RequireData(const std::string& name) const {
  if (FDataStored) return;
  if (FFormat == ImageFormat::kBinary) Raise("\"" + name + "\" holds no data: the file is empty.");
  Raise("\"" + name + "\" holds no data records.");
}

template <typename Load>
void THexFile::Unloading(Load load) {
  try {
    load();
  } catch (const Exception&) {
    // No earlier file survives a failure.
    FLoaded = false;
    FFileName.clear();
    throw;
  } catch (const std::exception& e) {
    // Whatever else failed, the caller sees the general error.
    FLoaded = false;
    FFileName.clear();
    throw Exception(e.what());
  }
}

void THexFile::LoadFromStream(std::istream& in, const std::string& name) {
  Unloading([&] {
    std::streambuf* buffer = in.rdbuf();
    ReadImage([&](char* chunk, size_t size) { return buffer ? ReadAvailable(*buffer, chunk, size, name) : 0; }, name,
              false);
  });
}

void THexFile::LoadFromFile(const std::string& name) {
#ifdef _WIN32
  std::ifstream file;
  file.open(PathOf(name), std::ios::binary);
  const bool pipe = false;
  if (!file) {
    FLoaded = false;
    CannotOpen(name, std::strerror(errno));
  }
  auto read = [&](char* chunk, size_t size) { return ReadAvailable(*file.rdbuf(), chunk, size, name); };
#else
  bool pipe = false;
  int fd;
  try {
    fd = OpenForReading(name, pipe);
  } catch (const std::exception& e) {
    // The earlier file's name stays, but its contents are no longer offered to the writers.
    FLoaded = false;
    throw Exception(e.what());
  }
  const OpenFile file(fd);
  auto read = [&](char* chunk, size_t size) { return ReadFile(file.fd(), chunk, size, name); };
#endif
  Unloading([&] { ReadImage(read, name, pipe); });
  FFileName = name;
}
