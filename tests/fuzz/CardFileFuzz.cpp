// The simulated card's file parser on any bytes: it may refuse them, with a message that names the file
// and the line, and what it accepts must write back to a file that reads as the same contents.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "CardFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  sim::CardFileContents contents;
  try {
    contents = sim::ReadCardFile(in, "fuzz.card");
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    if (message.rfind("fuzz.card: line ", 0) != 0) {
      std::fprintf(stderr, "the error does not name the file and the line: %s\n", message.c_str());
      std::abort();
    }
    return 0;
  }
  std::ostringstream out;
  sim::WriteCardFile(out, contents);
  std::istringstream again(out.str());
  if (!(sim::ReadCardFile(again, "written.card") == contents)) {
    std::fprintf(stderr, "the contents read back differ from those written\n");
    std::abort();
  }
  return 0;
}
