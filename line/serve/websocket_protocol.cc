/*
 * Reads the head of an HTTP request, writes the answers to it, and speaks the server's half of the
 * WebSocket protocol. ReadHttpRequest keeps nothing between calls: it is given the whole of what
 * has come so far until it yields a request or an error, and WebSocketUpgrade then judges that
 * request. WebSocketInput does keep its place, so frames may arrive cut at any byte: it gathers a
 * header, unmasks the payload and calls MessageEnded at the end of each frame. Once ended_ is set,
 * by a fault or a close frame, it reads nothing more.
 */
#include "line/serve/websocket_protocol.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <charconv>

#include "toolkit/text.h"

namespace line::serve {

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The page's own messages are short; anything longer is no message of ours.
constexpr std::size_t kLongestTextMessage = 256;
// The longest length that fits the header's second byte, where 126 and 127 announce a longer
// length field.
constexpr std::size_t kLongestControlPayload = 125;
constexpr std::uint16_t kNormalClosure = 1000;
constexpr std::uint16_t kProtocolError = 1002;
constexpr std::uint16_t kTooBig = 1009;

std::string Trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

// Looks for a whole item of a comma-separated list, whatever its case: "keep-alive, Upgrade" has
// the word "upgrade". `word` must be given in lower case, as only the list is lowered.
bool HasWord(const std::string& list, std::string_view word) {
  std::string lower = toolkit::LowerCase(list);
  for (std::size_t at = 0; at <= lower.size();) {
    std::size_t comma = lower.find(',', at);
    if (comma == std::string::npos) comma = lower.size();
    if (Trim(std::string_view(lower).substr(at, comma - at)) == word) return true;
    at = comma + 1;
  }
  return false;
}

// The high byte goes first: 1002 becomes 0x03 0xEA.
std::string CloseBody(std::uint16_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

// from_chars stops at the first character that is no digit, so the end is compared as well: "80x"
// is refused, not read as 80.
std::optional<int> Size(std::string_view text) {
  int value = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc() || end != text.data() + text.size() || value <= 0 || value > 9999) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// Nothing returned and an empty `error` means the head is not complete yet and more bytes may
// finish it; with `error` set, waiting is no use. `used` stays 0 unless a request is returned.
std::optional<HttpRequest> ReadHttpRequest(std::string_view network, std::size_t& used,
                                           std::string& error) {
  error.clear();
  used = 0;
  std::size_t end = network.find("\r\n\r\n");
  // The four bytes of the blank line count towards the limit. While the head is incomplete, its
  // first byte must be a capital letter, as in GET, so a client that speaks something else is
  // refused at once and not at the deadline.
  if (end == std::string_view::npos || end + 4 > kLongestRequestHead) {
    if (network.size() >= kLongestRequestHead) {
      error = "a request head longer than " + std::to_string(kLongestRequestHead) + " bytes";
    } else if (!network.empty() && (network[0] < 'A' || network[0] > 'Z')) {
      error = "no HTTP request";
    }
    return std::nullopt;
  }
  // Keeps the CR LF of the last header line but not the blank line. So each line in `head` ends in
  // CR LF, and the search for `next` in the header loop cannot fail.
  std::string_view head = network.substr(0, end + 2);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // The target is what lies between the first and the last space; a line with a single space has
  // both at one place and is refused.
  std::size_t first = request_line.find(' '), second = request_line.rfind(' ');
  if (first == std::string_view::npos || second == first ||
      !request_line.substr(second + 1).starts_with("HTTP/1.")) {
    error = "no HTTP request line";
    return std::nullopt;
  }
  HttpRequest request;
  request.method = std::string(request_line.substr(0, first));
  std::string_view target = request_line.substr(first + 1, second - first - 1);
  std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    // "columns=80&rows=24" gives two entries. A piece without '=' is passed over, the last of two
    // equal names wins, and values stay as sent, with no percent-decoding.
    while (!query.empty()) {
      std::size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos) {
        request.query[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
      }
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
  }
  for (std::size_t at = line_end + 2; at < head.size();) {
    std::size_t next = head.find("\r\n", at);
    std::string_view line = head.substr(at, next - at);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      error = "a header line without a name";
      return std::nullopt;
    }
    // Header names have no case in HTTP; they are stored in lower case, which is how
    // WebSocketUpgrade looks them up. A repeated header replaces the earlier one.
    request.headers[toolkit::LowerCase(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    at = next + 2;
  }
  used = end + 4;
  return request;
}

std::optional<std::string> WebSocketUpgrade(const HttpRequest& request, std::string& error) {
  auto header = [&request](const char* name) {
    auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
  };
  const std::string key = header("sec-websocket-key");
  // 24 characters is the base64 length of the 16 bytes a client's key stands for; only the length
  // is checked.
  if (request.method != "GET" || !HasWord(header("upgrade"), "websocket") ||
      !HasWord(header("connection"), "upgrade") || key.size() != 24) {
    error = "no WebSocket upgrade";
    return std::nullopt;
  }
  // WebSocketCaller::SetUp knows this case by the first words of the error and answers 426 for it,
  // so the two texts must change together.
  if (header("sec-websocket-version") != "13") {
    error = "a WebSocket version other than 13";
    return std::nullopt;
  }
  std::string hashed = key + std::string(kAcceptGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(), digest);
  // The 20 bytes of the digest make 4 * (22 / 3) = 28 characters of base64, and EVP_EncodeBlock
  // adds a zero byte, hence the one more.
  unsigned char accept[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         std::string(reinterpret_cast<const char*>(accept)) + "\r\n\r\n";
}

std::string HttpAnswer(int status, std::string_view reason, std::string_view content_type,
                       std::string_view body) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                       "\r\nContent-Type: " + std::string(content_type) +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (status == 426) answer += "Sec-WebSocket-Version: 13\r\n";
  return answer + "\r\n" + std::string(body);
}

// 0x80 marks the frame as the last of its message, so each message goes out in one piece. The
// length takes the shortest form that holds it: a payload of 300 bytes gets 126, then 0x01 0x2C.
// The mask bit stays clear, as a server's frames are not masked.
std::string WebSocketFrame(std::uint8_t opcode, std::string_view payload) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
  std::uint64_t size = payload.size();
  if (size < 126) {
    frame.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size & 0xff));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((size >> shift) & 0xff));
    }
  }
  return frame.append(payload);
}

