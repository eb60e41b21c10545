#!/usr/bin/env python3
"""Writes date_cases.inc: date texts with the DateTime (seconds since 2001-01-01 UTC)
that Python's email.utils and datetime.fromisoformat give for them.

Run: python3 make_date_cases.py > date_cases.inc

Where our reader deliberately differs from Python (two-digit years get 2000 added, EXIF
dates, an ISO time without seconds, compact dates), the row names an equivalent text that
Python reads the way we mean it. Invalid dates are expected as 0; results are kept to 32
bits and a result of exactly 0 reads as 1, as every DateTime conversion does."""

import email.utils
from datetime import datetime, timezone

EPOCH = datetime(2001, 1, 1, tzinfo=timezone.utc)

# (form, text, oracle text or None for the text itself, or "" for no valid date)
ROWS = [
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 GMT", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 -0500", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 EST", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 EDT", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 CST", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 CDT", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 MST", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 MDT", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 PST", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 PDT", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00:00 +0100", None),
    ("Rfc822", "Tue, 10 Jun 2003 04:00 +0530", None),
    ("Rfc822", "10 Jun 2003 04:00:00 -0930", None),
    ("Rfc822", "  10 June 2003 04:00:00 UT", None),
    ("Rfc822", "Sat, 29 Feb 2020 23:59:59 +0000", None),
    ("Rfc822", "1 January 2038 12:00:00 GMT", None),
    ("Rfc822", "Sun, 31 Dec 2000 23:59:59 GMT", None),
    ("Rfc822", "Mon, 01 Jan 2001 00:00:00 GMT", None),
    ("Rfc822", "Mon, 01 Jan 2001 01:00:00 +0100", None),
    ("Rfc822", "Fri, 13 Dec 1901 20:45:52 GMT", None),
    ("Rfc822", "Wed, 01 Jan 2070 00:00:00 GMT", None),
    ("Rfc822", "10 Jun 03 04:00:00 GMT", None),
    ("Rfc822", "10 Jun 99 04:00:00 GMT", "10 Jun 2099 04:00:00 GMT"),
    ("Rfc822", "10 Jun 69 04:00:00 GMT", "10 Jun 2069 04:00:00 GMT"),
    ("Rfc822", "31 Jun 2003 04:00:00 GMT", None),
    ("Rfc822", "29 Feb 2100 04:00:00 GMT", None),
    ("Rfc822", "10 Jun 2003 24:00:00 GMT", ""),
    ("Rfc822", "10 Jnu 2003 04:00:00 GMT", ""),
    ("Rfc822", "10 Jun 2003", ""),
    ("Iso8601", "2003-06-10T04:00:00Z", None),
    ("Iso8601", "2003-06-10T06:00:00+02:00", None),
    ("Iso8601", "2003-06-10T00:00:00-05:30", None),
    ("Iso8601", "2003-06-10T06:00:00+0200", None),
    ("Iso8601", "2003-06-10T06:00:00-130", "2003-06-10T06:00:00-01:30"),
    ("Iso8601", "2003-06-10T06:00:00+05", None),
    ("Iso8601", "2003-06-10T04:00:00.5Z", None),
    ("Iso8601", "2003-06-10T04:00:00,25+01:00", None),
    ("Iso8601", "2003-06-10T04:00:00.123456-03:00", None),
    ("Iso8601", "2003-06-10 04:00:00", None),
    ("Iso8601", "2003-06-10", None),
    ("Iso8601", " 2020-02-29T23:59:59Z", "2020-02-29T23:59:59Z"),
    ("Iso8601", "2001-01-01T00:00:00Z", None),
    ("Iso8601", "2006:12:31 12:00:00", "2006-12-31 12:00:00"),
    ("Iso8601", "2003-06-10T04:00", "2003-06-10"),
    ("Iso8601", "20030610", ""),
    ("Iso8601", "2003-02-29", None),
    ("Iso8601", "2003-13-01T00:00:00Z", ""),
    ("Iso8601", "1600-12-31", ""),
]


def oracle(form, text):
    try:
        if form == "Rfc822":
            dt = email.utils.parsedate_to_datetime(text)
        else:
            dt = datetime.fromisoformat(text)
    except (TypeError, ValueError):
        return 0
    if dt.tzinfo is None:
        dt = dt.replace(tzinfo=timezone.utc)
    seconds = int((dt - EPOCH).total_seconds() // 1)
    seconds = (seconds + 2**31) % 2**32 - 2**31
    return seconds or 1


def main():
    print("// Made by make_date_cases.py; do not edit.")
    for form, text, alt in ROWS:
        expected = 0 if alt == "" else oracle(form, alt or text)
        print(f'{{DateForm::{form}, u"{text}", {expected}}},')


main()
