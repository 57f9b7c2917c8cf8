#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CardPrompts;
class THexFile;

// The bytes read from a card against the image's first bytes: empty when they agree, otherwise
// "<memory>: N bytes differ" and the first eight as "0x0010: expected 12, found FF", one a line.
std::string MemoryDifferences(const std::string& memory, const THexFile& image, const std::vector<uint8_t>& found);

// A verify's differences (each from MemoryDifferences, empty ones left out) in one box under
// "Verify failed.", after the beep; true when there were none.
bool ReportDifferences(CardPrompts& prompts, const std::vector<std::string>& differences);
