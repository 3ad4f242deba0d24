/*
 * Counts days by bringing a date into the order year, month, day and adding up whole years, whole
 * months and the day. The weekday is that count modulo seven, with day 1 a Monday. Dates are not
 * validated: odd fields simply enter the sum.
 */
#include "toolkit/dates.h"

#include "toolkit/text.h"

namespace toolkit {
namespace {

bool IsLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

std::int32_t DayNumber(std::string_view date, std::string& format) {
  format = UpperCase(format);
  std::string c;
  if (format == "YYMMDD") {
    c = "19" + std::string(date);
  } else if (format == "MM-DD-YYYY") {
    // Positions count from 1: "02-04-1993" becomes "19930204".
    c = RightPart(date, 4) + LeftPart(date, 2) + MidPart(date, 4, 2);
  }
  std::int32_t year = ToLong(NumberFromText(LeftPart(c, 4)));
  std::int32_t month = ToLong(NumberFromText(MidPart(c, 5, 2)));
  std::int32_t day = ToLong(NumberFromText(RightPart(c, 2)));
  // The whole years from 1900 to the year before the date's, counted in closed form so that
  // a garbled year (a long field holds up to 2147483647) costs no time.
  std::int64_t days = 0;
  if (year > 1900) {
    std::int64_t last = std::int64_t(year) - 1;
    auto leap_years_to = [](std::int64_t y) { return y / 4 - y / 100 + y / 400; };
    // For 1993 these are 93 years of 365 days and 23 leap days, 33968; January's 31 and day 4 make
    // 34003.
    days = (last - 1899) * 365 + leap_years_to(last) - leap_years_to(1899);
  }
  // Stops after December, so a month field of 99 adds no more than one of 13.
  for (int m = 1; m < month && m <= 12; ++m) {
    switch (m) {
      case 4:
      case 6:
      case 9:
      case 11:
        days += 30;
        break;
      case 2:
        days += IsLeapYear(year) ? 29 : 28;
        break;
      default:
        days += 31;
        break;
    }
  }
  return ToLong(static_cast<double>(days + day));
}

std::string DayOfWeek(std::string_view date, std::string format) {
  static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::int32_t r = DayNumber(date, format) % 7;
  // The remainder of a negative number is negative in C++, and would index before the table.
  if (r < 0) r += 7;
  return kNames[r];
}

std::string MonthName(int month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return {};
  return kNames[month - 1];
}

}  // namespace toolkit
