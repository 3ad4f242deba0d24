// What one address may do: so many connections at once and so many new ones a minute, and
// a ceiling on all connections together, so that one client opening many connections cannot
// take the board from everyone else. Callers still signing in (an SSH caller before its shell,
// a telnet caller while the options are negotiated) have a smaller ceiling of their own, so that
// connections that never sign in cannot fill the board; a caller from an address that has no
// connection yet is let in past it while a line is free.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace line::serve {

enum class Admission {
  kAdmitted,
  kTooManyAtOnce,
  kTooManyThisMinute,
  kTooManySigningIn,
  kServerFull
};

// The line a refused telnet caller reads before the connection closes.
const char* RefusalText(Admission admission);

// Callers signing in at once, in the way of sshd's MaxStartups "start:rate:full": from
// kSigningInStart on a new caller is refused by chance, kSigningInRefusedPercent of them at
// first and more as the number grows, every one at kSigningInFull. An attacker's silent
// connections then meet refusals early, while the first connection of a new address still gets
// in.
inline constexpr int kSigningInStart = 10;
inline constexpr int kSigningInRefusedPercent = 30;
inline constexpr int kSigningInFull = 60;

class CallerLimits {
 public:
  using Clock = platform::Clock;
  CallerLimits(int per_address, int per_address_minute, int all_at_once);

  // What the server knows as a caller comes: whether a line is free, and a number drawn at
  // random from 0 to 99 for the early refusals.
  struct Moment {
    Clock::Instant now;
    bool line_free = true;
    int chance = 99;
  };
  // Counts the connection in, as signing in, when it is admitted; every admitted one is let go
  // with Leave.
  Admission Admit(const std::string& address, const Moment& moment);
  // The caller has signed in and is on a line (or hears that none is free).
  void SignedIn(const std::string& address);
  // `signed_in`: whether SignedIn was called for this connection.
  void Leave(const std::string& address, bool signed_in);
  int connected() const;
  int signing_in() const;

 private:
  struct PerAddress {
    int connected = 0;
    int signing_in = 0;
    std::deque<Clock::Instant> recent;  // admissions in the last minute
  };
  void Forget(Clock::Instant now);
  // The percentage of new callers refused with this many signing in.
  int RefusedPercent() const;

  mutable std::mutex mutex_;
  int per_address_, per_address_minute_, all_at_once_;
  int connected_ = 0;
  int signing_in_ = 0;
  std::map<std::string, PerAddress> addresses_;
};

}  // namespace line::serve
