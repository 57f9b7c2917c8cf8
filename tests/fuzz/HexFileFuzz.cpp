// The Intel HEX parser on any bytes: it may refuse them, but the file as read line by line and the same
// text split into lines beforehand must agree. Named ".hex", bytes that show no format are Intel HEX too.
#include "TextFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompareStreamAndLines(data, size, "fuzz.hex");
  return 0;
}