// Only the first fault is kept and answered. The close code is picked by the first words of `why`,
// so the text given for an overlong message has to go on beginning this way.
void WebSocketInput::Fail(std::string why, std::string& reply) {
  if (ended_) return;
  reply += WebSocketFrame(websocket::kClose,
                          CloseBody(why.starts_with("a message longer") ? kTooBig : kProtocolError));
  fault_ = std::move(why);
  ended_ = true;
}

// Runs at the end of each frame, not just of each message, which is why the text branch asks for
// final_. The comparisons with kClose tell data frames from control frames, whose opcodes are the
// higher ones.
void WebSocketInput::MessageEnded(std::string& reply) {
  if (opcode_ == websocket::kPing) {
    reply += WebSocketFrame(websocket::kPong, message_);
  } else if (opcode_ == websocket::kClose) {
    // The client's code goes back as the answer; the call ends.
    reply += WebSocketFrame(websocket::kClose,
                            message_.size() >= 2 ? message_.substr(0, 2) : CloseBody(kNormalClosure));
    ended_ = true;
  } else if (opcode_ < websocket::kClose && final_ && message_opcode_ == websocket::kText) {
    // "resize COLUMNS ROWS"; any other message of the page is passed over.
    std::string_view text = message_;
    // "resize 80 25" leaves "80 25" and sets the window to 80 by 25. If either number is missing
    // or out of range, the last window stays.
    if (text.starts_with("resize ")) {
      text.remove_prefix(7);
      std::size_t space = text.find(' ');
      std::optional<int> columns = Size(text.substr(0, space));
      std::optional<int> rows =
          space == std::string_view::npos ? std::nullopt : Size(text.substr(space + 1));
      if (columns && rows) window_ = pc::WindowSize{*columns, *rows};
    }
  }
  if (opcode_ >= websocket::kClose || final_) message_.clear();
  // 0 means no data message is open. Control frames leave it alone, since they may come between
  // the pieces of a message.
  if (opcode_ < websocket::kClose && final_) message_opcode_ = 0;
}

