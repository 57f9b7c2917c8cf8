#pragma once

// tamrick-cli: the card engine's commands on a command line, the same engine the window drives, so
// a card gets exactly what the window would give it. Returns the process's exit code: 0 when the
// command succeeded, 1 when the card operation failed, 2 for bad arguments, unreadable or invalid
// files, no such port, or a port that did not open at start-up.
int RunCli(int argc, char** argv);
