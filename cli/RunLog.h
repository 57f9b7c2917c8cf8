#pragma once
// --log FILE: a run's lines kept in a file, as a script reads them from standard output and
// standard error (progress a line per tenth), after a header line that says when, which version
// and what command line.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Opens `path` to append to, creating it when missing. Links are followed; only a regular file is
  // taken, so a folder, a pipe or a device is refused before it is opened for writing. The reason
  // when it cannot be opened.
  std::optional<std::string> Open(const std::string& path);
  bool IsOpen() const;
  // One line, written whole at once: runs that share a log do not split each other's lines, and a
  // run that ends abruptly leaves what it had said.
  void Line(const std::string& text);
  // False when a line could not be written whole, or closing failed.
  bool Close();
  // Why the first line that could not be written whole failed, if one did.
  std::optional<std::string> Failure() const {
    if (!failed_) return std::nullopt;
    return failure_;
  }

 private:
#ifdef _WIN32
  std::FILE* file_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool failed_ = false;
  std::string failure_;
};

// "--- 2026-03-14 09:26:53 +0100 tamrick-cli 1.00: tamrick-cli --sim=card.txt program --flash 'a b.hex'":
// the local time with its offset from UTC, the version, and the arguments quoted for a POSIX shell
// where they need it.
std::string LogHeader(const std::string& version, int argc, char** argv, std::time_t when);
