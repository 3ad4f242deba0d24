/*
 * Turns the platform clock into the numbers and texts that line programs count with. Waiting takes
 * a first reading, then compares fresh readings with it through the elapsed-time rule, which also
 * bridges midnight, and gives time away between looks.
 */
#include "line/line_clock.h"

#include <array>
#include <cmath>

#include "toolkit/text.h"

namespace line {

namespace {

constexpr std::int64_t kSecondsPerYear = 366LL * kSecondsPerDay;
constexpr std::array<int, 12> kMonthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr double kClockCorrection = -1454900;

}  // namespace

std::int32_t ClockReading(const platform::Clock& clock) {
  return toolkit::ToLong(clock.SecondsSinceMidnight());
}

std::string TodayYymmdd(const platform::Clock& clock) {
  std::string date = clock.DateText();  // MM-DD-YYYY
  // "02-04-1993" gives "93", "02" and "04", so 930204; the day starts at position 4, counted from
  // 1.
  return toolkit::RightPart(date, 2) + toolkit::LeftPart(date, 2) + toolkit::MidPart(date, 4, 2);
}

std::int16_t MinutesOfDay(std::string_view time_text) {
  double hours = toolkit::NumberFromText(toolkit::LeftPart(time_text, 2));
  double minutes = toolkit::NumberFromText(toolkit::RightPart(time_text, 2));
  return toolkit::ToInteger(hours * 60 + minutes);
}

std::int64_t ClockSeconds(const platform::Clock& clock) {
  platform::DateTime now = clock.Now();
  std::int64_t total = kSecondsPerYear * (now.year - 1970);
  // Adds only the months already over: on March 1 that is 31 + 29 = 60 days, whatever the year.
  for (int month = 1; month < now.month && month <= 12; ++month) {
    total += std::int64_t(kMonthDays[static_cast<std::size_t>(month - 1)]) * kSecondsPerDay;
  }
  if (now.day > 1) total += std::int64_t(now.day - 1) * kSecondsPerDay;
  double seconds = now.hour * 3600.0 + now.minute * 60.0 + now.second + now.fraction;
  return total + std::int64_t(std::nearbyint(seconds + kClockCorrection));
}

std::int32_t ElapsedSeconds(std::int32_t later, std::int32_t earlier) {
  if (later >= earlier) return later - earlier;
  // The seconds left before midnight plus those after it: from 86390 to 5 is 10 + 5 = 15.
  return kSecondsPerDay - earlier + later;
}

void WaitSeconds(Line& line, int seconds) {
  const platform::Clock& clock = line.files.Clock();
  std::int32_t start = ClockReading(clock);
  while (ElapsedSeconds(ClockReading(clock), start) < seconds) {
    GiveTime(line);
    if (line.nap) line.nap();
  }
}

void GiveTime(Line& line) {
  if (MultitaskerFlag(line.board) != 0 && line.ReleaseTimeSlice) line.ReleaseTimeSlice();
}

}  // namespace line
