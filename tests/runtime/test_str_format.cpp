/*
 * Checks the formatter through its entry points: StrPrintf, StrPrintfChecked, StrCatPrintf and
 * StrFormatChecked. Plain number directives are compared with the C library's snprintf over many
 * values and widths, while tables of literal results hold the behaviour that differs from it.
 * Further tests cover truncation, appending, and argument lists that are too short or of the wrong
 * type. Results are converted with Utf8 before comparison, so the buffer must be terminated by
 * then.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/str.h"
#include "tests/runtime/str_test_text.h"

namespace {

// Widens each char to one UTF-16 unit, which is right for ASCII only. The format strings built
// below contain nothing else.
std::u16string Wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// d, i, x and X with widths, the zero flag and "*" write exactly what printf writes.
TEST(StrPrintf, NumbersMatchPrintf)
{
    std::mt19937 random(2024);
    // The fixed values sit where the output changes length or sign: 9 to 10, 999999999 to
    // 1000000000, and 0x7FFFFFF to 0x10000000, which goes from seven hex digits to eight. INT_MIN
    // has no positive counterpart in an int, so it catches a formatter that simply negates.
    std::vector<int> values = {0, 1, -1, 9, 10, -10, 42, -42, 999999999, 1000000000,
                               INT_MAX, INT_MIN, 0x7FFFFFF, 0x10000000, -0x10000000};
    for (int i = 0; i < 400; ++i)
        values.push_back(int(random()));
    // Shifting by 0 to 31 bits spreads the magnitudes, so short numbers turn up as well; unshifted
    // 32-bit values would nearly all have nine or ten digits.
    for (int i = 0; i < 100; ++i)
        values.push_back(int(random() >> (random() % 32)) * (i % 2 ? -1 : 1));

    for (const char letter : {'d', 'i', 'x', 'X'}) {
        for (const char* zero : {"", "0"}) {
            for (int width = 0; width <= 12; ++width) {
                // Width 0 leaves the number out of the fixed form, giving "[%d]" or "[%0d]", while
                // the star form passes the 0 as an argument.
                const std::string fixed = "[%" + std::string(zero) +
                                          (width ? std::to_string(width) : "") + letter + "]";
                const std::string star = "[%" + std::string(zero) + "*" + letter + "]";
                const std::u16string wideFixed = Wide(fixed), wideStar = Wide(star);
                for (const int value : values) {
                    char expected[40];
                    snprintf(expected, sizeof expected, fixed.c_str(), value);
                    WChar got[40];
                    StrPrintf(got, 40, wideFixed.c_str(), value);
                    // ASSERT ends the test at the first difference; the loops visit over 50000
                    // combinations, and one fault could otherwise flood the log.
                    ASSERT_EQ(Utf8(got), expected) << fixed << " " << value;
                    StrPrintfChecked(got, 40, wideFixed.c_str(), value);
                    ASSERT_EQ(Utf8(got), expected) << fixed << " " << value << " checked";

                    snprintf(expected, sizeof expected, star.c_str(), width, value);
                    StrPrintf(got, 40, wideStar.c_str(), width, value);
                    ASSERT_EQ(Utf8(got), expected) << star << " " << width << " " << value;
                    StrPrintfChecked(got, 40, wideStar.c_str(), width, value);
                    ASSERT_EQ(Utf8(got), expected) << star << " " << width << " " << value
                                                   << " checked";
                }
            }
        }
    }
}

struct FormatCase {
    const WChar* Format;
    const char* Expected;
};

// Where the formatter differs from printf by design. Each format of the first table is
// given the arguments -1, -1; each of the second the text "ab", the 8-bit "narrow" and 'Z'.
TEST(StrPrintf, OwnDirectives)
{
    // A directive the formatter does not know vanishes and the rest is copied as text: in "%0-5d"
    // the "-" ends the directive, leaving "5d". In the same way "%5%x" leaves "x", although "%%"
    // without a width writes a percent sign.
    const FormatCase numbers[] = {
        {u"%ud|%ui", "4294967295|4294967295"},
        {u"%-5d|", "   -1|"},          // numbers are always right-justified
        {u"%0-5d", "5d"},              // "0" before "-": "-" is taken as the letter
        {u"%f%d", "-1"},               // unknown letter: nothing written, nothing taken
        {u"100%%", "100%"},
        {u"%5%x", "x"},
        {u"end%", "end"},
        {u"end%05", "end"},
    };
    for (const FormatCase& c : numbers) {
        WChar got[32];
        StrPrintf(got, 32, c.Format, -1, -1);
        EXPECT_EQ(Utf8(got), c.Expected) << Utf8(c.Format);
    }
    // A width is a minimum and does not cut: "%1s" still writes "ab". "%08S" pads the six letters
    // of "narrow" with two spaces despite the zero.
    const FormatCase texts[] = {
        {u"%-4s|", "ab  |"},
        {u"%4s|", "  ab|"},
        {u"%1s|", "ab|"},
        {u"%s%-8S|", "abnarrow  |"},
        {u"%s%S%3c|", "abnarrow  Z|"},
        {u"%s%S%-3c|", "abnarrowZ  |"},
        {u"%0s%08S", "ab  narrow"},    // strings pad with spaces only
    };
    for (const FormatCase& c : texts) {
        WChar got[32];
        StrPrintf(got, 32, c.Format, u"ab", "narrow", 'Z');
        EXPECT_EQ(Utf8(got), c.Expected) << Utf8(c.Format);
    }
    WChar got[32];
    // Each byte becomes the code unit of the same value, so 0xE9 has to give U+00E9 even where
    // char is signed.
    StrPrintf(got, 32, u"%S", "caf\xE9");
    EXPECT_EQ(Utf8(got), Utf8(u"caf\u00E9"));
    // %c keeps the low 16 bits, so 0x1263A prints as 0x263A.
    StrPrintf(got, 32, u"%c%c", 0x263A, 0x1263A);
    EXPECT_EQ(Utf8(got), Utf8(u"\u263A\u263A"));
    StrPrintf(got, 32, u"[%s|%S]", static_cast<const WChar*>(nullptr), static_cast<const char*>(nullptr));
    EXPECT_EQ(Utf8(got), "[|]");
    // A negative "*" width means no padding here, whereas printf would left-justify and write "7
    // |".
    StrPrintf(got, 32, u"%*d|%*s|", -3, 7, 4, u"ab");
    EXPECT_EQ(Utf8(got), "7|  ab|");
}

TEST(StrPrintf, NamedExamples)
{
    WChar got[32];
    StrPrintf(got, 32, u"%5d", -42);
    EXPECT_EQ(Utf8(got), "  -42");
    // The sign counts towards the width and the zeros go after it: five places hold "-", two zeros
    // and "42".
    StrPrintf(got, 32, u"%05d", -42);
    EXPECT_EQ(Utf8(got), "-0042");
    StrPrintf(got, 32, u"%08X", 0xBEEF);
    EXPECT_EQ(Utf8(got), "0000BEEF");
    StrPrintf(got, 32, u"%x", -1);
    EXPECT_EQ(Utf8(got), "ffffffff");
    StrPrintf(got, 32, u"%*d", 4, 7);
    EXPECT_EQ(Utf8(got), "   7");
}

// Every capacity gives the full text cut to capacity - 1 characters, terminated, and
// nothing written past the capacity.
TEST(StrPrintf, TruncatesAtEveryCapacity)
{
    // The full text has 20 characters. Capacities up to 12 place the cut inside padding, inside a
    // text and right after the minus sign of the number.
    const WChar* format = u"%-4s|%3c%S%05d%s%c";
    WChar full[64];
    StrPrintf(full, 64, format, u"ab", 'Q', "xy", -42, u"tail", '!');
    const std::string expected = "ab  |  Qxy-0042tail!";
    ASSERT_EQ(Utf8(full), expected);
    for (size_t capacity = 0; capacity <= 12; ++capacity) {
        WChar got[16];
        // The filler makes a stray write visible: each unit from index capacity onwards must still
        // hold 0x7777.
        std::fill(std::begin(got), std::end(got), WChar(0x7777));
        StrPrintf(got, capacity, format, u"ab", 'Q', "xy", -42, u"tail", '!');
        for (size_t i = capacity; i < 16; ++i)
            ASSERT_EQ(got[i], 0x7777) << capacity;
        // With capacity 0 not even a terminator is written, so there is no text to read, and
        // capacity - 1 would wrap around.
        if (capacity == 0)
            continue;
        EXPECT_EQ(Utf8(got), expected.substr(0, capacity - 1)) << capacity;
        StrPrintfChecked(got, capacity, format, u"ab", 'Q', "xy", -42, u"tail", '!');
        EXPECT_EQ(Utf8(got), expected.substr(0, capacity - 1)) << capacity << " checked";
    }
}

TEST(StrPrintf, HugeWidthsAreCutToTheDestination)
{
    WChar got[8];
    // The width has far more digits than an int can hold. The 5 belongs at its right end, beyond
    // the cut, so seven spaces remain.
    StrPrintf(got, 8, u"%99999999999999999999999d", 5);
    EXPECT_EQ(Utf8(got), "       ");
    StrPrintf(got, 8, u"%-99999999999999999999s", u"ab");
    EXPECT_EQ(Utf8(got), "ab     ");
}

TEST(StrCatPrintf, FormatsAtTheEnd)
{
    WChar dst[8] = u"ab";
    // The capacity counts the whole buffer, including the text already there: 8 units less "ab"
    // and the terminator leave room for five digits.
    StrCatPrintf(dst, 8, u"%d", 12345678);
    EXPECT_EQ(Utf8(dst), "ab12345");
    // No terminator lies within the capacity, so there is no end to append at and the last unit
    // must survive.
    WChar full[3] = {'a', 'b', 'c'};
    StrCatPrintf(full, 3, u"%d", 1);
    EXPECT_EQ(full[2], 'c');
}

TEST(StrFormatChecked, MissingOrMismatchedArgumentsWriteAndTakeNothing)
{
    const FmtArg five = FmtTag(5), three = FmtTag(3), seven = FmtTag(7);
    const FmtArg text = FmtTag(u"ab"), narrow = FmtTag("xy");
    struct Case {
        const WChar* Format;
        std::vector<FmtArg> Args;
        const char* Expected;
    };
    // A directive that finds no argument of its type leaves the list where it is for the next one.
    // In "%*s%d" with 3 and 7 no text follows the 3, so the width is given back and %d prints 3.
    // Literal text is still copied, hence the trailing space of "5 3 ".
    const Case cases[] = {
        {u"a%db", {}, "ab"},
        {u"%s%d", {five}, "5"},
        {u"%d%s", {text, five}, "ab"},      // %d meets a text: skipped, %s takes it
        {u"%S%s", {text}, "ab"},
        {u"%s%S", {narrow}, "xy"},
        {u"%*d", {three, seven}, "  7"},
        {u"%*s%d", {three, seven}, "3"},    // the width is not taken when the text is missing
        {u"%*d", {three}, ""},
        {u"%*f%d", {three, seven}, "7"},    // "*" takes an Int even for an unknown letter
        {u"%c%x", {FmtTag('A'), FmtTag(-1)}, "Affffffff"},
        {u"%d %d %d", {five, three}, "5 3 "},
    };
    for (const Case& c : cases) {
        WChar got[32];
        // For the row without arguments data() may be null, so the count alone has to keep the
        // list from being read.
        StrFormatChecked(got, 32, c.Format, c.Args.data(), c.Args.size());
        EXPECT_EQ(Utf8(got), c.Expected) << Utf8(c.Format);
    }
}

TEST(StrFormatChecked, TagsArgumentsByType)
{
    WChar got[32];
    const char* narrow = "n";
    WChar wide[] = u"w";
    // A writable array, a char pointer, a short and an unsigned each have to get the tag their
    // directive expects; a wrong tag would drop that piece from the output.
    StrPrintfChecked(got, 32, u"%s%S%d%x", wide, narrow, short(-2), 255u);
    EXPECT_EQ(Utf8(got), "wn-2ff");
    StrPrintfChecked(got, 32, u"plain %d");
    EXPECT_EQ(Utf8(got), "plain ");
}

}  // namespace
