// The rlogin opening and the bytes after it, as any client might send them: the opening is
// read or refused, never beyond its bytes, with names and terminal fit for an environment; the
// data after it never grows, and without a window report in it passes as it came.
#include <cstdlib>

#include "fuzz/fuzz_board.h"
#include "line/serve/rlogin_protocol.h"

namespace {

void RequirePrintable(const std::string& text) {
  if (text.size() > 64) std::abort();
  for (char c : text) {
    if (c <= ' ' || c >= 127) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzzing::AsText(data, size);
  std::size_t used = 0;
  std::string error;
  std::optional<line::serve::RloginHeader> header =
      line::serve::ReadRloginHeader(bytes, used, error);
  if (header && !error.empty()) std::abort();
  if (header) {
    if (used == 0 || used > bytes.size()) std::abort();
    RequirePrintable(header->client_user);
    RequirePrintable(header->server_user);
    RequirePrintable(header->terminal);
    if (header->speed < 0) std::abort();
  }
  line::serve::RloginInput input;
  std::string passed;
  input.Receive(bytes.substr(used), passed);
  if (passed.size() > bytes.size() - used) std::abort();
  if (bytes.substr(used).find("\xff\xff" "ss") == std::string_view::npos &&
      passed != bytes.substr(used)) {
    std::abort();
  }
  if (auto window = input.window()) {
    if (window->columns <= 0 || window->rows <= 0) std::abort();
  }
  return 0;
}
