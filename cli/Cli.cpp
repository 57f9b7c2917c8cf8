#include "Cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CardEngine.h"
#include "CardFile.h"
#include "CliPrompts.h"
#include "CommandGuard.h"
#include "Exception.h"
#include "HelpFormat.h"
#include "HexFileUnit.h"
#include "HexWriter.h"
#include "ImageFormat.h"
#include "InstallDriver.h"
#ifdef TAMRICK_HAVE_LIBFTDI
#include "LibFtdi.h"
#elif defined(TAMRICK_HAVE_D2XX)
#include "D2xx.h"
#endif
#include "Interrupt.h"
#include "LinkOptions.h"
#include "PortAddress.h"
#include "PortDriverSource.h"
#include "PowerGuard.h"
#include "ProgrammerLines.h"
#include "RunLog.h"
#include "SamePath.h"
#include "SimulatedCard.h"
#include "SystemFamily.h"
#include "TLpt.h"
#include "TracingDriver.h"
#include "VersionInfo.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "NativePlugAndPlay.h"
#include "NativeRegistry.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Whether a person sits at this end. On Windows only a console is one: _isatty also says yes to
// NUL and the other character devices.
bool Terminal(std::FILE* stream) {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// The command ran to its end, but standard output did not take its lines: the shell's code for a
// writer whose reader went away (128 + SIGPIPE), which a pipeline's caller already knows.
constexpr int kOutputLost = 141;

// How long a run waits for another run to let go of its card file.
constexpr uint64_t kCardFileWaitMicros = 5'000'000;

struct Arguments {
  std::string port;
  bool sim = false;
  std::string simFile;
  std::string simChip = "8515";
  std::string chip;
  bool noClock = false;
  bool datasheetTiming = false;
  bool simStrict = false;
  bool logBytes = false;
  bool quiet = false;
  int verbosity = 0;  // -v, -vv
  std::string trace;
  std::string log;
  std::string flash, intEeprom, extEeprom;
  bool lock = false;
  bool yes = false;
  bool fast = false;
  bool noVerify = false;
  bool eraseOk = false;
};

// Status texts, progress bars and the link's steps (-v) on standard output: a progress line
// redraws in place on a terminal, and is a line per tenth otherwise, which is also what the log
// keeps. On a terminal the status that names each block of the external EEPROM goes on its bar's
// line instead of a line of its own.
class Progress {
 public:
  Progress(std::FILE* out, bool terminal, bool quiet, RunLog* log)
      : out_(out), terminal_(terminal), quiet_(quiet), log_(log) {}

  void Status(const std::string& text) {
    if (quiet_ || text.empty()) return;
    if (terminal_ && open_ && NamesABlock(text)) {
      if (log_) log_->Line(text);
      beside_ = text;
      Draw();
      return;
    }
    Out(text);
  }

  // A line that is the command's result rather than its progress: shown even when quiet.
  void Out(const std::string& text) {
    EndLine();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
    if (log_) log_->Line(text);
  }

  // A step of the link. On a terminal a bar under way gives the line its place and is drawn
  // again under it; a bar at its end stays above.
  void Detail(const std::string& text) {
    if (quiet_) return;
    const std::string line = "  " + text;
    if (terminal_ && open_ && percent_ < 100) {
      std::fprintf(out_, "\r%-*s\n", int(shown_), line.c_str());
      shown_ = 0;
      Draw();
    } else {
      if (terminal_) EndLine();
      std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
    if (log_) log_->Line(line);
  }

  void Bar(const char* label, int position, int maximum) {
    if (quiet_) return;
    // The writers count pages or blocks against their own maximum; a person reads percent.
    const int value = maximum > 0 ? int(int64_t(position) * 100 / maximum) : 0;
    if (value <= 0) {
      if (label == label_) EndLine();
      return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "  %-16s %3d%%", label, value);
    const bool tenth = label != label_ || value / 10 > last_ / 10;
    if (terminal_) {
      if (open_ && label != label_) EndLine();
      bar_ = line;
      percent_ = value;
      open_ = true;
      Draw();
    } else if (tenth) {
      std::fprintf(out_, "%s\n", line);
    }
    if (tenth) {
      if (log_) log_->Line(line);
      last_ = value;
    }
    label_ = label;
    std::fflush(out_);
  }

  void Mute() { quiet_ = true; }

  // Ends a progress line drawn in place, before anything else is printed.
  void EndLine() {
    if (open_) std::fputc('\n', out_);
    open_ = false;
    label_ = nullptr;
    last_ = 0;
    beside_.clear();
    shown_ = 0;
    std::fflush(out_);
  }

 private:
  // "Writing external eeprom. Block 0A".
  static bool NamesABlock(const std::string& text) {
    const size_t at = text.rfind(". Block ");
    return at != std::string::npos && at + 10 == text.size() &&
           std::isxdigit(static_cast<unsigned char>(text[at + 8])) &&
           std::isxdigit(static_cast<unsigned char>(text[at + 9]));
  }

  // The bar line in place, over what was there.
  void Draw() {
    const std::string line = beside_.empty() ? bar_ : bar_ + "  " + beside_;
    std::fprintf(out_, "\r%-*s", int(std::max(shown_, line.size())), line.c_str());
    shown_ = line.size();
    std::fflush(out_);
  }

  std::FILE* out_;
  bool terminal_;
  bool quiet_;
  RunLog* log_;
  bool open_ = false;
  std::string bar_;     // the bar's own text on the terminal
  int percent_ = 0;     // and its value
  std::string beside_;  // the block status shown after it
  size_t shown_ = 0;    // characters of the line drawn in place
  const char* label_ = nullptr;
  int last_ = 0;
};

bool SameWord(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : separator) + part;
  return out;
}

// Loads one image as the image-selection commands do; file errors name the file and its option.
bool LoadImage(THexFile* image, const std::string& name, const char* option, CliPrompts& prompts) {
  if (name.empty()) return true;
  try {
    image->LoadFromFile(name);
  } catch (const std::exception& e) {
    std::string message = e.what();
    // The reader names the file in some of its messages; the option goes with the name.
    const std::string named = name + " (" + option + ")";
    const std::string quoted = "\"" + name + "\"";
    if (const size_t at = message.find(quoted); at != std::string::npos) {
      for (size_t from = at; (from = message.find(quoted, from)) != std::string::npos; from += named.size())
        message.replace(from, quoted.size(), named);
    } else {
      message = named + ": " + message;
    }
    prompts.Error(message);
    return false;
  }
  std::vector<std::string> notes;
  if (image->BadChecksumCount() > 0)
    notes.push_back(std::to_string(image->BadChecksumCount()) + " record(s) with a wrong checksum");
  if (image->EndRecordMissing()) notes.push_back("no end record (the file may be cut short)");
  // A text file chosen by mistake would be programmed as its characters.
  if (image->Format() == ImageFormat::kBinary && FormatOfName(name) != ImageFormat::kBinary)
    notes.push_back("no records (its bytes taken as a raw binary from address 0)");
  if (!notes.empty()) prompts.Line("warning", name + ": " + Joined(notes, "; ") + ", loaded as written");
  return true;
}

int ExitCode(CommandResult result) {
  switch (result) {
    case CommandResult::kSucceeded:
      return kOk;
    case CommandResult::kBadInput:
      return kUsage;
    default:
      return kFailed;
  }
}

// What the engine shows, on the terminal: status texts and the memories' progress on standard
// output, notes with the prompts.
class CliHost final : public CardHost {
 public:
  CliHost(CliPrompts& prompts, ::Progress& progress, int verbosity)
      : prompts_(prompts),
        progress_(progress),
        verbosity_(verbosity >= 2   ? DetailLevel::kPages
                   : verbosity == 1 ? DetailLevel::kSteps
                                    : DetailLevel::kNone) {}

  void StatusText(const std::string& text) override {
    progress_.Status(text);
    if (!text.empty()) {
      lastStatus = text;
      cardTouched = true;
    }
  }
  void BarRange(Bar, int) override {}
  void Progress(Bar bar, int value, int maximum) override {
    if (const char* label = Label(bar)) progress_.Bar(label, value, maximum);
  }
  void ShowBar(Bar, bool) override {}
  void ChipIdentity(int, const std::string&) override {}
  void Busy(bool) override {}
  void KeepAlive() override {}
  void Note(const std::string& text) override { prompts_.Information(text); }
  void ByteLogOpened(bool) override {}
  CardPrompts& Prompts() override { return prompts_; }
  DetailLevel Verbosity() const override { return verbosity_; }
  void Detail(DetailLevel, const std::string& text) override { progress_.Detail(text); }

  std::string lastStatus;    // the last status text that said something
  bool cardTouched = false;  // a command has set its status: it has begun on the card

 private:
  static const char* Label(Bar bar) {
    switch (bar) {
      case Bar::kFlash:
        return "flash";
      case Bar::kInt:
        return "internal eeprom";
      case Bar::kExt:
        return "external eeprom";
      case Bar::kInit:
        break;
    }
    return nullptr;
  }

  CliPrompts& prompts_;
  ::Progress& progress_;
  DetailLevel verbosity_;
};

std::string ByteCount(int64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

// "12.3 s", "1 min 17.7 s".
std::string Duration(uint64_t micros) {
  const uint64_t tenths = (micros + 50'000) / 100'000;
  char text[48];
  if (tenths < 600)
    std::snprintf(text, sizeof text, "%u.%u s", unsigned(tenths / 10), unsigned(tenths % 10));
  else
    std::snprintf(text, sizeof text, "%llu min %u.%u s", static_cast<unsigned long long>(tenths / 600),
                  unsigned(tenths % 600 / 10), unsigned(tenths % 10));
  return text;
}

// What a program run wrote. `imagesOf` is the engine of a run that succeeded: every memory it had an
// image for is listed, 0 bytes included (the fast path writes only what differs), and the card
// loader was erased again. Null after a failure: what got written, the card loader included.
std::string WrittenList(const WrittenBytes& written, const TCardEngine* imagesOf) {
  const auto loaded = [imagesOf](THexFile* (TCardEngine::*image)() const) {
    return imagesOf && (imagesOf->*image)() && (imagesOf->*image)()->Loaded();
  };
  const struct {
    const char* memory;
    int64_t bytes;
    bool listed;
  } memories[] = {{"flash", written.flash, loaded(&TCardEngine::FlashImage)},
                  {"internal eeprom", written.intEeprom, loaded(&TCardEngine::IntImage)},
                  {"external eeprom", written.extEeprom, loaded(&TCardEngine::ExtImage)},
                  {"card loader", imagesOf ? 0 : written.loader, false}};
  std::vector<std::string> parts;
  for (const auto& m : memories)
    if (m.bytes > 0 || m.listed) parts.push_back(std::string(m.memory) + " " + ByteCount(m.bytes));
  if (written.lockBits) parts.push_back("lock bits");
  return parts.empty() ? "nothing" : Joined(parts, ", ");
}

// "ftdi" or "ftdi:SERIAL": a USB adapter rather than a parallel port.
bool IsUsbName(const std::string& name) {
  return SameWord(name, "ftdi") || (name.size() > 5 && SameWord(name.substr(0, 5), "ftdi:"));
}

// The port list's entry for --port ftdi (the only adapter) or ftdi:SERIAL; -1 after the error.
int UsbEntry(const TCardEngine& engine, const std::string& name, CliPrompts& prompts) {
  std::vector<int> entries;
  std::vector<std::string> found;
  for (int i = 0; i < engine.PortEntries(); ++i)
    if (engine.IsUsbEntry(i)) {
      entries.push_back(i);
      found.push_back(engine.PortText(i));
    }
  const std::string list = found.empty() ? "none" : Joined(found, ", ");
#ifdef TAMRICK_HAVE_D2XX
  // Without FTDI's driver nothing can be found, and a device another program holds is listed
  // without its serial number: say so, not that nothing is plugged in.
  if (entries.empty())
    if (const std::string problem = ftdi::DriverProblem(); !problem.empty()) {
      prompts.Error(problem);
      return -1;
    }
  const std::string held = ftdi::HeldElsewhere();
#else
  const std::string held;
#endif
  if (SameWord(name, "ftdi")) {
    if (entries.size() == 1) return entries.front();
    for (const UsbAdapter& adapter : engine.UsbAdapters())
      if (!adapter.refused.empty() && entries.empty()) {
        prompts.Error(adapter.refused);
        return -1;
      }
    if (entries.empty() && !held.empty()) {
      prompts.Error(held);
      return -1;
    }
    prompts.Error(entries.empty() ? "No USB adapter (FT232R) was found: is it plugged in?"
                                  : "Several USB adapters were found (" + list + "): give one as --port ftdi:SERIAL");
    return -1;
  }
  // The serial number as the adapter gives it; a different case still finds it.
  for (size_t i = 0; i < entries.size(); ++i)
    if (found[i] == name) return entries[i];
  for (size_t i = 0; i < entries.size(); ++i)
    if (SameWord(found[i], name)) return entries[i];
  for (const UsbAdapter& adapter : engine.UsbAdapters())
    if (SameWord(adapter.name, name)) {
      prompts.Error(adapter.refused);
      return -1;
    }
  prompts.Error("No such port: " + name + " (USB adapters found: " + list + ")" + (held.empty() ? "" : ". " + held));
  return -1;
}

// The command on an engine that started (`portOpen`: its port opened): the command's own result
// decides the exit code. `now` is the run's clock (the card's with --sim); `written` gets what
// Program wrote.
int RunCommand(const std::string& command, const Arguments& args, TCardEngine& engine, bool portOpen,
               CliPrompts& prompts, Progress& progress, const std::function<bool()>& openTrace,
               const std::function<uint64_t()>& now, std::optional<WrittenBytes>& written) {
  const TLptPort* port = engine.Port();
  if (command == "ports") {
    if (!openTrace()) return kUsage;
    // The default is what a command without --port takes.
    // The parallel ports as discovery found them, also after a failed open; then the USB adapters.
    const bool lptOpen = port && port->Active();
    for (int i = 0; port && i < port->PortCount(); ++i)
      progress.Out(engine.LptText(i) + (lptOpen && i == 0 ? " (default)" : ""));
    for (int i = lptOpen ? port->PortCount() : 0; i < engine.PortEntries(); ++i)
      progress.Out(engine.PortText(i) + (i == 0 ? " (default)" : ""));
    // Not with --quiet, which leaves the list alone for scripts.
    if (const std::string library = engine.PortDriverInUse(); !library.empty())
      progress.Status("Port driver: " + library);
    return portOpen ? kOk : kUsage;
  }
  // Start-up has already shown its message.
  if (!portOpen || !engine.FlashImage()) return kUsage;

  TCardLink& link = engine.Link();
  if (IsUsbName(args.port)) {
    const int index = UsbEntry(engine, args.port, prompts);
    if (index < 0) return kUsage;
    engine.SelectPort(index);
  } else if (!args.port.empty()) {
    int index = -1;
    const std::optional<uint16_t> address = ParsePortAddress(args.port);
    if (address && *address < kLowestPortAddress) {
      prompts.Error("No parallel port has its base address below 0x100: " + args.port);
      return kUsage;
    }
    for (int i = 0; i < port->PortCount() && index < 0; ++i) {
      const std::string& name = port->PortNames()[size_t(i)];
      // "/dev/parport0" also answers to "parport0".
      if (address ? port->PortAddress(i) == *address
                  : !name.empty() && (SameWord(name, args.port) ||
                                      SameWord(std::filesystem::path(name).filename().string(), args.port)))
        index = i;
    }
    if (index < 0) {
      for (const TLptPort::Refused& refused : port->RefusedPorts())
        if (SameWord(refused.name, args.port) ||
            SameWord(std::filesystem::path(refused.name).filename().string(), args.port) ||
            (address && refused.address == *address)) {
          prompts.Error(refused.message);
          return kUsage;
        }
      std::vector<std::string> found;
      for (int i = 0; i < engine.PortEntries(); ++i) found.push_back(engine.PortText(i));
      prompts.Error("No such port: " + args.port + " (found: " + (found.empty() ? "none" : Joined(found, ", ")) + ")");
      return kUsage;
    }
    if (address && index >= port->FoundCount())
      prompts.Line("note", "No port was found at " + engine.LptText(index) + "; the address is used as given");
    engine.SelectPort(index);
  }
  if (!args.chip.empty()) link.ProcessorIndex = args.chip == "4414" ? 1 : 0;

  if (command == "program" || command == "verify") {
    if (!LoadImage(engine.FlashImage(), args.flash, "--flash", prompts) ||
        !LoadImage(engine.IntImage(), args.intEeprom, "--int", prompts) ||
        !LoadImage(engine.ExtImage(), args.extEeprom, "--ext", prompts))
      return kUsage;
  }
  // Only now: a trace given the name of an image has been refused, and nothing is read after this.
  if (!openTrace()) return kUsage;
  // The first line says where the card is looked for: with a second port (a PCIe card's), the
  // default may well be the other one.
  progress.Status("Port: " + engine.PortCaption(engine.SelectedPort()) + (args.port.empty() ? " (default)" : ""));

  if (command == "read") return ExitCode(engine.ReadCard({args.flash, args.intEeprom, args.extEeprom}));
  if (command == "verify") return ExitCode(engine.VerifyCard());
  if (command == "program") {
    // For this run only: the window's remembered settings stay as they are.
    link.LockBits = args.lock;
    link.FastProgramming = args.fast;
    link.VerifyAfterProgramming = !args.noVerify;
    const uint64_t started = now();
    const CommandResult result = engine.Program();
    if (result == CommandResult::kSucceeded || result == CommandResult::kCardFailed ||
        result == CommandResult::kPortFailed) {
      written = link.Written;
      const bool succeeded = result == CommandResult::kSucceeded;
      progress.Status(std::string(succeeded ? "Written: " : "Written before the failure: ") +
                      WrittenList(link.Written, succeeded ? &engine : nullptr) +
                      ". Time: " + Duration(now() - started) + ".");
    }
    return ExitCode(result);
  }
  if (command == "erase") return ExitCode(engine.Erase());

  // id: a command of its own, with the card powered for its duration only.
  bool identified = false;
  try {
    link.ClaimPort();
    link.PowerOn();
    const bool answered = link.Identify();
    identified = answered && link.ReadChipId();
    link.PowerOff();
    link.ReleasePort();
    if (answered) {
      char signature[32];
      std::snprintf(signature, sizeof signature, "signature %02X %02X %02X", link.Signature[0], link.Signature[1],
                    link.Signature[2]);
      progress.Out(link.ChipIdText + (identified ? " " : "") + signature);
    }
  } catch (const std::exception& e) {
    bool stillPowered = false;
    try {
      try {
        link.PowerOff();
      } catch (const std::exception&) {
        stillPowered = true;
        throw;
      }
      link.ReleasePort();
    } catch (const std::exception&) {
      // The port that failed the command fails its power-off as well; the first error says it.
    }
    if (dynamic_cast<const lines::PortBusy*>(&e)) {
      command::PortFailure busy;
      busy.reason = e.what();
      busy.inUse = true;
      prompts.Error(command::PortFailureText(engine.PortSubject(), busy));
    } else if (stillPowered && engine.IsUsbEntry(engine.SelectedPort())) {
      // An adapter gone with the card in it, as the other commands say it.
      command::PortFailure gone;
      gone.reason = e.what();
      gone.stillPowered = true;
      prompts.Error(command::PortFailureText(engine.PortSubject(), gone));
    } else
      prompts.Error(e.what());
    return kFailed;
  }
  return identified ? kOk : kFailed;
}

// A file the run reads or writes, under the option that names it.
struct RunFile {
  std::string path;
  std::string option;
  bool output;
};

// Before anything is touched: no file written twice or over a file the run reads, and every
// file written can be. The trace may also be a pipe or a character device (it streams); the log
// is appended to, and its opening checks it.
std::optional<std::string> CheckRunFiles(const std::vector<RunFile>& files) {
  for (size_t i = 0; i < files.size(); ++i) {
    const RunFile& a = files[i];
    const std::string key = SamePathKey(a.path);
    for (size_t j = 0; j < i; ++j) {
      const RunFile& b = files[j];
      if (!a.output && !b.output) continue;
      // Two names of one file, or hard links to it.
      std::error_code error;
      if (SamePathKey(b.path) != key && !std::filesystem::equivalent(PathOf(a.path), PathOf(b.path), error)) continue;
      if (a.output && b.output)
        return a.path + " is given twice, to " + b.option + " and " + a.option + ": each file can hold one output.";
      const RunFile& written = a.output ? a : b;
      const RunFile& read = a.output ? b : a;
      return written.option + " would overwrite " + read.path + ", the file given to " + read.option + ".";
    }
  }
  for (const RunFile& f : files) {
    if (!f.output) continue;
    try {
      if (f.option == "--sim") {
        sim::CheckCardFileWritable(f.path);
        continue;
      }
      if (f.option == "--log") continue;
#ifndef _WIN32
      struct stat info {};
      if (f.option == "--trace" && ::stat(f.path.c_str(), &info) == 0 &&
          (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)))
        continue;
#endif
      CheckOutputPath(f.path);
    } catch (const std::exception& e) {
      return f.option + ": " + e.what();
    }
  }
  return std::nullopt;
}

// Opens the trace for writing; a pipe with no reader is an error, not a wait.
std::FILE* OpenTrace(const std::string& path, std::string& error) {
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    error = errno == ENXIO ? "no program reads from this pipe" : std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if ((S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    error = std::strerror(errno);
    ::close(fd);
  }
  return file;
#else
  std::FILE* file = ::_wfopen(PathOf(path).c_str(), L"wb");
  if (!file) error = std::strerror(errno);
  return file;
#endif
}

// The one line an interrupted run ends with: where it stopped and what the card now holds.
// `stoppedAt` is the status shown when the stop reached the port; `ended` the command's last
// status when the stop came after its last port access.
std::string InterruptedLine(int signal, const std::string& command, const Arguments& args, const std::string& stoppedAt,
                            const std::string& ended, bool cardTouched, bool simFile,
                            const std::optional<WrittenBytes>& written = std::nullopt) {
  std::string state;
  if (!ended.empty())
    state = "the command had ended: " + ended;
  else if (!cardTouched || command == "ports" || command == "id")
    state = "the card was not changed";
  else if (command == "program")
    state = "the card is powered off and may be partly programmed; program it again";
  else if (command == "erase")
    state = "the card is powered off and may be partly erased; erase it again";
  else if (!args.extEeprom.empty())
    state = "the card is powered off; its flash and internal eeprom may be erased or hold the card loader";
  else
    state = "the card is powered off and was not changed";
#ifdef _WIN32
  const std::string name = signal == SIGINT     ? "Ctrl-C"
                           : signal == SIGBREAK ? "Ctrl-Break"
                           : signal == SIGTERM  ? "SIGTERM"
                                                : "signal " + std::to_string(signal);
#else
  const std::string name = signal == SIGINT    ? "SIGINT"
                           : signal == SIGTERM ? "SIGTERM"
                           : signal == SIGHUP  ? "SIGHUP"
                           : signal == SIGQUIT ? "SIGQUIT"
                           : signal == SIGUSR1 ? "SIGUSR1"
                           : signal == SIGUSR2 ? "SIGUSR2"
                           : signal == SIGALRM ? "SIGALRM"
                                               : "signal " + std::to_string(signal);
#endif
  const std::string where = stoppedAt.empty() ? std::string() : " at \"" + stoppedAt + "\"";
  std::string line = "Interrupted (" + name + ")" + where + ": " + state;
  if (line.back() != '.') line += '.';
  if (written && ended.empty()) line += " Written before the stop: " + WrittenList(*written, nullptr) + ".";
  if (simFile) line += " The card file holds the card as it is now.";
  return line;
}

// Before the card was touched.
int EndInterrupted(int signal, const std::string& command, const Arguments& args, RunLog& log) {
  std::fflush(stdout);
  const std::string line = InterruptedLine(signal, command, args, {}, {}, false, false);
  std::fprintf(stderr, "%s\n", line.c_str());
  log.Line(line);
  return interrupt::ExitCode(signal);
}

// A check whose values the option's own value name and description give in --help.
CLI::Validator Unnamed(CLI::Validator check) {
  check.description("");
  return check;
}

// A file given as "" would be left out silently: the run would not do what was asked.
const CLI::Validator kFileName([](std::string& name) { return name.empty() ? "an empty file name" : std::string(); },
                               "");
// An unset shell variable ("--port $PORT") would otherwise pick the first port: maybe not the card's.
const CLI::Validator kPortName(
    [](std::string& name) { return name.empty() ? "an empty port: give a name from 'ports' or a base address" : std::string(); },
    "");

#ifdef _WIN32
// CLI11's own check takes the name for the ANSI code page's; the program's names are UTF-8.
const CLI::Validator kExistingFile(
    [](std::string& name) {
      std::error_code error;
      const std::filesystem::file_status status = std::filesystem::status(PathOf(name), error);
      if (!std::filesystem::exists(status)) return "File does not exist: " + name;
      if (std::filesystem::is_directory(status)) return "File is actually a directory: " + name;
      return std::string();
    },
    "");
#else
const CLI::Validator kExistingFile = Unnamed(CLI::ExistingFile);
#endif

// The first word that is neither an option nor an option's value.
std::optional<std::string> FirstWord(int argc, char** argv) {
  static const char* const kValued[] = {"--port", "--sim-chip", "--chip", "--trace", "--log", "--sim"};
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty() || word[0] != '-') return word;
    for (const char* option : kValued)
      if (word == option && std::string(option) != "--sim") ++i;
  }
  return std::nullopt;
}

// The help speaks of the system's own ports, and of the window only where there is one.
#ifdef _WIN32
constexpr const char* kAbout =
    "Tamrick: programs AVR-based smart cards (AT90S8515 or AT90S4414 with a 24C64 EEPROM)\n"
    "through a PC parallel port or a USB FT232R adapter.";
constexpr const char* kPortHelp =
    "The port: a name from 'ports' (LPT1) or a base address from 0x100 (0x378, 0xD010),\n"
    "or a USB FT232R adapter, ftdi:SERIAL or ftdi for the only one (default: the first found)";
#define WINDOW_COMMAND(name) ""
constexpr const char* kInstallDriverHelp =
    "Windows NT family: copy DLPortIO.DLL and DLPortIO.SYS from the program's folder into the system\n"
    "folders and register the port driver's kernel-driver service (run as administrator, then reboot)";
#else
constexpr const char* kAbout =
    "Tamrick: programs AVR-based smart cards (AT90S8515 or AT90S4414 with a 24C64 EEPROM)\n"
    "through a PC parallel port, with the main window's own commands.";
constexpr const char* kPortHelp =
    "The port: a name from 'ports' (/dev/parport0 or parport0) or a base address such as 0x378,\n"
    "or a USB FT232R adapter, ftdi:SERIAL or ftdi for the only one (default: the first found)";
#define WINDOW_COMMAND(name) " (the " #name " command)"
constexpr const char* kInstallDriverHelp =
    "Windows NT family: copy DLPortIO.DLL and DLPortIO.SYS from the program's folder into the system\n"
    "folders and register the port driver's kernel-driver service (System | Install NT Port Drivers;\n"
    "run as administrator, then reboot)";
#endif

}  // namespace

