// The Intel HEX parser on any bytes: it may refuse them, but the file as read line by line (in reads of
// every size) and the same text split into lines beforehand must give the same image or the same error,
// except that only the file refuses an image into which no data record wrote.
#include <QIODevice>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Exception.h"
#include "HexFileUnit.h"

namespace {

// Hands out the bytes `step` at a time, so line ends fall across reads.
class SteppedDevice : public QIODevice {
 public:
  SteppedDevice(const char* data, qint64 size, qint64 step) : data_(data), size_(size), step_(step) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* out, qint64 max) override {
    const qint64 n = std::min({max, step_, size_ - pos_});
    if (n > 0) std::memcpy(out, data_ + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const char* data_;
  qint64 size_, step_, pos_ = 0;
};

// Lines ended by CR, LF or CR LF; a last line without an end counts.
QStringList SplitLines(const char* data, size_t size) {
  QStringList lines;
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\r' && data[i] != '\n') continue;
    lines << QString::fromLatin1(data + start, qsizetype(i - start));
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < size) lines << QString::fromLatin1(data + start, qsizetype(size - start));
  return lines;
}

template <typename Load>
std::string Outcome(Load load) {
  try {
    load();
  } catch (const Exception& e) {
    return "error: " + e.Message();
  }
  return "loaded";
}

[[noreturn]] void Differ(const char* what, const std::string& streamed, const std::string& listed) {
  std::fprintf(stderr, "%s differ:\n  read as a stream: %s\n  read as lines:    %s\n", what, streamed.c_str(),
               listed.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const qint64 step = qint64(1 + size % 17);
  for (int32_t imageSize : {512, 8192}) {
    THexFile streamed(nullptr, imageSize);
    THexFile listed(nullptr, imageSize);
    SteppedDevice device(text, qint64(size), step);
    const std::string a = Outcome([&] { streamed.LoadFromStream(device, "fuzz.hex"); });
    const std::string b = Outcome([&] { listed.LoadFromLines(SplitLines(text, size)); });
    // Only a file refuses an image without data; the lines give the erased image instead.
    if (a == "error: \"fuzz.hex\" holds no data records." && b == "loaded") {
      if (streamed.Loaded()) Differ("loaded states", a, b);
      for (int position = 0; position < imageSize; ++position)
        if (listed.ByteAt(position >> 8, position & 0xFF) != 0xFF)
          Differ("images", "refused as holding no data", "position " + std::to_string(position) + " written");
      continue;
    }
    if (a != b) Differ("outcomes", a, b);
    if (streamed.Loaded() != listed.Loaded()) Differ("loaded states", a, b);
    if (!streamed.Loaded()) continue;
    if (streamed.BadChecksumCount() != listed.BadChecksumCount())
      Differ("checksum counts", std::to_string(streamed.BadChecksumCount()), std::to_string(listed.BadChecksumCount()));
    if (streamed.EndRecordMissing() != listed.EndRecordMissing())
      Differ("missing end records", std::to_string(streamed.EndRecordMissing()),
             std::to_string(listed.EndRecordMissing()));
    for (int position = 0; position < imageSize; ++position)
      if (streamed.ByteAt(position >> 8, position & 0xFF) != listed.ByteAt(position >> 8, position & 0xFF))
        Differ("images", "position " + std::to_string(position), "");
  }
  return 0;
}
