#pragma once
#include <cstdint>
#include <span>
#include <string>

// Intel HEX for a memory read from a card, in the form every tool loads back unchanged: records of
// 16 data bytes (type 00, the last one shorter when the size is not a multiple of 16) from address
// 0, then the end record. Every byte is written, 0xFF included, so the file says what the memory
// held rather than what an image left blank. Addresses are 16-bit: at most 64 KB.
std::string IntelHexText(std::span<const uint8_t> bytes);

// Raises Exception naming the path and the reason when SaveIntelHex could not write there: the path is
// empty, its folder does not exist or takes no new file, or what is there (after following symbolic
// links) is not a regular file or cannot be written. For the front ends to call before a read of the
// card, so that its minutes are not spent on a file that cannot be written. Paths are the system's
// own bytes (UTF-8 on Windows).
void CheckOutputPath(const std::string& path);

// Writes IntelHexText to the file through a temporary file and a rename, so an existing file is
// either kept or replaced whole, with its permissions. A symbolic link is written through and stays a
// link. Only a regular file or a new name is written: the checks of CheckOutputPath come first, so a
// pipe or a device is refused before anything is written. Raises Exception naming the file and the
// reason.
void SaveIntelHex(const std::string& path, std::span<const uint8_t> bytes);

// A memory read from a card, saved as the name asks: raw binary (every byte, from address 0) when
// it ends in ".bin" in any case, Intel HEX (IntelHexText) otherwise; through the same checks,
// temporary file and rename as SaveIntelHex.
void SaveImage(const std::string& path, std::span<const uint8_t> bytes);
