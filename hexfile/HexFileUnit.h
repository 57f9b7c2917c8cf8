#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"
#include "ImageFormat.h"

// Raised by a load whose data reaches past the image. The message begins "Address out of range for
// buffer!" and goes on to say where (the line, the byte offset of a raw binary or the ELF section); the
// same, for a caller that wants to word it its own way.
class ImageOverflow : public Exception {
 public:
  ImageOverflow(const std::string& message, int64_t line, int64_t address)
      : Exception(message), FLine(line), FAddress(address) {}
  // From 1, as in the message; 0 for a raw binary or an ELF file.
  int64_t Line() const { return FLine; }
  // The first address of the data that falls outside the image.
  int64_t Address() const { return FAddress; }

 private:
  int64_t FLine;
  int64_t FAddress;
};

// A fixed-size memory image filled from an Intel HEX, S-record, raw binary or ELF file (ImageFormat.h
// tells how the format is recognised). Bytes that no record wrote hold 0xFF, the value of erased card
// memory, so the writers can skip them. Texts are 8-bit; file names are the system's own bytes (UTF-8
// on Windows).
class THexFile {
 public:
  // `memory` picks what an ELF program gives this image; other formats load the same into any.
  explicit THexFile(int32_t size, ImageMemory memory = ImageMemory::kFlash);
  virtual ~THexFile() = default;

  // Not loaded, all 0xFF, no file name, nothing to warn about.
  void Clear();
  // The byte at (high << 8) | low; high is a 256-byte page or block, low the offset in it.
  uint8_t ByteAt(int high, int low) const;
  // Parses the lines as Intel HEX records, or as S-records when the first of them is one, into the
  // image, starting from a cleared one. Lines without a data byte give an erased image: the built-in
  // loader is trusted to hold one.
  virtual void LoadFromLines(const std::vector<std::string>& lines);
  // Reads the file in the format its first bytes show; on success remembers the name. Text is parsed a
  // line (ended by CR, LF or CR LF) at a time as it arrives, so pipes and devices work and memory stays
  // bounded by the image and one line; reading stops at a line longer than kMaxLineLength and past
  // kMaxFileBytes. After the record that ends the image, other text is passed over, but a record is an
  // error: the file would lose it without a word. A raw binary is read up to one byte past the image; an
  // ELF file whole, up to kMaxFileBytes, into memory. A pipe through which nothing came is an error, not
  // an empty image; so is a file that stored no byte, since programming it would only erase the card.
  void LoadFromFile(const std::string& name);
  // The same for a stream opened elsewhere; `name` only goes into the messages. Parsing goes on with
  // what the stream's buffer holds, as for a file; an exception from the buffer is a read error,
  // named with its text.
  void LoadFromStream(std::istream& in, const std::string& name = {});

  static constexpr size_t kMaxLineLength = 4096;
  static constexpr int64_t kMaxFileBytes = 16 * 1024 * 1024;

  bool Loaded() const { return FLoaded; }
  int32_t Size() const { return FSize; }
  ImageMemory Memory() const { return FMemory; }
  // The format of the last load, also of a failed one (Intel HEX before any).
  ImageFormat Format() const { return FFormat; }
  const std::string& FileName() const { return FFileName; }
  // Records of the last load whose checksum is wrong or missing; they load all the same, since people edit
  // bytes of these files by hand, but a front end may want to warn.
  int BadChecksumCount() const { return FBadChecksumCount; }
  // The last load ran out of lines before the end record (for S-records: nor did a count record
  // follow the last data record). What came loads, but the file may have been cut short by a broken
  // download or copy, so a front end may want to warn.
  bool EndRecordMissing() const { return FEndRecordMissing; }

 private:
  // Hands out the next bytes of a file: those it put into the chunk, 0 at the end. It raises its own
  // read errors.
  using Reader = std::function<size_t(char* chunk, size_t size)>;

  // Parses line `index` (from 0) of a load in FFormat; false when the line ends the image.
  bool ParseLine(std::string_view line, size_t index);
  bool ParseHexLine(std::string_view line, size_t index);
  bool ParseSRecordLine(std::string_view line, size_t index);
  // Raises when line `index`, after the end record on line `end`, is a record of FFormat.
  void RefuseRecordAfterEnd(std::string_view line, size_t index, size_t end) const;
  // Stores the data of line `index` at `address` onwards, or raises ImageOverflow.
  void StoreRecord(int64_t address, const uint8_t* data, int count, size_t index);
  // Clears, finds the format, then reads the image; refuses one without data. `pipe`: nothing coming
  // is the writer's fault.
  void ReadImage(const Reader& read, const std::string& name, bool pipe);
  // Reads and parses text lines in FFormat.
  void ReadRecords(const Reader& read);
  // The bytes after `head` come from `read`.
  void ReadBinary(std::string_view head, const Reader& read);
  void ReadElf(std::string_view head, const Reader& read, const std::string& name);
  void RequireData(const std::string& name) const;
  // Runs a load; a failure unloads and forgets the file, and reaches the caller as Exception.
  template <typename Load>
  void Unloading(Load load);

  std::vector<uint8_t> FBuffer;
  int32_t FSize;
  ImageMemory FMemory;
  ImageFormat FFormat = ImageFormat::kIntelHex;
  bool FLoaded = false;
  std::string FFileName;
  int FBadChecksumCount = 0;
  bool FEndRecordMissing = false;
  bool FDataStored = false;
  int64_t FBase = 0;  // from the last extended-address record of the load under way
  int64_t FDataRecords = 0;  // S-records with data so far, for the count records
  // A count record came after the last data record: srec_cat ends files so when it has no start
  // address for an end record, and the count shows that nothing was cut off.
  bool FAllCounted = false;
};
