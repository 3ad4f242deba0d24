// A caller in a browser: "GET /" answers the page with the terminal, "GET /call" takes the
// WebSocket upgrade and is a call like any other; anything else is answered and closed.
#pragma once

#include "line/serve/stream_caller.h"
#include "line/serve/websocket_protocol.h"

namespace line::serve {

class WebSocketCaller : public StreamCaller {
 public:
  // `page` is the terminal page (see caller_page.h); it outlives the caller.
  WebSocketCaller(const platform::Clock& clock, platform::FileDescriptor socket, std::string address,
                  const std::string& page);
  bool SetUp(Instant deadline, int stop) override;
  bool Served() const override { return served_; }
  void HangUp(Instant deadline, int status) override;

 protected:
  void Receive(std::string_view network, std::string& to_program) override;
  void Encode(std::string_view bytes, std::string& network) override;
  std::size_t FramingBytes() const override { return websocket::kLongestServerHeader; }

 private:
  const std::string& page_;
  WebSocketInput input_;
  bool served_ = false;
};

}  // namespace line::serve
