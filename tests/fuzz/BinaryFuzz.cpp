// Raw binaries on any bytes. A file named ".bin" is what a read of the card saves, so whatever bytes a
// memory held must load back as they were: as records only when they parse as such, else as the bytes
// themselves, from 0; an empty file and one longer than the image are refused.
#include <cstdint>
#include <sstream>
#include <string>

#include "Exception.h"
#include "FuzzFail.h"
#include "HexFileUnit.h"
#include "ImageFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const ImageFormat shown = SniffFormat(bytes, true, "fuzz.bin")->format;
  for (int32_t imageSize : {512, 8192}) {
    THexFile image(imageSize);
    std::istringstream stream(bytes);
    std::string error;
    int64_t overflowAt = -1;
    try {
      image.LoadFromStream(stream, "fuzz.bin");
    } catch (const ImageOverflow& e) {
      error = e.Message();
      overflowAt = e.Address();
    } catch (const Exception& e) {
      error = e.Message();
    }
    if (shown == ImageFormat::kElf) continue;  // the ELF target's
    const bool fits = size > 0 && size <= size_t(imageSize);
    if (!error.empty()) {
      if (fits) Fail("a memory of " + std::to_string(size) + " bytes was refused: " + error);
      if (size > 0 && shown == ImageFormat::kBinary && overflowAt != imageSize)
        Fail("an overflow not at the image's end: " + error);
      continue;
    }
    if (!image.Loaded()) Fail("no error, but not loaded");
    if (image.Format() != ImageFormat::kBinary) {
      // Records that parse: a text format that the bytes showed.
      if (image.Format() != shown) Fail("loaded in a format the bytes did not show");
      continue;
    }
    if (!fits) Fail("a binary of " + std::to_string(size) + " bytes loaded");
    for (int32_t position = 0; position < imageSize; ++position) {
      const uint8_t expected = size_t(position) < size ? data[position] : 0xFF;
      if (image.ByteAt(position >> 8, position & 0xFF) != expected)
        Fail("position " + std::to_string(position) + " differs from the file");
    }
  }
  return 0;
}
