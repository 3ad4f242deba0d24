// The server's side of rlogin (RFC 1282) as bytes in and out. The client opens with
// "\0client-user\0server-user\0terminal/speed\0" and the server answers one "\0"; after that
// the bytes go as they are, except that the client reports its window, once the server asks
// with the urgent byte 0x80, as FF FF 's' 's' and rows, columns, x and y pixels, each 16 bits
// big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/telnet_protocol.h"

namespace line::serve {

inline constexpr char kRloginAnswer = '\0';
inline constexpr std::uint8_t kRloginAskWindow = 0x80;  // sent as urgent data

struct RloginHeader {
  std::string client_user, server_user, terminal;
  long speed = 0;  // 0 when not given
};

// Reads the client's opening from the start of `network`. Gives the header and how many bytes
// it took (`used`), nothing while more is to come; `error` says what is wrong when the bytes
// can be no opening.
std::optional<RloginHeader> ReadRloginHeader(std::string_view network, std::size_t& used,
                                             std::string& error);

// The caller's bytes after the opening: window reports taken out, everything else as it came.
// A client writes each report whole, so only a report within one read counts: the caller's
// bytes are never held back waiting to see whether they begin one.
class RloginInput {
 public:
  void Receive(std::string_view network, std::string& data);
  // The last window the client reported, if any.
  std::optional<pc::WindowSize> window() const { return window_; }

 private:
  std::optional<pc::WindowSize> window_;
};

}  // namespace line::serve
