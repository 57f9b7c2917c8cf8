// A stand-in for the port driver library: the two entries of DLPortIO.dll over a register file
// of its own, recording every access, and entries of its own through which the tests preset
// registers and read the record. Built without the write entry, it is a library that lacks one.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

struct Access {
  bool write;
  ULONG port;
  UCHAR value;
};

UCHAR registers[0x10000];
std::vector<Access> accesses;

}  // namespace

extern "C" {

__declspec(dllexport) UCHAR __stdcall DlPortReadPortUchar(ULONG port) {
  const UCHAR value = registers[port & 0xFFFF];
  accesses.push_back({false, port, value});
  return value;
}

#ifndef STAND_IN_WITHOUT_WRITE
__declspec(dllexport) void __stdcall DlPortWritePortUchar(ULONG port, UCHAR value) {
  registers[port & 0xFFFF] = value;
  accesses.push_back({true, port, value});
}
#endif

__declspec(dllexport) void StandInSetRegister(ULONG port, UCHAR value) { registers[port & 0xFFFF] = value; }

// The accesses so far, as "W 0378=A5" or "R 0379=40" lines.
__declspec(dllexport) int StandInAccesses(char* text, int size) {
  int used = 0;
  for (const Access& a : accesses) {
    if (size - used < 16) break;
    used += std::snprintf(text + used, size_t(size - used), "%c %04lX=%02X\n", a.write ? 'W' : 'R', a.port,
                          unsigned(a.value));
  }
  if (size > 0) text[used < size ? used : size - 1] = 0;
  return used;
}

}  // extern "C"
