// The system's own scanner, GUID text and the cursor scanners under the probe language,
// the expression compiler, the date parsers and the header readers.
#include <cstdint>

#include "runtime/byte_order.h"
#include "runtime/str.h"

namespace {

// Reads numbers, GUIDs, punctuation and keywords from terminated wide text. StrScanf runs a whole
// pattern and returns how many fields it stored, which StrToGuid uses to demand a complete GUID.
// The cursor scanners instead take one item at *cursor and return 1, or 0 when it is not there, so
// callers can try alternatives in turn. On failure the number and pattern scanners leave the
// cursor alone, whereas the punctuation scanners keep the blanks they skipped.
constexpr size_t kNoLimit = SIZE_MAX;

const WChar* SkipBlanks(const WChar* p)
{
    while (CharIsSpace(*p))
        ++p;
    return p;
}

// A digit too large for the base ends the field just as a non-digit does: '8' gives -1 in base 8.
int DigitValue(WChar c, uint32_t base)
{
    const int value = CharHexValue(c);
    return value >= 0 && uint32_t(value) < base ? value : -1;
}

// One numeric field of StrScanf at *text; false when not even a "-" was there.
bool ScanField(const WChar** text, WChar letter, size_t width, int* value)
{
    const bool hex = letter == 'x' || letter == 'X';
    const uint32_t base = hex ? 16 : letter == 'o' ? 8 : 10;
    // Blanks before the field do not count against its width.
    const WChar* p = SkipBlanks(*text);
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
        // Hexadecimal fields count the sign against their width.
        if (hex && width != kNoLimit)
            --width;
    }
    uint32_t accumulated = 0;
    // A lone "-" is enough for a field: it is consumed and stores 0.
    bool any = negative;
    // The width is tested before the next unit is looked at, so "%02x" on "1234" takes "12" and
    // leaves "34" for the next item. Long digit runs wrap modulo 2^32, since the sum is unsigned.
    for (int digit; width > 0 && (digit = DigitValue(*p, base)) >= 0; --width, ++p) {
        accumulated = accumulated * base + uint32_t(digit);
        any = true;
    }
    if (!any)
        return false;
    *value = int(negative ? 0u - accumulated : accumulated);
    *text = p;
    return true;
}

int ScanfCore(const WChar* text, const WChar* pattern, va_list* args)
{
    if (!text || !pattern)
        return 0;
    int stored = 0;
    // Running out of text ends the scan even with pattern left over, so only the returned count
    // tells whether all fields were filled.
    while (*text && *pattern) {
        const WChar c = *pattern++;
        if (c == ' ' || c == '\t') {
            text = SkipBlanks(text);
        } else if (c == '%') {
            // 0 stands for no width given and is turned into kNoLimit below.
            size_t width = 0;
            for (; CharIsDigit(*pattern); ++pattern)
                width = width < kNoLimit / 16 ? width * 10 + size_t(*pattern - '0') : width;
            const WChar letter = *pattern;
            if (!letter)
                break;
            ++pattern;
            // Other letters are passed over: they consume neither text nor a pointer argument.
            if (letter != 'x' && letter != 'X' && letter != 'd' && letter != 'i' &&
                letter != 'o')
                continue;
            int value;
            if (!ScanField(&text, letter, width ? width : kNoLimit, &value))
                break;
            *va_arg(*args, int*) = value;
            ++stored;
        } else if (c == *text) {
            ++text;
        } else {
            break;
        }
    }
    return stored;
}

// ScanPattern's matcher; args null makes a "%" item fail (keywords take no fields).
int PatternCore(const WChar** cursor, const WChar* pattern, va_list* args)
{
    // Refusing an empty pattern also guarantees that p[-1] exists in the word-end check.
    if (!pattern || !*pattern)
        return 0;
    // Matching advances a local position, so a mismatch leaves *cursor where it was. Integers
    // stored before the mismatch stay stored.
    const WChar* text = SkipBlanks(*cursor);
    const WChar* p = pattern;
    while (*p) {
        if (*p == ' ') {
            text = SkipBlanks(text);
            ++p;
        } else if (*p == '%') {
            int value;
            // A "%" has no letter here and reads a signed decimal. ScanInt skips no blanks, so the
            // pattern needs a space wherever the text may have some.
            if (!args || !ScanInt(&text, &value))
                return 0;
            *va_arg(*args, int*) = value;
            ++p;
        } else {
            // Takes the literal run up to the next blank or "%". It is at least one unit long, so
            // the loop always moves on.
            size_t length = 0;
            while (p[length] && p[length] != ' ' && p[length] != '%')
                ++length;
            // The comparison stops at the end of a shorter text, which then fails without being
            // read further.
            if (StrCompareNoCaseAsciiN(text, p, length) != 0)
                return 0;
            text += length;
            p += length;
        }
    }
    // A keyword ending in a letter must not run on into a longer word ("Jun", "June").
    if (CharIsAlpha(p[-1]) && CharIsAlpha(*text))
        return 0;
    *cursor = text;
    return 1;
}

}  // namespace

