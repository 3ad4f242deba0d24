/*
 * Parses what an rlogin client sends, in two stages. ReadRloginHeader reads the whole opening
 * gathered so far and keeps nothing between calls. The bytes after `used` are for
 * RloginInput::Receive, which cuts window reports out of each read and remembers the last usable
 * size.
 */
#include "line/serve/rlogin_protocol.h"

#include <charconv>

namespace line::serve {

namespace {

// Longer than any name or terminal a client sends: beyond it the bytes are no opening.
constexpr std::size_t kLongestField = 64;
constexpr std::string_view kWindowMagic = "\xff\xff" "ss";
constexpr std::size_t kWindowReportSize = 12;  // the magic and four 16-bit numbers

// The casts stop a signed char from sign-extending; bytes 0x00 0x50 give 80. The caller makes sure
// that at + 1 is inside `bytes`.
int Word(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) << 8 | static_cast<std::uint8_t>(bytes[at + 1]);
}

// Printable ASCII only: what the program gets in its environment.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The blank is dropped too, and so are bytes above 127, whether char is signed or not.
    if (c > ' ' && c < 127) out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<RloginHeader> ReadRloginHeader(std::string_view network, std::size_t& used,
                                             std::string& error) {
  error.clear();
  used = 0;
  if (network.empty()) return std::nullopt;
  if (network[0] != '\0') {
    error = "the first byte is not the NUL an rlogin client opens with";
    return std::nullopt;
  }
  std::string_view fields[3];
  std::size_t at = 1;
  for (std::string_view& field : fields) {
    std::size_t end = network.find('\0', at);
    std::size_t have = (end == std::string_view::npos ? network.size() : end) - at;
    // Checked before the missing NUL below, so a field that never ends is refused at 65 bytes, not
    // awaited further.
    if (have > kLongestField) {
      error = "a name or terminal type longer than " + std::to_string(kLongestField) + " bytes";
      return std::nullopt;
    }
    if (end == std::string_view::npos) return std::nullopt;
    field = network.substr(at, end - at);
    at = end + 1;
  }
  RloginHeader header;
  header.client_user = Printable(fields[0]);
  header.server_user = Printable(fields[1]);
  std::string_view terminal = fields[2];
  std::size_t slash = terminal.find('/');
  header.terminal = Printable(terminal.substr(0, slash));
  if (slash != std::string_view::npos) {
    std::string_view digits = terminal.substr(slash + 1);
    long speed = 0;
    auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), speed);
    // The number must fill the rest: "38400" is taken, while "9600x" or "fast" leaves the speed 0.
    if (failed == std::errc() && end == digits.data() + digits.size() && speed > 0) {
      header.speed = speed;
    }
  }
  used = at;
  return header;
}

void RloginInput::Receive(std::string_view network, std::string& data) {
  std::size_t from = 0;
  for (std::size_t at = network.find(kWindowMagic); at != std::string_view::npos;
       at = network.find(kWindowMagic, at)) {
    // The cut-off report then goes out as data with the last append.
    if (network.size() - at < kWindowReportSize) break;
    data.append(network.substr(from, at - from));
    int rows = Word(network, at + 4), columns = Word(network, at + 6);
    // A report with a zero size is still removed, but the window before it stands.
    if (rows > 0 && columns > 0) window_ = pc::WindowSize{columns, rows};
    at += kWindowReportSize;
    from = at;
  }
  data.append(network.substr(from));
}

}  // namespace line::serve
