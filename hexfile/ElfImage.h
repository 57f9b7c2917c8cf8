#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ImageFormat.h"

// A run of bytes an ELF program puts into one memory.
struct ElfPart {
  int64_t address;         // in that memory, from 0
  std::string_view bytes;  // inside the file's bytes
  std::string section;     // its name, for messages
};

// What an avr-gcc program (ELF32, EM_AVR, linked) holds for `memory`, as avr-objcopy would copy it:
// for the flash, every loaded section at its load address below 0x800000 (the data space's start), so
// .data's initial values come along; for the internal EEPROM, the .eeprom section, whose addresses
// start at 0x810000. An ELF program holds nothing for the external EEPROM, so that is refused. `file`
// is the whole file; the parts point into it. Raises Exception with the reason; `name` goes into the
// messages that name the file. Parts may be empty of bytes: the caller decides what no data means.
std::vector<ElfPart> ElfImageParts(std::string& file, ImageMemory memory, const std::string& name);
