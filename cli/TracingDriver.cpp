#include "TracingDriver.h"

void TracingDriver::Record(uint64_t micros, char kind, uint32_t port, uint8_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char line[48];
  char digits[20];
  int n = 0;
  do {
    digits[n++] = char('0' + micros % 10);
    micros /= 10;
  } while (micros);
  int at = 0;
  while (n) line[at++] = digits[--n];
  line[at++] = ' ';
  line[at++] = kind;
  line[at++] = ' ';
  for (int shift = 12; shift >= 0; shift -= 4) line[at++] = kHex[(port >> shift) & 0xF];
  line[at++] = ' ';
  line[at++] = kHex[value >> 4];
  line[at++] = kHex[value & 0xF];
  line[at++] = '\n';
  out_->Write(line, size_t(at));
}
