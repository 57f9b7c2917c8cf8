#include "HexWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <filesystem>

#include "WindowsText.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Exception.h"
#include "ImageFormat.h"
#include "SamePath.h"

namespace {

constexpr size_t kRecordBytes = 16;
constexpr size_t kMaxBytes = 0x10000;

void AppendHex2(std::string& out, unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  out += digits[(value >> 4) & 0xF];
  out += digits[value & 0xF];
}

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
  throw Exception(path + ": cannot write the file: " + reason);
}

// The name a write to `path` ends in. Links are followed here rather than left to the writer, so that
// what they lead to is what gets checked, and so that a link stays a link whatever the writer does with
// one. A dangling link leads to the name it holds.
std::string LinkTarget(const std::string& path) {
  const LinkEnd end = FollowLinks(path);
  if (end.loop) Refuse(path, "too many levels of symbolic links");
  return end.path;
}

std::string FolderOf(const std::string& path) { return NameOf(PathOf(AbsolutePath(path)).parent_path()); }

// "." and six letters.
constexpr size_t kTemporarySuffix = 7;

// A name beside `target` for the new contents, unlikely to be taken. It must fit where the target's
// does: a name near the folder's limits on a name and a path is cut (at a character's start) before
// the letters go on, so that any name the target may have can be written.
std::string TemporaryName(const std::string& target) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::string name = target;
#ifndef _WIN32
  const size_t slash = target.find_last_of('/');
  const size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = baseAt == 0 ? "." : baseAt == 1 ? "/" : target.substr(0, baseAt - 1);
  long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  long pathMax = ::pathconf(folder.c_str(), _PC_PATH_MAX);
  if (nameMax <= 0) nameMax = 255;
  if (pathMax <= 0) pathMax = 4096;
  size_t keep = target.size() - baseAt;
  if (keep + kTemporarySuffix > size_t(nameMax)) keep = size_t(nameMax) > kTemporarySuffix ? size_t(nameMax) - kTemporarySuffix : 0;
  // A path, with its terminating NUL, holds at most pathMax bytes.
  if (baseAt + keep + kTemporarySuffix >= size_t(pathMax))
    keep = size_t(pathMax) > baseAt + kTemporarySuffix + 1 ? size_t(pathMax) - 1 - baseAt - kTemporarySuffix : 0;
  while (keep > 0 && (static_cast<unsigned char>(target[baseAt + keep]) & 0xC0) == 0x80) --keep;
  name.resize(baseAt + keep);
#endif
  name += '.';
  for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
  return name;
}

#ifndef _WIN32
std::string ErrnoText(int error) { return std::strerror(error); }

void CheckTarget(const std::string& path, const std::string& target, const std::string& subject) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) Refuse(path, subject + " is a folder");
    if (S_ISFIFO(info.st_mode)) Refuse(path, subject + " is a named pipe");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) Refuse(path, subject + " is a device");
    if (S_ISSOCK(info.st_mode)) Refuse(path, subject + " is a socket");
    if (!S_ISREG(info.st_mode)) Refuse(path, subject + " is not a regular file");
    if (::access(target.c_str(), W_OK) != 0) Refuse(path, subject + " is not writable: " + ErrnoText(errno));
  } else if (errno != ENOENT && errno != ENOTDIR) {
    Refuse(path, ErrnoText(errno));
  }
  // The new contents go to a temporary file beside the old one, so the folder must take a new file.
  const std::string folder = FolderOf(target);
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) Refuse(path, "the folder \"" + folder + "\" does not exist");
    Refuse(path, ErrnoText(errno));
  }
  if (!S_ISDIR(info.st_mode)) Refuse(path, "\"" + folder + "\" is not a folder");
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    Refuse(path, "the folder \"" + folder + "\" is not writable: " + ErrnoText(errno));
  if (const long pathMax = ::pathconf(folder.c_str(), _PC_PATH_MAX);
      pathMax > 0 && TemporaryName(target).size() >= size_t(pathMax))
    Refuse(path, "its path is too long for the temporary file written beside it");
}

