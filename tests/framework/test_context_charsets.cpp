/*
 * Checks the conversion words that a context holds for its character sets and the string shortcuts
 * that use them. The shortcuts receive only a node and reach the words through its method table
 * and the context, so the fixture links these three by hand before filling the words.
 */
#include "framework/context_charsets.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/context.h"
#include "host/os/codepage.h"

namespace {

// A context record with one node standing in for any node of it.
struct CharsetContext : testing::Test {
    Context ctx{};
    NodeVtable vtable{};
    Node node{};
    void SetUp() override
    {
        vtable.Ctx = &ctx;
        node.Vtable = &vtable;
        ContextInitCharsets(&ctx);
    }
};

TEST_F(CharsetContext, WordsAreUtf8AndTheSystemCodePage)
{
    EXPECT_EQ(ctx.Charsets[CHARSET_TO_UTF8], 65001u);
    // The source code page sits in the upper 16 bits and the target in the lower; 0 stands for the
    // default.
    EXPECT_EQ(ctx.Charsets[CHARSET_FROM_UTF8], 65001u << 16);
    for (int word : {CHARSET_TO_LOCAL, CHARSET_FROM_LOCAL, CHARSET_TO_UTF16, CHARSET_FROM_UTF16})
        EXPECT_EQ(ctx.Charsets[word], 0u) << word;
}

TEST_F(CharsetContext, ShortcutsConvertWithTheContextsWords)
{
    char bytes[8];
    char16_t text[8];
    StrWideToUtf8(&node, bytes, sizeof bytes, u"\u00E9\u4E2D");
    EXPECT_EQ(std::string(bytes), "\xC3\xA9\xE4\xB8\xAD");
    StrUtf8ToWide(&node, text, 8, "\xC3\xA9\xE4\xB8\xAD");
    EXPECT_TRUE(std::u16string(text) == u"\u00E9\u4E2D");
    // The size counts the terminator: 3 units hold "ab" and a zero.
    StrUtf16ToWide(&node, text, 3, u"abcd");
    EXPECT_TRUE(std::u16string(text) == u"ab");
    if (!host::IsValidCodePage(0))
        GTEST_SKIP() << "the system code page is not installed here";
    StrWideToLocal(&node, bytes, sizeof bytes, u"\u00E9\u4E2D");
    EXPECT_EQ(std::string(bytes), "\xE9*");
    StrLocalToWide(&node, text, 8, "\xE9");
    EXPECT_TRUE(std::u16string(text) == u"\u00E9");
}

}  // namespace
