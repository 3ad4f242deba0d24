// A telnet caller: the server speaks the telnet protocol on the TCP connection, so the line
// program gets plain bytes and the client's window size and terminal type.
#pragma once

#include "line/serve/stream_caller.h"
#include "pc/telnet_protocol.h"

namespace line::serve {

class TelnetCaller : public StreamCaller {
 public:
  // `find_charset`: the set-up finds out the charset of the caller's terminal.
  TelnetCaller(const platform::Clock& clock, platform::FileDescriptor socket, std::string address,
               bool find_charset);

  bool SetUp(Instant deadline, int stop) override;

 protected:
  // The caller's data out of the protocol; the protocol's answers go back to the caller.
  void Receive(std::string_view network, std::string& to_program) override;
  void Encode(std::string_view bytes, std::string& network) override {
    protocol_.SendTo(bytes, network);
  }

 private:
  pc::TelnetProtocol protocol_;
  bool find_charset_;
};

}  // namespace line::serve
