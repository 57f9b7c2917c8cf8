// ELF programs on any bytes, through libelf, for each memory: a load may be refused, but an image
// that loads is never the external EEPROM's, and an overflow names an address past the image.
#include <cstdint>
#include <sstream>
#include <string>

#include "Exception.h"
#include "FuzzFail.h"
#include "HexFileUnit.h"
#include "ImageFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const struct {
    ImageMemory memory;
    int32_t size;
  } memories[] = {{ImageMemory::kFlash, 8192}, {ImageMemory::kIntEeprom, 512}, {ImageMemory::kExtEeprom, 8192}};
  for (const auto& m : memories) {
    THexFile image(m.size, m.memory);
    std::istringstream stream(bytes);
    try {
      image.LoadFromStream(stream, "fuzz.elf");
    } catch (const ImageOverflow& e) {
      if (e.Address() < m.size) Fail("an overflow inside the image: " + e.Message());
      continue;
    } catch (const Exception&) {
      if (image.Loaded()) Fail("refused, but loaded");
      continue;
    }
    if (image.Format() != ImageFormat::kElf) continue;  // text the name does not overrule
    if (m.memory == ImageMemory::kExtEeprom) Fail("an ELF program loaded for the external EEPROM");
  }
  return 0;
}
