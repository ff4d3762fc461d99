// Calendar arithmetic: leap years, day counts, days of the week and dates moved by a clock.
#include <gtest/gtest.h>

#include <string>

#include "core/calendar.h"
#include "core/format.h"

namespace kr {
namespace {

// Prints every field, with 'w' followed by the day of the week (0 is Sunday), so one string
// comparison checks the whole result.
std::string Show(const LocalTime& t) {
    return FormatText("%04d-%02d-%02dT%02d:%02d:%02d.%03d w%d",
                      {t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds, t.dayOfWeek});
}

// Covers the century rule: 1900 and 2100 have a 28-day February, while 2000 and 1600 have 29.
// Months 0 and 13 give 0 days. IsLeapYear is checked only on February rows, where 29 days means a
// leap year.
TEST(Calendar, LeapYearsAndMonthLengths) {
    struct Case {
        int year, month, days;
    };
    const Case cases[] = {
        {2024, 2, 29}, {2023, 2, 28}, {2000, 2, 29}, {1900, 2, 28}, {2100, 2, 28}, {1600, 2, 29},
        {2024, 1, 31}, {2024, 4, 30}, {2024, 12, 31}, {2024, 0, 0},  {2024, 13, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
        if (c.month == 2) {
            EXPECT_EQ(IsLeapYear(c.year), c.days == 29) << c.year;
        }
    }
}

// sinceEpoch counts days from 1970-01-01 and is negative before it, so 1969-12-31 is -1. The rows
// span year 1 to 9999.
TEST(Calendar, DayNumbersAndDaysOfTheWeek) {
    struct Case {
        int year, month, day;
        int64_t sinceEpoch;
        int dayOfWeek;  // 0 Sunday
    };
    const Case cases[] = {
        {1970, 1, 1, 0, 4},        {1969, 12, 31, -1, 3},   {2000, 1, 1, 10957, 6},
        {2024, 2, 29, 19782, 4},   {1600, 3, 1, -135080, 3}, {1, 1, 1, -719162, 1},
        {9999, 12, 31, 2932896, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.sinceEpoch) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(DayOfWeek(c.year, c.month, c.day), c.dayOfWeek) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(Calendar, AddingMillisecondsCrossesDaysMonthsAndYears) {
    struct Case {
        const char* start;
        int startMs;
        uint64_t add;
        const char* expected;
    };
    // 1'000'000 ms is 1000 s, which is 16 min 40 s. 2^32 ms is 49 days 17:02:47.296 after 1
    // January, which gives 19 February. 146097 days is 400 Gregorian years and a multiple of 7, so
    // the weekday stays Thursday.
    const Case cases[] = {
        {"2000-01-01T00:00:00", 0, 0, "2000-01-01T00:00:00.000 w6"},
        {"2000-01-01T00:00:00", 0, 1'000'000, "2000-01-01T00:16:40.000 w6"},
        {"2024-02-29T23:59:59", 0, 1000, "2024-03-01T00:00:00.000 w5"},
        {"2023-12-31T23:59:59", 999, 1, "2024-01-01T00:00:00.000 w1"},
        {"1999-12-31T23:59:59", 0, 1000, "2000-01-01T00:00:00.000 w6"},
        {"2000-02-28T12:00:00", 0, 86'400'000, "2000-02-29T12:00:00.000 w2"},
        {"2100-02-28T12:00:00", 0, 86'400'000, "2100-03-01T12:00:00.000 w1"},
        {"1900-02-28T00:00:00", 0, 86'400'000, "1900-03-01T00:00:00.000 w4"},
        {"1600-02-28T00:00:00", 0, 86'400'000, "1600-02-29T00:00:00.000 w2"},
        {"1969-12-31T23:59:59", 500, 500, "1970-01-01T00:00:00.000 w4"},
        // Past the 32-bit millisecond wrap of the tick counter: the date goes on.
        {"2000-01-01T00:00:00", 0, 4'294'967'296ull, "2000-02-19T17:02:47.296 w6"},
        // One whole 400-year cycle.
        {"1970-01-01T00:00:00", 0, 146'097ull * 86'400'000, "2370-01-01T00:00:00.000 w4"},
    };
    for (const Case& c : cases) {
        LocalTime start{};
        ASSERT_TRUE(ParseDateTime(c.start, start)) << c.start;
        // ParseDateTime reads only whole seconds, so the milliseconds are set here. The 999 + 1
        // and 500 + 500 rows then carry across a second, a day and a year.
        start.milliseconds = c.startMs;
        EXPECT_EQ(Show(AddMilliseconds(start, c.add)), c.expected) << c.start << " + " << c.add;
    }
}

}  // namespace
}  // namespace kr
