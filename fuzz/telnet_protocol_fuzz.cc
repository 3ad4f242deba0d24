// The telnet protocol on any bytes a client sends: the first byte picks where the bytes are cut
// in two and whether the terminal type and the locale and charset are asked. Whole and cut in two they give the same data
// and answers; the answers are whole commands; and a client that acknowledges every answer is
// done within a few rounds, so negotiation never loops.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"
#include "pc/telnet_protocol.h"

namespace {

using pc::TelnetProtocol;
namespace telnet = pc::telnet;

struct Heard {
  std::string data, reply;
};

Heard FeedInTwo(TelnetProtocol& protocol, std::string_view bytes, std::size_t cut) {
  Heard heard;
  protocol.Receive(bytes.substr(0, cut), heard.data, heard.reply);
  protocol.Receive(bytes.substr(cut), heard.data, heard.reply);
  return heard;
}

// Acknowledges each command of an answer (DO with WILL, DONT with WONT, ...).
std::string Acknowledge(std::string_view reply) {
  std::string out;
  for (std::size_t i = 0; i + 2 < reply.size(); ++i) {
    if (static_cast<std::uint8_t>(reply[i]) != telnet::kIac) continue;
    auto verb = static_cast<std::uint8_t>(reply[i + 1]);
    if (verb < telnet::kWill) continue;
    std::uint8_t answer = verb == telnet::kWill   ? telnet::kDo
                          : verb == telnet::kDo   ? telnet::kWill
                          : verb == telnet::kWont ? telnet::kDont
                                                  : telnet::kWont;
    out += {static_cast<char>(telnet::kIac), static_cast<char>(answer), reply[i + 2]};
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view bytes = fuzzing::AsText(data + 1, size - 1);
  TelnetProtocol::Options options{.ask_terminal_type = (data[0] & 0x80) != 0,
                                  .ask_charset = (data[0] & 0x40) != 0};
  std::size_t cut = bytes.empty() ? 0 : (data[0] & 0x3F) % (bytes.size() + 1);

  TelnetProtocol whole(options), in_two(options);
  std::string start = whole.Start();
  fuzzing::Require(start == in_two.Start());
  Heard all;
  whole.Receive(bytes, all.data, all.reply);
  Heard parts = FeedInTwo(in_two, bytes, cut);
  fuzzing::Require(all.data == parts.data && all.reply == parts.reply);
  fuzzing::Require(all.data.size() <= bytes.size());
  fuzzing::Require(whole.window_size() == in_two.window_size());
  fuzzing::Require(whole.terminal_type() == in_two.terminal_type());
  fuzzing::Require(whole.terminal_type().size() <= 64);
  fuzzing::Require(whole.charset() == in_two.charset() && whole.charset().size() <= 40);
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string value = whole.environment(name);
    fuzzing::Require(value == in_two.environment(name) && value.size() <= 64);
    for (char c : value) fuzzing::Require(c > 32 && c < 127);
  }

  std::string to_server = Acknowledge(start + all.reply);
  int rounds = 0;
  for (; !to_server.empty() && rounds < 8; ++rounds) {
    Heard heard;
    whole.Receive(to_server, heard.data, heard.reply);
    to_server = Acknowledge(heard.reply);
  }
  fuzzing::Require(rounds < 8);

  // What goes out reads back as it was sent: 255 doubled, nothing else added in binary mode.
  std::string sent = whole.Send(bytes);
  std::string read_back;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    read_back.push_back(sent[i]);
    if (static_cast<std::uint8_t>(sent[i]) == telnet::kIac) ++i;
  }
  if (whole.ServerDoes(telnet::kBinary)) fuzzing::Require(read_back == bytes);
  return 0;
}
