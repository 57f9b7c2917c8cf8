#include "Wire.h"

using namespace lines;

void LptWire::Drive(uint8_t latch) {
  // Without a port component (start-up stopped early) there is nothing to drive.
  if (!port) PortNotOpen();
  try {
    port->WritePort(base, latch);
  } catch (const Exception& e) {
    throw PortError(e.what());
  }
}

void LptWire::Claim() {
  if (!port) PortNotOpen();
  try {
    port->ClaimPort();
  } catch (const PortInUse&) {
    throw PortBusy();
  } catch (const Exception& e) {
    throw PortError(e.what());
  }
}

void LptWire::Release() {
  if (!port) return;
  try {
    port->ReleasePort();
  } catch (const Exception& e) {
    throw PortError(e.what());
  }
}
