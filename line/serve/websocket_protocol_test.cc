/*
 * Feeds literal bytes to the HTTP head reader, the upgrade answer and the frame code, with no
 * socket in between. A helper masks frames as a client does, because the reader ends the call on
 * an unmasked one. Expected replies are built with WebSocketFrame, whose own layout the last test
 * checks against bytes written out by hand, so an error in that function shows there. Each row of
 * the frame table gets a new reader, and its results are compared after the last piece went in.
 */
#include "line/serve/websocket_protocol.h"

#include <gtest/gtest.h>

namespace line::serve {
namespace {

using namespace std::string_literals;

// A frame as a browser sends it: masked with `mask`.
std::string ClientFrame(std::uint8_t first, std::string_view payload,
                        std::string mask = "\x12\x34\x56\x78") {
  std::string frame(1, static_cast<char>(first));
  // A payload of up to 125 bytes has its length in the second byte; the value 126 there says that
  // two length bytes follow, high byte first. 300 becomes 0x01 0x2c. Payloads past 65535 bytes
  // would lose their upper bits here.
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xff));
  }
  frame += mask;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The mask repeats every four bytes and starts anew with each frame, so the reader has to
    // count from the frame's first payload byte even when a read ends inside it.
    frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  }
  return frame;
}

TEST(WebSocketProtocolTest, TheRequestAndTheUpgrade) {
  const std::string upgrade =
      "GET /call?columns=100&rows=30 HTTP/1.1\r\nHost: board\r\nUpgrade: websocket\r\n"
      "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\nrest";
  std::size_t used = 0;
  std::string error;
  std::optional<HttpRequest> request = ReadHttpRequest(upgrade, used, error);
  ASSERT_TRUE(request) << error;
  // The four bytes of "rest" come after the empty line. They must not count as used, since a
  // client's first frames could stand there.
  EXPECT_EQ(used, upgrade.size() - 4);
  EXPECT_EQ(request->path, "/call");
  EXPECT_EQ(request->query.at("columns"), "100");
  EXPECT_EQ(request->headers.at("sec-websocket-version"), "13");
  // The example of RFC 6455's section 1.3.
  EXPECT_EQ(WebSocketUpgrade(*request, error),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");

  struct Case {
    std::string network;
    bool read;
    std::string error;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n", false, ""},  // more to come
      {"GET / HTTP/1.1\r\n\r\n", true, ""},
      {"\x16\x03\x01\x02", false, "no HTTP request"},  // TLS where HTTP was wanted
      {"GET /\r\n\r\n", false, "no HTTP request line"},
      {"GET / HTTP/1.1\r\n: x\r\n\r\n", false, "a header line without a name"},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'y'), false, "a request head longer"},
  };
  for (const Case& c : cases) {
    std::optional<HttpRequest> got = ReadHttpRequest(c.network, used, error);
    EXPECT_EQ(got.has_value(), c.read) << c.network.substr(0, 30);
    // Finding the expected text at position 0 makes this a test of the beginning only. An empty
    // expectation matches any error, which is why the next line also compares emptiness.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.network.substr(0, 30) << ": " << error;
    EXPECT_EQ(error.empty(), c.error.empty()) << error;
  }
  HttpRequest plain = *ReadHttpRequest("GET /call HTTP/1.1\r\n\r\n", used, error);
  // The head is complete and well formed, so the refusal comes from the upgrade step and not from
  // the reader.
  EXPECT_FALSE(WebSocketUpgrade(plain, error));
  EXPECT_EQ(error, "no WebSocket upgrade");
}

