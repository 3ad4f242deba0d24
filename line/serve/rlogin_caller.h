// An rlogin caller: the client's opening names the user and the terminal, the server asks for
// the window size and takes the client's reports of it out of the bytes.
#pragma once

#include "line/serve/rlogin_protocol.h"
#include "line/serve/stream_caller.h"

namespace line::serve {

class RloginCaller : public StreamCaller {
 public:
  RloginCaller(const platform::Clock& clock, platform::FileDescriptor socket, std::string address);
  bool SetUp(Instant deadline, int stop) override;

 protected:
  void Receive(std::string_view network, std::string& to_program) override;

 private:
  RloginInput input_;
};

// A raw link (a door server, another board): no negotiation at all, every byte as it is.
class RawCaller : public StreamCaller {
 public:
  RawCaller(const platform::Clock& clock, platform::FileDescriptor socket, std::string address)
      : StreamCaller(clock, std::move(socket), std::move(address), "raw") {}
  bool SetUp(Instant, int) override { return !gone_; }
};

}  // namespace line::serve
