// An emulated extended serial-services driver on interrupt 0x14 for ports 9 and above: port DX
// is the machine's serial port DX + 8. It keeps a receive and a 4,096-byte transmit buffer and
// moves bytes to and from the port's UART each time it is called.
//
//   AH 0x02 receive: AL = the character (AH bit 7 set when the carrier is gone)
//   AH 0x03 status: AH line status with bit 0 = data waiting, AL modem status (bit 7 DCD)
//   AH 0x04 extended initialise: CL rate number, CH word length (3 = 8 bits),
//           BH parity (0 none, 1 odd, 2 even), BL stop bits (0 one, 1 two); AX = status
//   AH 0x0B lower DTR            AH 0x13 raise DTR
//   AH 0x0E queue CX bytes from ES:BX; AX = how many were taken
//   AH 0x12 AX = free bytes in the transmit buffer
//   AH 0x1E flow control: BX 0 off, 10 on, 20 slow (both hold output while CTS is low)
#pragma once

#include <map>

#include "pc/registers.h"
#include "pc/resident_port.h"
#include "pc/services.h"

namespace pc {

class Machine;

class ExtendedSerialServices {
 public:
  explicit ExtendedSerialServices(Machine& machine) : machine_(machine) {}
  void Call(Registers& registers);

 private:
  Machine& machine_;
  std::map<int, ResidentPort> ports_;
};

}  // namespace pc
