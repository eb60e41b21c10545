// Code pages by name, and conversions between 8-bit text and UTF-16.
#include "runtime/charset.h"

#include <climits>

#include "host/os/codepage.h"

namespace {

// Resolves charset names to code page numbers, packs a reading and a writing one into a single
// word, and converts zero-terminated text with them through the host. A name is tried as a number
// behind a prefix first, then against a table whose rows can carry a second choice. Both
// converters follow one pattern: a positive count from the host is returned as it is, otherwise
// the text is copied unit by unit and the result is 0.
struct CharsetName {
    const WChar* Name;
    int CodePage;
    int Fallback;  // 0: none
};

// The ISO names fall back to the Windows code page of the same script.
const CharsetName kCharsetNames[] = {
    {u"UTF-7", 65000, 0},
    {u"UTF-8", 65001, 0},
    {u"Shift_JIS", 932, 0},
    {u"GB2312", 936, 0},
    {u"BIG5", 950, 0},
    {u"ISO-8859-1", 28591, 1252},
    {u"ISO-8859-2", 28592, 1250},
    {u"ISO-8859-3", 28593, 1254},
    {u"ISO-8859-4", 28594, 1257},
    {u"ISO-8859-5", 28595, 1251},
    {u"ISO-8859-6", 28596, 1256},
    {u"ISO-8859-7", 28597, 1253},
    {u"ISO-8859-8", 28598, 1255},
};

// A charset word keeps 16 bits per code page; a larger number would alias another page.
int CodePageNumber(int number) { return number >= 0 && number <= 0xFFFF ? number : 0; }

int Capacity(size_t capacity) { return capacity > size_t(INT_MAX) ? INT_MAX : int(capacity); }

}  // namespace

int CharsetCodePage(const WChar* name)
{
    if (!name || !name[0])
        return 0;
    int number = 0;
    // A number given this way skips the installed check that table names go through: CP1252 gives
    // 1252 as it stands, CP70000 gives 0.
    if (StrScanf(name, u"CP%d", &number) == 1 || StrScanf(name, u"windows-%d", &number) == 1)
        return CodePageNumber(number);
    for (const CharsetName& row : kCharsetNames) {
        if (StrCompareNoCaseAscii(name, row.Name) != 0)
            continue;
        if (host::IsValidCodePage(uint32_t(row.CodePage)))
            return row.CodePage;
        if (row.Fallback && host::IsValidCodePage(uint32_t(row.Fallback)))
            return row.Fallback;
        return 0;
    }
    return 0;
}

CharsetWord CharsetParse(const WChar* readName, const WChar* writeName)
{
    // Reading page 932 and writing page 1252 pack to 0x03A404E4.
    return CharsetWord(CharsetCodePage(readName)) << 16 | CharsetWord(CharsetCodePage(writeName));
}

int CharsetToWide(CharsetWord charset, WChar* dst, size_t capacity, const char* src)
{
    int count = host::MultiByteToWideChar(charset >> 16, src, dst, Capacity(capacity));
    if (count > 0 || !dst || capacity == 0)
        return count;
    size_t n = 0;
    // The bound keeps one place for the terminator: with capacity 4, "abcdef" becomes "abc". Going
    // through uint8_t stops bytes from 0x80 up from sign-extending where char is signed.
    for (; src && src[n] && n + 1 < capacity; ++n)
        dst[n] = WChar(uint8_t(src[n]));
    dst[n] = 0;
    return 0;
}

int CharsetFromWide(CharsetWord charset, char* dst, size_t capacity, const WChar* src)
{
    int count = host::WideCharToMultiByte(charset & 0xFFFF, src, dst, Capacity(capacity));
    if (count > 0 || !dst || capacity == 0)
        return count;
    size_t n = 0;
    for (; src && src[n] && n + 1 < capacity; ++n)
        dst[n] = src[n] < 256 ? char(src[n]) : '*';
    dst[n] = 0;
    return 0;
}

void CharsetCopyWide(CharsetWord, WChar* dst, size_t capacity, const WChar* src)
{
    StrCopy(dst, capacity, src);
}
