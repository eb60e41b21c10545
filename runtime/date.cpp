// Dates since 2001: calendar fields, seconds and file times turned into dates.
#include "runtime/date.h"

namespace {

constexpr int64_t FILETIME_PER_SECOND = 10000000;
constexpr int64_t SECONDS_1601_TO_2001 = 12622780800;
// Exactly 146097 days, one full 400-year cycle.
constexpr int64_t DAYS_1601_TO_2001 = SECONDS_1601_TO_2001 / 86400;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month must be 1-12, as it indexes the table.
    return month == 2 && IsLeapYear(year) ? 29 : DAYS[month - 1];
}

// Days from 1601-01-01 (the start of a 400-year cycle) to the first of the month.
int64_t DaysSince1601(int year, int month) {
    int64_t y = year - 1601;
    // Adds the leap days of the years already past: for 2001, y is 400 and 146000 + 100 - 4 + 1
    // gives 146097.
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m)
        days += DaysInMonth(year, m);
    return days;
}

DateTime FromSeconds(int64_t seconds) {
    // Keeps the low 32 bits, so distant dates wrap around.
    DateTime t = DateTime(uint32_t(uint64_t(seconds)));
    return t == 0 ? 1 : t;
}

}  // namespace

DateTime DateFromFileTime(int64_t fileTime) {
    return FromSeconds(fileTime / FILETIME_PER_SECOND - SECONDS_1601_TO_2001);
}

DateTime DateFromFields(const DateFields* f) {
    if (!f)
        return 0;
    // Month is tested before DaysInMonth uses it; the short circuit makes this order necessary.
    if (f->Year < 1601 || f->Year > 30827 || f->Month < 1 || f->Month > 12 || f->Day < 1 ||
        f->Day > DaysInMonth(f->Year, f->Month) || f->Hour < 0 || f->Hour > 23 ||
        f->Minute < 0 || f->Minute > 59 || f->Second < 0 || f->Second > 59)
        return 0;
    // Day 1 adds nothing: 2001-01-02 gives 146097 + 2 - 1 - 146097 = 1 day, or 86400 seconds.
    int64_t days = DaysSince1601(f->Year, f->Month) + f->Day - 1 - DAYS_1601_TO_2001;
    return FromSeconds(days * 86400 + f->Hour * 3600 + f->Minute * 60 + f->Second);
}
