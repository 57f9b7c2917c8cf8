#include "Wire.h"

using namespace lines;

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
