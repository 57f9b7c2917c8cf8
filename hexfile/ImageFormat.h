#pragma once
#include <optional>
#include <string>
#include <string_view>

// The file formats an image loads from.
enum class ImageFormat {
  kIntelHex,  // ':' records
  kSRecord,   // Motorola S-records: 'S' and a digit
  kBinary,    // the bytes themselves, from address 0
  kElf,       // an avr-gcc program
};

// The memory an image is for. Text and binary files hold one memory's bytes whatever it is; an
// ELF program holds several, and this picks one.
enum class ImageMemory { kFlash, kIntEeprom, kExtEeprom };

// A UTF-8 byte order mark, which a text file may begin with.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// 'S' and a digit: the start of an S-record.
inline bool BeginsSRecord(std::string_view text) { return text.size() >= 2 && text[0] == 'S' && text[1] >= '0' && text[1] <= '9'; }

// "Intel HEX", "S-record", "raw binary", "ELF".
const char* FormatName(ImageFormat format);

// The format a file's name stands for (the ending, in any case: .hex .ihx .ihex .eep, .srec .s19
// .s28 .s37 .mot, .bin, .elf), if any.
std::optional<ImageFormat> FormatOfName(std::string_view name);

// How a file's format is told. A name ending in ".bin" (any case) is always a raw binary: a memory read
// back into one may begin with bytes that parse as records, or as an ELF header. Otherwise the content
// decides:
// - "\x7F" "ELF" at the start: ELF;
// - otherwise, past a UTF-8 byte order mark and white space (blank lines): ':' begins Intel HEX, 'S' and a
//   digit an S-record;
// - anything else is raw binary, unless the name stands for a text or ELF format: then the file is read
//   as that format, so a damaged "flash.hex" is reported as a bad Intel HEX line rather than programmed
//   as its characters;
// - a file that begins with white space only, as far as is looked (kSniffBytes), or an empty one, is
//   a text file (as its name says, else Intel HEX): blank lines so far.
struct Sniffed {
  ImageFormat format;
  size_t skip = 0;  // bytes of a byte order mark before the text
};
// Which format `head`, the first bytes of the file, shows; nullopt while more bytes are needed and
// may come (`complete` says the file ends after them). At most kSniffBytes are looked at.
std::optional<Sniffed> SniffFormat(std::string_view head, bool complete, std::string_view name);
inline constexpr size_t kSniffBytes = 4096;
