// Text forms of integers, colours, media times and fractions, and their parsers.
#include "runtime/value_text.h"

#include "runtime/byte_order.h"

namespace {

// Turns integers, colours, media times and fractions into text and reads them back. The writers
// format into the caller's buffer within its capacity. The StrTo readers take a whole text and
// give a value even when nothing could be read, while ScanColor and ScanFraction take a cursor and
// move it only on success, so a caller can try another form at the same place. StrToFraction is
// built on ScanFraction.
constexpr int64_t TICKS_PER_MINUTE = 0xF0000;
// Both constants are multiples of TICKS_PER_SECOND: 60 * 16384 = 0xF0000 and 3600 * 16384 =
// 0x3840000.
constexpr int64_t TICKS_PER_HOUR = 0x3840000;

}  // namespace

void IntToStr(WChar* dst, size_t capacity, int value, int hex) {
    StrPrintf(dst, capacity, hex ? u"0x%08X" : u"%d", value);
}

int StrToInt(const WChar* text, int mode) {
    // Stays 0 when the scan reads nothing, so a caller cannot tell such text from "0".
    int value = 0;
    if (mode < 0) {
        while (CharIsSpace(*text))
            ++text;
        if (text[0] == '0' && text[1] == 'x')
            StrScanf(text + 2, u"%X", &value);
        else
            StrScanf(text, u"%d", &value);
    } else {
        StrScanf(text, mode > 0 ? u"%X" : u"%d", &value);
    }
    return value;
}

void Int64ToStr(WChar* dst, size_t capacity, int64_t value) {
    uint64_t v = uint64_t(value);
    StrPrintf(dst, capacity, u"0x%08x%08x", uint32_t(v >> 32), uint32_t(v));
}

int64_t StrToInt64(const WChar* text) {
    int high = 0, low = 0;
    StrScanf(text, u"0x%8x%8x", &high, &low);
    // Each half goes through uint32_t first; a low half with its top bit set would otherwise
    // sign-extend over the high one.
    return int64_t(uint64_t(uint32_t(high)) << 32 | uint32_t(low));
}

void ColorToStr(WChar* dst, size_t capacity, Rgba colour) {
    WChar text[10];
    // The swap prints the lowest byte first: 0x000000FF becomes FF000000, and with its last two
    // zeros cut, "#FF0000".
    StrPrintf(text, 10, u"#%08X", ByteSwap32(colour));
    if (text[7] == '0' && text[8] == '0')
        text[7] = 0;
    StrCopy(dst, capacity, text);
}

Rgba StrToColor(const WChar* text) {
    if (*text == '#')
        ++text;
    int value = 0;
    StrScanf(text, u"%X", &value);
    uint32_t v = uint32_t(value);
    // Six digits or fewer lack the fourth byte, so they move up to where eight digits would put
    // them: "FF0000" becomes 0xFF000000 and, swapped, 0x000000FF.
    if (StrLen(text) <= 6)
        v <<= 8;
    return ByteSwap32(v);
}

int ScanColor(const WChar** cursor, Rgba* colour) {
    // Works on a copy of the cursor, so a failed scan leaves both the cursor and the colour as
    // they were.
    const WChar* c = *cursor;
    int value = 0;
    if (!ScanChar(&c, '#') || !ScanHexDigits(&c, &value, 1, 0))
        return 0;
    *colour = Rgba(value);
    *cursor = c;
    return 1;
}

void TimeToStr(WChar* dst, size_t capacity, Tick time, int ms, int fraction, int twoDigit) {
    const WChar* sign = time < 0 ? u"-" : u"";
    // Widened before negating, since the lowest Tick has no positive counterpart in 32 bits.
    int64_t t = time < 0 ? -int64_t(time) : int64_t(time);
    if (ms) {
        // Hundredths of a millisecond: 16384 ticks give 100000, written "1000.00 ms".
        int64_t v = t * 100000 / TICKS_PER_SECOND;
        StrPrintf(dst, capacity, u"%s%d.%02d ms", sign, int(v / 100), int(v % 100));
        return;
    }
    // About half a millisecond (16.384 ticks), so truncation below rounds to the nearest one.
    // StrToTime reads ".001" as 16 ticks; 16 + 8 = 24 gives 1 ms again, while 16 alone would give
    // 0.
    int64_t u = t + 8;
    int hours = int(u / TICKS_PER_HOUR);
    int64_t r = u % TICKS_PER_HOUR;
    int minutes = int(r / TICKS_PER_MINUTE);
    int64_t s = r % TICKS_PER_MINUTE;
    int seconds = int(s / TICKS_PER_SECOND);
    int millis = int((s % TICKS_PER_SECOND) * 1000 / TICKS_PER_SECOND);
    if (hours) {
        StrPrintf(dst, capacity, u"%s%d:%02d", sign, hours, minutes);
        StrCatPrintf(dst, capacity, u":%02d", seconds);
    } else if (minutes && !twoDigit) {
        StrPrintf(dst, capacity, u"%s%d", sign, minutes);
        StrCatPrintf(dst, capacity, u":%02d", seconds);
    } else if (twoDigit) {
        StrPrintf(dst, capacity, u"%s%02d", sign, minutes);
        StrCatPrintf(dst, capacity, u":%02d", seconds);
    } else if (fraction) {
        StrPrintf(dst, capacity, u"%s%d", sign, seconds);
    } else {
        StrPrintf(dst, capacity, u"%s%d", sign, minutes);
        StrCatPrintf(dst, capacity, u":%02d", seconds);
    }
    if (fraction)
        StrCatPrintf(dst, capacity, u".%03d", millis);
}

