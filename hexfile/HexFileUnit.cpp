#include "HexFileUnit.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Exception.h"

namespace {

[[noreturn]] void Raise(const QString& message) { throw Exception(message.toStdString()); }

[[noreturn]] void Malformed(qsizetype index, const QString& reason) {
  Raise(QStringLiteral("Line %1 is not a valid Intel HEX record: %2").arg(index + 1).arg(reason));
}

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  return -1;
}

// The byte written as two hexadecimal digits at pos, or -1 when they are missing or not hexadecimal.
int HexByte(QStringView line, qsizetype pos) {
  if (pos + 2 > line.size()) return -1;
  const int high = HexDigit(line[pos]);
  const int low = HexDigit(line[pos + 1]);
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

[[noreturn]] void CannotOpen(const QString& name, const QString& reason) {
  Raise(QStringLiteral("Cannot open file \"%1\". %2").arg(name, reason));
}

#ifdef Q_OS_UNIX
// Opened without waiting: a named pipe that no program writes into yet would otherwise hold the window
// until one does. Reads then wait as usual for a writer that is there.
void OpenForReading(QFile& file, const QString& name, bool& pipe) {
  const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) CannotOpen(name, QString::fromLocal8Bit(std::strerror(errno)));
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
    CannotOpen(name, QString::fromLocal8Bit(std::strerror(error)));
  }
  pipe = S_ISFIFO(info.st_mode);
  if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    CannotOpen(name, file.errorString());
  }
}
#else
void OpenForReading(QFile& file, const QString& name, bool& pipe) {
  pipe = false;
  file.setFileName(name);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) CannotOpen(name, file.errorString());
}
#endif

enum RecordType {
  kData = 0,
  kEndOfFile = 1,
  kSegmentAddress = 2,
  kSegmentStart = 3,
  kLinearAddress = 4,
  kLinearStart = 5
};

}  // namespace

THexFile::THexFile(QObject* owner, int32_t size) : QObject(owner) {
  if (size < 0) Raise(QStringLiteral("Invalid image size %1").arg(size));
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
}

uint8_t THexFile::ByteAt(int high, int low) const {
  if (!FLoaded) Raise(QStringLiteral("Buffer not loaded!"));
  // 64-bit, so that no high part can shift its way back into range.
  const int64_t position = int64_t{high} * 256 | int64_t{low};
  if (position < 0 || position >= FSize) Raise(QStringLiteral("Address out of range!"));
  return FBuffer[static_cast<size_t>(position)];
}

void THexFile::LoadFromLines(const QStringList& lines) {
  Clear();
  FEndRecordMissing = true;
  for (qsizetype n = 0; n < lines.size(); ++n)
    if (!ParseLine(lines[n], n)) {
      FEndRecordMissing = false;
      break;
    }
  FLoaded = true;
}

bool THexFile::ParseLine(QStringView line, qsizetype n) {
  if (line.size() > kMaxLineLength)
    Malformed(n, QStringLiteral("it is longer than %1 characters").arg(kMaxLineLength));
  while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
  if (line.isEmpty()) return true;

  if (line[0] != u':') Malformed(n, QStringLiteral("it does not begin with a colon"));
  if (line.size() < 9) Malformed(n, QStringLiteral("its header is incomplete"));
  const int count = HexByte(line, 1);
  const int addressHigh = HexByte(line, 3);
  const int addressLow = HexByte(line, 5);
  const int type = HexByte(line, 7);
  if (count < 0 || addressHigh < 0 || addressLow < 0 || type < 0)
    Malformed(n, QStringLiteral("non-hexadecimal character in its header"));
  if (type > kLinearStart)
    Malformed(n,
              QStringLiteral("unknown record type %1").arg(QString::number(type, 16).toUpper().rightJustified(2, u'0')));

  const qsizetype checksumPos = 9 + 2 * qsizetype{count};
  if (line.size() < checksumPos) Malformed(n, QStringLiteral("fewer data digits than its byte count announces"));
  std::array<uint8_t, 255> data{};
  int sum = count + addressHigh + addressLow + type;
  for (int k = 0; k < count; ++k) {
    const int value = HexByte(line, 9 + 2 * k);
    if (value < 0) Malformed(n, QStringLiteral("non-hexadecimal character in its data"));
    data[k] = static_cast<uint8_t>(value);
    sum += value;
  }
  // A missing or unreadable checksum counts as a wrong one; what follows it is not looked at.
  const int checksum = HexByte(line, checksumPos);
  if (checksum < 0 || ((sum + checksum) & 0xFF) != 0) ++FBadChecksumCount;

  switch (type) {
    case kData: {
      int64_t address = FBase + (addressHigh << 8 | addressLow);
      for (int k = 0; k < count; ++k, ++address) {
        if (address >= FSize)
          throw ImageOverflow(QStringLiteral("Address out of range for buffer! Line %1 puts data at 0x%2, past the "
                                             "image's %3 bytes.")
                                  .arg(n + 1)
                                  .arg(QString::number(address, 16).toUpper().rightJustified(4, u'0'))
                                  .arg(FSize)
                                  .toStdString(),
                              n + 1, address);
        FBuffer[static_cast<size_t>(address)] = data[k];
      }
      FDataStored = FDataStored || count > 0;
      return true;
    }
    case kEndOfFile:
      return false;
    case kSegmentAddress:
    case kLinearAddress: {
      if (count != 2) Malformed(n, QStringLiteral("an extended address record must hold 2 data bytes"));
      const int64_t value = data[0] << 8 | data[1];
      FBase = type == kSegmentAddress ? value * 16 : value * 65536;
      return true;
    }
    default:  // start addresses mean nothing to a memory image
      return true;
  }
}

