#include "TracingDriver.h"

void TracingDriver::Record(uint64_t micros, char kind, uint32_t port, uint8_t value) {
  WriteTraceLine(*out_, micros, kind, port, value);
}

void TracingWire::Flush() {
  try {
    inner_->Flush();
  } catch (...) {
    Write(false);
    throw;
  }
  Write();
}

void TracingWire::Release() {
  try {
    Flush();
  } catch (...) {
    inner_->Release();
    throw;
  }
  inner_->Release();
}

void TracingWire::Write(bool answered) {
  for (const Step& step : steps_) {
    if (!step.slot) {
      WriteTraceLine(*out_, step.at, 'W', kUsbTraceBase, step.latch);
      continue;
    }
    if (!answered) continue;
    const bool miso = *step.slot & 1;
    *step.bits = *step.bits << 1 | (miso ? 1 : 0);
    WriteTraceLine(*out_, step.at, 'R', kUsbTraceBase + 1, miso ? 0x40 : 0x00);
  }
  steps_.clear();
  slots_.clear();
}

void WriteTraceLine(TraceSink& out, uint64_t micros, char kind, uint32_t port, uint8_t value) {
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
  out.Write(line, size_t(at));
}
