#pragma once
#include <QString>
#include <cstdint>
#include <vector>

class THexFile;

// The bytes read from a card against the image's first bytes: empty when they agree, otherwise
// "<memory>: N bytes differ" and the first eight as "0x0010: expected 12, found FF", one a line.
QString MemoryDifferences(const QString& memory, const THexFile& image, const std::vector<uint8_t>& found);