TEST(WebSocketProtocolTest, FramesFromTheBrowser) {
  // A close frame carries its status as two bytes, high byte first: 0x03e8 is 1000, a normal end,
  // and 0x03ea is 1002, a protocol error.
  const std::string close_normal = WebSocketFrame(websocket::kClose, "\x03\xe8"s);
  const std::string close_error = WebSocketFrame(websocket::kClose, "\x03\xea"s);
  std::string long_keys(300, 'k');
  // The first byte of a frame joins the final bit 0x80 to the opcode: 0x82 is a whole binary
  // message, 0x02 opens one in pieces and 0x80 ends it. 0xC2 adds the reserved bit 0x40.
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::string data, reply;
    bool ended;
    std::optional<pc::WindowSize> window;
  } cases[] = {
      {"binary keys", {ClientFrame(0x82, "ab\xff\x00"s)}, "ab\xff\x00"s, "", false, std::nullopt},
      {"cut anywhere", {ClientFrame(0x82, "hello").substr(0, 3), ClientFrame(0x82, "hello").substr(3)},
       "hello", "", false, std::nullopt},
      {"a longer frame", {ClientFrame(0x82, long_keys)}, long_keys, "", false, std::nullopt},
      {"in pieces", {ClientFrame(0x02, "ab") + ClientFrame(0x80, "cd")}, "abcd", "", false,
       std::nullopt},
      {"a resize", {ClientFrame(0x81, "resize 132 43")}, "", "", false, pc::WindowSize{132, 43}},
      {"no size", {ClientFrame(0x81, "resize 0 43") + ClientFrame(0x81, "hello")}, "", "", false,
       std::nullopt},
      {"a ping between the pieces",
       {ClientFrame(0x02, "a") + ClientFrame(0x89, "p1") + ClientFrame(0x80, "b")}, "ab",
       WebSocketFrame(websocket::kPong, "p1"), false, std::nullopt},
      {"the close", {ClientFrame(0x88, "\x03\xe8"s) + ClientFrame(0x82, "late")}, "",
       close_normal, true, std::nullopt},
      {"unmasked", {"\x82\x01x"s}, "", close_error, true, std::nullopt},
      {"reserved bits", {ClientFrame(0xC2, "x")}, "", close_error, true, std::nullopt},
      {"a continuation of nothing", {ClientFrame(0x80, "x")}, "", close_error, true, std::nullopt},
      {"a message in a message", {ClientFrame(0x02, "a") + ClientFrame(0x82, "b")}, "a",
       close_error, true, std::nullopt},
      {"a long ping", {ClientFrame(0x89, std::string(126, 'p'))}, "", close_error, true,
       std::nullopt},
      {"a long text", {ClientFrame(0x81, std::string(300, 't'))}, "",
       WebSocketFrame(websocket::kClose, "\x03\xf1"s), true, std::nullopt},
      {"an unknown opcode", {ClientFrame(0x83, "x")}, "", close_error, true, std::nullopt},
  };
  for (const Case& c : cases) {
    WebSocketInput input;
    std::string data, reply;
    // Both strings collect over all reads, so a frame cut in two must give its bytes once, and
    // bytes taken before a fault stay in the data.
    for (const std::string& read : c.reads) input.Receive(read, data, reply);
    EXPECT_EQ(data, c.data) << c.what;
    EXPECT_EQ(reply, c.reply) << c.what;
    EXPECT_EQ(input.ended(), c.ended) << c.what;
    EXPECT_EQ(input.window(), c.window) << c.what;
  }
}

TEST(WebSocketProtocolTest, FramesToTheBrowser) {
  EXPECT_EQ(WebSocketFrame(websocket::kBinary, "hi"), "\x82\x02hi");
  std::string middle(200, 'm'), large(70000, 'l');
  // 200 is 0xc8, so 0x7e (126) and two length bytes lead. The literal needs its s suffix, as the
  // zero byte would otherwise end it.
  EXPECT_EQ(WebSocketFrame(websocket::kBinary, middle).substr(0, 4), "\x82\x7e\x00\xc8"s);
  // 70000 is 0x11170, too much for two bytes, so 0x7f (127) and eight length bytes lead.
  EXPECT_EQ(WebSocketFrame(websocket::kBinary, large).substr(0, 10),
            "\x82\x7f\x00\x00\x00\x00\x00\x01\x11\x70"s);
  EXPECT_EQ(WebSocketFrame(websocket::kBinary, large).size(),
            large.size() + websocket::kLongestServerHeader);
}

}  // namespace
}  // namespace line::serve
