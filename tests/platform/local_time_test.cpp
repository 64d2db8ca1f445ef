// The local-time conversion behind the log timestamps: any moment the clock can give, before
// 1970 too, becomes a calendar date whose weekday agrees with it.
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>

#include "platform/platform.hpp"

namespace {

struct Moment {
  const char* label;
  std::time_t seconds;  // noon UTC, so that any time-zone offset keeps the day within one
  int year;             // since 1900, as in std::tm
  int month;            // 0 to 11
  int day;
  int weekday;  // 0 for Sunday
};

void PrintTo(const Moment& moment, std::ostream* out) {
  *out << moment.seconds;
}

class LocalTime : public testing::TestWithParam<Moment> {};

TEST_P(LocalTime, GivesTheCalendarDayAndItsWeekday) {
  const Moment& moment = GetParam();
  const std::tm local = platform::local_time(moment.seconds);
  EXPECT_EQ(local.tm_year, moment.year);
  EXPECT_EQ(local.tm_mon, moment.month);
  // East of UTC+12 or west of UTC-12 noon lies on the next or previous day, and the weekday
  // moves with it.
  const int shift = local.tm_mday - moment.day;
  ASSERT_TRUE(shift >= -1 && shift <= 1) << local.tm_mday;
  EXPECT_EQ(local.tm_wday, (moment.weekday + shift + 7) % 7);
}

const Moment MOMENTS[] = {
    {"In2024", 1715947200, 124, 4, 17, 5},        // 2024-05-17, a Friday
    {"BeforeTheEpoch", -86400 / 2, 69, 11, 31, 3},  // 1969-12-31, a Wednesday
    {"In1900", -2194689600, 0, 5, 15, 5},           // 1900-06-15, a Friday
    {"In1601", -11630174400, -299, 5, 15, 5},       // 1601-06-15, a Friday
};

INSTANTIATE_TEST_SUITE_P(Moments, LocalTime, testing::ValuesIn(MOMENTS),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
