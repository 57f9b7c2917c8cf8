#include "OwnConsole.h"

#include <cstdio>
#include <string>

#include "Cli.h"

int RunCliOnConsole(int argc, char** argv, bool ownConsole, const std::function<void()>& waitForKey) {
  if (!ownConsole || argc > 1) return RunCli(argc, argv);
  std::printf(
      "tamrick-cli runs from a command prompt: open one in this folder (in Explorer, type cmd in the\n"
      "address bar) and run, for a start, \"tamrick-cli --sim id\" or \"tamrick-cli ports\".\n\n");
  std::fflush(stdout);
  std::string name = argc > 0 ? argv[0] : "tamrick-cli";
  std::string help = "--help";
  char* arguments[] = {name.data(), help.data(), nullptr};
  const int code = RunCli(2, arguments);
  std::printf("\nPress a key to close this window.");
  std::fflush(stdout);
  waitForKey();
  return code;
}
