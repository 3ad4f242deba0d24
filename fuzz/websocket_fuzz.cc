// A browser caller's bytes, as any client might send them: the request head is read or
// refused within its bytes, and the frames after it, whole or cut in two, give the same data
// and answers, never more data than came, and nothing once the connection has ended.
#include <cstdlib>

#include "fuzz/fuzz_board.h"
#include "line/serve/websocket_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view bytes = fuzzing::AsText(data + 1, size - 1);
  std::size_t used = 0;
  std::string error;
  std::optional<line::serve::HttpRequest> request = line::serve::ReadHttpRequest(bytes, used, error);
  if (request && (used > bytes.size() || !error.empty())) std::abort();
  if (request) line::serve::WebSocketUpgrade(*request, error);
  // Frames: from where the head ended, or from the start when there was none.
  std::string_view frames = bytes.substr(used);
  std::size_t cut = frames.empty() ? 0 : data[0] % (frames.size() + 1);
  line::serve::WebSocketInput whole, in_two;
  std::string whole_data, whole_reply, two_data, two_reply;
  whole.Receive(frames, whole_data, whole_reply);
  in_two.Receive(frames.substr(0, cut), two_data, two_reply);
  in_two.Receive(frames.substr(cut), two_data, two_reply);
  if (whole_data != two_data || whole_reply != two_reply || whole.ended() != in_two.ended() ||
      whole.window() != in_two.window()) {
    std::abort();
  }
  if (whole_data.size() > frames.size()) std::abort();
  if (whole.ended()) {
    std::string more_data, more_reply;
    whole.Receive(frames, more_data, more_reply);
    if (!more_data.empty() || !more_reply.empty()) std::abort();
  }
  return 0;
}
