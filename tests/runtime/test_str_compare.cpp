/*
 * Pins the exact results of the string comparisons: the cased and case-ignoring orders, their
 * bounded forms, and the ASCII-only pair. Tables feed each row to the functions and print both
 * texts when a result differs, then random triples check ordering laws that single rows can't
 * show. The first two kinds are expected to give -1, 0 or 1, while the ASCII pair gives a
 * code-unit difference at a mismatch.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/str.h"
#include "tests/runtime/str_test_text.h"

namespace {

struct CompareCase {
    const WChar* A;
    const WChar* B;
    int Cased;
    int NoCase;
};

TEST(StrCompare, OrdersByUpperCaseThenLowerCaseFirst)
{
    // Upper-case mappings decide first and case is just a tie-break: "aB" and "Ab" both map to
    // "AB", then 'a' against 'A' gives -1 because lower case comes first. A null text compares
    // equal to an empty one.
    const CompareCase cases[] = {
        {u"abc", u"abc", 0, 0},
        {u"abc", u"ABC", -1, 0},
        {u"ABC", u"abc", 1, 0},
        {u"aB", u"Ab", -1, 0},
        {u"a", u"B", -1, -1},      // letters before case: not code-unit order
        {u"Z", u"a", 1, 1},
        {u"ab", u"a", 1, 1},
        {u"", u"a", -1, -1},
        {u"", u"", 0, 0},
        {nullptr, u"", 0, 0},
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", -1, 0},
        {u"\u00E9", u"f", 1, 1},    // É sorts after F
        {u"\u03C3", u"\u03C2", 1, 0},  // σ and ς share Σ; tie broken by code unit
        {u"\U00010428", u"\U00010400", -1, 0},
        {u"\U00010429", u"\U00010428", 1, 1},
        {u"_", u"a", 1, 1},        // after folding: "_" (0x5F) above "A" (0x41)
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(StrCompare(c.A, c.B), c.Cased) << Utf8(c.A) << " vs " << Utf8(c.B);
        EXPECT_EQ(StrCompareNoCase(c.A, c.B), c.NoCase) << Utf8(c.A) << " vs " << Utf8(c.B);
    }
}

TEST(StrCompare, BoundedFormsCompareLeadingCharacters)
{
    struct Case {
        const WChar* A;
        const WChar* B;
        size_t N;
        int Cased;
        int NoCase;
    };
    const Case cases[] = {
        {u"mp3x", u"MP3", 3, -1, 0},
        {u"mp", u"mp3", 3, -1, -1},
        {u"abX", u"abY", 2, 0, 0},
        {u"abX", u"abY", 3, -1, -1},
        {u"x", u"Y", 0, 0, 0},
        {u"Ab", u"aB", 1, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StrCompareN(c.A, c.B, c.N), c.Cased) << Utf8(c.A) << " vs " << Utf8(c.B);
        EXPECT_EQ(StrCompareNoCaseN(c.A, c.B, c.N), c.NoCase) << Utf8(c.A) << " vs " << Utf8(c.B);
    }
    // No terminator follows the 'b', so the call has to stop after two characters without looking
    // for an end at index 2.
    const WChar unterminated[2] = {'a', 'b'};
    EXPECT_EQ(StrCompareNoCaseN(unterminated, u"AB", 2), 0);
}

// The collation must be a total order: antisymmetric, transitive, 0 only for equal texts
// (ignoring case: for texts with equal upper-case mappings).
TEST(StrCompare, IsATotalOrder)
{
    const std::u16string alphabet = u"aAbB\u00E9\u00C9\u03C3\u03C2\u03A3_1";
    // A fixed seed repeats the same texts on each run, so a failure can be reproduced. Lengths of
    // 0 to 3 make equal texts and shared prefixes likely.
    std::mt19937 random(7);
    auto make = [&] {
        std::u16string s;
        for (size_t n = random() % 4; n > 0; --n)
            s += alphabet[random() % alphabet.size()];
        return s;
    };
    // StrUpper works in place, so the lambda takes its text by value and changes the copy.
    auto upper = [](std::u16string s) {
        StrUpper(s.data());
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::u16string a = make(), b = make(), c = make();
        const int ab = StrCompare(a.c_str(), b.c_str());
        EXPECT_EQ(ab, -StrCompare(b.c_str(), a.c_str()));
        EXPECT_EQ(ab == 0, a == b);
        EXPECT_EQ(StrCompareNoCase(a.c_str(), b.c_str()) == 0, upper(a) == upper(b));
        if (ab < 0 && StrCompare(b.c_str(), c.c_str()) < 0) {
            EXPECT_LT(StrCompare(a.c_str(), c.c_str()), 0) << Utf8(a.c_str()) << " " << Utf8(c.c_str());
        }
    }
}

TEST(StrCompareNoCaseAscii, FoldsOnlyAsciiLetters)
{
    struct Case {
        const WChar* A;
        const WChar* B;
        int Result;
    };
    // A text that ends first gives plain -1 or 1: "" against "x" is -1, not 0 - 'X'. '[' and '{'
    // are 32 apart like a case pair, yet must stay distinct.
    const Case cases[] = {
        {u"abc", u"ABC", 0},       {u"abc", u"ABD", 'C' - 'D'}, {u"b", u"A", 'B' - 'A'},
        {u"ab", u"abc", -1},       {u"abc", u"ab", 1},          {u"", u"", 0},
        {u"", u"x", -1},           {u"\u00E9", u"\u00C9", 0xE9 - 0xC9},
        {u"a[", u"A{", '[' - '{'}, {u"xyz", u"XY", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrCompareNoCaseAscii(c.A, c.B), c.Result) << Utf8(c.A) << " vs " << Utf8(c.B);
}

TEST(StrCompareNoCaseAscii, BoundedFormStopsAfterN)
{
    struct Case {
        const WChar* A;
        const WChar* B;
        size_t N;
        int Result;
    };
    // N may exceed both lengths: with 9, "Ab" and "aC" still stop at their second character.
    const Case cases[] = {
        {u"abcX", u"ABCY", 3, 0}, {u"abcX", u"ABCY", 4, 'X' - 'Y'}, {u"ab", u"abc", 3, -1},
        {u"abc", u"ab", 3, 1},    {u"ab", u"abc", 2, 0},            {u"x", u"y", 0, 0},
        {u"", u"", 5, 0},         {u"Ab", u"aC", 9, 'B' - 'C'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrCompareNoCaseAsciiN(c.A, c.B, c.N), c.Result) << Utf8(c.A) << " vs " << Utf8(c.B);
}

}  // namespace