int RunCli(int argc, char** argv) {
  Arguments args;
  const std::string version = ShortVersion(VersionInfo::Running().Query("FileVersion").value_or(""));
  CLI::App app{kAbout, "tamrick-cli"};
  // Before the subcommands, which take it over.
  app.formatter(std::make_shared<HelpFormat>());
  app.footer(
      "Global options may also follow the subcommand. 'tamrick-cli SUBCOMMAND --help' lists a\n"
      "subcommand's own options.");
  app.set_version_flag("--version", "tamrick-cli " + version, "Print the program's name and version and exit");
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--port", args.port,
                 kPortHelp)
      ->check(kPortName)
      ->type_name("PORT");
  CLI::Option* sim =
      app.add_option("--sim", args.simFile,
                     "The simulated card instead of a port. With =CARD_FILE the card's memories, lock bits\n"
                     "and 24C64 persist in that file between runs (saved after every run). One run at a\n"
                     "time holds the file; another waits up to 5 s for it")
          ->expected(0, 1)
          ->type_name("CARD_FILE");
  app.add_option("--sim-chip", args.simChip,
                 "With --sim: the chip of a new card file, 8515 or 4414 (an existing file's chip decides)")
      ->check(Unnamed(CLI::IsMember({"8515", "4414"})))
      ->type_name("CHIP")
      ->needs(sim);
  app.add_flag("--sim-strict", args.simStrict,
               "With --sim: the simulated card takes only what the controller's datasheet allows (see\n"
               "--datasheet-timing) and writes at the datasheet's slowest; the card file keeps the setting")
      ->needs(sim);
  app.add_option("--chip", args.chip,
                 "The processor selection, 8515 or 4414, which also decides how much of the external EEPROM\n"
                 "image Program sends (8 KB with 8515, 4 KB with 4414); identification then selects the card's chip")
      ->check(Unnamed(CLI::IsMember({"8515", "4414"})))
      ->type_name("CHIP");
  app.add_flag("--noclk", args.noClock, "Do not make the card's clock (a card with its own oscillator)");
  app.add_flag("--datasheet-timing", args.datasheetTiming,
               "3 clock pulses per SCK phase and per RESET pulse, as the controller's datasheet asks, for a card\n"
               "that does not answer the default single pulses");
  app.add_flag("--logbyte", args.logBytes, "Write the byte log (kelbyte.log in the current folder)");
  CLI::Option* quiet = app.add_flag("--quiet", args.quiet, "No status or progress lines; messages only");
  app.add_flag("-v,--verbose", args.verbosity,
               "More detail on standard output: each identification attempt and what it read, each phase of the\n"
               "command and each block of the external EEPROM; -vv each page as well (not with --quiet)")
      ->excludes(quiet);
  app.add_option("--trace", args.trace,
                 "Write every port access to FILE: time in us, R or W, port and value in hex (a file, or a pipe)")
      ->check(kFileName)
      ->type_name("FILE");
  app.add_option("--log", args.log,
                 "Append the run's lines to FILE (created if missing), as standard output and standard error\n"
                 "give them to a script, after a line with the date, the version and the command line")
      ->check(kFileName)
      ->type_name("FILE");

  CLI::App* ports = app.add_subcommand(
      "ports", "List the parallel ports found (name if any, base address), then the USB adapters (ftdi:SERIAL)");
  CLI::App* id = app.add_subcommand("id", "Power the card, identify it, print its chip and signature, power it off");
  CLI::App* program = app.add_subcommand("program", "Write the given images onto the card" WINDOW_COMMAND(Program))
                          ->footer(
                              "Writing the external EEPROM puts the card loader into the flash, which erases the\n"
                              "controller's flash and internal EEPROM; unless --flash and --int are also given,\n"
                              "program --ext asks first (--yes answers, and without a terminal it is refused).");
  // Any format the loader takes; its bytes decide which (an ELF program's sections for the flash or
  // its .eeprom section).
  const char* const flashImage = "Image for the flash: Intel HEX, S-record, raw binary or an avr-gcc ELF program";
  const char* const intImage =
      "Image for the internal EEPROM: Intel HEX, S-record, raw binary, or an ELF program's .eeprom section";
  program->add_option("--flash", args.flash, flashImage)->check(kExistingFile)->type_name("FILE");
  program->add_option("--int", args.intEeprom, intImage)->check(kExistingFile)->type_name("FILE");
  program->add_option("--ext", args.extEeprom, "Image for the external 24C64 EEPROM: Intel HEX, S-record or raw binary")
      ->check(kExistingFile)
      ->type_name("FILE");
  program->add_flag("--lock", args.lock,
                    "Also program the lock bits, as the last step. Afterwards the card can no longer be read or\n"
                    "verified (nor programmed) until an erase clears them");
  program->add_flag("--fast", args.fast,
                    "Fast programming: the external EEPROM a page at a time and only what differs from the images");
  program->add_flag("--no-verify", args.noVerify, "Do not read each memory back and compare it after writing it");
  program->add_flag("--yes", args.yes, "Do not ask before --ext erases the flash and internal EEPROM");
  CLI::App* erase = app.add_subcommand("erase", "Erase the card's flash and EEPROM" WINDOW_COMMAND(Erase));
  erase->add_flag("--yes", args.yes, "Do not ask for confirmation");
  const char* const eraseNote =
      "Reading the external EEPROM puts the card loader into the flash: the controller's flash and EEPROM\n"
      "are erased afterwards, so --ext needs --erase-ok. The flash and internal EEPROM are read first.";
  CLI::App* read =
      app.add_subcommand("read", "Read the card's memories into Intel HEX files, or raw binaries for names ending in .bin")
          ->footer(eraseNote);
  read->add_option("--flash", args.flash, "Write the flash to FILE (raw binary if it ends in .bin)")
      ->check(kFileName)
      ->type_name("FILE");
  read->add_option("--int", args.intEeprom, "Write the internal EEPROM to FILE (raw binary if it ends in .bin)")
      ->check(kFileName)
      ->type_name("FILE");
  CLI::Option* readErase =
      read->add_flag("--erase-ok", args.eraseOk, "Agree that reading the external EEPROM erases the controller");
  read->add_option("--ext", args.extEeprom,
                   "Write the whole external 24C64 EEPROM (8 KB) to FILE (raw binary if it ends in .bin);\n"
                   "needs --erase-ok")
      ->check(kFileName)
      ->type_name("FILE")
      ->needs(readErase);
  CLI::App* verify =
      app.add_subcommand("verify", "Compare the card with the given images; exit code 1 when anything differs")
          ->footer(eraseNote);
  verify->add_option("--flash", args.flash, flashImage)->check(kExistingFile)->type_name("FILE");
  verify->add_option("--int", args.intEeprom, intImage)->check(kExistingFile)->type_name("FILE");
  CLI::Option* verifyErase =
      verify->add_flag("--erase-ok", args.eraseOk, "Agree that reading the external EEPROM erases the controller");
  verify
      ->add_option("--ext", args.extEeprom,
                   "Image for the external EEPROM (the part Program writes, as --chip decides): Intel HEX,\n"
                   "S-record or raw binary; needs --erase-ok")
      ->check(kExistingFile)
      ->type_name("FILE")
      ->needs(verifyErase);
  CLI::App* installDriver = app.add_subcommand("install-driver", kInstallDriverHelp);
  const std::vector<CLI::App*> subcommands{ports, id, program, erase, read, verify, installDriver};
  for (CLI::App* sub : subcommands) sub->fallthrough();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const bool anyParsed = std::any_of(subcommands.begin(), subcommands.end(), [](CLI::App* s) { return s->parsed(); });
    const std::optional<std::string> word = FirstWord(argc, argv);
    if (!anyParsed && word)
      std::fprintf(stderr,
                   "error: unknown subcommand \"%s\"; the subcommands are ports, id, program, erase, read, verify and "
                   "install-driver\n",
                   word->c_str());
    else
      std::fprintf(stderr, "error: %s\n", e.what());
    std::fprintf(stderr, "Run with --help for more information.\n");
    return kUsage;
  }
  args.sim = sim->count() > 0;
  const std::string command = ports->parsed()     ? "ports"
                              : id->parsed()      ? "id"
                              : program->parsed() ? "program"
                              : read->parsed()    ? "read"
                              : verify->parsed()  ? "verify"
                                                  : "erase";

  interrupt::Install();
  power_guard::InstallCrashHandlers();
  const bool interactive = Terminal(stdin) && Terminal(stderr);
  CliPrompts prompts(stderr, stdin, interactive);
  RunLog log;
  // Opened once the files are checked and before anything is touched; false after saying why.
  const auto openLog = [&] {
    if (args.log.empty()) return true;
    if (const std::optional<std::string> problem = log.Open(args.log)) {
      prompts.Error("--log: " + args.log + ": cannot write the log: " + *problem);
      return false;
    }
    // A log that cannot take its first line (a full disk) would lose the run's: found before the card is touched.
    log.Line(LogHeader(version, argc, argv, std::time(nullptr)));
    if (const std::optional<std::string> problem = log.Failure()) {
      prompts.Error("--log: " + args.log + ": cannot write the log: " + *problem);
      log.Close();
      return false;
    }
    prompts.SetLog(&log);
    return true;
  };
  // The exit code, once the log has all it gets.
  const auto closeLog = [&](int code) {
    if (log.IsOpen() && !log.Close()) {
      prompts.Error("--log: " + args.log + ": the log could not be written whole");
      if (code == kOk) code = kUsage;
    }
    return code;
  };
  if (installDriver->parsed()) {
    if (!openLog()) return kUsage;
    return closeLog(InstallDriverHere(prompts, stdout, args.quiet, &log));
  }

  // As in the window, the lock bits are only ever the last step of writing an image: alone they
  // would lock whatever the card holds, and a locked card can no longer be read to see what that was.
  if (command == "program" && args.lock && args.flash.empty() && args.intEeprom.empty() && args.extEeprom.empty()) {
    prompts.Error(
        "program --lock: give the images as well (--flash, --int, --ext); the lock bits are programmed only after "
        "them, never alone");
    return kUsage;
  }
  if ((command == "read" || command == "verify") && args.flash.empty() && args.intEeprom.empty() &&
      args.extEeprom.empty()) {
    prompts.Error(command == "read" ? "read: give at least one of --flash, --int and --ext, each with the file to write"
                                    : "verify: give at least one of --flash, --int and --ext, each with its image");
    return kUsage;
  }

  // Every file of the run, checked before the card or any file is touched.
  std::vector<RunFile> files;
  const bool reading = command == "read";
  if (command == "program" || command == "verify" || reading) {
    const struct {
      const std::string& path;
      const char* option;
    } images[] = {{args.flash, "--flash"}, {args.intEeprom, "--int"}, {args.extEeprom, "--ext"}};
    for (const auto& image : images)
      if (!image.path.empty()) files.push_back({image.path, image.option, reading});
  }
  if (args.sim && !args.simFile.empty()) files.push_back({args.simFile, "--sim", true});
  if (!args.trace.empty()) files.push_back({args.trace, "--trace", true});
  if (args.logBytes) files.push_back({"kelbyte.log", "--logbyte", true});
  if (!args.log.empty()) files.push_back({args.log, "--log", true});
  if (const std::optional<std::string> problem = CheckRunFiles(files)) {
    prompts.Error(*problem);
    return kUsage;
  }
  if (!openLog()) return kUsage;

  // Questions before the card file is held: a person may take a while to answer.
  const bool extErases =
      command == "program" && !args.extEeprom.empty() && (args.flash.empty() || args.intEeprom.empty());
  if (command == "erase" || extErases) {
    const std::string question =
        command == "erase"
            ? "Do you really want to erase flash and EEPROM memory?"
            : "Programming the external eeprom erases the controller's flash and internal eeprom (the card loader "
              "goes into the flash), and only the images given are written back. Go on?";
    if (!args.yes) {
      if (!interactive) {
        prompts.Error(command == "erase"
                          ? "erase asks for a confirmation on the terminal, and there is none: give --yes"
                          : "program --ext without --flash and --int erases them and asks first; there is no "
                            "terminal to ask: give --yes");
        return kUsage;
      }
      if (!prompts.Confirm(question)) {
        if (const int signal = interrupt::Signal()) return EndInterrupted(signal, command, args, log);
        return kFailed;
      }
    }
    prompts.AnswerYes();
  }

  PulseClock = !args.noClock;
  DatasheetTiming = args.datasheetTiming;
  LogBytes = args.logBytes;
  UseSimulator = args.sim;

  // The simulated card and its file, held for the whole run: a file that does not load is never
  // overwritten.
  std::unique_ptr<SimulatedCard> card;
  std::optional<sim::CardFileLock> cardLock;
  sim::CardFaults faults;
  bool ownOscillator = false;  // the card file's, which --noclk does not change
  if (args.sim) {
    std::optional<sim::CardFileContents> contents;
    try {
      if (!args.simFile.empty()) {
        SteadyClock lockClock;
        bool told = false;
        cardLock.emplace(sim::LockCardFile(args.simFile, lockClock, kCardFileWaitMicros, [&] {
          if (interrupt::Signal() != 0) throw Exception("interrupted");
          if (!std::exchange(told, true))
            prompts.Information(args.simFile + " is in use by another run; waiting for it up to 5 s");
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }));
        if (!cardLock->IsNew()) contents = sim::ReadCardFile(*cardLock);
      }
    } catch (const std::exception& e) {
      if (const int signal = interrupt::Signal()) return EndInterrupted(signal, command, args, log);
      prompts.Error(e.what());
      return kUsage;
    }
    const sim::Chip chip = contents                 ? contents->chip
                           : args.simChip == "4414" ? sim::Chip::kAt90s4414
                                                    : sim::Chip::kAt90s8515;
    card = std::make_unique<SimulatedCard>(chip);
    if (contents) {
      try {
        sim::ApplyContents(*contents, card->card, &card->eeprom);
      } catch (const std::exception& e) {
        prompts.Error(args.simFile + ": " + e.what());
        return kUsage;
      }
      faults = contents->faults;
      ownOscillator = contents->ownOscillator;
    }
    if (faults.pullOutAfter) card->port.PullCardOutAfter(*faults.pullOutAfter);
    if (faults.slipXtal1After) card->port.SlipXtal1After(*faults.slipXtal1After);
    card->eeprom.GetFaults().absent = faults.no24c64;
    card->eeprom.GetFaults().writeProtected = faults.writeProtect24c64;
    // The programmer run without its clock is for a card that has its own.
    if (args.noClock) card->card.SetClockMode(sim::ClockMode::kOwnOscillator);
    if (args.simStrict) card->card.SetStrict(true);
  }

  TraceSink traceSink;
  std::FILE* trace = nullptr;
  const auto openTrace = [&] {
    if (args.trace.empty()) return true;
    std::string error;
    trace = OpenTrace(args.trace, error);
    if (!trace) {
      prompts.Error(args.trace + ": cannot write the trace file: " + error);
      return false;
    }
    std::setvbuf(trace, nullptr, _IOFBF, 1 << 20);
    traceSink.Open(trace);
    return true;
  };

  const bool terminal = Terminal(stdout);
  Progress progress(stdout, terminal, args.quiet, log.IsOpen() ? &log : nullptr);
  prompts.SetBeforeOutput([](void* p) { static_cast<Progress*>(p)->EndLine(); }, &progress);
  CliHost host(prompts, progress, args.verbosity);

  int code = kFailed;
  std::optional<WrittenBytes> written;
  std::string stoppedAt;
  bool stopHit = false;
  try {
    SteadyClock steadyClock;
    const uint64_t started = steadyClock.NowMicros();
    Clock& clock = card ? static_cast<Clock&>(card->clock) : steadyClock;
    std::function<uint64_t()> now;
    if (card)
      now = [&c = card->clock] { return c.Peek(); };
    else
      now = [&steadyClock, started] { return steadyClock.NowMicros() - started; };

    const std::unique_ptr<PortDriverSource> drivers = PortDriverSource::Host();
    std::unique_ptr<TracingDriverSource> tracingSource;
    std::unique_ptr<TracingDriver> tracingPort;
    // After a stop is asked for, the command's own messages about it are not the news.
    const auto stopped = [&] {
      stopHit = true;
      stoppedAt = host.lastStatus;
      progress.EndLine();
      progress.Mute();
      prompts.Mute();
    };
    std::unique_ptr<interrupt::InterruptibleDriverSource> interruptibleSource;
    std::unique_ptr<interrupt::InterruptibleDriver> interruptiblePort;

    // The byte log's date as the C locale writes it short ("16 Dec 2026"): the program never
    // sets the locale, and a script's log then reads the same everywhere.
    EngineServices services{{host, clock, &VersionInfo::Running(), [] {
                               char text[64] = {};
                               const std::time_t today = std::time(nullptr);
                               std::strftime(text, sizeof text, "%d %b %Y", std::localtime(&today));
                               return std::string(text[0] == '0' ? text + 1 : text);
                             }}};
    services.lpt.family = SystemFamily::Host();
#ifdef _WIN32
    // Only the Windows families find their ports in the registry.
    NativeRegistry registry;
    services.lpt.registry = &registry;
    NativePlugAndPlayPorts plugAndPlay;
    services.lpt.plugAndPlay = &plugAndPlay;
#endif
    // An address given by hand is driven even when discovery misses it (the Windows families).
    if (const std::optional<uint16_t> given = ParsePortAddress(args.port); given && *given >= kLowestPortAddress)
      services.lpt.givenPorts.push_back(*given);
    // Innermost, so that what it remembers is what reached the port.
    power_guard::GuardedDriverSource guardedSource(*drivers);
    services.lpt.drivers = &guardedSource;
    if (!args.trace.empty() && !card) {
      tracingSource = std::make_unique<TracingDriverSource>(guardedSource, now, traceSink);
      services.lpt.drivers = tracingSource.get();
    }
    if (!card) {
      interruptibleSource = std::make_unique<interrupt::InterruptibleDriverSource>(*services.lpt.drivers, stopped);
      services.lpt.drivers = interruptibleSource.get();
    } else {
      PortDriver* inner = &card->port;
      if (!args.trace.empty()) {
        tracingPort = std::make_unique<TracingDriver>(card->port, now, traceSink);
        inner = tracingPort.get();
      }
      interruptiblePort = std::make_unique<interrupt::InterruptibleDriver>(*inner, stopped);
      services.lpt.simulatedPort = interruptiblePort.get();
    }

    // The USB adapters, for a run on a real port only.
    std::unique_ptr<UsbAdapterSource> usbAdapters;
    std::unique_ptr<TracingAdapterSource> tracingAdapters;
    std::unique_ptr<interrupt::InterruptibleAdapterSource> interruptibleAdapters;
#if defined(TAMRICK_HAVE_LIBFTDI) || defined(TAMRICK_HAVE_D2XX)
    if (!card) usbAdapters = ftdi::HostAdapters();
#endif
    if (usbAdapters) {
      services.lpt.usb = usbAdapters.get();
      if (!args.trace.empty()) {
        tracingAdapters = std::make_unique<TracingAdapterSource>(*usbAdapters, now, traceSink);
        services.lpt.usb = tracingAdapters.get();
      }
      interruptibleAdapters = std::make_unique<interrupt::InterruptibleAdapterSource>(*services.lpt.usb, stopped);
      services.lpt.usb = interruptibleAdapters.get();
    }

    {
      TCardEngine engine(services);
      // The window's start-up, without the window: the port and its message, then the images.
      const bool portOpen = engine.OpenPort();
      if (!portOpen) {
        prompts.Beep();
#ifdef TAMRICK_HAVE_D2XX
        // Asked for the USB adapter, what keeps it from being found is the news, not the parallel port's.
        std::string problem = IsUsbName(args.port) ? ftdi::DriverProblem() : std::string();
        if (problem.empty() && IsUsbName(args.port)) problem = ftdi::HeldElsewhere();
        prompts.Error(problem.empty() ? engine.PortProblem() : problem);
#else
        prompts.Error(engine.PortProblem());
#endif
      } else if (const std::string refused = engine.RefusedPortsText(); !refused.empty()) {
        prompts.Line("warning", refused);
      }
      if (const std::string library = engine.PortDriverInUse();
          args.verbosity > 0 && !library.empty() && command != "ports")
        progress.Status("Port driver: " + library);
      engine.CreateImages();
      code = RunCommand(command, args, engine, portOpen, prompts, progress, openTrace, now, written);
      progress.EndLine();
    }
  } catch (const std::exception& e) {
    progress.EndLine();
    prompts.Error(e.what());
    code = kFailed;
  }

  if (trace) {
    const bool written = std::fflush(trace) == 0 && !std::ferror(trace);
    if (std::fclose(trace) != 0 || !written) {
      prompts.Error(args.trace + ": the trace file could not be written whole");
      if (code == kOk) code = kUsage;
    }
  }
  const int signal = interrupt::Signal();
  if (card) {
    if (!args.quiet && !signal) {
      char line[128];
      std::snprintf(line, sizeof line, "Simulated card: %llu port accesses, %.3f s of card time.",
                    static_cast<unsigned long long>(card->port.Accesses()), double(card->clock.Peek()) / 1e6);
      progress.Out(line);
    }
    // Half-programmed is the truth: an interrupted run is saved as well. A new card file that the
    // run never reached (bad arguments, an image refused) is not left behind.
    if (cardLock && (card->port.Accesses() > 0 || !cardLock->IsNew())) {
      try {
        sim::CardFileContents saved = sim::ContentsOf(card->card, &card->eeprom, faults);
        saved.ownOscillator = ownOscillator;
        sim::WriteCardFile(*cardLock, saved);
      } catch (const std::exception& e) {
        prompts.Unmute();
        prompts.Error(e.what());
        if (code == kOk) code = kUsage;
      }
    }
  }
  // Standard output's reader went away (`| head -1`, `| grep -q`) or its disk filled: the run went
  // on to its end regardless, the card powered off and its file saved, and only now says so.
  const bool outputLost = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (outputLost) {
    prompts.Unmute();
    prompts.Error(std::string("standard output did not take all of the run's lines (its reader went away?)") +
                  (signal ? "" : code == kOk ? "; the command ran to its end and succeeded" : "; the command ran to its end and failed"));
  }
  if (signal) {
    const std::string line =
        InterruptedLine(signal, command, args, stoppedAt, stopHit ? std::string() : host.lastStatus, host.cardTouched,
                        cardLock.has_value(), written);
    std::fprintf(stderr, "%s\n", line.c_str());
    log.Line(line);
    return closeLog(interrupt::ExitCode(signal));
  }
  return closeLog(outputLost && code == kOk ? kOutputLost : code);
}
