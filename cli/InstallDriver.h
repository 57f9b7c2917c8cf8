#pragma once
#include <cstdio>
#include <string>

#include "CliPrompts.h"
#include "NtDriverSystem.h"
#include "RunLog.h"
#include "SystemFamily.h"

// tamrick-cli install-driver: the window's System | Install NT Port Drivers on the command line,
// its status texts as lines on `out` (none when quiet) and in the log if any, its boxes through the
// prompts.
struct InstallDriverMachine {
  SystemFamily family;
  NtDriverSystem* calls = nullptr;  // needed on the NT family
  std::string executablePath;
  std::string systemDirectory;
};

// 0 when installed; 1 when a file to copy is missing (nothing is touched) or a step failed (the
// files it had copied are removed again); 2 off the NT family (nothing is touched).
int InstallDriver(const InstallDriverMachine& machine, CliPrompts& prompts, std::FILE* out, bool quiet,
                  RunLog* log = nullptr);

// On the machine the program runs on.
int InstallDriverHere(CliPrompts& prompts, std::FILE* out, bool quiet, RunLog* log = nullptr);
