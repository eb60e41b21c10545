/*
 * Checks conversion between UTF-8 and UTF-16 in both directions and the upper casing of single
 * code points. Malformed input is expected to come out as U+FFFD, and the tables pin how many
 * replacements each error gives. The tests share no state, so their order does not matter.
 */
#include "host/os/text.h"

#include <gtest/gtest.h>

namespace {

TEST(HostText, Utf8RoundTripKeepsEveryPlane)
{
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z";  // a é € 🎵 z
    const std::u16string wide = host::Utf8ToUtf16(utf8);
    EXPECT_EQ(wide, std::u16string(u"a\u00E9\u20AC\U0001F3B5z"));
    EXPECT_EQ(host::Utf16ToUtf8(wide.c_str()), utf8);
}

TEST(HostText, InvalidUtf8BecomesReplacementCharacters)
{
    struct Case {
        std::string In;
        std::u16string Out;
    };
    // A rejected byte costs one U+FFFD and decoding resumes at the byte after it, so a cut E2 82
    // gives two and E2 before "(" keeps the "(". The last row passes its length, since a plain
    // literal would end at the NUL.
    const Case cases[] = {
        {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"a\xE2\x82", u"a\uFFFD\uFFFD"},        // cut short at the end
        {"\xE2(b", u"\uFFFD(b"},                 // continuation missing
        {"\x80", u"\uFFFD"},
        {std::string("x\0y", 3), std::u16string(u"x\0y", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::Utf8ToUtf16(c.In), c.Out) << c.In;
}

TEST(HostText, LoneSurrogatesBecomeReplacementCharacters)
{
    // EF BF BD is U+FFFD in UTF-8; the x beside the lone half must survive.
    EXPECT_EQ(host::Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(host::Utf16ToUtf8(u"x\xDC00"), "x\xEF\xBF\xBD");
    EXPECT_EQ(host::Utf16ToUtf8(nullptr), "");
}

TEST(HostText, UpperCodePointUsesTheSimpleUnicodeMapping)
{
    struct Case {
        char32_t In, Out;
    };
    const Case cases[] = {
        {U'a', U'A'},       {U'Z', U'Z'},       {U'1', U'1'},
        {0xE9, 0xC9},       // é
        {0xDF, 0xDF},       // ß has no one-character upper case
        {0xFF, 0x178},      // ÿ
        {0x3C9, 0x3A9},     // ω
        {0x3C2, 0x3A3},     // final sigma
        {0x430, 0x410},     // Cyrillic а
        {0x1C6, 0x1C4},     // dž
        {0x10428, 0x10400},  // Deseret, outside the basic plane
        {0xD800, 0xD800},   {0x110000, 0x110000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uint32_t(host::UpperCodePoint(c.In)), uint32_t(c.Out)) << std::hex << uint32_t(c.In);
}

}  // namespace
