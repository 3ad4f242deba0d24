// A caller on a TCP connection whose protocol is small enough to be a filter on the bytes
// (rlogin, a raw link, WebSocket frames): the connection, what waits to go to the caller, the
// reading ahead while the call is set up, and the hang-up. Each protocol says how it reads the
// network's bytes and how the program's go out.
#pragma once

#include "line/serve/caller_connection.h"
#include "platform/file_descriptor.h"

namespace line::serve {

class StreamCaller : public CallerConnection {
 public:
  StreamCaller(platform::FileDescriptor socket, std::string address, std::string protocol);

  const CallerFacts& facts() const override { return facts_; }
  int fd() const override { return socket_.get(); }
  bool WantsToSend() const override { return !outgoing_.empty(); }
  bool Pump(std::string& to_program, std::size_t room) override;
  std::size_t Room() const override;
  void Send(std::string_view bytes) override;
  void HangUp(Clock::time_point deadline, int status) override;

 protected:
  // The caller's data in bytes from the network, appended to `to_program`: never more bytes
  // than came. By default the bytes as they are.
  virtual void Receive(std::string_view network, std::string& to_program) {
    to_program.append(network);
  }
  // The program's bytes as they go on the network. By default as they are.
  virtual void Encode(std::string_view bytes, std::string& network) { network.append(bytes); }
  // The most bytes Encode adds to one piece of the program's, whatever its length.
  virtual std::size_t FramingBytes() const { return 0; }

  // For the set-up: waits for the network until `until` (or until `stop` is readable) and
  // appends what came, as it is, to `network`. False once the caller is gone, the server stops
  // or `network` holds `most` bytes.
  bool WaitAndRead(Clock::time_point until, int stop, std::string& network, std::size_t most);
  // Bytes for the network as they are (the protocol's own answers).
  void Queue(std::string_view network);
  bool Flush();

  platform::FileDescriptor socket_;
  CallerFacts facts_;
  std::string early_input_;  // the caller's data that came during the set-up
  bool gone_ = false;

 private:
  std::string outgoing_;
};

}  // namespace line::serve
