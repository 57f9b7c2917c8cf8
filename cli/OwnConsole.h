#pragma once
#include <functional>

// A program double-clicked in Explorer runs on a console of its own, which closes with it: without
// arguments it shows the usage and waits for a key rather than flashing an error and going.
// Anything else is RunCli's.
int RunCliOnConsole(int argc, char** argv, bool ownConsole, const std::function<void()>& waitForKey);
