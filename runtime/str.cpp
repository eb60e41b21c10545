// Copying, joining, case mapping, character classes, FourCC text and word lists.
#include "runtime/str.h"

#include "host/os/text.h"
#include "runtime/str_internal.h"

// Provides the basic text operations on zero-terminated UTF-16: measuring, bounded copying and
// joining, upper-casing, character tests, FourCC conversion and word-list lookup. Wide copies and
// joins end in StrCopyN, which does the truncating and terminating for them. Case mapping asks the
// host for one code point at a time, and whole strings pass through DecodeAt so that surrogate
// pairs are mapped as one character. No function here allocates; results go into the caller's
// buffer or are returned by value.
size_t StrLen(const WChar* s)
{
    if (!s)
        return 0;
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

size_t StrByteSize(const WChar* s) { return s ? 2 * StrLen(s) + 2 : 0; }

// Reads at most limit units, so the text may lack a terminator; the result is then limit itself,
// which StrConcatN relies on.
size_t StrLenBounded(const WChar* s, size_t limit)
{
    size_t n = 0;
    while (n < limit && s[n])
        ++n;
    return n;
}

void StrCopyN(WChar* dst, size_t capacity, const WChar* src, size_t n)
{
    if (capacity == 0)
        return;
    // One unit is kept for the terminator: capacity 4 with n of 10 copies at most 3.
    size_t limit = capacity - 1 < n ? capacity - 1 : n;
    size_t i = 0;
    if (src) {
        for (; i < limit && src[i]; ++i)
            dst[i] = src[i];
    }
    dst[i] = 0;
}

void StrCopy(WChar* dst, size_t capacity, const WChar* src)
{
    StrCopyN(dst, capacity, src, capacity);
}

void StrConcatN(WChar* dst, size_t capacity, const WChar* src, size_t n)
{
    // A destination without a terminator inside its capacity is left alone.
    const size_t length = StrLenBounded(dst, capacity);
    // The remaining capacity counts the old terminator's place: "abc" in a buffer of 8 leaves 5,
    // room for 4 more units and the new terminator.
    if (length < capacity)
        StrCopyN(dst + length, capacity - length, src, n);
}

void StrConcat(WChar* dst, size_t capacity, const WChar* src)
{
    StrConcatN(dst, capacity, src, capacity);
}

void StrCopyAscii(WChar* dst, size_t capacity, const char* src)
{
    if (capacity == 0)
        return;
    size_t i = 0;
    if (src) {
        // Going through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
        // 0x00E9, not 0xFFE9.
        for (; i < capacity - 1 && src[i]; ++i)
            dst[i] = static_cast<unsigned char>(src[i]);
    }
    dst[i] = 0;
}

// Needs *pos below length. A valid pair advances by two, so D83D DE00 gives 0x1F600; a lone
// surrogate comes back unchanged and advances by one.
char32_t DecodeAt(const WChar* s, size_t length, size_t* pos)
{
    char32_t c = s[*pos];
    ++*pos;
    if (c >= 0xD800 && c <= 0xDBFF && *pos < length && s[*pos] >= 0xDC00 && s[*pos] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[*pos] - 0xDC00);
        ++*pos;
    }
    return c;
}

WChar* StrUpper(WChar* s)
{
    if (!s)
        return s;
    const size_t length = StrLen(s);
    for (size_t pos = 0; pos < length;) {
        const size_t start = pos;
        const char32_t c = DecodeAt(s, length, &pos);
        const char32_t upper = host::UpperCodePoint(c);
        // The simple mapping keeps a code point in its plane, so it never changes the
        // number of units; anything else is left as it was.
        if (c < 0x10000 && upper < 0x10000) {
            s[start] = WChar(upper);
        } else if (c >= 0x10000 && upper >= 0x10000) {
            s[start] = WChar(0xD800 + ((upper - 0x10000) >> 10));
            s[start + 1] = WChar(0xDC00 + ((upper - 0x10000) & 0x3FF));
        }
    }
    return s;
}

void StrCopyUpper(WChar* dst, size_t capacity, const WChar* src)
{
    // With a one-to-one mapping the whole-text and the per-character forms agree, so a copy
    // upper-cased in place serves both.
    if (capacity == 0)
        return;
    StrCopy(dst, capacity, src);
    StrUpper(dst);
}

WChar CharUpper(WChar c)
{
    // Half of a surrogate pair has no case of its own.
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    const char32_t upper = host::UpperCodePoint(c);
    return upper < 0x10000 ? WChar(upper) : c;
}

bool CharIsSpace(WChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool CharIsAlpha(WChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool CharIsDigit(WChar c) { return c >= '0' && c <= '9'; }
bool CharIsIdent(WChar c) { return CharIsAlpha(c) || CharIsDigit(c) || c == '_'; }

int CharHexValue(WChar c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void FourCCToStr(WChar* dst, size_t capacity, FourCC fourcc)
{
    if (capacity == 0)
        return;
    size_t n = capacity - 1 < 4 ? capacity - 1 : 4;
    for (size_t i = 0; i < n; ++i)
        dst[i] = WChar(fourcc >> (8 * i) & 0xFF);
    // Trailing padding is dropped, so 'PLS_' reads "PLS"; an underscore with another character
    // behind it stays.
    while (n > 0 && dst[n - 1] == '_')
        --n;
    dst[n] = 0;
}

FourCC StrToFourCC(const WChar* text, int upper)
{
    if (!text || !text[0])
        return 0;
    FourCC fourcc = 0;
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        // Once the end is seen the flag short-circuits the test, so nothing behind the terminator
        // is read. Short text is padded with "_", and characters after the fourth are ignored.
        ended = ended || !text[i];
        WChar c = ended ? WChar('_') : text[i];
        if (upper)
            c = CharUpper(c);
        fourcc |= FourCC(c & 0xFF) << (8 * i);
    }
    return fourcc;
}

int StrListFind(const WChar* word, const WChar* list)
{
    const size_t length = StrLen(word);
    if (length == 0 || !list)
        return -1;
    for (int index = 0;; ++index) {
        if (StrCompareNoCaseAsciiN(list, word, length) == 0) {
            // A match proves that the list has at least length units here, so this read stays
            // within its text. The test rejects longer words: "wav" does not match the entry
            // "wave".
            const WChar next = list[length];
            if (next == 0 || next == ' ' || next == ',')
                return index;
        }
        while (*list && *list != ',')
            ++list;
        if (!*list)
            return -1;
        // Blanks after the comma are not skipped, so an entry written with a leading space does
        // not match a plain word.
        ++list;
    }
}