int StrScanf(const WChar* text, const WChar* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    const int stored = ScanfCore(text, pattern, &args);
    va_end(args);
    return stored;
}

int StrToGuid(const WChar* text, Guid* guid)
{
    if (text && *text == '{')
        ++text;
    int f[11];
    // The widths cut runs without separators: the last twelve digits fill six two-digit fields. A
    // null text gives 0 fields and so ends in the failure branch.
    const int fields = StrScanf(text, u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", &f[0],
                                &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9],
                                &f[10]);
    // A partial match clears the whole GUID, so callers never see a half-filled one.
    if (fields < 11) {
        *guid = {};
        return 0;
    }
    // Values from 80000000 up were stored as negative ints; the cast restores their bits.
    guid->Data1 = uint32_t(f[0]);
    guid->Data2 = uint16_t(f[1]);
    guid->Data3 = uint16_t(f[2]);
    for (int i = 0; i < 8; ++i)
        guid->Data4[i] = uint8_t(f[3 + i]);
    return 1;
}

void ScanSkipBlanks(const WChar** cursor) { *cursor = SkipBlanks(*cursor); }

int ScanChar(const WChar** cursor, WChar c)
{
    ScanSkipBlanks(cursor);
    // The terminator is never consumed: the cursor must stay inside the text.
    if (c == 0 || **cursor != c)
        return 0;
    ++*cursor;
    return 1;
}

int ScanChars(const WChar** cursor, WChar c1, WChar c2)
{
    ScanSkipBlanks(cursor);
    const WChar* p = *cursor;
    // p[1] is read only after p[0] matched a c1 other than 0, so the read never passes the
    // terminator.
    if (c1 == 0 || c2 == 0 || p[0] != c1 || p[1] != c2)
        return 0;
    *cursor = p + 2;
    return 1;
}

int ScanClose(const WChar** cursor) { return ScanChar(cursor, ')'); }

int ScanNextArg(const WChar** cursor)
{
    // For "3, 4)" this returns 1 after the 3, then 0 after the 4 with the ")" consumed. A missing
    // ")" gives 0 as well.
    if (ScanChar(cursor, ','))
        return 1;
    ScanClose(cursor);
    return 0;
}

int ScanInt(const WChar** cursor, int* value)
{
    const WChar* p = *cursor;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // A sign without a digit fails, and the cursor stays before the sign.
    if (!CharIsDigit(*p))
        return 0;
    // Unsigned arithmetic lets "-2147483648" reach INT_MIN without signed overflow.
    uint32_t accumulated = 0;
    for (; CharIsDigit(*p); ++p)
        accumulated = accumulated * 10 + uint32_t(*p - '0');
    *value = int(negative ? 0u - accumulated : accumulated);
    *cursor = p;
    return 1;
}

int ScanHexDigits(const WChar** cursor, int* value, int colourMode, int negate)
{
    const WChar* p = *cursor;
    if (CharHexValue(*p) < 0)
        return 0;
    uint32_t accumulated = 0;
    size_t digits = 0;
    // Beyond eight digits the earliest ones are shifted out, leaving the last eight.
    for (; CharHexValue(*p) >= 0; ++p, ++digits)
        accumulated = accumulated << 4 | uint32_t(CharHexValue(*p));
    if (colourMode) {
        // RRGGBBAA, or RRGGBB with no alpha; stored red first in the lowest byte.
        if (digits <= 6)
            accumulated <<= 8;
        // "FF8000" is 0x00FF8000, shifted to 0xFF800000 and swapped to 0x000080FF: red FF lowest,
        // then green 80, blue 00 and alpha 00.
        accumulated = ByteSwap32(accumulated);
    }
    *value = int(negate ? 0u - accumulated : accumulated);
    *cursor = p;
    return 1;
}

int ScanHex(const WChar** cursor, int* value)
{
    const WChar* p = *cursor;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // Only a lower-case "x" is accepted in the prefix.
    if (p[0] != '0' || p[1] != 'x')
        return 0;
    p += 2;
    if (!ScanHexDigits(&p, value, 0, negative))
        return 0;
    *cursor = p;
    return 1;
}

int ScanPattern(const WChar** cursor, const WChar* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    const int matched = PatternCore(cursor, pattern, &args);
    va_end(args);
    return matched;
}

int ScanKeyword(const WChar** cursor, const WChar* keyword)
{
    // Without an argument list, a "%" in the keyword makes the match fail.
    return PatternCore(cursor, keyword, nullptr);
}
