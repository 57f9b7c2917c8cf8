#pragma once

// tamrick-cli: the main window's commands on a command line. Creates the window without showing
// it and runs its own handlers, so a card gets exactly what the window would give it. Returns
// the process's exit code: 0 when the command's own success text was set, 1 when the card
// operation failed, 2 for bad arguments, unreadable or invalid files, no such port, or a
// start-up that left Program and Erase disabled.
int RunCli(int argc, char** argv);
