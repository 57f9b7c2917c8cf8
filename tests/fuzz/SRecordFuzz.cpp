// The S-record parser on any bytes: it may refuse them, but the file as read line by line and the same
// text split into lines beforehand must agree. Named ".srec", bytes that show no format are S-records.
#include "TextFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompareStreamAndLines(data, size, "fuzz.srec");
  return 0;
}
