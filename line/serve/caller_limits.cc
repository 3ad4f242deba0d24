/*
 * Decides whether a new connection gets in and keeps the counts that decision rests on. Admit
 * counts a connection in as signing in, SignedIn takes it off that count, and Leave takes it off
 * the connected count. The totals and the entries per address change together under one mutex,
 * which the public methods lock. The private helpers do not lock it themselves, as Admit already
 * holds it.
 */
#include "line/serve/caller_limits.h"

namespace line::serve {

namespace {
constexpr auto kMinute = std::chrono::minutes(1);
}

const char* RefusalText(Admission admission) {
  switch (admission) {
    case Admission::kTooManyAtOnce:
      return "Too many connections from your address, please call again later.\r\n";
    case Admission::kTooManyThisMinute:
      return "Too many calls from your address this minute, please call again later.\r\n";
    case Admission::kTooManySigningIn:
      return "The board is answering many callers now, please call again in a minute.\r\n";
    case Admission::kServerFull:
      return "The board cannot take more connections now, please call again later.\r\n";
    case Admission::kAdmitted:
      break;
  }
  return "";
}

CallerLimits::CallerLimits(int per_address, int per_address_minute, int all_at_once)
    : per_address_(per_address),
      per_address_minute_(per_address_minute),
      all_at_once_(all_at_once) {}

// Admissions are queued in order of time, so the oldest is at the front and the loop can stop at
// the first recent one. One made at 0 s still counts at 59 s but not at 60 s.
void CallerLimits::Forget(Clock::Instant now) {
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    auto& recent = it->second.recent;
    while (!recent.empty() && now - recent.front() >= kMinute) recent.pop_front();
    it = it->second.connected == 0 && recent.empty() ? addresses_.erase(it) : std::next(it);
  }
}

// Rises in a straight line between the two bounds: 10 signing in gives 30, 35 gives 30 + 70 * 25 /
// 50 = 65, and 59 gives 98. Multiplying before dividing keeps the integer division from losing the
// slope.
int CallerLimits::RefusedPercent() const {
  if (signing_in_ < kSigningInStart) return 0;
  if (signing_in_ >= kSigningInFull) return 100;
  return kSigningInRefusedPercent + (100 - kSigningInRefusedPercent) *
                                        (signing_in_ - kSigningInStart) /
                                        (kSigningInFull - kSigningInStart);
}

Admission CallerLimits::Admit(const std::string& address, const Moment& moment) {
  std::lock_guard lock(mutex_);
  Forget(moment.now);
  if (connected_ >= all_at_once_) return Admission::kServerFull;
  PerAddress& entry = addresses_[address];
  const bool newcomer = entry.connected == 0;
  Admission verdict = Admission::kAdmitted;
  if (entry.connected >= per_address_) {
    verdict = Admission::kTooManyAtOnce;
  } else if (static_cast<int>(entry.recent.size()) >= per_address_minute_) {
    verdict = Admission::kTooManyThisMinute;
  } else if (!(newcomer && moment.line_free) && moment.chance < RefusedPercent()) {
    verdict = Admission::kTooManySigningIn;
  }
  if (verdict != Admission::kAdmitted) {
    // The lookup above creates an entry for an unknown address, so a refused one is dropped again
    // instead of growing the map.
    if (entry.connected == 0 && entry.recent.empty()) addresses_.erase(address);
    return verdict;
  }
  ++entry.connected;
  ++entry.signing_in;
  ++connected_;
  ++signing_in_;
  entry.recent.push_back(moment.now);
  return verdict;
}

void CallerLimits::SignedIn(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto found = addresses_.find(address);
  if (found == addresses_.end() || found->second.signing_in == 0) return;
  --found->second.signing_in;
  --signing_in_;
}

void CallerLimits::Leave(const std::string& address, bool signed_in) {
  std::lock_guard lock(mutex_);
  auto found = addresses_.find(address);
  // The entry stays even at zero connections, since its recent admissions still count against the
  // minute's limit; Forget removes it later.
  if (found == addresses_.end() || found->second.connected == 0) return;
  --found->second.connected;
  --connected_;
  if (!signed_in && found->second.signing_in > 0) {
    --found->second.signing_in;
    --signing_in_;
  }
}

int CallerLimits::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

int CallerLimits::signing_in() const {
  std::lock_guard lock(mutex_);
  return signing_in_;
}

}  // namespace line::serve
