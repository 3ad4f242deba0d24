/*
 * Turns clock readings into date, time and ISO 8601 text, and takes those readings from the host,
 * from a time that tests set, or from a start time plus the amount a test has moved it. The text
 * methods read through the virtual Now, so they serve each of these clocks. Waits use the separate
 * Steady reading, which is measured against a deadline to decide how long to sleep.
 */
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace platform {

std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

std::string Clock::DateText() const {
  // One reading serves the whole text, since a clock that steps on each reading would otherwise
  // mix two times.
  DateTime now = Now();
  std::string year = std::to_string(now.year);
  while (year.size() < 4) year.insert(year.begin(), '0');
  return TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + year;
}

std::string Clock::TimeText() const {
  DateTime now = Now();
  return TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
}

std::string Clock::Iso8601Text() const {
  DateTime now = Now();
  std::string year = std::to_string(now.year);
  while (year.size() < 4) year.insert(year.begin(), '0');
  int offset = now.utc_offset_minutes;
  std::string sign = offset < 0 ? "-" : "+";
  // The sign comes off before dividing, as / and % would both give negative parts: -570 becomes
  // 570, then 9 and 30, written -09:30.
  if (offset < 0) offset = -offset;
  return year + "-" + TwoDigits(now.month) + "-" + TwoDigits(now.day) + "T" +
         TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second) + sign +
         TwoDigits(offset / 60) + ":" + TwoDigits(offset % 60);
}

double Clock::SecondsSinceMidnight() const {
  DateTime now = Now();
  return now.hour * 3600.0 + now.minute * 60.0 + now.second + now.fraction;
}

std::chrono::milliseconds Clock::SleepBeforeLooking(Instant deadline) const {
  // Rounded up: a wait that wakes a little early would only look again at once.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady());
  return std::max(left, std::chrono::milliseconds(0));
}

DateTime SystemClock::Now() const {
  auto now = std::chrono::system_clock::now();
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm local{};
  localtime_r(&seconds, &local);
  DateTime result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  result.fraction = static_cast<double>(micros % 1000000) / 1e6;
  result.utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  return result;
}

namespace {

// Moves the time of day on, staying within one day: tests that cross midnight set the date.
DateTime Advanced(DateTime when, double seconds) {
  double total = when.hour * 3600.0 + when.minute * 60.0 + when.second + when.fraction + seconds;
  total = std::fmod(total, 86400.0);
  // fmod keeps the sign of its first argument, so a move back past midnight leaves a negative
  // total: -0.5 becomes 86399.5, which is 23:59:59 with a fraction of 0.5.
  if (total < 0) total += 86400.0;
  double whole = std::floor(total);
  when.fraction = total - whole;
  int secs = static_cast<int>(whole);
  when.hour = secs / 3600;
  when.minute = secs / 60 % 60;
  when.second = secs % 60;
  return when;
}

}  // namespace

DateTime FixedClock::Now() const {
  DateTime result = now_;
  // The caller gets the time before the step, so the first reading is the time that was set.
  // steady_ does not take the step.
  if (step_ != 0) now_ = Advanced(now_, step_);
  return result;
}

void FixedClock::Advance(double seconds) {
  now_ = Advanced(now_, seconds);
  steady_ +=
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}

void FixedClock::Sleep(std::chrono::microseconds duration) const {
  now_ = Advanced(now_, std::chrono::duration<double>(duration).count());
  steady_ += duration;
}

DateTime ManualClock::Now() const {
  // Steady locks the mutex itself, so it must not be held here.
  return Advanced(start_, std::chrono::duration<double>(Steady().time_since_epoch()).count());
}

ManualClock::Instant ManualClock::Steady() const {
  std::lock_guard lock(mutex_);
  return Instant{} + moved_;
}

void ManualClock::Advance(std::chrono::microseconds duration) {
  std::lock_guard lock(mutex_);
  moved_ += duration;
}

namespace {
// How often a wait on a clock a test moves looks whether it was moved.
constexpr std::chrono::milliseconds kManualLook{1};
}  // namespace

std::chrono::milliseconds ManualClock::SleepBeforeLooking(Instant deadline) const {
  return std::min(Clock::SleepBeforeLooking(deadline), kManualLook);
}

void ManualClock::Sleep(std::chrono::microseconds duration) const {
  // The end is fixed before the loop, so only moves made after this reading count. The mutex is
  // held just inside Steady, not while sleeping, which lets another thread call Advance.
  const Instant until = Steady() + duration;
  while (Steady() < until) std::this_thread::sleep_for(kManualLook);
}

void SystemClock::Sleep(std::chrono::microseconds duration) const {
  std::this_thread::sleep_for(duration);
}

}  // namespace platform
