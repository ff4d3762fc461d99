#pragma once
// Calendar arithmetic on the proleptic Gregorian calendar: the dates a virtual clock reports
// and the dates a command line names. Pure functions; no clock is read here.
#include <cstdint>
#include <string_view>

namespace kr {

// A date and time of day as the engine reports it. dayOfWeek: 0 Sunday to 6 Saturday.
struct LocalTime {
    int year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

bool IsLeapYear(int year);
// 28 to 31; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);
// Days from 1970-01-01 to the given date (negative before it).
int64_t DaysFromCivil(int year, int month, int day);
// 0 Sunday to 6 Saturday.
int DayOfWeek(int year, int month, int day);

// The date `ms` milliseconds after `start` (whose dayOfWeek is not read), with its day of
// the week filled in.
LocalTime AddMilliseconds(const LocalTime& start, uint64_t ms);

// Reads "YYYY-MM-DDTHH:MM:SS" (year 0001 to 9999). False when the text has another shape or
// names no real moment (month 13, February 30, hour 24); `out` is then left as it was.
[[nodiscard]] bool ParseDateTime(std::string_view text, LocalTime& out);

}  // namespace kr
