/*
 * Exercises the text reader on in-memory streams: tokens, lines, matching, charsets, and block
 * reads that continue where the text parsing stopped. The fixture holds the source bytes, the
 * stream and the reader together; Open connects them, and TearDown detaches the reader before the
 * stream is released. One test feeds a reader by hand with appended packets instead of a stream.
 * The last part does without a reader and checks XmlDecodeEntities, which rewrites a string in
 * place.
 */
#include <cstring>
#include <string>

#include "platform/text_reader.h"
#include "runtime/charset.h"
#include "tests/platform/text_test_support.h"

namespace {

struct TextReaderTest : StreamTest {
    void TearDown() override {
        TextReaderOpen(&reader, nullptr, nullptr);
        if (stream)
            StreamRelease(stream);
        StreamTest::TearDown();
    }
    void Open(const std::string& bytes) {
        // The argument is often a temporary, so the bytes are kept in a member that lasts longer
        // than the stream.
        source = bytes;
        stream = MemoryStream(source);
        ASSERT_EQ(TextReaderOpen(&reader, stream, node.Ctx), 0);
    }

    std::string source;
    Node* stream = nullptr;
    TextReader reader{};
    WChar text[64];
};

TEST_F(TextReaderTest, LongTokenIsConsumedWholeAndCut) {
    Open(std::string(10000, 'x') + "\nnext\n");
    // The result counts the whole token, while a capacity of 8 keeps seven characters and the
    // terminator. The rest of the token and its newline are consumed too, so the next read starts
    // at "next".
    EXPECT_EQ(TextReaderReadToken(&reader, text, 8, TEXT_DELIM_LINE), 10000);
    EXPECT_EQ(std::u16string(text), u"xxxxxxx");
    ASSERT_EQ(TextReaderReadLine(&reader, text, 64), 1);
    EXPECT_EQ(std::u16string(text), u"next");
    EXPECT_EQ(TextReaderReadLine(&reader, text, 64), 0);
}

TEST_F(TextReaderTest, CapacityZeroOnlyCounts) {
    Open("abc def");
    // Counting still consumes the token: the next one read is "def".
    EXPECT_EQ(TextReaderReadToken(&reader, nullptr, 0, TEXT_DELIM_VALUE), 3);
    TextReaderSkipBlanks(&reader);
    EXPECT_EQ(TextReaderReadToken(&reader, text, 64, TEXT_DELIM_VALUE), 3);
    EXPECT_EQ(std::u16string(text), u"def");
    // The end of the input gives -1, which keeps it apart from an empty token, whose length is 0.
    EXPECT_EQ(TextReaderReadToken(&reader, text, 64, TEXT_DELIM_VALUE), -1);
}

TEST_F(TextReaderTest, CrLfLinesReadWithoutCr) {
    Open("one\r\ntwo\r\n\r\nlast");
    // The empty third line still counts as a line and returns 1, and the last one needs no
    // newline. Only after it does the result become 0.
    const char16_t* expected[] = {u"one", u"two", u"", u"last"};
    for (const char16_t* line : expected) {
        ASSERT_EQ(TextReaderReadLine(&reader, text, 64), 1);
        EXPECT_EQ(std::u16string(text), line);
    }
    EXPECT_EQ(TextReaderReadLine(&reader, text, 64), 0);
}

// Lines across many refills of the 4 KiB buffer arrive unchanged.
TEST_F(TextReaderTest, ManyLinesAcrossRefills) {
    std::string all;
    // The products have one to eight digits, so the line lengths vary and the refills cut lines at
    // different places.
    for (int i = 0; i < 5000; ++i)
        all += "line " + std::to_string(i * 7919) + "\n";
    Open(all);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(TextReaderReadLine(&reader, text, 64), 1) << i;
        ASSERT_EQ(Narrow(text), "line " + std::to_string(i * 7919));
    }
    EXPECT_EQ(TextReaderReadLine(&reader, text, 64), 0);
}

TEST_F(TextReaderTest, DelimiterPutBackOnlyForBlankAndTextSets) {
    Open("a=b<c");
    EXPECT_EQ(TextReaderReadToken(&reader, text, 64, TEXT_DELIM_NAME), 1);
    EXPECT_EQ(*TextReaderPeek(&reader, 1), '=');
    // Reading with "=" as the set gives an empty token but consumes the sign, so the next token
    // starts at b.
    EXPECT_EQ(TextReaderReadToken(&reader, text, 64, "="), 0);
    EXPECT_EQ(TextReaderReadToken(&reader, text, 64, TEXT_DELIM_TEXT), 1);
    EXPECT_EQ(std::u16string(text), u"b");
    EXPECT_EQ(*TextReaderPeek(&reader, 1), '<');
}

TEST_F(TextReaderTest, MatchSkipsBlanksAndComparesLowBytes) {
    Open("  \r\n\t<?xml");
    // A failed match must leave the "<" unread, or the next one could not succeed. The successful
    // match consumes both characters and leaves "xml".
    EXPECT_EQ(TextReaderMatch(&reader, u"<!"), 0);
    EXPECT_EQ(TextReaderMatch(&reader, u"<?"), 1);
    EXPECT_EQ(TextReaderReadToken(&reader, text, 64, TEXT_DELIM_VALUE), 3);
}

