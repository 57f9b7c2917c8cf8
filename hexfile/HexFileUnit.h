#pragma once
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "Exception.h"

// Raised by a load whose data reaches past the image. The message begins "Address out of range for
// buffer!" and goes on to say where; the same, for a caller that wants to word it its own way.
class ImageOverflow : public Exception {
 public:
  ImageOverflow(const std::string& message, qsizetype line, int64_t address)
      : Exception(message), FLine(line), FAddress(address) {}
  // From 1, as in the message.
  qsizetype Line() const { return FLine; }
  // The first address of the record that falls outside the image.
  int64_t Address() const { return FAddress; }

 private:
  qsizetype FLine;
  int64_t FAddress;
};

// A fixed-size memory image filled from Intel HEX text. Bytes that no data record wrote hold 0xFF, the value of
// erased card memory, so the writers can skip them.
class THexFile : public QObject {
  Q_OBJECT

 public:
  THexFile(QObject* owner, int32_t size);

  // Not loaded, all 0xFF, no file name, nothing to warn about.
  void Clear();
  // The byte at (high << 8) | low; high is a 256-byte page or block, low the offset in it.
  uint8_t ByteAt(int high, int low) const;
  // Parses the lines as Intel HEX records into the image, starting from a cleared one. Lines without a
  // data byte give an erased image: the built-in loader is trusted to hold one.
  virtual void LoadFromLines(const QStringList& lines);
  // Reads the file as lines (ended by CR, LF or CR LF) and parses each as it arrives, so pipes and devices
  // work and memory stays bounded by the image and one line; on success remembers the name. Reading stops
  // at the record that ends the image, at a line longer than kMaxLineLength and past kMaxFileBytes. A pipe
  // through which nothing came is an error, not an empty image; so is a file in which no data record
  // stored a byte, since programming it would only erase the card.
  void LoadFromFile(const QString& name);
  // The same for a stream opened elsewhere; `name` only goes into the messages.
  void LoadFromStream(QIODevice& in, const QString& name = QString());

  static constexpr qsizetype kMaxLineLength = 4096;
  static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

  bool Loaded() const { return FLoaded; }
  int32_t Size() const { return FSize; }
  QString FileName() const { return FFileName; }
  // Records of the last load whose checksum is wrong or missing; they load all the same, since people edit
  // bytes of these files by hand, but a front end may want to warn.
  int BadChecksumCount() const { return FBadChecksumCount; }
  // The last load ran out of lines before the end record. What came loads, but the file may have been
  // cut short by a broken download or copy, so a front end may want to warn.
  bool EndRecordMissing() const { return FEndRecordMissing; }

 private:
  // Parses line `index` (from 0) of a load; false when the line ends the image.
  bool ParseLine(QStringView line, qsizetype index);
  // Clears, then reads and parses the stream; the bytes read.
  qint64 ReadRecords(QIODevice& in, const QString& name);
  void RequireData(const QString& name) const;

  std::vector<uint8_t> FBuffer;
  int32_t FSize;
  bool FLoaded = false;
  QString FFileName;
  int FBadChecksumCount = 0;
  bool FEndRecordMissing = false;
  bool FDataStored = false;
  int64_t FBase = 0;  // from the last extended-address record of the load under way
};
