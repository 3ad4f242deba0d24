#include "line/serve/mailer_call.h"

#include <array>

#include "platform/child_process.h"
#include "platform/socket.h"

namespace line::serve {

namespace {

constexpr std::string_view kEmsiRequest = "**EMSI_";
// binkp's command frames: the high bit of the first byte, then the length in 15 bits; the
// command's number is the frame's first byte of data.
constexpr std::uint8_t kBinkpCommandFrame = 0x80;
constexpr std::uint8_t kBinkpNul = 0;
constexpr std::uint8_t kBinkpAddress = 1;
// Enough of the first bytes to tell.
constexpr std::size_t kLookedAt = 64;
// How soon the first bytes are looked at again when a wait woke for bytes already seen.
constexpr std::chrono::milliseconds kLookAgain{10};
// How long the mailer has to end once the server stops, before it is killed.
constexpr std::chrono::milliseconds kMailerPatience{2000};

}  // namespace

FirstBytes LookAtFirstBytes(std::string_view bytes) {
  if (bytes.empty()) return FirstBytes::kNotYet;
  auto byte = [&bytes](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  if ((byte(0) & kBinkpCommandFrame) != 0 && byte(0) != 0xFF) {  // 255 starts telnet's IAC
    if (bytes.size() < 3) return FirstBytes::kNotYet;
    std::size_t length = (byte(0) & 0x7Fu) << 8 | byte(1);
    bool command = length >= 1 && (byte(2) == kBinkpNul || byte(2) == kBinkpAddress);
    return command ? FirstBytes::kMailer : FirstBytes::kPerson;
  }
  // EMSI, often after a CR or two.
  std::size_t start = bytes.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return FirstBytes::kNotYet;
  std::string_view rest = bytes.substr(start);
  if (rest.size() < kEmsiRequest.size()) {
    return kEmsiRequest.starts_with(rest) ? FirstBytes::kNotYet : FirstBytes::kPerson;
  }
  return rest.starts_with(kEmsiRequest) ? FirstBytes::kMailer : FirstBytes::kPerson;
}

bool TakeMailerCall(int socket, int stop, const std::string& address, const char* door,
                    const MailerSettings& settings) {
  const platform::Clock& clock = settings.clock;
  const auto until = clock.Steady() + kMailerListenTime;
  std::array<char, kLookedAt> first;
  std::size_t seen = 0;
  for (FirstBytes said = FirstBytes::kNotYet; said != FirstBytes::kMailer;) {
    if (clock.Steady() >= until || said == FirstBytes::kPerson) return false;
    std::array<platform::Watch, 2> watches{platform::Watch{socket, true},
                                           platform::Watch{stop, true}};
    if (platform::WaitFor(watches, clock, until) || watches[1].readable) return false;
    if (!watches[0].readable) continue;
    std::size_t got = 0;
    if (platform::PeekSome(socket, first.data(), first.size(), got) || got == 0) return false;
    if (got == seen) {
      // Nothing new yet (a wait woke for a byte already seen): look again in a moment.
      std::array<platform::Watch, 1> rest{platform::Watch{stop, true}};
      platform::WaitFor(rest, clock, clock.Steady() + kLookAgain);
      continue;
    }
    seen = got;
    said = LookAtFirstBytes(std::string_view(first.data(), got));
  }

  platform::ProgramStart program;
  program.arguments = settings.command;
  program.environment = settings.environment;
  program.environment.push_back("KOVA_CALLER_ADDRESS=" + address);
  program.environment.push_back(std::string("KOVA_CALLER_PROTOCOL=") + door);
  program.standard_io = socket;
  platform::ChildProcess mailer;
  if (std::error_code failed = platform::ChildProcess::Start(program, mailer)) {
    settings.note("mailer call from " + address + ": " + settings.command[0] +
                  " did not start: " + failed.message());
    return true;
  }
  std::array<platform::Watch, 2> watches{platform::Watch{mailer.ended_fd(), true},
                                         platform::Watch{stop, true}};
  while (!watches[0].readable && !watches[1].readable) {
    if (platform::WaitFor(watches, std::chrono::milliseconds(-1))) break;
  }
  platform::ProgramEnding ending = mailer.EndAndReap(clock, kMailerPatience);
  settings.note("mailer call from " + address + " (" + door + " port): " + settings.command[0] +
                " " + ending.Describe() + (watches[1].readable ? ", server stopped" : ""));
  return true;
}

}  // namespace line::serve
