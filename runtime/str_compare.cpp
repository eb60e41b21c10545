// Comparisons. The locale-aware forms use one collation that does not depend on the
// locales a machine has installed: code points ordered by their simple upper-case mapping,
// case-sensitive ties broken at the first differing character, lower case first.
#include "host/os/text.h"
#include "runtime/str.h"
#include "runtime/str_internal.h"

namespace {

// Orders two wide texts, either whole or cut at n units. The collated forms wrap their arguments
// as Spans, so one code point walk serves both lengths; CompareFolded decides first, and the
// case-sensitive forms go on to BreakCaseTie only when it returns 0. The ASCII forms use neither
// spans nor collation and compare unit by unit.
struct Span {
    const WChar* Text;
    size_t Length;
};

Span Whole(const WChar* s) { return {s, StrLen(s)}; }
// A null text becomes a span of length 0, so the decoding loops never touch its pointer.
Span Prefix(const WChar* s, size_t n) { return {s, s ? StrLenBounded(s, n) : 0}; }

int Sign(long long d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

int CompareFolded(Span a, Span b)
{
    size_t i = 0, j = 0;
    while (i < a.Length && j < b.Length) {
        const char32_t ca = host::UpperCodePoint(DecodeAt(a.Text, a.Length, &i));
        const char32_t cb = host::UpperCodePoint(DecodeAt(b.Text, b.Length, &j));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // At least one text is used up here, so the leftovers decide: "AB" against "abc" gives 0 - 1,
    // hence -1. The signed casts keep that difference from wrapping.
    return Sign((long long)(a.Length - i) - (long long)(b.Length - j));
}

// Called when the folded texts are equal, so both have as many code points.
int BreakCaseTie(Span a, Span b)
{
    size_t i = 0, j = 0;
    while (i < a.Length) {
        const size_t si = i, sj = j;
        const char32_t ca = DecodeAt(a.Text, a.Length, &i);
        const char32_t cb = DecodeAt(b.Text, b.Length, &j);
        if (ca == cb)
            continue;
        const bool lowerA = host::UpperCodePoint(ca) != ca;
        const bool lowerB = host::UpperCodePoint(cb) != cb;
        if (lowerA != lowerB)
            return lowerA ? -1 : 1;
        // Different code points with equal first units share a high surrogate, so the second units
        // decide.
        const WChar ua = a.Text[si] != b.Text[sj] ? a.Text[si] : a.Text[si + 1];
        const WChar ub = a.Text[si] != b.Text[sj] ? b.Text[sj] : b.Text[sj + 1];
        return ua < ub ? -1 : 1;
    }
    return 0;
}

int CompareCased(Span a, Span b)
{
    const int folded = CompareFolded(a, b);
    return folded ? folded : BreakCaseTie(a, b);
}

WChar FoldAscii(WChar c) { return c >= 'a' && c <= 'z' ? WChar(c - 0x20) : c; }

}  // namespace

int StrCompare(const WChar* a, const WChar* b) { return CompareCased(Whole(a), Whole(b)); }

int StrCompareN(const WChar* a, const WChar* b, size_t n)
{
    return CompareCased(Prefix(a, n), Prefix(b, n));
}

int StrCompareNoCase(const WChar* a, const WChar* b)
{
    return CompareFolded(Whole(a), Whole(b));
}

int StrCompareNoCaseN(const WChar* a, const WChar* b, size_t n)
{
    return CompareFolded(Prefix(a, n), Prefix(b, n));
}

int StrCompareNoCaseAscii(const WChar* a, const WChar* b)
{
    for (;; ++a, ++b) {
        if (!*a)
            return *b ? -1 : 0;
        if (!*b)
            return 1;
        const WChar ca = FoldAscii(*a), cb = FoldAscii(*b);
        // Folding goes to upper case, which places '_' (0x5F) after every letter. The result is a
        // difference, not just a sign: 'a' against 'C' gives -2.
        if (ca != cb)
            return int(ca) - int(cb);
    }
}

int StrCompareNoCaseAsciiN(const WChar* a, const WChar* b, size_t n)
{
    // With n of 0 nothing is read and the texts count as equal.
    for (size_t i = 0; i < n; ++i) {
        if (!a[i])
            return b[i] ? -1 : 0;
        if (!b[i])
            return 1;
        const WChar ca = FoldAscii(a[i]), cb = FoldAscii(b[i]);
        if (ca != cb)
            return int(ca) - int(cb);
    }
    return 0;
}
