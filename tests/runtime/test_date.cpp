/*
 * Checks the ways a DateTime is made: from a 64-bit file time, from calendar fields, and from RFC
 * 822 or ISO 8601 text. The value counts seconds from the start of 2001, negative before it, and
 * keeps 32 bits. Zero is the answer for input that is no date, so the first second itself comes
 * back as one. The parsers are compared with a table of prepared rows, and forms outside that
 * table have their own test.
 */
#include <gtest/gtest.h>

#include "host/os/text.h"
#include "runtime/date.h"
#include "runtime/value_text.h"

namespace {

enum class DateForm { Rfc822, Iso8601 };

struct DateCase {
    DateForm Form;
    const WChar* Text;
    int64_t Expected;
};

// Expected values computed by Python (make_date_cases.py).
const DateCase DATE_CASES[] = {
#include "date_cases.inc"
};

// From 1601 to 2001 there are 146097 days of 86400 seconds, which is 12622780800 seconds, each of
// ten million file time ticks.
constexpr int64_t FILETIME_2001 = 12622780800LL * 10000000;

}  // namespace

TEST(DateFromFileTime, SecondsSince2001WithZeroAsOne) {
    EXPECT_EQ(DateFromFileTime(FILETIME_2001), 1);
    EXPECT_EQ(DateFromFileTime(FILETIME_2001 + 10000000), 1);
    // A part of a second is dropped: 9999999 ticks count as zero seconds, which then reads as one.
    EXPECT_EQ(DateFromFileTime(FILETIME_2001 + 9999999), 1);
    EXPECT_EQ(DateFromFileTime(FILETIME_2001 + 2 * 10000000), 2);
    EXPECT_EQ(DateFromFileTime(FILETIME_2001 + 86400LL * 10000000), 86400);
    EXPECT_EQ(DateFromFileTime(FILETIME_2001 - 10000000), -1);
    // Beyond 32 bits the count wraps.
    EXPECT_EQ(DateFromFileTime(FILETIME_2001 + (int64_t(1) << 32) * 10000000 + 50000000), 5);
}

TEST(DateFromFields, ValidatesLikeTheSystemTimeConversion) {
    struct Case {
        DateFields f;
        DateTime expected;
    };
    // In the 2004 row, three years give 1095 days, January 31 and February 28 before the 29th,
    // then twelve hours.
    const Case cases[] = {
        {{2001, 1, 1, 0, 0, 0, 0}, 1},
        {{2001, 1, 2, 0, 0, 0, 0}, 86400},
        {{2000, 12, 31, 23, 59, 59, 0}, -1},
        {{2004, 2, 29, 12, 0, 0, 7}, (365 * 3 + 31 + 28) * 86400 + 12 * 3600},
        {{2001, 13, 1, 0, 0, 0, 0}, 0},
        {{2001, 0, 1, 0, 0, 0, 0}, 0},
        {{2003, 2, 29, 0, 0, 0, 0}, 0},
        {{1900, 2, 29, 0, 0, 0, 0}, 0},
        {{2001, 4, 31, 0, 0, 0, 0}, 0},
        {{2001, 1, 0, 0, 0, 0, 0}, 0},
        {{2001, 1, 1, 24, 0, 0, 0}, 0},
        {{2001, 1, 1, 0, 60, 0, 0}, 0},
        {{2001, 1, 1, 0, 0, 60, 0}, 0},
        {{2001, 1, 1, -1, 0, 0, 0}, 0},
        {{1600, 12, 31, 0, 0, 0, 0}, 0},
        {{30828, 1, 1, 0, 0, 0, 0}, 0},
        // Weekdays are not checked.
        {{2001, 1, 2, 0, 0, 0, 99}, 86400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateFromFields(&c.f), c.expected)
            << c.f.Year << "-" << c.f.Month << "-" << c.f.Day << " " << c.f.Hour << ":"
            << c.f.Minute << ":" << c.f.Second;
    EXPECT_EQ(DateFromFields(nullptr), 0);
    // The extreme years convert in 64 bits and are kept to 32.
    DateFields first{1601, 1, 1, 0, 0, 0, 0};
    // Adding 2^32 three times to -12622780800 leaves 262121088, the value expected here.
    EXPECT_EQ(DateFromFields(&first), DateTime(uint32_t(uint64_t(-12622780800LL))));
    DateFields last{30827, 12, 31, 23, 59, 59, 0};
    // A nonzero result is enough to tell an accepted date from a refused one.
    EXPECT_NE(DateFromFields(&last), 0);
}

TEST(DateParse, AgreesWithPython) {
    for (const DateCase& c : DATE_CASES) {
        DateTime got = c.Form == DateForm::Rfc822 ? DateParseRfc822(c.Text)
                                                  : DateParseIso8601(c.Text);
        // The text is converted to UTF-8 so that the message of a failing row can be read.
        EXPECT_EQ(got, c.Expected) << host::Utf16ToUtf8(c.Text);
    }
}

TEST(DateParse, FormsPythonDoesNotRead) {
    // Month names are read whole: "Jun" does not stop inside "June".
    EXPECT_EQ(DateParseRfc822(u"10 June 2003 04:00:00"), DateParseRfc822(u"10 Jun 2003 04:00:00"));
    // No comma: the day starts the text.
    EXPECT_EQ(DateParseRfc822(u"Tue 10 Jun 2003 04:00:00"), 0);
    EXPECT_EQ(DateParseRfc822(u""), 0);
    EXPECT_EQ(DateParseIso8601(u""), 0);
    // A zone that reads nothing counts as UTC.
    EXPECT_EQ(DateParseIso8601(u"2003-06-10T04:00:00+"), DateParseIso8601(u"2003-06-10T04:00:00Z"));
}
