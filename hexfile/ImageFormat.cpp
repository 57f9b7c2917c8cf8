#include "ImageFormat.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view kElfMagic = "\x7F"
                                       "ELF";

// The white space of blank lines and of the ends of lines, as the text parsers skip it.
bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= '\t' && u <= '\r') || u == 0x85 || u == 0xA0;
}

// `head` so far matches the start of `prefix`, and ends before it does.
bool MayStillBe(std::string_view head, std::string_view prefix) {
  return head.size() < prefix.size() && prefix.substr(0, head.size()) == head;
}

bool EndsWith(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() &&
         std::equal(ending.begin(), ending.end(), name.end() - ptrdiff_t(ending.size()), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kIntelHex:
      return "Intel HEX";
    case ImageFormat::kSRecord:
      return "S-record";
    case ImageFormat::kBinary:
      return "raw binary";
    case ImageFormat::kElf:
      return "ELF";
  }
  return "?";
}

std::optional<ImageFormat> FormatOfName(std::string_view name) {
  static const struct {
    const char* ending;
    ImageFormat format;
  } endings[] = {
      {".hex", ImageFormat::kIntelHex}, {".ihx", ImageFormat::kIntelHex}, {".ihex", ImageFormat::kIntelHex},
      {".eep", ImageFormat::kIntelHex}, {".srec", ImageFormat::kSRecord}, {".s19", ImageFormat::kSRecord},
      {".s28", ImageFormat::kSRecord},  {".s37", ImageFormat::kSRecord},  {".mot", ImageFormat::kSRecord},
      {".bin", ImageFormat::kBinary},   {".elf", ImageFormat::kElf},
  };
  for (const auto& e : endings)
    if (EndsWith(name, e.ending)) return e.format;
  return std::nullopt;
}

std::optional<Sniffed> SniffFormat(std::string_view head, bool complete, std::string_view name) {
  if (head.size() > kSniffBytes) head = head.substr(0, kSniffBytes);
  const bool whole = complete || head.size() == kSniffBytes;  // nothing more will be looked at
  // What `read` saved into a .bin is a memory's bytes, whatever they look like: an EEPROM may well
  // begin with a record that parses.
  const std::optional<ImageFormat> named = FormatOfName(name);
  if (named == ImageFormat::kBinary) return Sniffed{ImageFormat::kBinary};
  if (head.substr(0, kElfMagic.size()) == kElfMagic) return Sniffed{ImageFormat::kElf};
  if (!whole && MayStillBe(head, kElfMagic)) return std::nullopt;

  size_t skip = 0;
  if (head.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    skip = kByteOrderMark.size();
  else if (!whole && MayStillBe(head, kByteOrderMark))
    return std::nullopt;

  size_t at = skip;
  while (at < head.size() && IsBlank(head[at])) ++at;
  if (at == head.size()) {
    if (!whole) return std::nullopt;
    // Nothing but blank lines: a text without records so far.
    return Sniffed{named.value_or(ImageFormat::kIntelHex), named == ImageFormat::kElf ? 0 : skip};
  }
  if (head[at] == ':') {
    return Sniffed{ImageFormat::kIntelHex, skip};
  } else if (head[at] == 'S') {
    if (at + 1 == head.size() && !whole) return std::nullopt;
    if (BeginsSRecord(head.substr(at))) return Sniffed{ImageFormat::kSRecord, skip};
  }
  if (named) return Sniffed{*named, *named == ImageFormat::kElf ? 0 : skip};
  return Sniffed{ImageFormat::kBinary};
}
