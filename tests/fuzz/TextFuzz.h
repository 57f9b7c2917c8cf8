// What the text-format targets share: a file read as a stream (in reads of every size) and the same
// text split into lines beforehand must give the same image or the same error, except that only the
// file refuses an image into which no data record wrote.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "Exception.h"
#include "HexFileUnit.h"

// Hands out the bytes `step` at a time, so line ends fall across reads.
class SteppedBuffer : public std::streambuf {
 public:
  SteppedBuffer(std::string data, size_t step) : data_(std::move(data)), step_(step) {}

 protected:
  int_type underflow() override {
    if (pos_ >= data_.size()) return traits_type::eof();
    char* at = data_.data() + pos_;
    pos_ += std::min(step_, data_.size() - pos_);
    setg(at, at, data_.data() + pos_);
    return traits_type::to_int_type(*at);
  }

 private:
  std::string data_;
  size_t step_, pos_ = 0;
};

// Lines ended by CR, LF or CR LF; a last line without an end counts.
inline std::vector<std::string> SplitLines(const char* data, size_t size) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\r' && data[i] != '\n') continue;
    lines.emplace_back(data + start, i - start);
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < size) lines.emplace_back(data + start, size - start);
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

[[noreturn]] inline void Differ(const char* what, const std::string& streamed, const std::string& listed) {
  std::fprintf(stderr, "%s differ:\n  read as a stream: %s\n  read as lines:    %s\n", what, streamed.c_str(),
               listed.c_str());
  std::abort();
}

// `name` is the file's name as far as the loader cares: its ending says which text format bytes that
// show none are read as. The stream and the lines are compared where both took the same format: the
// lines know no name and no ELF.
inline void CompareStreamAndLines(const uint8_t* data, size_t size, const std::string& name) {
  const char* text = reinterpret_cast<const char*>(data);
  const size_t step = 1 + size % 17;
  for (int32_t imageSize : {512, 8192}) {
    THexFile streamed(imageSize);
    THexFile listed(imageSize);
    SteppedBuffer buffer(std::string(text, size), step);
    std::istream stream(&buffer);
    const std::string a = Outcome([&] { streamed.LoadFromStream(stream, name); });
    const std::string b = Outcome([&] { listed.LoadFromLines(SplitLines(text, size)); });
    if (streamed.Format() != listed.Format()) continue;
    // Only a file refuses an image without data; the lines give the erased image instead.
    if (a == "error: \"" + name + "\" holds no data records." && b == "loaded") {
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
}
