#include "InstallDriver.h"

#include <cctype>

#ifdef _WIN32
#include <windows.h>

#include "NativeNtDriverSystem.h"
#endif

namespace {

class LinesView final : public NtDriverInstallView {
 public:
  LinesView(CliPrompts& prompts, std::FILE* out, bool quiet, RunLog* log)
      : prompts_(prompts), out_(out), quiet_(quiet), log_(log) {}

  // A status text's line feeds only place it in the window's status bar.
  void Status(const std::string& text) override {
    if (quiet_) return;
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) {
        std::fprintf(out_, "%.*s\n", int(end - start), text.data() + start);
        if (log_) log_->Line(text.substr(start, end - start));
      }
      start = end + 1;
    }
    std::fflush(out_);
  }
  std::string Shown(const std::string& path) override {
    std::string lower = path;
#ifdef _WIN32
    // The system's own lower case for its 8-bit code page, as the window's is for Unicode.
    if (!lower.empty()) CharLowerBuffA(lower.data(), DWORD(lower.size()));
#else
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
#endif
    return lower;
  }
  CardPrompts& Prompts() override { return prompts_; }

 private:
  CliPrompts& prompts_;
  std::FILE* out_;
  bool quiet_;
  RunLog* log_;
};

}  // namespace

int InstallDriver(const InstallDriverMachine& machine, CliPrompts& prompts, std::FILE* out, bool quiet, RunLog* log) {
  if (!machine.family.RunningNT()) {
    prompts.Error(std::string("install-driver is for the Windows NT family only (NT 4.0, 2000, XP and later), where "
                              "DLPortIO's kernel driver must be installed once; ") +
                  (machine.family.RunningLinux() ? "on Linux the port is reached through ppdev, with nothing to install"
                                                 : "on this system DLPortIO.dll needs no installation"));
    return 2;
  }
  LinesView view(prompts, out, quiet, log);
  const NtDriverFolders folders = NtDriverFoldersOf(machine.executablePath, machine.systemDirectory);
  return InstallNtPortDrivers(*machine.calls, folders, view) ? 0 : 1;
}

int InstallDriverHere(CliPrompts& prompts, std::FILE* out, bool quiet, RunLog* log) {
  InstallDriverMachine machine;
  machine.family = SystemFamily::Host();
#ifdef _WIN32
  NativeNtDriverSystem calls;
  char path[MAX_PATH + 1] = {};
  const DWORD pathLength = GetModuleFileNameA(nullptr, path, MAX_PATH);
  char system[MAX_PATH + 1] = {};
  const UINT systemLength = GetSystemDirectoryA(system, MAX_PATH);
  machine.calls = &calls;
  machine.executablePath.assign(path, pathLength <= MAX_PATH ? pathLength : 0);
  machine.systemDirectory.assign(system, systemLength <= MAX_PATH ? systemLength : 0);
#endif
  return InstallDriver(machine, prompts, out, quiet, log);
}
