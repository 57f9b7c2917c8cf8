#include "Cli.h"
#include "StandardDescriptors.h"

#ifdef _WIN32
#include <conio.h>

#include <string>
#include <vector>

#include "OwnConsole.h"
#include "WindowsText.h"

// The program's texts are UTF-8 on Windows too: the arguments come as the system has them
// (UTF-16) whatever the code pages, and the console shows what the program writes as UTF-8 for
// the run.
int wmain(int argc, wchar_t** wide) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8Text(wide[i]));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const UINT codePage = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  // The console's only process: it was made for this run (a double-click), and goes with it.
  DWORD processes[2];
  const bool ownConsole = GetConsoleProcessList(processes, 2) == 1;
  const int code = RunCliOnConsole(argc, argv.data(), ownConsole, [] { static_cast<void>(_getch()); });
  if (codePage != 0) SetConsoleOutputCP(codePage);
  return code;
}
#else
int main(int argc, char** argv) {
  OpenStandardDescriptors();
  return RunCli(argc, argv);
}
#endif
