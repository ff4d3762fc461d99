/*
 * Converts between civil dates and day counts from 1970-01-01 with 400-year-era arithmetic, so any
 * year is handled without loops. AddMilliseconds joins the two directions: the start's time of day
 * plus the added milliseconds splits into whole days and a remainder. The day count goes back to a
 * date through CivilFromDays, and the weekday is derived again from that date. ParseDateTime
 * checks a fixed 19-character shape first, then each field's range.
 */
#include "core/calendar.h"

namespace kr {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// The civil date of day `days` counted from 1970-01-01, in eras of 400 years (146,097 days)
// that start on March 1st, so that the leap day ends each year of the era.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    days += 719'468;  // 0000-03-01 to 1970-01-01
    // Floors the division for negative counts, so a day before the first era lands in era -1
    // instead of 0.
    const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const int64_t dayOfEra = days - era * 146'097;
    // Removes the leap days of the 4-, 100- and 400-year cycles to give a year 0..399. For
    // example, dayOfEra 365 gives 365 / 365 = 1, March 1st of the era's year 1.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // dayOfYear 0..30 gives 0 (March). 306 gives (1530 + 2) / 153 = 10, which is January.
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
    day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // January and February belong to the next civil year, since the shifted year starts in March.
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

// Reads exactly `count` decimal digits at `at`; false on anything else.
bool Digits(std::string_view text, size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int64_t DaysFromCivil(int year, int month, int day) {
    // January and February count as months of the year before, matching CivilFromDays. Tracing
    // 1970-01-01: y 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080. 4 * 146097 +
    // 135080 - 719468 = 0.
    const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

int DayOfWeek(int year, int month, int day) {
    // 1970-01-01 was a Thursday (4).
    const int64_t weekday = (DaysFromCivil(year, month, day) + 4) % 7;
    // `%` keeps the sign of a negative day count, so dates before 1970 are shifted back into 0..6.
    return static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

LocalTime AddMilliseconds(const LocalTime& start, uint64_t ms) {
    const int64_t startMs = ((static_cast<int64_t>(start.hour) * 60 + start.minute) * 60 + start.second) * 1000 +
                            start.milliseconds;
    const uint64_t total = static_cast<uint64_t>(startMs) + ms;
    const int64_t days = DaysFromCivil(start.year, start.month, start.day) + static_cast<int64_t>(total / kMsPerDay);
    int64_t rest = static_cast<int64_t>(total % kMsPerDay);
    LocalTime t{};
    CivilFromDays(days, t.year, t.month, t.day);
    t.dayOfWeek = DayOfWeek(t.year, t.month, t.day);
    t.milliseconds = static_cast<int>(rest % 1000);
    rest /= 1000;
    t.second = static_cast<int>(rest % 60);
    rest /= 60;
    t.minute = static_cast<int>(rest % 60);
    t.hour = static_cast<int>(rest / 60);
    return t;
}

bool ParseDateTime(std::string_view text, LocalTime& out) {
    LocalTime t{};
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return false;
    if (!Digits(text, 0, 4, t.year) || !Digits(text, 5, 2, t.month) || !Digits(text, 8, 2, t.day) ||
        !Digits(text, 11, 2, t.hour) || !Digits(text, 14, 2, t.minute) || !Digits(text, 17, 2, t.second))
        return false;
    // A month outside 1..12 fails here through DaysInMonth returning 0. Year 0 is refused, and
    // four digits cap the year at 9999.
    if (t.year < 1 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 ||
        t.second > 59)
        return false;
    t.dayOfWeek = DayOfWeek(t.year, t.month, t.day);
    out = t;
    return true;
}

}  // namespace kr
