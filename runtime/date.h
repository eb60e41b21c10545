// Dates: seconds since 2001-01-01 00:00 (UTC for the clock; a converted file time keeps
// the time base of its input). 0 means no date, so a conversion that lands exactly on
// 2001-01-01 00:00:00 answers 1.
#pragma once

#include <cstdint>

using DateTime = int32_t;

struct DateFields {
    int Year;
    int Month;    // 1-12
    int Day;
    int Hour;
    int Minute;
    int Second;
    int WeekDay;  // 1-7, 0 when not given; not checked
};

// From 100 ns units since 1601-01-01, kept to 32 bits.
DateTime DateFromFileTime(int64_t fileTime);
// 0 for null or invalid fields (years 1601-30827, days within the month, hour < 24,
// minute < 60, second < 60).
DateTime DateFromFields(const DateFields* fields);
