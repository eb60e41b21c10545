/*
 * Checks the exact bytes an XML writer produces: declaration, indents, CR LF line ends, escaping,
 * UTF-8, length limits and the reporting of stream errors. The fixture's root writer sends its
 * output to a capture, and the tests compare the captured bytes, or the part added since a mark. A
 * document goes from begin through attributes and children to end, with an element's attributes
 * written before its first child and each child ended before its parent. Child writers start
 * zeroed and get their connection from the parent they are given.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/config_test_support.h"
#include "platform/xml_writer.h"
#include "runtime/array.h"
#include "runtime/errors.h"

namespace config_test {
namespace {

class XmlWriterTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        stream = CaptureOpen(&out);
        ASSERT_NE(stream, nullptr);
        root.Stream = stream;
    }
    void TearDown() override {
        // The capture is a fixture member, so it is still there when the stream that writes to it
        // is released.
        StreamRelease(stream);
        ConfigTest::TearDown();
    }
    // The text one attribute is written as.
    std::string Attr(const std::u16string& value, const WChar* name = u"a") {
        // The capture only grows, so remembering its size cuts out this attribute alone. This
        // relies on the text having reached the stream when the call returns.
        size_t start = out.Bytes.size();
        XmlWriteAttrText(&root, name, value.c_str());
        return out.Bytes.substr(start);
    }

    Capture out;
    Node* stream = nullptr;
    XmlWriter root{};
};

// A small document with attributes, nesting and an empty element.
void WriteSample(XmlWriter* root) {
    XmlWriteBegin(root, u"CONFIG");
    XmlWriteAttrText(root, u"Lang", u"1");
    XmlWriter child{}, grandchild{}, empty{};
    // A first child makes the parent's start tag end in ">" and a line break. An element ended
    // without children closes itself instead, as "<ITEM/>" does.
    XmlWriteChild(&child, root, u"ADVP");
    XmlWriteAttrText(&child, u"X", u"a<b");
    XmlWriteChild(&grandchild, &child, u"ITEM");
    XmlWriteEnd(&grandchild);
    XmlWriteEnd(&child);
    XmlWriteChild(&empty, root, u"NONE");
    XmlWriteEnd(&empty);
    XmlWriteEnd(root);
}

TEST_F(XmlWriterTest, IndentsChildrenAndEndsLinesWithCrLf) {
    WriteSample(&root);
    EXPECT_EQ(out.Bytes,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<CONFIG Lang=\"1\">\r\n"
              "  <ADVP X=\"a&lt;b\">\r\n"
              "    <ITEM/>\r\n"
              "  </ADVP>\r\n"
              "  <NONE/>\r\n"
              "</CONFIG>\r\n");
    EXPECT_TRUE(XmlWellFormedText(DataFolder(), out.Bytes));
    EXPECT_EQ(XmlWriterFailed(&root), 0);
}

TEST_F(XmlWriterTest, MemoryTakesTheBytesAStreamWouldGet) {
    WriteSample(&root);
    Array memory{};
    XmlWriter inMemory{};
    // Setting Memory and leaving Stream null sends the output to the array. The array belongs to
    // the test, which frees it at the end.
    inMemory.Memory = &memory;
    WriteSample(&inMemory);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.Begin), ArraySize(&memory)),
              out.Bytes);
    EXPECT_EQ(XmlWriterFailed(&inMemory), 0);
    ArrayFree(&memory);
}

TEST_F(XmlWriterTest, AChildlessRootClosesItself) {
    XmlWriteBegin(&root, u"DUMP");
    XmlWriteEnd(&root);
    EXPECT_EQ(out.Bytes, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<DUMP/>\r\n");
    EXPECT_TRUE(XmlWellFormedText(DataFolder(), out.Bytes));
}

TEST_F(XmlWriterTest, AttributeValuesAreEscaped) {
    XmlWriteBegin(&root, u"R");
    // The apostrophe stays as it is because the value stands in double quotes. An LF inside a
    // value gets a CR, just as the writer's own line ends do.
    const struct {
        std::u16string Value;
        std::string Text;
    } cases[] = {
        {u"a\"b&c<d>e'f", " a=\"a&quot;b&amp;c&lt;d&gt;e'f\""},
        {u"x\ny", " a=\"x\r\ny\""},
        {u"", " a=\"\""},
        {u"\u00e9\U0001F600", " a=\"\xc3\xa9\xf0\x9f\x98\x80\""},
        // A surrogate pair where a piece of the value ends stays whole.
        {std::u16string(255, u'x') + u"\U0001F600",
         " a=\"" + std::string(255, 'x') + "\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Attr(c.Value), c.Text);
}

TEST_F(XmlWriterTest, LongValuesStayInsideTheirQuotes) {
    XmlWriteBegin(&root, u"R");
    // Each ampersand grows to five bytes, so the value comes to 5115 bytes, well past the 1023
    // that a single XmlWriterWrite passes on.
    std::string text = Attr(std::u16string(1023, u'&'));
    // The whole value, escaped: a value cut here would read back as another.
    std::string expected = " a=\"";
    for (int i = 0; i < 1023; ++i)
        expected += "&amp;";
    expected += "\"";
    EXPECT_EQ(text, expected);
    std::string wide;
    for (int i = 0; i < 259; ++i)
        wide += "\xc3\xa9";
    EXPECT_EQ(Attr(std::u16string(259, u'\u00e9'), u"b"), " b=\"" + wide + "\"");
    XmlWriteEnd(&root);
    EXPECT_TRUE(XmlWellFormedText(DataFolder(), out.Bytes));
}

TEST_F(XmlWriterTest, PrintfCutsAt511Characters) {
    // The 89 characters beyond the limit are dropped.
    std::u16string text(600, u'x');
    XmlWriterPrintf(&root, u"%s", text.c_str());
    EXPECT_EQ(out.Bytes, std::string(511, 'x'));
}

TEST_F(XmlWriterTest, WriteCutsAt1023BytesAndStopsAddingCarriageReturnsThere) {
    // No XmlWriteBegin runs in this test, so it sets the charset itself.
    root.Charset = CharsetParse(nullptr, u"UTF-8");
    XmlWriterWrite(&root, std::u16string(1100, u'a').c_str());
    EXPECT_EQ(out.Bytes, std::string(1023, 'a'));
    out.Bytes.clear();
    // The first LF becomes CR LF and brings the output to 1022 bytes. A second pair would make
    // 1024, over the limit of 1023, so that LF goes out alone.
    XmlWriterWrite(&root, (std::u16string(1020, u'a') + u"\n\n").c_str());
    EXPECT_EQ(out.Bytes, std::string(1020, 'a') + "\r\n\n");
}

// Texts of any length go whole: no piece is cut at the 1023-byte limit, a surrogate pair on a
// piece's edge stays one character, and every LF gets its CR.
TEST_F(XmlWriterTest, WriteAllWritesTextsOfAnyLengthWhole) {
    root.Charset = CharsetParse(nullptr, u"UTF-8");
    std::string twoByte;
    for (int i = 0; i < 900; ++i)
        twoByte += "\xc3\xa9";
    // The accented text is 900 characters but 1800 bytes, and the 700 line feeds become 1400
    // bytes, so both pass the byte limit although their character counts do not. After 199 letters
    // the halves of the surrogate pair lie at indexes 199 and 200.
    const struct {
        std::u16string Text;
        std::string Bytes;
    } cases[] = {
        {u"", ""},
        {std::u16string(2000, u'a'), std::string(2000, 'a')},
        {std::u16string(900, u'\u00e9'), twoByte},
        {std::u16string(199, u'a') + u"\U0001D11E" + std::u16string(300, u'b'),
         std::string(199, 'a') + "\xf0\x9d\x84\x9e" + std::string(300, 'b')},
        {std::u16string(700, u'\n'), [] {
             std::string crlf;
             for (int i = 0; i < 700; ++i)
                 crlf += "\r\n";
             return crlf;
         }()},
    };
    for (const auto& c : cases) {
        out.Bytes.clear();
        XmlWriterWriteAll(&root, c.Text.c_str());
        EXPECT_EQ(out.Bytes, c.Bytes) << c.Text.size();
    }
}

TEST_F(XmlWriterTest, AStreamErrorIsRememberedForTheWholeDocument) {
    XmlWriteBegin(&root, u"R");
    XmlWriter child{};
    XmlWriteChild(&child, &root, u"C");
    // Counting from the writes made so far lets the declaration and start tags through and makes
    // the attribute's write the one that fails.
    out.FailFrom = out.Writes + 1;
    XmlWriteAttrText(&child, u"x", u"1");
    // Failing is switched off again, so the end tags cannot raise the error anew: what both
    // writers report must have been kept from the attribute. The root reports it too, although the
    // write went through the child.
    out.FailFrom = 0;
    XmlWriteEnd(&child);
    XmlWriteEnd(&root);
    EXPECT_EQ(XmlWriterFailed(&child), ERR_WRITE);
    EXPECT_EQ(XmlWriterFailed(&root), ERR_WRITE);
}

}  // namespace
}  // namespace config_test
