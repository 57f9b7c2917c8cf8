#pragma once
#include <QString>

#include <cstdint>
#include <span>

// Intel HEX for a memory read from a card, in the form every tool loads back unchanged: records of
// 16 data bytes (type 00, the last one shorter when the size is not a multiple of 16) from address
// 0, then the end record. Every byte is written, 0xFF included, so the file says what the memory
// held rather than what an image left blank. Addresses are 16-bit: at most 64 KB.
QString IntelHexText(std::span<const uint8_t> bytes);

// Writes IntelHexText to the file through a temporary file and a rename, so an existing file is
// either kept or replaced whole. Raises Exception naming the file and the reason.
void SaveIntelHex(const QString& path, std::span<const uint8_t> bytes);
