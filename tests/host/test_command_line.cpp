#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/os/command_line.h"
#include "host/os/text.h"

namespace host {
namespace {

TEST(CommandLine, SplitsByBlanksOutsideQuotes)
{
    struct Case {
        const char16_t* Text;
        std::vector<std::u16string> Tokens;
    };
    const Case cases[] = {
        {u"", {}},
        {u" \t\r\n", {}},
        {u"one", {u"one"}},
        {u"  a \t b\r\nc  ", {u"a", u"b", u"c"}},
        {u"\"a b\" c", {u"a b", u"c"}},
        // Quotes anywhere in a token: the whole path quoted or only its folder give one token.
        {u"\"C:\\Program Files\\p.exe\" x", {u"C:\\Program Files\\p.exe", u"x"}},
        {u"C:\\\"Program Files\"\\p.exe x", {u"C:\\Program Files\\p.exe", u"x"}},
        {u"a\"\"b", {u"ab"}},
        // Empty arguments.
        {u"\"\"", {u""}},
        {u"\"\" x \"\"", {u"", u"x", u""}},
        {u"a \"\"\"\" b", {u"a", u"", u"b"}},
        // Blanks of every kind inside quotes stay.
        {u"\"t\tr\rn\n \"", {u"t\tr\rn\n "}},
        // An unterminated quote runs to the end.
        {u"a \"b  c", {u"a", u"b  c"}},
        // No escapes: a backslash before a quote is an ordinary character.
        {u"a\\\"b c\" d", {u"a\\b c", u"d"}},
        // Shell metacharacters are ordinary characters.
        {u"a;b ; c", {u"a;b", u";", u"c"}},
        {u"$(id) `id` | & > < * 'q r'", {u"$(id)", u"`id`", u"|", u"&", u">", u"<", u"*", u"'q",
                                          u"r'"}},
        {u"--batch \"my list\"", {u"--batch", u"my list"}},
        {u"caf\u00e9 \U0001F3B5", {u"caf\u00e9", u"\U0001F3B5"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandLineSplit(c.Text), c.Tokens) << Utf16ToUtf8(c.Text);
    }
    EXPECT_TRUE(CommandLineSplit(nullptr).empty());
}

TEST(CommandLine, LeavesTheCursorAtTheBlankAfterTheToken)
{
    const char16_t* text = u"  \"a b\"c  d";
    const char16_t* cursor = text;
    std::u16string token = u"stale";
    ASSERT_TRUE(CommandLineNextToken(&cursor, &token));
    EXPECT_EQ(token, u"a bc");
    EXPECT_EQ(cursor - text, 8);
    ASSERT_TRUE(CommandLineNextToken(&cursor, &token));
    EXPECT_EQ(token, u"d");
    EXPECT_EQ(*cursor, 0);
    EXPECT_FALSE(CommandLineNextToken(&cursor, &token));
    EXPECT_EQ(token, u"");
    EXPECT_EQ(*cursor, 0);
}

TEST(CommandLine, ABufferKeepsWhatFitsAndTheRestOfTheTokenIsDropped)
{
    // A 300-character token (with a quoted blank inside) read into 260 characters.
    std::u16string longToken(300, u'x');
    longToken[100] = u' ';
    const std::u16string text = u"\"" + longToken + u"\" next";
    const char16_t* cursor = text.c_str();
    char16_t buffer[260];
    ASSERT_TRUE(CommandLineNextToken(&cursor, buffer, 260));
    EXPECT_EQ(std::u16string(buffer), longToken.substr(0, 259));
    ASSERT_TRUE(CommandLineNextToken(&cursor, buffer, 260));
    EXPECT_EQ(std::u16string(buffer), u"next");
    buffer[0] = u'?';
    EXPECT_FALSE(CommandLineNextToken(&cursor, buffer, 260));
    EXPECT_EQ(buffer[0], 0);

    // Capacity 1 keeps only the terminator; capacity 0 writes nothing but still reads.
    const char16_t* two = u"ab cd";
    ASSERT_TRUE(CommandLineNextToken(&two, buffer, 1));
    EXPECT_EQ(buffer[0], 0);
    ASSERT_TRUE(CommandLineNextToken(&two, nullptr, 0));
    EXPECT_EQ(*two, 0);

    const char16_t* none = nullptr;
    EXPECT_FALSE(CommandLineNextToken(&none, buffer, 260));
    EXPECT_FALSE(CommandLineNextToken(nullptr, buffer, 260));
}

}  // namespace
}  // namespace host
