// Date and time of day, as DOS gave them to the programs: a system clock and a settable one.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace platform {

struct DateTime {
  int year = 1900;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  double fraction = 0;  // of the current second, 0 <= fraction < 1
  int utc_offset_minutes = 0;  // local time minus UTC (east of Greenwich is positive)
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() const = 0;
  // Waits that long: the one way the programs sleep, so that tests can make waits take no time.
  virtual void Sleep(std::chrono::microseconds duration) const = 0;
  // A reading that only moves forward, for time limits and deadlines, never a time of day.
  using Instant = std::chrono::steady_clock::time_point;
  virtual Instant Steady() const = 0;
  // For a wait on descriptors that ends at `deadline`: how long the host may sleep before it
  // reads this clock again. The time left on a clock that moves by itself; a moment on one a
  // test moves, so that the wait sees it moved.
  virtual std::chrono::milliseconds SleepBeforeLooking(Instant deadline) const;
  // Told after the host slept that long in a wait on descriptors that none of them ended: a
  // clock that moves only with the program's waits moves on by it, so that the wait reaches
  // its deadline. A clock that moves by itself has seen the time pass already.
  virtual void SleptOnHost(std::chrono::milliseconds /*duration*/) const {}

  // "MM-DD-YYYY", the form of the DOS clock's date.
  std::string DateText() const;
  // "HH:MM:SS".
  std::string TimeText() const;
  // "YYYY-MM-DDTHH:MM:SS+HH:MM": ISO 8601 with the offset from UTC, for files read elsewhere.
  std::string Iso8601Text() const;
  // Seconds since midnight with their fraction.
  double SecondsSinceMidnight() const;
};

// Local time of the host.
class SystemClock : public Clock {
 public:
  DateTime Now() const override;
  void Sleep(std::chrono::microseconds duration) const override;
  Instant Steady() const override { return std::chrono::steady_clock::now(); }
};

// A clock that tests set; each reading may move it on by a fixed step, so code that waits
// for the clock to change (the trace file name) still ends.
class FixedClock : public Clock {
 public:
  explicit FixedClock(DateTime now = {}, double step_seconds = 0)
      : now_(now), step_(step_seconds) {}
  DateTime Now() const override;
  // Moves the clock on by the duration instead of waiting.
  void Sleep(std::chrono::microseconds duration) const override;
  // A wait on descriptors takes its time on the host (a descriptor may become ready), and the
  // clock moves on by it as by a sleep.
  void SleptOnHost(std::chrono::milliseconds duration) const override { Sleep(duration); }
  // Moves only with Sleep and Advance; Set leaves it where it is.
  Instant Steady() const override { return Instant{} + steady_; }
  void Set(DateTime now) { now_ = now; }
  void Advance(double seconds);

 private:
  mutable DateTime now_;
  double step_;
  mutable std::chrono::microseconds steady_{0};
};

// A clock a test moves by hand while the code under test runs and waits on other threads:
// every reading is safe from any thread, and Sleep and the waits on descriptors end once the
// test has moved it far enough. The time of day moves with it.
class ManualClock : public Clock {
 public:
  explicit ManualClock(DateTime start = {2027, 1, 1, 12, 0, 0}) : start_(start) {}
  DateTime Now() const override;
  void Sleep(std::chrono::microseconds duration) const override;
  Instant Steady() const override;
  std::chrono::milliseconds SleepBeforeLooking(Instant deadline) const override;
  void Advance(std::chrono::microseconds duration);

 private:
  DateTime start_;
  mutable std::mutex mutex_;
  std::chrono::microseconds moved_{0};
};

// Text helpers shared by the clock forms.
std::string TwoDigits(int value);

}  // namespace platform
