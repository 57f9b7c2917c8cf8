// stand_in_port_run CARD_FILE PROGRAM [ARGUMENTS...]: runs PROGRAM on a machine that seems to have
// one parallel port at 0x378 with the DLPortIO driver, the simulated card of CARD_FILE behind it
// (the stand-in DLPortIO.dll beside this program). The NT family's discovery finds the port in
// the registry's hardware description, which is volatile and must be written from a process that
// lives through the run: this one, which takes it away again at the end. PROGRAM finds the
// stand-in beside itself or, through PATH, beside this program. The exit code is PROGRAM's.
#include <windows.h>

#include <cstdio>
#include <string>

#include "WindowsRegistry.h"

namespace {

// As the Windows C runtime splits a command line again.
std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  return out + std::string(2 * backslashes, '\\') + "\"";
}

std::string Environment(const char* name) {
  const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  std::string value(size, '\0');
  value.resize(size ? GetEnvironmentVariableA(name, value.data(), size) : 0);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: stand_in_port_run CARD_FILE PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  std::string command;
  for (int i = 2; i < argc; ++i) command += (i > 2 ? " " : "") + Quoted(argv[i]);

  DeleteKeyTree(HKEY_LOCAL_MACHINE, kMultifunctionAdapters);
  const std::vector<uint8_t> lpt1 = ConfigData(0x378);
  if (!AddParallelController("0", "0", &lpt1)) {
    std::fprintf(stderr, "stand_in_port_run: cannot describe the port in the registry\n");
    return 2;
  }
  const std::string path = Environment("PATH");
  SetEnvironmentVariableA("PATH", (ProgramFolder() + (path.empty() ? "" : ";" + path)).c_str());
  SetEnvironmentVariableA("TAMRICK_STAND_IN_CARD", argv[1]);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // The program writes where this one does (ctest reads it).
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  DWORD code = 2;
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    std::fprintf(stderr, "stand_in_port_run: cannot start %s (error %lu)\n", argv[2], GetLastError());
  }
  DeleteKeyTree(HKEY_LOCAL_MACHINE, kMultifunctionAdapters);
  return int(code);
}
