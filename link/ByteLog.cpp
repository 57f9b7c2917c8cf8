// The byte log: "kelbyte.log" in the current directory, created at the first record of a run
// when "-LOGBYTE" is given. Records go through the stream's buffering; the link closes the file
// when it is destroyed.
#include "CardLink.h"
#include "LinkOptions.h"
#include "VersionInfo.h"

void TCardLink::LogByte(const std::string& label, uint8_t value) {
  if (!LogBytes) return;
  if (!LogFile) {
    LogFile = std::fopen("kelbyte.log", "wt");
    // Not reported: the record is dropped and the next one tries again.
    if (!LogFile) return;
    const std::string today = today_ ? today_() : std::string();
    std::fprintf(LogFile, "Quenlow LogFile %s\n", today.c_str());
    if (const VersionInfo* version = version_) {
      const bool debug = version->DebugBuild();
      host_.ByteLogOpened(debug);
      // The program's own resource always carries both entries; a missing one prints empty.
      const std::string product = version->Query("ProductName").value_or(std::string());
      const std::string fileVersion = version->Query("FileVersion").value_or(std::string());
      std::fprintf(LogFile, "Product Name: %s\n", product.c_str());
      std::fprintf(LogFile, "     Version: %s\n", ShortVersion(fileVersion).c_str());
      std::fprintf(LogFile, " Debug Build: %s\n", debug ? "true" : "false");
      std::fprintf(LogFile, " Pulse Clock: %s\n", PulseClock ? "true" : "false");
      std::fprintf(LogFile, "\n\n");
    }
  }
  std::fprintf(LogFile, "%s: %02x\n", label.c_str(), unsigned(value));
}
