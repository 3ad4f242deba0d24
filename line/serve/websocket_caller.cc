/*
 * Answers a browser's HTTP request and, for the call path, goes on as a WebSocket. SetUp reads the
 * request head and either sends a plain answer and returns false with served_ set, or queues the
 * upgrade, after which Receive and Encode turn frames into bytes and back. served_ also keeps
 * HangUp from sending a close frame after a plain HTTP answer.
 */
#include "line/serve/websocket_caller.h"

#include <charconv>

namespace line::serve {

WebSocketCaller::WebSocketCaller(const platform::Clock& clock, platform::FileDescriptor socket,
                                 std::string address, const std::string& page)
    : StreamCaller(clock, std::move(socket), std::move(address), "websocket"), page_(page) {
  // A browser's terminal shows UTF-8.
  facts_.charset = Charset::kUtf8;
}

void WebSocketCaller::Receive(std::string_view network, std::string& to_program) {
  std::string reply;
  input_.Receive(network, to_program, reply);
  QueueReply(reply);
  TakeWindow(input_.window());
  // Set last: QueueReply drops replies once gone_ is set, and the answer to a close frame would be
  // lost.
  if (input_.ended()) gone_ = true;
}

void WebSocketCaller::Encode(std::string_view bytes, std::string& network) {
  network += WebSocketFrame(websocket::kBinary, bytes);
}

bool WebSocketCaller::SetUp(Instant deadline, int stop) {
  std::string head;
  std::optional<HttpRequest> request;
  std::size_t used = 0;
  std::string error;
  while (!(request = ReadHttpRequest(head, used, error))) {
    if (!error.empty() || clock_.Steady() >= deadline) return false;
    if (!WaitAndRead(deadline, stop, head, kLongestRequestHead)) {
      // A browser opens connections ahead that it may never use: no caller left there.
      served_ = gone_ && head.empty();
      // A full head also makes WaitAndRead return false; the loop then runs once more, so that
      // ReadHttpRequest can take the request or say why not.
      if (gone_ || head.size() < kLongestRequestHead) return false;
    }
  }
  if (request->path == "/" && request->method == "GET") {
    Queue(HttpAnswer(200, "OK", "text/html; charset=utf-8", page_));
    served_ = true;
    return false;
  }
  if (request->path != "/call") {
    Queue(HttpAnswer(404, "Not Found", "text/plain", "Not found: the board's page is at /\n"));
    served_ = true;
    return false;
  }
  std::optional<std::string> upgrade = WebSocketUpgrade(*request, error);
  if (!upgrade) {
    Queue(HttpAnswer(error.starts_with("a WebSocket version") ? 426 : 400, "Bad Request",
                     "text/plain", "The board's calls are WebSocket connections.\n"));
    served_ = true;
    return false;
  }
  // 0 stands for a size that is missing, out of range or not a whole number, such as "80x".
  auto size = [&request](const char* name) {
    auto found = request->query.find(name);
    int value = 0;
    if (found == request->query.end()) return 0;
    auto [end, failed] = std::from_chars(found->second.data(),
                                         found->second.data() + found->second.size(), value);
    bool whole = failed == std::errc() && end == found->second.data() + found->second.size();
    return whole && value > 0 && value < 10000 ? value : 0;
  };
  facts_.columns = size("columns");
  facts_.rows = size("rows");
  if (facts_.columns == 0 || facts_.rows == 0) facts_.columns = facts_.rows = 0;
  Queue(*upgrade);
  // Bytes past the head are frames already; they are read after the upgrade is queued, so that
  // replies to them follow it.
  Receive(std::string_view(head).substr(used), early_input_);
  return !gone_;
}

void WebSocketCaller::HangUp(Instant deadline, int status) {
  // 0x03E8 is 1000, the code of a normal close, high byte first.
  if (!served_ && !gone_) Queue(WebSocketFrame(websocket::kClose, std::string("\x03\xe8", 2)));
  StreamCaller::HangUp(deadline, status);
}

}  // namespace line::serve
