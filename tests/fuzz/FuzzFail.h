#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

// A property a fuzz input broke: said on stderr, then an abort, which libFuzzer keeps as a crash.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}