TEST_F(TextReaderTest, UrlDecodeFlag) {
    Open("a%20b%41 c");
    reader.UrlDecode = 1;
    // The length counts the raw characters, 1 + 3 + 1 + 3, although the decoded text has four. The
    // blank that comes from %20 does not end the token; the literal one does.
    EXPECT_EQ(TextReaderReadToken(&reader, text, 64, TEXT_DELIM_VALUE), 8);
    EXPECT_EQ(std::u16string(text), u"a bA");
}

TEST_F(TextReaderTest, PacketFedReaderNeedsHalfABuffer) {
    TextReader fed{};
    EXPECT_EQ(TextReaderRefill(&fed), ERR_NEEDMOREDATA);
    ASSERT_NE(TextReaderAppend(&fed, "GET / HTTP/1.0\n", 15), nullptr);
    EXPECT_EQ(TextReaderRefill(&fed), ERR_NEEDMOREDATA);
    // A refill wants more than these 15 bytes, but a complete line is enough for FillLine.
    EXPECT_EQ(TextReaderFillLine(&fed), 0);
    EXPECT_EQ(TextReaderReadToken(&fed, text, 64, TEXT_DELIM_VALUE), 3);
    std::string big(TEXTREADER_BLOCK * 2, 'z');
    ASSERT_NE(TextReaderAppend(&fed, big.data(), big.size()), nullptr);
    EXPECT_EQ(TextReaderRefill(&fed), 0);
    // TearDown looks after the fixture's reader only, so this local one is closed here.
    TextReaderOpen(&fed, nullptr, nullptr);
}

TEST_F(TextReaderTest, PrefixedReadTakesBufferedBytesFirst) {
    std::string body = std::string(3000, 'b');
    Open("Header: 1\n\n" + body + "TAIL");
    ASSERT_EQ(TextReaderReadLine(&reader, text, 64), 1);
    // The second line is the empty one after the header, which leaves the reader at the first byte
    // of the body.
    ASSERT_EQ(TextReaderReadLine(&reader, text, 64), 1);
    std::string got(body.size(), 0);
    size_t read = 0;
    EXPECT_EQ(PrefixedStreamRead(&reader, got.data(), got.size(), &read), 0);
    EXPECT_EQ(read, body.size());
    EXPECT_EQ(got, body);
    FilePos skip = 2;
    EXPECT_EQ(PrefixedStreamSkip(&reader, &skip), 0);
    EXPECT_EQ(skip, 0);
    char tail[8] = {};
    // The skip passed over "TA". A read of 8 then delivers the two bytes left and reports the end
    // of the file in the same call, so the count matters even on an error.
    EXPECT_EQ(PrefixedStreamRead(&reader, tail, 8, &read), ERR_ENDOFFILE);
    EXPECT_EQ(read, 2u);
    EXPECT_STREQ(tail, "IL");
}

TEST_F(TextReaderTest, DocumentCharsetZeroKeepsTheCurrentOne) {
    Open("");
    const CharsetWord utf8 = CharsetParse(u"UTF-8", nullptr);
    TextReaderSetCharset(&reader, utf8, 1);
    // The last argument decides what charset 0 means: with 1 the current charset and its owned
    // mark stay, with 0 the charset is cleared.
    TextReaderSetCharset(&reader, 0, 1);
    EXPECT_EQ(reader.Charset, utf8);
    EXPECT_EQ(reader.CharsetOwned, 1);
    TextReaderSetCharset(&reader, 0, 0);
    EXPECT_EQ(reader.Charset, 0u);
}

struct EntityCase {
    const char* In;
    int Utf8;
    const char* Out;
};

TEST(XmlEntities, DecodesReferences) {
    // Without UTF-8 a reference is decoded only if it fits one byte, so 8364 stays as text there
    // but becomes three bytes with UTF-8. Hexadecimal references, unknown or unterminated names,
    // zero, the surrogate 55296 and oversized numbers stay unchanged. Decoding makes a single
    // pass: "&amp;amp;" ends as "&amp;".
    const EntityCase cases[] = {
        {"&lt;&gt;&amp;&#65;&eacute;", 0, "<>&A\xE9"},
        {"&quot;&apos;", 0, "\"'"},
        {"&#x41;", 0, "&#x41;"},
        {"&#x41;", 1, "&#x41;"},
        {"&hibar;&macr;", 0, "\xAF&macr;"},
        {"&nbsp;&yuml;&Agrave;", 0, "\xA0\xFF\xC0"},
        {"&#8364;", 0, "&#8364;"},
        {"&#8364;", 1, "\xE2\x82\xAC"},
        {"caf&eacute; au lait", 1, "caf\xC3\xA9 au lait"},
        {"&#233;&#65;", 0, "\xE9" "A"},
        {"&#128512;", 1, "\xF0\x9F\x98\x80"},
        {"&#55296;", 1, "&#55296;"},
        {"&#99999999999999;", 1, "&#99999999999999;"},
        {"&#0;", 0, "&#0;"},
        {"&unknown; & b;", 0, "&unknown; & b;"},
        {"&LT;", 0, "&LT;"},
        {"a&amp;amp;b", 0, "a&amp;b"},
        {"no end &amp", 0, "no end &amp"},
    };
    for (const EntityCase& c : cases) {
        // The decoder works in this buffer, so a row may have at most 63 characters.
        char text[64];
        strcpy(text, c.In);
        XmlDecodeEntities(text, c.Utf8);
        EXPECT_STREQ(text, c.Out) << c.In << " utf8=" << c.Utf8;
    }
}

}  // namespace