// The temporary file is written whole and synced before it takes the target's name, so a crash
// leaves either file, never a part of one.
void WriteReplacing(const std::string& path, const std::string& target, const std::string& text) {
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  // Until the old file's permissions are copied, nobody else may read the new contents.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = TemporaryName(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) Refuse(path, ErrnoText(errno));
  }
  int error = 0;
  if (replacing) (void)::fchmod(fd, old.st_mode & 0777);  // the file is ours: this cannot fail
  for (size_t at = 0; at < text.size() && error == 0;) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n >= 0)
      at += size_t(n);
    else if (errno != EINTR)
      error = errno;
  }
  // Some file systems cannot sync; what was written is there all the same.
  if (error == 0) (void)::fsync(fd);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    Refuse(path, ErrnoText(error));
  }
}
#else
void CheckTarget(const std::string& path, const std::string& target, const std::string& subject) {
  namespace fs = std::filesystem;
  // Such a name opens the device in any folder, and the file system does not say so.
  if (IsWindowsDeviceName(target)) Refuse(path, subject + " is a device");
  std::error_code error;
  const fs::file_status info = fs::status(PathOf(target), error);
  const auto writable = [](fs::perms p) { return (p & fs::perms::owner_write) != fs::perms::none; };
  if (fs::exists(info)) {
    if (fs::is_directory(info)) Refuse(path, subject + " is a folder");
    if (!fs::is_regular_file(info)) Refuse(path, subject + " is not a regular file");
    if (!writable(info.permissions())) Refuse(path, subject + " is not writable");
  }
  const std::string folder = FolderOf(target);
  const fs::file_status folderInfo = fs::status(PathOf(folder), error);
  if (!fs::exists(folderInfo)) Refuse(path, "the folder \"" + folder + "\" does not exist");
  if (!fs::is_directory(folderInfo)) Refuse(path, "\"" + folder + "\" is not a folder");
  if (!writable(folderInfo.permissions())) Refuse(path, "the folder \"" + folder + "\" is not writable");
}

// As on POSIX: a private temporary file written whole and flushed, then moved over the target.
void WriteReplacing(const std::string& path, const std::string& target, const std::string& text) {
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryName(target);
    file = CreateFileW(WideText(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt == 100))
      Refuse(path, SystemErrorText(GetLastError()));
  }
  DWORD error = ERROR_SUCCESS;
  DWORD wrote = 0;
  if (!WriteFile(file, text.data(), DWORD(text.size()), &wrote, nullptr))
    error = GetLastError();
  else if (wrote != text.size())
    error = ERROR_DISK_FULL;
  // Some file systems cannot flush; what was written is there all the same.
  if (error == ERROR_SUCCESS) FlushFileBuffers(file);
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error == ERROR_SUCCESS &&
      !MoveFileExW(WideText(temporary).c_str(), WideText(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = GetLastError();
  if (error != ERROR_SUCCESS) {
    DeleteFileW(WideText(temporary).c_str());
    Refuse(path, SystemErrorText(error));
  }
}
#endif

// The checked name to write to.
std::string CheckedTarget(const std::string& path) {
  if (path.empty()) throw Exception("No file name to write the image to.");
  const std::string target = LinkTarget(path);
  CheckTarget(path, target, target == path ? "it" : "its link target \"" + target + "\"");
  return target;
}

}  // namespace

std::string IntelHexText(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxBytes) throw Exception("Image too large for 16-bit Intel HEX addresses.");
  std::string out;
  out.reserve((bytes.size() / kRecordBytes + 2) * 44);
  for (size_t start = 0; start < bytes.size(); start += kRecordBytes) {
    const size_t count = std::min(kRecordBytes, bytes.size() - start);
    unsigned sum = unsigned(count) + unsigned(start >> 8) + unsigned(start & 0xFF);
    out += ':';
    AppendHex2(out, unsigned(count));
    AppendHex2(out, unsigned(start >> 8));
    AppendHex2(out, unsigned(start & 0xFF));
    AppendHex2(out, 0x00);
    for (size_t i = 0; i < count; ++i) {
      AppendHex2(out, bytes[start + i]);
      sum += bytes[start + i];
    }
    AppendHex2(out, (0x100 - (sum & 0xFF)) & 0xFF);
    out += '\n';
  }
  out += ":00000001FF\n";
  return out;
}

void CheckOutputPath(const std::string& path) { CheckedTarget(path); }

void SaveIntelHex(const std::string& path, std::span<const uint8_t> bytes) {
  const std::string text = IntelHexText(bytes);
  WriteReplacing(path, CheckedTarget(path), text);
}

void SaveImage(const std::string& path, std::span<const uint8_t> bytes) {
  if (FormatOfName(path) != ImageFormat::kBinary) return SaveIntelHex(path, bytes);
  WriteReplacing(path, CheckedTarget(path), std::string(bytes.begin(), bytes.end()));
}
