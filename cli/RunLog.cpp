#include "RunLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <filesystem>

#include "SamePath.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// What is at the name, when a log cannot go there.
std::optional<std::string> NotAFile(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}
#endif

// A word a POSIX shell takes as it is, or else the word quoted: in single quotes, or as $'...' when
// it holds a control character, so that the header stays one line.
std::string Quoted(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_@%+=:,./-") == std::string::npos;
  if (plain) return word;
  const auto isControl = [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; };
  if (std::none_of(word.begin(), word.end(), isControl)) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  std::string out = "$'";
  for (char c : word) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (isControl(c)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

RunLog::~RunLog() { Close(); }

#ifdef _WIN32
std::optional<std::string> RunLog::Open(const std::string& path) {
  namespace fs = std::filesystem;
  if (IsWindowsDeviceName(path)) return std::string("it is a device");
  std::error_code error;
  const fs::file_status status = fs::status(PathOf(path), error);
  if (fs::exists(status)) {
    if (fs::is_directory(status)) return std::string("it is a folder");
    if (!fs::is_regular_file(status)) return std::string("it is not a regular file");
  }
  file_ = ::_wfopen(PathOf(path).c_str(), L"ab");
  if (!file_) return std::string(std::strerror(errno));
  return std::nullopt;
}

bool RunLog::IsOpen() const { return file_ != nullptr; }

void RunLog::Line(const std::string& text) {
  if (!file_) return;
  const std::string line = text + "\n";
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
    if (!failed_) failure_ = std::strerror(errno);
    failed_ = true;
  }
}

bool RunLog::Close() {
  if (!file_) return !failed_;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}
#else
std::optional<std::string> RunLog::Open(const std::string& path) {
  struct stat info {};
  // Looked at before it is opened: opening a device or a pipe for writing can already do something.
  if (::stat(path.c_str(), &info) == 0) {
    if (std::optional<std::string> problem = NotAFile(info.st_mode)) return problem;
  } else if (errno != ENOENT) {
    return std::string(std::strerror(errno));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::string(errno == ENOENT ? "its folder does not exist" : std::strerror(errno));
  // Whatever took the name meanwhile.
  const std::optional<std::string> problem =
      ::fstat(fd, &info) != 0 ? std::optional<std::string>(std::strerror(errno)) : NotAFile(info.st_mode);
  if (problem) {
    ::close(fd);
    return problem;
  }
  fd_ = fd;
  return std::nullopt;
}

bool RunLog::IsOpen() const { return fd_ >= 0; }

void RunLog::Line(const std::string& text) {
  if (fd_ < 0) return;
  const std::string line = text + "\n";
  for (size_t at = 0; at < line.size();) {
    const ssize_t n = ::write(fd_, line.data() + at, line.size() - at);
    if (n > 0) {
      at += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (!failed_) failure_ = n < 0 ? std::strerror(errno) : "nothing was written";
      failed_ = true;
      return;
    }
  }
}

bool RunLog::Close() {
  if (fd_ < 0) return !failed_;
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}
#endif

std::string LogHeader(const std::string& version, int argc, char** argv, std::time_t when) {
  std::tm local = *std::localtime(&when);
  const std::tm utc = *std::gmtime(&when);
  // The offset from UTC by hand: %z is not the same on every C library.
  int minutes = (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
  if (local.tm_year != utc.tm_year)
    minutes += local.tm_year > utc.tm_year ? 1440 : -1440;
  else
    minutes += (local.tm_yday - utc.tm_yday) * 1440;
  char date[64] = {};
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  const int offset = minutes < 0 ? -minutes : minutes;
  char zone[16] = {};
  std::snprintf(zone, sizeof zone, "%c%02d%02d", minutes < 0 ? '-' : '+', offset / 60 % 100, offset % 60);
  std::string line = std::string("--- ") + date + " " + zone + " tamrick-cli " + version + ":";
  for (int i = 0; i < argc; ++i) line += " " + Quoted(argv[i]);
  return line;
}
