#pragma once
#include <stdexcept>
#include <string>

// The message of the std::runtime_error that f raises; empty when it raises none.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}
