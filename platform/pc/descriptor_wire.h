// A wire on a connection handed down to the program as an open descriptor: the front-door
// server gives each line program its caller this way ("fd:N"). Carrier detect is on while the
// connection is up; lowering DTR hangs the caller up (the descriptor is closed).
#pragma once

#include <memory>
#include <string>

#include "platform/pc/stream_connection.h"
#include "platform/pc/wire.h"

namespace platform::pc {

class DescriptorWire : public ConnectionWire {
 public:
  // Takes descriptor `fd` over; it must be a connected stream socket. On failure gives
  // nothing and the reason.
  static std::unique_ptr<DescriptorWire> Adopt(int fd, std::string& error);

 private:
  using ConnectionWire::ConnectionWire;
};

}  // namespace platform::pc
