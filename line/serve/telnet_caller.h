// A telnet caller: the server speaks the telnet protocol on the TCP connection, so the line
// program gets plain bytes and the client's window size and terminal type.
#pragma once

#include "line/serve/caller_connection.h"
#include "platform/file_descriptor.h"
#include "pc/telnet_protocol.h"

namespace line::serve {

class TelnetCaller : public CallerConnection {
 public:
  // `find_charset`: the set-up finds out the charset of the caller's terminal.
  TelnetCaller(platform::FileDescriptor socket, std::string address, bool find_charset);

  bool SetUp(Clock::time_point deadline, int stop) override;
  const CallerFacts& facts() const override { return facts_; }
  int fd() const override { return socket_.get(); }
  bool WantsToSend() const override { return !outgoing_.empty(); }
  bool Pump(std::string& to_program, std::size_t room) override;
  std::size_t Room() const override;
  void Send(std::string_view bytes) override;
  void HangUp(Clock::time_point deadline, int status) override;
  std::string Fault() const override { return fault_; }

 private:
  bool Flush();
  // Waits for the caller until `until` and takes what came; false once they are gone or the
  // server stops.
  bool WaitAndPump(Clock::time_point until, int stop);

  platform::FileDescriptor socket_;
  pc::TelnetProtocol protocol_;
  CallerFacts facts_;
  std::string outgoing_;     // on its way to the caller, already in the protocol's form
  std::string early_input_;  // typed while the negotiation went on
  std::size_t replies_ = 0;  // how much of outgoing_ is the protocol's replies
  std::string fault_;
  bool gone_ = false;
  bool find_charset_;
};

}  // namespace line::serve
