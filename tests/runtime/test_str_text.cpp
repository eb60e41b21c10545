#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/str.h"
#include "tests/runtime/str_test_text.h"

namespace {

constexpr WChar kSentinel = 0x7777;

TEST(StrCopy, CopiesWithinTheCapacity)
{
    struct Case {
        size_t Capacity;
        const WChar* Src;
        size_t N;  // for StrCopyN
        const WChar* Copy;
        const WChar* CopyN;
    };
    const Case cases[] = {
        {1, u"abc", 9, u"", u""},
        {3, u"hello", 9, u"he", u"he"},
        {8, u"hello", 3, u"hello", u"hel"},
        {8, u"hi", 0, u"hi", u""},
        {8, u"", 5, u"", u""},
        {8, nullptr, 5, u"", u""},
    };
    for (const Case& c : cases) {
        WChar dst[10];
        std::fill(std::begin(dst), std::end(dst), kSentinel);
        StrCopy(dst, c.Capacity, c.Src);
        EXPECT_EQ(Utf8(dst), Utf8(c.Copy));
        EXPECT_EQ(dst[c.Capacity], kSentinel);
        std::fill(std::begin(dst), std::end(dst), kSentinel);
        StrCopyN(dst, c.Capacity, c.Src, c.N);
        EXPECT_EQ(Utf8(dst), Utf8(c.CopyN));
        EXPECT_EQ(dst[c.Capacity], kSentinel);
    }
}

TEST(StrCopy, CapacityZeroWritesNothing)
{
    WChar dst[2] = {kSentinel, kSentinel};
    StrCopy(dst, 0, u"abc");
    StrCopyN(dst, 0, u"abc", 2);
    StrConcat(dst, 0, u"abc");
    StrCopyUpper(dst, 0, u"abc");
    StrCopyAscii(dst, 0, "abc");
    FourCCToStr(dst, 0, FCC("ABCD"));
    EXPECT_EQ(dst[0], kSentinel);
}

TEST(StrCopy, StrCopyNReadsNoFurtherThanN)
{
    const WChar unterminated[3] = {'a', 'b', 'c'};
    WChar dst[8];
    StrCopyN(dst, 8, unterminated, 3);
    EXPECT_EQ(Utf8(dst), "abc");
}

TEST(StrConcat, JoinsWithinTheCapacity)
{
    struct Case {
        const WChar* Dst;
        size_t Capacity;
        const WChar* Src;
        size_t N;
        const WChar* Concat;
        const WChar* ConcatN;
    };
    const Case cases[] = {
        {u"ab", 8, u"cdef", 2, u"abcdef", u"abcd"},
        {u"ab", 4, u"cdef", 9, u"abc", u"abc"},
        {u"ab", 3, u"cd", 9, u"ab", u"ab"},
        {u"", 4, u"xyz", 1, u"xyz", u"x"},
    };
    for (const Case& c : cases) {
        WChar dst[10];
        StrCopy(dst, 10, c.Dst);
        StrConcat(dst, c.Capacity, c.Src);
        EXPECT_EQ(Utf8(dst), Utf8(c.Concat));
        StrCopy(dst, 10, c.Dst);
        StrConcatN(dst, c.Capacity, c.Src, c.N);
        EXPECT_EQ(Utf8(dst), Utf8(c.ConcatN));
    }
}

TEST(StrConcat, DestinationFillingItsCapacityIsLeftAlone)
{
    WChar dst[4] = {'a', 'b', 'c', kSentinel};
    StrConcat(dst, 3, u"x");
    StrConcatN(dst, 3, u"x", 1);
    EXPECT_EQ(dst[2], 'c');
    EXPECT_EQ(dst[3], kSentinel);
}

TEST(StrByteSize, CountsTheTerminator)
{
    EXPECT_EQ(StrByteSize(u"ab"), 6u);
    EXPECT_EQ(StrByteSize(u""), 2u);
    EXPECT_EQ(StrByteSize(nullptr), 0u);
    EXPECT_EQ(StrLen(nullptr), 0u);
}

TEST(StrCopyAscii, TakesEachByteAsOneCharacter)
{
    WChar dst[8];
    StrCopyAscii(dst, 8, "a\xE9z");
    EXPECT_EQ(Utf8(dst), "a\xC3\xA9z");
    StrCopyAscii(dst, 3, "abcdef");
    EXPECT_EQ(Utf8(dst), "ab");
}

TEST(StrUpper, MapsEveryCharacterInPlace)
{
    WChar text[] = u"stra\u00DFe \u00E9\u03C9 \U00010428 x1_";
    EXPECT_EQ(StrUpper(text), text);
    EXPECT_EQ(Utf8(text), Utf8(u"STRA\u00DFE \u00C9\u03A9 \U00010400 X1_"));
    EXPECT_EQ(StrUpper(nullptr), nullptr);
}

TEST(StrCopyUpper, TruncatesAndTerminates)
{
    WChar dst[8];
    StrCopyUpper(dst, 8, u"abc\u00E9");
    EXPECT_EQ(Utf8(dst), Utf8(u"ABC\u00C9"));
    StrCopyUpper(dst, 3, u"abcd");
    EXPECT_EQ(Utf8(dst), "AB");
    // A pair cut by the capacity leaves its first half unchanged.
    StrCopyUpper(dst, 3, u"a\U00010428");
    EXPECT_EQ(dst[0], 'A');
    EXPECT_EQ(dst[1], 0xD801);
    EXPECT_EQ(dst[2], 0);
}

TEST(CharUpper, MapsOneUnit)
{
    EXPECT_EQ(CharUpper('q'), 'Q');
    EXPECT_EQ(CharUpper(0xE9), 0xC9);
    EXPECT_EQ(CharUpper(0xFF), 0x178);
    EXPECT_EQ(CharUpper('%'), '%');
    EXPECT_EQ(CharUpper(0xD801), 0xD801);
}

TEST(CharClasses, MatchTheirSets)
{
    for (unsigned c = 0; c < 0x180; ++c) {
        const WChar w = WChar(c);
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        EXPECT_EQ(CharIsSpace(w), space) << c;
        EXPECT_EQ(CharIsAlpha(w), alpha) << c;
        EXPECT_EQ(CharIsDigit(w), digit) << c;
        EXPECT_EQ(CharIsIdent(w), alpha || digit || c == '_') << c;
        const int hex = digit ? int(c - '0') : (c >= 'a' && c <= 'f') ? int(c - 'a' + 10)
                      : (c >= 'A' && c <= 'F') ? int(c - 'A' + 10) : -1;
        EXPECT_EQ(CharHexValue(w), hex) << c;
    }
    EXPECT_FALSE(CharIsAlpha(0x100 + 'a'));
    EXPECT_FALSE(CharIsSpace(0xA0));
}

TEST(FourCCText, ToText)
{
    struct Case {
        FourCC Value;
        size_t Capacity;
        const WChar* Text;
    };
    const Case cases[] = {
        {FCC("A___"), 8, u"A"},   {FCC("____"), 8, u""},    {FCC("TCP_"), 8, u"TCP"},
        {FCC("PLAY"), 8, u"PLAY"}, {FCC("PLAY"), 3, u"PL"}, {FCC("A_B_"), 8, u"A_B"},
        {FCC("AB__"), 2, u"A"},   {FCC("PLAY"), 1, u""},
        {MakeFourCC('a', char(0xE9), 'b', 'c'), 8, u"a\u00E9bc"},
    };
    for (const Case& c : cases) {
        WChar dst[8];
        FourCCToStr(dst, c.Capacity, c.Value);
        EXPECT_EQ(Utf8(dst), Utf8(c.Text));
    }
}

TEST(FourCCText, FromText)
{
    struct Case {
        const WChar* Text;
        int Upper;
        FourCC Value;
    };
    const Case cases[] = {
        {u"a", 1, FCC("A___")},    {u"tcp", 1, FCC("TCP_")},  {u"tcp", 0, FCC("tcp_")},
        {u"abcdef", 1, FCC("ABCD")}, {u"", 1, 0},               {nullptr, 1, 0},
        {u"\u00E9", 1, MakeFourCC(char(0xC9), '_', '_', '_')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToFourCC(c.Text, c.Upper), c.Value) << Utf8(c.Text);
}

TEST(StrListFind, FindsTheFirstEntryTheWordNames)
{
    struct Case {
        const WChar* Word;
        const WChar* List;
        int Index;
    };
    const Case cases[] = {
        {u"mms", u"rtsp,mms", 1},   {u"MMS", u"rtsp,mms", 1},    {u"rtsp", u"rtsp,mms", 0},
        {u"", u"rtsp,mms", -1},     {u"mm", u"rtsp,mms", -1},    {u"mmsh", u"rtsp,mms", -1},
        {u"mms", u"mmsh,mms", 1},   {u"rtsp", u"rtsp lite,x", 0}, {u"mms", u"rtsp, mms", -1},
        {u"mms", u"rtsp,mms,", 1},  {u"x", u"", -1},              {u"x", u",x", 1},
        {u"mms", u"mms,mms", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrListFind(c.Word, c.List), c.Index) << Utf8(c.Word) << " in " << Utf8(c.List);
}

}  // namespace
