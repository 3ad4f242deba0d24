#include "toolkit/dates.h"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

TEST(DayNumber, CountsFromTheFirstOfJanuary1900) {
  struct Case {
    std::string date, format;
    std::int32_t day;
  };
  const Case cases[] = {
      {"000101", "YYMMDD", 1},
      {"01-01-1900", "MM-DD-YYYY", 1},
      {"930204", "YYMMDD", 34003},
      {"02-04-1993", "MM-DD-YYYY", 34003},
      {"03-01-1900", "MM-DD-YYYY", 60},  // 1900 is no leap year
      {"02-28-1900", "MM-DD-YYYY", 59},
      {"02-28-2000", "MM-DD-YYYY", 36583},
      {"03-01-2000", "MM-DD-YYYY", 36585},  // 2000 is: 29 February lies between
      {"12-31-1899", "MM-DD-YYYY", 365},    // no whole years before 1900
      {"01-01-1901", "MM-DD-YYYY", 366},
      {"01-01-2001", "MM-DD-YYYY", 36891},
      {"12-31-1999", "MM-DD-YYYY", 36524},
      {"991231", "YYMMDD", 36524},
      {"991231", "yymmdd", 36524},
      {"02-04-1993", "DD-MM-YYYY", 0},  // any other format
      {"02-04-1993", "", 0},
  };
  for (const auto& c : cases) {
    std::string format = c.format;
    EXPECT_EQ(DayNumber(c.date, format), c.day) << c.date << " " << c.format;
  }
}

TEST(DayNumber, UpperCasesTheCallersFormat) {
  std::string format = "yyMMdd";
  EXPECT_EQ(DayNumber("000101", format), 1);
  EXPECT_EQ(format, "YYMMDD");
  format = "mm-dd-yyyy";
  DayNumber("01-01-1900", format);
  EXPECT_EQ(format, "MM-DD-YYYY");
}

TEST(DayNumber, GarbledDatesGiveANumberAtOnce) {
  // A year field of "9E99" reads as a huge number, clamped into the long: the count must
  // neither take forever nor overflow into a wrong sign.
  std::string format = "MM-DD-YYYY";
  EXPECT_EQ(DayNumber("01-01-9E99", format), 2147483647);
  format = "YYMMDD";
  EXPECT_EQ(DayNumber("", format), 19);  // "19" alone: year and day 19, month 0
  format = "MM-DD-YYYY";
  EXPECT_EQ(DayNumber("13-40-1900", format), 365 + 40);  // months beyond 12 add no more
  EXPECT_EQ(DayNumber("xx-yy-zzzz", format), 0);
}

TEST(DayOfWeek, NamesTheDayByTheNumberModuloSeven) {
  EXPECT_EQ(DayOfWeek("000101", "YYMMDD"), "Mon");
  EXPECT_EQ(DayOfWeek("02-04-1993", "MM-DD-YYYY"), "Thu");
  EXPECT_EQ(DayOfWeek("930204", "yymmdd"), "Thu");
  EXPECT_EQ(DayOfWeek("12-22-2026", "MM-DD-YYYY"), "Tue");
  EXPECT_EQ(DayOfWeek("02-04-1993", "OTHER"), "Sun");
  EXPECT_EQ(DayOfWeek("12-31-1899", "MM-DD-YYYY"), "Mon");  // day 365, by the count
}

TEST(MonthName, ThreeLettersOrNothing) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(MonthName(m), names[m - 1]) << m;
  EXPECT_EQ(MonthName(0), "");
  EXPECT_EQ(MonthName(13), "");
  EXPECT_EQ(MonthName(-1), "");
}

}  // namespace
}  // namespace toolkit