void WebSocketInput::Receive(std::string_view network, std::string& data, std::string& reply) {
  for (std::size_t i = 0; i < network.size() && !ended_;) {
    if (part_ == Part::kHeader) {
      header_.push_back(network[i++]);
      auto byte = [this](std::size_t at) { return static_cast<std::uint8_t>(header_[at]); };
      if (header_.size() < 2) continue;
      std::size_t length_bytes = (byte(1) & 0x7F) == 126 ? 2 : (byte(1) & 0x7F) == 127 ? 8 : 0;
      // These bits are judged as soon as the two bytes are there, without waiting for the length
      // and the mask.
      if (header_.size() == 2) {
        if ((byte(0) & 0x70) != 0) return Fail("a frame with reserved bits set", reply);
        if ((byte(1) & 0x80) == 0) return Fail("an unmasked frame from the client", reply);
      }
      // A client's header is 6, 8 or 14 bytes long: two, the longer length if there is one, and
      // four of mask.
      if (header_.size() < 2 + length_bytes + 4) continue;
      final_ = (byte(0) & 0x80) != 0;
      opcode_ = byte(0) & 0x0F;
      std::uint64_t length = byte(1) & 0x7F;
      if (length_bytes > 0) {
        length = 0;
        for (std::size_t k = 0; k < length_bytes; ++k) length = length << 8 | byte(2 + k);
      }
      for (std::size_t k = 0; k < 4; ++k) mask_[k] = byte(2 + length_bytes + k);
      // `byte` reads from header_, so the length and the mask must be taken out before this.
      header_.clear();
      const bool control = opcode_ >= websocket::kClose;
      if (control) {
        if (opcode_ > websocket::kPong) return Fail("an unknown control frame", reply);
        if (!final_ || length > kLongestControlPayload) {
          return Fail("a control frame in pieces or too long", reply);
        }
        message_.clear();
      } else if (opcode_ == websocket::kContinuation) {
        if (message_opcode_ == 0) return Fail("a continuation of no message", reply);
      } else if (opcode_ == websocket::kText || opcode_ == websocket::kBinary) {
        if (message_opcode_ != 0) return Fail("a new message inside another", reply);
        message_opcode_ = opcode_;
        message_.clear();
      } else {
        return Fail("an unknown data frame", reply);
      }
      // Judged on the length the header announces, before any payload is stored. Binary messages
      // need no such limit, as they go straight to `data` and are not held here.
      if (!control && message_opcode_ == websocket::kText &&
          message_.size() + length > kLongestTextMessage) {
        return Fail("a message longer than the page sends", reply);
      }
      left_ = length;
      masked_ = 0;
      part_ = Part::kPayload;
      // An empty payload must be finished here: the loop runs only while bytes are left, so an
      // empty ping at the end of a read would otherwise go unanswered until more came.
      if (left_ == 0) {
        part_ = Part::kHeader;
        MessageEnded(reply);
      }
      continue;
    }
    // The smaller is taken in 64 bits, before the cast, so a huge announced length is not cut
    // short where size_t is narrower.
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, network.size() - i));
    const bool binary = opcode_ < websocket::kClose && message_opcode_ == websocket::kBinary;
    std::string& into = binary ? data : message_;
    // masked_ runs on across calls: a payload cut after 5 bytes goes on with mask_[1], as 5 % 4 is
    // 1.
    for (std::size_t k = 0; k < take; ++k) {
      into.push_back(static_cast<char>(static_cast<std::uint8_t>(network[i + k]) ^
                                       mask_[masked_++ % 4]));
    }
    i += take;
    left_ -= take;
    if (left_ == 0) {
      part_ = Part::kHeader;
      MessageEnded(reply);
    }
  }
}

}  // namespace line::serve