qint64 THexFile::ReadRecords(QIODevice& in, const QString& name) {
  Clear();
  std::array<char, 8192> chunk;
  QByteArray line;
  line.reserve(kMaxLineLength);
  qsizetype index = 0;
  qint64 total = 0;
  bool afterCr = false;  // an LF right after a CR belongs to the same line end
  for (;;) {
    const qint64 got = in.read(chunk.data(), qint64(chunk.size()));
    if (got < 0) Raise(QStringLiteral("Cannot read file \"%1\". %2").arg(name, in.errorString()));
    if (got == 0) break;
    for (qint64 i = 0; i < got; ++i) {
      const char c = chunk[i];
      const bool restOfCrLf = std::exchange(afterCr, false) && c == '\n';
      if (++total > kMaxFileBytes)
        Raise(QStringLiteral("The file is larger than %1 MB: reading stopped at line %2.")
                  .arg(kMaxFileBytes / (1024 * 1024))
                  .arg(restOfCrLf ? index : index + 1));
      if (restOfCrLf) continue;
      if (c == '\r' || c == '\n') {
        // 8-bit text; anything outside ASCII is no hex digit anyway and is reported by the parser.
        if (!ParseLine(QString::fromLatin1(line), index)) {
          FLoaded = true;
          return total;
        }
        ++index;
        line.clear();
        afterCr = c == '\r';
        continue;
      }
      if (line.size() == kMaxLineLength)
        Malformed(index, QStringLiteral("it is longer than %1 characters").arg(kMaxLineLength));
      line.append(c);
    }
  }
  // A last line without a line end still counts, and may be the end record.
  FEndRecordMissing = line.isEmpty() || ParseLine(QString::fromLatin1(line), index);
  FLoaded = true;
  return total;
}

void THexFile::RequireData(const QString& name) const {
  if (!FDataStored) Raise(QStringLiteral("\"%1\" holds no data records.").arg(name));
}

void THexFile::LoadFromStream(QIODevice& in, const QString& name) {
  try {
    ReadRecords(in, name);
    RequireData(name);
  } catch (const Exception&) {
    FLoaded = false;
    FFileName.clear();
    throw;
  } catch (const std::exception& e) {
    FLoaded = false;
    FFileName.clear();
    throw Exception(e.what());
  }
}

void THexFile::LoadFromFile(const QString& name) {
  QFile file;
  bool pipe = false;
  try {
    OpenForReading(file, name, pipe);
  } catch (const std::exception& e) {
    // The earlier file's name stays, but its contents are no longer offered to the writers.
    FLoaded = false;
    throw Exception(e.what());
  }
  try {
    if (ReadRecords(file, name) == 0 && pipe)
      Raise(QStringLiteral("Nothing came through the pipe \"%1\": start the program that writes into it first.")
                .arg(name));
    RequireData(name);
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
  FFileName = name;
}
