// The toolkit's clock routines: readings in whole seconds since midnight, elapsed time across
// midnight, waiting while giving time away, and the date and time forms of the logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "line/line.h"
#include "platform/clock.h"

namespace line {

inline constexpr std::int32_t kSecondsPerDay = 86400;

// Seconds since midnight, to the nearest whole second (86,400 just before midnight).
std::int32_t ClockReading(const platform::Clock& clock);
// Today's date as YYMMDD.
std::string TodayYymmdd(const platform::Clock& clock);
// Minutes since midnight of an HH:MM text.
std::int16_t MinutesOfDay(std::string_view time_text);
// A seconds count for the current moment that grows by the board's own calendar rule (every
// year 366 days, every February 29). The value leaves the 32-bit range in 2038, so it is given
// as a 64-bit number.
std::int64_t ClockSeconds(const platform::Clock& clock);
// From an earlier reading to a later one; a later reading below the earlier one has passed
// midnight.
std::int32_t ElapsedSeconds(std::int32_t later, std::int32_t earlier);
// Returns once that many whole seconds have passed by the clock readings.
void WaitSeconds(Line& line, int seconds);
// Gives up the time slice when the board runs under a multitasker.
void GiveTime(Line& line);

}  // namespace line
