#include "LinkOptions.h"

bool PulseClock = true;
bool LogBytes = false;
bool UseSimulator = false;
bool DatasheetTiming = false;
