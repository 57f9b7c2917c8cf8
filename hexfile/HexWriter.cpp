#include "HexWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "Exception.h"

namespace {

constexpr size_t kRecordBytes = 16;
constexpr size_t kMaxBytes = 0x10000;
constexpr int kMaxLinks = 40;  // as the kernel allows in a path

void AppendHex2(QString& out, unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  out += QChar(digits[(value >> 4) & 0xF]);
  out += QChar(digits[value & 0xF]);
}

[[noreturn]] void Refuse(const QString& path, const QString& reason) {
  throw Exception((path + ": cannot write the file: " + reason).toStdString());
}

// The name a write to `path` ends in. Links are followed here rather than left to the writer, so that
// what they lead to is what gets checked, and so that a link stays a link whatever the writer does with
// one. A dangling link leads to the name it holds.
QString LinkTarget(const QString& path) {
  QFileInfo info(path);
  for (int depth = 0; info.isSymbolicLink(); ++depth) {
    if (depth == kMaxLinks) Refuse(path, QStringLiteral("too many levels of symbolic links"));
    info.setFile(info.symLinkTarget());
  }
  return info.filePath();
}

#ifdef Q_OS_UNIX
QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void CheckTarget(const QString& path, const QString& target, const QString& subject) {
  const QByteArray native = QFile::encodeName(target);
  struct stat info {};
  if (::stat(native.constData(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) Refuse(path, subject + " is a folder");
    if (S_ISFIFO(info.st_mode)) Refuse(path, subject + " is a named pipe");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) Refuse(path, subject + " is a device");
    if (S_ISSOCK(info.st_mode)) Refuse(path, subject + " is a socket");
    if (!S_ISREG(info.st_mode)) Refuse(path, subject + " is not a regular file");
    if (::access(native.constData(), W_OK) != 0) Refuse(path, subject + " is not writable: " + ErrnoText(errno));
  } else if (errno != ENOENT && errno != ENOTDIR) {
    Refuse(path, ErrnoText(errno));
  }
  // The new contents go to a temporary file beside the old one, so the folder must take a new file.
  const QString folder = QFileInfo(target).absolutePath();
  const QByteArray nativeFolder = QFile::encodeName(folder);
  if (::stat(nativeFolder.constData(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      Refuse(path, QStringLiteral("the folder \"%1\" does not exist").arg(folder));
    Refuse(path, ErrnoText(errno));
  }
  if (!S_ISDIR(info.st_mode)) Refuse(path, QStringLiteral("\"%1\" is not a folder").arg(folder));
  if (::access(nativeFolder.constData(), W_OK | X_OK) != 0)
    Refuse(path, QStringLiteral("the folder \"%1\" is not writable: %2").arg(folder, ErrnoText(errno)));
}
#else
void CheckTarget(const QString& path, const QString& target, const QString& subject) {
  const QFileInfo info(target);
  if (info.exists()) {
    if (info.isDir()) Refuse(path, subject + " is a folder");
    if (!info.isFile()) Refuse(path, subject + " is not a regular file");
    if (!info.isWritable()) Refuse(path, subject + " is not writable");
  }
  const QFileInfo folder(info.absolutePath());
  if (!folder.exists()) Refuse(path, QStringLiteral("the folder \"%1\" does not exist").arg(folder.filePath()));
  if (!folder.isDir()) Refuse(path, QStringLiteral("\"%1\" is not a folder").arg(folder.filePath()));
  if (!folder.isWritable()) Refuse(path, QStringLiteral("the folder \"%1\" is not writable").arg(folder.filePath()));
}
#endif

// The checked name to write to.
QString CheckedTarget(const QString& path) {
  if (path.isEmpty()) throw Exception("No file name to write the image to.");
  const QString target = LinkTarget(path);
  CheckTarget(path, target,
              target == path ? QStringLiteral("it") : QStringLiteral("its link target \"%1\"").arg(target));
  return target;
}

}  // namespace

QString IntelHexText(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxBytes) throw Exception("Image too large for 16-bit Intel HEX addresses.");
  QString out;
  out.reserve(qsizetype(bytes.size() / kRecordBytes + 2) * 44);
  for (size_t start = 0; start < bytes.size(); start += kRecordBytes) {
    const size_t count = std::min(kRecordBytes, bytes.size() - start);
    unsigned sum = unsigned(count) + unsigned(start >> 8) + unsigned(start & 0xFF);
    out += ':';
    AppendHex2(out, unsigned(count));
    AppendHex2(out, unsigned(start >> 8));
    AppendHex2(out, unsigned(start & 0xFF));
    AppendHex2(out, 0x00);
    for (size_t i = 0; i < count; ++i) {
      AppendHex2(out, bytes[start + i]);
      sum += bytes[start + i];
    }
    AppendHex2(out, (0x100 - (sum & 0xFF)) & 0xFF);
    out += '\n';
  }
  out += QStringLiteral(":00000001FF\n");
  return out;
}

void CheckOutputPath(const QString& path) { CheckedTarget(path); }

void SaveIntelHex(const QString& path, std::span<const uint8_t> bytes) {
  const QByteArray text = IntelHexText(bytes).toLatin1();
  // The permissions of a file it replaces are kept by QSaveFile itself.
  QSaveFile file(CheckedTarget(path));
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
    throw Exception((path + ": cannot write the file: " + file.errorString()).toStdString());
}
