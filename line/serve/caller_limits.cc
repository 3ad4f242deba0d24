/*
 * Keeps one count for all connections and, for each address, a count and the times of its recent
 * admissions, all under one mutex. Admit drops what has aged, tests the limits and records the
 * connection only if it passes. Each admission must be matched by one Leave. The time comes from
 * the caller, so nothing here reads a clock.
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

// The caller must hold the mutex. Times are assumed to arrive in order, so the scan stops at the
// first young one: with admissions at 0, 1 and 2 s, only the first goes at 60 s.
void CallerLimits::Forget(Clock::time_point now) {
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    auto& recent = it->second.recent;
    while (!recent.empty() && now - recent.front() >= kMinute) recent.pop_front();
    // Addresses with nothing left to remember are erased, which keeps the map from growing with
    // every address ever seen.
    it = it->second.connected == 0 && recent.empty() ? addresses_.erase(it) : std::next(it);
  }
}

Admission CallerLimits::Admit(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Forget(now);
  // Tested before the address is looked up, so a full server adds no entry.
  if (connected_ >= all_at_once_) return Admission::kServerFull;
  PerAddress& entry = addresses_[address];
  Admission verdict = Admission::kAdmitted;
  if (entry.connected >= per_address_) {
    verdict = Admission::kTooManyAtOnce;
  } else if (static_cast<int>(entry.recent.size()) >= per_address_minute_) {
    verdict = Admission::kTooManyThisMinute;
  }
  // A refusal is not added to `recent`, so calling again while refused does not prolong the wait.
  if (verdict != Admission::kAdmitted) {
    // The lookup above may have just created this entry. `entry` must not be used after the erase.
    if (entry.connected == 0 && entry.recent.empty()) addresses_.erase(address);
    return verdict;
  }
  ++entry.connected;
  ++connected_;
  entry.recent.push_back(now);
  return verdict;
}

void CallerLimits::Leave(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto found = addresses_.find(address);
  // An unknown address or one Leave too many changes nothing, so neither count drops below zero.
  if (found == addresses_.end() || found->second.connected == 0) return;
  // `recent` stays as it is: hanging up frees a connection, not a place in the minute's quota.
  --found->second.connected;
  --connected_;
}

int CallerLimits::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

}  // namespace line::serve
