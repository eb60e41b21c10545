// Dates read from text: RFC 822 and ISO 8601 forms with their zones.
#include "runtime/value_text.h"

namespace {

const WChar* const MONTHS_SHORT[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                       u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const WChar* const MONTHS_LONG[12] = {u"January", u"February", u"March",     u"April",
                                      u"May",     u"June",     u"July",      u"August",
                                      u"September", u"October", u"November", u"December"};

struct ZoneName {
    const WChar* Name;
    int Offset;  // hhmm west of UTC
};
const ZoneName ZONES[] = {{u"EDT", 400}, {u"EST", 500}, {u"CST", 600}, {u"CDT", 500},
                          {u"MST", 700}, {u"MDT", 600}, {u"PST", 800}, {u"PDT", 700}};

// Returns 1 to 12, or 0 when neither list matches, which the caller takes as an unreadable date.
// The cursor is shared by both passes, and a short name is accepted before any long one is tried.
int ScanMonth(const WChar** cursor) {
    for (int i = 0; i < 12; ++i)
        if (ScanKeyword(cursor, MONTHS_SHORT[i]))
            return i + 1;
    for (int i = 0; i < 12; ++i)
        if (ScanKeyword(cursor, MONTHS_LONG[i]))
            return i + 1;
    return 0;
}

// Adds seconds to a date modulo 2^32. A sum of exactly 0 becomes 1, because both parsers return 0
// for text they can't read.
DateTime WithOffset(DateTime d, int64_t offset) {
    DateTime t = DateTime(uint32_t(uint64_t(d + offset)));
    return t == 0 ? 1 : t;
}

// The ISO zone after its sign character: "hh:mm", "hhmm", "hh".
int64_t ScanIsoZone(const WChar* c) {
    // The digit run is measured first, since its length and the character after it decide which
    // form is read.
    const WChar* end = c;
    while (CharIsDigit(*end))
        ++end;
    int hours = 0, minutes = 0;
    // A compact zone "+0200" is hours and minutes, not 200 hours.
    if ((end - c == 3 || end - c == 4) && *end != ':') {
        // "0530" reads as 530, giving 530 / 100 = 5 hours and 530 % 100 = 30 minutes.
        int hhmm = StrToInt(c, 0);
        hours = hhmm / 100;
        minutes = hhmm % 100;
    } else if (!ScanPattern(&c, u"%:%", &hours, &minutes) &&
               !ScanPattern(&c, u"%%", &hours, &minutes) && !ScanPattern(&c, u"%", &hours)) {
        return 0;
    }
    // The result is a magnitude in seconds. The caller still holds the sign character and applies
    // it.
    return (int64_t(hours) * 60 + minutes) * 60;
}

}  // namespace

DateTime DateParseRfc822(const WChar* text) {
    const WChar* c = text;
    // A leading weekday is skipped by starting after the first comma. Without a comma, parsing
    // starts at the beginning of the text.
    for (const WChar* p = text; *p; ++p)
        if (*p == ',') {
            c = p + 1;
            break;
        }
    ScanSkipBlanks(&c);
    DateFields f{};
    if (!ScanPattern(&c, u"% ", &f.Day))
        return 0;
    ScanSkipBlanks(&c);
    f.Month = ScanMonth(&c);
    if (!f.Month)
        return 0;
    ScanSkipBlanks(&c);
    if (!ScanPattern(&c, u"% %:%:%", &f.Year, &f.Hour, &f.Minute, &f.Second) &&
        !ScanPattern(&c, u"% %:%", &f.Year, &f.Hour, &f.Minute))
        return 0;
    // Years below 100 are counted from 2000, so 24 becomes 2024.
    if (f.Year < 100)
        f.Year += 2000;
    // Kept as hhmm west of UTC, like the table, so that adding it to local time gives UTC. This is
    // why "+0200" is stored as -200. With no zone it stays 0 and the time is taken as UTC.
    int zone = 0;
    int value = 0;
    if (ScanPattern(&c, u"+%", &value)) {
        zone = -value;
    } else if (ScanPattern(&c, u"-%", &value)) {
        zone = value;
    } else {
        for (const ZoneName& z : ZONES)
            if (ScanKeyword(&c, z.Name)) {
                zone = z.Offset;
                break;
            }
    }
    DateTime d = DateFromFields(&f);
    if (!d)
        return 0;
    // Multiplying hhmm by 60 counts each hour as 100 minutes, so 40 minutes (2400 s) are taken
    // back per hour. For 530 that is 31800 - 5 * 2400 = 19800 s, or 5.5 hours. Division truncates
    // toward zero, so -530 gives -19800.
    return WithOffset(d, int64_t(zone) * 60 - int64_t(zone / 100) * 2400);
}

DateTime DateParseIso8601(const WChar* text) {
    const WChar* c = text;
    ScanSkipBlanks(&c);
    DateFields f{};
    if (!ScanPattern(&c, u"%-%-%", &f.Year, &f.Month, &f.Day) &&
        !ScanPattern(&c, u"%%%", &f.Year, &f.Month, &f.Day) &&
        !ScanPattern(&c, u"%:%:%", &f.Year, &f.Month, &f.Day))
        return 0;
    int64_t offset = 0;
    if (*c == 'T' || *c == ' ') {
        const WChar* t = c + 1;
        // The time is read into locals and stored only after a full match, so a failed attempt
        // leaves the date at midnight with no offset.
        int h = 0, m = 0, s = 0;
        if (ScanPattern(&t, u"%:%:%", &h, &m, &s) || ScanPattern(&t, u"%%%", &h, &m, &s)) {
            f.Hour = h;
            f.Minute = m;
            f.Second = s;
            // Fractions of a second are dropped, not taken for a zone.
            if ((*t == '.' || *t == ',') && CharIsDigit(t[1])) {
                ++t;
                while (CharIsDigit(*t))
                    ++t;
            }
            if (*t && *t != 'Z') {
                // t stays on the sign while the digits after it are read. Zones ahead of UTC are
                // subtracted: "+02:00" gives 7200, then -7200.
                offset = ScanIsoZone(t + 1);
                if (*t == '+')
                    offset = -offset;
            }
        }
    }
    DateTime d = DateFromFields(&f);
    if (!d)
        return 0;
    return WithOffset(d, offset);
}
