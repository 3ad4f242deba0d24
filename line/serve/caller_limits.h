// What one address may do: so many connections at once and so many new ones a minute, and
// a ceiling on all connections together, so that one client opening many connections cannot
// take the board from everyone else.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace line::serve {

enum class Admission { kAdmitted, kTooManyAtOnce, kTooManyThisMinute, kServerFull };

// The line a refused telnet caller reads before the connection closes.
const char* RefusalText(Admission admission);

class CallerLimits {
 public:
  using Clock = std::chrono::steady_clock;
  CallerLimits(int per_address, int per_address_minute, int all_at_once);

  // Counts the connection in when it is admitted; every admitted one is let go with Leave.
  Admission Admit(const std::string& address, Clock::time_point now);
  void Leave(const std::string& address);
  int connected() const;

 private:
  struct PerAddress {
    int connected = 0;
    std::deque<Clock::time_point> recent;  // admissions in the last minute
  };
  void Forget(Clock::time_point now);

  mutable std::mutex mutex_;
  int per_address_, per_address_minute_, all_at_once_;
  int connected_ = 0;
  std::map<std::string, PerAddress> addresses_;
};

}  // namespace line::serve
