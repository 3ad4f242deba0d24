// The server's side of the WebSocket protocol (RFC 6455) as bytes in and out, for callers in
// a browser: the HTTP request that opens a connection, the answer that upgrades it, and the
// frames after it. The caller's keys come in binary frames (masked, as every client frame
// is); the page's own messages in text frames, "resize COLUMNS ROWS" when the window changes;
// the program's bytes go out in binary frames. Pings are answered, a close frame ends the
// call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pc/telnet_protocol.h"

namespace line::serve {

struct HttpRequest {
  std::string method, path;
  std::map<std::string, std::string> query;    // ?columns=80&rows=25
  std::map<std::string, std::string> headers;  // names in lower case
};

// The longest request head a caller may send.
inline constexpr std::size_t kLongestRequestHead = 8192;

// Reads a request head (up to the empty line) from the start of `network`: the request and how
// many bytes it took, nothing while more is to come; `error` says what is wrong when the bytes
// are no request.
std::optional<HttpRequest> ReadHttpRequest(std::string_view network, std::size_t& used,
                                           std::string& error);

// The answer that takes the WebSocket upgrade of `request`, or nothing (and `error`) when the
// request is no WebSocket upgrade this server speaks.
std::optional<std::string> WebSocketUpgrade(const HttpRequest& request, std::string& error);

// An HTTP answer that ends the connection.
std::string HttpAnswer(int status, std::string_view reason, std::string_view content_type,
                       std::string_view body);

namespace websocket {
inline constexpr std::uint8_t kContinuation = 0x0;
inline constexpr std::uint8_t kText = 0x1;
inline constexpr std::uint8_t kBinary = 0x2;
inline constexpr std::uint8_t kClose = 0x8;
inline constexpr std::uint8_t kPing = 0x9;
inline constexpr std::uint8_t kPong = 0xA;
// The most a frame's header adds to its payload (from the server: no mask).
inline constexpr std::size_t kLongestServerHeader = 10;
}  // namespace websocket

// A frame from the server.
std::string WebSocketFrame(std::uint8_t opcode, std::string_view payload);

// The client's frames, read as they come in pieces.
class WebSocketInput {
 public:
  // Appends the caller's data (binary frames) to `data` and what the protocol owes the client
  // (pongs, the closing answer) to `reply`. Once ended() nothing more is read.
  void Receive(std::string_view network, std::string& data, std::string& reply);
  // The client closed, or broke the protocol (`fault` says how).
  bool ended() const { return ended_; }
  const std::string& fault() const { return fault_; }
  // The window size the page reported last.
  std::optional<pc::WindowSize> window() const { return window_; }

 private:
  enum class Part { kHeader, kPayload };
  void Fail(std::string why, std::string& reply);
  void MessageEnded(std::string& reply);

  Part part_ = Part::kHeader;
  std::string header_;  // the frame header read so far
  std::uint8_t opcode_ = 0;
  bool final_ = false;
  std::uint64_t left_ = 0;  // payload bytes still to come
  std::uint8_t mask_[4] = {};
  std::uint64_t masked_ = 0;  // payload bytes unmasked so far
  std::uint8_t message_opcode_ = 0;  // of the message that continuation frames continue
  std::string message_;              // a text or control message being read
  bool ended_ = false;
  std::string fault_;
  std::optional<pc::WindowSize> window_;
};

}  // namespace line::serve
