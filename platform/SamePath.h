#pragma once
#include <filesystem>
#include <string>

// File names are the system's own bytes, UTF-8 on Windows; these turn them into the standard
// library's paths and back.
std::filesystem::path PathOf(const std::string& name);
std::string NameOf(const std::filesystem::path& path);

// A key under which two names of one file compare equal: links followed, relative names made
// absolute, "." and ".." resolved. A name that does not exist yet is keyed by its folder's real
// path and its own name, so that a file about to be created still meets its other names.
// Names are the system's own bytes (UTF-8 on Windows).
std::string SamePathKey(const std::string& path);

// The name made absolute from the current folder, "." and ".." resolved and doubled or trailing
// separators dropped; links are not followed.
std::string AbsolutePath(const std::string& path);

// Where the symbolic links from `path` lead: `path` itself when it is no link, else the last
// link's target, absolute (a relative target counts from its link's folder), whether that exists
// or not. At most kMaxLinks are followed, as the kernel allows in a path; after that `loop` is set
// and `path` is the link reached.
struct LinkEnd {
  static constexpr int kMaxLinks = 40;
  std::string path;
  bool loop = false;
};
LinkEnd FollowLinks(const std::string& path);

// Whether Windows takes the name's last part for one of its devices (NUL, CON, PRN, AUX, COM1-9,
// LPT1-9, CONIN$, CONOUT$), in any letter case, with or without an extension: writing there
// reaches the device, not a file.
bool IsWindowsDeviceName(const std::string& path);
