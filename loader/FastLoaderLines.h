#pragma once
#include <cstddef>

// The fast card loader that fast programming puts into the card's flash, as Intel HEX records: data records of
// at most 16 bytes, the end-of-file record ":00000001FF" last. Generated from loader/card/fastloader.S.
extern const char* const FastLoaderLines[];
extern const std::size_t FastLoaderLineCount;
