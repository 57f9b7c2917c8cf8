#include "InstallDriver.h"

#include <cctype>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "NativeNtDriverSystem.h"
#include "WindowsText.h"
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
    // The system's own lower case, as the window's is for Unicode; paths are UTF-8 here.
    std::wstring wide = WideText(path);
    if (!wide.empty()) CharLowerBuffW(wide.data(), DWORD(wide.size()));
    lower = Utf8Text(wide);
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

// Passes the calls on and notes each file a copy brought that was not there before, so that a
// step failing later can take it back.
class NotingCopies final : public NtDriverSystem {
 public:
  explicit NotingCopies(NtDriverSystem& system) : system_(system) {}

  bool Copy(const std::string& from, const std::string& to) override {
    const bool existed = system_.Exists(to);
    const bool copied = system_.Copy(from, to);
    if (copied && !existed) brought.push_back(to);
    return copied;
  }
  bool MakeDirectory(const std::string& path) override { return system_.MakeDirectory(path); }
  bool Exists(const std::string& path) override { return system_.Exists(path); }
  bool Remove(const std::string& path) override { return system_.Remove(path); }
  Handle OpenManager() override { return system_.OpenManager(); }
  Handle OpenExisting(Handle manager, const std::string& name) override {
    return system_.OpenExisting(manager, name);
  }
  Handle Create(Handle manager, const ServiceSpec& service) override { return system_.Create(manager, service); }
  bool Close(Handle handle) override { return system_.Close(handle); }

  std::vector<std::string> brought;

 private:
  NtDriverSystem& system_;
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
  // A file that is simply not there is told as such, before anything is copied.
  for (const char* file : {"DLPortIO.DLL", "DLPortIO.SYS"}) {
    const std::string from = folders.program + "\\" + file;
    if (machine.calls->Exists(from)) continue;
    prompts.Beep();
    prompts.Error("Cannot find " + view.Shown(from) +
                  "\ninstall-driver copies DLPortIO.dll and DLPortIO.sys from the program's folder: put both there "
                  "(PORT-DRIVER.txt says where to get them) and run it again. Nothing was installed.");
    return 1;
  }
  NotingCopies calls(*machine.calls);
  if (InstallNtPortDrivers(calls, folders, view)) return 0;
  // Nothing of a failed installation stays behind; what was there before is left as it is.
  for (const std::string& copied : calls.brought) {
    if (!machine.calls->Remove(copied))
      prompts.Error("Cannot remove " + view.Shown(copied) + ", copied by this installation: remove it by hand.");
  }
  return 1;
}

int InstallDriverHere(CliPrompts& prompts, std::FILE* out, bool quiet, RunLog* log) {
  InstallDriverMachine machine;
  machine.family = SystemFamily::Host();
#ifdef _WIN32
  NativeNtDriverSystem calls(NativeNtDriverSystem::Paths::Utf8);
  // The wide calls: a folder outside the ANSI code page is named right. A path cut short is none.
  std::wstring path(32768, L'\0');
  const DWORD pathLength = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  path.resize(pathLength < path.size() ? pathLength : 0);
  wchar_t system[MAX_PATH + 1] = {};
  const UINT systemLength = GetSystemDirectoryW(system, MAX_PATH);
  machine.calls = &calls;
  machine.executablePath = Utf8Text(path);
  machine.systemDirectory = Utf8Text(std::wstring(system, systemLength <= MAX_PATH ? systemLength : 0));
#endif
  return InstallDriver(machine, prompts, out, quiet, log);
}
