#include "Wire.h"

#include "ProgrammerLines.h"
#include "TLpt.h"

using namespace lines;

void LptWire::Drive(uint8_t latch) {
  // Without a port component (start-up stopped early) there is nothing to drive.
  if (!port_) PortNotOpen();
  try {
    port_->WritePort(base_, latch);
  } catch (const Exception& e) {
    throw PortError(e.what());
  }
}

bool LptWire::Read() {
  if (!port_) PortNotOpen();
  try {
    return port_->ReadAck() != 0;
  } catch (const Exception& e) {
    throw PortError(e.what());
  }
}
