// An emulated FOSSIL driver on interrupt 0x14: port DX is the machine's serial port DX + 1.
// It receives through that port's UART into its own buffer; the toolkit writes the UART
// directly for output and modem control.
//
//   AH 0x02 receive a character, waiting for one (AH bit 7 set when the carrier is gone)
//   AH 0x03 status: AH line status with bit 0 = data waiting, AL modem status (bit 3 set)
//   AH 0x04 initialise: AX = 0x1954, BL = highest function, BH = revision; DTR raised
//   AH 0x05 deinitialise
//   AH 0x0C peek at the next character: AX = 0xFFFF when none is waiting
//   AH 0x0F flow control: AL bit 1 holds transmission while CTS is low
// A request for a port that has no UART, or an unknown function, leaves the registers alone.
#pragma once

#include <map>

#include "pc/registers.h"
#include "pc/resident_port.h"
#include "pc/services.h"

namespace pc {

class Machine;

class FossilDriver {
 public:
  explicit FossilDriver(Machine& machine) : machine_(machine) {}
  void Call(Registers& registers);

 private:
  Machine& machine_;
  std::map<int, ResidentPort> ports_;
};

}  // namespace pc
