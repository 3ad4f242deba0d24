// Day numbers (1 January 1900 is day 1), weekday and month names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit {

// `format` is "YYMMDD" (a year of the 1900s) or "MM-DD-YYYY", in any case; the caller's
// variable is upper-cased. Any other format gives 0.
std::int32_t DayNumber(std::string_view date, std::string& format);
std::string DayOfWeek(std::string_view date, std::string format);
// "Jan" to "Dec"; the empty text outside 1 to 12.
std::string MonthName(int month);

}  // namespace toolkit
