// The full-card figures over the emulated FT232R: tamrick-cli run through scripts/with-emulated-ftdi on
// the images of the parallel port's figures. The card's time is the emulated chip's model (each pin
// byte its bit-bang period, 1 ms per round trip); the programmer's CPU seconds and peak resident size
// are its own, apart from the emulation's.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CardFile.h"
#include "FullCardImages.h"

namespace {

namespace fs = std::filesystem;

struct Run {
  std::map<std::string, double> stats;  // the emulated chip's and child-usage's keys
  int status = -1;
};

std::map<std::string, double> ReadKeys(const fs::path& path) {
  std::map<std::string, double> keys;
  std::ifstream in(path);
  std::string key;
  double value = 0;
  while (in >> key >> value) keys[key] = value;
  return keys;
}

void WriteLines(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const std::string& line : lines) out << line << "\n";
}

// Runs tamrick-cli with `args` on the card of `card` through the emulated chip.
Run RunCli(const fs::path& folder, const sim::CardFileContents& card, const std::vector<std::string>& args) {
  const fs::path cardFile = folder / "card.txt";
  const fs::path stats = folder / "chip.stats";
  const fs::path usage = folder / "cli.usage";
  fs::remove(stats);
  fs::remove(usage);
  sim::WriteCardFile(cardFile.string(), card);
  std::vector<std::string> argv = {TAMRICK_SOURCE_DIR "/scripts/with-emulated-ftdi",
                                   "--stats",
                                   stats.string(),
                                   cardFile.string(),
                                   "--",
                                   TAMRICK_CHILD_USAGE,
                                   usage.string(),
                                   TAMRICK_CLI,
                                   "--port",
                                   "ftdi",
                                   "--quiet"};
  argv.insert(argv.end(), args.begin(), args.end());
  Run run;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TAMRICK_EMULATED_FTDI", TAMRICK_EMULATED_FTDI_RUNNER, 1);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.stats = ReadKeys(stats);
  for (const auto& [key, value] : ReadKeys(usage)) run.stats[key] = value;
  return run;
}

struct Folder {
  Folder() {
    char name[] = "/tmp/tamrick-usb-bench.XXXXXX";
    path = mkdtemp(name);
    WriteLines(path / "flash.hex", fullcard::ImageLines(8192, 1, true));
    WriteLines(path / "int.hex", fullcard::ImageLines(512, 2, false));
    WriteLines(path / "ext.hex", fullcard::ImageLines(8192, 3, false));
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

void Report(benchmark::State& state, const Run& run) {
  if (run.status != 0) {
    state.SkipWithError(("tamrick-cli exited with " + std::to_string(run.status)).c_str());
    return;
  }
  const double seconds = run.stats.count("modeled_seconds") ? run.stats.at("modeled_seconds") : 0;
  state.SetIterationTime(seconds);
  state.counters["simulated_seconds"] = seconds;
  for (const char* key : {"round_trips", "out_transfers", "in_transfers", "clocked_bytes", "cpu_seconds"})
    if (run.stats.count(key)) state.counters[key] = run.stats.at(key);
  if (run.stats.count("max_rss_kb")) state.counters["peak_rss_mb"] = run.stats.at("max_rss_kb") / 1024.0;
}

std::vector<std::string> ProgramArgs(const Folder& f, bool fast, bool verify) {
  std::vector<std::string> args = {"program",
                                    "--flash",
                                    (f.path / "flash.hex").string(),
                                    "--int",
                                    (f.path / "int.hex").string(),
                                    "--ext",
                                    (f.path / "ext.hex").string()};
  if (fast) args.push_back("--fast");
  if (!verify) args.push_back("--no-verify");
  return args;
}

// The fast path's card holds other data in its 24C64, as FastProgramAll's does.
sim::CardFileContents OtherDataCard() {
  sim::CardFileContents card = sim::BlankCardFile(sim::Chip::kAt90s8515);
  card.bus.resize(8192);
  uint32_t state = 7;
  for (uint8_t& b : card.bus) {
    state = state * 1664525 + 1013904223;
    b = uint8_t(state >> 24);
  }
  return card;
}

void UsbProgram(benchmark::State& state, bool fast, bool verify) {
  for (auto _ : state) {
    Folder f;
    const sim::CardFileContents card = fast ? OtherDataCard() : sim::BlankCardFile(sim::Chip::kAt90s8515);
    Report(state, RunCli(f.path, card, ProgramArgs(f, fast, verify)));
  }
}
void Usb_Program(benchmark::State& state) { UsbProgram(state, false, false); }
void Usb_ProgramVerified(benchmark::State& state) { UsbProgram(state, false, true); }
void Usb_FastProgramAll(benchmark::State& state) { UsbProgram(state, true, false); }
void Usb_FastProgramAllVerified(benchmark::State& state) { UsbProgram(state, true, true); }

void Usb_ReadFlash(benchmark::State& state) {
  for (auto _ : state) {
    Folder f;
    sim::CardFileContents card = sim::BlankCardFile(sim::Chip::kAt90s8515);
    uint32_t seed = 1;
    for (uint8_t& b : card.flash) {
      seed = seed * 1664525 + 1013904223;
      b = uint8_t(seed >> 24);
    }
    Report(state, RunCli(f.path, card, {"read", "--flash", (f.path / "read.hex").string()}));
  }
}

#define USB(name) BENCHMARK(name)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)
USB(Usb_Program);
USB(Usb_ProgramVerified);
USB(Usb_FastProgramAll);
USB(Usb_FastProgramAllVerified);
USB(Usb_ReadFlash);

}  // namespace
