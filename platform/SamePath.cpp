#include "SamePath.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include "WindowsText.h"
#endif

namespace {

namespace fs = std::filesystem;

fs::path Absolute(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

}  // namespace

#ifdef _WIN32
fs::path PathOf(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }
std::string NameOf(const fs::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}
#else
fs::path PathOf(const std::string& name) { return fs::path(name); }
std::string NameOf(const fs::path& path) { return path.string(); }
#endif

std::string AbsolutePath(const std::string& path) { return path.empty() ? path : NameOf(Absolute(PathOf(path))); }

#ifdef _WIN32
// The standard library sees no links on Windows; the system resolves them whole.
LinkEnd FollowLinks(const std::string& path) {
  const std::string final = path.empty() ? path : FinalPathText(path).value_or(path);
  return {final == path ? path : NameOf(Absolute(PathOf(final)))};
}
#else
LinkEnd FollowLinks(const std::string& path) {
  LinkEnd end{path};
  std::error_code error;
  for (int hops = 0; !end.path.empty() && fs::is_symlink(fs::symlink_status(PathOf(end.path), error)); ++hops) {
    if (hops == LinkEnd::kMaxLinks) {
      end.loop = true;
      break;
    }
    const fs::path link = PathOf(end.path);
    const fs::path target = fs::read_symlink(link, error);
    if (error) break;
    end.path = NameOf(Absolute(target.is_absolute() ? target : Absolute(link).parent_path() / target));
  }
  return end;
}
#endif

std::string SamePathKey(const std::string& path) {
  std::error_code error;
  if (!path.empty()) {
    const fs::path real = fs::canonical(PathOf(path), error);
    if (!error) return NameOf(real);
  }
  // A dangling link names the file its target would become; a loop of links ends at the kernel's
  // own limit.
  const fs::path name = Absolute(PathOf(FollowLinks(path).path));
  const fs::path folder = fs::canonical(name.parent_path(), error);
  return NameOf((error ? name.parent_path() : folder) / name.filename());
}

bool IsWindowsDeviceName(const std::string& path) {
  std::string name = path.substr(path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/") + 1);
  // "C:NUL" names the device too.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name.erase(0, 2);
  // The extension does not count, nor do spaces before it or a colon after the name.
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (name == "NUL" || name == "CON" || name == "PRN" || name == "AUX" || name == "CONIN$" || name == "CONOUT$")
    return true;
  return name.size() == 4 && (name.starts_with("COM") || name.starts_with("LPT")) && name[3] >= '1' && name[3] <= '9';
}
