// Wide strings (zero-terminated UTF-16), the system's own formatter and scanners.
//
// Every function that writes text takes the destination and its capacity in characters,
// terminator included: it never writes past the capacity, truncates what does not fit and
// terminates whenever the capacity is at least 1.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

using WChar = char16_t;
using FourCC = uint32_t;

constexpr FourCC MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
// FCC("PLAY"): the FourCC of a four-character literal.
constexpr FourCC FCC(const char (&s)[5]) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

size_t StrLen(const WChar* s);              // 0 for null
size_t StrByteSize(const WChar* s);         // 2 x length + 2; 0 for null
void StrCopy(WChar* dst, size_t capacity, const WChar* src);
void StrCopyN(WChar* dst, size_t capacity, const WChar* src, size_t n);
void StrConcat(WChar* dst, size_t capacity, const WChar* src);
void StrConcatN(WChar* dst, size_t capacity, const WChar* src, size_t n);
WChar* StrUpper(WChar* s);
void StrCopyUpper(WChar* dst, size_t capacity, const WChar* src);
// Plain 8-bit text (each byte one character 0-255) into a WideStr.
void StrCopyAscii(WChar* dst, size_t capacity, const char* src);

// Locale-aware comparisons: one deterministic collation over the simple upper-case
// mapping of each code point; the case-sensitive forms break ties at the first differing
// unit, lower case first, then by code unit. Results are -1, 0 or 1.
int StrCompare(const WChar* a, const WChar* b);
int StrCompareN(const WChar* a, const WChar* b, size_t n);
int StrCompareNoCase(const WChar* a, const WChar* b);
int StrCompareNoCaseN(const WChar* a, const WChar* b, size_t n);
// ASCII-only folding (a-z to A-Z); the difference of the folded units at the first
// difference.
int StrCompareNoCaseAscii(const WChar* a, const WChar* b);
int StrCompareNoCaseAsciiN(const WChar* a, const WChar* b, size_t n);

bool CharIsSpace(WChar c);   // space, tab, CR, LF
bool CharIsAlpha(WChar c);   // A-Z, a-z
bool CharIsDigit(WChar c);
bool CharIsIdent(WChar c);   // letter, digit or "_"
int CharHexValue(WChar c);   // 0-15, else -1
WChar CharUpper(WChar c);    // simple upper-case mapping of one unit

void FourCCToStr(WChar* dst, size_t capacity, FourCC fourcc);
FourCC StrToFourCC(const WChar* text, int upper);

// Index of the first entry of the ","-joined list that the word starts (ASCII case
// ignored, entry continuing with its end, a space or ","), else -1.
int StrListFind(const WChar* word, const WChar* list);

// The formatter: "%%", flags "-" and "0", width or "*", "u", and d i x X s S c.
void StrVPrintf(WChar* dst, size_t capacity, const WChar* format, va_list args);
void StrPrintf(WChar* dst, size_t capacity, const WChar* format, ...);
void StrCatPrintf(WChar* dst, size_t capacity, const WChar* format, ...);

// The checked formatter: the directives of StrVPrintf over a counted list of tagged
// values. A directive whose argument is missing or of another kind writes nothing and
// takes nothing. Every format that does not come from the program itself (language texts)
// goes through it.
enum class FmtKind : uint8_t { Int, Wide, Narrow };
struct FmtArg {
    FmtKind Kind;
    union {
        int32_t Int;
        const WChar* Wide;
        const char* Narrow;
    };
};
void StrFormatChecked(WChar* dst, size_t capacity, const WChar* format, const FmtArg* args,
                      size_t count);

inline FmtArg FmtTag(const WChar* s) { FmtArg a{FmtKind::Wide, {}}; a.Wide = s; return a; }
inline FmtArg FmtTag(WChar* s) { return FmtTag(static_cast<const WChar*>(s)); }
inline FmtArg FmtTag(const char* s) { FmtArg a{FmtKind::Narrow, {}}; a.Narrow = s; return a; }
inline FmtArg FmtTag(char* s) { return FmtTag(static_cast<const char*>(s)); }
template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
inline FmtArg FmtTag(T v) { FmtArg a{FmtKind::Int, {}}; a.Int = int32_t(v); return a; }

// StrPrintfChecked(dst, capacity, format, args...): each argument tagged by its type.
template <class... A>
void StrPrintfChecked(WChar* dst, size_t capacity, const WChar* format, A... args) {
    if constexpr (sizeof...(A) == 0) {
        StrFormatChecked(dst, capacity, format, nullptr, 0);
    } else {
        const FmtArg list[] = {FmtTag(args)...};
        StrFormatChecked(dst, capacity, format, list, sizeof...(A));
    }
}

// Scanning. Int pointers take the fields; the result is the number stored.
int StrScanf(const WChar* text, const WChar* pattern, ...);

struct Guid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
int StrToGuid(const WChar* text, Guid* guid);

// Cursor scanners: a cursor is advanced past what a successful scan consumed and left
// where it was on failure (blanks skipped before a failing item may stay skipped).
void ScanSkipBlanks(const WChar** cursor);
int ScanChar(const WChar** cursor, WChar c);
int ScanChars(const WChar** cursor, WChar c1, WChar c2);
int ScanClose(const WChar** cursor);
int ScanNextArg(const WChar** cursor);
int ScanInt(const WChar** cursor, int* value);
int ScanHexDigits(const WChar** cursor, int* value, int colourMode, int negate);
int ScanHex(const WChar** cursor, int* value);
int ScanPattern(const WChar** cursor, const WChar* pattern, ...);
int ScanKeyword(const WChar** cursor, const WChar* keyword);