Tick StrToTime(const WChar* text) {
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    int fields[3] = {0, 0, 0};
    int count = StrScanf(text, u"%d:%d:%d", &fields[0], &fields[1], &fields[2]);
    uint32_t seconds = 0;
    // Each further field multiplies the earlier ones by 60, so one, two or three fields all work:
    // "1:02:03" gives 1, 62, 3723 seconds.
    for (int i = 0; i < count; ++i)
        seconds = seconds * 60 + uint32_t(fields[i]);
    int64_t total = int32_t(seconds << 14);
    for (const WChar* c = text; *c; ++c)
        if (*c == '.') {
            int millis = 0;
            StrScanf(c + 1, u"%d", &millis);
            // The digits count whole milliseconds, as the three that TimeToStr writes, rounded to
            // the nearest tick: (1 * 16384 + 500) / 1000 = 16.
            total += (int64_t(millis) * TICKS_PER_SECOND + 500) / 1000;
            break;
        }
    return Tick(uint32_t(uint64_t(negative ? -total : total)));
}

void FractionToStr(WChar* dst, size_t capacity, const Fraction* f, int percent, int decimals) {
    int64_t num = f->Num, den = f->Den;
    if (percent) {
        // Halving both sides keeps the ratio nearly the same and the numerator times 100 within 32
        // bits.
        while (num > 21474836 || num < -21474836) {
            num >>= 1;
            den >>= 1;
        }
        num *= 100;
    }
    // More digits than an int holds cannot be written.
    if (decimals < 0)
        decimals = 0;
    if (decimals > 9)
        decimals = 9;
    int64_t integer = 0, digits = 0;
    bool negative = false;
    if (den != 0) {
        if (den < 0) {
            num = -num;
            den = -den;
        }
        int64_t scale = 1;
        for (int i = 0; i < decimals; ++i)
            scale *= 10;
        if (num > 0) {
            num += den / (2 * scale);
            if (num > INT32_MAX)
                num = INT32_MAX;
        } else {
            num = -num;
            negative = true;
        }
        integer = num / den;
        digits = scale * (num - den * integer) / den;
        // A value that shows only zeros loses its sign: -1/400 with two decimals has integer 0 and
        // digits 100 * 1 / 400 = 0.
        negative = negative && (integer || digits);
    }
    const WChar* sign = negative ? u"-" : u"";
    if (decimals == 0)
        StrPrintf(dst, capacity, u"%s%ud", sign, uint32_t(integer));
    else
        StrPrintf(dst, capacity, u"%s%ud.%0*d", sign, uint32_t(integer), decimals, int(digits));
    if (percent > 0 && capacity > 0)
        StrConcat(dst, capacity, u"%");
}

int StrToFraction(const WChar* text, Fraction* f, int percent) {
    ScanSkipBlanks(&text);
    if (!ScanFraction(&text, f)) {
        *f = Fraction{0, 0};
        return 0;
    }
    // The denominator takes the factor, so "50" read as a percentage becomes 50/100.
    if (percent)
        FractionFromInt64(f, f->Num, int64_t(f->Den) * 100);
    return 1;
}

int ScanFraction(const WChar** cursor, Fraction* f) {
    const WChar* c = *cursor;
    // Noted before ScanInt, because "-0" comes back as plain 0. Each decimal digit is then
    // subtracted: "-0.5" gives -5/10 and "-1.25" gives -125/100.
    bool negative = *c == '-';
    int integer = 0;
    if (!ScanInt(&c, &integer))
        return 0;
    int64_t num = integer, den = 1;
    if (*c == '.' || *c == ',') {
        ++c;
        for (; CharIsDigit(*c); ++c) {
            // Digits beyond 64-bit precision are read and dropped.
            if (den > INT64_MAX / 10 || num > INT64_MAX / 10 - 9 || num < INT64_MIN / 10 + 9)
                continue;
            int digit = *c - '0';
            num = num * 10 + (negative ? -digit : digit);
            den *= 10;
        }
    }
    FractionFromInt64(f, num, den);
    *cursor = c;
    return 1;
}

int ScanPair(const WChar** cursor, int* pair) {
    return ScanPattern(cursor, u"( % , % )", &pair[0], &pair[1]);
}
