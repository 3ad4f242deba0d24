// Fido mailers calling the board's telnet or raw port. A mailer talks first: a binkp
// originator opens with a command frame (M_NUL or M_ADR), an EMSI one with "**EMSI_"; a person
// waits to be greeted. So before the server says anything it listens a moment, looking at the
// first bytes without taking them; a mailer's connection goes as it is to the mailer program
// (binkd -i, say) on its standard input and output, and takes no line.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace line::serve {

// How long the server listens before a caller who said nothing is greeted as a person.
inline constexpr std::chrono::milliseconds kMailerListenTime{1000};

enum class FirstBytes { kMailer, kPerson, kNotYet };
// What the first bytes of a connection say of the caller.
FirstBytes LookAtFirstBytes(std::string_view bytes);

struct MailerSettings {
  explicit MailerSettings(const platform::Clock& listen_clock) : clock(listen_clock) {}
  const platform::Clock& clock;  // the listening, the look again and the end are timed on it
  std::vector<std::string> command;      // the mailer and its arguments
  std::vector<std::string> environment;  // the server's
  std::function<void(std::string_view)> note;
};

// Listens on `socket` up to kMailerListenTime (or until `stop` is readable); when a mailer
// calls, runs the mailer with the connection until it ends or `stop` says the server stops,
// and gives true. False: the caller is someone else (their bytes still wait unread), or gone.
bool TakeMailerCall(int socket, int stop, const std::string& address, const char* door,
                    const MailerSettings& settings);

}  // namespace line::serve
