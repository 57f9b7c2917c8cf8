#include "HexWriter.h"

#include <QSaveFile>
#include <algorithm>

#include "Exception.h"

namespace {

constexpr size_t kRecordBytes = 16;
constexpr size_t kMaxBytes = 0x10000;

void AppendHex2(QString& out, unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  out += QChar(digits[(value >> 4) & 0xF]);
  out += QChar(digits[value & 0xF]);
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

void SaveIntelHex(const QString& path, std::span<const uint8_t> bytes) {
  const QByteArray text = IntelHexText(bytes).toLatin1();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
    throw Exception((path + ": cannot write the file: " + file.errorString()).toStdString());
}
