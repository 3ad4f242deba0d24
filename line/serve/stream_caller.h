// A caller on a TCP connection whose protocol is a filter on the bytes (telnet, rlogin, a raw
// link, WebSocket frames): the connection, what waits to go to the caller, the protocol's
// replies under their bound, the reading ahead while the call is set up, and the hang-up.
// Each protocol says how it reads the network's bytes and how the program's go out.
#pragma once

#include "line/serve/caller_connection.h"
#include "platform/clock.h"
#include "platform/file_descriptor.h"

namespace line::serve {

class StreamCaller : public CallerConnection {
 public:
  // Every deadline is read from `clock`, which outlives the caller.
  StreamCaller(const platform::Clock& clock, platform::FileDescriptor socket, std::string address,
               std::string protocol);

  const CallerFacts& facts() const override { return facts_; }
  int fd() const override { return socket_.get(); }
  bool WantsToSend() const override { return !outgoing_.empty(); }
  bool Pump(std::string& to_program, std::size_t room) override;
  std::size_t Room() const override;
  void Send(std::string_view bytes) override;
  void HangUp(Instant deadline, int status) override;
  std::string Fault() const override { return fault_; }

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
  bool WaitAndRead(Instant until, int stop, std::string& network, std::size_t most);
  // For the set-up: waits as WaitAndRead, and what came goes through Receive to early_input_.
  bool WaitAndReceive(Instant until, int stop);
  // Bytes for the network as they are (the protocol's own answers to the server's side).
  void Queue(std::string_view network);
  // The protocol's replies to what the caller sent. A caller that keeps asking while it reads
  // none of them is cut off once more than the bound of them waits.
  void QueueReply(std::string_view reply);
  bool Flush();
  // The window size the caller's side reported, if it did: it may report one at any time, as
  // the caller resizes the window.
  template <typename Size>
  void TakeWindow(const std::optional<Size>& size) {
    if (!size) return;
    facts_.columns = size->columns;
    facts_.rows = size->rows;
  }

  const platform::Clock& clock_;
  platform::FileDescriptor socket_;
  CallerFacts facts_;
  std::string early_input_;  // the caller's data that came during the set-up
  bool gone_ = false;

 private:
  std::string outgoing_;     // on its way to the caller, already in the protocol's form
  std::size_t replies_ = 0;  // how much of outgoing_ is replies to the caller
  std::string fault_;
};

}  // namespace line::serve
